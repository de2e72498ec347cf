/*
 * Lays out an installation in a temporary folder and makes an Installer for it whose process
 * starts are recorded and not carried out. A test sets the public fields, runs the installer, then
 * looks at the starts, the view and the cache.
 */
#include "installation_fixture.h"

namespace updater::test {

namespace fs = std::filesystem;

InstallationFixture::InstallationFixture(Os os, bool dev)
{
    UpdaterPaths::Inputs in;
    in.os = os;
    in.dev = dev;
    in.executable = folder_ / "bin" / (os == Os::Windows ? "updater.exe" : "updater");
    in.home = folder_ / "home";
    in.source_folder = folder_ / "project" / "updater";
    paths = UpdaterPaths::resolve(in);
    fs::create_directories(paths.CACHE_DIR);
    fs::create_directories(paths.target_folder());
    write_file(paths.target_folder() / paths.EXECUTABLE_NAME, "old program");
}

ProcessStarter InstallationFixture::starter()
{
    // The callback keeps this fixture's address, so the fixture must outlive the installers it
    // makes. The answer fields are read at each start, and a process id is reported only when no
    // error is set.
    return [this](const DetachedStart& start) {
        starts.push_back(start);
        if (start.started_pid && !start_error)
            *start.started_pid = started_pid;
        return start_error;
    };
}

Installer InstallationFixture::installer()
{
    Installer::Timings timings;
    // Short waits keep the tests quick.
    timings.applied_wait = std::chrono::milliseconds(10);
    timings.reading_pause = std::chrono::milliseconds(0);
    return Installer(paths, view, starter(), QProcessEnvironment(), timings);
}

fs::path InstallationFixture::archive(const std::string& version) const
{
    return paths.CACHE_DIR / ("update_temp_" + version + ".zip");
}

std::vector<std::string> InstallationFixture::cache() const
{
    return tree(paths.CACHE_DIR);
}

}  // namespace updater::test
