#pragma once

#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace merovan::test {

// Collects every Qt log record while it lives (from any thread).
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
    // Records at this level (QtCriticalMsg is the ERROR level) whose message holds the text.
    std::size_t count(QtMsgType type, const std::string& contains = {}) const;
    bool contains(const std::string& text) const;
    // Records of that level and category.
    std::vector<Record> of(QtMsgType type, const std::string& category) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QtMessageHandler previous_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace merovan::test
