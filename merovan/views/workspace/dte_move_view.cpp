#include "merovan/views/workspace/dte_move_view.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "dte_move_view")

}  // namespace

DteMoveView::AllowedPeriods DteMoveView::get_three_month_range(const std::string& issue_date)
{
    AllowedPeriods out;
    const QStringList parts = QString::fromStdString(issue_date).split(QLatin1Char('-'));
    if (parts.size() < 2)
        return out;
    bool ok_year = false;
    bool ok_month = false;
    const int year = parts[0].toInt(&ok_year);
    const int month = parts[1].toInt(&ok_month);
    if (!ok_year || !ok_month || month < 1 || month > 12)
        return out;
    for (int offset = 0; offset < 3; ++offset) {
        int m = month + offset;
        int y = year;
        if (m > 12) {
            m -= 12;
            y += 1;
        }
        out[std::to_string(y)].push_back(QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')).toStdString());
    }
    return out;
}

namespace {

// The DTE's current data, one selectable line a field.
QGroupBox* current_info_box(QWidget* parent, const TranslationsModel& t, const QFont& body,
                            const std::vector<std::pair<const char*, QString>>& rows)
{
    auto* info = new QGroupBox(t.text("current_dte_info"), parent);
    auto* info_rows = new QVBoxLayout(info);
    for (const auto& [key, value] : rows) {
        auto* label = new QLabel(t.text(key) + QStringLiteral(": ") + value, info);
        label->setObjectName(QStringLiteral("info_") + QString::fromLatin1(key));
        label->setFont(body);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        info_rows->addWidget(label);
    }
    return info;
}

}  // namespace

DteMoveView::DteMoveView(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> translation_model,
                         const QString& generation_code, const QString& issue_date, const QString& current_period,
                         const QString& dte_type, const QString& control_number, const QString& total_amount,
                         OnSave on_save, OnCancel on_cancel)
    : QObject(nullptr),
      translations_(std::move(translation_model)),
      allowed_(get_three_month_range(issue_date.toStdString())),
      current_period_(current_period),
      on_save_(std::move(on_save)),
      on_cancel_(std::move(on_cancel)),
      geometry_(&session)
{
    const TranslationsModel& t = *translations_;
    window_ = new QDialog(parent);
    window_->setObjectName(QStringLiteral("dte_move_view"));
    window_->setWindowTitle(t.text("move_dte"));
    window_->setModal(false);
    window_->installEventFilter(this);
    // Escape rejects the dialog: the same as "cancel".
    connect(window_, &QDialog::rejected, this, [this] {
        if (on_cancel_)
            on_cancel_();
    });
    auto* layout = new QVBoxLayout(window_);
    auto* title = new QLabel(t.text("move_dte_title"), window_);
    title->setFont(session.font_manager().get_title_font());
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    const QFont body = session.font_manager().get_body_font();
    layout->addWidget(current_info_box(window_, t, body,
                                       {{"generation_code", generation_code},
                                        {"current_period", current_period},
                                        {"dte_type", dte_type},
                                        {"control_number", control_number},
                                        {"issue_date", issue_date},
                                        {"total", total_amount}}));
    _build_destination(layout, body);
    _build_buttons(layout);

    try {
        geometry_.set_geometry_position(window_, WIDTH, HEIGHT);
    } catch (const std::exception& e) {
        qCDebug(lc) << "Placing the move dialog failed:" << e.what();
        window_->resize(WIDTH, HEIGHT);
    }
    window_->setFixedSize(window_->size());
    BaseGeometryMixin::show_on_top(window_);
}

// The destination year and month: the months the issue date allows.
void DteMoveView::_build_destination(QVBoxLayout* layout, const QFont& body)
{
    auto* destination = new QGroupBox(translations_->text("destination_period"), window_);
    auto* choice = new QHBoxLayout(destination);
    choice->addWidget(new QLabel(translations_->text("year") + QLatin1Char(':'), destination));
    years_ = new QComboBox(destination);
    years_->setObjectName(QStringLiteral("move_year"));
    years_->setFont(body);
    years_->setMinimumContentsLength(10);
    choice->addWidget(years_);
    choice->addSpacing(20);
    choice->addWidget(new QLabel(translations_->text("month") + QLatin1Char(':'), destination));
    months_ = new QComboBox(destination);
    months_->setObjectName(QStringLiteral("move_month"));
    months_->setFont(body);
    months_->setMinimumContentsLength(10);
    choice->addWidget(months_);
    choice->addStretch(1);
    layout->addWidget(destination);
    layout->addStretch(1);
    for (const auto& [year, months] : allowed_)
        years_->addItem(QString::fromStdString(year));
    fill_months(years_->currentText());
    connect(years_, &QComboBox::currentTextChanged, this, &DteMoveView::fill_months);
}

void DteMoveView::_build_buttons(QVBoxLayout* layout)
{
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton(translations_->text("cancel"), window_);
    cancel_->setObjectName(QStringLiteral("move_cancel"));
    ThemeManager::apply_style(cancel_, "secondary");
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (on_cancel_)
            on_cancel_();
    });
    move_ = new QPushButton(translations_->text("move_dte"), window_);
    move_->setObjectName(QStringLiteral("move_confirm"));
    ThemeManager::apply_style(move_, "primary");
    connect(move_, &QPushButton::clicked, this, &DteMoveView::confirm);
    buttons->addWidget(cancel_);
    buttons->addWidget(move_);
    layout->addLayout(buttons);
}

DteMoveView::~DteMoveView()
{
    destroy();
}

void DteMoveView::fill_months(const QString& year)
{
    months_->clear();
    auto it = allowed_.find(year.toStdString());
    if (it == allowed_.end())
        return;
    for (const std::string& month : it->second)
        months_->addItem(QString::fromStdString(month));
    months_->setCurrentIndex(0);
}

void DteMoveView::confirm()
{
    const QString year = years_->currentText();
    const QString month = months_->currentText();
    if (year.isEmpty() || month.isEmpty()) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), translations_->text("move_dte_empty_fields_error"), window_);
        return;
    }
    if (year + QLatin1Char('-') + month == current_period_) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), translations_->text("move_dte_same_period_error"), window_);
        return;
    }
    if (on_save_)
        on_save_(true, {year.toStdString(), month.toStdString()});
}

void DteMoveView::destroy()
{
    if (window_) {
        window_->removeEventFilter(this);
        window_->hide();
        window_->deleteLater();
        window_ = nullptr;
    }
}

bool DteMoveView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched == window_) {
        // The close box acts as "cancel"; the owner destroys the dialog.
        event->ignore();
        if (on_cancel_)
            on_cancel_();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace merovan
