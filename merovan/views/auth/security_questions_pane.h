#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

#include "merovan/controllers/registration/user_registration_rules.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace merovan {

class FontManager;
class JsonReaderRegisterBaseView;
class TranslationsModel;

// The texts of the questions page, taken in the interface language when the
// window is built: the prepared questions, the custom-question option and
// the example text of each question.
struct SecurityQuestionTexts {
    QStringList predefined;
    QString custom_option;
    QStringList examples;
};

// The security questions page of the user window, built on its first
// visit: three cards, each a question (in the sign-up a list of the prepared
// questions for the first two, else a free entry) and its masked answer with
// a show label, inside a scrolling area. The page frame is
// "security_questions_form".
class SecurityQuestionsPane : public QFrame {
    Q_OBJECT
public:
    using Mode = UserRegistrationRules::Mode;

    // The wizard lends its scrolling container; `values` are the questions
    // and answers the cards open with.
    SecurityQuestionsPane(JsonReaderRegisterBaseView& wizard, FontManager& fonts,
                          std::shared_ptr<TranslationsModel> catalogue, Mode mode, SecurityQuestionTexts texts,
                          const std::array<UserForm::Question, 3>& values, QWidget* parent);

    // Re-computes the choices of the question lists: no prepared question
    // is offered twice, and the custom option makes its list editable.
    void _on_question_selected(int index);
    // The three questions and answers as typed.
    void read_into(UserForm& form) const;
    void clear_answers();
    void focus_first_answer();

private:
    QGroupBox* _build_question_card(int i, QWidget* inner, const UserForm::Question& value);
    QString _question_text(int index) const;
    void _set_question_text(int index, const QString& text);
    QString _text(const char* key) const;

    FontManager& fonts_;
    std::shared_ptr<TranslationsModel> catalogue_;
    Mode mode_;
    SecurityQuestionTexts texts_;
    std::array<bool, 3> answer_visible_{false, false, false};
    std::array<QPointer<QWidget>, 3> question_fields_;  // a QComboBox (sign-up 1 and 2) or a QLineEdit
    std::array<QPointer<QComboBox>, 3> question_comboboxes_;
    std::array<QPointer<QLineEdit>, 3> answer_entries_;
    std::array<QPointer<QLabel>, 3> answer_show_labels_;
};

}  // namespace merovan
