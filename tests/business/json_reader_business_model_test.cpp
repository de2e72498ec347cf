/*
 * Runs the business model, and in one test the user model too, against a store file in the
 * fixture's data folder. Tests build plain records with the helpers, save them through
 * register_business, and check the outcome both through newly built models and in the file itself.
 * The signed-in user is fixture state, so each test signs in first and builds its model
 * afterwards. Tests that rewrite the file by hand clear the document cache before the next read,
 * and many compare the file's full text before and after to show that a refused operation wrote
 * nothing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "merovan/models/crypto/encrypted_envelope.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "tests/support/local_store_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
using merovan::test::read_file;
using merovan::test::write_file;

namespace {

// Members of extra are copied in last, so one with the name of a default replaces it whole, nested
// objects included. Without extra the result is an active OAuth2 account that holds both tokens.
Json account(const std::string& address, Json extra = Json::object())
{
    Json out{{"email", address},   {"email_provider", "Google"}, {"authentication_method", "OAuth2"},
             {"app_password", ""}, {"access_token", "at-1"},     {"refresh_token", "rt-1"},
             {"expires_at", 1000}, {"status", "Active"},         {"mailboxes", {{"INBOX", {{"active", 1}}}}}};
    for (auto& [k, v] : extra.items())
        out[k] = v;
    return out;
}

// The number given here ends up only in the document list. The number a business is stored under
// is the separate second argument of register_business, so a test can let the two differ.
Json business(const std::string& legal_name, const std::string& nrc)
{
    // Json::array makes the documents an array even though there is one entry; the other nested
    // braces become objects because each of their elements is a pair that starts with a string.
    return Json{
        {"business_information",
         {{"name_legal", legal_name},
          {"name_business", legal_name + " Comercial"},
          {"phone_number", "22223333"},
          {"economic_activity_code", "10005"},
          {"email_accounts", {{"ventas@example.com", account("ventas@example.com")}}}}},
        {"location", {{"country", "El Salvador"}, {"address", "Calle 1"}}},
        {"documents",
         Json::array(
             {{{"document_type", "Registro de IVA"}, {"document_number", nrc}, {"document_name", legal_name}}})},
        {"theme", {{"name", "litera"}, {"style", "light"}}},
    };
}

// Every test starts signed in as ana and may switch user with sign_in. The link helpers open the
// store directly, so they see and change the link table without going through the model under
// test.
class BusinessModelTest : public test::LocalStoreTest {
protected:
    void SetUp() override
    {
        LocalStoreTest::SetUp();
        sign_in(ana);
    }
    // Without an id, register_business adds a business or links the user to a stored one. With an
    // id it edits that business, and a different number in the call renumbers it. Each call builds
    // a new model, so a later read does not lean on what an earlier object remembered.
    JsonReaderBusinessModel model(std::optional<BigInt> id = std::nullopt)
    {
        return JsonReaderBusinessModel(context(), text(), std::move(id));
    }
    std::filesystem::path file() const { return data_path() / "tenantdb.json"; }
    // A link written straight into the store, as a business shared before would have.
    void add_raw_link(const BigInt& user, const BigInt& business_id)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; the failure is
        // still recorded.
        ASSERT_TRUE(EnhancedDocumentStore(file())
                        .table("_user_business")
                        .insert(UserBusinessLink::key(user, business_id).to_string(),
                                UserBusinessLink{user, business_id}.to_json()));
    }
    // Counts the links of all users together, so a shared business adds one for each user linked
    // to it.
    std::size_t link_count() { return EnhancedDocumentStore(file()).table("_user_business").count(); }

    // The ids are derived from the user names, so the tests here can sign a user in or link one
    // without registering them first.
    const BigInt ana = JsonReaderUserModel::user_id_for("ana");
    const BigInt beto = JsonReaderUserModel::user_id_for("beto");
};

}  // namespace

// Follows one business from the first save to the raw file, then back through the model, and ends
// with a repeated registration.
TEST_F(BusinessModelTest, ANewBusinessIsStoredEncipheredAndLinkedToItsUser)
{
    auto businesses = model();
    const auto result = businesses.register_business(business("Café Río S.A. de C.V.", "123"), "123");
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "Empresa 123 agregada con éxito");
    EXPECT_EQ(result.business_id, BigInt(123));
    EXPECT_FALSE(businesses.business_id());  // the window sets it after the first save

    // Searching the raw text finds a value left in the clear wherever in the record it sits:
    // names, address, account key, token, document type and theme are each tried.
    const std::string raw = read_file(file());
    for (const char* secret : {"Río", "Calle", "ventas@", "at-1", "Registro de IVA", "litera"})
        EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
    Json stored = read_json(file());
    // A name is enciphered as a member of its own, while the account map and the document list are
    // each one envelope. A change to a single account therefore has to decipher and encipher the
    // whole map.
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(stored["_business"]["123"]["business_information"]["name_legal"]));
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(stored["_business"]["123"]["business_information"]["email_accounts"]));
    EXPECT_TRUE(EncryptedEnvelope::is_envelope(stored["_business"]["123"]["documents"]));
    // The link's key joins the user id and the business id, in that order. The user id is read
    // through to_big_int so that the comparison does not depend on how the JSON holds so large a
    // number.
    const std::string link_id = BigInt::concat(ana, BigInt(123)).to_string();
    EXPECT_EQ(JsonUtils::to_big_int(stored["_user_business"][link_id]["user_id"]), ana);
    EXPECT_EQ(stored["_user_business"][link_id]["business_id"], 123);

    // Read back through the model, the same members are plain again. Note that get_match takes the
    // business first and the user second, the reverse of the order in the link's key.
    const auto record = businesses.get_business(BigInt(123));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["business_information"]["name_legal"], "Café Río S.A. de C.V.");
    EXPECT_EQ((*record)["business_information"]["email_accounts"]["ventas@example.com"]["access_token"], "at-1");
    EXPECT_TRUE(businesses.get_match(BigInt(123), ana));
    EXPECT_FALSE(businesses.get_match(BigInt(123), beto));
    EXPECT_FALSE(businesses.get_business(BigInt(124)));

    // The same user again: nothing is written.
    const std::string before = read_file(file());
    // The number may be given as text or as a BigInt. The other name in this form would show up as
    // a changed file if the refused call had saved it; the result still carries the number
    // although ok is false.
    const auto again = model().register_business(business("Otro nombre", "123"), BigInt(123));
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.message, "La empresa ya existe");
    EXPECT_EQ(again.business_id, BigInt(123));
    EXPECT_EQ(read_file(file()), before);
}

// Takes a shared business through its whole life: a second user joins, a stranger is refused, one
// user leaves, the last one deletes it, and finally a record without links is taken up.
TEST_F(BusinessModelTest, ASecondUserIsLinkedToAStoredBusinessWhichStaysAsItIs)
{
    ASSERT_TRUE(model().register_business(business("Café Río", "123"), "123").ok);
    // Stands in for the business's own files, so the later deletes can be told apart by whether
    // this folder survives.
    std::filesystem::create_directories(data_path() / "123" / "DTES");
    // Ana's deciphered record is the reference that must stay equal through everything Beto does.
    const Json ana_record = *model().get_business(BigInt(123));

    // Beto (the accountant on the same computer) registers the same number.
    sign_in(beto);
    Json his_form = business("Otro Nombre", "123");
    // Beto's form carries another name and another account, so overwriting or merging it into the
    // stored record would break the comparison with Ana's copy.
    his_form["business_information"]["email_accounts"] = {{"beto@example.com", account("beto@example.com")}};
    const auto linked = model().register_business(his_form, "123");
    ASSERT_TRUE(linked.ok) << linked.message;
    EXPECT_EQ(linked.message, "Empresa 123 agregada con éxito");
    EXPECT_EQ(linked.business_id, BigInt(123));
    EXPECT_EQ(*model().get_business(BigInt(123)), ana_record);  // Ana's accounts, tokens and names
    EXPECT_TRUE(model().get_match(BigInt(123), beto));
    // Beto's list shows the stored name, not the one he typed: registering a number that is
    // already stored adds a link and drops the form.
    const auto his = model().get_matches(beto);
    ASSERT_TRUE(his.ok);
    ASSERT_EQ(his.businesses.size(), 1u);
    EXPECT_EQ(his.businesses[0].record["business_information"]["name_legal"], "Café Río");
    // Taken once both links exist. The second registration by Beto and Carla's attempts below must
    // leave exactly this text.
    const std::string shared = read_file(file());
    const auto again = model().register_business(his_form, "123");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.message, "La empresa ya existe");
    EXPECT_EQ(read_file(file()), shared);

    // Carla, not linked, can neither edit, renumber nor delete it.
    const BigInt carla = JsonReaderUserModel::user_id_for("carla");
    sign_in(carla);
    // Both models are opened on 123, so the first call is a plain edit and the second a
    // renumbering to 999. Both must stop at the missing link, with the same message.
    for (const auto& result : {model(BigInt(123)).register_business(business("Impostora", "123"), "123"),
                               model(BigInt(123)).register_business(business("Impostora", "999"), "999")}) {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, "La empresa no está vinculada a su usuario");
    }
    EXPECT_EQ(model().delete_business(BigInt(123)).message(), "La empresa no está vinculada a su usuario");
    EXPECT_EQ(read_file(file()), shared);

    // Beto deletes it from his list: only his link goes, Ana keeps everything.
    sign_in(beto);
    // This counts as a success, but with its own message, because Ana's link remains and the
    // business itself was not deleted.
    const auto unlinked = model().delete_business(BigInt(123));
    ASSERT_TRUE(unlinked.is_ok()) << unlinked.message();
    EXPECT_EQ(unlinked.message(), tr("business_unlinked_successfully"));
    EXPECT_FALSE(model().get_match(BigInt(123), beto));
    EXPECT_TRUE(model().get_match(BigInt(123), ana));
    EXPECT_EQ(*model().get_business(BigInt(123)), ana_record);
    EXPECT_TRUE(std::filesystem::exists(data_path() / "123" / "DTES"));
    // The last user's delete removes the business.
    sign_in(ana);
    // Ana's link is now the only one, so the same call takes the record, the folder and the link
    // with it.
    ASSERT_TRUE(model().delete_business(BigInt(123)).is_ok());
    EXPECT_FALSE(model().get_business(BigInt(123)));
    EXPECT_FALSE(std::filesystem::exists(data_path() / "123"));
    EXPECT_EQ(link_count(), 0u);

    // A record nobody is linked to is adopted as it is too.
    ASSERT_TRUE(model().register_business(business("Huérfana", "77"), "77").ok);
    // Emptying the link table leaves record 77 in place with no user linked to it.
    ASSERT_TRUE(EnhancedDocumentStore(file()).table("_user_business").truncate());
    sign_in(beto);
    ASSERT_TRUE(model().register_business(business("Nueva", "77"), "77").ok);
    // Beto gets the record as it was stored; the name "Nueva" from his form is dropped, just as
    // when joining a business that has other users.
    EXPECT_EQ((*model().get_business(BigInt(77)))["business_information"]["name_legal"], "Huérfana");
}

TEST_F(BusinessModelTest, EditingKeepsMembersTheRecordLacks)
{
    Json first = business("Café Río", "123");
    // A member that business() does not produce. It must be enciphered like the rest, which the
    // search of the raw file confirms.
    first["service_key"] = "svc-key-1";
    ASSERT_TRUE(model().register_business(first, "123").ok);
    EXPECT_EQ(read_file(file()).find("svc-key-1"), std::string::npos);

    // This form has no service_key, so the key can survive only if the edit is laid over the
    // stored record instead of replacing it.
    Json edited = business("Café Río Renovado", "123");
    const auto result = model(BigInt(123)).register_business(edited, "123");
    ASSERT_TRUE(result.ok);
    // The space at the end belongs to the message, and the comparison is exact.
    EXPECT_EQ(result.message, "Empresa 123 actualizada con éxito ");
    const auto record = model().get_business(BigInt(123));
    EXPECT_EQ((*record)["business_information"]["name_legal"], "Café Río Renovado");
    EXPECT_EQ((*record)["service_key"], "svc-key-1");
    EXPECT_EQ(edited["business_information"]["name_legal"], "Café Río Renovado");  // the caller's copy is untouched
}

// The number is part of the folder name, the record's key and every link's key, so a renumbering
// has to carry all three.
TEST_F(BusinessModelTest, RenumberingMovesFolderRecordAndEveryLink)
{
    Json first = business("Café Río", "123");
    first["service_key"] = "svc-key-1";
    ASSERT_TRUE(model().register_business(first, "123").ok);
    add_raw_link(beto, BigInt(123));  // shared before links were owned
    std::filesystem::create_directories(data_path() / "123" / "DTES" / "2025");
    write_file(data_path() / "123" / "DTES" / "2025" / "dte-2025-01.json", "{}");

    // The model is opened on 123 and saved as 456; that difference is what makes the save a
    // renumbering.
    auto businesses = model(BigInt(123));
    const auto result = businesses.register_business(business("Café Río", "456"), "456");
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "Empresa 456 actualizada con éxito ");
    EXPECT_EQ(result.business_id, BigInt(456));
    // After a successful renumbering the model itself follows to 456, so a further save through
    // the same object edits the business under its new number.
    EXPECT_EQ(businesses.business_id(), BigInt(456));

    EXPECT_FALSE(std::filesystem::exists(data_path() / "123"));
    EXPECT_TRUE(std::filesystem::exists(data_path() / "456" / "DTES" / "2025" / "dte-2025-01.json"));
    EXPECT_FALSE(businesses.get_business(BigInt(123)));
    // The form supplied the new document number, while service_key came from the old record, so
    // renumbering merges in the same way as an edit.
    const auto record = businesses.get_business(BigInt(456));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["service_key"], "svc-key-1");
    EXPECT_EQ((*record)["documents"][0]["document_number"], "456");
    EXPECT_TRUE(businesses.get_match(BigInt(456), ana));
    EXPECT_TRUE(businesses.get_match(BigInt(456), beto));
    EXPECT_FALSE(businesses.get_match(BigInt(123), ana));
    EXPECT_FALSE(businesses.get_match(BigInt(123), beto));
    // Both links were moved and none was copied: two before under 123, two after under 456, Beto's
    // included although Ana made the change.
    EXPECT_EQ(link_count(), 2u);
}

// Tries a renumbering that must fail in three ways, then checks once at the end that file, folder
// and links are as they were at the start.
TEST_F(BusinessModelTest, RenumberingIsRefusedOrUndoneWithoutLosingAnything)
{
    ASSERT_TRUE(model().register_business(business("Café Río", "123"), "123").ok);
    ASSERT_TRUE(model().register_business(business("Otra", "456"), "456").ok);
    std::filesystem::create_directories(data_path() / "123" / "DTES");
    write_file(data_path() / "123" / "DTES" / "marker", "x");
    // Holds both businesses before the first attempt; each of the three failures is measured
    // against this one text.
    const std::string before = read_file(file());

    // Onto a number that is taken.
    const auto taken = model(BigInt(123)).register_business(business("Café Río", "456"), "456");
    // The result names 123, the number the business still has, not the 456 that was asked for.
    EXPECT_FALSE(taken.ok);
    EXPECT_EQ(taken.message, "La empresa ya existe");
    EXPECT_EQ(taken.business_id, BigInt(123));
    // Onto a number whose folder is left over from elsewhere.
    std::filesystem::create_directories(data_path() / "789");
    // An empty folder is enough for a refusal, although no record is stored under 789.
    EXPECT_FALSE(model(BigInt(123)).register_business(business("Café Río", "789"), "789").ok);
    // This call deletes a directory only when it is empty, so it also relies on the refused
    // attempt having put nothing inside.
    std::filesystem::remove(data_path() / "789");
    // A record the store cannot encipher (a truth value as the service key)
    // fails after the folder was renamed: the rename is undone.
    Json bad = business("Café Río", "790");
    bad["service_key"] = true;
    auto businesses = model(BigInt(123));
    const auto failed = businesses.register_business(bad, "790");
    EXPECT_FALSE(failed.ok);
    // Comparing rfind at position 0 with 0 tests for a prefix, so the reason that follows it may
    // vary.
    EXPECT_EQ(failed.message.rfind("Error al actualizar la empresa: ", 0), 0u) << failed.message;
    // On failure the model stays on 123, unlike the successful renumbering, where it moves to the
    // new number.
    EXPECT_EQ(businesses.business_id(), BigInt(123));

    EXPECT_EQ(read_file(file()), before);
    // The marker shows that the folder came back with its contents and was not just created again
    // under the old name.
    EXPECT_EQ(read_file(data_path() / "123" / "DTES" / "marker"), "x");
    EXPECT_FALSE(std::filesystem::exists(data_path() / "790"));
    EXPECT_EQ(link_count(), 2u);
}

// The number becomes a folder name, so the parser has to turn away whatever could form a path or
// be read as a different number.
TEST_F(BusinessModelTest, OnlyValidWholeNumbersNameABusinessAndItsFolder)
{
    // Surrounding spaces and leading zeros are dropped, so "0614" gives 614. The 30-digit case
    // does not fit in 64 bits and must still come through exactly. Signs, exponents, dashes and
    // slashes give no value at all; the digits around them are not salvaged.
    const struct {
        const char* text;
        std::optional<BigInt> id;
    } cases[] = {
        {"123", BigInt(123)},
        {"0614", BigInt(614)},
        {" 06141507901014 ", BigInt(6141507901014ull)},
        {"123456789012345678901234567890", BigInt::from_string("123456789012345678901234567890")},
        {"", std::nullopt},
        {"../../x", std::nullopt},
        {"12/3", std::nullopt},
        {"0614-150790-101-4", std::nullopt},
        {"-5", std::nullopt},
        {"1e5", std::nullopt},
        {"١٢٣", std::nullopt},  // other digits than 0-9
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonReaderBusinessModel::parse_business_id(c.text), c.id) << c.text;

    // The record itself is well formed; only the number is bad. The refusal comes before anything
    // is stored, so the store file reads as empty.
    const auto refused = model().register_business(business("X", "1"), "../../x");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Número de documento de la empresa inválido");
    EXPECT_EQ(read_file(file()), "");
    EXPECT_EQ(model().business_folder(BigInt(42)), data_path() / "42");
}

// With two businesses stored, deleting one must take its folder, link and record and leave the
// other alone.
TEST_F(BusinessModelTest, DeletionRemovesFolderLinksAndRecord)
{
    ASSERT_TRUE(model().register_business(business("Café Río", "123"), "123").ok);
    ASSERT_TRUE(model().register_business(business("Otra", "456"), "456").ok);
    std::filesystem::create_directories(data_path() / "123" / "DTES" / "2025");

    const auto result = model().delete_business(BigInt(123));
    ASSERT_TRUE(result.is_ok());
    EXPECT_EQ(result.message(), "Empresa eliminada con éxito");
    EXPECT_FALSE(std::filesystem::exists(data_path() / "123"));
    EXPECT_FALSE(model().get_business(BigInt(123)));
    EXPECT_EQ(link_count(), 1u);  // the link to 123 is gone
    EXPECT_TRUE(model().get_business(BigInt(456)));

    // A second delete of the same number is an error, not a silent success, since there is no
    // longer a record to remove.
    const auto unknown = model().delete_business(BigInt(123));
    EXPECT_FALSE(unknown.is_ok());
    EXPECT_EQ(unknown.message(), "Error al eliminar la empresa");
}

TEST_F(BusinessModelTest, AUsersBusinessesAndTheirDocumentsInOrder)
{
    // A user with no businesses gets ok false rather than an empty list marked as a success.
    EXPECT_FALSE(model().get_matches(ana).ok);
    Json first = business("Primera", "123");
    // Stored in the order 13, 37, Registro de IVA, 36, and expected back as Registro de IVA, 36,
    // 13, 37. The order therefore comes from the document type, not from the position in the
    // record.
    first["documents"] = Json::array({{{"document_type", "13"}, {"document_number", "012345678"}},
                                      {{"document_type", "37"}, {"document_number", "X1"}},
                                      {{"document_type", "Registro de IVA"}, {"document_number", "123"}},
                                      {{"document_type", "36"}, {"document_number", "06141507901014"}}});
    ASSERT_TRUE(model().register_business(first, "123").ok);
    ASSERT_TRUE(model().register_business(business("Segunda", "45"), "45").ok);
    sign_in(beto);
    ASSERT_TRUE(model().register_business(business("De Beto", "77"), "77").ok);

    // Beto is signed in while Ana's list is asked for: the user argument decides, so his business
    // 77 is left out.
    const auto matches = model().get_matches(ana);
    ASSERT_TRUE(matches.ok);
    EXPECT_EQ(matches.message, "Found 2 businesses for the user");
    ASSERT_EQ(matches.businesses.size(), 2u);
    EXPECT_EQ(matches.businesses[0].business_id, BigInt(123));
    EXPECT_EQ(matches.businesses[0].record["business_information"]["name_legal"], "Primera");
    // 45 comes after 123, so the list is not in ascending order of number.
    EXPECT_EQ(matches.businesses[1].business_id, BigInt(45));

    const auto documents = model().get_business_documents(BigInt(123));
    ASSERT_TRUE(documents);
    std::vector<std::string> types;
    for (const Json& d : *documents)
        types.push_back(d["document_type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"Registro de IVA", "36", "13", "37"}));
    // An unknown business gives no value, which callers can tell from a business with an empty
    // list.
    EXPECT_FALSE(model().get_business_documents(BigInt(9)));
}

// Damages the store at two depths: first the whole file stops being JSON, then a single envelope
// inside valid JSON stops deciphering.
TEST_F(BusinessModelTest, AnUnreadableStoreOrDocumentsAreToldAsSuchAndLeftAsTheyAre)
{
    ASSERT_TRUE(model().register_business(business("Café Río", "123"), "123").ok);
    const std::string good = read_file(file());

    // Dropping the last three bytes leaves the JSON text unfinished.
    write_file(file(), good.substr(0, good.size() - 3));
    // The cache is shared by all store objects. Without clearing it, the reads below could be
    // answered from the content before the damage.
    EnhancedDocumentStore::clear_cache();
    const std::string damaged = read_file(file());
    const auto matches = model().get_matches(ana);
    EXPECT_FALSE(matches.ok);
    EXPECT_TRUE(matches.unreadable);
    // Listing, adding, editing, deleting and checking must all give the reason with the file's
    // path. An answer such as "No businesses found" would pass damage off as an empty store.
    for (const std::string& message :
         {matches.message, model().register_business(business("Otra", "456"), "456").message,
          model(BigInt(123)).register_business(business("Café Río", "123"), "123").message,
          model().delete_business(BigInt(123)).message(), model().check_business(BigInt(123)).message()}) {
        EXPECT_NE(message.find("No se puede leer el almacén de datos " + file().string()), std::string::npos)
            << message;
        EXPECT_EQ(message.find("No businesses found"), std::string::npos);
    }
    // The attempts to add, edit and delete must not replace the damaged file, which may still hold
    // data that can be rescued.
    EXPECT_EQ(read_file(file()), damaged);

    // Documents that no longer decipher: damaged data, logged with file and member.
    write_file(file(), good);
    EnhancedDocumentStore::clear_cache();
    Json doc = read_json(file());
    std::string data = doc["_business"]["123"]["documents"]["data"];
    // Swaps one character for a different one: an A becomes B and anything else becomes A. The
    // text thus differs from the original while keeping its length, and the file stays valid JSON.
    data[5] = data[5] == 'A' ? 'B' : 'A';
    doc["_business"]["123"]["documents"]["data"] = data;
    write_file(file(), JsonUtils::dump(doc, JsonUtils::Form::Store));
    EnhancedDocumentStore::clear_cache();
    // Created after the setup, so only what the check itself logs is counted.
    test::LogCapture logs;
    const Status check = model().check_business(BigInt(123));
    EXPECT_FALSE(check);
    // The message gives the path of the damaged member, from table to business number to member
    // name.
    EXPECT_NE(check.message().find("están dañados (_business.123.documents)"), std::string::npos) << check.message();
    EXPECT_GT(logs.count(QtCriticalMsg, "member documents"), 0u);
    EXPECT_GT(logs.count(QtCriticalMsg, file().string()), 0u);
    EXPECT_TRUE(model().check_business(BigInt(999)));  // no such business: nothing damaged
}

TEST_F(BusinessModelTest, ADataFolderThatCannotBeMadeIsAnErrorAndNothingIsWrittenElsewhere)
{
    write_file(data_path() / "a-file", "x");
    test::TempDir working;
    const std::filesystem::path previous = std::filesystem::current_path();
    // The process moves into an empty folder, so a data folder taken as relative to the working
    // directory would leave a visible trace there.
    std::filesystem::current_path(working.path());
    // The first folder cannot be made because its parent is an ordinary file. The empty and the
    // relative path have no fixed place and must be refused in the same way.
    for (const std::filesystem::path& folder :
         {data_path() / "a-file" / "data", std::filesystem::path(), std::filesystem::path("relative")}) {
        SCOPED_TRACE(folder.string());
        // Only this copy of the context gets the bad folder; the fixture's own stays usable.
        ModelContext bad = context();
        bad.data_folder = folder;
        JsonReaderBusinessModel businesses(bad, text());
        JsonReaderUserModel users(bad, text(), true);
        // The answers of both models are gathered first, so one loop can hold them all to the same
        // prefix. store_error is dereferenced directly and must therefore hold a value here.
        const std::vector<std::string> messages{
            businesses.register_business(business("Café Río", "123"), "123").message,
            businesses.get_matches(ana).message,
            businesses.delete_business(BigInt(123)).message(),
            businesses.check_business(BigInt(123)).message(),
            users.register_user(Json{{"username", "ana"}, {"password", "x"}}).message(),
            users.authenticate_user("ana", "x").message,
            users.update_user(Json{{"language", "es"}}).message(),
            users.update_user_password("ana", "y").message(),
            *users.store_error(),
        };
        for (const std::string& message : messages)
            EXPECT_EQ(message.rfind("No se puede crear la carpeta de datos", 0), 0u) << message;
        // These calls have no message to give, so the failure shows only as an empty or false
        // answer.
        EXPECT_FALSE(businesses.get_business(BigInt(123)));
        EXPECT_FALSE(users.make_match_user_email("a@example.com", ana));
    }
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow. The checks above are EXPECTs, so a failed one still reaches this line.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty(working.path()));
    EXPECT_FALSE(std::filesystem::exists(data_path() / "a-file" / "data"));
}

// A business record stored as a plain text, or accounts that no longer
// decipher: every answer names the file, the failure is logged once with it,
// nothing is written, and the user's other businesses are still listed.
TEST_F(BusinessModelTest, DamagedRecordsAreNamedWithTheirFileAndLoggedOnce)
{
    // The second business stays intact throughout, to show that damage to one record does not hide
    // the other.
    ASSERT_TRUE(model().register_business(business("Café Río", "123"), "123").ok);
    ASSERT_TRUE(model().register_business(business("Panadería Sol", "456"), "456").ok);
    const std::string good = read_file(file());

    Json doc = read_json(file());
    // The file remains valid JSON and the store still opens; only this record has the wrong shape,
    // text where an object belongs.
    doc["_business"]["123"] = "Café Río";
    write_file(file(), JsonUtils::dump(doc, JsonUtils::Form::Store));
    EnhancedDocumentStore::clear_cache();
    const std::string plain = read_file(file());
    const std::string says = "_business.123";
    {
        test::LogCapture logs;
        // One result carries both facts: the readable business is listed, and unreadable is set
        // with a message naming the file and the record.
        const auto matches = model().get_matches(ana);
        EXPECT_TRUE(matches.unreadable);
        ASSERT_EQ(matches.businesses.size(), 1u);
        EXPECT_EQ(matches.businesses[0].business_id, BigInt(456));
        EXPECT_NE(matches.message.find(file().string()), std::string::npos) << matches.message;
        EXPECT_NE(matches.message.find(says), std::string::npos) << matches.message;
        EXPECT_EQ(logs.count(QtCriticalMsg, file().string()), 1u);
    }
    using Answer = std::function<std::string(JsonReaderBusinessModel&)>;
    // Each entry reduces a different method to the message it answers with, so the loop can make
    // the same demands of all of them.
    const std::vector<std::pair<std::string, Answer>> operations = {
        {"load_business", [](auto& m) { return m.load_business(BigInt(123)).message(); }},
        {"load_business_documents", [](auto& m) { return m.load_business_documents(BigInt(123)).message(); }},
        {"check_business", [](auto& m) { return m.check_business(BigInt(123)).message(); }},
    };
    for (const auto& [name, answer] : operations) {
        SCOPED_TRACE(name);
        // A new capture and a new model for each operation make the expected count of one apply to
        // that operation alone.
        test::LogCapture logs;
        auto businesses = model();
        const std::string text = answer(businesses);
        EXPECT_NE(text.find(file().string()), std::string::npos) << text;
        EXPECT_NE(text.find(says), std::string::npos) << text;
        EXPECT_EQ(logs.count(QtCriticalMsg, file().string()), 1u);
    }
    {
        // The neutral answers give nothing, and log the damage once.
        test::LogCapture logs;
        // Three calls on three separate models give three log entries, one for each. The answers
        // themselves cannot say what is wrong, so the log is where the damage shows.
        EXPECT_FALSE(model().get_business(BigInt(123)));
        EXPECT_FALSE(model().get_business_documents(BigInt(123)));
        EXPECT_FALSE(model().update_email_access_token(BigInt(123), "ventas@example.com", Json{{"access_token", "z"}}));
        EXPECT_EQ(logs.count(QtCriticalMsg, file().string()), 3u);
        // The damage has to be recognised by the model itself, not surface as the text of an
        // exception from the JSON library.
        EXPECT_EQ(logs.count(QtCriticalMsg, "json.exception") + logs.count(QtWarningMsg, "json.exception"), 0u);
    }
    EXPECT_EQ(read_file(file()), plain);

    // Accounts that no longer decipher are not written over by a token update.
    write_file(file(), good);
    EnhancedDocumentStore::clear_cache();
    doc = read_json(file());
    // The same one-character change as for the documents, applied here to the envelope that holds
    // all accounts.
    std::string data = doc["_business"]["123"]["business_information"]["email_accounts"]["data"];
    data[5] = data[5] == 'A' ? 'B' : 'A';
    doc["_business"]["123"]["business_information"]["email_accounts"]["data"] = data;
    write_file(file(), JsonUtils::dump(doc, JsonUtils::Form::Store));
    EnhancedDocumentStore::clear_cache();
    const std::string tampered = read_file(file());
    test::LogCapture logs;
    // The update needs the old map to patch it. When that does not decipher, it must give up,
    // since writing a new map would destroy the accounts and tokens still in the envelope.
    EXPECT_FALSE(model().update_email_access_token(BigInt(123), "ventas@example.com", Json{{"access_token", "z"}}));
    EXPECT_EQ(logs.count(QtCriticalMsg, "_business.123.business_information.email_accounts"), 1u);
    EXPECT_EQ(logs.count(QtCriticalMsg, file().string()), 1u);
    EXPECT_EQ(read_file(file()), tampered);
}
