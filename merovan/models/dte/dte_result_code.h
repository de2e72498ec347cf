#pragma once

#include <string_view>

namespace merovan {

// The outcome of processing one DTE (validation, classification, storing,
// moving, download, import), as the short upper-case text that result rows
// and batch results carry.
struct DteResultCode {
    static constexpr std::string_view SUCCESS = "SUCCESS";
    static constexpr std::string_view ERROR_ENVIRONMENT = "ERROR_ENVIRONMENT";
    static constexpr std::string_view ERROR_SIGNATURE = "ERROR_SIGNATURE";
    static constexpr std::string_view ERROR_RECEPTION_STAMP = "ERROR_RECEPTION_STAMP";
    static constexpr std::string_view ERROR_CATEGORIZE_DOCUMENT = "ERROR_CATEGORIZE_DOCUMENT";
    static constexpr std::string_view ERROR_DUPLICATE_PERIOD = "ERROR_DUPLICATE_PERIOD";
    static constexpr std::string_view ERROR_MOVE_FAILED = "ERROR_MOVE_FAILED";
    static constexpr std::string_view ERROR_ROLLBACK_MOVE = "ERROR_ROLLBACK_MOVE";
    static constexpr std::string_view ERROR_INVALID_DATA = "ERROR_INVALID_DATA";
    static constexpr std::string_view DTE_TYPE_INACTIVE = "DTE_TYPE_INACTIVE";
    static constexpr std::string_view DTE_PROTECTED = "DTE_PROTECTED";
    static constexpr std::string_view DTE_NOT_BELONG = "DTE_NOT_BELONG";

    // Codes that batch results may carry without an entry of their own; the
    // handlers answer them with their fallbacks.
    static constexpr std::string_view ERROR_BATCH_FAILED = "ERROR_BATCH_FAILED";
    static constexpr std::string_view ERROR_BATCH_INSERT = "ERROR_BATCH_INSERT";
    static constexpr std::string_view ERROR_BATCH_OPERATION = "ERROR_BATCH_OPERATION";
    static constexpr std::string_view ERROR_PROCESSING_DOCUMENT = "ERROR_PROCESSING_DOCUMENT";
    static constexpr std::string_view ERROR_DB_CONNECTION = "ERROR_DB_CONNECTION";
    static constexpr std::string_view ERROR_HISTORY_UPDATE = "ERROR_HISTORY_UPDATE";
    static constexpr std::string_view ERROR = "ERROR";
    static constexpr std::string_view SKIPPED = "SKIPPED";
};

}  // namespace merovan
