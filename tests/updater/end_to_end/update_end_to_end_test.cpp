// An installed Merovan at an older version, a loopback release server that
// offers a signed archive of this tree's build, and nothing else: Merovan
// checks for the update, starts the updater and ends; the updater downloads,
// checks and installs the release and its swap script starts the new
// Merovan, which reports the new version.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/types.h>

#include "updater_fixtures.h"

using nlohmann::ordered_json;
using updater::test::eventually;
using updater::test::LoopbackServer;
using updater::test::read_file;
using updater::test::TempFolder;
using updater::test::write_file;
using updater::test::ZipMember;
namespace fs = std::filesystem;

namespace {

// Processes running the given executable (the new Merovan started by the swap script is nobody's child here).
std::vector<pid_t> processes_running(const fs::path& executable)
{
    std::vector<pid_t> found;
    std::error_code ec;
    // The exe links in /proc hold resolved paths, so the wanted path is resolved too. The weak
    // form also works if the file is gone at that moment.
    const fs::path wanted = fs::weakly_canonical(executable, ec);
    // With an error code, a /proc that cannot be opened gives an empty loop and so an empty result
    // instead of an exception.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit folders in /proc are processes.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::error_code link_error;
        // A process may end between the listing and this read, or its link may be unreadable to
        // this user. Either way it is skipped and the scan goes on.
        std::string target = fs::read_symlink(entry.path() / "exe", link_error).string();
        if (link_error)
            continue;
        // Linux adds this ten-character suffix once the file of a running program has been
        // removed. Without cutting it off, a process whose program was replaced under it would be
        // missed.
        if (target.ends_with(" (deleted)"))
            target.resize(target.size() - 10);
        if (fs::path(target) == wanted)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

void end_all(const fs::path& executable)
{
    // The processes are looked up afresh, so one started since an earlier listing is ended too.
    // They are not children of the test, so it cannot wait for them.
    for (pid_t pid : processes_running(executable))
        ::kill(pid, SIGKILL);
}

std::string tessarin_settings(const std::string& base_url)
{
    // Production and development get the same address, so whichever of the two the program picks
    // leads to the loopback server.
    const ordered_json backend = {{"base_url", base_url}, {"api_key", "e2e-key"}};
    return ordered_json{{"backend", {{"production", backend}, {"development", backend}}},
                        {"oauth_clients",
                         {{"Google", {{"client_id", "g"}, {"client_secret", "s"}}},
                          {"Microsoft", {{"client_id", "m"}}},
                          {"Yahoo", {{"client_id", "y"}}}}}}
        .dump(4);
}

}  // namespace

TEST(UpdateEndToEnd, AnOlderInstalledMerovanUpdatesItselfToTheSignedNewBuild)
{
    TempFolder root;
    // The space in the folder name makes every path handed to the updater and the swap script
    // prove its quoting.
    const fs::path prefix = root / "Merovan install";
    const fs::path home = root / "home";
    const fs::path runtime = root / "runtime";
    fs::create_directories(home);
    fs::create_directories(runtime);
    // The XDG rules want the runtime folder open to its owner only.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

    // The installation at the older version, with the key this test signs with.
    ASSERT_EQ(updater::test::run({"cmake", "--install", E2E_PREVIOUS_BUILD_DIR, "--prefix", prefix.string()}), 0);
    const fs::path installed = prefix / "bin" / "Merovan";
    ASSERT_TRUE(fs::exists(installed));
    ASSERT_TRUE(fs::exists(prefix / "bin" / "updater"));
    // The publisher's key pair, made and used with the publisher's own script.
    const fs::path private_key = root / "release_private.pem";
    // The public key goes beside the installed updater, while the private key stays outside the
    // installation.
    ASSERT_EQ(updater::test::run({E2E_SIGN_RELEASE, "--new-key", private_key.string(),
                                  (prefix / "bin" / "release_public_key.pem").string()}),
              0);

    // The release: this tree's build, signed.
    const std::string new_program = read_file(E2E_NEW_MEROVAN);
    ASSERT_FALSE(new_program.empty());
    // The program sits in a "Merovan/" folder in the archive but belongs directly in bin, so the
    // updater must lift it out. The mode 0100755 marks a regular file with execute rights.
    const std::string archive =
        updater::test::make_zip({ZipMember::folder("Merovan/"), ZipMember::file("Merovan/Merovan", new_program, 0100755)});
    const fs::path archive_file = root / "merovan.zip";
    write_file(archive_file, archive);
    std::string signature;
    // The version, release type and updater version given here are the same ones the release
    // document below announces.
    ASSERT_EQ(updater::test::run({E2E_SIGN_RELEASE, private_key.string(), archive_file.string(), E2E_NEW_VERSION,
                                  "minor", "1.0.1"},
                                 &signature),
              0);
    // A line break left at the end would become part of the signature string in the release
    // document.
    while (!signature.empty() && (signature.back() == '\n' || signature.back() == '\r'))
        signature.pop_back();
    LoopbackServer server;
    // The change log mixes a plain string with an object and has accented letters. It is compared
    // as a whole with the recorded one at the end.
    const ordered_json release = {{"release_id", 42},
                                  {"description", "Actualización de prueba"},
                                  {"change_log", {"Mejoras de importación", {{"description", "Más rápido"}, {"index", 1}}}},
                                  {"version", E2E_NEW_VERSION},
                                  {"updater_version", "1.0.1"},
                                  {"release_type", "minor"},
                                  {"assets_mode", "patch"},
                                  {"executable_url", server.url("/releases/merovan.zip")},
                                  {"release_date", "2026-03-02"},
                                  {"release_signature", signature}};
    auto release_answer = LoopbackServer::Response::of(200, release.dump());
    release_answer.content_type = "application/json";
    server.on("/release/latest", release_answer);
    server.on("/releases/merovan.zip", LoopbackServer::Response::of(200, archive));
    const fs::path settings = root / "tessarin.json";
    // The settings need the server's port, so they can be written only once the server exists.
    write_file(settings, tessarin_settings("http://127.0.0.1:" + std::to_string(server.port())));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The old program inherits the caller's environment, so these are removed to keep a setting of
    // the calling session out of the run.
    for (const char* name : {"MEROVAN_RESUME_AFTER_UPDATE", "MEROVAN_UPDATE_PAYLOAD", "MEROVAN_PARENT_PID",
                             "MEROVAN_MANUAL_UPDATE", "MEROVAN_BUILD_CHANNEL"})
        env.remove(name);
    env.insert("HOME", QString::fromStdString(home.string()));
    if (!env.contains("DBUS_SESSION_BUS_ADDRESS"))
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    // Lets the Qt programs run on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("MEROVAN_LANG", "en");
    env.insert("MEROVAN_TESSARIN_CONFIG", QString::fromStdString(settings.string()));
    // The connectivity probe is pointed at the loopback server too, so the run needs no outside
    // network.
    env.insert("MEROVAN_CONNECTIVITY_PROBE", QString::fromStdString("127.0.0.1:" + std::to_string(server.port())));

    QProcess old_merovan;
    old_merovan.setProcessEnvironment(env);
    old_merovan.setWorkingDirectory(QString::fromStdString(home.string()));
    old_merovan.setProgram(QString::fromStdString(installed.string()));
    old_merovan.start();
    ASSERT_TRUE(old_merovan.waitForStarted(10000));

    const fs::path data = home / ".local" / "share" / "merovan";
    const fs::path version_file = data / "DATA" / "version.json";
    const fs::path cache = data / "DATA" / "cache";
    const auto version_recorded = [&] {
        // Other processes may be writing this file while it is polled. With exceptions off,
        // unfinished JSON gives a discarded value, which is not an object, so the poll simply
        // tries again.
        const ordered_json doc = ordered_json::parse(read_file(version_file), nullptr, false);
        return doc.is_object() && doc.value("version", "") == E2E_NEW_VERSION;
    };
    const std::string new_start = std::string("Merovan ") + E2E_NEW_VERSION + " starting";
    // The recorded version alone would not prove that the new program came up, so its start line
    // in the log and the signal file must be there as well. The poll looks every 200 ms for up to
    // two minutes.
    const bool updated = eventually(
        [&] {
            return version_recorded() && read_file(data / "merovan.log").find(new_start) != std::string::npos &&
                   fs::exists(cache / "app_rendered.signal");
        },
        std::chrono::seconds(120), std::chrono::milliseconds(200));
    // Both logs are read before the result is asserted, so a failed update can show them.
    const std::string merovan_log = read_file(data / "merovan.log");
    const std::string updater_log = read_file(data / "updater.log");
    EXPECT_TRUE(old_merovan.waitForFinished(10000)) << "the old Merovan did not leave for the updater";
    // The order matters: list the processes, end them, and only then assert. A failed ASSERT
    // leaves the test at once and would otherwise leave a Merovan running from the temporary
    // folder.
    const std::vector<pid_t> running = processes_running(installed);
    end_all(installed);
    ASSERT_TRUE(updated) << "merovan.log:\n" << merovan_log << "\nupdater.log:\n" << updater_log;

    // The old program found the release and left; the updater fetched it once and installed it.
    EXPECT_NE(merovan_log.find(std::string("Merovan ") + E2E_PREVIOUS_VERSION + " starting"), std::string::npos);
    // These checks match log text word for word, so rewording the message in the program breaks
    // this test.
    EXPECT_NE(merovan_log.find(std::string("Boot update check: remote_version=") + E2E_NEW_VERSION +
                               " local_version=" + E2E_PREVIOUS_VERSION),
              std::string::npos);
    // One request each: the restarted program must not ask for the release again, and the archive
    // must not be fetched twice.
    EXPECT_EQ(server.hits("/release/latest"), 1);
    EXPECT_EQ(server.hits("/releases/merovan.zip"), 1);
    EXPECT_NE(updater_log.find("Handoff payload generated"), std::string::npos);
    // The new program runs from the installation, skipped its own update check once, and is the new build.
    EXPECT_EQ(running.size(), 1u);
    EXPECT_NE(merovan_log.find("Skipping update check during resume-after-update startup path."), std::string::npos);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole programs.
    EXPECT_TRUE(read_file(installed) == new_program);
    const ordered_json version = ordered_json::parse(read_file(version_file));
    EXPECT_EQ(version["show_changelog"], true);
    EXPECT_EQ(version["release_type"], "minor");
    const ordered_json changelog = ordered_json::parse(read_file(data / "DATA" / "changelog.json"));
    // If the version has no entry, the lookup on this non-const document gives null, and the
    // comparison fails without a crash.
    EXPECT_EQ(changelog[E2E_NEW_VERSION]["change_log"], release["change_log"]);
    // No working file is left behind.
    for (const char* name : {"staged_update", "update_record", "update_backup", "update_swap.sh"})
        EXPECT_FALSE(fs::exists(cache / name)) << name;
    // The archive's file name contains the version, so leftovers are found by their prefix.
    for (const auto& entry : fs::directory_iterator(cache))
        EXPECT_FALSE(entry.path().filename().string().starts_with("update_temp_")) << entry.path();
}
