#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "merovan/models/dte/error_info.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// The table of DTE result codes with their texts, severity, category and help
// page. Texts are looked up once, in the catalogue's language at construction;
// owners build a new handler after a language change. Read-only afterwards,
// so several threads may read one handler.
class DTEErrorHandler {
public:
    // Asks the desktop to open an address; true when the request was made.
    using UrlOpener = std::function<bool(const std::string& url)>;

    // `help_base_url` is the help site's address (a setting); without one no
    // code has a help page. `url_opener` asks the desktop (the views pass
    // DesktopBrowser::open_url); without one no page opens.
    explicit DTEErrorHandler(TextLookup translation_model, std::string help_base_url = {}, UrlOpener url_opener = {});

    const TextLookup& translation_model() const { return translation_model_; }
    // Every entry, in table order.
    const std::vector<ErrorInfo>& errors() const { return errors_; }

    const ErrorInfo* get_error_info(std::string_view code) const;
    // The code itself for an unknown code.
    std::string get_short_description(std::string_view code) const;
    std::string get_long_description(std::string_view code) const;
    // "error" for an unknown code.
    std::string get_severity(std::string_view code) const;
    // "system" for an unknown code.
    std::string get_category(std::string_view code) const;
    // False for an unknown code, a code without help page or a refused request.
    bool open_help_url(std::string_view code) const;

    // Matching entries in table order.
    std::vector<ErrorInfo> get_all_errors_by_category(std::string_view category) const;
    std::vector<ErrorInfo> get_all_errors_by_severity(std::string_view severity) const;

private:
    TextLookup translation_model_;
    UrlOpener url_opener_;
    std::vector<ErrorInfo> errors_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace merovan
