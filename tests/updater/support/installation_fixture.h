#pragma once

#include <optional>
#include <vector>

#include "installer.h"
#include "process_starter.h"
#include "recording_view.h"
#include "updater_fixtures.h"
#include "updater_paths.h"

namespace updater::test {

// A packaged installation in a temporary folder: bin/ with the main program
// and the updater, the data folder under home/, and a recorded starter in
// place of real process starts.
class InstallationFixture {
public:
    explicit InstallationFixture(Os os = Os::Linux, bool dev = false);

    UpdaterPaths paths;
    RecordingView view;
    std::vector<DetachedStart> starts;
    std::optional<QString> start_error;  // what the starter answers
    qint64 started_pid = 0;               // the process id it reports
    ProcessStarter starter();
    Installer installer();
    // The cached archive path for a version.
    std::filesystem::path archive(const std::string& version = "1.0.1") const;
    // Files left in CACHE_DIR.
    std::vector<std::string> cache() const;

private:
    TempFolder folder_;
};

}  // namespace updater::test
