// Compiles on POSIX but not for Windows: the Windows check must refuse it.
#if defined(_WIN32)
#include <windows.h>

int broken()
{
    return ::NoSuchWindowsFunction();
}
#endif

int fine()
{
    return 0;
}
