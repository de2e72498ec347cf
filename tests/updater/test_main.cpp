#include <QApplication>
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "updater_theme.h"

// The updater's tests run inside a QApplication on the offscreen platform,
// with the updater's theme, as the updater itself does.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    updater::UpdaterTheme::_apply_litera_theme(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
