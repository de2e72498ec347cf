/*
 * Writes Qt's log records to a file. Opening installs a message handler and remembers the one it
 * replaced; closing puts that one back. The handler can be called from whichever thread logs, so
 * one mutex guards the file.
 */
#include "updater_log.h"

#include <cstdio>
#include <mutex>

Q_LOGGING_CATEGORY(lcUpdater, "updater")

namespace updater {

namespace {

struct LogState {
    std::mutex mutex;
    std::FILE* file = nullptr;
    QtMessageHandler previous = nullptr;
};

LogState& state()
{
    static LogState s;
    return s;
}

}  // namespace

const char* UpdaterLog::level_name(QtMsgType type)
{
    switch (type) {
        case QtDebugMsg:
            return "DEBUG";
        case QtInfoMsg:
            return "INFO";
        case QtWarningMsg:
            return "WARNING";
        // Qt's critical level is written as ERROR, and CRITICAL is kept for fatal records.
        case QtCriticalMsg:
            return "ERROR";
        case QtFatalMsg:
            return "CRITICAL";
    }
    return "INFO";
}

std::string UpdaterLog::format_line(QtMsgType type, std::string_view logger, std::string_view message,
                                    const QDateTime& when)
{
    std::string line = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    line += " - [";
    line += level_name(type);
    line += "] - ";
    line += logger;
    line += " - ";
    line += message;
    return line;
}

bool UpdaterLog::open(const std::filesystem::path& file)
{
#if defined(_WIN32)
    std::FILE* f = _wfopen(file.c_str(), L"ab");
#else
    std::FILE* f = std::fopen(file.c_str(), "ab");
#endif
    // A failed open changes neither the state nor the installed handler.
    if (!f)
        return false;
    std::lock_guard lock(state().mutex);
    if (state().file)
        std::fclose(state().file);
    state().file = f;
    state().previous = qInstallMessageHandler(&UpdaterLog::handler);
    return true;
}

void UpdaterLog::close()
{
    std::lock_guard lock(state().mutex);
    if (!state().file)
        return;
    // The handler is put back before the file closes; a record already waiting for the mutex then
    // finds no file and is dropped.
    qInstallMessageHandler(state().previous);
    std::fclose(state().file);
    state().file = nullptr;
}

void UpdaterLog::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg)
        return;
    const std::string_view category = context.category && std::string_view(context.category) != "default"
                                          ? std::string_view(context.category)
                                          : std::string_view("updater");
    const std::string line =
        format_line(type, category, message.toStdString(), QDateTime::currentDateTime()) + "\n";
    // Formatting is done before the lock. Nothing below may log through Qt, as the handler would
    // wait for its own mutex.
    std::lock_guard lock(state().mutex);
    if (!state().file)
        return;
    std::fwrite(line.data(), 1, line.size(), state().file);
    // Flushed per record, so the line survives the abort that follows a fatal message.
    std::fflush(state().file);
}

}  // namespace updater
