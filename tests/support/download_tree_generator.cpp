/*
 * Fills a download folder with generated tax documents, filed by account, year and month, and
 * returns a list of what was written and how it should be sorted. generate_download_tree() picks a
 * kind for each document, copies its cached fixture, replaces codes, numbers and dates, and hands
 * it to write_downloaded_dte(), which adds the mail data and writes the JSON and, when asked, a
 * PDF. Unsigned documents are written straight to an error folder. One seeded generator and one
 * control-number counter run through the whole tree, so the order of loops and draws decides its
 * content.
 */
#include "tests/support/download_tree_generator.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "merovan/models/dte/download_folder_model.h"
#include "merovan/models/crypto/security_model.h"
#include "tests/support/pdf_fixture.h"

#ifndef MEROVAN_TEST_DATA_DIR
#error "MEROVAN_TEST_DATA_DIR must name tests/data"
#endif

namespace merovan::test {

namespace {

// One kind of generated DTE: a fixture, whether the business issues it in
// place of the fixture's issuer, and where it is filed.
struct Kind {
    // Fixture file name without ".json", as load_delivered_fixture() takes it.
    const char* stem;
    bool business_issues;
    const char* category;  // "" when it names none of the business's numbers
    // Lets the document carry an issue date in the month before its mail.
    bool purchase;
};

constexpr Kind PURCHASE_03{"03_credito_fiscal", false, "PURCHASES", true};
constexpr Kind PURCHASE_05{"05_nota_credito", false, "PURCHASES", true};
constexpr Kind PURCHASE_06{"06_nota_debito", false, "PURCHASES", true};
constexpr Kind SALE_01{"01_factura", true, "CONSUMER_SALES", false};
constexpr Kind SALE_07{"07_retencion", false, "SALES_CONTRIBUTOR", false};
constexpr Kind SALE_11{"11_exportacion", false, "CONSUMER_SALES", false};
constexpr Kind ISSUED_14{"14_sujeto_excluido", false, "OTHER_PURCHASES", false};
// Marked as a purchase, unlike ISSUED_14 of the same category, so it can be dated in the previous
// month.
constexpr Kind DONATION_15{"15_donacion", false, "OTHER_PURCHASES", true};
// The fixture of SALE_01 with its issuer left as delivered: that alone turns a sale of the
// business into a document that is not its own.
constexpr Kind FOREIGN_01{"01_factura", false, "", false};

// The mix of a business's mailbox: mostly tax-credit purchases and consumer sales.
constexpr const Kind* MIX[] = {
    &PURCHASE_03, &SALE_01, &PURCHASE_03, &SALE_01,     &PURCHASE_05, &SALE_01, &PURCHASE_03,
    &SALE_07,     &SALE_01, &PURCHASE_06, &SALE_11,     &PURCHASE_03, &SALE_01, &ISSUED_14,
    &PURCHASE_03, &SALE_01, &DONATION_15, &PURCHASE_03, &SALE_11,     &SALE_01,
};

// Spreads two 64-bit draws over the 8-4-4-4-12 pattern: the first gives 32, 16 and 16 bits, the
// second 16 and 48. No version digits are set, so it has the shape of a UUID only. The buffer
// holds 36 characters and the closing null.
std::string random_uuid(std::mt19937_64& rng)
{
    const std::uint64_t a = rng();
    const std::uint64_t b = rng();
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
                  unsigned(a & 0xFFFF), unsigned(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return text;
}

// Pads to two digits, 7 to "07", so that dates and times keep a fixed width.
std::string two(int v)
{
    char t[8];
    std::snprintf(t, sizeof t, "%02d", v);
    return t;
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed as well, so it is reported here too.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string enciphered(const std::string& bytes, bool plain, const SecurityModel& security)
{
    if (plain)
        return bytes;
    Result<std::optional<EncryptedBlob>> blob = security.encrypt_file(ByteView(bytes));
    // A failed call and a success that holds no blob both stop the generation, so no file is
    // written from a missing result.
    if (!blob || !*blob)
        throw std::runtime_error("cannot encipher a generated file: " + blob.message());
    return std::move(**blob);
}

const Json& fixture(const std::string& stem)
{
    // Each fixture is parsed once and kept for the whole run. Map entries stay in place when
    // others are added, so the returned reference remains valid; callers copy it before changing
    // anything.
    static std::map<std::string, Json> cache;
    auto it = cache.find(stem);
    if (it == cache.end())
        it = cache.emplace(stem, load_delivered_fixture(stem)).first;
    return it->second;
}

}  // namespace

Json load_delivered_fixture(const std::string& stem)
{
    const std::filesystem::path path =
        std::filesystem::path(MEROVAN_TEST_DATA_DIR) / "dte" / "delivered" / (stem + ".json");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::optional<Json> dte = JsonUtils::parse(text.str());
    if (!dte)
        throw std::runtime_error("cannot read fixture " + path.string());
    return std::move(*dte);
}

std::string make_dte_pdf(const std::string& generation_code)
{
    const std::string content =
        "BT /F1 10 Tf 72 720 Td (Documento Tributario Electronico) Tj 0 -14 Td "
        "(Codigo de generacion: " +
        generation_code + ") Tj ET\n";
    // References such as "2 0 R" match an object's place in this list counted from one, so moving
    // an entry means renumbering them. Length counts the content with its last line break.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    return pdf_file(objects);
}

std::filesystem::path write_downloaded_dte(const std::filesystem::path& month_folder, Json dte,
                                           const std::string& email_date, const std::string& email_sender,
                                           const SecurityModel& security, bool plain, bool with_pdf)
{
    std::filesystem::create_directories(month_folder);
    const std::string code = dte["identificacion"]["codigoGeneracion"].get<std::string>();
    // Indexing adds a null entry when the key is absent, which then becomes an object; an existing
    // object keeps its other keys and only email_metadata is replaced.
    Json& meta = dte["_merovan"];
    if (!meta.is_object())
        meta = Json::object();
    meta["email_metadata"] = {{"email_date", email_date}, {"email_sender", email_sender}};
    const std::filesystem::path json_path = month_folder / (code + ".json");
    // The JSON and the PDF share the generation code as their name, which is what pairs them in
    // the folder.
    write_bytes(json_path, enciphered(DownloadFolderModel::serialize_dte(dte), plain, security));
    if (with_pdf)
        write_bytes(month_folder / (code + ".pdf"), enciphered(make_dte_pdf(code), plain, security));
    return json_path;
}

DownloadTree generate_download_tree(const DownloadTreePlan& plan, const SecurityModel& security)
{
    DownloadTree tree;
    // The same seed gives the same codes and kinds for the same plan; an extra draw anywhere
    // shifts everything after it.
    std::mt19937_64 rng(plan.seed);
    // Counts on across accounts and months, so no two documents from the main loop share a
    // sequence.
    std::uint64_t control_number = 1;
    std::filesystem::create_directories(plan.download_location);

    for (const std::string& address : plan.accounts) {
        const Result<std::string> named = DownloadFolderModel::account_folder_name(address, plan.plain, security);
        if (!named)
            throw std::runtime_error("cannot name the folder of a generated account: " + named.message());
        const std::string folder = *named;
        tree.account_folders[address] = folder;
        // The sender takes the domain of the account's address. Without an "@", npos + 1 wraps to
        // 0 and the whole address is used.
        const std::string sender = "facturas@" + address.substr(address.find('@') + 1);
        for (const Period& period : plan.months) {
            const std::filesystem::path month_dir = plan.download_location / folder / period.year() / period.month();
            std::filesystem::create_directories(month_dir);
            // January steps back to December of the year before: 2026-01 gives 2025-12.
            const Period previous =
                Period::from_numbers(period.month_number() == 1 ? period.year_number() - 1 : period.year_number(),
                                     period.month_number() == 1 ? 12 : period.month_number() - 1)
                    .value();
            for (std::size_t i = 0; i < plan.files_per_account_month; ++i) {
                // With foreign_every at 5, files 4, 9 and 14 are foreign; zero turns them off and
                // also guards the remainder from dividing by zero.
                const bool foreign = plan.foreign_every && (i % plan.foreign_every) == plan.foreign_every - 1;
                // The draw moves the position by 0 to 2, so the mix varies while its proportions
                // roughly hold; at i = 19 a draw of 2 gives 21, which wraps to entry 1 of 20. A
                // foreign file makes no draw here.
                const Kind& kind = foreign ? FOREIGN_01 : *MIX[(i + rng() % 3) % std::size(MIX)];
                Json dte = fixture(kind.stem);
                const std::string code = random_uuid(rng);
                // Days run from 1 to 28 and start again, so the date exists in every month.
                const int day = 1 + static_cast<int>(i % 28);
                // With a plan value of 10, files 3, 13 and 23 qualify, if their kind is a
                // purchase. Values of 1 to 3 never match, as the remainder stays below 3.
                const bool previous_month = kind.purchase && plan.previous_month_purchase_every &&
                                            (i % plan.previous_month_purchase_every) == 3;
                // Only the issue date moves back; the folder and the mail date stay in the current
                // period, as with a document mailed late.
                const std::string fec_emi = previous_month ? previous.year() + "-" + previous.month() + "-28"
                                                           : period.year() + "-" + period.month() + "-" + two(day);
                Json& ident = dte["identificacion"];
                const std::string tipo = ident["tipoDte"].get<std::string>();
                // The fixture's control number with a new sequence of the same width (15 or 18 digits by type).
                std::string control = ident["numeroControl"].get<std::string>();
                // Counts the characters after the last hyphen. With 15 of them, number 42 becomes
                // thirteen zeros and "42"; the number must not be longer than that width, because
                // the subtraction below is unsigned.
                const std::size_t digits = control.size() - control.rfind('-') - 1;
                std::string sequence = std::to_string(control_number++);
                sequence.insert(0, digits - sequence.size(), '0');
                control.replace(control.size() - digits, digits, sequence);
                ident["numeroControl"] = control;
                ident["codigoGeneracion"] = code;
                ident["fecEmi"] = fec_emi;
                if (kind.business_issues) {
                    dte["emisor"]["nit"] = FIXTURE_NIT;
                    dte["emisor"]["nrc"] = FIXTURE_NRC;
                    dte["emisor"]["nombre"] = "Panadería La Espiga, S.A. de C.V.";
                    dte["emisor"]["nombreComercial"] = "La Espiga";
                }
                // File 13 gets day 14 and the time 11:13:31: hours run from 08 to 17, minutes
                // follow i, and seconds step by 7 modulo 60.
                const std::string email_date = period.year() + "-" + period.month() + "-" + two(day) + " " +
                                               two(8 + static_cast<int>(i % 10)) + ":" + two(static_cast<int>(i % 60)) +
                                               ":" + two(static_cast<int>((i * 7) % 60));
                GeneratedDte file;
                file.account = address;
                file.mail_period = period;
                file.code = code;
                file.tipo_dte = tipo;
                file.fec_emi = fec_emi;
                file.belongs = !foreign;
                file.expected_category = kind.category;
                // The document is moved away here, so tipo and fec_emi had to be copied out of it
                // or kept apart before.
                file.json_path = write_downloaded_dte(month_dir, std::move(dte), email_date, sender, security,
                                                      plan.plain, plan.with_pdfs);
                // Rebuilt from the same folder and code, since write_downloaded_dte() returns the
                // JSON path only.
                if (plan.with_pdfs)
                    file.pdf_path = month_dir / (code + ".pdf");
                tree.files.push_back(std::move(file));
            }
            if (plan.unsigned_errors_per_month) {
                const std::filesystem::path errors = month_dir / "ERRORS" / "ERROR_SIGNATURE";
                std::filesystem::create_directories(errors);
                for (std::size_t i = 0; i < plan.unsigned_errors_per_month; ++i) {
                    Json dte = fixture(PURCHASE_03.stem);
                    const std::string code = random_uuid(rng);
                    dte["identificacion"]["codigoGeneracion"] = code;
                    dte["identificacion"]["fecEmi"] = period.year() + "-" + period.month() + "-10";
                    // The missing signature is what makes this document fit the folder; the rest
                    // of the purchase fixture stays, apart from its code and date.
                    dte.erase("firmaElectronica");
                    GeneratedDte file;
                    file.account = address;
                    file.mail_period = period;
                    file.code = code;
                    file.tipo_dte = "03";
                    file.fec_emi = dte["identificacion"]["fecEmi"].get<std::string>();
                    file.in_errors = true;
                    file.expected_category = PURCHASE_03.category;
                    // Laid aside under the attachment's stored name, as received.
                    file.json_path = errors / DownloadFolderModel::error_file_name(code + ".JSON");
                    // Written without write_downloaded_dte(), so no mail data is added and the
                    // file name can follow the error folder's own rule.
                    write_bytes(file.json_path, enciphered(JsonUtils::dump_indented(dte, 2), plan.plain, security));
                    if (plan.with_pdfs) {
                        file.pdf_path = errors / (code + ".pdf");
                        write_bytes(file.pdf_path, enciphered(make_dte_pdf(code), plan.plain, security));
                    }
                    tree.files.push_back(std::move(file));
                }
            }
        }
    }
    return tree;
}

}  // namespace merovan::test
