#pragma once

#include <QDate>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "merovan/controllers/app/daily_check_marker.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/utils/platform/platform_config_manager.h"
#include "merovan/utils/base/release_query_result.h"

namespace merovan {

// What the update checks need of the windows. Implementations post every
// dialog to the UI thread, so the calls are safe from any thread.
class UpdateHost {
public:
    virtual ~UpdateHost() = default;
    virtual void show_error(const QString& title, const QString& text) = 0;
    virtual void show_information(const QString& title, const QString& text) = 0;
    // A modal yes/no question; waits for the answer. False for no, for a
    // closed dialog, and when stop is requested while it waits.
    virtual bool ask_question(const QString& title, const QString& text, std::stop_token stop) = 0;
    virtual void run_on_ui(std::function<void()> fn) = 0;
    // After the manual check started the updater (UI thread): a packaged
    // build ends the program, an unpackaged run hides its window.
    virtual void leave_for_updater() = 0;
    // The catalogue's current language, when the root window has one.
    virtual std::optional<std::string> catalogue_language() const = 0;
};

// One start of the updater.
struct UpdaterLaunch {
    QString program;
    QString working_dir;
    QProcessEnvironment environment;
    bool null_streams = false;  // packaged builds: no console, no inherited streams
};

// The daily boot check and the manual check against the release service,
// and the hand-over to the separate updater program.
class UpdateController {
public:
    static constexpr const char* DAILY_CHECK_KEY = "__daily_updater_release_check__";
    // The longest release record the updater can be handed in
    // MEROVAN_UPDATE_PAYLOAD: one environment variable takes at most 32767
    // characters on Windows and 128 KiB on Linux.
    static constexpr std::size_t MAX_UPDATE_PAYLOAD = 32000;

    // The fixed texts of the checks (shown as they are, in every language).
    static constexpr const char* NO_INTERNET_TEXT = "No hay conexión a internet disponible.";
    static constexpr const char* UPDATER_MISSING_TEXT = "El ejecutable del actualizador no fue encontrado.";
    static constexpr const char* UPDATER_SCRIPT_MISSING_TEXT = "Updater script not found.";
    static constexpr const char* UP_TO_DATE_TEXT = "Ya tienes la última versión de Merovan ({local_version}).";
    static constexpr const char* QUESTION_TEXT =
        "Se encontró una nueva versión de Merovan. El sistema se cerrará temporalmente para aplicar mejoras.\n\n"
        "¿Deseas continuar?";

    // Nothing when started, else the reason.
    using ProcessStarter = std::function<std::optional<QString>(const UpdaterLaunch&)>;

    // Where the release record that a check found waits for the updater's
    // launch: the session's pending update.
    struct PendingUpdate {
        std::function<std::optional<std::string>()> get;
        std::function<void(std::string)> set;
    };

    // Every outside fact the checks use; defaults() takes them from this
    // process, over the data folder and pending update that the session holds.
    struct Context {
        std::function<ReleaseQueryResult(const std::string& application_name, bool use_production)> fetch_release;
        std::function<bool()> has_internet;
        std::function<bool()> is_dev;
        std::function<bool()> long_jobs_running;
        std::function<DailyCheckMarker()> make_marker;
        ProcessStarter start_process;
        std::function<QProcessEnvironment()> base_environment;
        bool packaged = false;
        PlatformConfigManager::Os os = PlatformConfigManager::Os::Other;
        QString program_folder;  // the executable's folder
        QString project_folder;  // the resource folder of an unpackaged run
        QString data_path;  // its "cache" holds the daily marker
        PendingUpdate pending_update;
        qint64 pid = 0;

        static Context defaults(const QString& data_path, PendingUpdate pending_update);
    };

    enum class BootOutcome { UpdaterStarted, Warning, Done };
    struct [[nodiscard]] BootResult {
        BootOutcome outcome = BootOutcome::Done;
        QString warning;  // the error text with its kind, for Warning
    };

    UpdateController(Context context, std::shared_ptr<const TranslationsModel> translations);

    // Status texts go to `status` (the splash shows each for a while).
    BootResult run_boot_update_check(const std::function<void(const QString&)>& status, UpdateHost* host = nullptr);
    // The check of the menu and the About window, on a worker thread.
    void run_manual_update_check(const std::shared_ptr<UpdateHost>& host, std::stop_token stop = {});
    [[nodiscard]] bool _launch_updater_process(bool manual_update, bool show_dialog_errors, UpdateHost* host);

    bool _is_remote_version_newer(const std::string& remote, const std::string& local) const;
    QString _get_update_error_text(const std::optional<std::string>& error_key,
                                   const std::optional<std::string>& error_kind = std::nullopt,
                                   bool include_kind = false) const;
    std::string _get_local_version() const;

    // Where the updater lies, for a packaged build or an unpackaged run.
    static QString updater_path(bool packaged, PlatformConfigManager::Os os, const QString& program_folder);
    // The updater's environment: the program's own plus the hand-over variables.
    static QProcessEnvironment build_updater_environment(QProcessEnvironment base, qint64 pid, bool packaged,
                                                         bool manual_update, const std::optional<std::string>& payload,
                                                         const std::optional<std::string>& language);
    // The release's version as text; "0.0.0" when it has none.
    static std::string release_version(const nlohmann::ordered_json& release);
    // Starts a detached process (a new session on POSIX, a new process group on Windows).
    static std::optional<QString> start_detached(const UpdaterLaunch& launch);

private:
    QString text(const char* key) const;
    bool use_production() const;
    // The release query; a record too long to hand over is answered as one the service did not give.
    ReleaseQueryResult query_release() const;

    Context context_;
    std::shared_ptr<const TranslationsModel> translations_;
};

// Windows: promotes a staged updater ("_internal/assets/updater_staged.exe"
// beside the executable, delivered by a minor release) to "updater.exe"
// before any window exists. Failures are logged; start-up goes on.
void _execute_updater_ambush(const QString& program_folder);

}  // namespace merovan
