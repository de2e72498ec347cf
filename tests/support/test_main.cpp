#include <QApplication>
#include <gtest/gtest.h>

#include "merovan/utils/http_client.h"

// Every test binary runs inside a QApplication so that widget and model tests
// share one main; the offscreen platform keeps them headless.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    merovan::HttpClient::global_init();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
