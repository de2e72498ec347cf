#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <string>
#include <string_view>

#include "merovan/utils/platform/platform_paths.h"

namespace merovan {

// The program's log: "merovan.log" in the log folder, appended in UTF-8, one
// line per record at INFO and above:
//   2026-01-31 14:05:09,123 [INFO] session (Line:42) - message
// The logger name is the record's Qt logging category ("root" for records
// without one); e-mail addresses are masked, control characters escaped (a
// record is one line, followed only by the lines of its trace) and the file
// paths of traces shortened before a line is written.
class LogManager {
public:
    static constexpr const char* FILE_NAME = "merovan.log";

    // The log folder is decided by the same facts as the data folder.
    using LogFolderInputs = PlatformPaths::DataPathInputs;
    // The project (resource) folder in the development layout; otherwise
    // ~/Library/Logs/Merovan, ~/.local/share/merovan, or the executable's folder.
    static QString log_folder_for(const LogFolderInputs& inputs);
    static QString log_folder();

    // Creates the folder, opens the log for appending and routes every Qt
    // log record to it. With skip_debug, debug statements are switched off
    // at the source (the file takes INFO and above either way). False when
    // the file cannot be opened; records then go to the standard error.
    [[nodiscard]] static bool configure(const QString& folder, bool skip_debug = true);
    // Flushes and closes the file and gives the records back to Qt's handler.
    static void shutdown();
    static QString current_file();

    // "DEBUG", "INFO", "WARNING", "ERROR" (Qt's critical level), "CRITICAL" (fatal).
    static const char* level_name(QtMsgType type);
    // Whether a record reaches the file: INFO and above, and the font
    // look-up chatter of the toolkit only from WARNING.
    static bool accepts(QtMsgType type, std::string_view category);
    // One line, without its line end.
    static std::string format_line(QtMsgType type, std::string_view category, int line, std::string_view message,
                                   const QDateTime& when);

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
};

}  // namespace merovan
