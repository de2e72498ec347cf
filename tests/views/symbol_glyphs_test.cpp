// The symbols of the catalogue, the password rules, the DTE-type checklist
// and the toasts can be drawn with the fonts the program uses: every
// character has a glyph in the widget's font or in a fallback the font
// system gives it (the emoji come from a colour emoji font).
#include <QLabel>
#include <QTreeWidget>

#include "merovan/views/widgets/accessible_toast.h"
#include "merovan/views/widgets/dte_type_selection_frame.h"
#include "merovan/views/widgets/password_field_helpers.h"
#include "tests/views/widgets_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

class SymbolGlyphs : public WidgetTest {};

}  // namespace

TEST_F(SymbolGlyphs, EveryTextOfTheCatalogueCanBeDrawnInBothLanguages)
{
    FontManager& fonts = session().font_manager();
    const QFont drawn_with[] = {QApplication::font(), fonts.get_body_font(), fonts.get_title_font()};
    const Json& catalogue = TranslationsModel::builtin_catalogue();
    for (const char* language : {"es", "en"})
        for (const auto& [key, text] : catalogue[language].items())
            for (const QFont& font : drawn_with)
                EXPECT_EQ(missing_glyphs(font, QString::fromStdString(text.get<std::string>())), QString())
                    << language << " " << key << " in " << font.family().toStdString();
}

TEST_F(SymbolGlyphs, ThePasswordRulesTheTypeChecklistAndTheToastsCanBeDrawn)
{
    QWidget window;
    window.resize(900, 700);
    auto* rules = new QWidget(&window);
    const PasswordValidator validator(translations->lookup());
    const PasswordFieldHelpers::RequirementLabels labels = PasswordFieldHelpers::setup_password_validations(validator, rules);
    window.show();
    EXPECT_EQ(texts_without_glyphs(&window), QStringList());  // every rule broken: ❌
    PasswordFieldHelpers::validate_password(validator, labels, QStringLiteral("Clave-Larga-2025!"), {});
    EXPECT_EQ(texts_without_glyphs(&window), QStringList());  // every rule kept: ✅

    auto* checklist = new DteTypeSelectionFrame(&window, session(), translations, "Compras", "Info", {});
    checklist->toggle_item("03");  // one 🔲 among the ✅
    for (int i = 0; i < checklist->treeview->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = checklist->treeview->topLevelItem(i);
        EXPECT_EQ(missing_glyphs(checklist->treeview->font(), row->text(0)), QString()) << row->text(0).toStdString();
    }

    for (const char* style : {"success", "danger", "warning", "info"}) {
        auto* toast = new AccessibleToast(&window, session(), QStringLiteral("T\u00edtulo"), QStringLiteral("Mensaje"),
                                          QString::fromLatin1(style), 0);
        toast->show_toast();
        EXPECT_EQ(texts_without_glyphs(toast), QStringList()) << style;
        toast->close();
    }
}
