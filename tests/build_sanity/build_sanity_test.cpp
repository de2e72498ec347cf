/*
 * Checks that a Qt application object exists while tests run.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>

TEST(BuildSanity, ApplicationExists)
{
    EXPECT_NE(QCoreApplication::instance(), nullptr);
}
