#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace merovan {

// Values of the severity and category of a result code; records keep the texts.
struct ErrorSeverity {
    static constexpr std::string_view SUCCESS = "success";
    static constexpr std::string_view INFO = "info";
    static constexpr std::string_view WARNING = "warning";
    static constexpr std::string_view ERROR = "error";
};

struct ErrorCategory {
    static constexpr std::string_view VALIDATION = "validation";
    static constexpr std::string_view FORMAT = "format";
    static constexpr std::string_view SYSTEM = "system";
    static constexpr std::string_view SKIPPED = "skipped";
};

// One result code with the texts windows show for it.
struct ErrorInfo {
    std::string code;
    std::string short_description;
    std::string long_description;
    std::string category;
    std::string severity = std::string(ErrorSeverity::ERROR);
    std::optional<std::string> help_url;

    friend bool operator==(const ErrorInfo&, const ErrorInfo&) = default;
};

}  // namespace merovan
