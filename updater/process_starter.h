#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace updater {

// One program started as a process of its own, which outlives the updater,
// with its standard streams discarded.
struct DetachedStart {
    QString program;
    QStringList arguments;
    QString working_dir;
    QProcessEnvironment environment;
    // Windows creation flags (a new process group, no console); elsewhere a new session.
    unsigned windows_flags = 0;
    // Receives the started process's id when set.
    qint64* started_pid = nullptr;
};

// Nothing when started, else the reason.
using ProcessStarter = std::function<std::optional<QString>(const DetachedStart&)>;

std::optional<QString> start_detached(const DetachedStart& start);

}  // namespace updater
