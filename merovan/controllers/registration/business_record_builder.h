#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/controllers/registration/user_registration_rules.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// What the business window's forms hold, without the widgets.
struct BusinessForm {
    std::string name_legal;
    std::string name_business;
    std::string phone_number;
    std::string cellphone_number;
    std::string economic_activity_code;  // resolved against the catalogue, or empty
    std::string business_line;
    Json location = Json::object();  // LocationPayload
    std::string nrc;                 // document numbers as cleaned by check_documents
    std::string nit;
    std::string dui;
    std::string theme_name;
    std::string theme_style;
    std::string service_key;         // the classification-service key; empty: none
    Json email_accounts = Json::object();
};

// The business registration rules: the document checks, the economic
// activity, the theme and the BusinessRecord as it is stored.
class BusinessRecordBuilder {
public:
    static constexpr std::string_view NRC_TYPE = "Registro de IVA";
    static constexpr std::string_view NIT_TYPE = "36";
    static constexpr std::string_view DUI_TYPE = "13";
    static constexpr std::string_view DEFAULT_THEME_NAME = "litera";
    static constexpr std::string_view DEFAULT_THEME_STYLE = "light";

    // THEMES_BY_STYLE: "dark" and "light" to their theme names, in order.
    static const std::vector<std::pair<std::string, std::vector<std::string>>>& THEMES_BY_STYLE();
    // The names of a style; the light ones for an empty or unknown style.
    static const std::vector<std::string>& themes_of(std::string_view style);
    // The theme form's first values from the stored ones: (style, name).
    static std::pair<std::string, std::string> initial_theme(std::string_view stored_name,
                                                             std::string_view stored_style);
    // The name kept when the style changes: the chosen one when it belongs to
    // the new style's names, else their first.
    static std::string name_for_style(std::string_view style, std::string_view chosen_name);

    // A document number without blanks and hyphens.
    static std::string clean_document(std::string_view number);

    // The documents in the order NRC, NIT, DUI, each cleaned into place:
    // NRC any digits (or empty), NIT empty or 14, 17, 9 or 10 digits, DUI
    // empty or 9 or 10 digits; an NRC or NIT of zeros only names no business
    // and is refused; NRC or NIT must be given.
    struct DocumentsCheck {
        std::optional<FormRefusal> refusal;  // invalid_id_format ({ID}) or at_least_one_document_is_required
        std::string id_name;                 // "NRC", "NIT" or "DUI" for invalid_id_format
    };
    static DocumentsCheck check_documents(std::string& nrc, std::string& nit, std::string& dui);

    // The first non-empty of NRC, NIT and DUI.
    static std::string business_document(std::string_view nrc, std::string_view nit, std::string_view dui);

    // The activity's description, or nothing for an unknown code.
    static std::optional<std::string> activity_description(std::string_view code);
    // The first code whose description equals the text ignoring case.
    static std::optional<std::string> activity_code_for(std::string_view description);
    // A stored activity completed from the catalogue: (code, description).
    static std::pair<std::string, std::string> loaded_activity(std::string_view code, std::string_view description);

    // The record in stored member order. The documents name the legal name
    // as stored; an empty service key is stored empty (no key).
    static Json create_dict(const BusinessForm& form);
    // A stored record as the forms show it: the activity completed from the
    // catalogue, each document by its type (other types ignored), the theme
    // as stored (style "light" when a stored theme lacks one) and the
    // accounts as stored.
    static BusinessForm loaded_form(const Json& record);
};

}  // namespace merovan
