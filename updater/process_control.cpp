/*
 * Tells whether a process id still belongs to the main program, and ends that process. Identity
 * rests on the executable's path: the expected path is resolved once in the constructor, and the
 * path the system reports for an id is resolved the same way before the two are compared. The
 * running test and the termination both rely on that comparison, so a live process with another
 * executable counts as not running. Ids of zero or below are turned away early, since POSIX `kill`
 * would take them as process groups.
 */
#include "process_control.h"

#include "updater_log.h"

#include <QProcess>
#include <QString>

#include <cerrno>
#include <iterator>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <libproc.h>
#endif

namespace updater {

namespace fs = std::filesystem;

namespace {

// Symlinks in the part of the path that exists are resolved and the rest is only normalised, so a
// path whose file is gone can still be compared. On an error the path is used as given.
fs::path canonical_or_same(const fs::path& path)
{
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path : canonical;
}

#if defined(__linux__)
// A handle on the process itself: a signal sent through it can never reach
// a later process that was given the same id.
int open_pidfd(std::int64_t pid)
{
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    // Gives -1 when the kernel refuses or lacks the call; the caller then falls back to plain
    // `kill`.
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    return -1;
#endif
}
#endif

}  // namespace

SystemProcessControl::SystemProcessControl(fs::path expected_executable)
    : expected_(canonical_or_same(expected_executable))
{
}

std::optional<fs::path> SystemProcessControl::executable_of(std::int64_t pid)
{
    if (pid <= 0)
        return std::nullopt;
#if defined(__linux__)
    std::error_code ec;
    fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec)
        return std::nullopt;
    // A replaced or removed executable still names its old path.
    std::string text = target.string();
    // Linux adds this suffix to the link target: "/opt/m/app (deleted)" is cut to "/opt/m/app",
    // which can still equal the expected path.
    constexpr std::string_view deleted = " (deleted)";
    if (text.ends_with(deleted))
        text.resize(text.size() - deleted.size());
    return fs::path(text);
#elif defined(__APPLE__)
    char buffer[PROC_PIDPATHINFO_MAXSIZE];
    if (proc_pidpath(static_cast<int>(pid), buffer, sizeof buffer) <= 0)
        return std::nullopt;
    return fs::path(buffer);
#elif defined(_WIN32)
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return std::nullopt;
    wchar_t buffer[MAX_PATH * 4];
    // Goes in as the capacity, 1040 characters (260 * 4), and comes back as the length without the
    // terminator, which is why the result is built from buffer and size.
    DWORD size = static_cast<DWORD>(std::size(buffer));
    const BOOL ok = QueryFullProcessImageNameW(process, 0, buffer, &size);
    CloseHandle(process);
    if (!ok)
        return std::nullopt;
    return fs::path(std::wstring(buffer, size));
#else
    return std::nullopt;
#endif
}

bool SystemProcessControl::_pid_alive_windows(std::int64_t pid)
{
#if defined(_WIN32)
    HANDLE process = OpenProcess(0x00100000 /* SYNCHRONIZE */, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    // The zero wait returns at once. A result of 0 means the process has ended, which must be
    // asked because an ended process can still be opened while someone holds a handle to it.
    const DWORD wait = WaitForSingleObject(process, 0);
    CloseHandle(process);
    return wait != 0;
#else
    (void)pid;
    return false;
#endif
}

bool SystemProcessControl::runs_expected(std::int64_t pid) const
{
    // A process whose executable cannot be read counts as not the expected one, so it is left
    // alone.
    const std::optional<fs::path> actual = executable_of(pid);
    if (!actual)
        return false;
#if defined(_WIN32)
    // Windows paths compare without regard to case.
    const QString a = QString::fromStdWString(canonical_or_same(*actual).wstring());
    const QString b = QString::fromStdWString(expected_.wstring());
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return canonical_or_same(*actual) == expected_;
#endif
}

// On POSIX, signal 0 delivers nothing and only tests the id.
bool SystemProcessControl::is_alive(std::int64_t pid)
{
    if (pid <= 0)
        return false;
#if defined(_WIN32)
    return _pid_alive_windows(pid);
#else
    // EPERM: it lives, but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

bool SystemProcessControl::_is_process_running(std::int64_t pid)
{
    return is_alive(pid) && runs_expected(pid);
}

// True also covers the cases with nothing to end: an invalid id, or a process that is not the main
// program. On POSIX, true after a signal means that it was sent, not that the process has already
// gone.
bool SystemProcessControl::_terminate_process(std::int64_t pid, bool forced)
{
    if (pid <= 0)
        return true;
#if defined(_WIN32)
    if (!runs_expected(pid))
        return true;
    QProcess taskkill;
    taskkill.setProgram(QStringLiteral("taskkill"));
    QStringList arguments{QStringLiteral("/PID"), QString::number(pid)};
    if (forced)
        arguments << QStringLiteral("/F");
    taskkill.setArguments(arguments);
    taskkill.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
    taskkill.start();
    // Blocks the caller for up to 10 seconds.
    taskkill.waitForFinished(10000);
    return true;
#else
    const int signal = forced ? SIGKILL : SIGTERM;
#if defined(__linux__) && defined(SYS_pidfd_send_signal)
    // The handle is opened before the executable is checked. In the other order the id could pass
    // to another process between the check and the opening.
    const int pidfd = open_pidfd(pid);
    if (pidfd >= 0) {
        // The handle pins the process: if it is the main program now, the signal reaches it and no other.
        bool ok = true;
        if (runs_expected(pid))
            ok = ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
        ::close(pidfd);
        return ok;
    }
#endif
    if (!runs_expected(pid))
        return true;
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
#endif
}

}  // namespace updater
