/*
 * Gives view tests a session kept in a temporary folder, reset before and after each test, and a
 * way to run pending deletions.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QTemporaryDir>

#include "merovan/session.h"
#include "tests/support/event_waits.h"

namespace merovan::test {

inline void flush_deletes()
{
    // A null receiver means all objects. Deletions are asked for by type, since processEvents may
    // leave deferred ones waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A session over a fresh data folder and resource folder (with assets/icons).
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = QDir(tmp.path());
        ASSERT_TRUE(root.mkpath("res/assets/icons"));
        Session::reset_for_tests(root.filePath("data"), root.filePath("home"), root.filePath("res"));
    }
    void TearDown() override
    {
        Session::reset_for_tests(root.filePath("data"), root.filePath("home"), root.filePath("res"));
    }
    QString icons_dir() const { return root.filePath("res/assets/icons"); }

    QTemporaryDir tmp;
    QDir root;
};

}  // namespace merovan::test
