#include <QCoreApplication>
#include <gtest/gtest.h>

// The main of the tests of every area below the windows: a QCoreApplication
// only, so a test that needs a GUI object fails here and proves the area
// headless.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
