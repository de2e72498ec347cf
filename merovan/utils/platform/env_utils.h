#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace merovan {

// Development or production mode, and the one way the program reads its
// environment (replaceable in tests).
class EnvUtils {
public:
    using EnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;

    // Evaluated anew at every call: MEROVAN_BUILD_CHANNEL ("dev" / "prod",
    // trimmed, any case), else the first MEROVAN_ENV line of the file "DEV" in
    // the resource folder; production when neither decides or "DEV" cannot be read.
    static bool is_dev_environment();
    static bool is_dev_environment(const EnvironmentReader& environment, const QString& resource_folder);

    // A variable of the process environment, or of the reader installed for tests.
    static std::optional<std::string> get_env(const std::string& name);
    // Test seam: an empty reader restores the process environment.
    static void set_environment_reader(EnvironmentReader reader);
};

}  // namespace merovan
