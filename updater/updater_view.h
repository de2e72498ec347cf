#pragma once

#include <QString>

#include <cstdint>
#include <future>
#include <string>

namespace updater {

// What the update procedure asks of its window. Every operation may be
// called from the worker thread; the window posts it to its own thread.
class UpdaterView {
public:
    virtual ~UpdaterView() = default;

    // The text of a key in the window's language.
    virtual QString t(const std::string& key) const = 0;
    virtual void update_ui_text(const QString& text) = 0;
    virtual void update_download_progress(int percent, std::uint64_t bytes, std::uint64_t expected) = 0;
    // The moving bar and "Extracting..." while the release is installed.
    virtual void show_installing_look() = 0;
    // `over_final_handoff`: the error replaces a done state shown for the
    // hand-off to the swap script, which then never ran.
    virtual void show_error_state(const QString& message, bool over_final_handoff = false) = 0;
    // Ready once the window has applied it.
    virtual std::shared_future<void> show_done_state(const QString& message, bool final_handoff = false) = 0;
    // The main program could not be ended: the window closes at once.
    virtual void close_window() = 0;
    // Ready once the window is gone.
    virtual std::shared_future<void> destroy_window() = 0;
};

}  // namespace updater
