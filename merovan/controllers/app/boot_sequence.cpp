/*
 * Runs the start-up steps in a fixed order on the boot thread: resume flag, encryption key,
 * internet probe, update check, then the hand-over to login. The steps come in through Context as
 * replaceable functions, and what the window must do goes out through BootHost. A failed step is
 * logged or shown and the start goes on. The login hand-over is left out when the updater has
 * taken over, or when a stop was requested by the time the styles are posted.
 */
#include "merovan/controllers/app/boot_sequence.h"

#include <QLoggingCategory>

#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/base/path_hiding_formatter.h"
#include "merovan/utils/platform/env_utils.h"
#include "merovan/utils/platform/platform_paths.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/utils/base/qt_text_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "boot_sequence")

constexpr auto q = &QtTextUtils::from_utf8;

}  // namespace

BootSequence::Context BootSequence::Context::defaults()
{
    // The splash prerender and the update controller stay unset here; run tests both before using
    // them.
    Context c;
    c.consume_resume_flag = [] {
        const auto value = EnvUtils::get_env("MEROVAN_RESUME_AFTER_UPDATE");
        if (!value || *value != "1")
            return false;
        // Programs started later by this process must not inherit it.
        qunsetenv("MEROVAN_RESUME_AFTER_UPDATE");
        return true;
    };
    c.setup_encryption_key = [] { return SecurityModel().ensure_encryption_key(); };
    c.has_internet = [] { return UtilsModel::has_internet_connection(); };
    c.sleep = [](std::stop_token stop, std::chrono::milliseconds pause) {
        return WorkerRegistry::sleep_for(stop, pause);
    };
    c.packaged = PlatformPaths::is_packaged();
    return c;
}

BootSequence::BootSequence(Context context, std::shared_ptr<const TranslationsModel> translations)
    : context_(std::move(context)), translations_(std::move(translations))
{
}

QString BootSequence::text(const char* key) const
{
    // Without a catalogue the key itself becomes the visible text.
    return translations_ ? translations_->text(key, std::nullopt) : QString::fromUtf8(key);
}

void BootSequence::_update_bootstrap_status(BootHost& host, const QString& message, std::chrono::milliseconds pause,
                                            std::stop_token stop)
{
    try {
        host.show_status(message);
        // The result of the sleep is dropped: a stop seen here only matters where run tests the
        // token itself.
        if (pause.count() > 0 && context_.sleep)
            context_.sleep(stop, pause);
    } catch (...) {
        // A status that cannot be shown changes nothing.
    }
}

void BootSequence::run(BootHost& host, std::stop_token stop)
{
    // Also handed to the update check as its callback, so its messages get the same pause as those
    // of run.
    const auto status = [&](const QString& message) {
        _update_bootstrap_status(host, message, context_.status_pause, stop);
    };
    try {
        if (context_.start_splash_prerender)
            context_.start_splash_prerender();
        status(text("initializing_verification"));
        try {
            resumed_ = context_.consume_resume_flag && context_.consume_resume_flag();
        } catch (...) {
            // A flag that cannot be read counts as a normal start, so the update check is not
            // skipped.
            resumed_ = false;
        }

        status(text("verifying_security"));
        if (context_.setup_encryption_key) {
            // Logged at ERROR by the set-up itself.
            if (const Status key = context_.setup_encryption_key(); !key)
                qCDebug(lc).noquote() << q("Encryption key setup failed: " + key.message());
        }
        host.post_setup_styles();
        // The one place where run itself tests the token; a later stop does not by itself hold
        // back the hand-over.
        if (stop.stop_requested())
            return;

        try {
            status(text("checking_internet"));
            // has_internet is called without a test for unset: an empty function throws
            // std::bad_function_call, which the catch below turns into a direct hand-over to
            // login.
            if (!context_.has_internet()) {
                status(text("no_internet_connection"));
            } else if (resumed_) {
                qCInfo(lc) << "Skipping update check during resume-after-update startup path.";
            } else if (context_.updates) {
                const UpdateController::BootResult result = context_.updates->run_boot_update_check(status, &host);
                if (result.outcome == UpdateController::BootOutcome::UpdaterStarted) {
                    if (context_.packaged)
                        qCInfo(lc) << "Updater launched; closing main process to allow file overwrite.";
                    else
                        qCInfo(lc) << "Updater launched; withdrawing main process (Dev Mode) to keep debugger alive.";
                    host.post_leave_for_boot_update(context_.packaged);
                    // Returning here keeps the login view from being posted while the updater
                    // replaces the program.
                    return;
                }
                if (result.outcome == UpdateController::BootOutcome::Warning)
                    host.show_warning_and_wait(text("updates_title"), result.warning, stop);
            }
        } catch (const std::exception& e) {
            // The ready status is skipped: the hand-over follows at once.
            qCCritical(lc).noquote() << QStringLiteral("Boot checks failed unexpectedly: ") + e.what();
            host.post_transition_to_login();
            return;
        }

        status(text("ready"));
        // Comes on top of the status pause: with the defaults "ready" stands for 500 + 350 = 850
        // ms.
        if (context_.sleep && context_.ready_pause.count() > 0)
            context_.sleep(stop, context_.ready_pause);
        host.post_transition_to_login();
    } catch (const std::exception& e) {
        // Reached by exceptions from outside the inner try, such as the key set-up or the styles.
        // Login is still posted, or the user would stay on the splash.
        qCCritical(lc).noquote() << q(
            PathHidingFormatter::with_trace("Bootstrapper failed: " + std::string(e.what()), e));
        host.post_transition_to_login();
    }
}

}  // namespace merovan
