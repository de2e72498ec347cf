#include <gtest/gtest.h>

#include <QFile>

#include "merovan/controllers/app/boot_sequence.h"
#include "merovan/models/crypto/in_memory_key_provider.h"
#include "tests/support/boot_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/result_checks.h"

using merovan::BootSequence;
using merovan::DailyCheckMarker;
using merovan::ReleaseQueryResult;
using merovan::UpdateController;
using merovan::test::LogCapture;
using merovan::test::RecordingBootHost;

namespace {

class BootOrder : public ::testing::Test, public merovan::test::BootTestBase {
protected:
    UpdateController::Context update_context()
    {
        UpdateController::Context c;
        c.fetch_release = [this](const std::string&, bool) {
            ++queries;
            return answer;
        };
        c.has_internet = [] { return true; };
        c.is_dev = [] { return false; };
        c.long_jobs_running = [] { return false; };
        c.make_marker = [this] { return DailyCheckMarker(security, path("data/cache"), monday); };
        c.start_process = [this](const merovan::UpdaterLaunch&) -> std::optional<QString> {
            ++launches;
            return std::nullopt;
        };
        c.base_environment = [] { return QProcessEnvironment(); };
        c.packaged = packaged;
        c.os = merovan::PlatformConfigManager::Os::Linux;
        c.program_folder = path("bin");
        c.project_folder = path("project");
        c.data_path = path("data");
        c.pending_update = {[this] { return pending; }, [this](std::string payload) { pending = std::move(payload); }};
        return c;
    }

    void run()
    {
        BootSequence::Context c;
        c.start_splash_prerender = [this] { host.add("prerender", {}); };
        c.consume_resume_flag = BootSequence::Context::defaults().consume_resume_flag;
        c.setup_encryption_key = [this] {
            host.add("key", {});
            return key_fails ? merovan::Status::failure("key_unavailable", "keyring locked")
                             : merovan::Status::success();
        };
        c.has_internet = [this] {
            if (probe_throws)
                throw std::runtime_error("probe exploded");
            return online;
        };
        c.sleep = [this](std::stop_token, std::chrono::milliseconds pause) {
            host.add("pause", QString::number(pause.count()));
            return true;
        };
        c.packaged = packaged;
        c.updates = std::make_shared<UpdateController>(update_context(), translations);
        BootSequence(std::move(c), translations).run(host);
    }

    // The events without the pauses, as "kind:text".
    std::vector<std::string> steps() const
    {
        std::vector<std::string> out;
        for (const auto& e : host.events()) {
            if (e.kind == "pause")
                continue;
            // Built by append: GCC 12 warns falsely on ":" + std::string in Release builds.
            std::string step = e.kind;
            if (!e.text.isEmpty())
                step.append(":").append(e.text.toStdString());
            out.push_back(std::move(step));
        }
        return out;
    }

    QString t(const char* key) const { return translations->text(key); }
    std::string s(const char* key) const { return "status:" + t(key).toStdString(); }

    RecordingBootHost host;
    std::optional<std::string> pending;  // the session's pending update
    merovan::SecurityModel security{std::make_shared<merovan::InMemoryKeyProvider>()};
    ReleaseQueryResult answer = ReleaseQueryResult::failure("error_server_internal", "server");
    bool online = true;
    bool packaged = false;
    bool key_fails = false;
    bool probe_throws = false;
    int queries = 0;
    int launches = 0;
};

}  // namespace

TEST_F(BootOrder, EachStatusStaysItsTimeAndReadyLeadsToLogin)
{
    ASSERT_TRUE(merovan::test::succeeded(security.ensure_encryption_key()));
    DailyCheckMarker(security, path("data/cache"), monday).mark_checked_today(UpdateController::DAILY_CHECK_KEY);
    run();
    EXPECT_EQ(steps(),
              (std::vector<std::string>{"prerender", s("initializing_verification"), s("verifying_security"), "key",
                                        "styles", s("checking_internet"), s("checking_updates"), s("ready"), "login"}));
    // Every status is followed by its half second; "ready" by 0.35 s more.
    const auto events = host.events();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != "status")
            continue;
        ASSERT_LT(i + 1, events.size());
        EXPECT_EQ(events[i + 1].kind, "pause");
        EXPECT_EQ(events[i + 1].text, "500") << events[i].text.toStdString();
    }
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2].text, "350");
    EXPECT_EQ(queries, 0);
}

TEST_F(BootOrder, OfflineSkipsTheUpdateCheck)
{
    online = false;
    run();
    EXPECT_EQ(steps(), (std::vector<std::string>{"prerender", s("initializing_verification"), s("verifying_security"),
                                                 "key", "styles", s("checking_internet"), s("no_internet_connection"),
                                                 s("ready"), "login"}));
    EXPECT_EQ(queries, 0);
}

TEST_F(BootOrder, ResumingAfterAnUpdateSkipsTheCheckOnceAndClearsTheVariable)
{
    qputenv("MEROVAN_RESUME_AFTER_UPDATE", "1");
    LogCapture log;
    run();
    EXPECT_FALSE(qEnvironmentVariableIsSet("MEROVAN_RESUME_AFTER_UPDATE"));
    EXPECT_EQ(log.count(QtInfoMsg, "Skipping update check during resume-after-update startup path."), 1u);
    EXPECT_EQ(steps(), (std::vector<std::string>{"prerender", s("initializing_verification"), s("verifying_security"),
                                                 "key", "styles", s("checking_internet"), s("ready"), "login"}));
    EXPECT_EQ(queries, 0);

    // Any other value counts as absent and stays.
    qputenv("MEROVAN_RESUME_AFTER_UPDATE", "yes");
    run();
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(qgetenv("MEROVAN_RESUME_AFTER_UPDATE"), "yes");
    qunsetenv("MEROVAN_RESUME_AFTER_UPDATE");
}

TEST_F(BootOrder, AFailedQueryWarnsBeforeReady)
{
    key_fails = true;
    run();
    const std::string error = "El servidor de actualizaciones encontró un error interno. Por favor, intente más tarde.";
    EXPECT_EQ(steps(),
              (std::vector<std::string>{"prerender", s("initializing_verification"), s("verifying_security"), "key",
                                        "styles", s("checking_internet"), s("checking_updates"), "status:" + error,
                                        "warning:Actualizaciones | " + error + " (server)", s("ready"), "login"}));
}

TEST_F(BootOrder, AStartedUpdaterEndsTheBootWithoutLogin)
{
    packaged = true;
    answer = ReleaseQueryResult::found(merovan::Json{{"version", "99.0"}});
    QDir().mkpath(path("bin"));
    merovan::test::write_file((dir / "bin" / "updater").string(), "#!/bin/sh\n");
    QFile::setPermissions(path("bin/updater"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    LogCapture log;
    run();
    const auto all = steps();
    EXPECT_EQ(all.back(), "leave:packaged");
    EXPECT_EQ(std::count(all.begin(), all.end(), "login"), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), s("ready")), 0);
    EXPECT_EQ(launches, 1);
    EXPECT_TRUE(pending);
    EXPECT_EQ(log.count(QtInfoMsg, "Updater launched; closing main process to allow file overwrite."), 1u);
}

TEST_F(BootOrder, AnUnexpectedFailureGoesStraightToLogin)
{
    probe_throws = true;
    LogCapture log;
    run();
    const auto all = steps();
    EXPECT_EQ(all.back(), "login");
    EXPECT_EQ(std::count(all.begin(), all.end(), s("ready")), 0);
    EXPECT_EQ(log.count(QtCriticalMsg, "probe exploded"), 1u);
}
