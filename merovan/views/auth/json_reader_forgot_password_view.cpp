#include "merovan/views/auth/json_reader_forgot_password_view.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/auth/json_reader_login_view.h"
#include "merovan/views/auth/root_close_watch.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_text.h"
#include "merovan/views/widgets/widget_utils.h"

namespace merovan {

using widget_text::chars;

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

QLineEdit* masked_entry(QWidget* parent)
{
    auto* entry = new QLineEdit(parent);
    entry->setEchoMode(QLineEdit::Password);
    entry->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    return entry;
}

// Gaps around a styled label: the theme's style sheet overrides contents margins.
void gap(QLabel* label, int above, int below)
{
    label->setStyleSheet(QStringLiteral("QLabel { margin-top: %1px; margin-bottom: %2px; }").arg(above).arg(below));
}

// Two equally stretching columns; titles over both.
QGridLayout* screen_grid(QFrame* frame)
{
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(8);
    return grid;
}

}  // namespace

JsonReaderForgotPasswordView::JsonReaderForgotPasswordView(RootWindowContext* root_window, Session& session_ref,
                                                           PasswordRecoveryModel::RandomInt random)
    : QObject(root_window),
      root(root_window),
      session(session_ref),
      translation_model(root_window->translation_model),
      geometry_(&session_ref)
{
    const std::shared_ptr<TranslationsModel> catalogue = translation_model;
    model = std::make_unique<PasswordRecoveryModel>(
        session.model_context(), [catalogue](std::string_view key) { return catalogue->get_translation(key); },
        std::move(random));
    root->setWindowTitle(tr_key("password_recovery"));
    root->set_resizable(true);
    geometry_.set_geometry_position(root, 925, 780);
    close_watch_ = new RootCloseWatch(root, [this] { exit(); });
    widgets();
    canvas();
    show_screen(QStringLiteral("username"));
    root->show();
    entry_username->setFocus();
}

JsonReaderForgotPasswordView::~JsonReaderForgotPasswordView()
{
    delete close_watch_.data();
}

QString JsonReaderForgotPasswordView::tr_key(std::string_view key) const
{
    return translation_model->text(key);
}

PasswordValidator::Context JsonReaderForgotPasswordView::get_context_data() const
{
    return model->get_context_data(entry_username ? entry_username->text().trimmed().toStdString() : std::string());
}

void JsonReaderForgotPasswordView::widgets()
{
    main_frame = new QFrame();
    main_frame->setObjectName(QStringLiteral("forgot_password_frame"));
    auto* grid = new QGridLayout(main_frame);
    grid->setContentsMargins(20, 20, 20, 20);
    root->place_frame(main_frame);
    create_username_screen();
    create_captcha_screen();
    create_security_questions_screen();
    create_reset_password_screen();
}

void JsonReaderForgotPasswordView::canvas()
{
    root->content_grid()->setRowStretch(0, 1);
    root->content_grid()->setColumnStretch(0, 1);
    if (auto* grid = qobject_cast<QGridLayout*>(main_frame->layout())) {
        grid->setRowStretch(0, 1);
        grid->setColumnStretch(0, 1);
    }
}

namespace {

QLabel* title_label(const QString& text, QWidget* parent, FontManager& fonts, int gap_below)
{
    auto* label = new QLabel(text, parent);
    label->setFont(fonts.get_title_font());
    label->setAlignment(Qt::AlignCenter);
    ThemeManager::apply_style(label, "primary");
    gap(label, 0, gap_below);
    return label;
}

// Buttons together at the right, the left one 10 pixels before the right one.
QWidget* button_row(QWidget* parent, QPushButton* left, QPushButton* right)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addStretch(1);
    left->setParent(row);
    right->setParent(row);
    line->addWidget(left);
    line->addWidget(right);
    return row;
}

QPushButton* button(const QString& text, const char* style, int width_chars, const char* name)
{
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    ThemeManager::apply_style(b, style);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumWidth(chars(b, width_chars));
    return b;
}

}  // namespace

void JsonReaderForgotPasswordView::create_username_screen()
{
    FontManager& fonts = session.font_manager();
    frame_username = new QFrame(main_frame);
    frame_username->setObjectName(QStringLiteral("frame_username"));
    QGridLayout* grid = screen_grid(frame_username);
    grid->addWidget(title_label(tr_key("password_recovery"), frame_username, fonts, 20), 0, 0, 1, 2);
    auto* instructions = new QLabel(tr_key("enter_username_forgot_password_instructions"), frame_username);
    instructions->setFont(fonts.get_body_font());
    instructions->setWordWrap(true);
    instructions->setContentsMargins(0, 0, 0, 20);
    grid->addWidget(instructions, 1, 0, 1, 2);
    auto* label = new QLabel(tr_key("username"), frame_username);
    label->setFont(fonts.get_label_font());
    label->setContentsMargins(0, 0, 0, 5);
    grid->addWidget(label, 2, 0, 1, 2);
    entry_username = new QLineEdit(frame_username);
    entry_username->setObjectName(QStringLiteral("entry_username"));
    entry_username->setFont(fonts.get_body_font());
    entry_username->setMinimumWidth(chars(entry_username, 50));
    connect(entry_username, &QLineEdit::returnPressed, this, &JsonReaderForgotPasswordView::validate_username);
    grid->addWidget(entry_username, 3, 0, 1, 2);
    grid->setRowMinimumHeight(4, 30);
    QPushButton* cancel = button(tr_key("cancel"), "secondary", 12, "button_cancel");
    QPushButton* next = button(tr_key("next"), "primary", 12, "button_next");
    connect(cancel, &QPushButton::clicked, this, &JsonReaderForgotPasswordView::exit);
    connect(next, &QPushButton::clicked, this, &JsonReaderForgotPasswordView::validate_username);
    grid->addWidget(button_row(frame_username, cancel, next), 5, 0, 1, 2);
    grid->setRowStretch(6, 1);
}

void JsonReaderForgotPasswordView::create_captcha_screen()
{
    FontManager& fonts = session.font_manager();
    frame_captcha = new QFrame(main_frame);
    frame_captcha->setObjectName(QStringLiteral("frame_captcha"));
    QGridLayout* grid = screen_grid(frame_captcha);
    grid->addWidget(title_label(tr_key("captcha_verification"), frame_captcha, fonts, 30), 0, 0, 1, 2);
    label_captcha_question = new QLabel(frame_captcha);
    label_captcha_question->setObjectName(QStringLiteral("label_captcha_question"));
    label_captcha_question->setFont(fonts.get_heading_font());
    ThemeManager::apply_style(label_captcha_question, "info");
    gap(label_captcha_question, 20, 20);
    grid->addWidget(label_captcha_question, 1, 0, 1, 2);
    auto* label = new QLabel(tr_key("enter_captcha_answer"), frame_captcha);
    label->setFont(fonts.get_body_font());
    grid->addWidget(label, 2, 0, 1, 2);
    entry_captcha_answer = new QLineEdit(frame_captcha);
    entry_captcha_answer->setObjectName(QStringLiteral("entry_captcha_answer"));
    entry_captcha_answer->setFont(fonts.get_body_font());
    entry_captcha_answer->setMaximumWidth(chars(entry_captcha_answer, 20));
    // Every keystroke keeps the text empty or a whole number.
    entry_captcha_answer->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-+]?[0-9]*")), entry_captcha_answer));
    connect(entry_captcha_answer, &QLineEdit::returnPressed, this, &JsonReaderForgotPasswordView::validate_captcha);
    grid->addWidget(entry_captcha_answer, 3, 0, Qt::AlignLeft);
    grid->setRowMinimumHeight(4, 30);
    QPushButton* back = button(tr_key("back"), "secondary", 12, "button_back");
    QPushButton* verify = button(tr_key("verify"), "primary", 12, "button_verify");
    connect(back, &QPushButton::clicked, this, [this] { show_screen(QStringLiteral("username")); });
    connect(verify, &QPushButton::clicked, this, &JsonReaderForgotPasswordView::validate_captcha);
    grid->addWidget(button_row(frame_captcha, back, verify), 5, 0, 1, 2);
    grid->setRowStretch(6, 1);
}

void JsonReaderForgotPasswordView::create_security_questions_screen()
{
    FontManager& fonts = session.font_manager();
    frame_security_questions = new QFrame(main_frame);
    frame_security_questions->setObjectName(QStringLiteral("frame_security_questions"));
    QGridLayout* grid = screen_grid(frame_security_questions);
    grid->addWidget(title_label(tr_key("answer_security_questions"), frame_security_questions, fonts, 0), 0, 0, 1, 2);
    label_attempts = new QLabel(frame_security_questions);
    label_attempts->setObjectName(QStringLiteral("label_attempts"));
    label_attempts->setFont(fonts.get_body_font());
    ThemeManager::apply_style(label_attempts, "warning");
    gap(label_attempts, 0, 20);
    grid->addWidget(label_attempts, 1, 0, 1, 2);
    auto* holder = new QFrame(frame_security_questions);
    new QGridLayout(holder);
    questions_container =
        geometry_.create_scrollable_container(holder, QStringLiteral("forgot_password_security_questions"));
    auto* cards = new QGridLayout(questions_container);
    cards->setColumnStretch(0, 1);
    grid->addWidget(holder, 2, 0, 1, 2);
    grid->setRowStretch(2, 1);
    QPushButton* back = button(tr_key("back"), "secondary", 12, "button_back");
    QPushButton* submit = button(tr_key("submit_answers"), "success", 15, "button_submit_answers");
    connect(back, &QPushButton::clicked, this, [this] { show_screen(QStringLiteral("captcha")); });
    connect(submit, &QPushButton::clicked, this, &JsonReaderForgotPasswordView::validate_answers);
    QWidget* row = button_row(frame_security_questions, back, submit);
    row->setContentsMargins(0, 20, 0, 0);
    grid->addWidget(row, 3, 0, 1, 2);
}

void JsonReaderForgotPasswordView::create_reset_password_screen()
{
    FontManager& fonts = session.font_manager();
    frame_reset_password = new QFrame(main_frame);
    frame_reset_password->setObjectName(QStringLiteral("frame_reset_password"));
    QGridLayout* grid = screen_grid(frame_reset_password);
    grid->addWidget(title_label(tr_key("reset_password"), frame_reset_password, fonts, 10), 0, 0, 1, 2);
    label_user = new QLabel(frame_reset_password);
    label_user->setObjectName(QStringLiteral("label_user"));
    label_user->setTextFormat(Qt::PlainText);
    label_user->setFont(fonts.get_heading_font());
    label_user->setAlignment(Qt::AlignCenter);
    ThemeManager::apply_style(label_user, "info");
    gap(label_user, 0, 20);
    grid->addWidget(label_user, 1, 0, 1, 2);
    auto password_field = [&](const char* key, int row, QPointer<QLineEdit>& entry, QPointer<QLabel>& show,
                              bool* visible) {
        auto* label = new QLabel(tr_key(key) + QStringLiteral(" (*)"), frame_reset_password);
        label->setFont(fonts.get_label_font());
        grid->addWidget(label, row, 0, 1, 2);
        auto* cell = new QWidget(frame_reset_password);
        auto* line = new QHBoxLayout(cell);
        line->setContentsMargins(0, 0, 0, 15);
        entry = masked_entry(cell);
        entry->setFont(fonts.get_body_font());
        entry->setMinimumWidth(chars(entry, 40));
        show = new QLabel(tr_key("show"), cell);
        show->setFont(fonts.get_font("small", "bold"));
        show->setCursor(Qt::PointingHandCursor);
        ThemeManager::apply_style(show, "info");
        PasswordFieldHelpers::bind_click_to_toggle(entry, show, visible, translation_model.get());
        line->addWidget(entry);
        line->addWidget(show);
        line->addStretch(1);
        grid->addWidget(cell, row + 1, 0, 1, 2);
    };
    password_field("new_password", 2, entry_new_password, label_show_new_password, &new_password_visible);
    password_field("confirm_password", 4, entry_confirm_password, label_show_confirm_password,
                   &confirm_password_visible);
    entry_new_password->setObjectName(QStringLiteral("entry_new_password"));
    entry_confirm_password->setObjectName(QStringLiteral("entry_confirm_password"));
    auto* requirements = new QFrame(frame_reset_password);
    new QGridLayout(requirements);
    requirements->setContentsMargins(0, 0, 0, 20);
    requirement_labels = PasswordFieldHelpers::setup_password_validations(model->password_validator(), requirements);
    grid->addWidget(requirements, 6, 0, 1, 2);
    connect(entry_new_password, &QLineEdit::textChanged, this, [this] {
        PasswordFieldHelpers::validate_password(model->password_validator(), requirement_labels,
                                                entry_new_password->text(), get_context_data());
    });
    QPushButton* cancel = button(tr_key("cancel"), "secondary", 12, "button_cancel");
    QPushButton* save = button(tr_key("save_changes"), "success", 15, "button_save_changes");
    connect(cancel, &QPushButton::clicked, this, &JsonReaderForgotPasswordView::exit);
    connect(save, &QPushButton::clicked, this, &JsonReaderForgotPasswordView::save_changes);
    grid->addWidget(button_row(frame_reset_password, cancel, save), 7, 0, 1, 2);
    grid->setRowStretch(8, 1);
}

void JsonReaderForgotPasswordView::show_screen(const QString& name)
{
    auto* grid = qobject_cast<QGridLayout*>(main_frame->layout());
    const std::pair<const char*, QFrame*> screens[] = {{"username", frame_username},
                                                       {"captcha", frame_captcha},
                                                       {"questions", frame_security_questions},
                                                       {"reset", frame_reset_password}};
    // The screen is complete before it shows: a new question, the answer
    // cards laid out in their area.
    current_screen_ = name;
    if (name == QLatin1String("captcha"))
        generate_captcha_question();
    else if (name == QLatin1String("questions"))
        load_security_questions();
    for (const auto& [screen_name, frame] : screens) {
        if (!frame)
            continue;
        if (grid && grid->indexOf(frame) < 0)
            grid->addWidget(frame, 0, 0);
        frame->setVisible(name == QLatin1String(screen_name));
    }
    // The keyboard follows the screen: the field that was typed into last
    // is hidden now, and keys sent there would run the step left behind.
    QWidget* first = nullptr;
    if (name == QLatin1String("username"))
        first = entry_username;
    else if (name == QLatin1String("captcha"))
        first = entry_captcha_answer;
    else if (name == QLatin1String("questions"))
        first = answer_entries.empty() ? nullptr : answer_entries.front().data();
    else if (name == QLatin1String("reset"))
        first = entry_new_password;
    if (first)
        first->setFocus();
}

void JsonReaderForgotPasswordView::generate_captcha_question()
{
    model->generate_captcha_question();
    label_captcha_question->setText(q(model->captcha_question()));
    entry_captcha_answer->clear();
}

void JsonReaderForgotPasswordView::load_security_questions()
{
    auto* cards = qobject_cast<QGridLayout*>(questions_container->layout());
    while (QLayoutItem* item = cards->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    answer_entries.clear();
    answer_show_labels.clear();
    const std::vector<std::string> questions = model->questions();
    answer_visible = std::make_unique<bool[]>(questions.size());
    FontManager& fonts = session.font_manager();
    for (std::size_t i = 0; i < questions.size(); ++i) {
        auto* card = new QGroupBox(QStringLiteral("  %1 %2  ").arg(tr_key("question")).arg(i + 1), questions_container);
        card->setObjectName(QStringLiteral("question_card_%1").arg(i));
        WidgetUtils::style_labelled_frame(card, QStringLiteral("info"));
        auto* layout = new QGridLayout(card);
        layout->setContentsMargins(15, 15, 15, 15);
        layout->setColumnStretch(0, 1);
        auto* text = new QLabel(q(questions[i]), card);
        text->setTextFormat(Qt::PlainText);
        text->setFont(fonts.get_body_font());
        ThemeManager::apply_style(text, "secondary");
        // No margins of its own: the wrapped height it asks for must be all it needs.
        WidgetUtils::wrap_label(text, 700);
        layout->addWidget(text, 0, 0, 1, 2);
        layout->setRowMinimumHeight(1, 0);
        layout->setVerticalSpacing(8);
        auto* label = new QLabel(tr_key("answer") + QStringLiteral(" (*)"), card);
        label->setFont(fonts.get_label_font());
        layout->addWidget(label, 1, 0, 1, 2);
        QLineEdit* entry = masked_entry(card);
        entry->setObjectName(QStringLiteral("answer_entry_%1").arg(i));
        entry->setFont(fonts.get_body_font());
        auto* show = new QLabel(tr_key("show"), card);
        show->setFont(fonts.get_font("small", "bold"));
        show->setCursor(Qt::PointingHandCursor);
        show->setMinimumWidth(chars(show, 10));
        ThemeManager::apply_style(show, "info");
        PasswordFieldHelpers::bind_click_to_toggle(entry, show, &answer_visible[i], translation_model.get());
        layout->addWidget(entry, 2, 0);
        layout->addWidget(show, 2, 1);
        cards->addWidget(card, static_cast<int>(i), 0);
        answer_entries.emplace_back(entry);
        answer_show_labels.emplace_back(show);
    }
    cards->setRowStretch(static_cast<int>(questions.size()), 1);
    cards->activate();
    if (auto* area = qobject_cast<QScrollArea*>(questions_container->parentWidget()
                                                    ? questions_container->parentWidget()->parentWidget()
                                                    : nullptr))
        area->verticalScrollBar()->setValue(0);
    update_attempts_label();
}

void JsonReaderForgotPasswordView::update_attempts_label()
{
    label_attempts->setText(q(model->attempts_text()));
}

bool JsonReaderForgotPasswordView::validate_integer(const QString& text)
{
    return PasswordRecoveryModel::validate_integer(text.toStdString());
}

void JsonReaderForgotPasswordView::_show_step_error(const PasswordRecoveryModel::Step& step)
{
    if (step.error)
        MessageBoxUtils::show_error(QStringLiteral("Error"), q(*step.error), root);
}

void JsonReaderForgotPasswordView::validate_username()
{
    const PasswordRecoveryModel::Step step = model->validate_username(entry_username->text().toStdString());
    if (!step.ok()) {
        _show_step_error(step);
        return;
    }
    show_screen(QStringLiteral("captcha"));
}

void JsonReaderForgotPasswordView::validate_captcha()
{
    // The model draws the next question itself: show it without drawing again.
    const PasswordRecoveryModel::Step step = model->validate_captcha(entry_captcha_answer->text().toStdString());
    if (!step.ok()) {
        _show_step_error(step);
        label_captcha_question->setText(q(model->captcha_question()));
        entry_captcha_answer->clear();
        return;
    }
    show_screen(QStringLiteral("questions"));
}

void JsonReaderForgotPasswordView::validate_answers()
{
    std::vector<std::string> answers;
    for (const QPointer<QLineEdit>& entry : answer_entries)
        answers.push_back(entry ? entry->text().toStdString() : std::string());
    const PasswordRecoveryModel::Step step = model->validate_answers(answers);
    if (step.ok()) {
        label_user->setText(q(model->user_line()));
        show_screen(QStringLiteral("reset"));
        return;
    }
    _show_step_error(step);
    if (step.screen == PasswordRecoveryModel::Screen::Username) {
        entry_username->clear();
        entry_new_password->clear();
        entry_confirm_password->clear();
        show_screen(QStringLiteral("username"));
        return;
    }
    // A wrong set: the count is shown and every answer emptied; an empty answer only refused.
    if (step.wrong_answers) {
        update_attempts_label();
        for (const QPointer<QLineEdit>& entry : answer_entries)
            if (entry)
                entry->clear();
    }
}

void JsonReaderForgotPasswordView::save_changes()
{
    const PasswordRecoveryModel::Step step =
        model->save_changes(entry_new_password->text().toStdString(), entry_confirm_password->text().toStdString());
    if (!step.ok()) {
        _show_step_error(step);
        return;
    }
    MessageBoxUtils::show_info(QStringLiteral("Éxito"), q(step.success.value_or(std::string())), root);
    reset_state();
    exit();
}

void JsonReaderForgotPasswordView::reset_state()
{
    model->reset_state();
    if (entry_username)
        entry_username->clear();
    if (entry_new_password)
        entry_new_password->clear();
    if (entry_confirm_password)
        entry_confirm_password->clear();
}

void JsonReaderForgotPasswordView::exit()
{
    if (!main_frame)
        return;
    // From here the root window's close box closes the program again.
    delete close_watch_.data();
    main_frame->hide();
    main_frame->deleteLater();
    main_frame = nullptr;
    root->setWindowTitle(tr_key("title_login"));
    root->set_resizable(true);
    geometry_.set_geometry_position(root, 600, 300);
    root->set_resizable(false);
    if (JsonReaderLoginView* login = root->json_reader_login_view; login && login->frame) {
        root->raise_frame(login->frame);
        if (login->entry_username)
            login->entry_username->setFocus();
    }
    deleteLater();
}

}  // namespace merovan
