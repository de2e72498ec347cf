#pragma once

#include <filesystem>
#include <string>

namespace updater {

enum class Os { Windows, MacOS, Linux };

// The system this build runs on.
Os current_os();

// The folders and names the updater works with, fixed once at start.
struct UpdaterPaths {
    // The facts the folders are decided by.
    struct Inputs {
        Os os = Os::Linux;
        bool dev = false;                      // a development run from the project
        std::filesystem::path executable;      // the running updater, absolute
        std::filesystem::path home;            // the user's home folder
        std::filesystem::path source_folder;   // the updater's folder in the project (development runs)
    };

    Os os = Os::Linux;
    bool IS_DEV_ENV = false;
    bool IS_WINDOWS = false;

    std::filesystem::path EXECUTABLE_PATH;  // the running updater
    std::filesystem::path APPLICATION_PATH;
    std::filesystem::path WORKSPACE_DIR;  // development runs: the project folder
    std::filesystem::path WORKING_DIR;
    std::filesystem::path LOG_DIR;
    std::filesystem::path BASE_DATA_DIR;
    std::filesystem::path DATA_DIR;
    std::filesystem::path VERSION_FILE;
    std::filesystem::path CHANGELOG_FILE;
    std::filesystem::path CACHE_DIR;
    std::filesystem::path LOG_FILE;

    std::string INTERNAL_DIR = "_internal";
    std::string EXECUTABLE_NAME;
    std::string UPDATER_BINARY_NAME;

    std::filesystem::path DEV_MACOS_APP_BUNDLE_PATH;
    std::filesystem::path MACOS_APP_BUNDLE_PATH;
    std::filesystem::path MACOS_EXECUTABLE_PATH;

    static constexpr const char* PUBLIC_KEY_FILE = "release_public_key.pem";
    static constexpr const char* PACKAGED_MARKER = "packaged";

    static UpdaterPaths resolve(const Inputs& inputs);
    // The inputs of this process: a tree installed by the project's install
    // rules carries the marker "share/merovan/packaged" beside its "bin"
    // folder (a macOS build runs from inside an application bundle);
    // anything else is a development run.
    static Inputs current_inputs();
    static bool is_packaged_executable(Os os, const std::filesystem::path& executable);

    // Where the swap puts the release: the main program's folder, or the
    // workspace in a development run.
    std::filesystem::path target_folder() const;
    // The main program's executable, by which its process is recognised.
    std::filesystem::path main_executable() const;
    // The key release archives are checked against, shipped beside the updater.
    std::filesystem::path public_key() const;
    std::filesystem::path staging_dir() const { return CACHE_DIR / "staged_update"; }
    // The records the swap script moves into the data folder once the files are in place.
    std::filesystem::path record_dir() const { return CACHE_DIR / "update_record"; }
    // The installed files the swap replaces, kept until the new ones are in place.
    std::filesystem::path backup_dir() const { return CACHE_DIR / "update_backup"; }
    std::filesystem::path swap_script() const;
    // The running swap script's process id, from its start until it has put the release in place.
    std::filesystem::path swap_record() const { return CACHE_DIR / "update_swap.pid"; }

private:
    void _resolve_runtime_path_directives(const Inputs& inputs);
    void _resolve_macos_path_directives();
};

}  // namespace updater
