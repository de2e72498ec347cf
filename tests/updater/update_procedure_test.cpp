/*
 * Drives the update procedure from a handed-over JSON record to the start of the swap script. The
 * network side is a real local server and the signatures come from a real key pair, while the main
 * program's process is scripted. A test builds a record, runs the procedure to its end and judges
 * it by the recorded window calls, the server's hit count, the cache folder and the programs
 * started. Window calls and hits add up over several runs in one test, so checks look at the last
 * entries or compare with an earlier count.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "installation_fixture.h"
#include "update_procedure.h"

using nlohmann::ordered_json;
using updater::Os;
using updater::ProcessControl;
using updater::UpdateProcedure;
using updater::test::InstallationFixture;
using updater::test::KeyPair;
using updater::test::LoopbackServer;
using updater::test::write_file;
using updater::test::write_zip;
using updater::test::ZipMember;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// The main program's process as the procedure sees it.
class ScriptedProcess : public ProcessControl {
public:
    // Atomic, so that the procedure may ask from another thread while the test sets them.
    std::atomic<bool> alive{false};
    std::atomic<bool> unkillable{false};
    std::atomic<int> kills{0};
    // >= 0: answers "running" this many more times, then ends by itself.
    std::atomic<int> running_answers{-1};
    bool _is_process_running(std::int64_t pid) override
    {
        // With running_answers at 1, the first question lowers it to 0 and is answered "running";
        // the second finds 0, ends the process and leaves -1, which switches the countdown off for
        // later runs.
        if (alive && running_answers >= 0 && running_answers-- == 0)
            alive = false;
        // Process ids of 0 and below count as not running, whatever alive says.
        return pid > 0 && alive;
    }
    bool _terminate_process(std::int64_t, bool) override
    {
        // Counts the attempt and reports success even when unkillable is set, so a caller learns
        // that the process survived only by asking again.
        ++kills;
        if (!unkillable)
            alive = false;
        return true;
    }
};

class UpdateDecision : public ::testing::Test {
protected:
    explicit UpdateDecision(Os os = Os::Linux) : f_(os)
    {
        // The public half goes where the updater looks for its key, so signatures made with key_
        // verify in this installation.
        write_file(f_.paths.public_key(), key_.public_pem());
        write_zip(zip_source_, {ZipMember::file("bin/Merovan", "new program", 0100755)});
        // The bytes are read once, here. A test that rewrites zip_source_ later does not change
        // what the server sends.
        server_.on("/m.zip", LoopbackServer::Response::of(200, updater::test::read_file(zip_source_)));
    }

    ordered_json release(const std::string& version = "1.0.0.9.5")
    {
        // The signature is made over zip_source_ as it is at this moment. The record has no
        // updater_version, so it has to verify against the "0.0.0" that sign_release assumes by
        // default.
        return ordered_json{
            {"release_id", 7},
            {"version", version},
            {"release_type", "minor"},
            {"executable_url", server_.url("/m.zip")},
            {"change_log", {"Más rápido"}},
            {"release_signature", key_.sign_release(updater::test::read_file(zip_source_), version, "minor")}};
    }

    void run_payload(const std::optional<std::string>& payload, std::int64_t parent = 4242)
    {
        UpdateProcedure::Settings settings;
        settings.parent_pid = parent;
        settings.payload = payload;
        // Short waits, so that a main program that stays costs a test about half a second.
        settings.timings.polite_wait = std::chrono::milliseconds(300);
        settings.timings.force_wait = std::chrono::milliseconds(200);
        updater::Installer installer = f_.installer();
        // Kept after the run so that a test can ask it how the main program ended; each run
        // replaces it.
        procedure_ = std::make_unique<UpdateProcedure>(f_.paths, f_.view, process_, installer, settings);
        procedure_->process_update();
    }
    void run(const ordered_json& record) { run_payload(record.dump()); }

    std::string text(const char* key) const { return f_.view.t(key).toStdString(); }
    Strings calls() const { return f_.view.calls(); }
    std::string last() const { return f_.view.last(); }

    InstallationFixture f_;
    KeyPair key_;
    LoopbackServer server_;
    updater::test::TempFolder other_;
    fs::path zip_source_ = other_ / "release.zip";
    std::shared_ptr<ScriptedProcess> process_ = std::make_shared<ScriptedProcess>();
    std::unique_ptr<UpdateProcedure> procedure_;
};

}  // namespace

TEST_F(UpdateDecision, OnlyAHandedOverNewerReleaseGoesAhead)
{
    // No payload and an empty one are both unauthorized, while text that is not a JSON object
    // fails as damaged. "{}" has no address and still counts as up to date, so the version is
    // compared before the address is required; "2.0" passes that comparison and is then invalid
    // for lack of one.
    const struct {
        std::optional<std::string> payload;
        std::string outcome;
    } cases[] = {
        {std::nullopt, "error: " + text("error_unauthorized")},
        {"", "error: " + text("error_unauthorized")},
        {"{not json", "error: " + text("error_integrity")},
        {"[1, 2]", "error: " + text("error_integrity")},
        {"null", "error: " + text("error_integrity")},
        // An empty record is release 1.0.0.0, the version assumed without "version.json".
        {"{}", "done: " + text("up_to_date")},
        {R"({"version": "1.0.0.0", "executable_url": "https://x.example/m.zip"})", "done: " + text("up_to_date")},
        {R"({"version": "2.0"})", "error: " + text("error_invalid")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.value_or("<none>"));
        run_payload(c.payload);
        EXPECT_EQ(last(), c.outcome);
    }
    // None of the cases may get as far as a download.
    EXPECT_EQ(server_.hits("/m.zip"), 0);

    // The same version is not newer, even with a valid signature and archive.
    write_file(f_.paths.VERSION_FILE, R"({"version": "1.0.0.9.5"})");
    run(release("1.0.0.9.5"));
    EXPECT_EQ(last(), "done: " + text("up_to_date"));
}

TEST_F(UpdateDecision, ANewerReleaseIsDownloadedCheckedAndHandedToTheSwap)
{
    process_->alive = false;  // the main program already ended
    run(release());
    const Strings seen = calls();
    // Guards the indexing from the end below.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen.front(), "text: " + text("preparing"));
    EXPECT_EQ(seen[seen.size() - 3], "installing");
    EXPECT_EQ(seen[seen.size() - 2], "hand-off: " + text("done"));
    EXPECT_EQ(seen.back(), "destroyed");
    // The closing text belongs to waiting for a running main program, and here there is none.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "text: " + text("closing")), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "progress: 100"), 1);
    EXPECT_EQ(server_.hits("/m.zip"), 1);
    EXPECT_EQ(process_->kills, 0);
    // The zip holds bin/Merovan, but the staged file lies at the top: the leading folder is
    // dropped on the way.
    EXPECT_EQ(updater::test::read_file(f_.paths.staging_dir() / "Merovan"), "new program");
    ASSERT_EQ(f_.starts.size(), 1u);
    EXPECT_EQ(f_.starts[0].program.toStdString(), f_.paths.swap_script().string());
}

TEST_F(UpdateDecision, NoSignatureAForeignOneOrChangedSignedMembersInstallNothing)
{
    // Without a signature nothing could be verified, so the record is refused before any download.
    ordered_json unsigned_release = release();
    unsigned_release.erase("release_signature");
    run(unsigned_release);
    EXPECT_EQ(last(), "error: " + text("error_integrity"));
    EXPECT_EQ(server_.hits("/m.zip"), 0);

    KeyPair stranger;
    ordered_json foreign = release();
    // Signed over the same archive, version and type, so the key is the one difference. This shows
    // only after the download, because the signature covers the archive's digest; hence one hit
    // and an emptied cache.
    foreign["release_signature"] = stranger.sign_release(updater::test::read_file(zip_source_), "1.0.0.9.5");
    run(foreign);
    EXPECT_EQ(last(), "error: " + text("error_integrity"));
    EXPECT_EQ(server_.hits("/m.zip"), 1);
    EXPECT_TRUE(f_.cache().empty());
    EXPECT_TRUE(f_.starts.empty());

    // The maker's own archive and signature, with a signed member changed on the way.
    for (const auto& [member, value] : std::vector<std::pair<std::string, std::string>>{
             {"version", "99.0"}, {"release_type", "major"}, {"updater_version", "9.9.9"}}) {
        SCOPED_TRACE(member);
        // One member differs from what was signed, and updater_version is added since the record
        // lacks it. Version 99.0 still counts as newer, so each case gets past the version check
        // and has to fail on the signature.
        ordered_json relabelled = release();
        relabelled[member] = value;
        const int before = server_.hits("/m.zip");
        run(relabelled);
        EXPECT_EQ(last(), "error: " + text("error_integrity"));
        EXPECT_EQ(server_.hits("/m.zip"), before + 1);
        EXPECT_TRUE(f_.cache().empty());
        EXPECT_TRUE(f_.starts.empty());
    }
    // A genuine older release handed over again is not installed.
    write_file(f_.paths.VERSION_FILE, R"({"version": "1.0.0.9.6"})");
    run(release("1.0.0.9.5"));
    EXPECT_EQ(last(), "done: " + text("up_to_date"));
    // With this file left in place the next run would end as up to date and not reach the missing
    // key.
    fs::remove(f_.paths.VERSION_FILE);

    const int before = server_.hits("/m.zip");
    // Without the public key no archive can be verified, so the download is not even started.
    fs::remove(f_.paths.public_key());
    run(release());
    EXPECT_EQ(last(), "error: " + text("error_integrity"));
    EXPECT_EQ(server_.hits("/m.zip"), before);
}

TEST_F(UpdateDecision, AGoodCachedArchiveIsReusedAndAnyOtherDownloadedAgain)
{
    const fs::path cached = f_.archive("1.0.0.9.5");
    // Placed under the name the updater gives this version's archive. It verifies, so the run
    // completes without a request.
    fs::copy_file(zip_source_, cached);
    run(release());
    EXPECT_EQ(server_.hits("/m.zip"), 0);
    EXPECT_EQ(last(), "destroyed");

    // A minor release's archive must hold the executable, and every archive its signature.
    for (const auto& members : std::vector<std::vector<ZipMember>>{{ZipMember::file("readme.txt", "x")},
                                                                    {ZipMember::file("Merovan", "tampered")}}) {
        // The first archive lacks the executable; the second has it, but its bytes are not the
        // signed ones. Each is replaced by exactly one download, and the run then completes.
        write_zip(cached, members);
        const int before = server_.hits("/m.zip");
        run(release());
        EXPECT_EQ(server_.hits("/m.zip"), before + 1);
        EXPECT_EQ(last(), "destroyed");
    }
}

TEST_F(UpdateDecision, FailedDownloadsLeaveNoWorkingFiles)
{
    server_.on("/gone.zip", LoopbackServer::Response::of(404, "gone"));
    ordered_json missing = release();
    missing["executable_url"] = server_.url("/gone.zip");
    run(missing);
    EXPECT_EQ(last(), "error: " + text("error_dl"));
    EXPECT_TRUE(f_.cache().empty());

    ordered_json plain = release();
    // Plain http is used with the loopback server elsewhere, but this address is outside it and
    // lies in a domain reserved for examples. The run must end as a failed download, with nothing
    // left in the cache.
    plain["executable_url"] = "http://downloads.example/m.zip";
    run(plain);
    EXPECT_EQ(last(), "error: " + text("error_dl"));
    EXPECT_TRUE(f_.cache().empty());
}

TEST_F(UpdateDecision, TheMainProgramIsWaitedForThenEndedAndTheUpdateCancelledWhenItStays)
{
    // Ends by itself while the updater waits: running when the wait begins,
    // gone at the wait's first look.
    process_->alive = true;
    // One "running" answer is used up by the question before the wait; the next question finds the
    // process gone.
    process_->running_answers = 1;
    run(release());
    // True without a kill: ending while the updater waits counts as closed by it.
    EXPECT_TRUE(procedure_->parent_closed_by_updater());
    EXPECT_EQ(process_->kills, 0);
    const Strings waited = calls();
    EXPECT_NE(std::find(waited.begin(), waited.end(), "text: " + text("closing")), waited.end());
    EXPECT_EQ(last(), "destroyed");

    // Lingers: ended by force after the polite wait.
    process_->alive = true;
    // running_answers is -1 after the first run, so the process stays until it is terminated. The
    // 300 ms polite wait runs out first.
    run(release());
    EXPECT_EQ(process_->kills, 1);
    EXPECT_TRUE(procedure_->parent_closed_by_updater());
    EXPECT_EQ(last(), "destroyed");

    // Survives even that: the update is cancelled and the window closes.
    process_->alive = true;
    // The kill is still attempted, but the process is running afterwards, so its files cannot be
    // replaced and the procedure gives up.
    process_->unkillable = true;
    run(release());
    const Strings seen = calls();
    // Indexed from the end, because the list also holds the calls of the two runs before.
    EXPECT_EQ(seen[seen.size() - 2], "text: " + text("cancelled"));
    EXPECT_EQ(seen.back(), "closed");
    EXPECT_FALSE(procedure_->parent_closed_by_updater());
    // The archive was already there and verified, and cancelling removes it too.
    EXPECT_TRUE(f_.cache().empty());
}

namespace {

class MacUpdateDecision : public UpdateDecision {
protected:
    // Hands the system to the shared fixture, so the same helpers work on a macOS installation.
    MacUpdateDecision() : UpdateDecision(Os::MacOS) {}
};

}  // namespace

TEST_F(MacUpdateDecision, AMinorReleaseIsInstalledWholeAsAMajorOne)
{
    // The cached bundle has no file named like the executable at its top, which only a minor release needs.
    write_zip(zip_source_, {ZipMember::file("Merovan.app/Contents/Info.plist", "plist")});
    fs::copy_file(zip_source_, f_.archive("1.0.0.9.5"));
    run(release());
    // A minor release on Linux would reject this archive for lacking the executable and download
    // again; here it must be accepted.
    EXPECT_EQ(server_.hits("/m.zip"), 0);
    EXPECT_EQ(last(), "destroyed");
    // The record handed over says "minor". The one written for the installation must say "major",
    // matching how the release was installed.
    EXPECT_EQ(ordered_json::parse(updater::test::read_file(f_.paths.record_dir() / "version.json"))["release_type"],
              "major");
}
