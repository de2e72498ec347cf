// From a real Dovecot into the download folder, and from there through the
// synchronisation into the business's store.
#include <gtest/gtest.h>

#include <set>

#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/download_folder_model.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/import/json_reader_user_business_model.h"
#include "merovan/models/mail/email_reader_model.h"
#include "tests/mail/dovecot_server.h"
#include "tests/mail/eml_builder.h"
#include "tests/mail/mail_fixture.h"
#include "tests/support/result_checks.h"
#include "tests/support/dte_store_fixture.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* ADDRESS = "compras@laespiga.example";

std::string fixture(const std::string& stem)
{
    return read_file(fs::path(MEROVAN_TEST_DATA_DIR) / "dte" / "delivered" / (stem + ".json"));
}

// Takes the code from the fixture itself, so the PDF names and the expected set below follow the
// test data when it changes.
std::string code(const std::string& stem)
{
    return load_delivered_fixture(stem)["identificacion"]["codigoGeneracion"].get<std::string>();
}

// `encoding` is left out of the braces and keeps its default, base64, so the fixture's bytes reach
// the client unaltered by line ends or character sets.
EmlPart json_part(const std::string& name, const std::string& bytes)
{
    return {"application/json", "attachment; filename=\"" + name + "\"", bytes};
}

EmlPart pdf_part(const std::string& name, const std::string& code_in_text)
{
    return {"application/pdf", "attachment; filename=\"" + name + "\"", make_dte_pdf(code_in_text)};
}

}  // namespace

// Five DTEs travel in four messages, and three are expected to arrive. The reader downloads them
// into an enciphered account folder, the synchronisation imports that folder into the business's
// store, and the store is then read back and compared with what was mailed. The stages share
// `store`'s keys and `folder_name`, so their order cannot change.
TEST(MailEndToEnd, WhatWasMailedIsWhatTheStoreHoldsWithItsPdfs)
{
    DteStoreFixture store;
    const SecurityModel security(store.context().keys());
    DovecotServer server;
    TempDir downloads;

    EmlMessage two;  // two DTEs and their PDFs named by their codes
    two.parts = {json_part("a.json", fixture("03_credito_fiscal")), json_part("b.json", fixture("05_nota_credito")),
                 pdf_part(code("03_credito_fiscal") + ".pdf", code("03_credito_fiscal")),
                 pdf_part(code("05_nota_credito") + ".pdf", code("05_nota_credito"))};
    EmlMessage foreign;  // neither side is the business
    foreign.parts = {json_part("f.json", fixture("01_factura")), pdf_part("f.pdf", "")};
    EmlMessage refused;  // no signature
    refused.parts = {json_part("u.json", read_file(fs::path(MEROVAN_TEST_DATA_DIR) / "dte/rules/unsigned.json")),
                     pdf_part("u.pdf", "")};
    EmlMessage sale;  // sent by the business
    sale.parts = {json_part("r.json", fixture("07_retencion")), pdf_part("r.pdf", "")};
    // The INBOX gets three messages and Sent gets one; the flag check at the end expects one entry
    // for each of the three.
    for (const EmlMessage* m : {&two, &foreign, &refused})
        server.deliver(ADDRESS, "INBOX", m->build());
    server.deliver(ADDRESS, "Sent", sale.build());

    // The account as the import window hands it over: enciphered downloads.
    const std::string folder_name = test::ok_value(DownloadFolderModel::account_folder_name(ADDRESS, false, security));
    EmailAccountConfig account;
    account.email_address = ADDRESS;
    account.email_folder = (downloads.path() / folder_name).string();
    account.client = "imap";
    account.server = "127.0.0.1";
    account.port = server.imaps_port();
    account.security_type = "SSL";
    account.app_password = "secreto-123";
    MailboxRecord inbox;
    inbox.active = 1;
    MailboxRecord sent;
    sent.active = 1;
    sent.server_id = "Sent";
    // The key "SENT" and the server's own name "Sent" differ on purpose: the record's server_id
    // carries the name under which the mailbox exists on the server, as used in the delivery
    // above.
    account.mailboxes_selected = {{"INBOX", inbox}, {"SENT", sent}};

    // The messages keep their default date, 1 December 2025, which lies within the year before
    // this clock. Moving either one can take the messages out of the period being downloaded.
    FixedClock clock(FixedClock::at(2026, 6, 15));
    MailEnvironment environment;
    environment.context = store.context();
    environment.context.clock = &clock;
    MailServiceSettings settings;
    // The .invalid domain is reserved and does not resolve, so a connection that ignored the
    // account's own server would fail instead of reaching Gmail.
    settings.google_imap_host = "imap.gmail.invalid";
    settings.ca_bundle = server.ca_bundle();
    environment.settings = settings;
    const TextLookup no_texts = [](std::string_view key) { return std::string(key); };
    const Json filters{{"include_test_environment", 0},
                       {"include_unsigned", 0},
                       {"include_without_reception_stamp", 0},
                       {"export_decrypted_downloads", 0},
                       {"enable_detailed_email_logs", 0}};
    EmailReaderModel reader(environment, QString::fromStdString(downloads.path().string()), no_texts, filters, {account},
                            DteStoreFixture::documents());
    auto flag = std::make_shared<ThreadEvent>(true);
    std::map<std::string, std::size_t> outcomes;
    for (const DownloadEvent& e : reader.run_all(flag)) {
        // A DTE that is turned down is an outcome, not an error event, so the foreign and the
        // unsigned one must pass this check too.
        ASSERT_NE(e.type, DownloadEvent::Type::error) << e.message << server.log();
        // Ten attachments were mailed, but the PDFs carry no result of their own: the counts add
        // up to the five JSON files, 3 + 1 + 1.
        if (e.json_file_onload)
            ++outcomes[e.json_file_onload->status];
    }
    EXPECT_EQ(outcomes, (std::map<std::string, std::size_t>{{std::string(DteResultCode::SUCCESS), 3},
                                                             {std::string(DteResultCode::DTE_NOT_BELONG), 1},
                                                             {std::string(DteResultCode::ERROR_SIGNATURE), 1}}));

    JsonReaderUserBusinessModel import(store.context(), no_texts, filters, store.business_id(), DteStoreFixture::documents());
    ImportJob job = import.synchronize_dtes_from_downloads(folder_name, "purchases", store.business_id(), "", std::nullopt,
                                                           downloads.path(), false);
    ASSERT_TRUE(job.ok()) << job.error;
    // The stream is read to its end before the store is examined. Adding the comparison counts 1
    // for a row and 0 for other kinds of item, and the three rows are the three successes above.
    std::size_t rows = 0;
    while (std::optional<ImportJobItem> item = job.stream.next())
        rows += item->kind == ImportJobItem::Kind::Row;
    EXPECT_EQ(rows, 3u);

    const Period march = *Period::parse("2025-03");
    // The mails are from December, yet the DTEs are looked up under March 2025: the store files
    // them by the document's own period, not by the date of the mail.
    JsonReaderDteModel month(store.context(), "2025", "03", store.business_id(), DteStoreFixture::documents());
    std::set<std::string> stored;
    for (const Json& dte : month.get_documents()) {
        const std::string c = dte["identificacion"]["codigoGeneracion"].get<std::string>();
        stored.insert(c);
        // The category is part of the PDF's path, so a document without one would leave nothing to
        // look for; hence the assertion before it is dereferenced.
        const std::optional<std::string> category =
            JsonReaderDteModel::get_category_by_documents(dte, DteStoreFixture::documents());
        ASSERT_TRUE(category) << c;
        const std::optional<fs::path> pdf = JsonReaderDteModel::pdf_path(store.dtes_folder(), march, *category, c);
        ASSERT_TRUE(pdf && fs::exists(*pdf)) << c;
        // The PDF is built again with the argument used for the mail and compared byte for byte
        // after deciphering. This relies on make_dte_pdf giving equal bytes for equal arguments.
        EXPECT_EQ(test::ok_value(security.decrypt_file(*pdf)), make_dte_pdf(c == code("07_retencion") ? "" : c));
    }
    month.close_db();
    EXPECT_EQ(stored, (std::set<std::string>{code("03_credito_fiscal"), code("05_nota_credito"), code("07_retencion")}));
    // Nothing was read as seen on the server.
    EXPECT_EQ(server.flags(ADDRESS, "INBOX"), (std::vector<std::string>{"", "", ""}));
}
