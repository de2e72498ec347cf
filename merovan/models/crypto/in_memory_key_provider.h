#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "merovan/models/crypto/key_provider.h"

namespace merovan {

// A credential store held in memory, for tests and benchmarks. It counts the
// store accesses and can be told to fail, or have its entry changed behind
// the memory copy (as another process replacing the key would).
class InMemoryKeyProvider : public KeyProvider {
public:
    InMemoryKeyProvider() = default;
    explicit InMemoryKeyProvider(std::string secret);

    // Changes the stored entry without touching the memory copy.
    void set_stored_secret(std::optional<std::string> secret);
    std::optional<std::string> stored_secret() const;
    // Non-empty: every read and write fails with this text.
    void set_failure(std::string error);

    int read_count() const { return reads_.load(); }
    int write_count() const { return writes_.load(); }

protected:
    KeyLookup do_read_secret() override;
    Status do_write_secret(std::string_view secret) override;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> secret_;
    std::string failure_;
    std::atomic<int> reads_{0};
    std::atomic<int> writes_{0};
};

}  // namespace merovan
