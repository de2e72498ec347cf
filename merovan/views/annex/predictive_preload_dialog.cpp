#include "merovan/views/annex/predictive_preload_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "merovan/session.h"
#include "merovan/views/widgets/icon_utils.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

constexpr int kMargin = 16;
constexpr int kWrap = 520;
constexpr int kButtonCharacters = 12;

void size_in_characters(QPushButton* button, int characters)
{
    const QFontMetrics metrics(button->font());
    button->setMinimumWidth(metrics.horizontalAdvance(QString(characters, QLatin1Char('0'))) + 2 * kMargin);
}

}  // namespace

PredictivePreloadDialog::PredictivePreloadDialog(QWidget* parent, Session& session,
                                                 const PredictivePreloadDialogTexts& texts)
    : QDialog(parent), geometry_(&session)
{
    setWindowTitle(texts.title);
    IconUtils::apply_icon_to_window(this, session.ICON_PHOTO_PATH());
    setWindowModality(Qt::ApplicationModal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    outer->addWidget(frame);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    grid->setVerticalSpacing(0);

    message_ = new QLabel(texts.message, frame);
    message_->setWordWrap(true);
    message_->setFixedWidth(kWrap);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(message_, 0, 0);
    grid->setRowMinimumHeight(1, 12);

    dont_ask_again_ = new QCheckBox(texts.dont_ask_again, frame);
    dont_ask_again_->setChecked(false);
    // Drawn as the theme draws check boxes: the theme layer's "secondary"
    // rule would colour the text and hide the indicator.
    grid->addWidget(dont_ask_again_, 2, 0, Qt::AlignLeft);
    grid->setRowMinimumHeight(3, 16);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    no_ = new QPushButton(texts.no, frame);
    ThemeManager::apply_style(no_, "secondary");
    size_in_characters(no_, kButtonCharacters);
    yes_ = new QPushButton(texts.yes, frame);
    ThemeManager::apply_style(yes_, "primary");
    size_in_characters(yes_, kButtonCharacters);
    yes_->setDefault(true);
    buttons->addWidget(no_);
    buttons->addWidget(yes_);
    grid->addLayout(buttons, 4, 0);
    grid->setRowStretch(5, 1);

    connect(yes_, &QPushButton::clicked, this, [this] {
        apply_ = true;
        accept();
    });
    connect(no_, &QPushButton::clicked, this, [this] {
        apply_ = false;
        reject();
    });

    geometry_.set_geometry_position(this, WIDTH, HEIGHT);
    setFixedSize(size());
}

PredictivePreloadAnswer PredictivePreloadDialog::answer() const
{
    return {apply_, dont_ask_again_->isChecked()};
}

PredictivePreloadAnswer PredictivePreloadDialog::ask(QWidget* parent, Session& session,
                                                     const PredictivePreloadDialogTexts& texts)
{
    PredictivePreloadDialog dialog(parent, session, texts);
    dialog.exec();
    return dialog.answer();
}

}  // namespace merovan
