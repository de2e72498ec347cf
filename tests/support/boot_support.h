/*
 * Gives boot tests a temporary folder with an "es" catalogue written into it, and a window double
 * that answers at once instead of showing anything. The show, post and leave calls and the
 * question go through add(), which appends an Event to one list under a mutex. The boot thread can
 * therefore write while the test thread reads copies through events() or statuses(). Running a
 * function or returning the language leaves no event.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "merovan/controllers/app/boot_sequence.h"
#include "merovan/models/catalogue/translations_model.h"
#include "tests/support/event_waits.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace merovan::test {

// A fresh data folder and a written catalogue (the session's part is
// ShellTestBase, tests/support/shell_test_base.h).
class BootTestBase {
public:
    BootTestBase()
    {
        translations = std::make_shared<TranslationsModel>("es", false, (dir / "data"));
        EXPECT_TRUE(translations->set_all_translations());
    }

    QString path(const std::string& name) const { return QString::fromStdString((dir / name).string()); }

    // Declared before translations, so the folder is destroyed after this object's hold on the
    // model that uses it.
    TempDir dir;
    std::shared_ptr<TranslationsModel> translations;
    // The day of the daily update check: Monday 2 March 2026, local noon.
    FakeClock monday{FakeClock::from_qt(QDateTime(QDate(2026, 3, 2), QTime(12, 0)))};
};

// Records what the boot thread asks of the start-up window.
class RecordingBootHost : public BootHost {
public:
    struct Event {
        std::string kind;  // "status", "styles", "login", "leave", "warning", "error", "information", "question"
        QString text;
    };
    void show_status(const QString& text) override { add("status", text); }
    void post_setup_styles() override { add("styles", {}); }
    void post_transition_to_login() override { add("login", {}); }
    void post_leave_for_boot_update(bool packaged) override { add("leave", packaged ? "packaged" : "unpackaged"); }
    void show_warning_and_wait(const QString& title, const QString& text, std::stop_token) override
    {
        add("warning", title + " | " + text);
    }
    void show_error(const QString& title, const QString& text) override { add("error", title + " | " + text); }
    void show_information(const QString& title, const QString& text) override
    {
        add("information", title + " | " + text);
    }
    bool ask_question(const QString& title, const QString& text, std::stop_token) override
    {
        // The question is recorded and answered no at once; the stop token is not looked at.
        add("question", title + " | " + text);
        return false;
    }
    // Runs fn on the calling thread before returning, so no UI event loop is needed.
    void run_on_ui(std::function<void()> fn) override { fn(); }
    // Shares the kind "leave" with the boot update; the text tells them apart: "manual" here,
    // "packaged" or "unpackaged" there.
    void leave_for_updater() override { add("leave", "manual"); }
    std::optional<std::string> catalogue_language() const override { return "es"; }

    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<QString> statuses() const
    {
        std::vector<QString> out;
        // events() locks and copies, so this loop takes no lock; holding mutex_ here as well would
        // deadlock.
        for (const Event& e : events())
            if (e.kind == "status")
                out.push_back(e.text);
        return out;
    }
    void add(std::string kind, QString text)
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::move(kind), std::move(text)});
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace merovan::test
