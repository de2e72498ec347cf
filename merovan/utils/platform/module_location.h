#pragma once

#include <filesystem>

namespace merovan {

// Where the code of this process lies on the disk.
class ModuleLocation {
public:
    // The file of the executable or shared library that holds the address
    // (a function of its own, say): dladdr on POSIX, GetModuleHandleExW and
    // GetModuleFileNameW on Windows. Empty when the system cannot say.
    static std::filesystem::path of_address(const void* address);
};

}  // namespace merovan
