/*
 * Tests the update check at boot and on request, from the release query to the start of the
 * updater process. The fixture supplies a context whose callbacks read and record its own fields,
 * so a test sets those fields, runs a check and then looks at statuses, dialogs, launches and the
 * pending payload. Launches are only recorded there; one separate test starts a real script to see
 * which session, streams, folder and environment it gets. The rest cover the updater's path and
 * the replacement of an old updater by a staged one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "merovan/utils/base/app_version.h"
#include "merovan/controllers/app/update_controller.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/update/update_support.h"

using merovan::DailyCheckMarker;
using merovan::Json;
using merovan::ReleaseQueryResult;
using merovan::TranslationsModel;
using merovan::UpdateController;
using merovan::UpdaterLaunch;
using merovan::test::LogCapture;
using merovan::test::RecordingUpdateHost;
using merovan::test::TempDir;
using Outcome = UpdateController::BootOutcome;

namespace {

// Builds a complete release record in which only the version varies; tests that need another shape
// edit the returned Json. The accented letters matter, since the hand-over test looks for their
// escaped form.
Json release(const std::string& version)
{
    return Json{{"release_id", 3},
                {"description", "Mejoras de importación"},
                {"change_log", {"Más rápido"}},
                {"version", version},
                {"updater_version", "1.0"},
                {"release_type", "minor"},
                {"assets_mode", "patch"},
                {"executable_url", "https://downloads.example.test/m.zip"},
                {"release_date", "2026-03-01"},
                {"release_signature", "c2lnbmVkIGJ5IHRoZSBtYWtlcg=="}};
}

// Holds the state shared by the context callbacks and the tests. By default a newer release,
// 9.9.9, is on offer, the network is up, no long job runs and no updater is installed.
class UpdateChecks : public ::testing::Test {
protected:
    // The expected texts are Spanish, so the catalogue has to load first. A failed assertion here
    // makes the test framework skip the test body.
    void SetUp() override
    {
        translations_ = std::make_shared<TranslationsModel>("es", false, dir_ / "data");
        ASSERT_TRUE(translations_->set_all_translations());
        QDir().mkpath(q(dir_ / "bin"));
        QDir().mkpath(q(dir_ / "project" / "updater"));
        answer_ = ReleaseQueryResult::found(release("9.9.9"));
    }

    static QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

    // The callbacks capture this and read the fields when called, so online_, answer_ or day_ may
    // change at any time. packaged_ is copied instead: set it before the controller is built.
    UpdateController::Context context()
    {
        UpdateController::Context c;
        // The query is counted before it may throw, so a failed query shows up in queries_ as
        // well.
        c.fetch_release = [this](const std::string& name, bool production) {
            ++queries_;
            last_channel_ = name;
            last_production_ = production;
            if (throw_on_query_)
                throw std::runtime_error("query exploded");
            return answer_;
        };
        c.has_internet = [this] { return online_; };
        c.is_dev = [] { return false; };
        c.long_jobs_running = [this] { return long_jobs_.load(); };
        // The clock is set each time a marker is made, so a test moves to another day by changing
        // day_ alone.
        c.make_marker = [this] {
            clock_.set_day(day_);
            return DailyCheckMarker(security_, q(dir_ / "data" / "cache"), clock_);
        };
        // Records the launch instead of starting anything. An empty result means the start
        // succeeded; a text would be the error.
        c.start_process = [this](const UpdaterLaunch& launch) -> std::optional<QString> {
            launches_.push_back(launch);
            return std::nullopt;
        };
        // A small fixed environment keeps variables of the machine running the tests out of the
        // hand-over.
        c.base_environment = [] {
            QProcessEnvironment env;
            env.insert("PATH", "/usr/bin:/bin");
            return env;
        };
        c.packaged = packaged_;
        c.os = merovan::PlatformConfigManager::Os::Linux;
        c.program_folder = q(dir_ / "bin");
        c.project_folder = q(dir_ / "project");
        c.data_path = q(dir_ / "data");
        c.pending_update = {[this] { return pending_; }, [this](std::string payload) { pending_ = std::move(payload); }};
        c.pid = 4242;
        return c;
    }
    // Each call gives a new controller, so between two checks only the fixture's fields and the
    // files under dir_ carry over.
    UpdateController controller() { return UpdateController(context(), translations_); }

    // On Linux the updater's path is bin/updater whether packaged or not, so one file serves both
    // modes. The fixture never runs the script, because start_process only records.
    void install_updater(const std::string& script = "#!/bin/sh\nexit 0\n")
    {
        const QString path =
            UpdateController::updater_path(packaged_, merovan::PlatformConfigManager::Os::Linux, q(dir_ / "bin"));
        merovan::test::write_file(path.toStdString(), script);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Runs one boot check with a new controller and returns the status lines in the order they
    // were shown. The outcome goes to result, which must not be null; host may be null, as in the
    // tests that expect no dialog.
    std::vector<QString> run_boot(UpdateController::BootResult* result, RecordingUpdateHost* host = nullptr)
    {
        std::vector<QString> statuses;
        *result = controller().run_boot_update_check([&](const QString& s) { statuses.push_back(s); }, host);
        return statuses;
    }

    TempDir dir_;
    std::shared_ptr<TranslationsModel> translations_;
    merovan::SecurityModel security_ = merovan::test::memory_security();
    ReleaseQueryResult answer_;
    std::optional<std::string> pending_;  // the session's pending update
    QDate day_{2026, 3, 2};
    merovan::test::FakeClock clock_;
    bool online_ = true;
    bool packaged_ = false;
    bool throw_on_query_ = false;
    std::atomic<bool> long_jobs_{false};
    int queries_ = 0;
    std::string last_channel_;
    bool last_production_ = false;
    std::vector<UpdaterLaunch> launches_;
};

}  // namespace

// A failed query uses up the day just as a good one does, so a server that is down is not asked
// again at every start.
TEST_F(UpdateChecks, BootCheckRunsOnceADayWhateverItsOutcome)
{
    answer_ = ReleaseQueryResult::failure("error_server_timeout", "server");
    LogCapture log;
    UpdateController::BootResult result;
    auto statuses = run_boot(&result);
    EXPECT_EQ(statuses, (std::vector<QString>{"Buscando actualizaciones...",
                                              "El servidor de actualizaciones no respondió a tiempo."}));
    EXPECT_EQ(result.outcome, Outcome::Warning);
    // The warning adds the error type in brackets, while the status line above shows the bare
    // text.
    EXPECT_EQ(result.warning, "El servidor de actualizaciones no respondió a tiempo. (server)");
    EXPECT_EQ(log.count(QtWarningMsg,
                        "Update check returned no release data (error_type=server, error_msg=error_server_timeout)"),
              1u);
    EXPECT_EQ(last_channel_, merovan::RELEASE_CHANNEL);
    EXPECT_TRUE(last_production_);

    // Same day: the status shows, nothing is asked, no warning.
    statuses = run_boot(&result);
    EXPECT_EQ(statuses, (std::vector<QString>{"Buscando actualizaciones..."}));
    EXPECT_EQ(result.outcome, Outcome::Done);
    EXPECT_EQ(queries_, 1);

    // Next day, or without the marker file: asked again.
    day_ = day_.addDays(1);
    // The marker file holds Monday, so on Tuesday the query runs again and the count goes from 1
    // to 2.
    run_boot(&result);
    EXPECT_EQ(queries_, 2);
    ASSERT_TRUE(QFile::remove(q(dir_ / "data" / "cache") + "/" + DailyCheckMarker::file_name()));
    // The day is still Tuesday here; the missing file alone brings the third query.
    run_boot(&result);
    EXPECT_EQ(queries_, 3);
}

// An exception from the query ends in the log, not in a warning. The second run no longer throws,
// yet queries_ stays at 1, which shows that the day was marked despite the exception.
TEST_F(UpdateChecks, BootCheckFailuresAreSilentAndStillMarkTheDay)
{
    throw_on_query_ = true;
    LogCapture log;
    UpdateController::BootResult result;
    run_boot(&result);
    EXPECT_EQ(result.outcome, Outcome::Done);
    EXPECT_EQ(log.count(QtCriticalMsg, "Silent error checking for updates: query exploded"), 1u);
    throw_on_query_ = false;
    run_boot(&result);
    EXPECT_EQ(queries_, 1);
}

// With no updater installed the boot check still reports Done and shows no dialog. The status
// announces the start all the same, and the record stays in pending_ for the session.
TEST_F(UpdateChecks, NewerReleaseWithoutAnUpdaterGoesOnQuietly)
{
    RecordingUpdateHost host;
    UpdateController::BootResult result;
    const auto statuses = run_boot(&result, &host);
    EXPECT_EQ(statuses.back(), "Actualización 9.9.9 encontrada. Iniciando...");
    EXPECT_EQ(result.outcome, Outcome::Done);
    EXPECT_TRUE(host.dialogs().empty());
    EXPECT_TRUE(launches_.empty());
    EXPECT_EQ(pending_,
              merovan::JsonUtils::dump(release("9.9.9"), merovan::JsonUtils::Form::Store));
}

TEST_F(UpdateChecks, OlderOrVersionlessReleasesAreNotInstalled)
{
    // This file sets the installed version to 9.9.9, so the three records are an equal version, an
    // older one and one without a version.
    merovan::test::write_file((dir_ / "data" / "version.json").string(), R"({"version": "9.9.9"})");
    install_updater();
    Json no_version = release("x");
    no_version.erase("version");
    for (const Json& record : {release("9.9.9"), release("1.0"), no_version}) {
        answer_ = ReleaseQueryResult::found(record);
        // Without a new day each round, the marker would skip the second and third queries and the
        // loop would prove nothing about those records.
        day_ = day_.addDays(1);
        UpdateController::BootResult result;
        run_boot(&result);
        EXPECT_EQ(result.outcome, Outcome::Done);
    }
    EXPECT_TRUE(launches_.empty());
    EXPECT_FALSE(pending_);
}

TEST_F(UpdateChecks, TheUpdaterGetsTheHandOverInItsEnvironment)
{
    // Has to come before run_boot, which copies it into the context. In packaged mode the updater
    // runs in the program folder with its streams sent to nowhere.
    packaged_ = true;
    install_updater();
    RecordingUpdateHost host;
    // The host's language differs from the fixture's Spanish catalogue on purpose: MEROVAN_LANG
    // must follow the host.
    host.language = "en";
    UpdateController::BootResult result;
    run_boot(&result, &host);
    EXPECT_EQ(result.outcome, Outcome::UpdaterStarted);
    ASSERT_EQ(launches_.size(), 1u);
    const UpdaterLaunch& launch = launches_.front();
    EXPECT_EQ(launch.program, q(dir_ / "bin" / "updater"));
    EXPECT_EQ(launch.working_dir, q(dir_ / "bin"));
    EXPECT_TRUE(launch.null_streams);
    const QProcessEnvironment& env = launch.environment;
    EXPECT_EQ(env.value("PATH"), "/usr/bin:/bin");
    EXPECT_EQ(env.value("MEROVAN_PARENT_PID"), "4242");
    // A boot check asks the updater to resume the program afterwards; the manual flag belongs to
    // the other path, and the two are not set together.
    EXPECT_EQ(env.value("MEROVAN_RESUME_AFTER_UPDATE"), "1");
    EXPECT_FALSE(env.contains("MEROVAN_MANUAL_UPDATE"));
    // The updater receives the very text kept as the session's pending update, not a second
    // rendering of the record.
    EXPECT_EQ(env.value("MEROVAN_UPDATE_PAYLOAD").toStdString(), pending_.value());
    EXPECT_EQ(env.value("MEROVAN_LANG"), "en");
    // Non-ASCII characters travel as \u escapes.
    EXPECT_NE(env.value("MEROVAN_UPDATE_PAYLOAD").indexOf("importaci\\u00f3n"), -1);
    // Members the program does not read, such as the updater's release signature, travel unchanged.
    EXPECT_EQ(Json::parse(env.value("MEROVAN_UPDATE_PAYLOAD").toStdString())["release_signature"],
              "c2lnbmVkIGJ5IHRoZSBtYWtlcg==");
}

TEST_F(UpdateChecks, BootCheckDoesNotStartTheUpdaterOffline)
{
    packaged_ = true;
    install_updater();
    // The updater is there and fetch_release ignores online_, so has_internet is what holds back
    // the launch.
    online_ = false;
    UpdateController::BootResult result;
    run_boot(&result);
    EXPECT_EQ(result.outcome, Outcome::Done);
    EXPECT_TRUE(launches_.empty());
}

// Unlike the boot check, a check the person asked for must always answer, so each case expects
// exactly one dialog.
TEST_F(UpdateChecks, ManualCheckAnswersEveryOutcomeWithADialog)
{
    struct Case {
        const char* name;
        bool online;
        // Empty means that answer_ is left as it is. In the offline case that is the newer 9.9.9,
        // which must not be reached.
        std::optional<ReleaseQueryResult> answer;
        RecordingUpdateHost::Dialog expected;
    };
    const Case cases[] = {
        {"offline", false, std::nullopt, {"error", "Error", "No hay conexión a internet disponible."}},
        {"failed",
         true,
         ReleaseQueryResult::failure("error_update_server_unreachable", "no_internet"),
         {"error", "Actualizaciones", "No se pudo conectar con el servidor de actualizaciones. (no_internet)"}},
        {"current",
         true,
         ReleaseQueryResult::found(release(merovan::APP_VERSION)),
         {"information", "Actualizaciones", "Ya tienes la última versión de Merovan (1.0.0.9.4)."}},
    };
    for (const Case& c : cases) {
        online_ = c.online;
        if (c.answer)
            answer_ = *c.answer;
        // queries_ keeps growing over the cases, so each case compares the difference: 0 when
        // offline, 1 otherwise.
        const int before = queries_;
        auto host = std::make_shared<RecordingUpdateHost>();
        controller().run_manual_update_check(host);
        const auto dialogs = host->dialogs();
        ASSERT_EQ(dialogs.size(), 1u) << c.name;
        EXPECT_EQ(dialogs[0].kind, c.expected.kind) << c.name;
        EXPECT_EQ(dialogs[0].title, c.expected.title) << c.name;
        EXPECT_EQ(dialogs[0].text, c.expected.text) << c.name;
        EXPECT_EQ(queries_ - before, c.online ? 1 : 0) << c.name;
    }
    EXPECT_TRUE(launches_.empty());
    // The manual check never consults the daily marker.
    EXPECT_FALSE(QFileInfo::exists(q(dir_ / "data" / "cache") + "/" + DailyCheckMarker::file_name()));
}

// The record travels to the updater in one environment variable; one that
// cannot is refused at the query, where the person sees why.
TEST_F(UpdateChecks, ARecordTooLongToHandOverIsRefusedAtTheQuery)
{
    packaged_ = true;
    install_updater();
    Json record = release("9.9.9");
    record["description"] = "";
    // The record is measured with an empty description; what is left up to the limit is the room
    // for it. Each 'x' takes one byte in the stored form, so room characters meet the limit
    // exactly and room + 1 goes over it by one.
    const std::size_t room =
        UpdateController::MAX_UPDATE_PAYLOAD - merovan::JsonUtils::dump(record, merovan::JsonUtils::Form::Store).size();

    record["description"] = std::string(room + 1, 'x');
    answer_ = ReleaseQueryResult::found(record);
    LogCapture log;
    RecordingUpdateHost host;
    UpdateController::BootResult result;
    const auto statuses = run_boot(&result, &host);
    EXPECT_EQ(statuses.back(), "No se encontró la información de la versión remota.");
    EXPECT_EQ(result.outcome, Outcome::Warning);
    EXPECT_EQ(result.warning, "No se encontró la información de la versión remota. (server)");
    EXPECT_TRUE(launches_.empty());
    // The refusal comes before the record is kept, so no oversized payload waits in the session.
    EXPECT_FALSE(pending_);
    EXPECT_EQ(log.count(QtWarningMsg, "Release record refused:"), 1u);

    record["description"] = std::string(10 * 1024 * 1024, 'x');
    answer_ = ReleaseQueryResult::found(record);
    auto manual = std::make_shared<RecordingUpdateHost>();
    // The answer is yes, so a question, had one been asked, would have led on to a launch. The
    // single error dialog shows that the check stopped earlier.
    manual->answer_yes = true;
    controller().run_manual_update_check(manual);
    ASSERT_EQ(manual->dialogs().size(), 1u);
    EXPECT_EQ(manual->dialogs()[0].kind, "error");
    EXPECT_EQ(manual->dialogs()[0].text, "No se encontró la información de la versión remota. (server)");
    EXPECT_TRUE(launches_.empty());
    // The same capture has been open since the boot check, so its warning is counted here too.
    EXPECT_EQ(log.count(QtWarningMsg, "Release record refused:"), 2u);

    // A record that just fits is handed over.
    record["description"] = std::string(room, 'x');
    answer_ = ReleaseQueryResult::found(record);
    // The refused boot check has marked its day, so the next one needs a new date to reach the
    // query.
    day_ = day_.addDays(1);
    run_boot(&result, &host);
    EXPECT_EQ(result.outcome, Outcome::UpdaterStarted);
    ASSERT_EQ(launches_.size(), 1u);
    // Counting QString characters gives the size in bytes here, because non-ASCII letters are
    // escaped and the payload is plain ASCII.
    EXPECT_EQ(launches_[0].environment.value("MEROVAN_UPDATE_PAYLOAD").size(),
              static_cast<qsizetype>(UpdateController::MAX_UPDATE_PAYLOAD));
}

// The same question is put twice to one host, first answered no and then yes. Only the second
// answer may start the updater.
TEST_F(UpdateChecks, ManualCheckAsksAndStartsTheUpdaterOnlyOnYes)
{
    install_updater();
    auto host = std::make_shared<RecordingUpdateHost>();
    controller().run_manual_update_check(host);
    ASSERT_EQ(host->dialogs().size(), 1u);
    EXPECT_EQ(host->dialogs()[0].kind, "question");
    EXPECT_EQ(host->dialogs()[0].text.toStdString(), UpdateController::QUESTION_TEXT);
    EXPECT_TRUE(launches_.empty());
    // The release is kept as pending before the question is answered, so a no does not clear it.
    EXPECT_TRUE(pending_);

    host->answer_yes = true;
    controller().run_manual_update_check(host);
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].environment.value("MEROVAN_MANUAL_UPDATE"), "1");
    EXPECT_FALSE(launches_[0].environment.contains("MEROVAN_RESUME_AFTER_UPDATE"));
    // An unpackaged run starts the updater in the project's updater folder and keeps its streams.
    EXPECT_EQ(launches_[0].working_dir, q(dir_ / "project" / "updater"));
    EXPECT_FALSE(launches_[0].null_streams);
    // The host served both runs, so a count of 1 also shows that the program was not left after
    // the no.
    EXPECT_EQ(host->left_for_updater, 1);
}

TEST_F(UpdateChecks, ManualUpdateNeverStartsDuringALongJob)
{
    install_updater();
    long_jobs_ = true;
    auto host = std::make_shared<RecordingUpdateHost>();
    host->answer_yes = true;
    controller().run_manual_update_check(host);
    ASSERT_EQ(host->dialogs().size(), 1u);
    EXPECT_EQ(host->dialogs()[0].text, translations_->text("update_not_allowed_during_operation"));
    // The job is noticed before the server is asked, not just before the launch.
    EXPECT_EQ(queries_, 0);

    // A job that starts while the question is open stops the launch too.
    long_jobs_ = false;
    // Makes a job begin at the worst moment, after the first check for long jobs and before the
    // launch.
    class StartsAJob : public RecordingUpdateHost {
    public:
        explicit StartsAJob(std::atomic<bool>& flag) : flag_(flag) {}
        // Records the question through the base class, raises the flag and says yes whatever
        // answer_yes holds. The controller passes this test only if it looks at the flag again
        // once the answer is in.
        bool ask_question(const QString& t, const QString& m, std::stop_token s) override
        {
            RecordingUpdateHost::ask_question(t, m, s);
            flag_ = true;
            return true;
        }
        // Refers to the fixture's own flag, the one long_jobs_running reads; a copy would leave
        // the controller unaware of the job.
        std::atomic<bool>& flag_;
    };
    auto racing = std::make_shared<StartsAJob>(long_jobs_);
    controller().run_manual_update_check(racing);
    EXPECT_TRUE(launches_.empty());
    EXPECT_EQ(racing->left_for_updater, 0);
    // The question was recorded first, so the refusal has to be the last dialog.
    EXPECT_EQ(racing->dialogs().back().text, translations_->text("update_not_allowed_during_operation"));
}

// The boot check stays quiet about a missing updater, but a person who said yes is told. The
// wording depends on packaged_, which the second controller picks up because its context is built
// anew.
TEST_F(UpdateChecks, MissingUpdaterIsReportedOnlyWhenAsked)
{
    auto host = std::make_shared<RecordingUpdateHost>();
    host->answer_yes = true;
    controller().run_manual_update_check(host);
    EXPECT_EQ(host->dialogs().back().text, "Updater script not found.");
    packaged_ = true;
    controller().run_manual_update_check(host);
    EXPECT_EQ(host->dialogs().back().text, "El ejecutable del actualizador no fue encontrado.");
    EXPECT_EQ(host->left_for_updater, 0);
    EXPECT_TRUE(launches_.empty());
}

TEST_F(UpdateChecks, ErrorTextsFallBackToTheKeyAndTheUnexpectedError)
{
    const UpdateController c = controller();
    EXPECT_EQ(c._get_update_error_text(std::string("error_server_internal")),
              "El servidor de actualizaciones encontró un error interno. Por favor, intente más tarde.");
    // Without a key the text for an unexpected error is used. The last argument decides whether
    // the error type follows in brackets: true adds "(server)" here, while false leaves it out
    // below.
    EXPECT_EQ(c._get_update_error_text(std::nullopt, std::string("server"), true),
              "Error inesperado al verificar actualizaciones. (server)");
    // A key the catalogue does not know comes back as it is, so the person still sees something to
    // report.
    EXPECT_EQ(c._get_update_error_text(std::string("no_such_key"), std::string("server"), false), "no_such_key");
    EXPECT_EQ(c._get_update_error_text(std::string("error_tessarin_missing")),
              translations_->text("error_tessarin_missing"));
}

TEST(UpdaterProcess, LiesBesideTheProgramExceptInAPackagedMacBundle)
{
    using Os = merovan::PlatformConfigManager::Os;
    // Windows gets the .exe ending in both modes, a packaged Mac program looks inside the
    // updater's own bundle, and an unknown system is treated like Linux.
    const std::tuple<bool, Os, QString> cases[] = {
        {false, Os::Windows, "/app/updater.exe"}, {true, Os::Windows, "/app/updater.exe"},
        {false, Os::MacOS, "/app/updater"},       {true, Os::MacOS, "/app/updater.app/Contents/MacOS/updater"},
        {false, Os::Linux, "/app/updater"},       {true, Os::Linux, "/app/updater"},
        {true, Os::Other, "/app/updater"},
    };
    for (const auto& [packaged, os, expected] : cases)
        EXPECT_EQ(UpdateController::updater_path(packaged, os, "/app"), expected) << packaged << int(os);
}

// Starts a real shell script that writes down what it sees of itself, since detachment cannot be
// judged from the launching side. It relies on /proc and so on Linux.
TEST(UpdaterProcess, StartsDetachedInASessionOfItsOwnWithTheGivenEnvironment)
{
    TempDir dir;
    const std::string out = (dir / "seen.txt").string();
    const std::string script = (dir / "updater").string();
    // The sixth field of /proc/<pid>/stat is the session id; the split on blanks holds because the
    // script's name has none. The output is written to a second name and then renamed, so the
    // waiting loop cannot read a half-written file.
    merovan::test::write_file(
        script,
        "#!/bin/sh\n"
        "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat\n"
        "so=$(readlink /proc/$$/fd/1)\n"
        "{ echo \"SID=$sid\"; echo \"STDOUT=$so\"; echo \"CWD=$(pwd)\";"
        " echo \"PAYLOAD=$MEROVAN_UPDATE_PAYLOAD\"; } > \"$OUT_FILE.tmp\" && mv \"$OUT_FILE.tmp\" \"$OUT_FILE\"\n");
    // The script is started directly, not through a shell, so it needs the execute bit.
    QFile::setPermissions(QString::fromStdString(script), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    UpdaterLaunch launch;
    launch.program = QString::fromStdString(script);
    launch.working_dir = QString::fromStdString(dir.path().string());
    launch.environment = UpdateController::build_updater_environment(QProcessEnvironment(), 1, true, false,
                                                                     std::string(R"({"version": "2.0"})"), "es");
    launch.environment.insert("OUT_FILE", QString::fromStdString(out));
    // The launch environment was built from an empty one, and the script needs PATH to find
    // readlink and mv.
    launch.environment.insert("PATH", "/usr/bin:/bin");
    launch.null_streams = true;
    ASSERT_EQ(UpdateController::start_detached(launch), std::nullopt);

    std::string seen;
    // Stops as soon as the file has content. 2400 rounds of 25 ms make 60 seconds. Waiting also
    // keeps the temporary folder in place until the script is done with it.
    for (int i = 0; i < 2400 && seen.empty(); ++i) {  // a minute at most: only a guard against a hang
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        seen = merovan::test::read_file(out);
    }
    ASSERT_FALSE(seen.empty());
    // The line break ends the match, so session 12 is not mistaken for the start of 123. A match
    // would mean that the updater shares the session of this process.
    EXPECT_EQ(seen.find("SID=" + std::to_string(getsid(0)) + "\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("STDOUT=/dev/null\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("CWD=" + dir.path().string() + "\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"(PAYLOAD={"version": "2.0"})"), std::string::npos) << seen;

    // A program that cannot be started comes back as an error text, where a successful start gives
    // an empty result.
    launch.program = QString::fromStdString((dir / "missing").string());
    EXPECT_TRUE(UpdateController::start_detached(launch).has_value());
}

// The staged file is moved, not copied: the old updater takes its content and the staged one is
// gone. That is why a second call finds nothing to do and is harmless.
TEST(UpdaterAmbush, PromotesAStagedUpdaterOverTheOldOne)
{
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    QDir().mkpath(folder + "/_internal/assets");
    merovan::test::write_file((dir / "_internal" / "assets" / "updater_staged.exe").string(), "new");
    merovan::test::write_file((dir / "updater.exe").string(), "old");
    merovan::_execute_updater_ambush(folder);
    EXPECT_EQ(merovan::test::read_file(dir / "updater.exe"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "_internal" / "assets" / "updater_staged.exe"));
    // Nothing staged: nothing changes.
    merovan::_execute_updater_ambush(folder);
    EXPECT_EQ(merovan::test::read_file(dir / "updater.exe"), "new");
}
