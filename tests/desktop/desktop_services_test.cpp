#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <set>

#include "merovan/utils/platform/desktop_file_utils.h"
#include "merovan/utils/platform/cross_platform_sound_manager.h"
#include "merovan/utils/platform/process_runner.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_printers.h"

using namespace merovan;
using Os = PlatformConfigManager::Os;
using Sounds = CrossPlatformSoundManager;

namespace {

// Records every command instead of running it.
class RecordingRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
    };
    explicit RecordingRunner(int exit_code = 0)
    {
        // The lambda holds a pointer to this object, so keep the runner as a plain local. A copy
        // would not be the one recording, and destroying that copy would clear the hook for the
        // original too.
        ProcessRunner::set_runner_for_tests([this, exit_code](const QString& program, const QStringList& arguments) {
            calls.push_back({program, arguments});
            ProcessRunner::Result result;
            result.started = true;
            result.exit_code = exit_code;
            // A non-zero code models a command that started and then failed: code 4 gives started
            // = true and the error "exit status 4".
            if (exit_code != 0)
                result.error = QStringLiteral("exit status %1").arg(exit_code);
            return result;
        });
    }
    // Puts an empty function in place of the lambda, which would otherwise point at a destroyed
    // object when a later test runs a command.
    ~RecordingRunner() { ProcessRunner::set_runner_for_tests({}); }
    std::vector<Call> calls;
};

}  // namespace

TEST(DesktopFileUtils, OpensWithTheSystemCommandAndOneArgument)
{
    if (!PlatformConfigManager::is_linux())
        GTEST_SKIP() << "checks the Linux command";
    RecordingRunner runner;
    // Characters a shell would act on reach the command untouched.
    const QString path = QStringLiteral("/tmp/Mis DTE/fa ctura; rm -rf ~ $(id).pdf");
    open_file(path);
    // The assertion has to stop the test here, because the next lines index calls[0].
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, "xdg-open");
    // Comparing the whole list shows that the spaces and the semicolon did not split the path into
    // several arguments.
    EXPECT_EQ(runner.calls[0].arguments, QStringList{path});
}

TEST(DesktopFileUtils, AFailedOpenIsLoggedWithTheAddressMasked)
{
    if (!PlatformConfigManager::is_linux())
        GTEST_SKIP() << "checks the Linux command";
    RecordingRunner runner(4);
    test::LogCapture log;
    open_file(QStringLiteral("/data/ana.perez@example.com/2025/03"));
    EXPECT_EQ(log.count(QtWarningMsg, "Failed to open file/folder"), 1u);
    // The address is a folder name inside the path, so the path itself has to be masked before it
    // reaches the log.
    EXPECT_FALSE(log.contains("ana.perez@example.com"));
}

TEST(DesktopFileUtils, HidesOnlyExistingFoldersAndNothingOnLinux)
{
    RecordingRunner runner;
    QTemporaryDir dir;
    // This name is never created inside the fresh temporary folder, so no system may run a command
    // for it.
    hide_email_folder(QDir(dir.path()).filePath("missing"));
    EXPECT_TRUE(runner.calls.empty());
    hide_email_folder(dir.path());
    if (PlatformConfigManager::is_linux()) {
        EXPECT_TRUE(runner.calls.empty());
    }
}

TEST(CrossPlatformSoundManager, SoundTablesPerSystem)
{
    EXPECT_EQ(Sounds::windows_beep_for("success"), Sounds::MessageBeep::Ok);
    EXPECT_EQ(Sounds::windows_beep_for("error"), Sounds::MessageBeep::IconHand);
    EXPECT_EQ(Sounds::windows_beep_for("warning"), Sounds::MessageBeep::IconExclamation);
    EXPECT_EQ(Sounds::windows_beep_for("info"), Sounds::MessageBeep::IconAsterisk);
    EXPECT_EQ(Sounds::windows_beep_for("question"), Sounds::MessageBeep::IconQuestion);
    EXPECT_EQ(Sounds::windows_beep_for("other"), Sounds::MessageBeep::Ok);

    // Stands in for the file system. It leaves out paplay and the Linux error sound on purpose, so
    // that the fallback and the missing file can be tested.
    std::set<QString> present = {"/usr/bin/aplay", "/usr/bin/afplay", "/usr/share/sounds/alsa/Front_Left.wav",
                                 "/usr/share/sounds/alsa/Rear_Right.wav", "/System/Library/Sounds/Glass.aiff"};
    // Captures the set by reference, so the paplay entry inserted further down is seen by the
    // later lookups.
    const auto exists = [&present](const QString& path) { return present.count(path) > 0; };

    auto linux_success = Sounds::command_for(Os::Linux, "success", exists);
    ASSERT_TRUE(linux_success);
    EXPECT_EQ(linux_success->program, "/usr/bin/aplay");
    EXPECT_EQ(linux_success->arguments, QStringList{"/usr/share/sounds/alsa/Front_Left.wav"});
    present.insert("/usr/bin/paplay");
    EXPECT_EQ(Sounds::command_for(Os::Linux, "info", exists)->program, "/usr/bin/paplay");  // paplay first
    EXPECT_FALSE(Sounds::command_for(Os::Linux, "question", exists));  // no sound for questions on Linux
    EXPECT_FALSE(Sounds::command_for(Os::Linux, "error", exists));     // its file is missing
    // macOS plays questions and unknown types as "success".
    EXPECT_EQ(Sounds::command_for(Os::MacOS, "question", exists)->arguments,
              QStringList{"/System/Library/Sounds/Glass.aiff"});
    EXPECT_EQ(Sounds::command_for(Os::MacOS, "whatever", exists)->program, "/usr/bin/afplay");

    // Windows reports sound although the set holds no Windows file, while Linux depends on what
    // the lookup finds.
    EXPECT_TRUE(Sounds::sound_available_for(Os::Windows, exists));
    EXPECT_TRUE(Sounds::sound_available_for(Os::Linux, exists));
    EXPECT_FALSE(Sounds::sound_available_for(Os::Linux, [](const QString&) { return false; }));
    EXPECT_FALSE(Sounds::sound_available_for(Os::Other, exists));
}

TEST(CrossPlatformSoundManager, OneInstancePlaysThroughThePlayer)
{
    Sounds& sounds = Sounds::instance();
    EXPECT_EQ(&sounds, &Sounds::instance());
    // Installed before the first play call, so that commands are recorded rather than run.
    RecordingRunner runner;
    const bool played = sounds.play_system_sound("question");
    EXPECT_FALSE(sounds.is_linux && played);  // questions are silent on Linux
    const auto done = sounds.play_system_sound_async("success");
    // Waiting for the result ends the background play before runner.calls is read and before the
    // runner goes out of scope.
    const bool async_played = done.get();
    if (!sounds.sound_available) {
        EXPECT_FALSE(async_played);
    }
    // A host may lack a player or the sound file, so the recorded call is checked only when
    // playing succeeded. The player is not compared, since it depends on what is installed.
    if (sounds.is_linux && async_played) {
        ASSERT_FALSE(runner.calls.empty());
        EXPECT_EQ(runner.calls.back().arguments, QStringList{"/usr/share/sounds/alsa/Front_Left.wav"});
    }
}
