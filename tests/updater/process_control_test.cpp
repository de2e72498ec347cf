/*
 * Checks that process control acts on a process id only when the expected executable runs behind
 * it. Each test hands the id of a real /bin/sleep child to a SystemProcessControl built for one
 * path: the child's own, where the child is ended, or one in a temporary folder, where it must
 * live on.
 */
#include <gtest/gtest.h>

#include <QProcess>

#include "process_control.h"
#include "updater_fixtures.h"

using updater::SystemProcessControl;

namespace {

// A child that lives until it is ended.
struct Child {
    Child()
    {
        process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        process.waitForStarted(60000);
    }
    ~Child()
    {
        process.kill();
        process.waitForFinished(60000);
    }
    std::int64_t pid() const { return process.processId(); }
    QProcess process;
};

}  // namespace

TEST(ProcessControl, TheMainProgramIsRecognisedByItsExecutableAndEnded)
{
    Child child;
    ASSERT_GT(child.pid(), 0);
    SystemProcessControl control("/bin/sleep");  // resolved as the system resolves it
    EXPECT_EQ(SystemProcessControl::executable_of(child.pid()), std::filesystem::canonical("/bin/sleep"));
    EXPECT_TRUE(control._is_process_running(child.pid()));
    EXPECT_TRUE(control._terminate_process(child.pid(), true));
    EXPECT_TRUE(child.process.waitForFinished(60000));
    EXPECT_FALSE(control._is_process_running(child.pid()));
}

TEST(ProcessControl, AnotherProgramUnderTheIdIsNeitherWaitedForNorEnded)
{
    Child child;
    updater::test::TempFolder folder;
    SystemProcessControl control(folder / "bin" / "Merovan");
    EXPECT_FALSE(control._is_process_running(child.pid()));
    EXPECT_TRUE(control._terminate_process(child.pid(), true));
    EXPECT_FALSE(child.process.waitForFinished(300));
    // waitForFinished also returns false for a process that has already ended, so only the state
    // shows that the child survived.
    EXPECT_EQ(child.process.state(), QProcess::Running);

    EXPECT_FALSE(control._is_process_running(0));
    EXPECT_FALSE(control._is_process_running(-5));
}
