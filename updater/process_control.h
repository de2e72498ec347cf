#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace updater {

// Tests and ends the main program's process. A process counts as the main
// program only while its executable is the expected one, so an unrelated
// process that took over a reused id is never waited for or ended.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // True while the process lives and runs the expected executable.
    virtual bool _is_process_running(std::int64_t pid) = 0;
    // Ends the process by force when it is the main program; false when that failed.
    virtual bool _terminate_process(std::int64_t pid, bool forced) = 0;
};

class SystemProcessControl : public ProcessControl {
public:
    explicit SystemProcessControl(std::filesystem::path expected_executable);

    bool _is_process_running(std::int64_t pid) override;
    bool _terminate_process(std::int64_t pid, bool forced) override;

    // The executable a live process runs; nothing when the process is gone
    // or cannot be inspected.
    static std::optional<std::filesystem::path> executable_of(std::int64_t pid);
    // Windows: OpenProcess with SYNCHRONIZE and a zero wait.
    static bool _pid_alive_windows(std::int64_t pid);
    // Whether any process with this id lives, whatever it runs.
    static bool is_alive(std::int64_t pid);

private:
    bool runs_expected(std::int64_t pid) const;

    std::filesystem::path expected_;
};

}  // namespace updater
