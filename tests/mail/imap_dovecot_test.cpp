// The IMAP client against a real Dovecot on loopback.
#include <gtest/gtest.h>

#include "merovan/models/dte_result_code.h"
#include "merovan/models/mail/generic_imap_client.h"
#include "merovan/models/mail/mailbox_normalizer_model.h"
#include "tests/mail/dovecot_server.h"
#include "tests/mail/eml_builder.h"
#include "tests/mail/mail_fixture.h"
#include "tests/support/download_tree_generator.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* ADDRESS = "compras@laespiga.example";
constexpr const char* PASSWORD = "secreto-123";

class ImapDovecotTest : public MailTest {
protected:
    EmailAccountConfig account(int port, const std::string& security)
    {
        EmailAccountConfig config;
        config.email_address = ADDRESS;
        config.email_folder = account_folder(ADDRESS);
        config.client = "imap";
        config.server = "127.0.0.1";
        config.port = port;
        config.security_type = security;
        config.app_password = PASSWORD;
        MailboxRecord inbox;
        inbox.active = 1;
        config.mailboxes_selected = {{"INBOX", inbox}};
        return config;
    }
    std::unique_ptr<GenericIMAPClient> client(EmailAccountConfig config, bool plain = true)
    {
        settings.ca_bundle = server.ca_bundle();
        return std::make_unique<GenericIMAPClient>(std::move(config), downloads(), services(), filters(plain),
                                                   business_numbers());
    }
    // A purchase (the 03 fixture) with its PDF under another name.
    static std::string invoice_message(const std::string& pdf_name = "factura.pdf")
    {
        EmlMessage m;
        m.parts = {{"application/json", "attachment; filename=\"DTE-03.json\"", delivered("03_credito_fiscal")},
                   {"application/pdf", "attachment; filename=\"" + pdf_name + "\"",
                    make_dte_pdf(code_of("03_credito_fiscal"))}};
        return m.build();
    }

    DovecotServer server;
};

}  // namespace

TEST_F(ImapDovecotTest, EachSecurityKindSignsInListsAndDownloadsLeavingMailUnread)
{
    server.deliver(ADDRESS, "INBOX", invoice_message());
    const std::string code = code_of("03_credito_fiscal");
    struct Case {
        const char* security;
        int port;
    };
    for (const Case& c : {Case{"SSL", server.imaps_port()}, Case{"STARTTLS", server.imap_port()},
                          Case{"NONE", server.imap_port()}}) {
        SCOPED_TRACE(c.security);
        fs::remove_all(downloads());
        auto imap = client(account(c.port, c.security));
        ASSERT_EQ(imap->connect(), std::make_pair(true, std::string("Authenticated successfully"))) << server.log();
        EXPECT_EQ(imap->session()->is_tls(), std::string(c.security) != "NONE");
        const MailboxList boxes = imap->list_mailboxes();
        ASSERT_NE(boxes.find("INBOX"), nullptr);
        EXPECT_EQ(*boxes.find("INBOX"), "INBOX");
        ASSERT_NE(boxes.find("Sent"), nullptr);
        EXPECT_EQ(*boxes.find("Sent"), "SENT");
        ASSERT_NE(boxes.find("Facturas"), nullptr);
        EXPECT_EQ(*boxes.find("Facturas"), "Facturas");
        imap->disconnect();

        auto downloader = client(account(c.port, c.security));
        const std::vector<DownloadEvent> events = drain(downloader->run(running));
        EXPECT_EQ(types(events), (std::vector<std::string>{"init", "progress", "processed", "finished"}));
        ASSERT_NE(first(events, DownloadEvent::Type::processed), nullptr);
        const DteFileResult& row = *first(events, DownloadEvent::Type::processed)->json_file_onload;
        EXPECT_EQ(row.status, DteResultCode::SUCCESS);
        EXPECT_EQ(row.codigo_generacion, code);
        EXPECT_EQ(row.date, "2025-12-01 23:30:00");
        EXPECT_EQ(files_under(account_folder(ADDRESS)),
                  (std::vector<std::string>{"2025/12/" + code + ".json", "2025/12/" + code + ".pdf"}));
        // The download reads with BODY.PEEK[]: the message is still unread.
        EXPECT_EQ(server.flags(ADDRESS, "INBOX"), std::vector<std::string>{""});
    }
}
