#pragma once

#include <QString>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// The password policy of local user accounts: six rules, checked one by one
// for the live requirement list of a form and all together before a
// password is accepted. Characters are counted as Unicode code points.
class PasswordValidator {
public:
    static constexpr std::string_view SPECIAL_CHARACTERS = "!#%$@?-_|&*+=";
    static constexpr int MIN_LENGTH = 12;

    // Context values by name (user name, system name, ...); empty ones are ignored.
    using Context = std::map<QString, QString>;
    // Rule name to a value, in rule order.
    template <typename T>
    using RuleMap = std::vector<std::pair<std::string, T>>;

    // "length", "uppercase", "lowercase", "number", "special_char", "no_contextual".
    static const std::vector<std::string>& RULES();

    // The texts come from the catalogue through `text`, at each call.
    explicit PasswordValidator(TextLookup text) : text_(std::move(text)) {}

    // Every rule evaluated.
    RuleMap<bool> get_validation_status(const QString& password, const Context& context = {}) const;
    bool is_valid_password(const QString& password, const Context& context = {}) const;
    // The requirement texts in the active language, read at each call.
    RuleMap<QString> get_validation_messages() const;

    static bool validate_length(const QString& password);
    static bool validate_uppercase(const QString& password);
    static bool validate_lowercase(const QString& password);
    static bool validate_number(const QString& password);
    static bool validate_special_char(const QString& password);
    // No non-empty context value occurs in the text, ignoring letter case.
    static bool validate_no_contextual(const QString& text, const Context& context);

    // The value of a rule in a map of rule results; false when absent.
    static bool passed(const RuleMap<bool>& status, std::string_view rule);

private:
    TextLookup text_;
};

}  // namespace merovan
