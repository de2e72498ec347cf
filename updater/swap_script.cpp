/*
 * Turns a plan for replacing an installed release into the text of a shell or batch script, and
 * works out beforehand which installed entries that script touches. classify() has to run before
 * the Linux and Windows texts are built, because those scripts back up, remove and restore exactly
 * what its lists name; the macOS script swaps a whole bundle and reads none of them. text() picks
 * the builder by plan.os, and the builders only return a string. In the scripts, a step that fails
 * before the installation is touched goes to give_up, while a failed copy on Linux or Windows
 * passes through roll_back first.
 */
#include "swap_script.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace updater {

namespace fs = std::filesystem;

namespace {

std::string windows_path(std::string text)
{
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

// Adds a separator only when the folder lacks one: "C:\App" and "bin/app.exe" give
// "C:\App\bin\app.exe". An empty folder adds none, so the result stays relative instead of
// pointing at the root of the drive.
std::string joined_windows(const fs::path& folder, const std::string& relative)
{
    std::string base = folder.string();
    if (!base.empty() && base.back() != '\\' && base.back() != '/')
        base += '\\';
    return windows_path(base + relative);
}

// Expects the "/"-separated form that classify() stores: "lib/qt/a.so" gives "lib/qt", and a
// top-level "a.so" gives an empty string, which windows_text() takes as no folder to create.
std::string parent_of(const std::string& relative)
{
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

}  // namespace

// Nothing is special to the shell inside single quotes except the closing quote, so that alone is
// handled: it closes the string, adds an escaped quote and opens the string again. it's becomes
// 'it'\''s', and empty text becomes '', still one argument.
std::string SwapScript::sh_quote(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// A batch file reads "%%" as one "%", so "100%" is written as "100%%" and arrives unchanged. A
// quote would end the argument early and a line break would end the command, and neither has a
// form that can be written here. The exception leaves windows_text() as well, so no partial script
// is returned.
std::string SwapScript::bat_quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\n' || c == '\r' || c == '\0')
            throw Unquotable("a path holds a character the command interpreter cannot take: " + std::string(text));
        if (c == '%')
            out += "%%";
        else
            out += c;
    }
    out += '"';
    return out;
}

// Walks the staging folder and looks up the same relative path under the target: with staging
// "/t/s", the entry "/t/s/bin/app" is compared with "bin/app" in the installation. The lists are
// cleared first, so a plan can be classified again.
void SwapScript::classify(Plan& plan)
{
    plan.overwritten.clear();
    plan.added_files.clear();
    plan.added_folders.clear();
    std::error_code ec;
    auto it = fs::recursive_directory_iterator(plan.staging, ec);
    if (ec)
        throw std::runtime_error("the staging folder cannot be listed: " + ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            throw std::runtime_error("the staging folder cannot be listed: " + ec.message());
        const std::string relative = it->path().lexically_relative(plan.staging).generic_string();
        const fs::path installed = plan.target / it->path().lexically_relative(plan.staging);
        // is_directory() follows links, so a staged link to a folder would pass as a folder
        // without the second test. It counts as a file here.
        const bool staged_folder = it->is_directory(ec) && !it->is_symlink(ec);
        // symlink_status() reports the link itself and not what it points at; the link case below
        // depends on that.
        const fs::file_status there = fs::symlink_status(installed, ec);
        const bool missing = there.type() == fs::file_type::not_found || there.type() == fs::file_type::none;
        if (missing) {
            (staged_folder ? plan.added_folders : plan.added_files).push_back(relative);
            // Only the top-most new folder is listed. One "rd" or "rm -rf" on it undoes everything
            // below, and its contents need no entries of their own.
            if (staged_folder)
                it.disable_recursion_pending();  // everything below is new as well
            continue;
        }
        // Has to come before the folder comparison: a link has neither the file nor the folder
        // type, so a staged folder over an installed link would otherwise be refused as a
        // mismatch.
        if (there.type() == fs::file_type::symlink) {
            // An installed link is replaced itself, whatever it points at, and
            // never written through; a folder in its place is new with all it holds.
            plan.overwritten.push_back(relative);
            if (staged_folder)
                it.disable_recursion_pending();
            continue;
        }
        const bool installed_folder = there.type() == fs::file_type::directory;
        if (staged_folder != installed_folder)
            throw std::runtime_error("the release puts a " + std::string(staged_folder ? "folder" : "file") +
                                     " where the installation has a " + (installed_folder ? "folder" : "file") +
                                     ": " + relative);
        // A folder present on both sides is not listed; the walk goes on into it and judges its
        // contents one by one.
        if (!staged_folder)
            plan.overwritten.push_back(relative);
    }
    // Listing order differs between file systems; the script should not.
    for (auto* list : {&plan.overwritten, &plan.added_files, &plan.added_folders})
        std::sort(list->begin(), list->end());
}

std::string SwapScript::text(const Plan& plan)
{
    switch (plan.os) {
        case Os::Windows:
            return windows_text(plan);
        case Os::MacOS:
            return macos_text(plan);
        case Os::Linux:
            break;
    }
    return linux_text(plan);
}

// Order carries the safety of this script: back up, remove, copy, record, clean up, start. give_up
// and roll_back both end in "exit 1", so a command followed by "|| roll_back" never continues to
// the next line.
std::string SwapScript::linux_text(const Plan& p)
{
    const auto q = [](const fs::path& path) { return sh_quote(path.string()); };
    std::string s;
    s += "#!/bin/bash\n";
    s += "# Puts a staged Merovan release in place once the updater has ended, then starts Merovan.\n";
    s += "sleep 2\n";
    s += "STAGE=" + q(p.staging) + "\n";
    s += "TARGET=" + q(p.target) + "\n";
    s += "ARCHIVE=" + q(p.archive) + "\n";
    s += "BACKUP=" + q(p.backup) + "\n";
    s += "RECORD=" + q(p.record) + "\n";
    s += "DATA=" + q(p.data) + "\n";
    s += "EXECUTABLE=" + sh_quote(p.executable_name) + "\n";
    s += "SCRIPT=" + q(p.script) + "\n";
    s += "SWAP_RECORD=" + q(p.swap_record) + "\n";
    s += "# Installed files the release replaces, and what it adds.\n";
    s += "OVERWRITTEN=(\n";
    for (const std::string& f : p.overwritten)
        s += "    " + sh_quote(f) + "\n";
    s += ")\n";
    s += "ADDED=(\n";
    for (const std::string& f : p.added_files)
        s += "    " + sh_quote(f) + "\n";
    for (const std::string& f : p.added_folders)
        s += "    " + sh_quote(f) + "\n";
    s += ")\n";
    s += "\n";
    s += "start_merovan() {\n";
    // Runs in a background subshell, so the script can go on to delete itself. The redirections
    // detach the program from the script's input and output.
    s += "    (cd \"$TARGET\" && exec ./\"$EXECUTABLE\" </dev/null >/dev/null 2>&1) &\n";
    s += "}\n";
    s += "# Nothing of the installation changed: it starts as it was.\n";
    s += "give_up() {\n";
    s += "    rm -rf -- \"$BACKUP\"\n";
    s += "    rm -f -- \"$SWAP_RECORD\"\n";
    s += "    start_merovan\n";
    s += "    rm -f -- \"$SCRIPT\"\n";
    s += "    exit 1\n";
    s += "}\n";
    s += "# The copy failed part-way: the release's files go, the old ones come back.\n";
    s += "roll_back() {\n";
    // Added entries go first, then each replaced one is removed and copied back from the backup.
    // give_up deletes the backup, so it can only come after the restore.
    s += "    for f in \"${ADDED[@]}\"; do rm -rf -- \"$TARGET/$f\"; done\n";
    s += "    for f in \"${OVERWRITTEN[@]}\"; do rm -rf -- \"$TARGET/$f\"; cp -a -- \"$BACKUP/$f\" \"$TARGET/$f\"; done\n";
    s += "    give_up\n";
    s += "}\n";
    s += "\n";
    // give_up runs when either command fails. It is enough up to the end of the backup loop,
    // because the target has only been read so far.
    s += "rm -rf -- \"$BACKUP\" && mkdir -p -- \"$BACKUP\" || give_up\n";
    s += "for f in \"${OVERWRITTEN[@]}\"; do\n";
    // The parent folder is made first: "lib/x.so" needs "lib" in the backup. "cp -a" keeps links
    // as links and preserves modes, so a restore brings back the same kind of entry.
    s += "    mkdir -p -- \"$BACKUP/$(dirname -- \"$f\")\" && cp -a -- \"$TARGET/$f\" \"$BACKUP/$f\" || give_up\n";
    s += "done\n";
    s += "# What the release replaces goes first, so the copy never writes through an installed link.\n";
    // From the first removal on, the installation is changed, so failures go to roll_back instead
    // of give_up.
    s += "for f in \"${OVERWRITTEN[@]}\"; do rm -f -- \"$TARGET/$f\" || roll_back; done\n";
    // The trailing "/." copies what the staging folder holds, hidden names included, and not the
    // folder itself.
    s += "cp -r -- \"$STAGE/.\" \"$TARGET/\" || roll_back\n";
    s += "chmod +x -- \"$TARGET/$EXECUTABLE\" || roll_back\n";
    s += "# Recorded only now that the release's files are in place.\n";
    s += "mv -f -- \"$RECORD/version.json\" \"$DATA/version.json\"\n";
    s += "mv -f -- \"$RECORD/changelog.json\" \"$DATA/changelog.json\"\n";
    s += "rm -rf -- \"$STAGE\" \"$RECORD\" \"$BACKUP\"\n";
    s += "rm -f -- \"$ARCHIVE\" \"$SWAP_RECORD\"\n";
    s += "start_merovan\n";
    s += "rm -f -- \"$SCRIPT\"\n";
    return s;
}

// Uses neither the target folder nor the backup folder: the installed bundle is renamed aside and
// serves as its own backup.
std::string SwapScript::macos_text(const Plan& p)
{
    const auto q = [](const fs::path& path) { return sh_quote(path.string()); };
    std::string s;
    s += "#!/bin/bash\n";
    s += "# Replaces the Merovan bundle with the staged one once the updater has ended, then opens it.\n";
    s += "sleep 2\n";
    s += "STAGE=" + q(p.staging) + "\n";
    s += "ARCHIVE=" + q(p.archive) + "\n";
    s += "RECORD=" + q(p.record) + "\n";
    s += "DATA=" + q(p.data) + "\n";
    s += "SCRIPT=" + q(p.script) + "\n";
    s += "SWAP_RECORD=" + q(p.swap_record) + "\n";
    s += "APP=" + q(p.app_bundle) + "\n";
    s += "STAGED_APP=" + q(p.staged_bundle) + "\n";
    // Sits beside the installed bundle, so moving it aside is a rename within one folder. The
    // suffix is added before quoting to keep the whole path one argument.
    s += "PREVIOUS_APP=" + sh_quote(p.app_bundle.string() + ".previous") + "\n";
    s += "\n";
    s += "give_up() {\n";
    s += "    rm -f -- \"$SWAP_RECORD\"\n";
    s += "    open \"$APP\"\n";
    s += "    rm -f -- \"$SCRIPT\"\n";
    s += "    exit 1\n";
    s += "}\n";
    s += "\n";
    s += "# The staged bundle must carry a valid code signature before it replaces the installed one,\n";
    s += "# and loses the quarantine mark only after that check.\n";
    s += "codesign --verify --deep --strict \"$STAGED_APP\" || give_up\n";
    s += "xattr -cr \"$STAGED_APP\" || give_up\n";
    // If this folder still existed, "mv" would put the installed bundle inside it instead of
    // giving it that name.
    s += "rm -rf -- \"$PREVIOUS_APP\"\n";
    s += "mv -- \"$APP\" \"$PREVIOUS_APP\" || give_up\n";
    s += "if ! mv -- \"$STAGED_APP\" \"$APP\"; then\n";
    // A failed move can leave part of a bundle behind. It is cleared so that the previous bundle
    // returns to this name and is not moved into the leftover.
    s += "    rm -rf -- \"$APP\"\n";
    s += "    mv -- \"$PREVIOUS_APP\" \"$APP\"\n";
    s += "    give_up\n";
    s += "fi\n";
    s += "# Recorded only now that the new bundle is in place.\n";
    s += "mv -f -- \"$RECORD/version.json\" \"$DATA/version.json\"\n";
    s += "mv -f -- \"$RECORD/changelog.json\" \"$DATA/changelog.json\"\n";
    s += "rm -rf -- \"$PREVIOUS_APP\" \"$STAGE\" \"$RECORD\"\n";
    s += "rm -f -- \"$ARCHIVE\" \"$SWAP_RECORD\"\n";
    s += "open \"$APP\"\n";
    s += "rm -- \"$SCRIPT\"\n";
    return s;
}

// Built in three stretches: the main run, then roll_back, which falls through into give_up. The
// main run has to end with self_delete, or a successful swap would run on into the roll-back
// commands.
std::string SwapScript::windows_text(const Plan& p)
{
    // Separators become backslashes because cmd.exe commands can read "/" as the start of a
    // switch.
    const auto q = [](const fs::path& path) { return bat_quote(windows_path(path.string())); };
    const std::string target = q(p.target);
    const std::string executable = bat_quote(joined_windows(p.target, p.executable_name));
    // "start" takes its first quoted argument as a window title, so an empty title goes before the
    // quoted path. /D sets the folder the program starts in.
    const std::string restart = "start \"\" /D " + target + " " + executable + "\r\n";
    // "(goto)" ends the batch run while the rest of its line still executes, so the script can
    // delete its own file, named by "%~f0".
    const std::string self_delete = "(goto) 2>nul & del \"%~f0\"\r\n";
    std::string s;
    s += "@echo off\r\n";
    s += "rem Puts a staged Merovan release in place once the updater has ended, then starts Merovan.\r\n";
    s += "chcp 65001 >nul\r\n";
    // Keeps a "!" in a path literal, which delayed expansion would consume.
    s += "setlocal DisableDelayedExpansion\r\n";
    s += "timeout /t 2 /nobreak >nul\r\n";
    s += "if exist " + q(p.backup) + " rd /s /q " + q(p.backup) + "\r\n";
    // Also fails when an old backup could not be removed, so stale files are never mixed with this
    // run's.
    s += "mkdir " + q(p.backup) + " || goto give_up\r\n";
    std::set<std::string> folders;
    for (const std::string& f : p.overwritten)
        if (const std::string parent = parent_of(f); !parent.empty() && folders.insert(parent).second)
            s += "mkdir " + bat_quote(joined_windows(p.backup, parent)) + " 2>nul\r\n";
    for (const std::string& f : p.overwritten)
        s += "copy /y " + bat_quote(joined_windows(p.target, f)) + " " + bat_quote(joined_windows(p.backup, f)) +
             " >nul || goto give_up\r\n";
    s += "xcopy " + bat_quote(joined_windows(p.staging, "*")) + " " + target + " /E /Y /Q /I >nul\r\n";
    // True for exit code 1 and above. xcopy returns 1 when it found no files, so an empty staging
    // folder also rolls back.
    s += "if errorlevel 1 goto roll_back\r\n";
    s += "rem Recorded only now that the release's files are in place.\r\n";
    s += "move /y " + bat_quote(joined_windows(p.record, "version.json")) + " " +
         bat_quote(joined_windows(p.data, "version.json")) + " >nul\r\n";
    s += "move /y " + bat_quote(joined_windows(p.record, "changelog.json")) + " " +
         bat_quote(joined_windows(p.data, "changelog.json")) + " >nul\r\n";
    s += "rd /s /q " + q(p.staging) + "\r\n";
    s += "rd /s /q " + q(p.record) + "\r\n";
    s += "rd /s /q " + q(p.backup) + "\r\n";
    s += "del /q " + q(p.archive) + "\r\n";
    s += "del /q " + q(p.swap_record) + " 2>nul\r\n";
    s += restart;
    s += self_delete;
    s += "\r\n";
    s += ":roll_back\r\n";
    for (const std::string& f : p.added_files)
        s += "del /q " + bat_quote(joined_windows(p.target, f)) + " 2>nul\r\n";
    for (const std::string& f : p.added_folders)
        s += "rd /s /q " + bat_quote(joined_windows(p.target, f)) + " 2>nul\r\n";
    for (const std::string& f : p.overwritten)
        s += "copy /y " + bat_quote(joined_windows(p.backup, f)) + " " + bat_quote(joined_windows(p.target, f)) +
             " >nul\r\n";
    s += ":give_up\r\n";
    s += "rd /s /q " + q(p.backup) + " 2>nul\r\n";
    s += "del /q " + q(p.swap_record) + " 2>nul\r\n";
    s += restart;
    s += self_delete;
    return s;
}

}  // namespace updater
