#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cctype>

#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "tests/import/import_support.h"
#include "tests/support/result_checks.h"
#include "tests/support/download_tree_generator.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
using merovan::test::DteStoreFixture;
namespace fs = std::filesystem;

namespace {

class LocalImportTest : public ::testing::Test {
protected:
    // A purchase (03 received by the business) numbered n.
    static Json purchase(int n, const std::string& fec_emi = {})
    {
        return DteStoreFixture::variant(DteStoreFixture::delivered("03_credito_fiscal.json"), n, fec_emi);
    }
    fs::path pdf_of(const std::string& code, const std::string& category = "PURCHASES",
                    const std::string& period = "2025-03")
    {
        return *JsonReaderDteModel::pdf_path(store.dtes_folder(), *Period::parse(period), category, code);
    }

    DteStoreFixture store;
    test::TempDir files;
};

}  // namespace

// 120 picked files: the count, then one row per file in batches of 50, 50
// and 20; a file that fails is reported at once, ahead of its batch's
// stored files, and its index still tells its place.
TEST_F(LocalImportTest, PickedFilesGiveTheCountThenOneRowEachInBatches)
{
    std::vector<fs::path> paths;
    for (int n = 1; n <= 120; ++n) {
        const fs::path path = files / ("dte_" + std::to_string(n) + ".json");
        if (n == 60)
            test::write_file(path, "not a DTE");
        else
            test::write_dte(path, purchase(n));
        paths.push_back(path);
    }
    auto model = test::make_model(store);
    ImportJobStream stream = model->load_dtes_from_local_files(paths, "sales", {}, store.business_id());
    const test::Drained out = test::drain(stream);

    ASSERT_EQ(out.counts, std::vector<std::size_t>{120});
    EXPECT_TRUE(out.headers.empty());
    ASSERT_EQ(out.rows.size(), 120u);
    std::vector<std::size_t> indexes;
    std::vector<std::size_t> order;  // indexes in the order the rows came
    for (const auto& [index, row] : out.rows) {
        indexes.push_back(index);
        EXPECT_EQ(row.file_path, paths[index - 1].string());
    }
    order = indexes;
    std::sort(indexes.begin(), indexes.end());
    for (std::size_t i = 0; i < indexes.size(); ++i)
        ASSERT_EQ(indexes[i], i + 1);
    // Batch 1 comes whole, then the failure of batch 2 ahead of its stored files.
    EXPECT_EQ(order[49], 50u);
    EXPECT_EQ(order[50], 60u);
    EXPECT_EQ(order[51], 51u);

    const DteFileResult& bad = out.rows[50].second;
    EXPECT_EQ(bad.status, DteResultCode::ERROR_INVALID_DATA);
    EXPECT_EQ(bad.codigo_generacion, "dte_60.json");
    const DteFileResult& good = out.rows[0].second;
    EXPECT_EQ(good.status, DteResultCode::SUCCESS);
    EXPECT_EQ(good.codigo_generacion, DteStoreFixture::code_for(1));
    EXPECT_EQ(good.contributor, "Panadería La Espiga, S.A. de C.V.");  // the business's own section of a purchase
    EXPECT_EQ(good.tipo_dte, "03");
    EXPECT_EQ(good.year, "2025");
    EXPECT_EQ(good.month, "03");
    EXPECT_EQ(good.fecha_emision, "2025-03-14");
    EXPECT_EQ(good.business_id, store.business_id());
    ASSERT_TRUE(good.resumen);
    EXPECT_EQ(out.statuses().at("SUCCESS"), 119u);
    EXPECT_EQ(test::stored_codes(store, "2025", "03").size(), 119u);
}

// Batches are read ahead and stored ahead of the disk: a job dropped after
// its first rows still leaves only whole batches, each on the disk with its
// PDFs, and waits for the work in progress.
TEST_F(LocalImportTest, AJobDroppedMidwayLeavesWholeDurableBatchesWithTheirPdfs)
{
    std::vector<fs::path> paths;
    for (int n = 1; n <= 150; ++n) {
        const std::string code = DteStoreFixture::code_for(n);
        paths.push_back(files / (code + ".json"));
        test::write_dte(paths.back(), purchase(n));
        test::write_file(files / (code + ".pdf"), test::make_dte_pdf(code));
    }
    auto model = test::make_model(store);
    {
        ImportJobStream stream = model->load_dtes_from_local_files(paths, "purchases", {}, store.business_id());
        std::size_t rows = 0;
        for (ImportJobItem& item : stream)
            if (item.kind == ImportJobItem::Kind::Row && ++rows == 50)
                break;
    }
    EnhancedDocumentStore::clear_cache();  // what the disk holds
    const std::vector<std::string> stored = test::stored_codes(store, "2025", "03");
    EXPECT_GE(stored.size(), 50u);
    EXPECT_EQ(stored.size() % 50, 0u);
    for (const std::string& code : stored)
        EXPECT_TRUE(fs::exists(pdf_of(code))) << code;
}

// Every identification value that would build a path is checked before use:
// a real date, a UUID-form code, a known type. Each bad file fails alone.
TEST_F(LocalImportTest, IdentificationIsCheckedStrictlyPerFile)
{
    struct Case {
        const char* file;
        const char* member;
        Json value;
    };
    const Case cases[] = {
        {"bad_date.json", "fecEmi", "2025-02-30"},
        {"date_text.json", "fecEmi", "../../2025"},
        {"bad_code.json", "codigoGeneracion", "../../../outside"},
        {"code_number.json", "codigoGeneracion", 12345},
        {"bad_type.json", "tipoDte", "99"},
        {"type_path.json", "tipoDte", "../03"},
        {"no_type.json", "tipoDte", nullptr},
        {"no_date.json", "fecEmi", nullptr},
    };
    std::vector<fs::path> paths;
    int n = 1;
    for (const Case& c : cases) {
        Json dte = purchase(n++);
        dte["identificacion"][c.member] = c.value;
        paths.push_back(files / c.file);
        test::write_dte(paths.back(), dte);
    }
    paths.push_back(files / "fine.json");
    test::write_dte(paths.back(), purchase(99));

    auto model = test::make_model(store);
    ImportJobStream stream = model->load_dtes_from_local_files(paths, "sales", {}, store.business_id());
    const test::Drained out = test::drain(stream);
    ASSERT_EQ(out.rows.size(), paths.size());
    for (const Case& c : cases) {
        const DteFileResult* row = out.row_for(c.file);
        ASSERT_TRUE(row) << c.file;
        EXPECT_EQ(row->status, DteResultCode::ERROR_INVALID_DATA) << c.file;
        EXPECT_TRUE(row->message && row->message->find(c.member) != std::string::npos) << c.file;
    }
    EXPECT_EQ(out.row_for("fine.json")->status, DteResultCode::SUCCESS);
    EXPECT_EQ(test::stored_codes(store, "2025", "03"), std::vector<std::string>{DteStoreFixture::code_for(99)});
    // Nothing but the good period exists in the store.
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(store.data_path()))
        entries.push_back(fs::relative(entry.path(), store.data_path()).string());
    for (const std::string& e : entries)
        EXPECT_EQ(e.find(".."), std::string::npos) << e;
    EXPECT_FALSE(fs::exists(store.dtes_folder() / "2025" / "dte-2025-02.json"));
}

// The direction and the validator: a DTE naming neither party of the
// business is not stored; unsigned DTEs only pass when the user includes them.
TEST_F(LocalImportTest, ForeignAndUnsignedDtesAreRefusedByTheirRules)
{
    const fs::path foreign = files / "foreign.json";
    test::write_dte(foreign, DteStoreFixture::variant(DteStoreFixture::delivered("01_factura.json"), 1));
    Json unsigned_dte = purchase(2);
    unsigned_dte.erase("firmaElectronica");
    const fs::path unsigned_path = files / "unsigned.json";
    test::write_dte(unsigned_path, unsigned_dte);

    for (int include_unsigned : {0, 1}) {
        auto model = test::make_model(store, {{"include_unsigned", include_unsigned}});
        ImportJobStream stream =
            model->load_dtes_from_local_files({foreign, unsigned_path}, "purchases", {}, store.business_id());
        const test::Drained out = test::drain(stream);
        const DteFileResult* foreign_row = out.row_for("foreign.json");
        ASSERT_TRUE(foreign_row);
        EXPECT_EQ(foreign_row->status, DteResultCode::DTE_NOT_BELONG);
        EXPECT_EQ(*foreign_row->message,
                  "DTE does not belong to selected business documents for file: " + foreign.string());
        const DteFileResult* unsigned_row = out.row_for("unsigned.json");
        ASSERT_TRUE(unsigned_row);
        if (include_unsigned) {
            EXPECT_EQ(unsigned_row->status, DteResultCode::SUCCESS);
        } else {
            EXPECT_EQ(unsigned_row->status, DteResultCode::ERROR_SIGNATURE);
            EXPECT_EQ(unsigned_row->codigo_generacion, "unsigned.json");
            EXPECT_EQ(unsigned_row->date, "2025-03-14");
        }
    }
    EXPECT_EQ(test::stored_codes(store, "2025", "03"), std::vector<std::string>{DteStoreFixture::code_for(2)});
}

// PDFs are found by name in the folder of the picked files, or in the
// folders of a folder walk (handed over lower-cased), and opened by their
// real names whatever the letter case of the path.
TEST_F(LocalImportTest, PdfsAreTiedByNameWhateverTheCaseOfTheFolder)
{
    const fs::path folder = files / "Facturas" / "Marzo DTE";
    const std::string code_a = DteStoreFixture::code_for(1);
    const std::string code_b = DteStoreFixture::code_for(2);
    test::write_dte(folder / (code_a + ".JSON"), purchase(1));
    test::write_dte(folder / "Second.json", purchase(2));
    const std::string pdf_a = test::make_dte_pdf(code_a);
    test::write_file(folder / (code_a + ".pdf"), pdf_a);  // lower-case extension beside an upper-case JSON
    test::write_file(folder / "SECOND.PDF", test::make_dte_pdf(code_b));
    const std::vector<fs::path> paths = {folder / (code_a + ".JSON"), folder / "Second.json"};

    {
        auto model = test::make_model(store);
        ImportJobStream stream = model->load_dtes_from_local_files(paths, "purchases", {}, store.business_id());
        EXPECT_EQ(test::drain(stream).statuses().at("SUCCESS"), 2u);
    }
    SecurityModel security;
    ASSERT_TRUE(fs::exists(pdf_of(code_a)));
    EXPECT_EQ(test::ok_value(security.decrypt_file(ByteView(test::read_file(pdf_of(code_a))))), pdf_a);
    EXPECT_TRUE(fs::exists(pdf_of(code_b)));

    // A folder walk hands its folders over lower-cased.
    fs::remove(pdf_of(code_a));
    fs::remove(pdf_of(code_b));
    const fs::path walked = fs::path(QString::fromStdString(folder.string()).toLower().toStdString());
    auto model = test::make_model(store);
    ImportJobStream stream = model->load_dtes_from_local_files(paths, "purchases", {walked}, store.business_id());
    EXPECT_EQ(test::drain(stream).statuses().at("SUCCESS"), 2u);
    EXPECT_TRUE(fs::exists(pdf_of(code_a)));
    EXPECT_TRUE(fs::exists(pdf_of(code_b)));
}

// A generation code written without hyphens, in lower case, is the same
// UUID: the DTE is stored under it and its PDF named by the canonical form.
TEST_F(LocalImportTest, ACodeWithoutHyphensIsStoredUnderItsCanonicalForm)
{
    const std::string canonical = DteStoreFixture::code_for(7);
    std::string bare;
    for (char c : canonical)
        if (c != '-')
            bare.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    Json dte = purchase(7);
    dte["identificacion"]["codigoGeneracion"] = bare;
    test::write_dte(files / (bare + ".json"), dte);
    test::write_file(files / (bare + ".pdf"), test::make_dte_pdf(bare));

    auto model = test::make_model(store);
    ImportJobStream stream =
        model->load_dtes_from_local_files({files / (bare + ".json")}, "purchases", {}, store.business_id());
    const test::Drained out = test::drain(stream);
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0].second.status, DteResultCode::SUCCESS) << out.rows[0].second.message.value_or("");
    EXPECT_EQ(test::stored_codes(store, "2025", "03"), std::vector<std::string>{bare});
    EXPECT_TRUE(fs::exists(pdf_of(canonical)));
}

// One folder holding a Windows-1252 file and a UTF-8 file, both with
// accented names: the first one's encoding, remembered for the folder, does
// not turn the UTF-8 one into mojibake.
TEST_F(LocalImportTest, AUtf8FileIsReadAsUtf8InAFolderReadAsWindows1252)
{
    const std::string name = "COMISIÓN EJECUTIVA PORTUARIA AUTÓNOMA";
    Json first = purchase(1), second = purchase(2);
    first["emisor"]["nombre"] = name;
    second["emisor"]["nombre"] = name;
    const QByteArray code_page = QString::fromStdString(JsonUtils::dump(first, JsonUtils::Form::Spaced)).toLatin1();
    ASSERT_EQ(QString::fromLatin1(code_page).toStdString(), JsonUtils::dump(first, JsonUtils::Form::Spaced));
    test::write_file(files / "a_windows1252.json", code_page.toStdString());
    test::write_dte(files / "b_utf8.json", second);

    auto model = test::make_model(store);
    ImportJobStream stream = model->load_dtes_from_local_files(
        {files / "a_windows1252.json", files / "b_utf8.json"}, "purchases", {}, store.business_id());
    EXPECT_EQ(test::drain(stream).statuses().at("SUCCESS"), 2u);

    JsonReaderDteModel month(store.context(), "2025", "03", store.business_id(), DteStoreFixture::documents());
    const std::vector<Json> stored = month.get_documents();
    ASSERT_EQ(stored.size(), 2u);
    for (const Json& dte : stored)
        EXPECT_EQ(dte["emisor"]["nombre"], name) << dte["identificacion"]["codigoGeneracion"];
    month.close_db();
}

// A store that refuses a whole period group leaves the group's files marked
// with the failure, while files refused before keep their own codes.
TEST_F(LocalImportTest, AFailedPeriodGroupKeepsEarlierRefusals)
{
    fs::create_directories(store.dtes_folder() / "2025");
    const fs::path month_file = store.dtes_folder() / "2025" / "dte-2025-03.json";
    test::write_file(month_file, "{ not json");
    const fs::path foreign = files / "foreign.json";
    test::write_dte(foreign, DteStoreFixture::variant(DteStoreFixture::delivered("01_factura.json"), 1));
    const fs::path broken = files / "broken.json";
    test::write_file(broken, "");
    const fs::path good = files / "good.json";
    test::write_dte(good, purchase(3));

    auto model = test::make_model(store);
    ImportJobStream stream =
        model->load_dtes_from_local_files({foreign, broken, good}, "purchases", {}, store.business_id());
    const test::Drained out = test::drain(stream);
    EXPECT_EQ(out.row_for("foreign.json")->status, DteResultCode::DTE_NOT_BELONG);
    EXPECT_EQ(out.row_for("broken.json")->status, DteResultCode::ERROR_INVALID_DATA);
    const DteFileResult* good_row = out.row_for("good.json");
    EXPECT_EQ(good_row->status, DteResultCode::ERROR_BATCH_FAILED);
    ASSERT_TRUE(good_row->message);
    EXPECT_NE(good_row->message->find("2025-03"), std::string::npos) << *good_row->message;
    // The unreadable month file is left as it was.
    EXPECT_EQ(test::read_file(month_file), "{ not json");
}

// A business store that does not parse: every file of an import says the
// store cannot be read (not that the DTE does not belong), a
// synchronisation is refused with the same text, and nothing is written.
TEST_F(LocalImportTest, AnUnreadableBusinessStoreIsToldForEveryFile)
{
    const fs::path tenants = store.data_path() / "tenantdb.json";
    test::write_file(tenants, "{\"_business\": {\"2345678\": ");
    std::vector<fs::path> paths;
    for (int n = 1; n <= 3; ++n) {
        paths.push_back(files / ("dte_" + std::to_string(n) + ".json"));
        test::write_dte(paths.back(), purchase(n));
    }
    // Without a document map the stored documents decide; with one the store is still checked.
    for (BusinessDocumentMap documents : {BusinessDocumentMap(), DteStoreFixture::documents()}) {
        auto model = test::make_model(store, Json::object(), documents);
        ImportJobStream stream = model->load_dtes_from_local_files(paths, "purchases", {}, store.business_id());
        const test::Drained out = test::drain(stream);
        ASSERT_EQ(out.rows.size(), 3u);
        for (const auto& [index, row] : out.rows) {
            EXPECT_EQ(row.status, DteResultCode::ERROR_DB_CONNECTION);
            ASSERT_TRUE(row.message);
            EXPECT_NE(row.message->find(tenants.string()), std::string::npos) << *row.message;
        }
        const ImportJob job = model->synchronize_dtes_from_downloads("ventas@example.com", "sales", store.business_id(),
                                                                     "", std::nullopt, files.path(), false);
        EXPECT_NE(job.error.find(tenants.string()), std::string::npos) << job.error;
    }
    EXPECT_EQ(test::read_file(tenants), "{\"_business\": {\"2345678\": ");
    EXPECT_TRUE(test::stored_codes(store, "2025", "03").empty());
}
