#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/theme_manager.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_dir.h"

using namespace merovan;

namespace {

// Presses the button with the label once the dialog runs, and notes the labels shown.
struct RealDialogPresser {
    QString press;
    QStringList shown;
    QStringList styles;
    int text_lines = 0;
    std::vector<Qt::TextFormat> label_formats;

    explicit RealDialogPresser(QString label) : press(std::move(label))
    {
        MessageBoxUtils::set_dialog_build_hook([this](QWidget* dialog) {
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                shown << button->text();
                styles << ThemeManager::style_of(button);
            }
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    label_formats.push_back(label->textFormat());
            if (auto* text = dialog->findChild<QPlainTextEdit*>())
                text_lines = (text->minimumHeight() - 12 - 2 * text->frameWidth()) / text->fontMetrics().lineSpacing();
            QTimer::singleShot(0, dialog, [this, dialog] {
                for (QPushButton* button : dialog->findChildren<QPushButton*>())
                    if (button->text() == press)
                        return button->click();
                static_cast<QDialog*>(dialog)->reject();  // closed without a button
            });
        });
    }
    ~RealDialogPresser() { MessageBoxUtils::set_dialog_build_hook({}); }
};

}  // namespace

TEST(MessageBoxUtils, TheAnswererAnswersEveryDialog)
{
    std::vector<DialogRequest> asked;
    QString answer = QString::fromUtf8("Sí");
    ScopedDialogAnswerer answerer([&](const DialogRequest& request) -> std::optional<QString> {
        asked.push_back(request);
        if (answer.isEmpty())
            return std::nullopt;
        return answer;
    });

    const QString yes = QString::fromUtf8("Sí");
    EXPECT_TRUE(MessageBoxUtils::show_question_dialog("Eliminar", "¿Seguro?", nullptr, 50, false, {}, yes, "No"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, DialogRequest::Kind::Question);
    EXPECT_EQ(asked[0].buttons, (QStringList{"No", yes}));
    EXPECT_EQ(asked[0].icon, "question");
    // Only the exact yes label is a yes.
    answer = "Si";
    EXPECT_FALSE(MessageBoxUtils::show_question_dialog("Eliminar", "¿Seguro?", nullptr, 50, false, {}, yes, "No"));
    answer = yes;
    EXPECT_TRUE(MessageBoxUtils::show_question_dialog("Eliminar", "¿Seguro?"));  // default labels "Sí" / "No"
    EXPECT_EQ(asked.back().buttons, (QStringList{"No", yes}));
    answer.clear();
    EXPECT_FALSE(MessageBoxUtils::show_question_dialog("Eliminar", "Texto largo", nullptr, 50, true));
    EXPECT_TRUE(asked.back().scroll);
    EXPECT_EQ(asked.back().buttons, (QStringList{yes, "No"}));

    answer = "Reemplazar";
    EXPECT_EQ(
        MessageBoxUtils::show_parametrized_dialog(
            "Importar", "¿Qué hacer?", {"Cancelar:secondary", "Reemplazar:danger", "Combinar:primary"}, "warning"),
        std::optional<QString>("Reemplazar"));
    EXPECT_EQ(asked.back().buttons, (QStringList{"Cancelar", "Reemplazar", "Combinar"}));
    answer.clear();
    EXPECT_EQ(MessageBoxUtils::show_parametrized_dialog("Importar", "x", {"OK:primary"}), std::nullopt);

    MessageBoxUtils::show_error("Error", "El usuario ya existe.");
    EXPECT_EQ(asked.back().kind, DialogRequest::Kind::Error);
    EXPECT_EQ(asked.back().message, QString::fromUtf8("El usuario ya existe."));
}

// A question whose caller names no labels takes the catalogue's yes and no
// in its current language.
TEST(MessageBoxUtils, UnnamedYesAndNoAreTheCataloguesInItsLanguage)
{
    test::TempDir dir;
    auto catalogue = std::make_shared<TranslationsModel>("en", false, dir.path());
    ASSERT_TRUE(catalogue->set_all_translations());
    MessageBoxUtils::set_catalogue(catalogue);
    QStringList shown;
    QString answer = "Yes";
    ScopedDialogAnswerer answerer([&](const DialogRequest& request) -> std::optional<QString> {
        shown = request.buttons;
        return answer;
    });
    EXPECT_TRUE(MessageBoxUtils::show_question_dialog("Delete", "Sure?"));
    EXPECT_EQ(shown, (QStringList{"No", "Yes"}));
    catalogue->set_language("es");
    EXPECT_FALSE(MessageBoxUtils::show_question_dialog("Eliminar", "¿Seguro?"));  // "Yes" is no label of it now
    EXPECT_EQ(shown, (QStringList{"No", QString::fromUtf8("Sí")}));
    MessageBoxUtils::set_catalogue({});
}

TEST(MessageBoxUtils, ButtonLabelsStylesAndScrolledHeight)
{
    const std::pair<const char*, std::pair<const char*, const char*>> buttons[] = {
        {"Salir:secondary", {"Salir", "secondary"}},
        {"OK:primary", {"OK", "primary"}},
        {"Hora: 10:danger", {"Hora: 10", "danger"}},
        {"Nota: importante", {"Nota: importante", ""}},
        {"Solo", {"Solo", ""}},
    };
    for (const auto& [button, expected] : buttons) {
        const auto [label, style] = MessageBoxUtils::split_button(QString::fromUtf8(button));
        EXPECT_EQ(label, QString::fromUtf8(expected.first)) << button;
        EXPECT_EQ(style, QString::fromUtf8(expected.second)) << button;
    }
    EXPECT_EQ(MessageBoxUtils::scrolled_text_lines("una\ndos"), 5);
    EXPECT_EQ(MessageBoxUtils::scrolled_text_lines(QString(19, QLatin1Char('\n'))), 8);
    EXPECT_EQ(MessageBoxUtils::scrolled_text_lines("1\n2\n3\n4\n5\n6"), 7);
}

TEST(MessageBoxUtils, RealDialogsShowTheirButtonsInOrder)
{
    const QString yes = QString::fromUtf8("Sí");
    {
        RealDialogPresser presser(yes);
        EXPECT_TRUE(MessageBoxUtils::show_question_dialog("Eliminar", "¿Seguro?", nullptr, 50, false, {}, yes, "No"));
        EXPECT_EQ(presser.shown, (QStringList{"No", yes}));
        EXPECT_EQ(presser.styles, (QStringList{"secondary", "primary"}));
    }
    {
        RealDialogPresser presser("No");
        EXPECT_FALSE(MessageBoxUtils::show_question_dialog("Eliminar", "uno\ndos", nullptr, 50, true, {}, yes, "No"));
        EXPECT_EQ(presser.shown, (QStringList{yes, "No"}));
        EXPECT_EQ(presser.text_lines, 5);
    }
    {
        RealDialogPresser presser{QString()};  // closed without a button
        EXPECT_FALSE(MessageBoxUtils::show_question_dialog("Eliminar", "texto", nullptr, 50, true));
        EXPECT_EQ(MessageBoxUtils::show_parametrized_dialog("T", "m", {"A:primary", "B:danger"}), std::nullopt);
    }
    {
        RealDialogPresser presser("B");
        EXPECT_EQ(MessageBoxUtils::show_parametrized_dialog("T", "m", {"A:primary", "B:danger"}, "error"),
                  std::optional<QString>("B"));
        EXPECT_EQ(presser.styles, (QStringList{"primary", "danger"}));
    }
}

TEST(MessageBoxUtils, MessagesThatEchoAServerAreShownAsPlainText)
{
    RealDialogPresser presser("OK");
    MessageBoxUtils::show_error("Error", "Error: <b>access_denied</b><img src=x>");
    ASSERT_EQ(presser.label_formats.size(), 1u);
    EXPECT_EQ(presser.label_formats[0], Qt::PlainText);
}
