#pragma once

#include <QString>

#include "merovan/models/crypto/key_provider.h"

namespace merovan {

// The operating system's credential store through QtKeychain (Keychain on
// macOS, Credential Manager on Windows, the Secret Service on Linux), with
// the insecure plain-file fallback off.
//
// QtKeychain jobs are asynchronous and its job queue is not thread-safe, so
// every job of the process runs on one internal thread with its own event
// loop while the caller waits. That works the same from the UI thread and
// from worker threads without an event loop, and never spins a nested event
// loop on the caller's thread. Needs a QCoreApplication; the internal thread
// stops when it is destroyed.
class KeychainKeyProvider : public KeyProvider {
public:
    explicit KeychainKeyProvider(QString service = QString::fromUtf8(SERVICE_NAME.data(), SERVICE_NAME.size()),
                                 QString account = QString::fromUtf8(KEY_NAME.data(), KEY_NAME.size()));

    const QString& service() const { return service_; }
    const QString& account() const { return account_; }

protected:
    KeyLookup do_read_secret() override;
    Status do_write_secret(std::string_view secret) override;

private:
    QString service_;
    QString account_;
};

}  // namespace merovan
