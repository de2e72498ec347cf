/*
 * Answers the base class's raw read and write calls from one optional string under a mutex. A set
 * failure text wins over the entry, so reads and writes both fail until it is emptied.
 */
#include "merovan/models/crypto/in_memory_key_provider.h"

namespace merovan {

InMemoryKeyProvider::InMemoryKeyProvider(std::string secret) : secret_(std::move(secret)) {}

void InMemoryKeyProvider::set_stored_secret(std::optional<std::string> secret)
{
    std::lock_guard lock(mutex_);
    secret_ = std::move(secret);
}

std::optional<std::string> InMemoryKeyProvider::stored_secret() const
{
    std::lock_guard lock(mutex_);
    return secret_;
}

void InMemoryKeyProvider::set_failure(std::string error)
{
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

KeyLookup InMemoryKeyProvider::do_read_secret()
{
    // Counted before the failure check, so a read that fails still counts as a store access.
    ++reads_;
    std::lock_guard lock(mutex_);
    if (!failure_.empty())
        return KeyLookup::failure(failure_);
    if (!secret_)
        return KeyLookup::no_entry();
    return KeyLookup::found(*secret_);
}

Status InMemoryKeyProvider::do_write_secret(std::string_view secret)
{
    ++writes_;
    std::lock_guard lock(mutex_);
    // Returning here leaves the stored entry as it was.
    if (!failure_.empty())
        return Status::failure("key_store_write", failure_);
    secret_ = std::string(secret);
    return Status::success();
}

}  // namespace merovan
