#pragma once

#include "process_starter.h"
#include "safe_extractor.h"
#include "updater_paths.h"
#include "updater_view.h"
#include "zip_archive.h"

#include <nlohmann/json.hpp>

#include <QProcessEnvironment>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace updater {

// An archive of the wrong shape: a minor release without the main
// executable, a macOS release without an application bundle.
struct UpdatePayloadValidationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The second half of the update: stages the verified archive, writes the
// swap script and the release record, and hands over to the script.
class Installer {
public:
    struct Timings {
        std::chrono::milliseconds applied_wait{1000};   // for the window to apply a state
        std::chrono::milliseconds reading_pause{1500};  // the done text stays readable
    };

    Installer(const UpdaterPaths& paths, UpdaterView& view, ProcessStarter starter,
              QProcessEnvironment script_environment, Timings timings);

    void execute_universal_handoff(const std::filesystem::path& archive, const nlohmann::ordered_json& new_version,
                                   const nlohmann::ordered_json& change_log, const std::string& release_type,
                                   const std::string& assets_mode, const std::string& remote_updater_version);

    // The main executable as EXECUTABLE_NAME at the top of the staging
    // folder, wherever it stood, and the asset entries by their paths.
    void _extract_minor_release_payload(const ZipArchive& archive, SafeExtractor& staging,
                                        const std::string& assets_mode) const;
    // Removes the update_temp_*.zip archives, the swap scripts and their
    // record, the staging folder, the pending record and the swap's backup
    // in CACHE_DIR.
    static void clean_temp_files(const UpdaterPaths& paths);
    // Whether the swap script of an earlier updater is still putting its
    // release in place (its recorded process lives, and the record is
    // younger than a swap can take): another updater must not touch the
    // working files meanwhile.
    static bool swap_in_progress(const UpdaterPaths& paths);

private:
    void stage(const std::filesystem::path& archive, bool major, bool replace_updater,
               const std::string& assets_mode) const;
    void verify_bundle_links(const std::filesystem::path& bundle) const;
    std::filesystem::path write_script(const std::filesystem::path& archive) const;

    const UpdaterPaths& paths_;
    UpdaterView& view_;
    ProcessStarter starter_;
    QProcessEnvironment script_environment_;
    Timings timings_;
};

}  // namespace updater
