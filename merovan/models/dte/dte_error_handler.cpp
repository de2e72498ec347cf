/*
 * Holds the result codes in a fixed table of catalogue keys and turns it, once at construction,
 * into entries with their texts already resolved. The entries sit in a vector in table order, and
 * a hash index maps each code to its position there. The getters by code and the help-page opener
 * go through get_error_info and add their own fallback for an unknown code, while the two filters
 * scan the vector and hand out copies.
 */
#include "merovan/models/dte/dte_error_handler.h"

#include <QLoggingCategory>

#include <stdexcept>

#include "merovan/models/dte/dte_result_code.h"
#include "merovan/utils/base/qt_text_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "dte_error_handler")

struct Row {
    std::string_view code;
    std::string_view severity;
    std::string_view category;
    // Both are keys into the text catalogue, not texts; the constructor resolves them.
    std::string_view short_key;
    std::string_view long_key;
    std::string_view help_path;  // empty: no help page
};

// Row order is visible to callers through errors() and the filters. Codes must be unique: emplace
// keeps the first position of a repeated code, so a second row would show up in the filters but
// never in a lookup by code. Text keys may repeat, as the two "dte_not_belong_to_contributor" rows
// do with different severities and help pages.
constexpr Row kTable[] = {
    {DteResultCode::SUCCESS, ErrorSeverity::SUCCESS, ErrorCategory::VALIDATION, "success", "dte_valid", ""},
    {DteResultCode::ERROR_ENVIRONMENT, ErrorSeverity::ERROR, ErrorCategory::VALIDATION, "dte_in_test_environment",
     "dte_in_test_environment_long", "/errors/environment"},
    {DteResultCode::ERROR_SIGNATURE, ErrorSeverity::ERROR, ErrorCategory::VALIDATION, "invalid_digital_signature",
     "invalid_digital_signature_long", "/errors/signature"},
    {DteResultCode::ERROR_RECEPTION_STAMP, ErrorSeverity::ERROR, ErrorCategory::VALIDATION,
     "dte_missing_reception_stamp", "dte_missing_reception_stamp_long", "/errors/reception-stamp"},
    {DteResultCode::ERROR_CATEGORIZE_DOCUMENT, ErrorSeverity::ERROR, ErrorCategory::VALIDATION,
     "dte_not_belong_to_contributor", "dte_not_belong_to_contributor_long", "/errors/categorize-document"},
    {DteResultCode::ERROR_DUPLICATE_PERIOD, ErrorSeverity::ERROR, ErrorCategory::VALIDATION,
     "dte_duplicate_in_other_period", "dte_duplicate_in_other_period_long", "/errors/duplicate-period"},
    {DteResultCode::ERROR_MOVE_FAILED, ErrorSeverity::ERROR, ErrorCategory::SYSTEM, "dte_move_failed",
     "dte_move_failed_long", "/errors/move-failed"},
    {DteResultCode::ERROR_ROLLBACK_MOVE, ErrorSeverity::WARNING, ErrorCategory::SYSTEM, "dte_rollback_move",
     "dte_rollback_move_long", "/errors/rollback-move"},
    {DteResultCode::ERROR_INVALID_DATA, ErrorSeverity::ERROR, ErrorCategory::FORMAT, "dte_invalid_structure",
     "dte_invalid_structure_long", "/errors/invalid-data"},
    {DteResultCode::DTE_TYPE_INACTIVE, ErrorSeverity::INFO, ErrorCategory::VALIDATION, "dte_type_inactive",
     "dte_type_inactive_long", "/errors/dte-type-inactive"},
    {DteResultCode::DTE_PROTECTED, ErrorSeverity::INFO, ErrorCategory::VALIDATION, "dte_protected",
     "dte_protected_long", "/errors/dte-protected"},
    {DteResultCode::DTE_NOT_BELONG, ErrorSeverity::INFO, ErrorCategory::VALIDATION, "dte_not_belong_to_contributor",
     "dte_not_belong_to_contributor_long", "/errors/dte-not-business"},
};

}  // namespace

DTEErrorHandler::DTEErrorHandler(TextLookup translation_model, std::string help_base_url, UrlOpener url_opener)
    : translation_model_(std::move(translation_model)), url_opener_(std::move(url_opener))
{
    // Tests the member, since the parameter has been moved from by now. An empty std::function
    // would otherwise throw std::bad_function_call at the first lookup below.
    if (!translation_model_)
        throw std::invalid_argument("DTEErrorHandler needs a text catalogue");
    errors_.reserve(std::size(kTable));
    for (const Row& row : kTable) {
        ErrorInfo info;
        info.code = std::string(row.code);
        info.short_description = translation_model_(row.short_key);
        info.long_description = translation_model_(row.long_key);
        info.category = std::string(row.category);
        info.severity = std::string(row.severity);
        // The success row has no path, so its help_url stays unset even with a base address. The
        // two parts are joined as they are: the paths bring the leading slash, so the base should
        // not end in one.
        if (!row.help_path.empty() && !help_base_url.empty())
            info.help_url = help_base_url + std::string(row.help_path);
        // Must come before the push_back: the current size is the position the entry is about to
        // take (0 for the first), and info.code is gone once info is moved. Positions, unlike
        // pointers, also stay valid in a copy of the handler.
        index_.emplace(info.code, errors_.size());
        errors_.push_back(std::move(info));
    }
}

// The pointer leads into errors_, so it must not outlive the handler. Null means the code is
// unknown.
const ErrorInfo* DTEErrorHandler::get_error_info(std::string_view code) const
{
    auto it = index_.find(std::string(code));
    return it == index_.end() ? nullptr : &errors_[it->second];
}

std::string DTEErrorHandler::get_short_description(std::string_view code) const
{
    const ErrorInfo* info = get_error_info(code);
    return info ? info->short_description : std::string(code);
}

// The fallback is a fixed English sentence that does not come from the catalogue, whatever
// language the handler was built with.
std::string DTEErrorHandler::get_long_description(std::string_view code) const
{
    const ErrorInfo* info = get_error_info(code);
    return info ? info->long_description : "No detailed information found for code: " + std::string(code);
}

std::string DTEErrorHandler::get_severity(std::string_view code) const
{
    const ErrorInfo* info = get_error_info(code);
    return info ? info->severity : std::string(ErrorSeverity::ERROR);
}

std::string DTEErrorHandler::get_category(std::string_view code) const
{
    const ErrorInfo* info = get_error_info(code);
    return info ? info->category : std::string(ErrorCategory::SYSTEM);
}

bool DTEErrorHandler::open_help_url(std::string_view code) const
{
    const ErrorInfo* info = get_error_info(code);
    // These cases return without a log entry; only a help page that exists but could not be opened
    // is logged.
    if (!info || !info->help_url)
        return false;
    // A missing opener and one that returns false end the same way, in the warning below.
    if (url_opener_ && url_opener_(*info->help_url))
        return true;
    qCWarning(lc) << "Could not open the help page of" << QtTextUtils::from_utf8(code);
    return false;
}

// Compares the exact text, so a category that no entry carries gives an empty list.
std::vector<ErrorInfo> DTEErrorHandler::get_all_errors_by_category(std::string_view category) const
{
    std::vector<ErrorInfo> out;
    for (const ErrorInfo& info : errors_)
        if (info.category == category)
            out.push_back(info);
    return out;
}

std::vector<ErrorInfo> DTEErrorHandler::get_all_errors_by_severity(std::string_view severity) const
{
    std::vector<ErrorInfo> out;
    for (const ErrorInfo& info : errors_)
        if (info.severity == severity)
            out.push_back(info);
    return out;
}

}  // namespace merovan
