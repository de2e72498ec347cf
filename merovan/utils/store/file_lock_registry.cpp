/*
 * Turns a path into one absolute, normalized key and hands out one mutex per key, made on first
 * request and kept until the process ends.
 */
#include "merovan/utils/store/file_lock_registry.h"

#include <memory>
#include <unordered_map>

namespace merovan {

std::string FileLockRegistry::canonical_key(const std::filesystem::path& path)
{
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec)
        canonical = std::filesystem::absolute(path, ec).lexically_normal();
    return canonical.string();
}

std::mutex& FileLockRegistry::mutex_for(const std::string& key)
{
    static std::mutex registry_mutex;
    // Entries are never erased, so a returned reference stays good while the map grows.
    static std::unordered_map<std::string, std::unique_ptr<std::mutex>> registry;
    std::lock_guard guard(registry_mutex);
    auto& slot = registry[key];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

}  // namespace merovan
