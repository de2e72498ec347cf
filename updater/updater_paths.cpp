/*
 * Works out where a run of the updater finds its program, data, logs and swap files.
 * current_inputs() gathers the facts about the running process, and resolve() turns such facts
 * into a filled UpdaterPaths by joining paths alone, so another layout can be worked out from
 * hand-made inputs. The runtime step has to come first: the macOS step reads the folders it sets,
 * and DATA_DIR and the paths below it are built on its BASE_DATA_DIR.
 */
#include "updater_paths.h"

#include <QCoreApplication>
#include <QDir>

#include <system_error>

namespace updater {

namespace fs = std::filesystem;

Os current_os()
{
#if defined(_WIN32)
    return Os::Windows;
#elif defined(__APPLE__)
    return Os::MacOS;
#else
    return Os::Linux;
#endif
}

bool UpdaterPaths::is_packaged_executable(Os os, const fs::path& executable)
{
    // With an error_code, a marker that is missing or cannot be examined counts as false instead
    // of throwing. For /opt/m/bin/updater the file tested is /opt/m/bin/../share/merovan/packaged.
    std::error_code ec;
    const fs::path folder = executable.parent_path();
    if (fs::is_regular_file(folder / ".." / "share" / "merovan" / PACKAGED_MARKER, ec))
        return true;
    // .../Something.app/Contents/MacOS/updater
    return os == Os::MacOS && folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents" &&
           folder.parent_path().parent_path().extension() == ".app";
}

UpdaterPaths::Inputs UpdaterPaths::current_inputs()
{
    Inputs in;
    in.os = current_os();
    std::error_code ec;
#if defined(__linux__)
    in.executable = fs::read_symlink("/proc/self/exe", ec);
#endif
    // applicationFilePath() needs a live application object, so this fallback is skipped when none
    // exists yet.
    if (in.executable.empty() && QCoreApplication::instance())
        in.executable = fs::path(QCoreApplication::applicationFilePath().toStdString());
    if (in.executable.empty())
        in.executable = fs::absolute("updater", ec);
    in.home = fs::path(QDir::homePath().toStdString());
    in.source_folder = fs::path(UPDATER_SOURCE_DIR);
    // Must follow the fallbacks above, because the folder of the executable decides the answer.
    in.dev = !is_packaged_executable(in.os, in.executable);
    return in;
}

UpdaterPaths UpdaterPaths::resolve(const Inputs& in)
{
    UpdaterPaths p;
    p.os = in.os;
    p.IS_DEV_ENV = in.dev;
    p.IS_WINDOWS = in.os == Os::Windows;
    p.EXECUTABLE_PATH = in.executable;
    p.EXECUTABLE_NAME = p.IS_WINDOWS ? "Merovan.exe" : "Merovan";
    p.UPDATER_BINARY_NAME = p.IS_WINDOWS ? "updater.exe" : "updater";
    p._resolve_runtime_path_directives(in);
    p._resolve_macos_path_directives();
    p.DATA_DIR = p.BASE_DATA_DIR / "DATA";
    p.VERSION_FILE = p.DATA_DIR / "version.json";
    p.CHANGELOG_FILE = p.DATA_DIR / "changelog.json";
    p.CACHE_DIR = p.DATA_DIR / "cache";
    p.LOG_FILE = p.LOG_DIR / "updater.log";
    return p;
}

void UpdaterPaths::_resolve_runtime_path_directives(const Inputs& in)
{
    if (in.dev) {
        APPLICATION_PATH = in.source_folder;
        WORKSPACE_DIR = in.source_folder.parent_path();
        // A development run keeps its logs and data in the project folder, so DATA_DIR becomes
        // <project>/DATA.
        WORKING_DIR = LOG_DIR = BASE_DATA_DIR = WORKSPACE_DIR;
        return;
    }
    APPLICATION_PATH = in.executable.parent_path();
    WORKING_DIR = APPLICATION_PATH;
    switch (in.os) {
        case Os::MacOS:
            LOG_DIR = in.home / "Library" / "Logs" / "Merovan";
            BASE_DATA_DIR = in.home / "Library" / "Application Support" / "Merovan";
            break;
        case Os::Linux:
            LOG_DIR = in.home / ".local" / "share" / "merovan";
            BASE_DATA_DIR = LOG_DIR;
            break;
        case Os::Windows:
            LOG_DIR = BASE_DATA_DIR = APPLICATION_PATH;
            break;
    }
}

void UpdaterPaths::_resolve_macos_path_directives()
{
    if (os != Os::MacOS)
        return;
    // WORKSPACE_DIR is set only in development runs; without the test a packaged run would get the
    // relative path "Merovan.app".
    DEV_MACOS_APP_BUNDLE_PATH = WORKSPACE_DIR.empty() ? fs::path() : WORKSPACE_DIR / "Merovan.app";
    if (IS_DEV_ENV) {
        MACOS_APP_BUNDLE_PATH = DEV_MACOS_APP_BUNDLE_PATH;
    } else {
        // Merovan.app/Contents/MacOS/updater.app/Contents/MacOS: five levels up is the main bundle.
        fs::path bundle = APPLICATION_PATH;
        // From /Applications/Merovan.app/Contents/MacOS/updater.app/Contents/MacOS, two steps
        // reach updater.app, the third the outer MacOS folder, and the fifth
        // /Applications/Merovan.app.
        for (int i = 0; i < 5; ++i)
            bundle = bundle.parent_path();
        MACOS_APP_BUNDLE_PATH = bundle.parent_path() / "Merovan.app";
    }
    MACOS_EXECUTABLE_PATH = MACOS_APP_BUNDLE_PATH / "Contents" / "MacOS" / "Merovan";
}

fs::path UpdaterPaths::target_folder() const
{
    return IS_DEV_ENV ? WORKSPACE_DIR : APPLICATION_PATH;
}

fs::path UpdaterPaths::main_executable() const
{
    if (os == Os::MacOS && !IS_DEV_ENV)
        return MACOS_EXECUTABLE_PATH;
    // A development run's main program is the developer build beside this updater.
    if (IS_DEV_ENV)
        return EXECUTABLE_PATH.parent_path() / EXECUTABLE_NAME;
    // Reached by packaged Windows and Linux runs, where the updater and the main program share a
    // folder.
    return APPLICATION_PATH / EXECUTABLE_NAME;
}

fs::path UpdaterPaths::public_key() const
{
    return APPLICATION_PATH / PUBLIC_KEY_FILE;
}

fs::path UpdaterPaths::swap_script() const
{
    return CACHE_DIR / (IS_WINDOWS ? "update_swap.bat" : "update_swap.sh");
}

}  // namespace updater
