#include "log_capture.h"

#include <QString>

namespace {
LogCapture* g_active = nullptr;
}

LogCapture::LogCapture()
{
    g_active = this;
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous_);
    g_active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!g_active)
        return;
    std::lock_guard lock(g_active->mutex_);
    g_active->records_.push_back({type, context.category ? context.category : "", message.toStdString()});
}

std::vector<LogCapture::Record> LogCapture::records() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<LogCapture::Record> LogCapture::of(QtMsgType type, const std::string& category) const
{
    std::vector<Record> out;
    for (auto& r : records())
        if (r.type == type && r.category == category)
            out.push_back(r);
    return out;
}
