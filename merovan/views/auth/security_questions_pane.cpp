#include "merovan/views/auth/security_questions_pane.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "merovan/font_manager.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/views/auth/json_reader_register_base_view.h"
#include "merovan/views/auth/user_pane_helpers.h"
#include "merovan/views/widgets/password_field_helpers.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_text.h"
#include "merovan/views/widgets/widget_utils.h"

namespace merovan {

using widget_text::chars;
using widget_text::q;

SecurityQuestionsPane::SecurityQuestionsPane(JsonReaderRegisterBaseView& wizard, FontManager& fonts,
                                             std::shared_ptr<TranslationsModel> catalogue, Mode mode,
                                             SecurityQuestionTexts texts,
                                             const std::array<UserForm::Question, 3>& values, QWidget* parent)
    : QFrame(parent), fonts_(fonts), catalogue_(std::move(catalogue)), mode_(mode), texts_(std::move(texts))
{
    setObjectName(QStringLiteral("security_questions_form"));
    hide();
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    QWidget* inner = wizard.geometry().create_scrollable_container(this, QStringLiteral("security_questions"));
    auto* grid = new QGridLayout(inner);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    user_panes::page_title(grid, inner, _text("security_questions"), fonts_);
    auto* info = new QLabel(
        q(TextFormatUtils::format(catalogue_->get_translation("security_questions_info"),
                                  {{"answer_len", std::to_string(UserRegistrationRules::ANSWER_MIN_LENGTH)}})),
        inner);
    info->setFont(fonts_.get_body_font());
    info->setWordWrap(true);
    ThemeManager::apply_style(info, "info");
    grid->addWidget(info, 1, 0, 1, 2);

    for (int i = 0; i < 3; ++i)
        grid->addWidget(_build_question_card(i, inner, values[static_cast<std::size_t>(i)]), 2 + i, 0, 1, 2);
    grid->setRowStretch(5, 1);
    if (mode_ != Mode::Profile)
        _on_question_selected(-1);
}

QString SecurityQuestionsPane::_text(const char* key) const
{
    return catalogue_->text(key);
}

// The card of question i: the question (a list of the predefined ones, or a
// free entry), its answer and the answer's show label.
QGroupBox* SecurityQuestionsPane::_build_question_card(int i, QWidget* inner, const UserForm::Question& value)
{
    const auto at = static_cast<std::size_t>(i);
    auto* box = new QGroupBox(QStringLiteral("  %1 %2  ").arg(_text("question")).arg(i + 1), inner);
    box->setObjectName(QStringLiteral("question_box_%1").arg(i));
    WidgetUtils::style_labelled_frame(box, QStringLiteral("info"));
    auto* card = new QGridLayout(box);
    card->setContentsMargins(15, 15, 15, 15);
    card->setColumnStretch(0, 1);
    auto* question_label = new QLabel(_text("question") + QStringLiteral(" (*)"), box);
    question_label->setFont(fonts_.get_label_font());
    card->addWidget(question_label, 0, 0, 1, 2);
    if (mode_ != Mode::Profile && i < 2) {
        auto* combo = new QComboBox(box);
        combo->setObjectName(QStringLiteral("question_combobox_%1").arg(i));
        combo->setFont(fonts_.get_body_font());
        combo->addItems(texts_.predefined);
        combo->addItem(texts_.custom_option);
        combo->setCurrentIndex(-1);
        question_comboboxes_[at] = combo;
        question_fields_[at] = combo;
        QObject::connect(combo, &QComboBox::activated, combo, [this, i] { _on_question_selected(i); });
        card->addWidget(combo, 1, 0, 1, 2);
    } else {
        auto* entry = new QLineEdit(box);
        entry->setObjectName(QStringLiteral("question_entry_%1").arg(i));
        entry->setFont(fonts_.get_body_font());
        if (mode_ != Mode::Profile)
            entry->setPlaceholderText(texts_.examples.value(i));
        question_fields_[at] = entry;
        card->addWidget(entry, 1, 0, 1, 2);
    }
    _set_question_text(i, q(value.question));
    auto* answer_label = new QLabel(_text("answer") + QStringLiteral(" (*)"), box);
    answer_label->setFont(fonts_.get_label_font());
    card->addWidget(answer_label, 2, 0, 1, 2);
    auto* answer = new QLineEdit(box);
    answer->setObjectName(QStringLiteral("answer_entry_%1").arg(i));
    answer->setFont(fonts_.get_body_font());
    answer->setEchoMode(QLineEdit::Password);
    answer->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    answer->setText(q(value.answer));
    if (mode_ == Mode::Profile)
        // Stored answers are hashes: an empty field keeps the stored answer.
        answer->setPlaceholderText(_text("security_answer_unchanged_placeholder"));
    auto* show = new QLabel(_text("show"), box);
    show->setObjectName(QStringLiteral("answer_show_label_%1").arg(i));
    show->setFont(fonts_.get_font("small", "bold"));
    show->setCursor(Qt::PointingHandCursor);
    show->setMinimumWidth(chars(show, 10));
    ThemeManager::apply_style(show, "info");
    PasswordFieldHelpers::bind_click_to_toggle(answer, show, &answer_visible_[at], catalogue_.get());
    answer_entries_[at] = answer;
    answer_show_labels_[at] = show;
    card->addWidget(answer, 3, 0);
    card->addWidget(show, 3, 1);
    return box;
}

void SecurityQuestionsPane::_on_question_selected(int)
{
    QStringList shown;
    for (const QPointer<QComboBox>& combo : question_comboboxes_)
        if (combo && texts_.predefined.contains(combo->currentText()))
            shown << combo->currentText();
    for (const QPointer<QComboBox>& combo : question_comboboxes_) {
        if (!combo)
            continue;
        const QSignalBlocker block(combo);
        const QString current = combo->currentText();
        const bool custom = current == texts_.custom_option;
        const bool prepared = texts_.predefined.contains(current);
        combo->clear();
        for (const QString& question : texts_.predefined)
            if (question == current || !shown.contains(question))
                combo->addItem(question);
        combo->addItem(texts_.custom_option);
        if (custom) {
            combo->setEditable(true);
            combo->setCurrentIndex(-1);
            combo->setEditText(QString());
        } else if (prepared) {
            combo->setEditable(false);
            combo->setCurrentIndex(combo->findText(current));
        } else if (combo->isEditable()) {
            combo->setCurrentIndex(-1);
            combo->setEditText(current);  // a typed question stays
        } else {
            combo->setCurrentIndex(-1);
        }
    }
}

QString SecurityQuestionsPane::_question_text(int index) const
{
    QWidget* field = question_fields_[static_cast<std::size_t>(index)];
    if (auto* combo = qobject_cast<QComboBox*>(field))
        return combo->currentText();
    if (auto* entry = qobject_cast<QLineEdit*>(field))
        return entry->text();
    return {};
}

void SecurityQuestionsPane::_set_question_text(int index, const QString& text)
{
    QWidget* field = question_fields_[static_cast<std::size_t>(index)];
    if (auto* combo = qobject_cast<QComboBox*>(field)) {
        const int at = combo->findText(text);
        if (at >= 0) {
            combo->setCurrentIndex(at);
        } else if (!text.isEmpty()) {
            combo->setEditable(true);
            combo->setEditText(text);
        }
    } else if (auto* entry = qobject_cast<QLineEdit*>(field)) {
        entry->setText(text);
    }
}

void SecurityQuestionsPane::read_into(UserForm& form) const
{
    for (std::size_t i = 0; i < 3; ++i) {
        form.questions[i].question = _question_text(static_cast<int>(i)).toStdString();
        form.questions[i].answer = answer_entries_[i]->text().toStdString();
    }
}

void SecurityQuestionsPane::clear_answers()
{
    for (const QPointer<QLineEdit>& answer : answer_entries_)
        if (answer)
            answer->clear();
}

void SecurityQuestionsPane::focus_first_answer()
{
    if (answer_entries_[0])
        answer_entries_[0]->setFocus();
}

}  // namespace merovan
