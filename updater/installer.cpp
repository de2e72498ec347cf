/*
 * Turns a release archive into a staged folder and a swap script, then starts that script and
 * closes the window. The handoff extracts the archive into an emptied staging folder (a major
 * release whole, a minor one as executable and assets), writes the script, and puts the release
 * record in a pending folder. Only then is the script started and its process id saved, so that a
 * later updater can tell that a swap is still running. Failures that stop the update reach the
 * handoff as exceptions; it then removes the working files and shows an error.
 */
#include "installer.h"

#include "process_control.h"
#include "release_recorder.h"
#include "swap_script.h"
#include "updater_constants.h"
#include "updater_log.h"
#include "version_utils.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

namespace updater {

namespace fs = std::filesystem;

namespace {

constexpr unsigned SCRIPT_WINDOWS_FLAGS = 0x08000200;  // CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 have where char is signed.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// Lets the asset prefixes match either separator: _internal\assets\logo.png becomes
// _internal/assets/logo.png.
std::string slashed(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Waiting on a shared_future without a shared state is undefined, hence valid(). A time-out is not
// reported: the caller goes on either way.
void wait_for(const std::shared_future<void>& applied, std::chrono::milliseconds limit)
{
    if (applied.valid())
        applied.wait_for(limit);
}

}  // namespace

// paths and view are kept by reference, so both must outlive the installer; it owns the starter,
// environment and timings.
Installer::Installer(const UpdaterPaths& paths, UpdaterView& view, ProcessStarter starter,
                     QProcessEnvironment script_environment, Timings timings)
    : paths_(paths),
      view_(view),
      starter_(std::move(starter)),
      script_environment_(std::move(script_environment)),
      timings_(timings)
{
}

// Must not run while an earlier swap script is at work, since it deletes that script and the
// folders it uses. One deletion that fails does not stop the rest, and a missing cache folder just
// ends the loop.
void Installer::clean_temp_files(const UpdaterPaths& paths)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(paths.CACHE_DIR, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool archive = name.starts_with("update_temp_") && name.ends_with(".zip");
        if (archive || name.ends_with(".bat") || name.ends_with(".sh") || it->path() == paths.swap_record()) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
    for (const fs::path& folder : {paths.staging_dir(), paths.record_dir(), paths.backup_dir()}) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

bool Installer::swap_in_progress(const UpdaterPaths& paths)
{
    std::error_code ec;
    // The script removes its record when done, so a missing file is taken as no swap running.
    const auto written = fs::last_write_time(paths.swap_record(), ec);
    if (ec)
        return false;
    if (fs::file_time_type::clock::now() - written > SWAP_RECORD_LIFETIME)
        return false;  // a swap that never finished: its process id may belong to anyone by now
    std::ifstream in(paths.swap_record());
    std::int64_t pid = 0;
    // An empty or garbled record yields no number and counts as no swap.
    if (!(in >> pid))
        return false;
    return SystemProcessControl::is_alive(pid);
}

void Installer::_extract_minor_release_payload(const ZipArchive& archive, SafeExtractor& staging,
                                               const std::string& assets_mode) const
{
    const std::string wanted = lower(paths_.EXECUTABLE_NAME);
    const auto& entries = archive.entries();
    // Takes the first match in archive order, ignoring case; extract_as below then writes it under
    // the exact spelling of EXECUTABLE_NAME, whatever the archive called it.
    const auto executable = std::find_if(entries.begin(), entries.end(), [&](const ZipArchive::Entry& e) {
        return !e.is_folder() && lower(e.file_name()) == wanted;
    });
    if (executable == entries.end()) {
        // The set sorts the names and drops duplicates; the loop below then stops after eight of
        // them, which keeps the error message short.
        std::set<std::string> names;
        for (const ZipArchive::Entry& e : entries)
            if (!e.is_folder())
                names.insert(e.name);
        std::string sample;
        int shown = 0;
        for (const std::string& name : names) {
            if (shown++ == 8)
                break;
            sample += (sample.empty() ? "" : ", ") + name;
        }
        throw UpdatePayloadValidationError("No executable '" + paths_.EXECUTABLE_NAME +
                                           "' found in minor payload. Sample files: " +
                                           (sample.empty() ? std::string("<empty-archive>") : sample));
    }
    staging.extract_as(archive, *executable, paths_.EXECUTABLE_NAME);

    std::vector<const ZipArchive::Entry*> assets;
    for (const ZipArchive::Entry& e : entries) {
        const std::string name = slashed(e.name);
        if (name != "." && name != "./" && (name.starts_with("_internal/assets/") || name.starts_with("assets/")))
            assets.push_back(&e);
    }
    // A minor release without assets is complete with the executable alone.
    if (assets.empty())
        return;
    std::string mode = lower(assets_mode);
    // An unknown or empty mode counts as patch. Both modes extract the same entries below; the
    // mode changes only what is logged.
    if (mode != "patch" && mode != "replace")
        mode = "patch";
    qCInfo(lcUpdater).noquote() << QStringLiteral("Minor release contains %1 asset entries (mode=%2). Applying asset update.")
                                       .arg(assets.size())
                                       .arg(QString::fromStdString(mode));
    if (mode == "replace")
        qCInfo(lcUpdater) << "Assets mode replace: the new assets are copied over the installed ones.";
    for (const ZipArchive::Entry* e : assets)
        staging.extract(archive, *e);
}

void Installer::stage(const fs::path& archive_path, bool major, bool replace_updater,
                      const std::string& assets_mode) const
{
    const ZipArchive archive(archive_path);
    std::error_code ec;
    const std::uint64_t archive_size = fs::file_size(archive_path, ec);
    // On failure file_size returns the largest value of its type, which would make the size limit
    // computed from it below meaningless, so staging ends here.
    if (ec)
        throw std::runtime_error("the archive's size cannot be read: " + ec.message());
    // The macOS bundle replaces the installed one whole; elsewhere the staged
    // files are put over the installed folder, whose links stay.
    const fs::path installed = paths_.os == Os::MacOS ? fs::path() : paths_.target_folder();
    SafeExtractor staging(paths_.staging_dir(), paths_.os, installed, archive_size * UNPACKED_SIZE_FACTOR);
    if (major) {
        // On Windows and Linux the updater inside a major release is staged only if its version is
        // newer than this one. On macOS the bundle replaces the installed one whole, so nothing
        // may be left out of it.
        const bool keep_updater = paths_.os != Os::MacOS && !replace_updater;
        for (const ZipArchive::Entry& entry : archive.entries()) {
            if (entry.name.empty() || entry.name == "." || entry.name == "./")
                continue;
            // Only the entry's name is put in lower case, so UPDATER_BINARY_NAME must itself be
            // lower case to match.
            if (keep_updater && lower(entry.file_name()) == paths_.UPDATER_BINARY_NAME) {
                qCInfo(lcUpdater).noquote() << "Skipping " + QString::fromStdString(entry.name) +
                                                   ": the updater's own version is up to date.";
                continue;
            }
            staging.extract(archive, entry);
        }
    } else {
        _extract_minor_release_payload(archive, staging, assets_mode);
    }
    // The installed tree must not hold a link that leads outside it either.
    staging.verify_links();
}

void Installer::verify_bundle_links(const fs::path& bundle) const
{
    // The bundle is moved to another folder: its links must stay inside it.
    SafeExtractor(bundle, paths_.os).verify_links();
}

// Must run after stage(): on macOS it looks for the bundle in the staging folder and throws when
// there is none.
fs::path Installer::write_script(const fs::path& archive) const
{
    SwapScript::Plan plan;
    plan.os = paths_.os;
    plan.staging = paths_.staging_dir();
    plan.archive = archive;
    plan.target = paths_.target_folder();
    plan.executable_name = paths_.EXECUTABLE_NAME;
    plan.script = paths_.swap_script();
    plan.swap_record = paths_.swap_record();
    plan.backup = paths_.backup_dir();
    plan.record = paths_.record_dir();
    plan.data = paths_.DATA_DIR;
    if (paths_.os == Os::MacOS) {
        std::error_code ec;
        for (auto it = fs::directory_iterator(plan.staging, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            // The first .app at the top level is used. Directory order is unspecified, so a
            // payload with two bundles would have no defined choice.
            if (it->path().filename().string().ends_with(".app")) {
                plan.staged_bundle = it->path();
                break;
            }
        }
        if (plan.staged_bundle.empty())
            throw UpdatePayloadValidationError(
                "macOS update payload must include a .app bundle for full container swap.");
        verify_bundle_links(plan.staged_bundle);
        plan.app_bundle = paths_.MACOS_APP_BUNDLE_PATH;
    } else {
        SwapScript::classify(plan);
    }
    const std::string text = SwapScript::text(plan);
    {
        // The inner block closes the file before its permissions change and before it is started.
        // flush() brings out buffered write errors, such as a full disk, in time for the check.
        std::ofstream out(plan.script, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            throw std::runtime_error("the swap script cannot be written");
    }
    // Outside Windows the script is started directly as a program and needs the execute bit; on
    // Windows cmd.exe reads it.
    if (paths_.os != Os::Windows) {
        std::error_code ec;
        fs::permissions(plan.script, fs::perms(0755), fs::perm_options::replace, ec);
        if (ec)
            throw std::runtime_error("the swap script cannot be made executable: " + ec.message());
    }
    return plan.script;
}

void Installer::execute_universal_handoff(const fs::path& archive, const nlohmann::ordered_json& new_version,
                                          const nlohmann::ordered_json& change_log, const std::string& release_type,
                                          const std::string& assets_mode, const std::string& remote_updater_version)
{
    // Turns true just before the done state is shown for the handoff, so the error state of a
    // later failure, such as a script that will not start, is told that it follows that text.
    bool handoff_shown = false;
    try {
        std::error_code ec;
        fs::remove_all(paths_.staging_dir(), ec);
        fs::create_directories(paths_.staging_dir(), ec);
        if (ec)
            throw std::runtime_error("the staging folder cannot be created: " + ec.message());

        // macOS counts as major whatever the release says, because its bundle is swapped whole; it
        // is also recorded as "major".
        const bool major = paths_.os == Os::MacOS || lower(release_type) == "major";
        const bool replace_updater = VersionUtils::is_newer(VersionUtils::parse_version(remote_updater_version),
                                                            VersionUtils::parse_version(UPDATER_VERSION));
        stage(archive, major, replace_updater, assets_mode);
        const fs::path script = write_script(archive);

        const std::string recorded = major ? "major" : lower(release_type);
        // A development run has staged the files and written the script by now, but it updates the
        // version and changelog files directly and returns without starting the script.
        if (paths_.IS_DEV_ENV) {
            ReleaseRecorder::update_metadata(paths_.VERSION_FILE, paths_.CHANGELOG_FILE, paths_.CHANGELOG_FILE,
                                             new_version, change_log, recorded);
            qCInfo(lcUpdater).noquote() << "Dev Mode: Payload extracted to " + q(paths_.staging_dir()) +
                                               " (script: " + q(script) + ")";
            qCInfo(lcUpdater) << "Dev Mode: Bypassing OS swap execution to preserve workspace.";
            wait_for(view_.show_done_state(view_.t("done")), timings_.applied_wait);
            return;
        }

        // The swap script moves these into the data folder once the files are in place.
        fs::remove_all(paths_.record_dir(), ec);
        ReleaseRecorder::update_metadata(paths_.record_dir() / "version.json", paths_.record_dir() / "changelog.json",
                                         paths_.CHANGELOG_FILE, new_version, change_log, recorded, true);

        handoff_shown = true;
        wait_for(view_.show_done_state(view_.t("done"), true), timings_.applied_wait);
        std::this_thread::sleep_for(timings_.reading_pause);
        qCInfo(lcUpdater) << "Handoff payload generated. Launching native script and self-terminating.";
        fs::remove(paths_.CACHE_DIR / "app_rendered.signal", ec);
        DetachedStart start;
        if (paths_.os == Os::Windows) {
            start.program = QStringLiteral("cmd.exe");
            start.arguments = {QStringLiteral("/c"), q(script)};
            start.windows_flags = SCRIPT_WINDOWS_FLAGS;
        } else {
            start.program = q(script);
        }
        start.working_dir = q(paths_.CACHE_DIR);
        start.environment = script_environment_;
        qint64 script_pid = 0;
        // The starter reports the process id through this pointer; the record written below
        // depends on it.
        start.started_pid = &script_pid;
        if (const std::optional<QString> error = starter_(start))
            throw std::runtime_error("the swap script cannot be started: " + error->toStdString());
        // Written while this copy still holds the single-copy port; the script removes it when done.
        std::ofstream record(paths_.swap_record(), std::ios::binary | std::ios::trunc);
        record << script_pid << "\n";
        record.flush();
        // The script is already running, so a failed write is only logged: throwing would lead to
        // the handlers below, which delete the files the script is working on.
        if (!record)
            qCWarning(lcUpdater).noquote() << "The swap script's record cannot be written: " + q(paths_.swap_record());
        wait_for(view_.destroy_window(), timings_.applied_wait);
    } catch (const SafeExtractor::TooLarge& e) {
        qCWarning(lcUpdater).noquote() << "Update archive refused: " + QString::fromStdString(e.what());
        clean_temp_files(paths_);
        view_.show_error_state(view_.t("error_integrity"), handoff_shown);
    } catch (const UpdatePayloadValidationError& e) {
        // This handler must stay ahead of the one for std::exception, which would otherwise catch
        // this type too and show the general installation error.
        qCWarning(lcUpdater).noquote() << "Update payload validation failed: " + QString::fromStdString(e.what());
        clean_temp_files(paths_);
        view_.show_error_state(view_.t("error_payload"), handoff_shown);
    } catch (const std::exception& e) {
        qCCritical(lcUpdater).noquote() << "Handoff staging failed: " + QString::fromStdString(e.what());
        clean_temp_files(paths_);
        view_.show_error_state(view_.t("error_inst"), handoff_shown);
    }
}

}  // namespace updater
