/*
 * Files sample DTEs in a temporary store, exports them by month, by several months or by year, and
 * reads the written JSON back to check its layout, order and counts. The fixture builds a new
 * export model for each call over one shared store and catalogue, so what a test has filed or
 * written by hand is what the next export sees. Expected entries are found by the code that
 * belongs to the number a sample was made with. Several tests write month files or journals
 * directly, to reach states that ordinary filing does not leave. Failures are judged by the
 * returned status and by what is on disk afterwards.
 */
#include <gtest/gtest.h>

#include <memory>

#include "merovan/models/dte/dte_metadata_export_model.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/store/store_journal.h"
#include "tests/support/result_checks.h"
#include "tests/support/dte_filing.h"
#include "tests/support/dte_store_fixture.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
using merovan::test::DteStoreFixture;
namespace fs = std::filesystem;

namespace {

class MetadataExportTest : public ::testing::Test {
protected:
    // The catalogue reads from the store's data path, so store has to stay declared before
    // catalogue_: members are built in the order of declaration. EXPECT is used because
    // GoogleTest's ASSERT macros cannot be used in a constructor.
    MetadataExportTest() : catalogue_("es", false, store.data_path()) { EXPECT_TRUE(catalogue_.set_all_translations()); }
    // The lookup keeps a pointer to this fixture, so a model built with it must not outlive the
    // test.
    TextLookup text() const
    {
        return [this](std::string_view key) { return catalogue_.get_translation(key); };
    }
    DteMetadataExportModel model() const
    {
        return DteMetadataExportModel(store.context(), text(), store.business_id());
    }

    // The number n gives the copy its identity: the tests look it up again with code_for(n) or
    // id_for(n). The date decides nothing about the month file when a test files the DTE through a
    // model opened for another month.
    static Json purchase(int n, const std::string& fec = "2025-03-14")
    {
        return DteStoreFixture::variant(DteStoreFixture::delivered("03_credito_fiscal.json"), n, fec);
    }
    static Json consumer_sale(int n, const std::string& fec = "2025-03-14")
    {
        return DteStoreFixture::variant(DteStoreFixture::delivered("11_exportacion.json"), n, fec);
    }
    // Text that does not parse gives a null Json, so the expectations of the caller fail instead
    // of an empty optional being read.
    Json read_export(const fs::path& path)
    {
        auto parsed = JsonUtils::parse(test::read_file(path));
        return parsed ? *parsed : Json();
    }
    // Keys come back in the order of the object, and the tests compare that order with the written
    // one. This relies on Json keeping insertion order; a sorted object would put "business_id"
    // and "categories_definitions" side by side in the header.
    static std::vector<std::string> keys(const Json& object)
    {
        std::vector<std::string> out;
        for (auto it = object.begin(); it != object.end(); ++it)
            out.push_back(it.key());
        return out;
    }

    DteStoreFixture store;
    test::TempDir out;

private:
    TranslationsModel catalogue_;
};

}  // namespace

TEST_F(MetadataExportTest, YearsAndMonthsComeFromTheNamesOfMonthFiles)
{
    // Two of these eight names count: 2024-01 and 2025-03. The others fail on one point each: a
    // totals file, month 13, the history folder, capital letters, or a month of one digit. So
    // 2023, which has just totals, and 2026 are not years with DTEs.
    const fs::path dtes = store.dtes_folder();
    for (const char* file :
         {"2024/dte-2024-01.json", "2025/dte-2025-03.json", "2025/dte-2025-totals.json", "2025/dte-2025-13.json",
          "2023/dte-2023-totals.json", "history/dte-2025-04.json", "2026/DTE-2026-01.json", "2026/dte-2026-1.json"}) {
        fs::create_directories((dtes / file).parent_path());
        test::write_file(dtes / file, "{}");
    }
    auto export_model = model();
    // The newest year comes first.
    EXPECT_EQ(export_model.get_available_years(), (std::vector<std::string>{"2025", "2024"}));
    EXPECT_EQ(export_model.get_year_months("2025"), std::vector<std::string>{"03"});
    EXPECT_TRUE(export_model.get_year_months("1999").empty());
    EXPECT_TRUE(export_model._validate_dte_month("2025", "03"));
    // The month has to be given with two digits, as it stands in the file name.
    EXPECT_FALSE(export_model._validate_dte_month("2025", "3"));
    EXPECT_TRUE(export_model._year_has_dtes("2025"));
    EXPECT_FALSE(export_model._year_has_dtes("2023"));
    // A year that would lead out of the folder is refused, although the path it forms could reach
    // a real one.
    EXPECT_FALSE(export_model._year_has_dtes("../2025"));
}

TEST_F(MetadataExportTest, AMonthExportGroupsItsDtesByCategoryUnderTheHeader)
{
    // Two purchases and one consumer sale leave the other two categories empty, and those still
    // have to appear in the export.
    test::file_dtes(store, {purchase(1), purchase(2), consumer_sale(3)});
    const fs::path file = out / "marzo.json";
    const Status result = model().export_month_metadata("2025", "03", file);
    ASSERT_TRUE(result.is_ok()) << result.message();
    EXPECT_EQ(result.message(), "Successfully exported 3 DTEs from 2025-03");

    const Json json = read_export(file);
    EXPECT_EQ(keys(json)[0], "_default");
    const Json& header = json["_default"];
    EXPECT_EQ(keys(header), (std::vector<std::string>{"business_id", "export_date", "year", "month", "period",
                                                      "categories_definitions", "structure_version", "description",
                                                      "total_dtes_exported"}));
    EXPECT_EQ(header["business_id"], 2345678);
    EXPECT_EQ(header["period"], "2025-03");
    EXPECT_EQ(header["structure_version"], "3.0");
    EXPECT_EQ(header["total_dtes_exported"], 3);
    // Position 10 follows a date such as 2025-03-14, so a T there shows a date with a time after
    // it without depending on the clock.
    EXPECT_EQ(header["export_date"].get<std::string>().substr(10, 1), "T");
    EXPECT_EQ(keys(header["categories_definitions"]),
              (std::vector<std::string>{"_purchases", "_other_purchases", "_consumer_sales", "_sales_contributor"}));
    EXPECT_EQ(header["categories_definitions"]["_purchases"],
              "DTEs recibidos donde el receptor es la empresa (NRC) y el tipo de documento genera crédito fiscal");
    EXPECT_EQ(json["_purchases"].size(), 2u);
    EXPECT_EQ(json["_consumer_sales"].size(), 1u);
    EXPECT_TRUE(json["_other_purchases"].empty());
    EXPECT_TRUE(json["_sales_contributor"].empty());

    // Full entries: the period first, then the stored DTE with its metadata.
    const Json& entry = json["_purchases"][DteStoreFixture::code_for(1)];
    EXPECT_EQ(keys(entry).front(), "period");
    EXPECT_EQ(entry["period"], "2025-03");
    EXPECT_EQ(entry["_merovan"]["current_period"], "2025-03");
    EXPECT_EQ(entry["_merovan"]["date_source"], "DTE");
    EXPECT_EQ(entry["emisor"]["nombre"], "Distribuidora El Roble, S.A. de C.V.");
    // Indented by two, characters outside ASCII as they are.
    const std::string text = test::read_file(file);
    // The 16 characters are the brace, the line break, two spaces, the quoted name of ten
    // characters, the colon and one space. They also pin the header as the first member.
    EXPECT_EQ(text.substr(0, 16), "{\n  \"_default\": ");
    EXPECT_NE(text.find("crédito fiscal"), std::string::npos);

    // The short form keeps only the identification and the metadata.
    ASSERT_TRUE(model().export_month_metadata("2025", "03", file, false, std::vector<std::string>{"_purchases"}).is_ok());
    // The second export replaced the first one in the same file. Choosing one category limits the
    // tables written, while the header still defines the four of them.
    const Json short_form = read_export(file);
    EXPECT_EQ(keys(short_form), (std::vector<std::string>{"_default", "_purchases"}));
    EXPECT_EQ(short_form["_default"]["categories_definitions"].size(), 4u);
    EXPECT_EQ(keys(short_form["_purchases"][DteStoreFixture::code_for(2)]),
              (std::vector<std::string>{"period", "identificacion", "_merovan"}));
}

// A DTE stored without its metadata object gets one in the export only.
TEST_F(MetadataExportTest, MissingMetadataIsCompletedInTheExportOnly)
{
    const Json dte = purchase(7);
    const std::string id = DteStoreFixture::id_for(7);
    const fs::path month_file = store.dtes_folder() / "2025" / "dte-2025-03.json";
    fs::create_directories(month_file.parent_path());
    // The DTE is encrypted and put straight into the month file, since filing it through the month
    // model would go past the case tested here: an entry without metadata.
    const Json envelope = test::ok_value(SecurityModel().encrypt_field(dte)).value_or(Json());
    EnhancedDocumentStore db(month_file);
    ASSERT_TRUE(db.table("_default").upsert(id, envelope));
    ASSERT_TRUE(db.table("_purchases").upsert(id, envelope));
    // This one goes into the category table alone, which is enough for the export to find it. Its
    // current_period, 2025-02, disagrees on purpose with the month file, 2025-03, to show which of
    // the two wins.
    Json kept = purchase(8);
    kept["_merovan"] = {{"current_period", "2025-02"}, {"date_source", "USER"}};
    const std::string kept_id = DteStoreFixture::id_for(8);
    ASSERT_TRUE(
        db.table("_purchases").upsert(kept_id, test::ok_value(SecurityModel().encrypt_field(kept)).value_or(Json())));

    const fs::path file = out / "year.json";
    ASSERT_TRUE(model().export_year_metadata("2025", file).is_ok());
    const Json json = read_export(file);
    // The whole object is compared: the period is filled in from the month file, and no
    // date_source is made up for it.
    EXPECT_EQ(json["_purchases"][DteStoreFixture::code_for(7)]["_merovan"], (Json{{"current_period", "2025-03"}}));
    // A current_period that is there is never changed.
    EXPECT_EQ(json["_purchases"][DteStoreFixture::code_for(8)]["_merovan"]["current_period"], "2025-02");
    EXPECT_EQ(json["_default"]["months_included"], Json::array({"03"}));
    // Year exports carry their own structure version, apart from the "3.0" of a month export.
    EXPECT_EQ(json["_default"]["structure_version"], "1.0");
    EXPECT_NE(json["_default"]["description"].get<std::string>().find("'_merovan'"), std::string::npos);
    // The store is read again after the export, to show that the completed metadata was not
    // written back.
    JsonReaderDteModel month(store.context(), "2025", "03", store.business_id(), DteStoreFixture::documents());
    EXPECT_FALSE(month.get_document(DteStoreFixture::code_for(7))->contains("_merovan"));
    month.close_db();
}

// A year with nothing in it is a success and not an error: the file is written, with a count of
// zero and the four categories as empty objects.
TEST_F(MetadataExportTest, AYearWithoutMonthFilesExportsEmptyCategories)
{
    const fs::path file = out / "empty.json";
    const Status result = model().export_year_metadata("2021", file);
    ASSERT_TRUE(result.is_ok());
    EXPECT_EQ(result.message(), "Successfully exported 0 DTEs from year 2021");
    const Json json = read_export(file);
    EXPECT_EQ(json["_default"]["total_dtes_exported"], 0);
    EXPECT_EQ(json["_default"]["months_included"], Json::array());
    for (const char* table : {"_purchases", "_other_purchases", "_sales_contributor", "_consumer_sales"})
        EXPECT_EQ(json[table], Json::object()) << table;
}

// Months are read in the order given and listed sorted; a DTE read in two
// months keeps one entry (the last read, at its first place) and counts twice.
TEST_F(MetadataExportTest, SeveralMonthsAreReadInTheGivenOrder)
{
    test::file_dtes(store, {purchase(1, "2025-01-10"), purchase(2, "2025-01-11")});
    test::file_dtes(store, {purchase(3)});
    // The same purchase filed again under March, by a mail date (the history refuses it otherwise).
    JsonReaderDteModel march(store.context(), "2025", "03", store.business_id(), DteStoreFixture::documents());
    Json again = purchase(1, "2025-01-10");
    ASSERT_TRUE(march.set_document(again, DteStoreFixture::code_for(1), "PURCHASES", "EMAIL", true).is_ok());
    march.close_db();

    const fs::path file = out / "months.json";
    const Status result = model().export_multiple_months("2025", {"03", "01"}, file);
    ASSERT_TRUE(result.is_ok()) << result.message();
    EXPECT_EQ(result.message(), "Successfully exported 4 DTEs from 2 months");
    const Json json = read_export(file);
    EXPECT_EQ(json["_default"]["months_included"], Json::array({"01", "03"}));
    EXPECT_EQ(json["_default"]["total_dtes_exported"], 4);
    // March is read first and gives 3 and 1, then January gives 1 and 2. The second reading of 1
    // replaces the value but not the place, so the order is 3, 1, 2 while the count is 2 + 2 = 4.
    EXPECT_EQ(keys(json["_purchases"]),
              (std::vector<std::string>{DteStoreFixture::code_for(3), DteStoreFixture::code_for(1),
                                        DteStoreFixture::code_for(2)}));
    // January was read last, so its copy of DTE 1 is the one that stays.
    EXPECT_EQ(json["_purchases"][DteStoreFixture::code_for(1)]["period"], "2025-01");
}

// A failure leaves no output behind and an existing file as it was.
TEST_F(MetadataExportTest, AFailedExportKeepsTheExistingFile)
{
    test::file_dtes(store, {purchase(1)});
    const fs::path file = out / "keep.json";
    test::write_file(file, "earlier export");
    // Overwrites the month file that filing has just made, so the export fails on its input while
    // the output path itself is good.
    test::write_file(store.dtes_folder() / "2025" / "dte-2025-03.json", "{ broken");
    const Status result = model().export_month_metadata("2025", "03", file);
    EXPECT_FALSE(result.is_ok());
    // Finding the text at position 0 is a test for the prefix; what follows it depends on the
    // failure.
    EXPECT_EQ(result.message().rfind("Error al exportar metadata: ", 0), 0u) << result.message();
    EXPECT_EQ(test::read_file(file), "earlier export");

    // A month of one digit and an unknown category are both refused, and neither call may create
    // its file.
    EXPECT_FALSE(model().export_month_metadata("2025", "3", out / "bad.json").is_ok());
    EXPECT_FALSE(
        model()
            .export_month_metadata("2025", "03", out / "bad.json", true, std::vector<std::string>{"_everything"})
            .is_ok());
    EXPECT_FALSE(fs::exists(out / "bad.json"));
    // Writing into a folder that does not exist fails as well.
    EXPECT_FALSE(model().export_year_metadata("2024", out / "missing" / "x.json").is_ok());
}

// The mark of a status record the program made itself is the store's own: an
// export shows the record as the user knows it.
TEST_F(MetadataExportTest, LocalStatusRecordsLeaveTheirMarkInTheStore)
{
    test::file_dtes(store, {purchase(1)});
    const std::string code = DteStoreFixture::code_for(1);
    JsonReaderDteModel month(store.context(), "2025", "03", store.business_id(), DteStoreFixture::documents());
    Json dte = *month.get_document(code);
    // The extra _local member is the mark; the three others are what a user may see.
    const Json gave_up = {{"status", "error"}, {"details", "max"}, {"extended_details", "x"}, {"_local", true}};
    ASSERT_TRUE(month.update_document_status("_purchases", dte, code, gave_up).is_ok());
    // The mark has to be in the store first, or the checks below would pass without anything being
    // removed.
    EXPECT_EQ(month.get_document(code)->at("_merovan")["mh_status"]["_local"], true);

    // Both forms are tried because the short one keeps the metadata too, and with it the status
    // record.
    for (const bool full : {true, false}) {
        const fs::path file = out / (full ? "full.json" : "short.json");
        ASSERT_TRUE(model().export_month_metadata("2025", "03", file, full).is_ok());
        EXPECT_EQ(read_export(file)["_purchases"][code]["_merovan"]["mh_status"],
                  (Json{{"status", "error"}, {"details", "max"}, {"extended_details", "x"}}))
            << full;
    }
    const fs::path saved = out / "saved.json";
    ASSERT_TRUE(month.save_json(saved, *month.get_document(code)).is_ok());
    EXPECT_EQ(test::read_file(saved).find("_local"), std::string::npos);
    // Exporting and saving worked on copies: the stored record still has its mark.
    EXPECT_EQ(month.get_document(code)->at("_merovan")["mh_status"]["_local"], true);
    month.close_db();
}

// A month whose journal was left behind (a crash of the writer) exports what
// the folded file holds; the journal is no month of its own.
TEST_F(MetadataExportTest, AMonthWithAJournalLeftBehindExportsAsTheFoldedFile)
{
    test::file_dtes(store, {purchase(1), consumer_sale(3)});
    const fs::path month = JsonReaderDteModel::month_file_path(store.dtes_folder(), *Period::parse("2025-03"));
    const fs::path journal = StoreJournal::path_for(month);
    std::string left_file, left_journal;
    {
        // The inner block ends the deferring before the wait, and the wait returns once the
        // deferred filing is on disk. The two files are copied while behind is still alive, when
        // the journal still holds something.
        EnhancedDocumentStore::WriteBehind behind;
        {
            const auto deferring = behind.deferring();
            test::file_dtes(store, {purchase(2)});
        }
        ASSERT_TRUE(behind.wait(behind.mark()));
        left_file = test::read_file(month);
        left_journal = test::read_file(journal);
    }
    // Guards the rest of the test: with an empty journal there would be no leftover state to
    // restore.
    ASSERT_FALSE(left_journal.empty());
    // The export date is removed because it may differ between two exports that are otherwise
    // equal.
    auto exported = [&](const fs::path& file) {
        EXPECT_TRUE(model().export_month_metadata("2025", "03", file).is_ok());
        Json json = read_export(file);
        json["_default"].erase("export_date");
        return json;
    };
    // The count of 3 shows that the deferred purchase is part of the folded month.
    const Json folded = exported(out / "folded.json");
    EXPECT_EQ(folded["_default"]["total_dtes_exported"], 3);

    // Puts back the pair of files as they were before folding, which is the state a crash leaves.
    // The cache has to be cleared afterwards, or the store could answer from memory and never read
    // the journal.
    test::write_file(month, left_file);
    test::write_file(journal, left_journal);
    EnhancedDocumentStore::clear_cache();
    EXPECT_EQ(model().get_year_months("2025"), std::vector<std::string>{"03"});
    EXPECT_EQ(exported(out / "left.json"), folded);
    // The export has taken the journal in, and the journal file is gone.
    EXPECT_FALSE(fs::exists(journal));
}
