/*
 * Carries one update from the payload to the installer: it compares versions, obtains the archive,
 * gets the parent process out of the way and hands the archive over. process_update() drives this
 * in order and blocks its caller during the download and the waits. The archive reaches the
 * installer only after ReleaseSignature::verify() returned no reason against it, whether it was
 * cached or just downloaded. Outcomes are reported through the view and not returned, and failures
 * from the signature check onward also clean the temporary files.
 */
#include "update_procedure.h"

#include "release_signature.h"
#include "updater_constants.h"
#include "updater_log.h"
#include "version_utils.h"
#include "zip_archive.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace updater {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// The values are matched to the fields by position, so their order has to follow the order in
// which Timings declares them.
UpdateProcedure::Timings UpdateProcedure::Timings::defaults()
{
    return {PARENT_POLITE_WAIT, PARENT_FORCE_WAIT, POLL_INTERVAL_START, POLL_INTERVAL_MAX, POLL_BACKOFF_FACTOR};
}

UpdateProcedure::UpdateProcedure(const UpdaterPaths& paths, UpdaterView& view,
                                 std::shared_ptr<ProcessControl> processes, Installer& installer, Settings settings)
    : paths_(paths),
      view_(view),
      processes_(std::move(processes)),
      installer_(installer),
      settings_(std::move(settings))
{
}

// Turns any JSON version into a safe part of a file name. Strings are taken as they are, null
// counts as empty and other types use their JSON text, so the number 2 gives "2". Characters other
// than ASCII letters, digits, ".", "-" and "_" become "_", then those three marks are trimmed from
// both ends: "v1.2/3 beta-" becomes "v1.2_3_beta". Text with nothing left, such as "..", becomes
// "unknown".
std::string UpdateProcedure::sanitize_version_for_filename(const ordered_json& version)
{
    std::string text = version.is_string() ? version.get<std::string>()
                       : version.is_null() ? std::string()
                                           : version.dump();
    for (char& c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The check against 0x80 keeps the result independent of the locale, in which isalnum()
        // may accept higher bytes.
        if (!(std::isalnum(u) && u < 0x80) && c != '.' && c != '-' && c != '_')
            c = '_';
    }
    const auto trim = [](char c) { return c == '.' || c == '_' || c == '-'; };
    while (!text.empty() && trim(text.front()))
        text.erase(text.begin());
    while (!text.empty() && trim(text.back()))
        text.pop_back();
    return text.empty() ? "unknown" : text;
}

// The path depends only on the version, so a later run for the same release finds the archive an
// earlier one left behind.
fs::path UpdateProcedure::cached_archive(const ordered_json& version) const
{
    return paths_.CACHE_DIR / ("update_temp_" + sanitize_version_for_filename(version) + ".zip");
}

// An unreadable file, broken JSON, a document that is not an object and a missing "version" all
// end in FALLBACK_VERSION. A version that is found is returned with its JSON type unchanged.
ordered_json UpdateProcedure::get_local_version() const
{
    std::ifstream in(paths_.VERSION_FILE, std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        // The last argument turns parse exceptions off: broken text yields a discarded value,
        // which is_object() then rejects.
        const ordered_json doc = ordered_json::parse(text.str(), nullptr, false);
        if (doc.is_object())
            if (const auto it = doc.find("version"); it != doc.end())
                return *it;
    }
    return FALLBACK_VERSION;
}

// An empty result means the error is already on screen, so the caller just returns. An absent or
// empty payload is shown as unauthorized, one that cannot be parsed as an integrity error.
std::optional<ReleaseInfo> UpdateProcedure::fetch_latest_release()
{
    if (!settings_.payload || settings_.payload->empty()) {
        qCWarning(lcUpdater) << "Updater launched directly or missing payload. Aborting.";
        view_.show_error_state(view_.t("error_unauthorized"));
        return std::nullopt;
    }
    std::string reason;
    std::optional<ReleaseInfo> release = ReleaseInfo::from_payload(*settings_.payload, &reason);
    if (!release) {
        qCCritical(lcUpdater).noquote() << "Failed to parse secure update payload: " + q(reason);
        view_.show_error_state(view_.t("error_integrity"));
    }
    return release;
}

// The outer catch covers what the steps do not handle themselves, such as an exception from the
// version comparison. download_and_apply_update() deals with its own download and handoff errors.
void UpdateProcedure::process_update()
{
    try {
        const ordered_json local = get_local_version();
        const std::optional<ReleaseInfo> release = fetch_latest_release();
        if (!release)
            return;
        // Comes before the URL is looked at, so a release that is not newer reports "up to date"
        // even when its URL is missing.
        if (!VersionUtils::is_newer(release->version, local)) {
            view_.show_done_state(view_.t("up_to_date"));
            return;
        }
        view_.update_ui_text(view_.t("preparing"));
        std::string release_type = release->release_type;
        std::string refusal;
        if (release->executable_url.empty())
            refusal = "Missing update URL.";
        else if (release->version_text().empty())
            refusal = "Missing update version.";
        // Works on the copy of the release type, since the release itself is const. The changed
        // value decides both how a cached archive is judged and what the installer is told.
        if (refusal.empty() && paths_.os == Os::MacOS && release_type == "minor") {
            qCInfo(lcUpdater).noquote()
                << QStringLiteral("macOS enforces full container swap; coercing release_type '%1' -> 'major'.")
                       .arg(q(release_type));
            release_type = "major";
        }
        if (!refusal.empty()) {
            qCWarning(lcUpdater).noquote() << "Invalid release parameters before starting update: " + q(refusal);
            view_.show_error_state(view_.t("error_invalid"));
            return;
        }
        download_and_apply_update(*release, release_type);
    } catch (const std::exception& e) {
        qCCritical(lcUpdater).noquote() << "Unexpected error in process_update: " + q(e.what());
        view_.show_error_state(view_.t("error_unexpected"));
    }
}

// Decides whether the download can be skipped. The archive has to hold at least one file and pass
// the signature check; unless the release is "major", it also has to contain the program's
// executable, matched by file name in any folder and without regard to case. A false result only
// costs a new download.
bool UpdateProcedure::cached_archive_usable(const fs::path& archive, const ReleaseInfo& release,
                                            const std::string& release_type) const
{
    try {
        std::error_code ec;
        if (!fs::is_regular_file(archive, ec))
            return false;
        bool has_file = false;
        bool has_executable = false;
        {
            const ZipArchive zip(archive);
            const std::string wanted = lower(paths_.EXECUTABLE_NAME);
            for (const ZipArchive::Entry& entry : zip.entries()) {
                if (entry.is_folder())
                    continue;
                has_file = true;
                if (lower(entry.file_name()) == wanted)
                    has_executable = true;
            }
        }
        if (!has_file)
            return false;
        // verify() returns the reason for a refusal, so a value here means the archive failed.
        if (ReleaseSignature::verify(archive, release, paths_.public_key()))
            return false;
        const QString shown = q(archive.string());
        if (release_type == "major") {
            qCInfo(lcUpdater).noquote() << "Cached zip appears valid for major release; skipping download: " + shown;
            return true;
        }
        if (has_executable)
            qCInfo(lcUpdater).noquote() << "Cached zip contains expected executable; skipping download: " + shown;
        return has_executable;
    } catch (...) {
        return false;
    }
}

// Works in two phases with separate handlers, so that the user sees a download error for the first
// and an installation error for the second. Each early return has already cleaned the temporary
// files and updated the view.
void UpdateProcedure::download_and_apply_update(const ReleaseInfo& release, const std::string& release_type)
{
    // Used in the log lines here in place of the full URL, which goes only to the downloader.
    const std::string masked = ArchiveDownloader::mask_url(release.executable_url);
    const fs::path archive = cached_archive(release.version);
    try {
        // The file system calls that take ec report through it instead of throwing, so a failed
        // lookup for a log line does not abort the update.
        std::error_code ec;
        qCInfo(lcUpdater).noquote() << QStringLiteral("Starting download_and_apply_update for version=%1 url=%2")
                                           .arg(q(release.version_text()), q(masked));
        qCInfo(lcUpdater).noquote() << QStringLiteral("Using temp zip path: %1 (exists=%2)")
                                           .arg(q(archive.string()), fs::exists(archive, ec) ? "True" : "False");

        // Without a usable signature or key nothing this release offers can be installed.
        if (const std::optional<std::string> reason = ReleaseSignature::check_means(release, paths_.public_key())) {
            qCCritical(lcUpdater).noquote() << "Archive integrity cannot be checked: " + q(*reason);
            Installer::clean_temp_files(paths_);
            view_.show_error_state(view_.t("error_integrity"));
            return;
        }

        if (!cached_archive_usable(archive, release, release_type)) {
            fs::create_directories(paths_.CACHE_DIR, ec);
            UpdaterView& view = view_;
            const ArchiveDownloader::Result result = ArchiveDownloader::download(
                release.executable_url, archive,
                [&view](int percent, std::uint64_t bytes, std::uint64_t expected) {
                    view.update_download_progress(percent, bytes, expected);
                },
                settings_.download);
            // HTTP errors get their own log line. Other failed outcomes are thrown to the handler
            // below, which shows the same message to the user.
            if (result.outcome == ArchiveDownloader::Result::Outcome::http_error) {
                qCCritical(lcUpdater).noquote() << QStringLiteral("HTTP error while downloading update from %1: %2")
                                                       .arg(q(masked), q(result.error));
                Installer::clean_temp_files(paths_);
                view_.show_error_state(view_.t("error_dl"));
                return;
            }
            if (!result.ok())
                throw std::runtime_error(result.error);
            qCInfo(lcUpdater).noquote() << QStringLiteral("Download completed to %1 (size=%2)")
                                               .arg(q(archive.string()))
                                               .arg(fs::file_size(archive, ec));
            if (const std::optional<std::string> reason =
                    ReleaseSignature::verify(archive, release, paths_.public_key())) {
                qCCritical(lcUpdater).noquote() << "Downloaded archive failed the integrity check: " + q(*reason);
                Installer::clean_temp_files(paths_);
                view_.show_error_state(view_.t("error_integrity"));
                return;
            }
        }

        qCInfo(lcUpdater).noquote() << QStringLiteral("Ensuring parent can close before install (parent_pid=%1)")
                                           .arg(settings_.parent_pid);
        // False means the parent is still running after both waits. The update is then dropped as
        // cancelled, and the archive is not kept for the next run.
        if (!_ensure_parent_can_close_before_install()) {
            view_.update_ui_text(view_.t("cancelled"));
            Installer::clean_temp_files(paths_);
            view_.close_window();
            return;
        }
        view_.show_installing_look();
    } catch (const std::exception& e) {
        qCCritical(lcUpdater).noquote() << QStringLiteral("Failed during download phase from %1: %2")
                                               .arg(q(masked), q(e.what()));
        Installer::clean_temp_files(paths_);
        view_.show_error_state(view_.t("error_dl"));
        return;
    }

    // At this point the parent is gone, or was left running on purpose in a development
    // environment.
    try {
        installer_.execute_universal_handoff(archive, release.version, release.change_log, release_type,
                                             release.assets_mode, release.updater_version);
    } catch (const std::exception& e) {
        qCCritical(lcUpdater).noquote() << "Handoff extraction failed for " + q(archive.string()) + ": " + q(e.what());
        Installer::clean_temp_files(paths_);
        view_.show_error_state(view_.t("error_inst"));
    }
}

// Sleeps first and checks afterwards, with pauses that grow up to a limit: a start of 100 ms, a
// factor of 2 and a maximum of 500 ms give 100, 200, 400, 500, 500. The deadline is only tested
// between rounds, so the wait can overrun by about one pause, and a timeout of zero returns false
// without a check.
bool UpdateProcedure::_adaptive_poll(std::chrono::milliseconds timeout)
{
    using clock = std::chrono::steady_clock;
    // The steady clock keeps the wait the same length when the system time is changed meanwhile.
    const auto deadline = clock::now() + timeout;
    double pause_ms = static_cast<double>(settings_.timings.poll_start.count());
    const double max_ms = static_cast<double>(settings_.timings.poll_max.count());
    while (clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pause_ms));
        if (!processes_->_is_process_running(settings_.parent_pid))
            return true;
        pause_ms = std::min(pause_ms * settings_.timings.poll_factor, max_ms);
    }
    return false;
}

// Goes from mild to forceful: no wait if the parent is already gone, then a polite wait, then
// termination and a second wait. parent_closed_by_updater_ is set only when the parent ended
// during one of the waits, including when it left by itself in the polite one. It is not set when
// the parent was gone at the start or in a development environment.
bool UpdateProcedure::_ensure_parent_can_close_before_install()
{
    if (!processes_->_is_process_running(settings_.parent_pid))
        return true;
    if (paths_.IS_DEV_ENV) {
        view_.update_ui_text(view_.t("dev_mode"));
        qCInfo(lcUpdater) << "Dev Mode: Bypassing parent termination to keep debugger attached.";
        return true;
    }
    view_.update_ui_text(view_.t("closing"));
    qCInfo(lcUpdater) << "Waiting gracefully for parent process to exit...";
    if (_adaptive_poll(settings_.timings.polite_wait)) {
        parent_closed_by_updater_ = true;
        return true;
    }
    qCWarning(lcUpdater) << "Parent process did not exit cleanly. Forcing termination.";
    // A failed request is only logged. The poll that follows decides, since the parent may still
    // end by itself.
    if (!processes_->_terminate_process(settings_.parent_pid, true))
        qCCritical(lcUpdater) << "Failed to force terminate parent process.";
    if (_adaptive_poll(settings_.timings.force_wait)) {
        parent_closed_by_updater_ = true;
        return true;
    }
    return false;
}

}  // namespace updater
