/*
 * Checks a password against six independent rules and supplies the requirement text for each. The
 * rule functions are static and work on the text alone, apart from the contextual one, which also
 * takes the caller's values. Their results are gathered into a list of name and result pairs,
 * which the overall verdict and the lookup by rule name both walk. The rule names tie the parts
 * together, as they also form the catalogue keys of the texts.
 */
#include "merovan/models/accounts/password_validator.h"

#include <QChar>
#include <QList>

namespace merovan {

namespace {

template <typename Pred>
bool any_code_point(const QString& text, Pred pred)
{
    for (char32_t c : text.toUcs4())
        if (pred(c))
            return true;
    return false;
}

}  // namespace

const std::vector<std::string>& PasswordValidator::RULES()
{
    static const std::vector<std::string> rules = {"length", "uppercase",    "lowercase",
                                                   "number", "special_char", "no_contextual"};
    return rules;
}

bool PasswordValidator::validate_length(const QString& password)
{
    // Counting code points makes a character outside the basic plane, such as an emoji, count once
    // rather than as two UTF-16 units.
    return password.toUcs4().size() >= MIN_LENGTH;
}

bool PasswordValidator::validate_uppercase(const QString& password)
{
    return any_code_point(password, [](char32_t c) { return QChar::isUpper(c); });
}

bool PasswordValidator::validate_lowercase(const QString& password)
{
    return any_code_point(password, [](char32_t c) { return QChar::isLower(c); });
}

bool PasswordValidator::validate_number(const QString& password)
{
    return any_code_point(password, [](char32_t c) { return QChar::isDigit(c); });
}

bool PasswordValidator::validate_special_char(const QString& password)
{
    return any_code_point(password, [](char32_t c) {
        // The range test must precede the cast: U+0121 cut to one byte would become 0x21 and pass
        // as "!".
        return c < 128 && SPECIAL_CHARACTERS.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool PasswordValidator::validate_no_contextual(const QString& text, const Context& context)
{
    const QString lowered = text.toLower();
    for (const auto& [name, value] : context) {
        // Every text contains the empty string, so an unset value would otherwise reject all
        // passwords.
        if (value.isEmpty())
            continue;
        // Matches anywhere, not just whole words: the value "Ana" rejects a password containing
        // "banana".
        if (lowered.contains(value.toLower()))
            return false;
    }
    return true;
}

PasswordValidator::RuleMap<bool> PasswordValidator::get_validation_status(const QString& password,
                                                                          const Context& context) const
{
    // Names and order are repeated by hand from RULES(), so a new rule has to be added in both
    // places.
    return {
        {"length", validate_length(password)},
        {"uppercase", validate_uppercase(password)},
        {"lowercase", validate_lowercase(password)},
        {"number", validate_number(password)},
        {"special_char", validate_special_char(password)},
        {"no_contextual", validate_no_contextual(password, context)},
    };
}

bool PasswordValidator::is_valid_password(const QString& password, const Context& context) const
{
    for (const auto& [rule, ok] : get_validation_status(password, context))
        if (!ok)
            return false;
    return true;
}

PasswordValidator::RuleMap<QString> PasswordValidator::get_validation_messages() const
{
    RuleMap<QString> messages;
    for (const std::string& rule : RULES())
        messages.emplace_back(rule, QString::fromStdString(text_("password_" + rule + "_requirement")));
    return messages;
}

bool PasswordValidator::passed(const RuleMap<bool>& status, std::string_view rule)
{
    for (const auto& [name, ok] : status)
        if (name == rule)
            return ok;
    return false;
}

}  // namespace merovan
