/*
 * Turns QtKeychain's asynchronous jobs into blocking calls. A read or write passes two callbacks
 * to KeychainJobThread::run, one that builds the job and one that takes data out of it; both run
 * on the internal thread, and the outcome comes back through a promise. The thread starts with the
 * first job and needs an application object by then. Once stopped, it is not started again, and
 * later calls get an error outcome.
 */
#include "merovan/models/crypto/keychain_key_provider.h"
#include "merovan/utils/base/qt_text_utils.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace {
// Internal linkage: every source names its category lc.
Q_LOGGING_CATEGORY(lc, "keychain_key_provider")
}  // namespace

namespace merovan {

namespace {

struct JobOutcome {
    QKeychain::Error error = QKeychain::OtherError;
    QString error_text;
    QByteArray data;
};

// The one thread that runs QtKeychain jobs. QtKeychain queues jobs in a
// process-wide executor that belongs to the thread of the first job and
// is not thread-safe, so all jobs must start on the same, long-lived thread.
class KeychainJobThread {
public:
    // Allocated and never deleted, so the exit routine and late callers still find a live object
    // while other statics are being destroyed.
    static KeychainJobThread& instance()
    {
        static KeychainJobThread* self = new KeychainJobThread;  // lives until exit
        return *self;
    }

    // Runs a job made by `make` on the internal thread and waits for it.
    // `collect` reads the finished job on that thread.
    JobOutcome run(std::function<QKeychain::Job*()> make, std::function<void(QKeychain::Job*, JobOutcome&)> collect)
    {
        // Null when there is no application object or the thread has already been stopped; the
        // caller then gets an error instead of waiting.
        QObject* context = ensure_started();
        if (!context)
            return {QKeychain::NoBackendAvailable,
                    QStringLiteral("the credential store is not available (no application object or shutting down)"),
                    {}};

        // Shared, because run can return early when the thread stops while the queued call or the
        // job still holds the promise. It also keeps the lambdas copyable, which a bare
        // std::promise would not.
        auto promise = std::make_shared<std::promise<JobOutcome>>();
        std::future<JobOutcome> future = promise->get_future();
        const bool posted = QMetaObject::invokeMethod(
            context,
            [make = std::move(make), collect = std::move(collect), promise] {
                QKeychain::Job* job = make();
                // The finished handler deletes the job itself, so automatic deletion has to be off
                // or the job would be deleted twice.
                job->setAutoDelete(false);
                job->setInsecureFallback(false);
                QObject::connect(job, &QKeychain::Job::finished, job, [collect, promise](QKeychain::Job* j) {
                    JobOutcome outcome;
                    outcome.error = j->error();
                    outcome.error_text = j->errorString();
                    // A failed job has no data worth reading, so only the error code and its text
                    // are passed on.
                    if (outcome.error == QKeychain::NoError)
                        collect(j, outcome);
                    promise->set_value(std::move(outcome));
                    // Deferred deletion, because the job is still emitting its finished signal
                    // here.
                    j->deleteLater();
                });
                job->start();
            },
            Qt::QueuedConnection);
        if (!posted)
            return {QKeychain::OtherError, QStringLiteral("cannot reach the credential store thread"), {}};

        // No time limit: the store may be waiting for the user to unlock it.
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            // Once the event loop has ended, a queued job may never finish. Checking the flag
            // every 100 ms keeps the caller from waiting forever.
            if (stopped_.load())
                return {QKeychain::OtherError, QStringLiteral("the credential store thread stopped"), {}};
        }
        return future.get();
    }

private:
    // The mutex makes concurrent first callers share one thread. The returned object lives on that
    // thread and serves only as the target for queued calls.
    QObject* ensure_started()
    {
        std::lock_guard lock(mutex_);
        if (stopped_.load())
            return nullptr;
        if (thread_)
            return context_;
        if (!QCoreApplication::instance())
            return nullptr;
        // Not a registry worker: the event loop QtKeychain's jobs need, quit and joined when the application goes.
        thread_ = new QThread;
        thread_->setObjectName(QStringLiteral("merovan-keychain"));
        context_ = new QObject;
        context_->moveToThread(thread_);
        thread_->start();
        // Post routines run while the QCoreApplication is being destroyed, so the thread is joined
        // at that point.
        qAddPostRoutine(&KeychainJobThread::stop_at_exit);
        return context_;
    }

    static void stop_at_exit() { instance().stop(); }

    void stop()
    {
        std::lock_guard lock(mutex_);
        // Set before the thread quits, so waiting callers give up and ensure_started refuses to
        // create another thread.
        stopped_.store(true);
        if (!thread_)
            return;
        thread_->quit();
        // The wait must come before the deletes: destroying a running QThread is fatal, and the
        // context object must not go while its thread could still deliver calls to it.
        thread_->wait();
        delete context_;
        delete thread_;
        context_ = nullptr;
        thread_ = nullptr;
    }

    std::mutex mutex_;
    std::atomic<bool> stopped_{false};
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
};

}  // namespace

KeychainKeyProvider::KeychainKeyProvider(QString service, QString account)
    : service_(std::move(service)), account_(std::move(account))
{
}

KeyLookup KeychainKeyProvider::do_read_secret()
{
    // Local copies are captured in place of `this`, so a job still queued after run gave up does
    // not depend on this provider.
    const QString service = service_;
    const QString account = account_;
    JobOutcome outcome = KeychainJobThread::instance().run(
        [service, account]() -> QKeychain::Job* {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        },
        [](QKeychain::Job* job, JobOutcome& out) {
            // The cast holds because the callback above built this same job as a ReadPasswordJob.
            out.data = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
        });
    switch (outcome.error) {
        case QKeychain::NoError:
            return KeyLookup::found(outcome.data.toStdString());
        // Kept apart from the errors below: a missing entry makes the base class drop its memory
        // copy, while an error keeps it.
        case QKeychain::EntryNotFound:
            return KeyLookup::no_entry();
        default:
            qCWarning(lc) << "Reading the credential store failed:" << outcome.error_text;
            return KeyLookup::failure(outcome.error_text.toStdString());
    }
}

Status KeychainKeyProvider::do_write_secret(std::string_view secret)
{
    const QString service = service_;
    const QString account = account_;
    const QString text = QtTextUtils::from_utf8(secret);
    JobOutcome outcome = KeychainJobThread::instance().run(
        [service, account, text]() -> QKeychain::Job* {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            job->setTextData(text);
            return job;
        },
        [](QKeychain::Job*, JobOutcome&) {});
    // A finished write has nothing to collect, so the error code alone decides the result.
    if (outcome.error == QKeychain::NoError)
        return Status::success();
    qCWarning(lc) << "Writing the credential store failed:" << outcome.error_text;
    return Status::failure("key_store_write", outcome.error_text.toStdString());
}

}  // namespace merovan
