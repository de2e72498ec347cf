#include "merovan/views/annex/annex_help_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>

#include "merovan/views/widgets/platform_keyboard_manager.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

AnnexHelpDialog::AnnexHelpDialog(const TextLookup& texts, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("annex_help"));
    setWindowTitle(QString::fromStdString(texts("help")));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* help = new QTextEdit(this);
    help->setObjectName(QStringLiteral("annex_help_text"));
    help->setReadOnly(true);
    help->setLineWrapMode(QTextEdit::WidgetWidth);
    help->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    help->setPlainText(sheet_help_text(texts));
    layout->addWidget(help, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("annex_help_ok"));
    ThemeManager::apply_style(ok, "primary");
    ok->setMinimumWidth(ok->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10 + 16);
    ok->setDefault(true);
    row->addWidget(ok);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}

QString AnnexHelpDialog::sheet_help_text(const TextLookup& texts)
{
    const QString m = PlatformKeyboardManager::get_modifier_symbol();
    auto t = [&texts](const char* key) { return QString::fromStdString(texts(key)); };
    const QString item = QStringLiteral("• ");
    QStringList lines = {
        t("editor_features"),
        QString(),
        QStringLiteral("📋 ") + t("navigation") + QStringLiteral(":"),
        item + t("arrows_navigate_cells"),
        item + QStringLiteral("Tab / Enter: ") + t("next_cell") + QStringLiteral(" | Shift+Tab: ") + t("previous_cell"),
        item + m + QStringLiteral("+↓: ") + t("ctrl_down_add_5_rows"),
        item + t("down_last_row_appends"),
        QString(),
        QStringLiteral("✂️ ") + t("copy_paste") + QStringLiteral(":"),
        item + m + QStringLiteral("+C / ") + m + QStringLiteral("+V: ") + t("copy_selected_cells") +
            QStringLiteral(" / ") + t("paste_multiple_cells"),
        item + m + QStringLiteral("+X: ") + t("cut"),
        item + m + QStringLiteral("+Z: ") + t("undo") + QStringLiteral(" | ") + m + QStringLiteral("+Y: ") + t("redo"),
        QString(),
        QStringLiteral("🎯 ") + t("selection") + QStringLiteral(":"),
        item + t("click_drag_select_range"),
        item + m + QStringLiteral("+") + t("click") + QStringLiteral(": ") + t("select_multiple_cells"),
        item + m + QStringLiteral("+A: ") + t("select_all"),
        QString(),
        QStringLiteral("⚙️ ") + t("editing") + QStringLiteral(":"),
        item + t("single_click_select_edit"),
        item + QStringLiteral("Esc: ") + t("cancel_edit"),
        item + t("dropdown_up_down_cycle"),
        item + t("dropdown_type_to_search"),
        QString(),
        QStringLiteral("➕ ") + t("add_delete_rows_section") + QStringLiteral(":"),
        item + t("add_row_button_hint"),
        item + t("down_last_row_appends"),
        item + t("right_click_row_insert_delete"),
        QString(),
        QStringLiteral("💾 ") + t("data") + QStringLiteral(":"),
        QStringLiteral("⚠️ ") + t("changes_not_auto_saved"),
        QStringLiteral("✅ ") + t("use_export_buttons"),
        QString(),
        QStringLiteral("📝 ") + t("physical_documents_section") + QStringLiteral(":"),
        item + t("physical_docs_classes_1_3"),
        item + t("physical_docs_auto_validation"),
        item + t("physical_docs_class_4_dte"),
    };
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            lines[i] = QString(8, QLatin1Char(' ')) + lines[i];
    return lines.join(QLatin1Char('\n'));
}

}  // namespace merovan
