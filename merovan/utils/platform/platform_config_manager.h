#pragma once

#include <string>
#include <string_view>

namespace merovan {

// Which operating system and processor the program runs on, and the release
// platform key that the release service knows it by.
class PlatformConfigManager {
public:
    enum class Os { Windows, MacOS, Linux, Other };

    static Os current_os();
    static bool is_macos() { return current_os() == Os::MacOS; }
    static bool is_windows() { return current_os() == Os::Windows; }
    static bool is_linux() { return current_os() == Os::Linux; }

    // The operating system's machine type name in lower case ("x86_64", "arm64", "amd64").
    static std::string get_machine_architecture();
    static bool is_apple_silicon();

    // "macos-arm" / "macos-intel" on macOS, "windows" on Windows, "linux" on
    // Linux, the default target elsewhere.
    static std::string get_release_platform(std::string_view default_target = "windows");

    // The same rules for a given system and architecture.
    static bool is_apple_silicon_for(Os os, std::string_view architecture);
    static std::string release_platform_for(Os os, std::string_view architecture,
                                            std::string_view default_target = "windows");
};

}  // namespace merovan
