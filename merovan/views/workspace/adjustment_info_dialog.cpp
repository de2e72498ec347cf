#include "merovan/views/workspace/adjustment_info_dialog.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/workspace/adjustment_rows.h"
#include "merovan/session.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_utils.h"
#include "merovan/views/workspace/paged_table_view.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "adjustment_info_dialog")

}  // namespace

AdjustmentInfoDialog::AdjustmentInfoDialog(QWidget* parent, std::shared_ptr<TranslationsModel> translation_model,
                                           Session* session, Json* dte, const std::optional<Json>& adjustments)
    : QObject(nullptr), geometry_(session)
{
    if (adjustments && !AdjustmentRows::as_list(*adjustments).empty())
        adjustments_ = AdjustmentRows::as_list(*adjustments);
    else if (dte)
        adjustments_ = AdjustmentRows::adjustments_of(*dte);

    const TranslationsModel& t = *translation_model;
    window_ = new QDialog(parent);
    window_->setObjectName(QStringLiteral("adjustment_info_dialog"));
    window_->setWindowTitle(t.text("adjustment_information"));
    window_->setModal(true);
    auto* grid = new QGridLayout(window_);
    grid->setColumnStretch(0, 1);

    auto* header = new QVBoxLayout();
    auto* title = new QLabel(t.text("adjustment_details_title"), window_);
    QFont bold = title->font();
    if (session)
        bold = session->font_manager().get_body_font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    auto* description = new QLabel(t.text("adjustment_details_description"), window_);
    description->setWordWrap(true);
    description->setMaximumWidth(700);
    header->addWidget(description);
    auto* separator = new QFrame(window_);
    separator->setFrameShape(QFrame::HLine);
    header->addWidget(separator);
    grid->addLayout(header, 0, 0);

    table_ = new PagedTableView(window_,
                                {{QStringLiteral("#"), 50, false},
                                 {t.text("adjustment_type"), 150, false},
                                 {t.text("generation_code"), 300, true},
                                 {t.text("reception_seal"), 300, true},
                                 {t.text("adjustment_date"), 180, false}},
                                ITEMS_PER_PAGE, 12);
    ThemeManager::apply_style(table_, "info");
    std::vector<QStringList> rows;
    for (const AdjustmentRow& row : AdjustmentRows::rows(adjustments_))
        rows.push_back({QString::fromStdString(row.number), QString::fromStdString(row.type),
                        QString::fromStdString(row.generation_code), QString::fromStdString(row.reception_seal),
                        QString::fromStdString(row.date)});
    table_->set_rows(std::move(rows));
    grid->addWidget(table_, 1, 0);
    grid->setRowStretch(1, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* close = new QPushButton(t.text("close"), window_);
    close->setObjectName(QStringLiteral("adjustment_close"));
    close->setMinimumWidth(close->fontMetrics().averageCharWidth() * 15);
    ThemeManager::apply_style(close, "primary");
    connect(close, &QPushButton::clicked, window_, &QDialog::accept);
    buttons->addWidget(close);
    grid->addLayout(buttons, 2, 0);

    try {
        geometry_.set_geometry_position(window_, WIDTH, HEIGHT);
    } catch (const std::exception& e) {
        qCDebug(lc) << "Placing the adjustment dialog failed:" << e.what();
        window_->resize(WIDTH, HEIGHT);
    }
    window_->hide();
}

AdjustmentInfoDialog::~AdjustmentInfoDialog()
{
    delete window_.data();
}

void AdjustmentInfoDialog::show()
{
    if (window_)
        window_->exec();
}

}  // namespace merovan
