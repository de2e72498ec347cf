/*
 * Runs one gtest test in a forked child and reads its standard output line by line through a pipe.
 * The constructor forks and keeps the pid and the read end; next_line() fills pending_ from the
 * pipe and cuts lines off it, while kill() and wait() act on the pid. Only wait() records the end,
 * so killed() is false until it has run.
 */
#include "tests/support/child_test_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>

namespace merovan::test {

namespace {

// The result borrows the strings' own buffers, so texts must outlive it unchanged; execve finds
// the end of each array by the closing null.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildTestRun::ChildTestRun(const std::string& test, const std::vector<std::string>& environment)
{
    // Made before the fork: the child only calls what is safe after it.
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e)
        env_texts.emplace_back(*e);
    env_texts.insert(env_texts.end(), environment.begin(), environment.end());
    std::vector<std::string> arg_texts = {QCoreApplication::applicationFilePath().toStdString(),
                                          "--gtest_also_run_disabled_tests", "--gtest_filter=" + test};
    std::vector<char*> envp = pointers(env_texts), argv = pointers(arg_texts);
    int out[2];
    // Both ends close at exec, but dup2 clears that flag on its copy, so the child keeps the pipe
    // only as its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid_ < 0) {
        ::close(out[0]);
        return;
    }
    output_ = out[0];
}

ChildTestRun::~ChildTestRun()
{
    if (pid_ > 0) {
        // The kill comes first, or wait() would block until the child ended by itself.
        kill();
        wait();
    }
    if (output_ >= 0)
        ::close(output_);
}

std::optional<std::string> ChildTestRun::next_line(std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        // Buffered lines come first, even with no time left: after a read of "one\ntw" this
        // returns "one" and keeps "tw" until its end arrives.
        if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (output_ < 0)
            return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd ready{output_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {  // the output ended (a last line without its end is no line)
            ::close(output_);
            output_ = -1;
            continue;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

void ChildTestRun::kill()
{
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

int ChildTestRun::wait()
{
    if (pid_ > 0) {
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        // Forgetting the pid keeps a later kill() from hitting a reused number, and a second
        // wait() just returns the kept status.
        pid_ = -1;
        ended_ = true;
    }
    return status_;
}

bool ChildTestRun::killed() const
{
    return ended_ && WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
}

}  // namespace merovan::test
