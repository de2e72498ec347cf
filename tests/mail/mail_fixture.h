#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "merovan/models/mail/download_event.h"
#include "merovan/models/mail/email_account_config.h"
#include "merovan/models/mail/email_client_base.h"
#include "merovan/models/mail/thread_event.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/base/generator.h"
#include "tests/support/fake_clock.h"
#include "tests/support/local_store_fixture.h"

namespace merovan::test {

// The tests' clock (FakeClock) at a UTC day and hour.
class FixedClock : public FakeClock {
public:
    explicit FixedClock(time_point now) : FakeClock(now) {}
    static time_point at(int year, int month, int day, int hour = 12);  // UTC
};

// A fresh data folder (the session's), the Spanish catalogue, and what the
// mail clients share; back-off pauses are recorded instead of slept.
class MailTest : public LocalStoreTest {
protected:
    void SetUp() override;

    MailClientServices services();
    MailEnvironment environment();
    std::filesystem::path downloads() const { return dir.path() / "downloads"; }
    // An account folder under the download location named by the address.
    std::string account_folder(const std::string& address) const { return (downloads() / address).string(); }
    static std::unordered_set<std::string> business_numbers();
    // The DTE fixture of tests/data/dte/delivered as bytes.
    static std::string delivered(const std::string& stem);
    static std::string code_of(const std::string& stem);

    // Pulls the whole stream.
    static std::vector<DownloadEvent> drain(Generator<DownloadEvent> stream);
    static std::vector<std::string> types(const std::vector<DownloadEvent>& events);
    static const DownloadEvent* first(const std::vector<DownloadEvent>& events, DownloadEvent::Type type);
    static std::size_t count(const std::vector<DownloadEvent>& events, DownloadEvent::Type type);

    // Files under a folder, relative, sorted.
    static std::vector<std::string> files_under(const std::filesystem::path& folder);
    // A downloaded file read back (deciphered unless plain).
    std::string read_download(const std::filesystem::path& path, bool plain = false) const;

    Json filters(bool plain = true) const;

    // Signs a local user in and registers business 123 with these mail
    // accounts (address -> MailAccountRecord); the business's id.
    BigInt register_business(const Json& accounts);
    // The stored account of business 123, deciphered.
    Json stored_account(const std::string& address);

    SecurityModel security{context().keys()};
    // The OAuth client table the clients read.
    OAuthClientTable oauth_clients;
    // The clients' clock: 15 June 2026, noon UTC (the window runs from 15 June 2025).
    FixedClock clock{FixedClock::at(2026, 6, 15)};
    SharedEvent running = std::make_shared<ThreadEvent>(true);
    std::shared_ptr<std::vector<std::chrono::milliseconds>> sleeps =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
    std::shared_ptr<std::mutex> sleeps_guard = std::make_shared<std::mutex>();
    MailServiceSettings settings;
};

}  // namespace merovan::test
