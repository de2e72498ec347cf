#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/base/status.h"

namespace merovan {

// What a credential store answered to a read.
struct KeyLookup {
    enum class Status {
        Found,    // the secret is in `secret`
        NoEntry,  // the store works and holds no such entry
        Error,    // the store could not answer (locked, unavailable, denied...); reason in `error`
    };
    Status status = Status::NoEntry;
    std::string secret;
    std::string error;

    static KeyLookup found(std::string secret) { return {Status::Found, std::move(secret), {}}; }
    static KeyLookup no_entry() { return {Status::NoEntry, {}, {}}; }
    static KeyLookup failure(std::string error) { return {Status::Error, {}, std::move(error)}; }
    bool is_found() const { return status == Status::Found; }
};


// Reads and writes the one secret of the installation (service "merovan",
// account "encryption_key") in a credential store. Synchronous and
// thread-safe: worker threads call it directly.
//
// A provider also keeps the secret in memory after the first successful
// read, so every SecurityModel over the same provider (the process-wide one
// in the program) reads the store once. Implementations only supply the raw
// store access (do_read_secret / do_write_secret).
class KeyProvider {
public:
    static constexpr std::string_view SERVICE_NAME = "merovan";
    static constexpr std::string_view KEY_NAME = "encryption_key";

    virtual ~KeyProvider();

    // Reads the store now, bypassing the memory copy (which a found secret refreshes).
    KeyLookup read_secret();
    // Writes the store; on success the memory copy becomes the new secret.
    Status write_secret(std::string_view secret);

    // The secret kept in memory, or the store's answer when none is kept yet.
    KeyLookup cached_secret();
    // One more read of the store after `stale_secret` failed to authenticate
    // some data: gives the store's current answer. When another thread has
    // already refreshed the memory copy since, that copy is given without a
    // second read. "No entry" drops the memory copy; an error keeps it.
    KeyLookup reread_secret(std::string_view stale_secret);
    // Drops the memory copy (the next use reads the store).
    void forget_cached_secret();

    // The provider that SecurityModel uses when none is given: set once at
    // start-up (tests set their own). Without one, a KeychainKeyProvider over
    // the operating system's store is made on first use.
    static std::shared_ptr<KeyProvider> default_provider();
    static void set_default_provider(std::shared_ptr<KeyProvider> provider);

protected:
    virtual KeyLookup do_read_secret() = 0;
    virtual Status do_write_secret(std::string_view secret) = 0;

private:
    KeyLookup guarded_read() noexcept;
    Status guarded_write(std::string_view secret) noexcept;
    KeyLookup read_and_remember();

    // store_mutex_ serialises store access (so concurrent first uses read
    // once); memory_mutex_ guards only the short copy in and out of memory.
    std::mutex store_mutex_;
    std::mutex memory_mutex_;
    std::optional<std::string> memory_;
};

}  // namespace merovan
