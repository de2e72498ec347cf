#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

namespace updater {

// "updater.log": appended in UTF-8, INFO and above, one line per record:
//   2026-01-31 14:05:09 - [INFO] - updater - message
class UpdaterLog {
public:
    // Opens the file for appending and routes every Qt log record to it.
    // False when the file cannot be opened.
    static bool open(const std::filesystem::path& file);
    static void close();

    static std::string format_line(QtMsgType type, std::string_view logger, std::string_view message,
                                   const QDateTime& when);
    static const char* level_name(QtMsgType type);

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
};

}  // namespace updater
