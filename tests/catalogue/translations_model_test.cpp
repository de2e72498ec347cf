#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/build_info.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace merovan;

namespace {

class TranslationsTest : public ::testing::Test {
protected:
    void SetUp() override { EnhancedDocumentStore::clear_cache(); }
    test::TempDir dir;
    TranslationsModel model(bool overwrite = false) { return TranslationsModel("es", overwrite, dir.path()); }
    Json stored_doc() { return *EnhancedDocumentStore(dir / "translations.json").table().get("1"); }
};

}  // namespace

TEST_F(TranslationsTest, FirstStartWritesTheCatalogueAndASecondStartLeavesIt)
{
    auto m = model();
    ASSERT_TRUE(m.set_all_translations());
    const Json doc = stored_doc();
    std::vector<std::string> members;
    for (const auto& [k, v] : doc.items())
        members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"en", "es", "_meta"}));
    EXPECT_EQ(doc["_meta"]["app_version"], MEROVAN_APP_VERSION);
    EXPECT_EQ(doc["_meta"]["content_fingerprint"],
              TranslationsModel::fingerprint(TranslationsModel::builtin_catalogue()));

    const auto before = std::filesystem::last_write_time(m.file_path());
    EXPECT_FALSE(m.refresh_required());
    auto again = model().set_all_translations();
    EXPECT_TRUE(again);
    EXPECT_FALSE(store_changed(again));
    EXPECT_EQ(std::filesystem::last_write_time(m.file_path()), before);
}

TEST_F(TranslationsTest, AHandEditOrAnOlderVersionForcesARewrite)
{
    auto m = model();
    ASSERT_TRUE(m.set_all_translations());
    EnhancedDocumentStore store(m.file_path());

    Json doc = stored_doc();
    doc["es"]["cancel"] = "Cancelar ya";
    ASSERT_TRUE(store.table().upsert("1", doc));
    EXPECT_TRUE(m.refresh_required()) << "fingerprint mismatch";
    ASSERT_TRUE(m.set_all_translations());
    EXPECT_EQ(m.get_translation("cancel"), "Cancelar");

    doc = stored_doc();
    doc["_meta"]["app_version"] = "0.0.1";
    ASSERT_TRUE(store.table().upsert("1", doc));
    EXPECT_TRUE(m.refresh_required());

    for (const char* member : {"content_fingerprint", "app_version"}) {
        doc = stored_doc();
        doc["_meta"][member] = "";
        ASSERT_TRUE(store.table().upsert("1", doc));
        EXPECT_TRUE(m.refresh_required()) << member;
    }
    test::write_file(m.file_path(), "{broken");
    EXPECT_TRUE(m.refresh_required());
    ASSERT_TRUE(m.set_all_translations()) << "a damaged catalogue is replaced";
    EXPECT_FALSE(m.refresh_required());
}

TEST_F(TranslationsTest, LookUpsFollowLanguageFallbackAndTheFileAsItIsNow)
{
    auto m = model();
    ASSERT_TRUE(m.set_all_translations());
    EXPECT_EQ(m.get_translation("password"), "Contraseña");
    EXPECT_EQ(m.get_translation("password", "en"), "Password");
    m.set_language("en");
    EXPECT_EQ(m.get_translation("select_all"), "Select all");

    test::LogCapture log;
    EXPECT_EQ(m.get_translation("no_such_key"), "");
    EXPECT_EQ(m.get_translation("no_such_key", "", "Help"), "Help");
    EXPECT_EQ(m.get_translation("no_such_key", "", std::nullopt), "no_such_key");
    EXPECT_EQ(m.get_translation("password", "fr", "x"), "x");
    EXPECT_EQ(log.count(QtWarningMsg, "Missing translation key 'no_such_key' for lang 'en'"), 3u);

    // A change of the file is seen by the very next look-up.
    Json doc = stored_doc();
    doc["en"]["password"] = "Passphrase";
    ASSERT_TRUE(EnhancedDocumentStore(m.file_path()).table().upsert("1", doc));
    EXPECT_EQ(m.get_translation("password"), "Passphrase");
    std::filesystem::remove(m.file_path());
    EXPECT_EQ(m.get_translation("password", "", "gone"), "gone");
}

// Workers look texts up while the UI thread switches the language (the user
// settings). A code long enough to live on the heap makes a torn read show.
TEST_F(TranslationsTest, LanguageSwitchesWhileWorkersLookTextsUp)
{
    auto m = model();
    ASSERT_TRUE(m.set_all_translations());
    const std::string odd(64, 'x');
    const std::string english = m.get_translation("ready", "en");
    m.set_language("en");
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done) {
                const std::string language = m.language();
                const std::string text = m.get_translation("ready", {}, "fallback");
                if ((language != "en" && language != odd) || (text != english && text != "fallback"))
                    ++torn;
            }
        });
    test::LogCapture quiet;  // the odd code's look-ups warn
    for (int i = 0; i < 20000; ++i)
        m.set_language(i % 2 ? odd : "en");
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(TranslationsTest, TheBuiltInCatalogueHoldsEveryKeyInBothLanguages)
{
    const Json& cat = TranslationsModel::builtin_catalogue();
    // The 609 listed keys, the four texts of status-query failures, the refusal of an update during a long
    // job, the four texts of refused or failed user and business saves, the refusal of an expired
    // access token at sign-in, the three failures of the business window's sign-in, the confirmation of
    // unencrypted IMAP, the profile's hint for unchanged answers and the classification-service key's
    // label and hint, the product's tagline, the import window's six texts the annex editor's nine, the texts of shared businesses, unreadable stores and the status service's address,
    // the mail failures a person reads (with the heading of their technical detail), the mailbox summary's heading,
    // the year-totals file left by a period delete, the annex load's and CSV import's refusals naming a DTE's field
    // and a row's NUL, and damaged store records.
    ASSERT_EQ(cat["es"].size(), 659u);
    ASSERT_EQ(cat["en"].size(), 659u);
    for (const auto& [key, text] : cat["es"].items()) {
        ASSERT_TRUE(cat["en"].contains(key)) << key;
        EXPECT_FALSE(text.get<std::string>().empty()) << key;
        // The same placeholders in both languages.
        auto placeholders = [](const std::string& s) {
            std::multiset<std::string> out;
            for (std::size_t i = s.find('{'); i != std::string::npos; i = s.find('{', i + 1))
                out.insert(s.substr(i, s.find('}', i) - i + 1));
            return out;
        };
        EXPECT_EQ(placeholders(text.get<std::string>()), placeholders(cat["en"][key].get<std::string>())) << key;
    }
    auto m = model();
    auto [by_code, by_name] = m.get_languages();
    ASSERT_TRUE(m.set_all_translations());
    std::tie(by_code, by_name) = m.get_languages();
    EXPECT_EQ(by_code["en"], "English");
    EXPECT_EQ(by_code["es"], "Español");
    EXPECT_EQ(by_name["Español"], "es");
}

TEST(TextFormatUtilsTest, FillsNamedPositionalAndGroupedPlaceholders)
{
    using T = TextFormatUtils;
    EXPECT_EQ(T::format("Update {version} found.", {{"version", "1.2.0"}}), "Update 1.2.0 found.");
    EXPECT_EQ(T::format("How much is {} {} {}?", {}, {"3", "+", "4"}), "How much is 3 + 4?");
    EXPECT_EQ(T::format("{1} then {0}", {}, {"a", "b"}), "b then a");
    EXPECT_EQ(T::format("Reading... {count:,} rows", {{"count", "1234567"}}), "Reading... 1,234,567 rows");
    EXPECT_EQ(T::format("{{literal}} {x}", {{"x", "y"}}), "{literal} y");
    // Texts that do not format are shown as they are.
    for (const char* bad : {"{missing}", "{} {}", "open {", "close }", "{x:>5}", "{0} {}"})
        EXPECT_EQ(T::format(bad, {{"x", "1"}}, {"only"}), bad) << bad;
    EXPECT_EQ(T::format("{count:,}", {{"count", "many"}}), "{count:,}");
    EXPECT_EQ(*T::group_thousands("-1234.50"), "-1,234.50");
    EXPECT_EQ(*T::group_thousands("999"), "999");
}
