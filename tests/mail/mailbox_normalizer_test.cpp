/*
 * Checks how mailbox names and IMAP LIST lines are reduced to the keys INBOX and SENT. The first
 * test tries single names per provider, with and without the fallback to the name itself. The
 * second feeds raw LIST lines through the flag search and then turns a server's id and name pairs
 * into the JSON kept for each mailbox.
 */
#include <gtest/gtest.h>

#include "merovan/models/mail/mailbox_normalizer_model.h"

using namespace merovan;

TEST(MailboxNormalizer, NamesReduceToTheTwoKeysByLanguageCaseAndProvider)
{
    struct Case {
        const char* provider;
        const char* name;
        std::optional<std::string> plain;
        std::string with_fallback;
    };
    // The provider decides which names count: "Elementos enviados" is SENT for Microsoft, but for
    // Google it has no key, so the plain call gives nothing and the fallback returns the name
    // unchanged.
    const Case cases[] = {
        {"Microsoft", "Elementos enviados", "SENT", "SENT"},
        {"Google", "Elementos enviados", std::nullopt, "Elementos enviados"},
        {"Google", "[Gmail]/Enviados", "SENT", "SENT"},
        {"Yahoo", "Bulk Mail", "SENT", "SENT"},
        {"Other", "iNbOx", "INBOX", "INBOX"},
        {"Yahoo", "Bandeja de entrada", "INBOX", "INBOX"},
        {"Unknown", "Sent Items", std::nullopt, "Sent Items"},
        {"Other", "Facturas", std::nullopt, "Facturas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.name);
        const MailboxNormalizerModel model(c.provider);
        EXPECT_EQ(model.normalize_mailbox_name(c.name), c.plain);
        EXPECT_EQ(model.normalize_mailbox_name(c.name, true), c.with_fallback);
    }
    EXPECT_FALSE(MailboxNormalizerModel().normalize_mailbox_name("", true));
    EXPECT_TRUE(MailboxNormalizerModel::is_default_mailbox("sent"));
    EXPECT_FALSE(MailboxNormalizerModel::is_default_mailbox("Facturas"));
}

TEST(MailboxNormalizer, ListLinesGiveServerPathsByFlagsAndSkipUnselectableOnes)
{
    const MailboxNormalizerModel google("Google");
    const MailboxList list = google.find_mailbox_by_flags({
        R"((\HasNoChildren \Sent) "/" "Enviados")",
        R"((\HasNoChildren \Noselect) "/" "[Gmail]")",
        R"((\HasNoChildren \All) "/" "[Gmail]/Todos")",
        R"((\HasNoChildren) "/" "Facturas")",
        R"((\HasNoChildren) "/" "INBOX")",
        R"((\HasNoChildren) "/" "Sent \"2025\"")",
        R"((\HasNoChildren) "/")",
        "(\\HasNoChildren) \"/\" \"bad \xFF\"",
        R"((\HasNoChildren \Inbox) "/" "Facturas")",
    });
    // Nine lines leave four entries. The \Noselect and \All folders, the line without a name and
    // the one with a byte that isn't UTF-8 drop out, and the two "Facturas" lines share one entry,
    // which takes INBOX from the \Inbox flag.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Enviados", "SENT"}, {"Facturas", "INBOX"}, {"INBOX", "INBOX"}, {"Sent \"2025\"", "Sent \"2025\""}};
    EXPECT_EQ(list.entries(), expected);

    MailboxList server;
    server.set("Label_12", "Facturas");
    server.set("INBOX", "INBOX");
    // The pairs turn round here: set() takes the server's id first, while the JSON is keyed by the
    // name and holds the id inside.
    EXPECT_EQ(MailboxNormalizerModel::process_server_mailboxes(server),
              (Json{{"Facturas", {{"server_id", "Label_12"}, {"active", 0}}},
                    {"INBOX", {{"server_id", "INBOX"}, {"active", 0}}}}));
}
