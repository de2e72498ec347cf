#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace merovan::test {

// One disabled test of this test program run in a child process, with this
// process's environment and some more, its standard output on a pipe: the
// tests that kill a synchronisation half-way run it there. A plain fork and
// exec: QProcess uses vfork, whose child runs in the parent's memory, which
// the thread sanitizer cannot follow (it then reports false races).
class ChildTestRun {
public:
    // Starts the test named `test` ("Suite.DISABLED_Name"); each of
    // `environment` is "NAME=value".
    ChildTestRun(const std::string& test, const std::vector<std::string>& environment);
    // A child still running is killed and waited for.
    ~ChildTestRun();
    ChildTestRun(const ChildTestRun&) = delete;
    ChildTestRun& operator=(const ChildTestRun&) = delete;

    bool started() const { return pid_ > 0 || ended_; }

    // The next line the child printed, without its end; nothing once its
    // output ended or when no whole line came within `within`.
    std::optional<std::string> next_line(std::chrono::milliseconds within);

    void kill();
    // Waits for the child to end; its wait status (as waitpid gives it).
    int wait();
    // Whether it ended by SIGKILL (once waited for).
    bool killed() const;

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace merovan::test
