// The business of the registration window against the real store, without the window.
#include <gtest/gtest.h>

#include "merovan/controllers/registration/business_registration_presenter.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "tests/support/local_store_fixture.h"

using namespace merovan;

namespace {

// Saves a business with mail accounts through the presenter, opens it again by id and checks the
// form, the accounts and the user links that come back. SetUp registers and signs in one user
// before the test body runs. Accounts enter through the presenter's editor, record() gathers them
// into a business record, and save() stores it, so record() has to be called after the editor
// changes it is meant to carry.
class PresenterTest : public test::LocalStoreTest {
protected:
    void SetUp() override
    {
        LocalStoreTest::SetUp();
        JsonReaderUserModel users(context(), text());
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
        // runs without the signed-in user.
        ASSERT_TRUE(users.register_user(Json{{"username", "ana"}, {"password", "Kd9#tq2vLm!x"}}).is_ok());
        const AuthenticationResult signed_in = users.authenticate_user("ana", "Kd9#tq2vLm!x");
        ASSERT_TRUE(signed_in.ok);
        ana = *signed_in.user_id;
        sign_in(ana);
    }
    static MailAccountForm yahoo(const std::string& address)
    {
        MailAccountForm form = MailAccountEditor::add_defaults();
        form.provider = "Yahoo";
        form.address = address;
        form.app_password = "clave-app";
        form.method = "App Password";
        form.status = "Active";
        return form;
    }
    static Json record(BusinessRegistrationPresenter& presenter, const std::string& nrc)
    {
        BusinessForm form;
        form.name_legal = "La Espiga, S.A. de C.V.";
        form.nrc = nrc;
        form.email_accounts = presenter.editor().email_accounts();
        return BusinessRecordBuilder::create_dict(form);
    }
    std::size_t user_links() const
    {
        // Counts the links of all users, not just this one; the totals of 1 and 0 hold because the
        // test makes a single link.
        return JsonReaderUserModel(context(), text(), true)
            .get_decrypted_email_tables(JsonReaderUserModel::EMAIL_USERS_TABLE)
            .size();
    }

    BigInt ana;
};

}  // namespace

TEST_F(PresenterTest, SavesTrackTheIdAndARenamedAccountLosesTheUsersLinkOnlyWithTheSave)
{
    BusinessRegistrationPresenter presenter(context(), text(), std::nullopt);
    const auto nothing = presenter.load();
    // The result and the value inside it are checked apart: loading without a business id
    // succeeds, yet holds no form.
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    ASSERT_TRUE(presenter.editor().add(yahoo("compras@yahoo.com")).ok);
    ASSERT_TRUE(JsonReaderUserModel(context(), text(), true).make_match_user_email("compras@yahoo.com", ana));

    BusinessSaveResult saved = presenter.save(record(presenter, "0123"), "0123");
    ASSERT_TRUE(saved.ok) << saved.message;
    EXPECT_FALSE(saved.previous_id);
    // The id is the number in the NRC text, so "0123" gives 123, while the record keeps the
    // leading zero.
    EXPECT_EQ(saved.business_id, BigInt(123));
    EXPECT_EQ(presenter.business_id(), BigInt(123));

    // Folding acts on the selected account, so this selection makes the new address a rename of
    // the old one.
    presenter.editor().select("compras@yahoo.com");
    ASSERT_FALSE(presenter.editor().fold(yahoo("facturas@yahoo.com")).renamed_from.empty());
    EXPECT_EQ(user_links(), 1u);  // not before the save
    saved = presenter.save(record(presenter, "0123"), "0123");
    ASSERT_TRUE(saved.ok) << saved.message;
    // The previous id is reported even when the id did not change.
    EXPECT_EQ(saved.previous_id, BigInt(123));
    EXPECT_EQ(saved.business_id, BigInt(123));
    EXPECT_EQ(user_links(), 0u);

    // Loaded again: the forms' values and the account table in stored order.
    BusinessRegistrationPresenter reopened(context(), text(), BigInt(123));
    const auto loaded = reopened.load();
    ASSERT_TRUE(loaded && *loaded) << loaded.message();
    EXPECT_EQ((*loaded)->name_legal, "La Espiga, S.A. de C.V.");
    EXPECT_EQ((*loaded)->nrc, "0123");
    EXPECT_EQ((*loaded)->theme_name, "litera");
    EXPECT_EQ(reopened.editor().nodes(), std::vector<std::string>{"facturas@yahoo.com"});
}

TEST_F(PresenterTest, ADamagedRecordLoadsNothingAndNamesItsFile)
{
    BusinessRegistrationPresenter presenter(context(), text(), std::nullopt);
    ASSERT_TRUE(presenter.editor().add(yahoo("compras@yahoo.com")).ok);
    ASSERT_TRUE(presenter.save(record(presenter, "123"), "123").ok);
    const std::filesystem::path file = JsonReaderBusinessModel(context(), text()).path();
    Json doc = read_json(file);
    // A string where the save wrote an object keeps the file readable as JSON, so the failure
    // comes from the record itself.
    doc["_business"]["123"] = "La Espiga";
    test::write_file(file, JsonUtils::dump(doc, JsonUtils::Form::Store));
    // The file was changed behind the store's back; without this the load could be answered from
    // the cached document.
    EnhancedDocumentStore::clear_cache();

    BusinessRegistrationPresenter reopened(context(), text(), BigInt(123));
    const auto loaded = reopened.load();
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.message().find(file.string()), std::string::npos) << loaded.message();
    EXPECT_TRUE(reopened.editor().nodes().empty());
}
