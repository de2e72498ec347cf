#include "merovan/utils/app/log_manager.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>
#include <mutex>

#include "merovan/utils/base/path_hiding_formatter.h"
#include "merovan/utils/platform/platform_paths.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace {

struct LogState {
    std::mutex mutex;
    std::FILE* file = nullptr;
    QString path;
    bool installed = false;
    QtMessageHandler previous = nullptr;
};

LogState& state()
{
    static LogState s;
    return s;
}

}  // namespace

QString LogManager::log_folder_for(const LogFolderInputs& in)
{
    using Os = PlatformConfigManager::Os;
    if (in.development_layout)
        return in.resource_folder;
    switch (in.os) {
        case Os::MacOS:
            return QDir(in.home_folder).filePath(QStringLiteral("Library/Logs/Merovan"));
        case Os::Linux:
            return QDir(in.home_folder).filePath(QStringLiteral(".local/share/merovan"));
        case Os::Windows:
        case Os::Other:
            break;
    }
    return in.executable_dir;
}

QString LogManager::log_folder()
{
    return log_folder_for(PlatformPaths::current_inputs());
}

const char* LogManager::level_name(QtMsgType type)
{
    switch (type) {
        case QtDebugMsg:
            return "DEBUG";
        case QtInfoMsg:
            return "INFO";
        case QtWarningMsg:
            return "WARNING";
        case QtCriticalMsg:
            return "ERROR";
        case QtFatalMsg:
            return "CRITICAL";
    }
    return "INFO";
}

bool LogManager::accepts(QtMsgType type, std::string_view category)
{
    if (type == QtDebugMsg)
        return false;
    if (type == QtInfoMsg && (category.starts_with("qt.text.font") || category.starts_with("qt.qpa.fonts")))
        return false;
    return true;
}

std::string LogManager::format_line(QtMsgType type, std::string_view category, int line, std::string_view message,
                                    const QDateTime& when)
{
    std::string out = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")).toStdString();
    out += " [";
    out += level_name(type);
    out += "] ";
    out += (category.empty() || category == "default") ? std::string_view("root") : category;
    out += " (Line:";
    out += std::to_string(line);
    out += ") - ";
    out += PathHidingFormatter::format_record_text(
        PathHidingFormatter::escape_record_text(UtilsModel::obfuscate_email(message)));
    return out;
}

void LogManager::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const std::string_view category = context.category ? context.category : "";
    if (!accepts(type, category))
        return;
    const std::string line =
        format_line(type, category, context.line, message.toStdString(), QDateTime::currentDateTime()) + "\n";
    std::lock_guard lock(state().mutex);
    std::FILE* out = state().file ? state().file : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

bool LogManager::configure(const QString& folder, bool skip_debug)
{
    bool opened = false;
    {
        std::lock_guard lock(state().mutex);
        if (state().file) {
            std::fclose(state().file);
            state().file = nullptr;
        }
        if (QDir().mkpath(folder)) {
            const QString path = QDir(folder).filePath(QString::fromUtf8(FILE_NAME));
            state().file = std::fopen(QFile::encodeName(path).constData(), "ab");
            if (state().file) {
                state().path = path;
                opened = true;
            }
        }
        if (!state().installed) {
            state().previous = qInstallMessageHandler(&LogManager::handler);
            state().installed = true;
        }
    }
    if (skip_debug)
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    if (!opened)
        qCritical().noquote() << "Cannot open the log file in" << folder;
    return opened;
}

void LogManager::shutdown()
{
    std::lock_guard lock(state().mutex);
    if (state().installed) {
        qInstallMessageHandler(state().previous);
        state().installed = false;
    }
    if (state().file) {
        std::fclose(state().file);
        state().file = nullptr;
    }
    state().path.clear();
}

QString LogManager::current_file()
{
    std::lock_guard lock(state().mutex);
    return state().path;
}

}  // namespace merovan
