/*
 * Gives the update tests a security model with its key in memory and a host that records dialogs
 * instead of showing them. The checks call the host through UpdateHost, and the test reads the
 * records afterwards.
 */
#pragma once

#include <QDate>
#include <QString>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "merovan/controllers/app/update_controller.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/crypto/in_memory_key_provider.h"

namespace merovan::test {

// A security model over a fresh in-memory key.
inline SecurityModel memory_security()
{
    auto provider = std::make_shared<InMemoryKeyProvider>();
    SecurityModel security(provider);
    // Throws when no key can be made, so a test stops here and not at a later, less clear
    // encryption error.
    if (const Status key = security.ensure_encryption_key(); !key)
        throw std::runtime_error("no key for the tests: " + key.message());
    return security;
}

// Records every dialog the update checks ask for and answers questions as told.
class RecordingUpdateHost : public UpdateHost {
public:
    struct Dialog {
        std::string kind;  // "error", "information", "question"
        QString title;
        QString text;
    };

    void show_error(const QString& title, const QString& text) override { add({"error", title, text}); }
    void show_information(const QString& title, const QString& text) override { add({"information", title, text}); }
    // Recorded before the answer is given. The stop token is ignored, so a stop request does not
    // change the answer.
    bool ask_question(const QString& title, const QString& text, std::stop_token) override
    {
        add({"question", title, text});
        return answer_yes;
    }
    // Runs the function at once on the calling thread; its effects are there when this returns.
    void run_on_ui(std::function<void()> fn) override { fn(); }
    void leave_for_updater() override { ++left_for_updater; }
    std::optional<std::string> catalogue_language() const override { return language; }

    // Returns a copy made under the lock, so the caller can go through it while further dialogs
    // are added.
    std::vector<Dialog> dialogs() const
    {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }

    // These fields are not covered by the mutex: set them before a check starts.
    bool answer_yes = false;
    int left_for_updater = 0;
    std::optional<std::string> language = "es";

private:
    void add(Dialog d)
    {
        std::lock_guard lock(mutex_);
        dialogs_.push_back(std::move(d));
    }
    mutable std::mutex mutex_;
    std::vector<Dialog> dialogs_;
};

}  // namespace merovan::test
