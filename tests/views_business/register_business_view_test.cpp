// The business registration window over the real store: the business
// information, document and theme pages, saving and loading.
#include <QLabel>

#include "merovan/models/crypto/encrypted_envelope.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/views/widgets/enhanced_combobox.h"
#include "tests/support/temp_dir.h"
#include "tests/views_business/business_fixture.h"

using namespace merovan;
using namespace merovan::test;

TEST_F(BusinessWindowTest, ANewBusinessIsStoredWithItsDocumentsKeyThemeAndRow)
{
    JsonReaderRegisterBusinessView* view = open();
    EXPECT_EQ(view->window()->windowTitle(), "Registro de Empresa");
    EXPECT_TRUE(widget(view, "business_information_form")->isVisible());
    // A node needs the legal name first.
    view->treeview_assistant_click("NIT");
    EXPECT_EQ(last_message(), "Nombre Legal es obligatorio.");

    fill_identity(view, "0012-345", "0614-010190-101-3");
    widget<QLineEdit>(view, "entry_name_legal")->setText("  La  Espiga,\tS.A. de C.V. ");
    widget<EnhancedCombobox>(view, "combobox_activity")->set_value("01111");
    widget<QLineEdit>(view, "entry_service_key")->setText(" clave-del-servicio ");
    view->set_theme_form();
    auto* style = widget<QComboBox>(view, "combobox_style");
    style->setCurrentText("dark");
    emit style->activated(1);
    EXPECT_EQ(widget<QComboBox>(view, "combobox_theme")->currentText(), "solar");

    dialogs.clear();
    view->register_();
    ASSERT_EQ(dialogs.size(), 1u) << last_message().toStdString();
    EXPECT_EQ(dialogs[0].title, "Registrar");
    EXPECT_EQ(dialogs[0].message, "Empresa 12345 agregada con éxito");
    EXPECT_EQ(dialogs[0].buttons, (QStringList{"Salir", "OK"}));
    // Cleaned into place, then read-only.
    EXPECT_EQ(widget<QLineEdit>(view, "entry_nit")->text(), "06140101901013");
    EXPECT_TRUE(widget<QLineEdit>(view, "entry_name_legal")->isReadOnly());
    EXPECT_TRUE(widget<QLineEdit>(view, "entry_iva_record")->isReadOnly());
    EXPECT_FALSE(widget<QLineEdit>(view, "entry_dui")->isReadOnly());
    EXPECT_EQ(view->business_id(), BigInt::from_string("12345"));
    EXPECT_EQ(widget<QLineEdit>(view, "entry_business_line")->text().left(18), "Cultivo de cereale");
    EXPECT_EQ(business_rows(), 1);

    const std::optional<Json> stored = businesses().get_business(*BigInt::from_string("12345"));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["business_information"]["name_legal"], "La Espiga, S.A. de C.V.");
    EXPECT_EQ((*stored)["business_information"]["economic_activity_code"], "01111");
    EXPECT_EQ((*stored)["documents"][0]["document_number"], "0012345");
    EXPECT_EQ((*stored)["documents"][1]["document_type"], "36");
    EXPECT_EQ((*stored)["theme"], (Json{{"name", "solar"}, {"style", "dark"}}));
    EXPECT_EQ((*stored)["service_key"], "clave-del-servicio");
    EXPECT_EQ((*stored)["location"]["country"], "El Salvador");
    EXPECT_EQ(read_file(businesses().path()).find("clave-del-servicio"), std::string::npos);

    // Saving again updates in place; the list keeps its one row.
    view->register_();
    EXPECT_EQ(last_message(), "Empresa 12345 actualizada con éxito ");
    EXPECT_EQ(business_rows(), 1);
    // "Salir" in the save dialog closes the window.
    answer = [](const DialogRequest&) { return std::optional<QString>("Salir"); };
    view->register_();
    settle();
    EXPECT_FALSE(root->findChild<JsonReaderRegisterBusinessView*>());
}

TEST_F(BusinessWindowTest, DocumentsAreCheckedBeforeTheAccountsAndTheSave)
{
    JsonReaderRegisterBusinessView* view = open();
    struct Case {
        QString nrc, nit, dui;
        QString message;
    };
    QString nit_format = "Formato inválido: por favor asegúrese de que el número de NIT coincida con la "
                               "estructura requerida.";
    const Case cases[] = {
        {"", "0614-010190-101", "", nit_format},
        {"", "", "01234567-8", "Se requiere al menos un documento"},
        {"000", "", "", QString(nit_format).replace("NIT", "NRC")},
        {"12A3", "", "", QString(nit_format).replace("NIT", "NRC")},
    };
    for (const Case& c : cases) {
        fill_identity(view, c.nrc, c.nit, c.dui);
        dialogs.clear();
        view->set_first_item_email_accounts();
        ASSERT_FALSE(dialogs.empty()) << c.nrc.toStdString();
        EXPECT_EQ(dialogs.back().message, c.message);
        view->register_();
        EXPECT_EQ(dialogs.back().message, c.message);
    }
    EXPECT_FALSE(view->business_id());
    EXPECT_EQ(business_rows(), 0);
}

TEST_F(BusinessWindowTest, TheActivityIsResolvedAgainstTheCatalogue)
{
    JsonReaderRegisterBusinessView* view = open();
    fill_identity(view, "123");
    auto* activity = widget<EnhancedCombobox>(view, "combobox_activity");
    auto* line = widget<QLineEdit>(view, "entry_business_line");
    activity->set_value("cultivo de cereales excepto arroz y para forrajes");
    Json record = view->create_dict();
    EXPECT_EQ(record["business_information"]["economic_activity_code"], "01111");
    EXPECT_EQ(activity->get_value(), "01111");
    activity->set_value("nada que ver con ningún giro xyzzy");
    record = view->create_dict();
    EXPECT_EQ(record["business_information"]["economic_activity_code"], "");
    EXPECT_EQ(record["business_information"]["business_line"], "");
    EXPECT_TRUE(line->text().isEmpty());
    // An empty code keeps the line shown, whose code comes back on the next load.
    line->setText("Cultivo de cereales excepto arroz y para forrajes");
    activity->set_value("");
    record = view->create_dict();
    EXPECT_EQ(record["business_information"]["economic_activity_code"], "");
    EXPECT_EQ(record["business_information"]["business_line"], "Cultivo de cereales excepto arroz y para forrajes");
}

TEST_F(BusinessWindowTest, AnExistingBusinessOpensWithItsRecordAndReadOnlyIdentity)
{
    JsonReaderRegisterBusinessView* first = open();
    fill_identity(first, "123", "", "012345678");
    type_account(first, "", "compras@yahoo.com", "clave-app");
    first->register_();
    first->exit();
    settle();
    ASSERT_EQ(business_rows(), 1);

    JsonReaderRegisterBusinessView* view = open(BigInt::from_string("123"));
    EXPECT_EQ(widget<QLineEdit>(view, "entry_name_legal")->text(), "La Espiga, S.A. de C.V.");
    EXPECT_TRUE(widget<QLineEdit>(view, "entry_name_legal")->isReadOnly());
    EXPECT_EQ(widget<QLineEdit>(view, "entry_dui")->text(), "012345678");
    EXPECT_TRUE(view->tree_item("compras@yahoo.com"));
    EXPECT_EQ(account_nodes(view), std::vector<std::string>{"compras@yahoo.com"});
    // The account's node opens its form with its values.
    view->JsonReaderRegisterBaseView::treeview_assistant_click("compras@yahoo.com");
    EXPECT_TRUE(widget(view, "email_account_form")->isVisible());
    EXPECT_EQ(widget<QLabel>(view, "label_email_account_title")->text(), "Cuenta de Correo Electrónico");
    EXPECT_EQ(widget<QComboBox>(view, "combobox_email_provider")->currentText(), "Yahoo");
    EXPECT_EQ(widget<QLineEdit>(view, "entry_app_password")->text(), "clave-app");
    EXPECT_EQ(widget<QComboBox>(view, "combobox_status")->currentText(), "Activo");
    EXPECT_FALSE(widget(view, "button_add_email")->isVisible());
    view->register_();
    EXPECT_EQ(business_rows(), 1);
    EXPECT_EQ(last_message(), "Empresa 123 actualizada con éxito ");
}

// A stored record that is not of its form, or whose documents no longer
// decipher: opening it to edit names the file in the error box and shows no
// empty form that a save would write over the record.
TEST_F(BusinessWindowTest, ADamagedRecordIsToldAndNoEmptyFormIsOffered)
{
    JsonReaderRegisterBusinessView* first = open();
    fill_identity(first, "123");
    first->register_();
    first->exit();
    settle();
    const std::filesystem::path file = businesses().path();
    const Json good = *JsonUtils::parse(read_file(file));

    struct Case {
        const char* name;
        std::function<void(Json&)> damage;
    };
    const Case cases[] = {
        {"not an object", [](Json& doc) { doc["_business"]["123"] = "La Espiga"; }},
        {"documents do not decipher",
         [](Json& doc) {
             std::string data = doc["_business"]["123"]["documents"]["data"];
             data[5] = data[5] == 'A' ? 'B' : 'A';
             doc["_business"]["123"]["documents"]["data"] = data;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json doc = good;
        c.damage(doc);
        write_file(file, JsonUtils::dump(doc, JsonUtils::Form::Store));
        EnhancedDocumentStore::clear_cache();
        const std::string damaged = read_file(file);
        const std::string expected = businesses().load_business(BigInt(123)).message();
        ASSERT_NE(expected.find(file.string()), std::string::npos) << expected;

        dialogs.clear();
        JsonReaderRegisterBusinessView* view = open(BigInt::from_string("123"));
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].title, "Error");
        EXPECT_EQ(dialogs[0].message, QString::fromStdString(expected));
        EXPECT_FALSE(view->window_exists());
        settle();
        EXPECT_FALSE(root->findChild<JsonReaderRegisterBusinessView*>());
        EXPECT_EQ(read_file(file), damaged);
    }
}
