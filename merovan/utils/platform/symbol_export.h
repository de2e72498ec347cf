#pragma once

// Marks a function as part of a shared library's interface: exported from
// the DLL on Windows, and visible on other systems, where the library's
// build hides every other symbol.
#if defined(_WIN32)
#define MEROVAN_SYMBOL_EXPORT __declspec(dllexport)
#else
#define MEROVAN_SYMBOL_EXPORT __attribute__((visibility("default")))
#endif
