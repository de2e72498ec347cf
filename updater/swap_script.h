#pragma once

#include "updater_paths.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The small script that puts a staged release in place after the updater
// has ended: "update_swap.sh" (Linux, macOS) or "update_swap.bat" (Windows).
// Each stops at the first failed step; the installed files the release
// replaces are kept until the new ones are in place and put back when the
// copy fails; the release is recorded in "version.json" and "changelog.json"
// and the staging removed only after the swap succeeded; the main program
// starts again either way.
class SwapScript {
public:
    struct Plan {
        Os os = Os::Linux;
        std::filesystem::path staging;
        std::filesystem::path archive;
        std::filesystem::path target;  // the main program's folder
        std::string executable_name;
        std::filesystem::path script;
        // Removed once the swap has ended, before the main program starts:
        // until then a new updater leaves the working files alone.
        std::filesystem::path swap_record;
        std::filesystem::path backup;
        std::filesystem::path record;  // holds the new "version.json" and "changelog.json"
        std::filesystem::path data;    // where they go
        // Relative paths ("/"-separated): installed files and links the swap
        // replaces (a link by whatever the release has there, a folder too),
        // files and folders it adds (top-most only).
        std::vector<std::string> overwritten;
        std::vector<std::string> added_files;
        std::vector<std::string> added_folders;
        // macOS: the installed bundle and the staged one.
        std::filesystem::path app_bundle;
        std::filesystem::path staged_bundle;
    };

    // A path the Windows command interpreter cannot be given safely.
    struct Unquotable : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Compares the staging folder with the installed files: what the swap
    // replaces and what it adds. A folder where the release has a file (or
    // the other way round) is refused with std::runtime_error.
    static void classify(Plan& plan);

    static std::string text(const Plan& plan);
    static std::string linux_text(const Plan& plan);
    static std::string macos_text(const Plan& plan);
    static std::string windows_text(const Plan& plan);

    // Single quotes, each ' written as '\''.
    static std::string sh_quote(std::string_view text);
    // Inside double quotes for cmd.exe: "%" doubled; a double quote or a
    // line break throws Unquotable.
    static std::string bat_quote(std::string_view text);
};

}  // namespace updater
