#include "tests/support/log_capture.h"

#include <atomic>

namespace merovan::test {

namespace {
std::atomic<LogCapture*> g_active{nullptr};
}

LogCapture::LogCapture()
{
    g_active.store(this);
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous_);
    g_active.store(nullptr);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogCapture* self = g_active.load();
    if (!self)
        return;
    std::lock_guard guard(self->mutex_);
    self->records_.push_back(Record{type, context.category ? context.category : "", message.toStdString()});
}

std::vector<LogCapture::Record> LogCapture::records() const
{
    std::lock_guard guard(mutex_);
    return records_;
}

std::size_t LogCapture::count(QtMsgType type, const std::string& text) const
{
    std::lock_guard guard(mutex_);
    std::size_t n = 0;
    for (const auto& r : records_)
        if (r.type == type && (text.empty() || r.message.find(text) != std::string::npos))
            ++n;
    return n;
}

std::vector<LogCapture::Record> LogCapture::of(QtMsgType type, const std::string& category) const
{
    std::lock_guard guard(mutex_);
    std::vector<Record> out;
    for (const auto& r : records_)
        if (r.type == type && r.category == category)
            out.push_back(r);
    return out;
}

bool LogCapture::contains(const std::string& text) const
{
    std::lock_guard guard(mutex_);
    for (const auto& r : records_)
        if (r.message.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace merovan::test
