#include <QApplication>
#include <gtest/gtest.h>

// The main of the tests of the windows: a QApplication on the offscreen
// platform, so widget tests stay headless.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
