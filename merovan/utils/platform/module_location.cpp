/*
 * Finds the file of the loaded module that contains a given address by asking the system's loader,
 * with an empty path for failure.
 */
#include "merovan/utils/platform/module_location.h"

#if defined(_WIN32)
#include <windows.h>

#include <string>
#else
#include <dlfcn.h>
#endif

namespace merovan {

std::filesystem::path ModuleLocation::of_address(const void* address)
{
#if defined(_WIN32)
    HMODULE module = nullptr;
    // Only asks: the module's reference count stays as it is.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module))
        return {};
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0)
            return {};
        // A cut-off name returns the full buffer size, so only a smaller length is complete. With
        // MAX_PATH at 260, a path of 300 characters fails once and fits after doubling to 520.
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);  // cut off: a longer path
    }
#else
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    return std::filesystem::path(info.dli_fname);
#endif
}

}  // namespace merovan
