// The account form's shown texts of stored values, and back.
#include <gtest/gtest.h>

#include "merovan/controllers/registration/mail_account_texts.h"
#include "merovan/models/catalogue/translations_model.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
using namespace merovan::test;

// Shown in the catalogue's language; a text shown in either language, as a
// record written under the other language holds it, maps back.
TEST(MailAccountTexts, StoredValuesAreShownInTheLanguageAndReadBackFromEither)
{
    TempDir dir;
    auto catalogue = std::make_shared<TranslationsModel>("es", false, dir.path());
    ASSERT_TRUE(catalogue->set_all_translations());
    // The texts share this catalogue, so switching its language below changes what they show
    // without building them again.
    const MailAccountTexts texts(catalogue);
    using Shown = std::string (MailAccountTexts::*)(std::string_view) const;
    // Each case pairs the method that shows a value with the one that reads it back, held as
    // member pointers so that one loop covers all five fields.
    struct Case {
        Shown shown;
        Shown stored;
        std::string value, spanish, english;
    };
    const Case cases[] = {
        {&MailAccountTexts::shown_provider, &MailAccountTexts::stored_provider, "Other", "Otro", "Other"},
        {&MailAccountTexts::shown_provider, &MailAccountTexts::stored_provider, "Google", "Google", "Google"},
        {&MailAccountTexts::shown_method, &MailAccountTexts::stored_method, "App Password", "Contraseña de Aplicación",
         "App Password"},
        {&MailAccountTexts::shown_method, &MailAccountTexts::stored_method, "OAuth2", "OAuth2", "OAuth2"},
        {&MailAccountTexts::shown_status, &MailAccountTexts::stored_status, "Active", "Activo", "Active"},
        {&MailAccountTexts::shown_status, &MailAccountTexts::stored_status, "Inactive", "Inactivo", "Inactive"},
        {&MailAccountTexts::shown_source, &MailAccountTexts::stored_source, "Sender", "Emisor", "Sender"},
        {&MailAccountTexts::shown_source, &MailAccountTexts::stored_source, "Receiver", "Receptor", "Receiver"},
        {&MailAccountTexts::shown_security, &MailAccountTexts::stored_security, "NONE", "NINGUNO", "NONE"},
        {&MailAccountTexts::shown_security, &MailAccountTexts::stored_security, "STARTTLS", "STARTTLS", "STARTTLS"},
    };
    // Both readings are tried under both languages. With the catalogue in English, "Emisor" must
    // still give Sender, as must "Sender" with it in Spanish. Ten cases make 20 checks of shown
    // texts and 40 of stored values.
    for (const char* language : {"es", "en"}) {
        catalogue->set_language(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(language) + " " + c.value);
            // Comparing with a std::string compares the characters; two char pointers would
            // compare addresses.
            EXPECT_EQ((texts.*c.shown)(c.value), language == std::string("es") ? c.spanish : c.english);
            EXPECT_EQ((texts.*c.stored)(c.spanish), c.value);
            EXPECT_EQ((texts.*c.stored)(c.english), c.value);
        }
    }
    // Nothing chosen stays nothing; a security never chosen is SSL.
    EXPECT_EQ(texts.stored_provider(""), "");
    EXPECT_EQ(texts.stored_status(""), "");
    // Security differs from the other fields: empty reads back as a real value, so a record never
    // ends up without one.
    EXPECT_EQ(texts.stored_security(""), "SSL");
    EXPECT_EQ(texts.shown_security(""), "SSL");
}
