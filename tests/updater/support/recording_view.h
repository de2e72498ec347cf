/*
 * Turns calls on the updater's view into a list of strings that a test can compare. The recording
 * methods format their arguments and append through one helper; it and the readers take the same
 * mutex, so the procedure may call from another thread than the test. The two methods that return
 * a future give one that is already fulfilled.
 */
#pragma once

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "updater_texts.h"
#include "updater_view.h"

namespace updater::test {

// Stands in for the window: records every state operation, in order, as
// "kind: text", and answers every wait at once.
class RecordingView : public UpdaterView {
public:
    // English whatever the system language; lookups are not recorded.
    QString t(const std::string& key) const override { return UpdaterTexts::t("en", key); }
    void update_ui_text(const QString& text) override { add("text: " + text.toStdString()); }
    void update_download_progress(int percent, std::uint64_t, std::uint64_t) override
    {
        // The byte counts are dropped, so a test can match "progress: 100" without knowing the
        // archive's size.
        add("progress: " + std::to_string(percent));
    }
    void show_installing_look() override { add("installing"); }
    void show_error_state(const QString& message, bool over_final_handoff) override
    {
        add(std::string(over_final_handoff ? "error over hand-off: " : "error: ") + message.toStdString());
    }
    std::shared_future<void> show_done_state(const QString& message, bool final_handoff) override
    {
        add(std::string(final_handoff ? "hand-off: " : "done: ") + message.toStdString());
        return ready();
    }
    void close_window() override { add("closed"); }
    std::shared_future<void> destroy_window() override
    {
        add("destroyed");
        return ready();
    }

    std::vector<std::string> calls() const
    {
        // The copy is made under the lock and stays unchanged while further calls arrive.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The last call, "" when none.
    std::string last() const
    {
        std::lock_guard lock(mutex_);
        return calls_.empty() ? std::string() : calls_.back();
    }

private:
    static std::shared_future<void> ready()
    {
        std::promise<void> p;
        // Set before the promise is destroyed, otherwise the waiter would get a broken promise
        // error.
        p.set_value();
        return p.get_future().share();
    }
    void add(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace updater::test
