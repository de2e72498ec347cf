#include "merovan/views/widgets/ui_thread.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

namespace merovan {

namespace {
Q_LOGGING_CATEGORY(lc, "ui_thread")
}  // namespace

void UiThread::post(QObject* context, std::function<void()> fn)
{
    // Queued on the context: Qt drops the call when the context is destroyed first.
    if (context && QCoreApplication::instance())
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void UiThread::post(std::function<void()> fn)
{
    post(QCoreApplication::instance(), std::move(fn));
}

bool UiThread::is_ui_thread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void UiThread::log_failure(const char* what)
{
    qCDebug(lc) << "A call on the UI thread failed:" << what;
}

}  // namespace merovan
