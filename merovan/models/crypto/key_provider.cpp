/*
 * Keeps one copy of the secret in memory in front of the raw store calls that a derived class
 * supplies. Reads of the store pass through read_and_remember, which brings the memory copy in
 * line with the answer, while a successful write replaces the copy directly. Where both mutexes
 * are needed, store_mutex_ is taken before memory_mutex_, and that order must stay to avoid a
 * deadlock.
 */
#include "merovan/models/crypto/key_provider.h"

#include <openssl/crypto.h>

#include "merovan/models/crypto/crypto_code.h"
#include "merovan/models/crypto/keychain_key_provider.h"

namespace merovan {

namespace {

// The bytes are overwritten before clear(), which only resets the length and may leave the old
// text in the buffer.
void wipe(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

std::mutex g_default_mutex;
std::shared_ptr<KeyProvider> g_default;

}  // namespace

KeyProvider::~KeyProvider()
{
    if (memory_)
        wipe(*memory_);
}

// The store's client may raise (a broken promise, memory): that is an error
// answer like any other, never an exception for the caller.
KeyLookup KeyProvider::guarded_read() noexcept
try {
    return do_read_secret();
} catch (...) {
    return KeyLookup::failure(CryptoCode::caught_failure().message());
}

Status KeyProvider::guarded_write(std::string_view secret) noexcept
try {
    return do_write_secret(secret);
} catch (...) {
    return CryptoCode::caught_failure();
}

// The caller holds store_mutex_. The slow store read runs before memory_mutex_ is taken, so
// threads that find a copy in memory need not wait for it. An Error answer matches neither branch
// and leaves the copy alone.
KeyLookup KeyProvider::read_and_remember()
{
    KeyLookup r = guarded_read();
    std::lock_guard lock(memory_mutex_);
    if (r.status == KeyLookup::Status::Found) {
        if (memory_)
            wipe(*memory_);
        memory_ = r.secret;
    } else if (r.status == KeyLookup::Status::NoEntry && memory_) {
        wipe(*memory_);
        memory_.reset();
    }
    return r;
}

KeyLookup KeyProvider::read_secret()
{
    std::lock_guard store(store_mutex_);
    return read_and_remember();
}

Status KeyProvider::write_secret(std::string_view secret)
{
    std::lock_guard store(store_mutex_);
    Status r = guarded_write(secret);
    // A failed write keeps the old copy in memory.
    if (r) {
        std::lock_guard lock(memory_mutex_);
        if (memory_)
            wipe(*memory_);
        memory_ = std::string(secret);
    }
    return r;
}

KeyLookup KeyProvider::cached_secret()
{
    {
        std::lock_guard lock(memory_mutex_);
        if (memory_)
            return KeyLookup::found(*memory_);
    }
    std::lock_guard store(store_mutex_);
    {
        // Another thread may have read the store while this one waited.
        std::lock_guard lock(memory_mutex_);
        if (memory_)
            return KeyLookup::found(*memory_);
    }
    return read_and_remember();
}

KeyLookup KeyProvider::reread_secret(std::string_view stale_secret)
{
    std::lock_guard store(store_mutex_);
    {
        std::lock_guard lock(memory_mutex_);
        // Example: two threads fail with "k1". The first rereads and stores "k2"; the second then
        // finds "k2" here, differing from its stale "k1", and skips the store.
        if (memory_ && *memory_ != stale_secret)
            return KeyLookup::found(*memory_);
    }
    return read_and_remember();
}

void KeyProvider::forget_cached_secret()
{
    std::lock_guard lock(memory_mutex_);
    if (memory_)
        wipe(*memory_);
    memory_.reset();
}

std::shared_ptr<KeyProvider> KeyProvider::default_provider()
{
    std::lock_guard lock(g_default_mutex);
    // Setting a null provider makes the next call here create a new KeychainKeyProvider.
    if (!g_default)
        g_default = std::make_shared<KeychainKeyProvider>();
    return g_default;
}

void KeyProvider::set_default_provider(std::shared_ptr<KeyProvider> provider)
{
    std::lock_guard lock(g_default_mutex);
    g_default = std::move(provider);
}

}  // namespace merovan
