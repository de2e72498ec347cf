#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "merovan/controllers/app/update_controller.h"
#include "merovan/utils/base/status.h"

namespace merovan {

// What the boot thread needs of the start-up window. Every call posts to the
// UI thread and may be made from the boot thread.
class BootHost : public UpdateHost {
public:
    virtual void show_status(const QString& text) = 0;
    virtual void post_setup_styles() = 0;
    virtual void post_transition_to_login() = 0;
    // The updater took over: a packaged build destroys the root window (the
    // program ends), an unpackaged run hides it.
    virtual void post_leave_for_boot_update(bool packaged) = 0;
    // A modal warning over the root window; returns when it was closed (or
    // could not be shown, or stop was requested).
    virtual void show_warning_and_wait(const QString& title, const QString& text, std::stop_token stop) = 0;
};

// The boot thread's work between the splash and the login view: the local
// key, the internet probe and the daily update check, each step announced on
// the splash's status line for a minimum time.
class BootSequence {
public:
    struct Context {
        std::function<void()> start_splash_prerender;
        // Reads MEROVAN_RESUME_AFTER_UPDATE and removes it from the environment; true for "1".
        std::function<bool()> consume_resume_flag;
        // The start-up key set-up; a failure is logged and the start goes on.
        std::function<Status()> setup_encryption_key;
        std::function<bool()> has_internet;
        // Sleeps on the boot thread; false when stop was requested.
        std::function<bool(std::stop_token, std::chrono::milliseconds)> sleep;
        std::chrono::milliseconds status_pause{500};
        std::chrono::milliseconds ready_pause{350};
        bool packaged = false;
        std::shared_ptr<UpdateController> updates;

        // The pieces of this process (the update controller is the caller's).
        static Context defaults();
    };

    BootSequence(Context context, std::shared_ptr<const TranslationsModel> translations);

    // The boot thread's body. Ends with the hand-over to login posted, or
    // with the program left to the updater.
    void run(BootHost& host, std::stop_token stop = {});

    // Shows a status for the pause on the calling (boot) thread.
    void _update_bootstrap_status(BootHost& host, const QString& message, std::chrono::milliseconds pause,
                                  std::stop_token stop);

    // Whether the process was started by the updater after an update (read once by run).
    bool resumed_after_update() const { return resumed_; }

private:
    QString text(const char* key) const;

    Context context_;
    std::shared_ptr<const TranslationsModel> translations_;
    bool resumed_ = false;
};

}  // namespace merovan
