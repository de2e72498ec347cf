// The wizard frame on its own: forms, the Next button and the dispatch.
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "merovan/views/auth/json_reader_register_base_view.h"
#include "tests/views_auth/auth_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// Runs the register wizard base on its own: a small subclass hands it a session and translations,
// builds the frame and adds two navigator nodes, and the fixture shows it in a bare host widget.
// The tests call the form builder, the page switcher and the location helpers directly and read
// the widgets they produce. Field values are checked at once, but the Next button is placed
// through the event loop, so waits for it to appear or vanish poll with wait_until().
class Wizard : public JsonReaderRegisterBaseView {
public:
    Wizard(QWidget* host, Session& s, std::shared_ptr<TranslationsModel> t) : JsonReaderRegisterBaseView(host)
    {
        // Only the address is kept, so the session has to outlive the wizard.
        session = &s;
        translation_model = std::move(t);
        build_frame();
        add_tree_node("page", "Página");
        add_tree_node("group", "Grupo");
    }
};

class RegisterBaseTest : public AuthWindowTest {
protected:
    RegisterBaseTest()
    {
        host = new QWidget();
        host->resize(1000, 600);
        wizard = std::make_unique<Wizard>(host, session(), translations);
        host->show();
    }
    ~RegisterBaseTest() override
    {
        // The wizard goes before the host it was built on. Left to the unique_ptr member, it would
        // be destroyed after this body, when host is already deleted.
        wizard.reset();
        delete host;
    }
    QWidget* host = nullptr;
    std::unique_ptr<Wizard> wizard;
};

}  // namespace

TEST_F(RegisterBaseTest, FormsBuildTheirFieldKinds)
{
    using Def = JsonReaderRegisterBaseView::FieldDefinition;
    // The fourth argument marks a field as required, which the label shows as "(*)"; "sin-tipo"
    // stands for a kind the form builder does not know.
    std::vector<Def> defs{Def("Nombre", "name", "entry", true), Def("Raro", "odd", "sin-tipo"),
                          Def("Lista", "list", "combobox"), Def("Correo", "mail", "email"), Def("Fecha", "date", "date")};
    defs[2].values = {"a", "b"};
    defs[3].suggestion = "Una pista";
    // The last argument names the fields to disable, here "name". The frame comes back hidden and
    // is shown later by show_form().
    const auto form = wizard->create_form("Título", defs, {"name"});
    EXPECT_FALSE(form.frame->isVisible());
    EXPECT_TRUE(form.entry("name"));
    EXPECT_FALSE(form.entry("name")->isEnabled());
    EXPECT_TRUE(form.entry("odd"));  // an unknown kind is a plain entry
    ASSERT_TRUE(form.combobox("list"));
    EXPECT_FALSE(form.combobox("list")->isEditable());
    EXPECT_TRUE(form.entry("date"));
    auto labels = form.frame->findChildren<QLabel*>();
    auto has_label = [&](const QString& text) {
        return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == text; });
    };
    EXPECT_TRUE(has_label("Nombre (*)"));
    EXPECT_TRUE(has_label("Raro"));
    EXPECT_TRUE(has_label(QString::fromUtf8("\U0001F4A1 Una pista")));
    // The "@" button inserts at the cursor.
    QLineEdit* mail = form.entry("mail");
    mail->setText("anaexample.com");
    // Position 3 lies between "ana" and "example.com", so an "@" appended at the end would fail
    // the check below.
    mail->setCursorPosition(3);
    for (QPushButton* b : form.frame->findChildren<QPushButton*>())
        if (b->text() == "@")
            b->click();
    EXPECT_EQ(mail->text(), "ana@example.com");

    for (const char* text : {"", "0", "12"})
        EXPECT_TRUE(JsonReaderRegisterBaseView::validate_numeric_input(text)) << text;
    // By default zero and empty text both pass. False as the second argument refuses "0", false as
    // the third refuses the empty text.
    EXPECT_FALSE(JsonReaderRegisterBaseView::validate_numeric_input("0", false));
    EXPECT_FALSE(JsonReaderRegisterBaseView::validate_numeric_input("", true, false));
    EXPECT_FALSE(JsonReaderRegisterBaseView::validate_numeric_input("12a"));
    EXPECT_FALSE(JsonReaderRegisterBaseView::validate_numeric_input("-1"));
}

TEST_F(RegisterBaseTest, NextStandsFivePixelsLeftOfTheContentAndFollowsThePage)
{
    auto* wide = new QFrame(wizard->main_frame);
    auto* wide_grid = new QGridLayout(wide);
    auto* filler = new QLabel(QString(300, QLatin1Char('x')), wide);
    wide_grid->addWidget(filler, 0, 0);
    wizard->show_form(wide, "page");
    wizard->set_next_button_command([] {});
    ASSERT_TRUE(wait_until([&] { return wizard->button_next->isVisible(); }));
    const int bar = wizard->frame_external_buttons->width();
    // With a bar of 400 and a button of 80, x must be 400 - 80 - 5 = 315.
    EXPECT_EQ(wizard->button_next->x(), bar - wizard->button_next->width() - 5);

    auto* narrow = new QFrame(wizard->main_frame);
    narrow->setFixedSize(20, 20);
    wizard->show_form(narrow, "page");
    wizard->set_next_button_command([] {});
    // Narrower than the button: not placed.
    EXPECT_TRUE(wait_until([&] { return !wizard->button_next->isVisible(); }));

    // The last page hides Next; a page that wants it places it again.
    wizard->show_form(wide, "page");
    wizard->hide_next_button();
    // Gives a placement still pending from the earlier command time to run; checking at once would
    // miss a button that comes back late.
    settle(100);
    EXPECT_FALSE(wizard->button_next->isVisible());
    wizard->show_form(wide, "page");
    wizard->set_next_button_command([] {});
    EXPECT_TRUE(wait_until([&] { return wizard->button_next->isVisible(); }));
    // A missing node still shows the page.
    wizard->show_form(narrow, "sin-nodo");
    EXPECT_TRUE(narrow->isVisible());
    EXPECT_EQ(wizard->selection, "sin-nodo");
}

TEST_F(RegisterBaseTest, TheLocationPageFollowsTheCascade)
{
    wizard->location_form = wizard->create_form("Ubicación", wizard->location_entry_definitions());
    wizard->_setup_location_comboboxes(wizard->location_form);
    EXPECT_EQ(wizard->combobox_country->currentText(), "El Salvador");
    EXPECT_EQ(wizard->combobox_department->count(), 15);
    EXPECT_EQ(wizard->combobox_department->currentIndex(), -1);
    wizard->combobox_country->setCurrentText("Guatemala");
    // Qt emits activated() for a user's choice, not for setCurrentText(), so the test emits it to
    // start the cascade.
    emit wizard->combobox_country->activated(wizard->combobox_country->currentIndex());
    EXPECT_FALSE(wizard->combobox_department->isEnabled());
    EXPECT_EQ(wizard->combobox_department->count(), 0);
    // The department comes without its code: "Santa Ana" has to find the item "02 - Santa Ana",
    // and the payload then gives back just "02".
    wizard->apply_location_data(Json{{"country", "El Salvador"}, {"department", "Santa Ana"}, {"address", "Calle 5"}});
    EXPECT_TRUE(wizard->combobox_department->isEnabled());
    EXPECT_EQ(wizard->combobox_department->currentText(), "02 - Santa Ana");
    EXPECT_EQ(wizard->location_form.text("address"), "Calle 5");
    EXPECT_EQ(wizard->get_location_payload()["department"], "02");
}
