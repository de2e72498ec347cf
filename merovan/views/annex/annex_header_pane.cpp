#include "merovan/views/annex/annex_header_pane.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

AnnexHeaderPane::AnnexHeaderPane(const QString& title, const QFont& title_font, const TextLookup& texts,
                                 QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("annex_header"));
    auto text = [&texts](const char* key) { return QString::fromStdString(texts(key)); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* title_label = new QLabel(title, this);
    title_label->setObjectName(QStringLiteral("annex_title"));
    title_label->setFont(title_font);
    title_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_label);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(5, 5, 5, 5);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    auto add_button = [&](const char* name, const QString& label, const char* style, bool last = false) {
        auto* b = new QPushButton(label, this);
        b->setObjectName(QLatin1String(name));
        if (style)
            ThemeManager::apply_style(b, style);
        buttons->addWidget(b);
        buttons->addSpacing(last ? 5 : 10);
        return b;
    };
    QPushButton* csv = add_button("btn_generate_csv", text("generate") + QStringLiteral(" CSV"), nullptr);
    QPushButton* excel = add_button("btn_generate_excel", text("generate") + QStringLiteral(" Excel"), nullptr);
    QPushButton* load = add_button("btn_load_csv", text("load_csv"), "info");
    QPushButton* add = add_button("btn_add_row", text("add_row_button"), "success");
    QPushButton* remove = add_button("btn_remove_row", text("remove_row_button"), "danger");
    QPushButton* help = add_button("btn_help", QStringLiteral("ℹ️"), "warning", true);
    help->setFixedWidth(help->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 3 + 24);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(csv, &QPushButton::clicked, this, [this] { emit generate_requested(QStringLiteral("csv")); });
    connect(excel, &QPushButton::clicked, this, [this] { emit generate_requested(QStringLiteral("xlsx")); });
    connect(load, &QPushButton::clicked, this, &AnnexHeaderPane::load_csv_requested);
    connect(add, &QPushButton::clicked, this, &AnnexHeaderPane::add_row_requested);
    connect(remove, &QPushButton::clicked, this, &AnnexHeaderPane::remove_row_requested);
    connect(help, &QPushButton::clicked, this, &AnnexHeaderPane::help_requested);
}

}  // namespace merovan
