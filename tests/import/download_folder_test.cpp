/*
 * Checks how DownloadFolderModel turns an address into an account folder, lists the ones already
 * there and names month and error folders, and how a DteFileResult becomes JSON. The account tests
 * make real directories in a TempDir and feed the listing from get_emails_dict into
 * set_email_folder, which is how a fresh key still leads to the old folder. The last test
 * generates a whole download tree and reads it back with the SecurityModel that enciphered it,
 * using first_page_text for the PDFs.
 */
#include <gtest/gtest.h>

#include <mupdf/fitz.h>

#include <QDir>

#include "merovan/models/dte/download_folder_model.h"
#include "merovan/models/dte/dte_file_result.h"
#include "merovan/models/crypto/in_memory_key_provider.h"
#include "merovan/models/crypto/security_model.h"
#include "tests/support/result_checks.h"
#include "tests/support/download_tree_generator.h"
#include "tests/support/temp_dir.h"

using namespace merovan;

namespace {

QString q(const std::filesystem::path& p)
{
    return QString::fromStdString(p.string());
}

// The text of a PDF's first page, read with MuPDF; nothing when it does not open.
std::optional<std::string> first_page_text(const std::string& pdf)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    std::optional<std::string> text;
    fz_buffer* buffer = nullptr;
    fz_stream* stream = nullptr;
    fz_document* doc = nullptr;
    // fz_try rests on setjmp, so a local changed inside it may have an indeterminate value after
    // an error. fz_var keeps these three pointers reliable for the drops in fz_always.
    fz_var(buffer);
    fz_var(stream);
    fz_var(doc);
    fz_try(ctx)
    {
        fz_register_document_handlers(ctx);
        // The stream reads the bytes of pdf in place, so the string has to outlive both the stream
        // and the document opened on it.
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
        doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
        fz_stext_page* page = fz_new_stext_page_from_page_number(ctx, doc, 0, nullptr);
        buffer = fz_new_buffer_from_stext_page(ctx, page);
        fz_drop_stext_page(ctx, page);
        // The returned pointer belongs to the buffer, so the text is copied out before fz_always
        // drops that buffer.
        text = std::string(fz_string_from_buffer(ctx, buffer));
    }
    fz_always(ctx)
    {
        // Runs after success and after failure alike. The drop functions accept null, so whatever
        // had not been opened when an error struck needs no check.
        fz_drop_buffer(ctx, buffer);
        fz_drop_document(ctx, doc);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        text.reset();
    }
    // The context goes last because each drop above still needs it.
    fz_drop_context(ctx);
    return text;
}

}  // namespace

TEST(DownloadFolder, AccountFolderIsTheAddressOrOneExistingHexFolderOfIt)
{
    test::TempDir dir;
    SecurityModel security;
    const QString location = q(dir.path());
    const std::string address = "compras_01@laespiga.example";

    // Plain downloads: the folder is named by the address.
    EXPECT_EQ(test::ok_value(DownloadFolderModel::set_email_folder(address, address, location, {}, security)),
              QDir(location).filePath(QString::fromStdString(address)));

    // Enciphered downloads: each key is new, yet both lead to the one existing folder.
    const std::string first = test::ok_value(DownloadFolderModel::account_folder_name(address, false, security));
    const std::string second = test::ok_value(DownloadFolderModel::account_folder_name(address, false, security));
    // Were the two names equal, the later check that second leads to the folder named first would
    // prove nothing.
    ASSERT_NE(first, second);
    EXPECT_EQ(test::ok_value(security.decrypt_hex_field(first)), address);
    QDir(location).mkpath(QString::fromStdString(first));
    // Neither this folder nor the next one deciphers to an address, so the enciphered listing has
    // to pass over both and still succeed with one entry.
    QDir(location).mkpath(QString::fromStdString("ventas@laespiga.example"));
    QDir(location).mkpath(QStringLiteral("not-hex-at-all"));

    const auto existing = test::ok_value(DownloadFolderModel::get_emails_dict(security, location, false));
    ASSERT_EQ(existing.size(), 1u);
    EXPECT_EQ(existing.at(address), first);
    // The address is looked up in existing before the offered name is used: second goes in, but
    // the path ends in first.
    EXPECT_EQ(test::ok_value(DownloadFolderModel::set_email_folder(address, second, location, existing, security)),
              QDir(location).filePath(QString::fromStdString(first)));
    // Without a folder of that address yet, the new key names it.
    EXPECT_EQ(test::ok_value(DownloadFolderModel::set_email_folder(address, second, location, {}, security)),
              QDir(location).filePath(QString::fromStdString(second)));

    // Plain downloads list only folders named by an address, as they are.
    const auto plain = test::ok_value(DownloadFolderModel::get_emails_dict(security, location, true));
    // The same three directories now give the opposite choice: the enciphered name and the
    // non-address are left out, and the address maps to itself.
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain.at("ventas@laespiga.example"), "ventas@laespiga.example");
    EXPECT_TRUE(test::ok_value(DownloadFolderModel::get_emails_dict(security, {}, true)).empty());
}

// Without a key an enciphered folder name cannot be read: the caller is told,
// not handed a map that silently lacks the account.
TEST(DownloadFolder, WithoutAKeyEncipheredNamesAreAFailure)
{
    test::TempDir dir;
    const QString location = q(dir.path());
    const std::string address = "compras_01@laespiga.example";
    // A default SecurityModel does have a key, so the directory made here carries a truly
    // enciphered name for the keyless model below to meet.
    const std::string folder =
        test::ok_value(DownloadFolderModel::account_folder_name(address, false, SecurityModel()));
    QDir(location).mkpath(QString::fromStdString(folder));

    const SecurityModel no_key(std::make_shared<InMemoryKeyProvider>());
    const std::string key_unavailable(CryptoCode::KEY_UNAVAILABLE);
    EXPECT_EQ(test::failure_code(DownloadFolderModel::get_emails_dict(no_key, location, false)), key_unavailable);
    // The map is empty and a ready-made name is offered, yet the call still fails: the missing key
    // is reported rather than the name being used unread.
    EXPECT_EQ(test::failure_code(DownloadFolderModel::set_email_folder(address, folder, location, {}, no_key)),
              key_unavailable);
    EXPECT_EQ(test::failure_code(DownloadFolderModel::account_folder_name(address, false, no_key)), key_unavailable);
    // Plain downloads need no key.
    EXPECT_TRUE(test::ok_value(DownloadFolderModel::get_emails_dict(no_key, location, true)).empty());
}

TEST(DownloadFolder, ErrorFoldersAreNamedOnlyByResultCodes)
{
    const QString month = QStringLiteral("/d/acc/2025/03");
    EXPECT_EQ(DownloadFolderModel::error_folder(month, "ERROR_SIGNATURE"),
              QStringLiteral("/d/acc/2025/03/ERRORS/ERROR_SIGNATURE"));
    // A code becomes a directory name, so anything but the upper-case form is refused: the empty
    // string, two that climb out with "..", a lower-case one and one with a space. Each gives no
    // folder at all instead of a cleaned-up one.
    for (const char* bad : {"", "../ERROR", "ERROR/../../x", "error_signature", "ERROR SIGNATURE"})
        EXPECT_FALSE(DownloadFolderModel::error_folder(month, bad)) << bad;
    // Only a .JSON ending is lowered; the stem keeps its case, and a .PDF name passes through
    // unchanged.
    EXPECT_EQ(DownloadFolderModel::error_file_name("ABC.JSON"), "ABC.json");
    EXPECT_EQ(DownloadFolderModel::error_file_name("ABC.PDF"), "ABC.PDF");
    EXPECT_EQ(DownloadFolderModel::month_folder(QStringLiteral("/d/acc"), *Period::parse("2025-03")),
              QStringLiteral("/d/acc/2025/03"));
}

TEST(DownloadFolder, ResultRowKeepsItsMemberOrderAndOptionalMembers)
{
    DteFileResult row;
    row.file_path = "/x/a.json";
    row.status = "SUCCESS";
    // The unscaled value is 11300 with two decimals, so it stands for 113.00. The JSON holds it as
    // the string "113.00", which keeps the trailing zeros a number would lose.
    row.resumen = Decimal::literal(11300, 2);
    row.business_id = BigInt(2345678);
    Json json = row.to_json();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    // Comparing the whole list catches a moved member as well as a lost one. Members left unset
    // here, such as year and date, still appear, while existing_period and message are absent
    // until they have a value.
    EXPECT_EQ(keys, (std::vector<std::string>{"file_path", "codigo_generacion", "contributor", "name_business",
                                              "tipo_dte", "status", "business_id", "year", "month", "resumen", "date",
                                              "new_contributor"}));
    EXPECT_EQ(json["business_id"], 2345678);
    EXPECT_EQ(json["resumen"], "113.00");
    EXPECT_EQ(json["new_contributor"], false);
    row.existing_period = "2025-02";
    EXPECT_EQ(row.to_json()["existing_period"], "2025-02");
    EXPECT_FALSE(row.to_json().contains("message"));
}

// The generated tree is what the mail download leaves: folders by address or
// its hexadecimal form, e-mail months, enciphered DTE files with their e-mail
// metadata, and enciphered PDFs whose first page names the generation code.
TEST(DownloadTreeGenerator, WritesTheLayoutOfTheMailDownload)
{
    test::TempDir dir;
    SecurityModel security;
    test::DownloadTreePlan plan;
    plan.download_location = dir.path();
    plan.accounts = {"compras@laespiga.example", "ventas@laespiga.example"};
    plan.months = {*Period::parse("2025-01"), *Period::parse("2025-02")};
    plan.files_per_account_month = 30;
    plan.unsigned_errors_per_month = 1;
    const test::DownloadTree tree = test::generate_download_tree(plan, security);
    // Two accounts times two months times 31 files, that is 30 ordinary ones plus 1 unsigned,
    // makes 124.
    ASSERT_EQ(tree.files.size(), 2u * 2u * 31u);

    const auto folders = test::ok_value(DownloadFolderModel::get_emails_dict(security, q(dir.path()), false));
    EXPECT_EQ(folders, tree.account_folders);

    std::set<std::string> types;
    std::size_t foreign = 0;
    for (const test::GeneratedDte& file : tree.files) {
        const auto json_bytes = test::ok_value(security.decrypt_file(ByteView(test::read_file(file.json_path))));
        // ok_value only shows that the call did not fail; the value inside can still be empty, so
        // it is checked before being dereferenced.
        ASSERT_TRUE(json_bytes) << file.json_path;
        const std::optional<Json> dte = JsonUtils::parse(*json_bytes);
        ASSERT_TRUE(dte);
        EXPECT_EQ((*dte)["identificacion"]["codigoGeneracion"], file.code);
        // Unsigned files lie in the error folder named by their result code, the others directly
        // in the folder of their mail month.
        EXPECT_EQ(file.json_path.parent_path().filename(),
                  file.in_errors ? "ERROR_SIGNATURE" : file.mail_period.month());
        if (!file.in_errors) {
            // Serialising the parsed DTE again must give the same bytes, so the generator has to
            // write exactly the form serialize_dte produces.
            EXPECT_EQ(*json_bytes, DownloadFolderModel::serialize_dte(*dte));
            // The first seven characters of the date are year and month, such as 2025-01, and must
            // agree with the month whose folder holds the file.
            EXPECT_EQ((*dte)["_merovan"]["email_metadata"]["email_date"].get<std::string>().substr(0, 7),
                      file.mail_period.to_string());
        }
        types.insert(file.tipo_dte);
        foreign += file.belongs ? 0 : 1;
        const auto pdf = test::ok_value(security.decrypt_file(ByteView(test::read_file(file.pdf_path))));
        ASSERT_TRUE(pdf);
        const std::optional<std::string> text = first_page_text(*pdf);
        ASSERT_TRUE(text) << "generated PDF does not open";
        EXPECT_NE(text->find(file.code), std::string::npos);
    }
    // The types are gathered over all 124 files, so a generator that stopped producing one of the
    // eight would fail here.
    EXPECT_EQ(types, (std::set<std::string>{"01", "03", "05", "06", "07", "11", "14", "15"}));
    EXPECT_GT(foreign, 0u);
}
