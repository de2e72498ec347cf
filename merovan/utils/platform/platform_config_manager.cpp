/*
 * Derives the release platform key from the operating system, fixed at compile time, and the
 * machine type, asked for at run time. The functions ending in _for hold the rules and take both
 * facts as arguments, so they answer for any system; their counterparts feed them the values of
 * this process.
 */
#include "merovan/utils/platform/platform_config_manager.h"
#include "merovan/utils/base/utf8_utils.h"

#include <QString>
#include <QSysInfo>
#include <QtGlobal>

#if !defined(Q_OS_WIN)
#include <sys/utsname.h>
#endif

namespace merovan {

PlatformConfigManager::Os PlatformConfigManager::current_os()
{
#if defined(Q_OS_WIN)
    return Os::Windows;
#elif defined(Q_OS_MACOS)
    return Os::MacOS;
#elif defined(Q_OS_LINUX)
    return Os::Linux;
#else
    return Os::Other;
#endif
}

std::string PlatformConfigManager::get_machine_architecture()
{
    std::string name;
#if defined(Q_OS_WIN)
    name = QSysInfo::currentCpuArchitecture().toStdString();
#else
    struct utsname info {};
    // Qt's name for the processor steps in when uname fails.
    if (uname(&info) == 0)
        name = info.machine;
    else
        name = QSysInfo::currentCpuArchitecture().toStdString();
#endif
    // The comparisons with "arm64" and "aarch64" are case-sensitive, so a name such as "ARM64" has
    // to be lowered here.
    return Utf8Utils::ascii_lowered(name);
}

bool PlatformConfigManager::is_apple_silicon_for(Os os, std::string_view architecture)
{
    return os == Os::MacOS && (architecture == "arm64" || architecture == "aarch64");
}

bool PlatformConfigManager::is_apple_silicon()
{
    return is_apple_silicon_for(current_os(), get_machine_architecture());
}

std::string PlatformConfigManager::release_platform_for(Os os, std::string_view architecture,
                                                        std::string_view default_target)
{
    switch (os) {
        case Os::MacOS:
            // On macOS any other architecture, an empty one included, gives "macos-intel".
            return is_apple_silicon_for(os, architecture) ? "macos-arm" : "macos-intel";
        case Os::Windows:
            return "windows";
        case Os::Linux:
            // A Linux build must never be handed a Windows release.
            return "linux";
        // Leaves the switch for the caller's default target.
        case Os::Other:
            break;
    }
    return std::string(default_target);
}

std::string PlatformConfigManager::get_release_platform(std::string_view default_target)
{
    return release_platform_for(current_os(), get_machine_architecture(), default_target);
}

}  // namespace merovan
