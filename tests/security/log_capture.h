#pragma once

#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

// Records the Qt log messages of its lifetime (one at a time per process).
class LogCapture {
public:
    struct Record {
        QtMsgType type;
        std::string category;
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const;
    // Records of that level and category.
    std::vector<Record> of(QtMsgType type, const std::string& category) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QtMessageHandler previous_;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};
