#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace merovan {

// Runs a program with an argument list (never through a command shell) and
// waits for it; its output is discarded. Replaceable in tests.
class ProcessRunner {
public:
    struct [[nodiscard]] Result {
        bool started = false;
        bool timed_out = false;
        int exit_code = -1;
        QString error;  // why it did not start or did not end normally
        bool ok() const { return started && !timed_out && exit_code == 0; }
    };
    using Runner = std::function<Result(const QString& program, const QStringList& arguments)>;

    // A negative timeout waits as long as the program runs; on a time-out
    // the program is killed.
    static Result run(const QString& program, const QStringList& arguments, int timeout_ms = -1);

    // Test seam: every run goes to the runner; an empty one restores real processes.
    static void set_runner_for_tests(Runner runner);
};

}  // namespace merovan
