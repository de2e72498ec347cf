/*
 * Checks what the updater settles before any installation work: where its folders lie, how a log
 * line reads, and which of two copies of one installation goes on. The first three tests compare
 * results for fixed inputs. The fourth puts two controllers in this process on one path, and the
 * last starts the real binary twice from one copied tree. Both of those depend on a loopback port
 * derived from the path, so they move to fresh folders until a first copy holds its port, and only
 * then bring in the second.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "single_instance_controller.h"
#include "updater_fixtures.h"
#include "updater_log.h"
#include "updater_paths.h"

using updater::Os;
using updater::SingleInstanceController;
using updater::UpdaterLog;
using updater::UpdaterPaths;
using updater::test::TempFolder;
namespace fs = std::filesystem;

TEST(UpdaterPaths, FoldersFollowTheRunModeAndTheSystem)
{
    // One Inputs object serves all the cases, so home and source_folder stay set throughout. The
    // order matters: dev is turned on for the last case only, and a packaged case placed after it
    // would resolve as a development run.
    UpdaterPaths::Inputs in;
    in.home = "/home/ana";
    in.source_folder = "/work/merovan/updater";

    // The program folder is the executable's parent, while the data goes under home. The log lies
    // beside DATA, not inside it.
    in.os = Os::Linux;
    in.executable = "/opt/merovan/bin/updater";
    UpdaterPaths p = UpdaterPaths::resolve(in);
    EXPECT_EQ(p.APPLICATION_PATH, "/opt/merovan/bin");
    EXPECT_EQ(p.DATA_DIR, "/home/ana/.local/share/merovan/DATA");
    EXPECT_EQ(p.LOG_FILE, "/home/ana/.local/share/merovan/updater.log");
    EXPECT_EQ(p.CACHE_DIR, "/home/ana/.local/share/merovan/DATA/cache");
    EXPECT_EQ(p.main_executable(), "/opt/merovan/bin/Merovan");
    EXPECT_EQ(p.public_key(), "/opt/merovan/bin/release_public_key.pem");
    EXPECT_EQ(p.swap_script(), p.CACHE_DIR / "update_swap.sh");

    // Home is still /home/ana here, yet data and log land next to the executable. The path has
    // forward slashes because std::filesystem splits on those on every host, whereas a backslash
    // is an ordinary character on Linux.
    in.os = Os::Windows;
    in.executable = "C:/Apps/Merovan/updater.exe";
    p = UpdaterPaths::resolve(in);
    EXPECT_EQ(p.DATA_DIR, "C:/Apps/Merovan/DATA");
    EXPECT_EQ(p.LOG_DIR, "C:/Apps/Merovan");
    EXPECT_EQ(p.EXECUTABLE_NAME, "Merovan.exe");
    EXPECT_EQ(p.UPDATER_BINARY_NAME, "updater.exe");
    EXPECT_EQ(p.swap_script(), p.CACHE_DIR / "update_swap.bat");

    // The updater's own bundle is nested in the main one. The expected bundle path is the outer
    // Merovan.app, not the nearest .app above the executable.
    in.os = Os::MacOS;
    in.executable = "/Applications/Merovan.app/Contents/MacOS/updater.app/Contents/MacOS/updater";
    p = UpdaterPaths::resolve(in);
    EXPECT_EQ(p.LOG_DIR, "/home/ana/Library/Logs/Merovan");
    EXPECT_EQ(p.DATA_DIR, "/home/ana/Library/Application Support/Merovan/DATA");
    EXPECT_EQ(p.MACOS_APP_BUNDLE_PATH, "/Applications/Merovan.app");
    EXPECT_EQ(p.MACOS_EXECUTABLE_PATH, "/Applications/Merovan.app/Contents/MacOS/Merovan");
    EXPECT_TRUE(UpdaterPaths::is_packaged_executable(Os::MacOS, in.executable));

    // A development run works in the project folder, like Merovan run from the tree.
    in.os = Os::Linux;
    // The program folder now comes from source_folder and the working folder is its parent. The
    // main program is expected in build/bin beside the running updater, so it is not under
    // target_folder() directly.
    in.dev = true;
    in.executable = "/work/merovan/build/bin/updater";
    p = UpdaterPaths::resolve(in);
    EXPECT_EQ(p.APPLICATION_PATH, "/work/merovan/updater");
    EXPECT_EQ(p.WORKING_DIR, "/work/merovan");
    EXPECT_EQ(p.DATA_DIR, "/work/merovan/DATA");
    EXPECT_EQ(p.target_folder(), "/work/merovan");
    EXPECT_EQ(p.main_executable(), "/work/merovan/build/bin/Merovan");
}

TEST(UpdaterLog, LinesCarryTimeLevelLoggerAndMessage)
{
    // The time is passed in, so the result does not depend on the clock. Single digits must be
    // padded: month 1 becomes 01 and second 9 becomes 09.
    const QDateTime when(QDate(2026, 1, 31), QTime(14, 5, 9));
    EXPECT_EQ(UpdaterLog::format_line(QtWarningMsg, "updater", "Parent process did not exit cleanly.", when),
              "2026-01-31 14:05:09 - [WARNING] - updater - Parent process did not exit cleanly.");
    // Qt's critical level is written as ERROR.
    EXPECT_EQ(UpdaterLog::format_line(QtCriticalMsg, "updater", "x", when), "2026-01-31 14:05:09 - [ERROR] - updater - x");
}

TEST(SingleInstance, PortComesFromTheLowerCasedPath)
{
    // Two copies find each other only when both derive the same number, so the exact port is
    // pinned. The two spellings differ in case alone and must meet on 42965. The loop below checks
    // the range for an empty and a non-ASCII path too; with 2000 possible ports, different paths
    // can share one.
    EXPECT_EQ(SingleInstanceController::port_for("c:\\apps\\updater.exe"), 42965);
    EXPECT_EQ(SingleInstanceController::port_for("C:\\Apps\\Updater.EXE"), 42965);
    for (const char* path : {"/usr/bin/updater", "/opt/merovan/bin/updater", "", "/ñandú/updater"}) {
        const int port = SingleInstanceController::port_for(path);
        EXPECT_GE(port, 42000);
        EXPECT_LE(port, 43999);
    }
}

TEST(SingleInstance, SecondCopyActivatesTheFirstAndOnlyExactlyActivateCounts)
{
    // The port comes from the path, and any socket of the machine can hold it
    // for a moment (an outgoing connection's own port of a test beside this
    // one): the first copy then starts from another folder.
    std::vector<std::unique_ptr<TempFolder>> folders;
    // Kept outside the loop because the second controller must use the very path that worked. The
    // folders vector likewise holds every folder tried, so a retry gets a different path.
    std::string basis;
    std::unique_ptr<SingleInstanceController> started;
    for (int attempt = 0; attempt < 10 && !started; ++attempt) {
        folders.push_back(std::make_unique<TempFolder>());
        basis = (*folders.back() / "updater").string();
        started = std::make_unique<SingleInstanceController>(basis);
        if (!started->start_primary())
            started.reset();
    }
    ASSERT_TRUE(started) << "no free port for ten folders";
    SingleInstanceController& first = *started;
    // Atomic, so the callback may count on another thread while the test polls the value.
    std::atomic<int> activations{0};
    first.set_activation_callback([&] { ++activations; });

    SingleInstanceController second(basis);
    // The first controller holds the port for this path, so the second cannot become primary and
    // can only send it a message.
    EXPECT_FALSE(second.start_primary());
    EXPECT_TRUE(second.notify_primary());
    EXPECT_TRUE(updater::test::eventually([&] { return activations == 1; }, std::chrono::seconds(60)));

    // Anything but the exact message is ignored.
    for (const char* other : {"ACTIVATE\n", "activate", "ACTIVATEX", "ACTIV"})
        ASSERT_TRUE(updater::test::send_to_loopback(first.port(), other));
    // This valid message follows four wrong ones, so the count is exactly 2 only if none of those
    // was accepted.
    ASSERT_TRUE(updater::test::send_to_loopback(first.port(), "ACTIVATE"));
    EXPECT_TRUE(updater::test::eventually([&] { return activations == 2; }, std::chrono::seconds(60)));
    // The wait above can see 2 before a wrongly accepted message has been counted. The pause gives
    // such a late one time to raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(activations, 2);

    // With the port closed nobody can answer, so the notification has to fail within its time
    // limit.
    first.close();
    EXPECT_FALSE(second.notify_primary(std::chrono::milliseconds(300)));
}

// Two real updater processes from one installed tree: the second prints its
// line, ends with status 0, and the first keeps running.
TEST(SingleInstance, SecondProcessOfOneInstallationEndsAtOnce)
{
    // The port comes from the tree's path and any socket of the machine can
    // hold it for a moment (as above): a first copy that finds it held ends
    // at once as a second one, and the test starts over in another tree.
    std::vector<std::unique_ptr<TempFolder>> folders;
    fs::path bin, home, log;
    // One QProcess serves all attempts. That works because another attempt begins only after the
    // previous process has ended.
    QProcess first;
    bool refused = false;
    for (int attempt = 0; attempt < 10 && !refused; ++attempt) {
        const TempFolder& folder = *folders.emplace_back(std::make_unique<TempFolder>());
        bin = folder / "bin";
        fs::create_directories(bin);
        fs::copy_file(UPDATER_BINARY, bin / "updater");
        fs::copy_file(UPDATER_PUBLIC_KEY, bin / "release_public_key.pem");
        updater::test::write_file(folder / "share" / "merovan" / "packaged", "test\n");
        home = folder / "home";
        fs::create_directories(home);

        // HOME points into the new tree, so the log read below belongs to this attempt. The two
        // removed variables could otherwise be inherited from the caller and hand the first copy a
        // parent or a payload, and it would not stop at the refusal the test waits for.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("MEROVAN_PARENT_PID");
        env.remove("MEROVAN_UPDATE_PAYLOAD");
        first.setProcessEnvironment(env);
        first.setProgram(QString::fromStdString((bin / "updater").string()));
        first.start();
        ASSERT_TRUE(first.waitForStarted(60000));
        log = home / ".local" / "share" / "merovan" / "updater.log";
        // Without a hand-over the first copy shows its refusal and waits for its button.
        bool ended = false;
        // Two outcomes end the wait: the refusal is in the log, so this copy holds its port, or
        // the process is gone. The state is checked as well because waitForFinished returns false
        // for a process that has already ended.
        ASSERT_TRUE(updater::test::eventually(
            [&] {
                refused = updater::test::read_file(log).find("missing payload. Aborting.") != std::string::npos;
                ended = !refused && (first.waitForFinished(10) || first.state() == QProcess::NotRunning);
                return refused || ended;
            },
            std::chrono::seconds(60)));
        // An early end is accepted only when the output begins with the second copy's line, so a
        // crash at start is not taken for a busy port.
        if (ended) {
            EXPECT_EQ(first.readAllStandardOutput().toStdString().rfind("Updater is already running.", 0), 0u);
        }
    }
    ASSERT_TRUE(refused) << "no free port for ten trees";

    // Same binary path, hence the same port, and the same HOME. The full output is compared, so
    // any additional line fails the test.
    std::string output;
    const int status = updater::test::run({(bin / "updater").string()}, &output,
                                          {{"HOME", home.string()}, {"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "Updater is already running. Existing window activated.\n");
    EXPECT_EQ(first.state(), QProcess::Running);

    // With the multiline option ^ and $ match at each line, so the refusal is found wherever it
    // stands in the log.
    const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - \\[WARNING\\] - updater - "
                       "Updater launched directly or missing payload\\. Aborting\\.$"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(QString::fromStdString(updater::test::read_file(log))).hasMatch());
    // The first copy would go on waiting for its button, so it is killed, and given time to end
    // before its folder goes.
    first.kill();
    first.waitForFinished(5000);
}
