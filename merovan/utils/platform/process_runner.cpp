/*
 * Runs a program to its end, its output discarded, and reports how it went: not started, timed
 * out, crashed or finished with an exit code. A runner set for tests replaces the real process and
 * is shared by the whole program under a mutex.
 */
#include "merovan/utils/platform/process_runner.h"

#include <QProcess>

#include <mutex>

namespace merovan {

namespace {

struct RunnerState {
    std::mutex mutex;
    ProcessRunner::Runner runner;
};

RunnerState& state()
{
    static RunnerState s;
    return s;
}

}  // namespace

ProcessRunner::Result ProcessRunner::run(const QString& program, const QStringList& arguments, int timeout_ms)
{
    Runner runner;
    {
        std::lock_guard lock(state().mutex);
        // Copied so that the runner is called without the lock; it may take long or call
        // set_runner_for_tests itself.
        runner = state().runner;
    }
    if (runner)
        return runner(program, arguments);

    Result result;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::NotOpen);
    if (!process.waitForStarted()) {
        result.error = process.errorString();
        return result;
    }
    result.started = true;
    if (!process.waitForFinished(timeout_ms < 0 ? -1 : timeout_ms)) {
        // waitForFinished can also give false for a process that has already ended; only one still
        // running has timed out.
        if (process.state() != QProcess::NotRunning) {
            result.timed_out = true;
            result.error = QStringLiteral("timed out");
            process.kill();
            // Gives the killed process up to a second to go before its QProcess is destroyed.
            process.waitForFinished(1000);
            return result;
        }
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        result.error = QStringLiteral("crashed");
        return result;
    }
    result.exit_code = process.exitCode();
    if (result.exit_code != 0)
        result.error = QStringLiteral("exit status %1").arg(result.exit_code);
    return result;
}

void ProcessRunner::set_runner_for_tests(Runner runner)
{
    std::lock_guard lock(state().mutex);
    state().runner = std::move(runner);
}

}  // namespace merovan
