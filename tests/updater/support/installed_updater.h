#pragma once

#include <nlohmann/json.hpp>

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater_fixtures.h"

namespace updater::test {

// The real updater program, installed in a temporary folder as the install
// rules lay it out: <root>/<prefix>/bin with the updater, the release key of
// a key pair made for the test, a stand-in Merovan (a script that notes each
// start) and its assets, the data folder under <root>/home, and files beside
// the installation that no release may touch. A loopback server offers the
// releases. Each run starts the updater the way Merovan does and waits until
// it, and any swap script it started, have ended.
class InstalledUpdater {
public:
    static constexpr const char* INSTALLED_VERSION = "1.0.0.5";

    explicit InstalledUpdater(const std::string& prefix_name = "Merovan install");
    ~InstalledUpdater();
    InstalledUpdater(const InstalledUpdater&) = delete;
    InstalledUpdater& operator=(const InstalledUpdater&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& bin() const { return bin_; }
    std::filesystem::path data() const;
    std::filesystem::path cache() const { return data() / "cache"; }
    KeyPair& key() { return key_; }
    LoopbackServer& server() { return server_; }

    // A release record for an archive served at `path`, signed with the installation's key.
    nlohmann::ordered_json signed_release(const std::string& archive, const std::string& version = "1.0.1",
                                          const std::string& release_type = "minor",
                                          const std::string& updater_version = "1.0.1",
                                          const std::string& path = "/release.zip");
    // A minor release archive whose Merovan prints `text`.
    static std::string minor_archive(const std::string& text);

    struct Run {
        int status = -1;
        std::string output;  // the updater's standard output and error
        std::string log;     // what this run added to updater.log
    };
    // MEROVAN_UPDATE_PAYLOAD as given (none when nothing), as a manual
    // update, so that an error closes the window by itself.
    Run run(const std::optional<std::string>& payload, std::map<std::string, std::string> environment = {});
    Run run_record(const nlohmann::ordered_json& record, std::map<std::string, std::string> environment = {})
    {
        return run(std::optional<std::string>(record.dump()), std::move(environment));
    }
    // Starts the updater without waiting for it.
    std::unique_ptr<QProcess> start(const std::optional<std::string>& payload,
                                          std::map<std::string, std::string> environment = {});

    // Every file, folder and link under the root outside the home folder:
    // path -> kind, permission bits and content (a link's text; a file
    // longer than 4 KiB by its size and SHA-256 digest).
    std::map<std::string, std::string> snapshot() const;
    // How often the stand-in Merovan was started.
    int merovan_starts() const;
    // The updater's working files left in the cache folder.
    std::vector<std::string> working_files() const;
    std::string version_file() const;
    // Waits until a swap script has ended (true), or there was none.
    bool wait_for_swap(std::chrono::seconds limit = std::chrono::seconds(60)) const;

private:
    std::unique_ptr<TempFolder> folder_;
    std::filesystem::path root_;
    std::filesystem::path prefix_;
    std::filesystem::path bin_;
    std::filesystem::path home_;
    KeyPair key_;
    LoopbackServer server_;
};

}  // namespace updater::test
