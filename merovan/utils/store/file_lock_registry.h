#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace merovan {

// One process-wide mutex per file (by canonical path), held around every
// read-modify-write of that file so that two windows or threads never lose
// each other's changes. Never hold two of them at once unless in path order.
class FileLockRegistry {
public:
    static std::string canonical_key(const std::filesystem::path& path);
    static std::mutex& mutex_for(const std::string& canonical_key);
};

}  // namespace merovan
