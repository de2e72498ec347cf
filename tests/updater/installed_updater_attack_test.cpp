// The installed updater program against hostile releases: signed, unsigned
// and wrongly signed archives, records whose signed members were changed,
// climbing names and links, zip bombs, hostile transfers, foreign processes
// and a hostile installation path. Each case runs the real program, as
// Merovan starts it, and then compares the installation and everything
// beside it byte for byte with what it was, or with what the release
// rightly changes.
#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <functional>
#include <thread>

#include "installed_updater.h"

using nlohmann::ordered_json;
using updater::test::eventually;
using updater::test::InstalledUpdater;
using updater::test::KeyPair;
using updater::test::LoopbackServer;
using updater::test::make_zip;
using updater::test::read_file;
using updater::test::ZipMember;
namespace fs = std::filesystem;

namespace {

using Snapshot = std::map<std::string, std::string>;

const std::string NEW_MEROVAN = "#!/bin/sh\necho start >> \"$MEROVAN_TEST_STARTS\"\n# release 1.0.1\n";

enum class Outcome {
    installed,  // the release is in place and Merovan started again
    up_to_date, // nothing installed, Merovan started again
    refused,    // nothing installed, Merovan not started (a manual update's error closes the window)
};

struct AttackCase {
    const char* name;
    // Sets the installation's server up and gives MEROVAN_UPDATE_PAYLOAD.
    std::function<std::optional<std::string>(InstalledUpdater&)> arrange;
    Outcome outcome;
    const char* logged;   // a line of updater.log that names the reason
    int downloads = -1;   // requests for the archive, when it matters
};

// One archive for a whole case: a zip's bytes carry the time they were made.
const std::string& archive()
{
    static const std::string bytes = InstalledUpdater::minor_archive("1.0.1");
    return bytes;
}

std::optional<std::string> record(const ordered_json& r)
{
    return r.dump();
}

// A signed release record changed after signing.
std::function<std::optional<std::string>(InstalledUpdater&)> changed(std::function<void(ordered_json&)> change,
                                                                     const std::string& signed_version = "1.0.1")
{
    return [change, signed_version](InstalledUpdater& u) {
        ordered_json r = u.signed_release(archive(), signed_version);
        change(r);
        return record(r);
    };
}

// A correctly signed release of this archive.
std::function<std::optional<std::string>(InstalledUpdater&)> signed_archive(std::function<std::string()> bytes,
                                                                            const std::string& type = "minor")
{
    return [bytes, type](InstalledUpdater& u) { return record(u.signed_release(bytes(), "1.0.1", type)); };
}

// The release's archive at another address of the server.
std::function<std::optional<std::string>(InstalledUpdater&)> served(LoopbackServer::Response response)
{
    return [response](InstalledUpdater& u) {
        ordered_json r = u.signed_release(archive());
        u.server().on("/other.zip", response);
        r["executable_url"] = u.server().url("/other.zip");
        return record(r);
    };
}

std::string bomb(bool forged_size)
{
    std::string bytes = make_zip({ZipMember::file("Merovan", NEW_MEROVAN, 0100755),
                                  ZipMember::file("assets/zeros", std::string(64u << 20, '\0'))});
    if (forged_size) {
        // The second entry records ten bytes, in its local header and in the central directory.
        const auto set_size = [&](std::size_t at) {
            for (int i = 0; i < 4; ++i)
                bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(i == 0 ? 10 : 0);
        };
        const std::size_t local = bytes.find("PK\x03\x04", 4);
        set_size(local + 22);
        const std::size_t central = bytes.find("PK\x01\x02");
        set_size(bytes.find("PK\x01\x02", central + 4) + 24);
    }
    return bytes;
}

const AttackCase CASES[] = {
    // The control: a genuine release goes in.
    {"genuine_release", signed_archive([] { return archive(); }), Outcome::installed, "Handoff payload generated", 1},

    // Records.
    {"no_record", [](InstalledUpdater&) { return std::optional<std::string>(); }, Outcome::refused,
     "missing payload. Aborting.", 0},
    {"record_not_json", [](InstalledUpdater&) { return std::optional<std::string>(R"({"version": "2.0")"); },
     Outcome::refused, "Failed to parse secure update payload", 0},
    {"record_a_list", [](InstalledUpdater&) { return std::optional<std::string>(R"([{"version": "2.0"}])"); },
     Outcome::refused, "Failed to parse secure update payload", 0},
    {"record_without_address", changed([](ordered_json& r) { r.erase("executable_url"); }), Outcome::refused,
     "Missing update URL.", 0},
    {"version_with_a_line_break", changed([](ordered_json& r) { r["version"] = "2.0\nrelease_type=major"; }),
     Outcome::refused, "Archive integrity cannot be checked", 0},
    {"older_genuine_release_handed_over_again", [](InstalledUpdater& u) {
         return record(u.signed_release(archive(), "1.0.0.4"));
     },
     Outcome::up_to_date, "", 0},

    // Signatures.
    {"unsigned", changed([](ordered_json& r) { r.erase("release_signature"); }), Outcome::refused,
     "Archive integrity cannot be checked", 0},
    {"signature_not_base64", changed([](ordered_json& r) { r["release_signature"] = "@@@@"; }), Outcome::refused,
     "Archive integrity cannot be checked", 0},
    {"signed_by_another_key", changed([](ordered_json& r) {
         r["release_signature"] = KeyPair().sign_release(archive(), "1.0.1", "minor", "1.0.1");
     }),
     Outcome::refused, "Downloaded archive failed the integrity check", 1},
    {"signature_over_the_archive_bytes_only", [](InstalledUpdater& u) {
         ordered_json r = u.signed_release(archive());
         r["release_signature"] = u.key().sign(archive());
         return record(r);
     },
     Outcome::refused, "Downloaded archive failed the integrity check", 1},
    {"signed_release_recorded_under_a_higher_version", changed([](ordered_json& r) { r["version"] = "99.0"; }, "1.0.0.6"),
     Outcome::refused, "Downloaded archive failed the integrity check", 1},
    {"release_type_changed", changed([](ordered_json& r) { r["release_type"] = "major"; }), Outcome::refused,
     "Downloaded archive failed the integrity check", 1},
    {"updater_version_changed", changed([](ordered_json& r) { r["updater_version"] = "9.9.9"; }), Outcome::refused,
     "Downloaded archive failed the integrity check", 1},
    {"another_archive_at_the_address", served(LoopbackServer::Response::of(200, make_zip({ZipMember::file("Merovan", "#!/bin/sh\necho evil\n", 0100755)}))),
     Outcome::refused, "Downloaded archive failed the integrity check"},

    // Archives signed by the maker that still may not go in.
    {"name_climbing_out", signed_archive([] {
         return make_zip({ZipMember::file("Merovan", NEW_MEROVAN, 0100755), ZipMember::file("assets/../../victim", "x")});
     }),
     Outcome::refused, "Unsafe archive member path: assets/../../victim"},
    {"absolute_name", signed_archive([] {
         return make_zip({ZipMember::file("Merovan", NEW_MEROVAN, 0100755), ZipMember::file("/tmp/merovan-victim", "x")});
     }, "major"),
     Outcome::refused, "Unsafe archive member path: /tmp/merovan-victim"},
    {"link_out", signed_archive([] {
         return make_zip({ZipMember::file("Merovan", NEW_MEROVAN, 0100755), ZipMember::link("l", "../victim")});
     }, "major"),
     Outcome::refused, "Archive member escapes destination: l -> ../victim"},
    {"absolute_link", signed_archive([] {
         return make_zip({ZipMember::file("Merovan", NEW_MEROVAN, 0100755), ZipMember::link("l", "/etc")});
     }, "major"),
     Outcome::refused, "Unsafe archive member path: l -> /etc"},
    {"link_chain_out", signed_archive([] {
         return make_zip({ZipMember::file("Merovan", NEW_MEROVAN, 0100755), ZipMember::link("a", "."),
                          ZipMember::link("a/l", "../x")});
     }, "major"),
     Outcome::refused, "Archive member escapes destination: a/l -> ../x"},
    {"file_through_a_link_of_the_archive", signed_archive([] {
         return make_zip({ZipMember::file("Merovan", NEW_MEROVAN, 0100755), ZipMember::link("assets/d", "../.."),
                          ZipMember::file("assets/d/victim", "x")});
     }),
     Outcome::refused, "Archive member escapes destination: assets/d -> ../.."},
    {"link_into_the_installed_folder_above", signed_archive([] {
         return make_zip({ZipMember::file("Merovan", NEW_MEROVAN, 0100755), ZipMember::link("assets/up", ".."),
                          ZipMember::link("assets/up2", "up/..")});
     }),
     Outcome::refused, "Archive member escapes destination: assets/up2 -> up/.."},
    {"zip_bomb", signed_archive([] { return bomb(false); }), Outcome::refused,
     "Update archive refused: The archive unpacks to more than"},
    {"zip_bomb_with_forged_sizes", signed_archive([] { return bomb(true); }), Outcome::refused,
     "Update archive refused: The archive unpacks to more than"},
    {"not_a_zip", signed_archive([] { return std::string("signed, but not an archive"); }), Outcome::refused,
     "Handoff staging failed"},
    {"minor_release_without_merovan", signed_archive([] { return make_zip({ZipMember::file("readme.txt", "x")}); }),
     Outcome::refused, "Update payload validation failed"},

    // Transfers.
    {"archive_missing", served(LoopbackServer::Response::of(404, "gone")), Outcome::refused,
     "HTTP error while downloading update"},
    {"redirect_to_plain_http_elsewhere", [](InstalledUpdater& u) {
         LoopbackServer::Response moved;
         moved.status = 302;
         moved.location = "http://downloads.example/release.zip";
         return served(moved)(u);
     },
     Outcome::refused, "a redirect to an address that is not https was refused"},
    {"redirecting_in_a_circle", [](InstalledUpdater& u) {
         LoopbackServer::Response moved;
         moved.status = 302;
         moved.location = u.server().url("/other.zip");
         return served(moved)(u);
     },
     Outcome::refused, "too many redirects"},
    {"plain_http_elsewhere", changed([](ordered_json& r) { r["executable_url"] = "http://downloads.example/r.zip"; }),
     Outcome::refused, "only https addresses are downloaded"},
    {"connection_cut", [](InstalledUpdater& u) {
         auto cut = LoopbackServer::Response::of(200, archive());
         cut.cut_after = 40;
         return served(cut)(u);
     },
     Outcome::refused, "Failed during download phase"},
    {"transfer_stalls", [](InstalledUpdater& u) {
         auto stalls = LoopbackServer::Response::of(200, archive());
         stalls.pause_at = 40;
         // Longer than the limit, shorter than what an average-speed limit would have waited.
         stalls.pause = std::chrono::seconds(20);
         return served(stalls)(u);
     },
     Outcome::refused, "Time-out: no data received for 15 seconds"},
};

// Cases are named by their name alone (test names stay the same from run to run).
void PrintTo(const AttackCase& c, std::ostream* out)
{
    *out << c.name;
}

class AttackOnTheInstalledUpdater : public ::testing::TestWithParam<AttackCase> {};

}  // namespace

TEST_P(AttackOnTheInstalledUpdater, LeavesTheInstallationAsItWasOrInstallsOnlyTheRelease)
{
    const AttackCase& c = GetParam();
    InstalledUpdater u;
    const std::optional<std::string> payload = c.arrange(u);
    const Snapshot before = u.snapshot();
    const std::string version_before = u.version_file();

    const InstalledUpdater::Run run = u.run(payload);
    ASSERT_EQ(run.output.find("already running"), std::string::npos) << "another updater holds this port; run again";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.log.find(c.logged), std::string::npos) << run.log;
    if (c.downloads >= 0) {
        EXPECT_EQ(u.server().hits("/release.zip"), c.downloads);
    }

    Snapshot expected = before;
    if (c.outcome == Outcome::installed)
        expected["Merovan install/bin/Merovan"] = "file 0755 " + NEW_MEROVAN;
    EXPECT_EQ(u.snapshot(), expected);
    EXPECT_TRUE(u.working_files().empty()) << u.working_files().front();
    if (c.outcome == Outcome::installed)
        EXPECT_EQ(ordered_json::parse(u.version_file())["version"], "1.0.1");
    else
        EXPECT_EQ(u.version_file(), version_before);
    const int starts = c.outcome == Outcome::refused ? 0 : 1;
    EXPECT_TRUE(eventually([&] { return u.merovan_starts() == starts; }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(u.merovan_starts(), starts);
}

INSTANTIATE_TEST_SUITE_P(Cases, AttackOnTheInstalledUpdater, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<AttackCase>& info) { return std::string(info.param.name); });

// Each release is signed and harmless on its own; together they aimed at a
// file beside the installation.
TEST(InstalledUpdater, TheThreeReleaseChainNeverReachesAFileOutside)
{
    InstalledUpdater u;
    const auto run = [&](const std::vector<ZipMember>& members, const std::string& version) {
        const std::string bytes = make_zip(members);
        return u.run_record(u.signed_release(bytes, version, "major", "1.0.1", "/" + version + ".zip"));
    };
    const ZipMember merovan = ZipMember::file("Merovan", NEW_MEROVAN, 0100755);

    // 1: a link to the installed folder itself; harmless.
    ASSERT_EQ(run({merovan, ZipMember::link("a", ".")}, "1.0.1").status, 0);
    ASSERT_EQ(fs::read_symlink(u.bin() / "a"), ".");
    ASSERT_TRUE(eventually([&] { return u.merovan_starts() == 1; }, std::chrono::seconds(10)));

    // 2: a link that leads outside once it stands beside the installed "a".
    const Snapshot after_first = u.snapshot();
    const auto second = run({merovan, ZipMember::link("c", "a/a/../../victim")}, "1.0.2");
    EXPECT_NE(second.log.find("Archive member escapes destination: c -> a/a/../../victim"), std::string::npos)
        << second.log;
    EXPECT_EQ(u.snapshot(), after_first);
    EXPECT_EQ(ordered_json::parse(u.version_file())["version"], "1.0.1");

    // 3: an ordinary file "c", over the link an earlier updater let in: the
    // swap replaces the link and leaves the file it pointed at alone.
    fs::create_symlink("a/a/../../victim", u.bin() / "c");
    Snapshot expected = u.snapshot();
    ASSERT_EQ(run({merovan, ZipMember::file("c", "release file")}, "1.0.3").status, 0);
    expected["Merovan install/bin/c"] = "file 0644 release file";
    EXPECT_EQ(u.snapshot(), expected);
    EXPECT_EQ(read_file(u.root() / "victim"), "not the release's");
    EXPECT_EQ(ordered_json::parse(u.version_file())["version"], "1.0.3");
}

// A second updater started while the first one's swap script waits must not
// stage again nor rewrite the script under it.
TEST(InstalledUpdater, ASecondCopyStartedDuringTheSwapLeavesItAlone)
{
    InstalledUpdater u;
    // The swap script's pause lasts until the test lets it go on.
    const fs::path tools = u.root() / "home" / "tools";
    const fs::path go = u.root() / "home" / "go";
    updater::test::write_file(tools / "sleep", "#!/bin/sh\ni=0\nwhile [ ! -e \"$MEROVAN_TEST_GO\" ] && [ $i -lt 600 ]; do "
                                               "/bin/sleep 0.1; i=$((i+1)); done\n");
    fs::permissions(tools / "sleep", fs::perms(0755), fs::perm_options::replace);
    const std::map<std::string, std::string> environment = {
        {"PATH", tools.string() + ":" + qEnvironmentVariable("PATH").toStdString()},
        {"MEROVAN_TEST_GO", go.string()}};

    const ordered_json release = u.signed_release(archive());
    std::unique_ptr<QProcess> first = u.start(release.dump(), environment);
    // The first copy has handed over and ended; its script waits before it swaps.
    ASSERT_TRUE(first->waitForFinished(60000));
    ASSERT_TRUE(fs::exists(u.cache() / "update_swap.sh"));
    const std::string script = read_file(u.cache() / "update_swap.sh");
    const std::vector<std::string> working = u.working_files();

    std::unique_ptr<QProcess> second = u.start(release.dump(), environment);
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(second->readAll().toStdString(), "Updater is already running.\n");
    EXPECT_EQ(read_file(u.cache() / "update_swap.sh"), script);
    EXPECT_EQ(u.working_files(), working);

    updater::test::write_file(go, "");
    ASSERT_TRUE(u.wait_for_swap());
    EXPECT_EQ(read_file(u.bin() / "Merovan"), NEW_MEROVAN);
    EXPECT_EQ(ordered_json::parse(u.version_file())["version"], "1.0.1");
    EXPECT_TRUE(u.working_files().empty());
    EXPECT_EQ(u.server().hits("/release.zip"), 1);
    EXPECT_TRUE(eventually([&] { return u.merovan_starts() == 1; }, std::chrono::seconds(10)));
    const std::string log = read_file(u.data().parent_path() / "updater.log");
    EXPECT_NE(log.find("swap script is still running; this copy ends."), std::string::npos) << log;
    EXPECT_EQ(log.find("Handoff staging failed"), std::string::npos) << log;

    // Once the swap has ended, the next updater goes ahead.
    const auto next = u.run_record(u.signed_release(archive(), "1.0.2", "minor", "1.0.1", "/next.zip"));
    EXPECT_EQ(next.output.find("already running"), std::string::npos);
    EXPECT_NE(next.log.find("Handoff payload generated"), std::string::npos) << next.log;
}

TEST(InstalledUpdater, AForeignProcessHandedOverAsMerovanIsNeitherWaitedForNorEnded)
{
    InstalledUpdater u;
    QProcess stranger;
    stranger.start("sleep", {"60"});
    ASSERT_TRUE(stranger.waitForStarted(10000));
    const auto run =
        u.run_record(u.signed_release(archive()), {{"MEROVAN_PARENT_PID", std::to_string(stranger.processId())}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(u.bin() / "Merovan"), NEW_MEROVAN);
    EXPECT_EQ(run.log.find("Forcing termination"), std::string::npos) << run.log;
    EXPECT_EQ(stranger.state(), QProcess::Running);
    stranger.kill();
    stranger.waitForFinished(5000);
}

TEST(InstalledUpdater, AnInstallationPathWithQuotesACommandAndALineBreakIsUpdatedAsItIs)
{
    const std::string name = "it's \"Merovan\" $(touch pwned) `touch pwned2`\nline";
    InstalledUpdater u(name);
    Snapshot expected = u.snapshot();
    const auto run = u.run_record(u.signed_release(archive()));
    ASSERT_EQ(run.output.find("already running"), std::string::npos);
    EXPECT_EQ(run.status, 0) << run.output;
    expected[name + "/bin/Merovan"] = "file 0755 " + NEW_MEROVAN;
    EXPECT_EQ(u.snapshot(), expected);
    EXPECT_TRUE(eventually([&] { return u.merovan_starts() == 1; }, std::chrono::seconds(10)));
    for (const fs::path& folder : {u.root(), u.root() / "home", u.bin(), u.cache(), fs::current_path()})
        for (const char* made : {"pwned", "pwned2"})
            EXPECT_FALSE(fs::exists(folder / made)) << folder / made;
}
