/*
 * Checks the password rules one at a time, then the context rule by itself, then the messages that
 * go with the rules. The validator gets its texts through a lookup into the translations, so a
 * change of language there reaches it without building a new validator.
 */
#include <gtest/gtest.h>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/accounts/password_validator.h"
#include "tests/support/temp_dir.h"

using namespace merovan;

namespace {

// Gives the names of the failed rules in the validator's order; an empty list means that the
// password is accepted.
std::vector<std::string> failed_rules(const PasswordValidator& v, const QString& password,
                                      const PasswordValidator::Context& context = {})
{
    std::vector<std::string> failed;
    for (const auto& [rule, ok] : v.get_validation_status(password, context))
        if (!ok)
            failed.push_back(rule);
    return failed;
}

// The order of the members matters, because they are built as declared: translations needs the
// folder, and validator needs translations. The lookup is taken before SetUp loads the texts, so
// it has to find them when it is called.
class PasswordValidatorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(translations.set_all_translations()); }
    test::TempDir dir;
    TranslationsModel translations{"es", false, dir.path()};
    PasswordValidator validator{translations.lookup()};
};

}  // namespace

TEST_F(PasswordValidatorTest, EachRuleFailsAlone)
{
    using Rules = std::vector<std::string>;
    const PasswordValidator::Context context = {{"username", "Carlos"}, {"app_name", "merovan"}};
    // A password that breaks one rule must report that rule and no other. The empty one fails five
    // of the six: it contains no context value, so no_contextual passes.
    const std::pair<const char*, Rules> cases[] = {
        {"Abcdefghij1!", {}},         // 12 characters: passes all six
        {"Abcdefghi1!", {"length"}},  // 11 characters
        {"abcdefghij1!", {"uppercase"}},
        {"ABCDEFGHIJ1!", {"lowercase"}},
        {"Abcdefghijk!", {"number"}},
        {"Abcdefghij1~", {"special_char"}},  // a tilde is not one of the thirteen
        {"xxCARLOSxx1!", {"no_contextual"}},
        {"MiMeRoVaNclave1#", {"no_contextual"}},  // any letter case
        {"Ñandúes-ÁRBOL9", {}},                   // letters of any script count
        {"Ññññññññññ1!", {}},                     // 12 code points, more bytes
        {"", {"length", "uppercase", "lowercase", "number", "special_char"}},
    };
    for (const auto& [password, expected] : cases) {
        EXPECT_EQ(failed_rules(validator, QString::fromUtf8(password), context), expected) << password;
        EXPECT_EQ(validator.is_valid_password(QString::fromUtf8(password), context), expected.empty()) << password;
    }
    for (char c : PasswordValidator::SPECIAL_CHARACTERS)
        EXPECT_TRUE(PasswordValidator::validate_special_char(QString("Abc1") + c)) << c;
}

TEST_F(PasswordValidatorTest, EmptyContextValuesNeverFail)
{
    // An empty text is contained in every text, so comparing an empty value would refuse any
    // password.
    EXPECT_TRUE(PasswordValidator::validate_no_contextual(QStringLiteral("anything"), {{"username", ""}}));
    EXPECT_TRUE(PasswordValidator::validate_no_contextual(QStringLiteral("anything"), {}));
    EXPECT_FALSE(PasswordValidator::validate_no_contextual(QStringLiteral("Mi respuesta es Ana"), {{"name", "ANA"}}));
}

TEST_F(PasswordValidatorTest, MessagesFollowTheRulesAndTheLanguage)
{
    auto messages = validator.get_validation_messages();
    ASSERT_EQ(messages.size(), 6u);
    for (std::size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].first, PasswordValidator::RULES()[i]);
    // The index follows RULES(): 0 is length, 4 is special_char and 5 is no_contextual.
    EXPECT_EQ(messages[0].second, QString::fromUtf8("Debe tener al menos 12 caracteres."));
    EXPECT_EQ(messages[4].second,
              QString::fromUtf8("Debe contener al menos un carácter especial (! # % $ @ ? - _ | & * + =)."));
    translations.set_language("en");
    messages = validator.get_validation_messages();
    EXPECT_EQ(messages[0].second, QStringLiteral("Password must be at least 12 characters long."));
    EXPECT_EQ(messages[5].second, QStringLiteral("Password must not contain contextual information such as "
                                                 "username, company name, or other personal data."));
}
