/*
 * Copies a `DetachedStart` onto a local `QProcess`, starts it detached and hands back either Qt's
 * error text or nothing.
 */
#include "process_starter.h"

#include <QProcess>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace updater {

std::optional<QString> start_detached(const DetachedStart& start)
{
    QProcess process;
    process.setProgram(start.program);
    process.setArguments(start.arguments);
    process.setWorkingDirectory(start.working_dir);
    process.setProcessEnvironment(start.environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#if defined(_WIN32)
    const DWORD flags = start.windows_flags;
    process.setCreateProcessArgumentsModifier([flags](QProcess::CreateProcessArguments* args) {
        // Added to the flags Qt has already set, not put in their place.
        args->flags |= flags;
        args->inheritHandles = FALSE;
    });
#endif
    // On POSIX a detached process runs in a session of its own.
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return process.errorString();
    // Written only after a successful start, so on failure the caller's variable keeps its old
    // value.
    if (start.started_pid)
        *start.started_pid = pid;
    return std::nullopt;
}

}  // namespace updater
