#include "merovan/views/auth/json_reader_register_user_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <mutex>

#include "merovan/controllers/app/onboarding_controller.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/views/auth/delay_spin_box.h"
#include "merovan/views/auth/json_reader_login_view.h"
#include "merovan/views/widgets/main_window_host.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_utils.h"

Q_LOGGING_CATEGORY(lcRegisterUser, "json_reader_register_user_view")

namespace merovan {

namespace {

QString q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct Choosers {
    std::mutex mutex;
    JsonReaderRegisterUserView::FolderChooser folder;
    JsonReaderRegisterUserView::FontChooser font;
};

Choosers& choosers()
{
    static Choosers c;
    return c;
}

TextLookup lookup_of(const std::shared_ptr<TranslationsModel>& catalogue)
{
    return [catalogue](std::string_view key) { return catalogue ? catalogue->get_translation(key) : std::string(key); };
}

bool flag(const Json& object, std::string_view key)
{
    const Json* value = JsonUtils::find(object, key);
    return value && JsonUtils::is_truthy(*value);
}

int chars(const QWidget* widget, int count)
{
    return widget->fontMetrics().averageCharWidth() * count + 12;
}

}  // namespace

void JsonReaderRegisterUserView::set_folder_chooser(FolderChooser chooser)
{
    std::lock_guard lock(choosers().mutex);
    choosers().folder = std::move(chooser);
}

void JsonReaderRegisterUserView::set_font_chooser(FontChooser chooser)
{
    std::lock_guard lock(choosers().mutex);
    choosers().font = std::move(chooser);
}

namespace {

// The data folder's parent (a trailing separator names no folder).
QString data_parent()
{
    QDir folder(QDir::cleanPath(DATA_PATH()));
    folder.cdUp();
    return folder.absolutePath();
}

}  // namespace

QString JsonReaderRegisterUserView::default_download_location()
{
    return QDir(data_parent()).filePath(QStringLiteral("Downloads"));
}

JsonReaderRegisterUserView::JsonReaderRegisterUserView(RootWindowContext* root_window, Session& session_ref,
                                                       MainWindowHost* main_application)
    : RegisterUserWindow(root_window),
      JsonReaderRegisterBaseView(root_window),
      root_context(root_window),
      main_app(main_application),
      user_id(session_ref.user_id()),
      password_validator(lookup_of(root_window->translation_model))
{
    session = &session_ref;
    set_geometry_session(&session_ref);
    translation_model = root_window->translation_model;
    mode_ = user_id ? Mode::Profile : Mode::SignUp;
    predefined_questions = {tr_key("security_question_influential_teacher"), tr_key("security_question_first_firm")};
    custom_question_option = tr_key("other") + QStringLiteral("...");
    question_examples = {tr_key("security_question_example_0"), tr_key("security_question_example_1"),
                         tr_key("security_question_example_2")};
    values_.download_location = default_download_location().toStdString();
    values_.language = translation_model->language();
    json_reader_user_model = std::make_unique<JsonReaderUserModel>(session_ref.model_context(), lookup_of(translation_model));

    build_frame();
    root_context->setWindowTitle(tr_key("title_register_user"));
    // The root window's close box leaves this window, not the program.
    root_close_watch_ = new RootCloseWatch(root_context, [this] { exit(); });
    root_context->set_resizable(true);
    set_geometry_position(root_context, "full");

    form_mapping[QStringLiteral("account")] = [this] { set_account_form(); };
    form_mapping[QStringLiteral("security_questions")] = [this] { set_security_questions_form(); };
    form_mapping[QStringLiteral("download_settings")] = [this] { set_download_settings_form(); };
    form_mapping[QStringLiteral("personal_data")] = [this] { set_personal_data_form(); };
    form_mapping[QStringLiteral("location")] = [this] { set_location_form(); };
    form_mapping[QStringLiteral("font_settings")] = [this] { set_font_settings_form(); };

    adopt_window(main_frame);
    if (profile_mode())
        load_data();
    else
        set_account_form();
    schedule_treeview_autosize();
}

JsonReaderRegisterUserView::~JsonReaderRegisterUserView()
{
    delete root_close_watch_.data();
}

void JsonReaderRegisterUserView::_place_main_frame(QFrame* frame)
{
    root_context->place_frame(frame);
}

void JsonReaderRegisterUserView::on_close()
{
    delete root_close_watch_.data();
}

// --- building

void JsonReaderRegisterUserView::_build_account_page()
{
    FontManager& fonts = session->font_manager();
    account_form = new QFrame(main_frame);
    account_form->setObjectName(QStringLiteral("account_form"));
    account_form->hide();
    auto* grid = new QGridLayout(account_form);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setColumnMinimumWidth(0, 150);
    grid->setColumnStretch(1, 1);

    auto* title = new QLabel(tr_key("account_settings"), account_form);
    title->setFont(fonts.get_title_font());
    title->setContentsMargins(0, 10, 0, 10);
    grid->addWidget(title, 0, 0, 1, 2);

    _build_account_credentials(grid, fonts);
    _build_language_row(grid, fonts);
    _build_download_options(grid, fonts);
    _build_assistant_preferences(grid, fonts);
    grid->setRowStretch(14, 1);
}

// Rows 1 to 4: the user name, the password twice and its requirements.
void JsonReaderRegisterUserView::_build_account_credentials(QGridLayout* grid, FontManager& fonts)
{
    auto label = [&](const char* key, bool required, int row) {
        auto* l = new QLabel(tr_key(key) + (required ? QStringLiteral(" (*)") : QString()), account_form);
        l->setFont(fonts.get_label_font());
        grid->addWidget(l, row, 0);
        return l;
    };
    label("username", true, 1);
    auto* user_cell = new QWidget(account_form);
    auto* user_grid = new QGridLayout(user_cell);
    user_grid->setContentsMargins(0, 0, 0, 0);
    entry_username = new QLineEdit(user_cell);
    entry_username->setObjectName(QStringLiteral("entry_username"));
    entry_username->setFont(fonts.get_body_font());
    entry_username->setMinimumWidth(chars(entry_username, DEFAULT_WIDTH));
    user_grid->addWidget(entry_username, 0, 0, Qt::AlignLeft);
    if (profile_mode())
        entry_username->setReadOnly(true);
    else
        _add_suggestion_label(user_cell, tr_key("username_email_suggestion"), 1);
    grid->addWidget(user_cell, 1, 1, Qt::AlignLeft);

    auto password_row = [&](const char* key, int row, QPointer<QLineEdit>& entry, QPointer<QLabel>& show) {
        QLabel* l = label(key, true, row);
        auto* cell = new QWidget(account_form);
        auto* line = new QHBoxLayout(cell);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        entry = new QLineEdit(cell);
        entry->setFont(fonts.get_body_font());
        entry->setMinimumWidth(chars(entry, DEFAULT_WIDTH));
        entry->setEchoMode(QLineEdit::Password);
        entry->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
        show = new QLabel(tr_key("show"), cell);
        show->setFont(fonts.get_font("small", "bold"));
        show->setCursor(Qt::PointingHandCursor);
        line->addWidget(entry);
        line->addWidget(show);
        line->addStretch(1);
        grid->addWidget(cell, row, 1);
        if (profile_mode()) {
            // The stored password is neither shown nor changed here.
            l->hide();
            cell->hide();
        }
    };
    password_row("password", 2, entry_password, label_show_password);
    password_row("confirm_password", 3, entry_confirm_password, label_show_confirm_password);
    entry_password->setObjectName(QStringLiteral("entry_password"));
    entry_confirm_password->setObjectName(QStringLiteral("entry_confirm_password"));
    if (!profile_mode()) {
        auto* requirements = new QFrame(account_form);
        requirements->setObjectName(QStringLiteral("requirements_frame"));
        new QGridLayout(requirements);
        requirement_labels = setup_password_validations(password_validator, requirements);
        grid->addWidget(requirements, 4, 0, 1, 2);
        configure_password_visibility();
    }
}

// Row 5.
void JsonReaderRegisterUserView::_build_language_row(QGridLayout* grid, FontManager& fonts)
{
    auto* language_label = new QLabel(tr_key("select_language") + QStringLiteral(": "), account_form);
    language_label->setFont(fonts.get_label_font());
    grid->addWidget(language_label, 5, 0);
    combobox_language = new QComboBox(account_form);
    combobox_language->setObjectName(QStringLiteral("combobox_language"));
    combobox_language->setFont(fonts.get_body_font());
    combobox_language->setMinimumWidth(chars(combobox_language, DEFAULT_WIDTH));
    const auto languages = translation_model->get_languages();
    for (const auto& [code, name] : languages.first)
        combobox_language->addItem(q(name), q(code));
    combobox_language->setCurrentIndex(combobox_language->findData(q(translation_model->language())));
    grid->addWidget(combobox_language, 5, 1, Qt::AlignLeft);
}

// Rows 7 to 12: what the downloads include, and the status query's delays.
void JsonReaderRegisterUserView::_build_download_options(QGridLayout* grid, FontManager& fonts)
{
    int row = 7;
    for (auto [box, key] : {std::pair{&check_test_environment, "include_dtes_from_test_environment"},
                            std::pair{&check_unsigned, "include_unsigned_dtes"},
                            std::pair{&check_reception_stamp, "include_dtes_without_reception_stamp"},
                            std::pair{&check_use_email_date, "use_email_date_for_db"}}) {
        *box = new QCheckBox(tr_key(key), account_form);
        (*box)->setObjectName(QString::fromLatin1(key));
        (*box)->setFont(fonts.get_body_font());
        grid->addWidget(*box, row++, 0, 1, 2);
    }
    auto* interval = new QLabel(tr_key("dte_query_interval_seconds"), account_form);
    interval->setFont(fonts.get_label_font());
    grid->addWidget(interval, 11, 0, 1, 2);
    _create_delay_spinboxes(account_form, 12);
}

// Row 13.
void JsonReaderRegisterUserView::_build_assistant_preferences(QGridLayout* grid, FontManager& fonts)
{
    auto* assistant = new QGroupBox(tr_key("assistant_preferences_title", "Assistant Preferences"), account_form);
    assistant->setObjectName(QStringLiteral("assistant_preferences"));
    WidgetUtils::style_labelled_frame(assistant, QStringLiteral("info"));
    auto* box = new QVBoxLayout(assistant);
    box->setContentsMargins(8, 8, 8, 8);
    check_assistant_mode = new QCheckBox(tr_key("assistant_mode_enabled_label", "Enable onboarding reminders"), assistant);
    check_assistant_mode->setObjectName(QStringLiteral("assistant_mode_enabled"));
    check_assistant_mode->setFont(fonts.get_body_font());
    box->addWidget(check_assistant_mode);
    auto* hint = new QLabel(
        tr_key("assistant_mode_enabled_hint", "If disabled, onboarding reminders and repeated suggestions are hidden."),
        assistant);
    hint->setFont(fonts.get_small_font());
    ThemeManager::apply_style(hint, "secondary");
    box->addWidget(hint);
    WidgetUtils::wrap_label(hint, 640);
    grid->addWidget(assistant, 13, 0, 1, 2);
}

void JsonReaderRegisterUserView::_create_delay_spinboxes(QWidget* parent, int row)
{
    auto* holder = new QWidget(parent);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto make = [&](const char* key, int lowest, int highest, const QString& initial) {
        auto* label = new QLabel(tr_key(key), holder);
        label->setFont(session->font_manager().get_body_font());
        auto* spin = new DelaySpinBox(lowest, highest, holder);
        spin->setFont(session->font_manager().get_body_font());
        spin->setFixedWidth(chars(spin, 6) + 24);
        spin->set_text_value(initial);
        line->addWidget(label);
        line->addWidget(spin);
        return spin;
    };
    spin_dte_status_min = make("minimum", 1, 10, QString::fromStdString(values_.dte_status_min));
    spin_dte_status_min->setObjectName(QStringLiteral("spin_dte_status_min"));
    spin_dte_status_max = make("maximum", 5, 10, QString::fromStdString(values_.dte_status_max));
    spin_dte_status_max->setObjectName(QStringLiteral("spin_dte_status_max"));
    line->addStretch(1);
    QObject::connect(spin_dte_status_min, &DelaySpinBox::text_value_changed, spin_dte_status_min,
                     [this] { on_min_change(); });
    QObject::connect(spin_dte_status_max, &DelaySpinBox::text_value_changed, spin_dte_status_max,
                     [this] { on_max_change(); });
    if (auto* grid = qobject_cast<QGridLayout*>(parent->layout()))
        grid->addWidget(holder, row, 0, 1, 2);
}

void JsonReaderRegisterUserView::configure_password_visibility()
{
    PasswordFieldHelpers::bind_hold_to_show(entry_password, label_show_password, &password_visible,
                                            translation_model.get());
    PasswordFieldHelpers::bind_hold_to_show(entry_confirm_password, label_show_confirm_password,
                                            &confirm_password_visible, translation_model.get());
    auto revalidate = [this] {
        PasswordFieldHelpers::validate_password(password_validator, requirement_labels, entry_password->text(),
                                                get_context_data());
    };
    QObject::connect(entry_password, &QLineEdit::textChanged, entry_password, revalidate);
}

PasswordValidator::Context JsonReaderRegisterUserView::get_context_data() const
{
    return UserRegistrationRules::get_context_data(entry_username ? entry_username->text().toStdString()
                                                                  : values_.username);
}

void JsonReaderRegisterUserView::widgets()
{
    JsonReaderRegisterBaseView::widgets();
    for (const auto& [id, text] : {std::pair{"account", "account_settings"},
                                   std::pair{"security_questions", "security_questions"},
                                   std::pair{"download_settings", "download_settings"},
                                   std::pair{"personal_data", "personal_data"}, std::pair{"location", "location"},
                                   std::pair{"font_settings", "font_settings"}})
        add_tree_node(QString::fromLatin1(id), tr_key(text));
    _build_account_page();
}

void JsonReaderRegisterUserView::on_min_change()
{
    bool low_ok = false, high_ok = false;
    const int low = spin_dte_status_min->text_value().toInt(&low_ok);
    const int high = spin_dte_status_max->text_value().toInt(&high_ok);
    if (!low_ok || !high_ok)
        return;
    if (low > high)
        spin_dte_status_max->set_text_value(QString::number(low));  // runs on_max_change
    spin_dte_status_max->set_lowest(spin_dte_status_min->text_value().toInt());
    spin_dte_status_min->set_highest(spin_dte_status_max->text_value().toInt());
}

void JsonReaderRegisterUserView::on_max_change()
{
    bool low_ok = false, high_ok = false;
    const int low = spin_dte_status_min->text_value().toInt(&low_ok);
    const int high = spin_dte_status_max->text_value().toInt(&high_ok);
    if (!low_ok || !high_ok)
        return;
    if (high < low)
        spin_dte_status_min->set_text_value(QString::number(high));  // runs on_min_change
    spin_dte_status_max->set_lowest(spin_dte_status_min->text_value().toInt());
    spin_dte_status_min->set_highest(spin_dte_status_max->text_value().toInt());
}

void JsonReaderRegisterUserView::_ensure_security_questions_form_created()
{
    if (security_questions_form)
        return;
    FontManager& fonts = session->font_manager();
    security_questions_form = new QFrame(main_frame);
    security_questions_form->setObjectName(QStringLiteral("security_questions_form"));
    security_questions_form->hide();
    auto* outer = new QGridLayout(security_questions_form);
    outer->setContentsMargins(5, 5, 5, 5);
    QWidget* inner = create_scrollable_container(security_questions_form, QStringLiteral("security_questions"));
    auto* grid = new QGridLayout(inner);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    auto* title = new QLabel(tr_key("security_questions"), inner);
    title->setFont(fonts.get_title_font());
    title->setContentsMargins(0, 10, 0, 10);
    grid->addWidget(title, 0, 0, 1, 2);
    auto* info = new QLabel(q(TextFormatUtils::format(translation_model->get_translation("security_questions_info"),
                                                      {{"answer_len", std::to_string(UserRegistrationRules::ANSWER_MIN_LENGTH)}})),
                            inner);
    info->setFont(fonts.get_body_font());
    info->setWordWrap(true);
    ThemeManager::apply_style(info, "info");
    grid->addWidget(info, 1, 0, 1, 2);

    for (int i = 0; i < 3; ++i)
        grid->addWidget(_build_question_card(i, inner, fonts), 2 + i, 0, 1, 2);
    grid->setRowStretch(5, 1);
    if (!profile_mode())
        _on_question_selected(-1);
}

// The card of question i: the question (a list of the predefined ones, or a
// free entry), its answer and the answer's show label.
QGroupBox* JsonReaderRegisterUserView::_build_question_card(int i, QWidget* inner, FontManager& fonts)
{
    auto* box = new QGroupBox(QStringLiteral("  %1 %2  ").arg(tr_key("question")).arg(i + 1), inner);
    box->setObjectName(QStringLiteral("question_box_%1").arg(i));
    WidgetUtils::style_labelled_frame(box, QStringLiteral("info"));
    auto* card = new QGridLayout(box);
    card->setContentsMargins(15, 15, 15, 15);
    card->setColumnStretch(0, 1);
    auto* question_label = new QLabel(tr_key("question") + QStringLiteral(" (*)"), box);
    question_label->setFont(fonts.get_label_font());
    card->addWidget(question_label, 0, 0, 1, 2);
    const UserForm::Question& value = values_.questions[static_cast<std::size_t>(i)];
    if (!profile_mode() && i < 2) {
        auto* combo = new QComboBox(box);
        combo->setObjectName(QStringLiteral("question_combobox_%1").arg(i));
        combo->setFont(fonts.get_body_font());
        combo->addItems(predefined_questions);
        combo->addItem(custom_question_option);
        combo->setCurrentIndex(-1);
        question_comboboxes[static_cast<std::size_t>(i)] = combo;
        question_fields[static_cast<std::size_t>(i)] = combo;
        QObject::connect(combo, &QComboBox::activated, combo, [this, i] { _on_question_selected(i); });
        card->addWidget(combo, 1, 0, 1, 2);
    } else {
        auto* entry = new QLineEdit(box);
        entry->setObjectName(QStringLiteral("question_entry_%1").arg(i));
        entry->setFont(fonts.get_body_font());
        if (!profile_mode())
            entry->setPlaceholderText(question_examples.value(i));
        question_fields[static_cast<std::size_t>(i)] = entry;
        card->addWidget(entry, 1, 0, 1, 2);
    }
    _set_question_text(i, q(value.question));
    auto* answer_label = new QLabel(tr_key("answer") + QStringLiteral(" (*)"), box);
    answer_label->setFont(fonts.get_label_font());
    card->addWidget(answer_label, 2, 0, 1, 2);
    auto* answer = new QLineEdit(box);
    answer->setObjectName(QStringLiteral("answer_entry_%1").arg(i));
    answer->setFont(fonts.get_body_font());
    answer->setEchoMode(QLineEdit::Password);
    answer->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    answer->setText(q(value.answer));
    if (profile_mode())
        // Stored answers are hashes: an empty field keeps the stored answer.
        answer->setPlaceholderText(tr_key("security_answer_unchanged_placeholder"));
    auto* show = new QLabel(tr_key("show"), box);
    show->setFont(fonts.get_font("small", "bold"));
    show->setCursor(Qt::PointingHandCursor);
    show->setMinimumWidth(chars(show, 10));
    ThemeManager::apply_style(show, "info");
    PasswordFieldHelpers::bind_click_to_toggle(answer, show, &answer_visible[static_cast<std::size_t>(i)],
                                               translation_model.get());
    answer_entries[static_cast<std::size_t>(i)] = answer;
    answer_show_labels[static_cast<std::size_t>(i)] = show;
    card->addWidget(answer, 3, 0);
    card->addWidget(show, 3, 1);
    return box;
}

void JsonReaderRegisterUserView::_on_question_selected(int)
{
    QStringList shown;
    for (const QPointer<QComboBox>& combo : question_comboboxes)
        if (combo && predefined_questions.contains(combo->currentText()))
            shown << combo->currentText();
    for (const QPointer<QComboBox>& combo : question_comboboxes) {
        if (!combo)
            continue;
        const QSignalBlocker block(combo);
        const QString current = combo->currentText();
        const bool custom = current == custom_question_option;
        const bool prepared = predefined_questions.contains(current);
        combo->clear();
        for (const QString& question : predefined_questions)
            if (question == current || !shown.contains(question))
                combo->addItem(question);
        combo->addItem(custom_question_option);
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

QString JsonReaderRegisterUserView::_question_text(int index) const
{
    QWidget* field = question_fields[static_cast<std::size_t>(index)];
    if (auto* combo = qobject_cast<QComboBox*>(field))
        return combo->currentText();
    if (auto* entry = qobject_cast<QLineEdit*>(field))
        return entry->text();
    return q(values_.questions[static_cast<std::size_t>(index)].question);
}

void JsonReaderRegisterUserView::_set_question_text(int index, const QString& text)
{
    QWidget* field = question_fields[static_cast<std::size_t>(index)];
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

void JsonReaderRegisterUserView::_ensure_download_settings_form_created()
{
    if (download_settings_form)
        return;
    FontManager& fonts = session->font_manager();
    download_settings_form = new QFrame(main_frame);
    download_settings_form->setObjectName(QStringLiteral("download_settings_form"));
    download_settings_form->hide();
    auto* grid = new QGridLayout(download_settings_form);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setColumnMinimumWidth(0, 150);
    grid->setColumnStretch(1, 1);
    auto* title = new QLabel(tr_key("download_settings"), download_settings_form);
    title->setFont(fonts.get_title_font());
    title->setContentsMargins(0, 10, 0, 10);
    grid->addWidget(title, 0, 0, 1, 2);
    auto* label = new QLabel(tr_key("download_location") + QStringLiteral(": "), download_settings_form);
    label->setFont(fonts.get_label_font());
    grid->addWidget(label, 1, 0);
    auto* cell = new QWidget(download_settings_form);
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(0, 0, 0, 0);
    entry_download_location = new QLineEdit(cell);
    entry_download_location->setObjectName(QStringLiteral("entry_download_location"));
    entry_download_location->setFont(fonts.get_body_font());
    entry_download_location->setText(q(values_.download_location));
    auto* browse = new QPushButton(QStringLiteral("\U0001F4C2"), cell);
    browse->setObjectName(QStringLiteral("button_browse_download_location"));
    ThemeManager::apply_style(browse, "info");
    QObject::connect(browse, &QPushButton::clicked, browse, [this] { browse_download_location(); });
    line->addWidget(entry_download_location, 1);
    line->addWidget(browse);
    grid->addWidget(cell, 1, 1);
    check_export_decrypted = new QCheckBox(tr_key("export_decrypted_downloads_folder"), download_settings_form);
    check_export_decrypted->setObjectName(QStringLiteral("export_decrypted_downloads"));
    check_export_decrypted->setFont(fonts.get_body_font());
    check_export_decrypted->setChecked(values_.export_decrypted);
    grid->addWidget(check_export_decrypted, 2, 0, 1, 2);
    grid->setRowStretch(3, 1);
}

void JsonReaderRegisterUserView::_ensure_personal_data_form_created()
{
    if (personal_data_form.frame)
        return;
    std::vector<FieldDefinition> defs{
        FieldDefinition(tr_key("names"), QStringLiteral("names"), QStringLiteral("entry"), true),
        FieldDefinition(tr_key("surnames"), QStringLiteral("surnames"), QStringLiteral("entry"), true),
        FieldDefinition(tr_key("phone_number"), QStringLiteral("phone_number"), QStringLiteral("phone")),
        FieldDefinition(tr_key("cellphone_number"), QStringLiteral("cellphone_number"), QStringLiteral("phone")),
        FieldDefinition(tr_key("birthdate"), QStringLiteral("birth_date"), QStringLiteral("date")),
        FieldDefinition(tr_key("email"), QStringLiteral("email"), QStringLiteral("email"), true)};
    defs.back().suggestion = tr_key("personal_email_notice");
    personal_data_form = create_form(tr_key("personal_data"), defs);
    personal_data_form.frame->setObjectName(QStringLiteral("personal_data_form"));
    for (const auto& [name, value] :
         {std::pair{"names", &values_.names}, std::pair{"surnames", &values_.surnames},
          std::pair{"phone_number", &values_.phone_number}, std::pair{"cellphone_number", &values_.cellphone_number},
          std::pair{"birth_date", &values_.birth_date}, std::pair{"email", &values_.email}})
        personal_data_form.set_text(QString::fromLatin1(name), q(*value));
}

void JsonReaderRegisterUserView::_ensure_location_form_created()
{
    if (location_form.frame)
        return;
    location_form = create_form(tr_key("location"), location_entry_definitions());
    location_form.frame->setObjectName(QStringLiteral("location_form"));
    location_form.frame->hide();
    _setup_location_comboboxes(location_form);
}

void JsonReaderRegisterUserView::_ensure_font_settings_form_created()
{
    if (font_settings_form)
        return;
    FontManager& fonts = session->font_manager();
    font_settings_form = new QFrame(main_frame);
    font_settings_form->setObjectName(QStringLiteral("font_settings_form"));
    font_settings_form->hide();
    auto* grid = new QGridLayout(font_settings_form);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setColumnMinimumWidth(0, 150);
    grid->setColumnStretch(1, 1);
    auto* title = new QLabel(tr_key("font_settings"), font_settings_form);
    title->setFont(fonts.get_title_font());
    title->setContentsMargins(0, 10, 0, 10);
    grid->addWidget(title, 0, 0, 1, 2);
    auto* label = new QLabel(tr_key("select_font"), font_settings_form);
    label->setFont(fonts.get_label_font());
    grid->addWidget(label, 1, 0);
    button_font = new QPushButton(QStringLiteral("\U0001F4DD"), font_settings_form);
    button_font->setObjectName(QStringLiteral("button_font"));
    button_font->setMinimumWidth(chars(button_font, 15));
    QObject::connect(button_font, &QPushButton::clicked, button_font, [this] { open_font_dialog(); });
    grid->addWidget(button_font, 1, 1, Qt::AlignLeft);
    grid->setRowStretch(2, 1);
}

// --- pages

void JsonReaderRegisterUserView::hide_all_forms()
{
    JsonReaderRegisterBaseView::hide_all_forms();
    for (QWidget* page : {static_cast<QWidget*>(account_form.data()), static_cast<QWidget*>(security_questions_form.data()),
                          static_cast<QWidget*>(download_settings_form.data()),
                          static_cast<QWidget*>(personal_data_form.frame.data()),
                          static_cast<QWidget*>(font_settings_form.data())})
        if (page)
            page->hide();
}

void JsonReaderRegisterUserView::set_account_form()
{
    hide_all_forms();
    show_form(account_form, QStringLiteral("account"));
    set_next_button_command([this] { set_security_questions_form(); });
}

void JsonReaderRegisterUserView::set_security_questions_form()
{
    if (!validations_account())
        return;
    _ensure_security_questions_form_created();
    hide_all_forms();
    show_form(security_questions_form, QStringLiteral("security_questions"));
    QTimer::singleShot(0, security_questions_form, [this] {
        if (answer_entries[0])
            answer_entries[0]->setFocus();
    });
    set_next_button_command([this] { set_download_settings_form(); });
}

void JsonReaderRegisterUserView::set_download_settings_form()
{
    if (!validations_account() || !validations_security_questions())
        return;
    _ensure_download_settings_form_created();
    hide_all_forms();
    show_form(download_settings_form, QStringLiteral("download_settings"));
    set_next_button_command([this] { set_personal_data_form(); });
}

void JsonReaderRegisterUserView::set_personal_data_form()
{
    if (!validations_account() || !validations_security_questions())
        return;
    _ensure_personal_data_form_created();
    hide_all_forms();
    show_form(personal_data_form.frame, QStringLiteral("personal_data"));
    set_next_button_command([this] { set_location_form(); });
}

void JsonReaderRegisterUserView::set_location_form()
{
    if (!validations_account() || !validations_security_questions() || !validations_personal_data())
        return;
    _ensure_location_form_created();
    if (pending_location_data) {
        apply_location_data(*pending_location_data);
        pending_location_data.reset();
    }
    hide_all_forms();
    show_form(location_form.frame, QStringLiteral("location"));
    set_next_button_command([this] { set_font_settings_form(); });
}

void JsonReaderRegisterUserView::set_font_settings_form()
{
    if (!validations_account() || !validations_security_questions() || !validations_personal_data())
        return;
    _ensure_font_settings_form_created();
    hide_all_forms();
    show_form(font_settings_form, QStringLiteral("font_settings"));
    hide_next_button();
}

// --- checks

void JsonReaderRegisterUserView::_show_refusal(const FormRefusal& refusal)
{
    std::string text = TextFormatUtils::format_positional(translation_model->get_translation(refusal.key),
                                                          refusal.positional);
    if (!refusal.detail.empty())
        text += ": " + refusal.detail;
    show_error(q(text));
}

bool JsonReaderRegisterUserView::validations_account()
{
    if (auto refusal = UserRegistrationRules::validations_account(form_values(), mode_, password_validator)) {
        _show_refusal(*refusal);
        return false;
    }
    return true;
}

bool JsonReaderRegisterUserView::validations_security_questions()
{
    const Json* security = JsonUtils::find(stored_record_, "security");
    const Json* questions = security ? JsonUtils::find(*security, "questions") : nullptr;
    const auto check = UserRegistrationRules::validations_security_questions(
        form_values(), mode_, questions && questions->is_array() ? *questions : Json::array());
    if (check.refusal) {
        _show_refusal(*check.refusal);
        return false;
    }
    if (check.renew_answers) {
        MessageBoxUtils::show_warning(tr_key("security_update_required_title"),
                                      tr_key("security_update_required_description"), root_context);
        _ensure_security_questions_form_created();
        for (const QPointer<QLineEdit>& answer : answer_entries)
            if (answer)
                answer->clear();
        for (UserForm::Question& question : values_.questions)
            question.answer.clear();
        // The stored set can no longer be kept: three new answers are needed.
        if (JsonUtils::find(stored_record_, "security"))
            stored_record_["security"]["questions"] = Json::array();
        hide_all_forms();
        show_form(security_questions_form, QStringLiteral("security_questions"));
        hide_next_button();
        return false;
    }
    return true;
}

bool JsonReaderRegisterUserView::validations_personal_data()
{
    if (auto refusal = UserRegistrationRules::validations_personal_data(form_values())) {
        _show_refusal(*refusal);
        return false;
    }
    return true;
}

bool JsonReaderRegisterUserView::validation_download_location()
{
    if (auto refusal = UserRegistrationRules::validation_download_location(form_values().download_location)) {
        _show_refusal(*refusal);
        return false;
    }
    return true;
}

bool JsonReaderRegisterUserView::validate_save()
{
    return validations_account() && validations_security_questions() && validations_personal_data() &&
           validation_download_location();
}

// --- data

UserForm JsonReaderRegisterUserView::form_values() const
{
    UserForm form = values_;
    form.username = entry_username ? entry_username->text().toStdString() : values_.username;
    if (!profile_mode()) {
        form.password = entry_password ? entry_password->text().toStdString() : std::string();
        form.confirm_password = entry_confirm_password ? entry_confirm_password->text().toStdString() : std::string();
    }
    if (combobox_language)
        form.language = combobox_language->currentData().toString().toStdString();
    form.include_test_environment = check_test_environment && check_test_environment->isChecked();
    form.include_unsigned = check_unsigned && check_unsigned->isChecked();
    form.include_without_reception_stamp = check_reception_stamp && check_reception_stamp->isChecked();
    form.use_email_date = check_use_email_date && check_use_email_date->isChecked();
    form.assistant_mode_enabled = check_assistant_mode && check_assistant_mode->isChecked();
    if (spin_dte_status_min)
        form.dte_status_min = spin_dte_status_min->text_value().toStdString();
    if (spin_dte_status_max)
        form.dte_status_max = spin_dte_status_max->text_value().toStdString();
    if (entry_download_location)
        form.download_location = entry_download_location->text().toStdString();
    if (check_export_decrypted)
        form.export_decrypted = check_export_decrypted->isChecked();
    if (personal_data_form.frame) {
        form.names = personal_data_form.text(QStringLiteral("names")).toStdString();
        form.surnames = personal_data_form.text(QStringLiteral("surnames")).toStdString();
        form.phone_number = personal_data_form.text(QStringLiteral("phone_number")).toStdString();
        form.cellphone_number = personal_data_form.text(QStringLiteral("cellphone_number")).toStdString();
        form.birth_date = personal_data_form.text(QStringLiteral("birth_date")).toStdString();
        form.email = personal_data_form.text(QStringLiteral("email")).toStdString();
    }
    if (location_form.frame)
        form.location = get_location_payload();
    else
        form.location.reset();
    if (security_questions_form)
        for (int i = 0; i < 3; ++i) {
            form.questions[static_cast<std::size_t>(i)].question = _question_text(i).toStdString();
            form.questions[static_cast<std::size_t>(i)].answer =
                answer_entries[static_cast<std::size_t>(i)]->text().toStdString();
        }
    for (int i = 0; i < 3; ++i)
        form.question_examples[static_cast<std::size_t>(i)] = question_examples.value(i).toStdString();
    form.custom_question_option = custom_question_option.toStdString();
    return form;
}

void JsonReaderRegisterUserView::load_data()
{
    stored_record_ = json_reader_user_model->get_user(*user_id);
    const Json& record = stored_record_;
    values_.username = JsonUtils::get_string(record, "username");
    entry_username->setText(q(values_.username));
    const Json filters = UtilsModel::ensure_dict(JsonUtils::find(record, "dte_filters") ? record["dte_filters"] : Json());
    check_test_environment->setChecked(flag(filters, "include_test_environment"));
    check_unsigned->setChecked(flag(filters, "include_unsigned"));
    check_reception_stamp->setChecked(flag(filters, "include_without_reception_stamp"));
    values_.enable_detailed_email_logs = flag(filters, "enable_detailed_email_logs");
    const Json processing =
        UtilsModel::ensure_dict(JsonUtils::find(record, "dte_processing") ? record["dte_processing"] : Json());
    int low = UserRegistrationRules::DEFAULT_QUERY_INTERVAL.first;
    int high = UserRegistrationRules::DEFAULT_QUERY_INTERVAL.second;
    if (const Json* range = JsonUtils::find(processing, "query_interval_range");
        range && range->is_array() && range->size() == 2 && (*range)[0].is_number() && (*range)[1].is_number()) {
        low = (*range)[0].get<int>();
        high = (*range)[1].get<int>();
    }
    spin_dte_status_max->set_text_value(QString::number(high));
    spin_dte_status_min->set_text_value(QString::number(low));
    check_use_email_date->setChecked(flag(processing, "use_email_date_as_reference"));
    const Json security = UtilsModel::ensure_dict(JsonUtils::find(record, "security") ? record["security"] : Json());
    if (const std::string method = JsonUtils::get_string(security, "encryption_method"); !method.empty())
        values_.encryption_method = method;
    values_.export_decrypted = flag(security, "export_decrypted_downloads");
    values_.onboarding_flags = UserRegistrationRules::DEFAULT_ONBOARDING_FLAGS();
    if (const Json* onboarding = JsonUtils::find(record, "onboarding"); onboarding && onboarding->is_object())
        for (const auto& [key, value] : onboarding->items())
            values_.onboarding_flags[key] = value;
    check_assistant_mode->setChecked(flag(values_.onboarding_flags, "assistant_mode_enabled"));
    const std::string language = JsonUtils::get_string(record, "language");
    const int language_index = combobox_language->findData(q(language.empty() ? translation_model->language() : language));
    if (language_index >= 0)
        combobox_language->setCurrentIndex(language_index);
    const std::string folder = JsonUtils::get_string(record, "download_location");
    values_.download_location = folder.empty() ? default_download_location().toStdString() : folder;
    if (const Json* font = JsonUtils::find(record, "font"); font && font->is_object() && !font->empty()) {
        values_.font_family = JsonUtils::get_string(*font, "family");
        if (const Json* size = JsonUtils::find(*font, "size"); size && size->is_number())
            values_.font_size = size->get<int>();
    }
    const Json personal =
        UtilsModel::ensure_dict(JsonUtils::find(record, "personal_data") ? record["personal_data"] : Json());
    values_.names = JsonUtils::get_string(personal, "names");
    values_.surnames = JsonUtils::get_string(personal, "surnames");
    values_.phone_number = JsonUtils::get_string(personal, "phone_number");
    values_.cellphone_number = JsonUtils::get_string(personal, "cellphone_number");
    values_.birth_date = JsonUtils::get_string(personal, "birth_date");
    values_.email = JsonUtils::get_string(personal, "email");
    const Json* location = JsonUtils::find(record, "location");
    pending_location_data = location && location->is_object() ? *location : Json::object();
    // The question texts only: the stored answers are hashes, never loaded.
    const auto texts = UserRegistrationRules::stored_question_texts(record);
    for (std::size_t i = 0; i < 3; ++i) {
        values_.questions[i].question = texts[i];
        values_.questions[i].answer.clear();
    }
    set_account_form();
}

Json JsonReaderRegisterUserView::create_dict()
{
    if (profile_mode() && user_id) {
        // The freshest stored members the form does not build (recovery lock and attempts).
        Json fresh = json_reader_user_model->get_user(*user_id);
        if (const Json* security = JsonUtils::find(fresh, "security"); security && security->is_object()) {
            Json kept = *security;
            if (const Json* mine = JsonUtils::find(stored_record_, "security"))
                if (const Json* questions = JsonUtils::find(*mine, "questions"))
                    kept["questions"] = *questions;
            fresh["security"] = std::move(kept);
        }
        stored_record_ = std::move(fresh);
    }
    FontManager& fonts = session->font_manager();
    return UserRegistrationRules::create_dict(form_values(), mode_, QDateTime::currentDateTimeUtc(),
                                              fonts.get_base_family(), fonts.get_base_size(), session->DEFAULT_THEME,
                                              stored_record_);
}

void JsonReaderRegisterUserView::register_()
{
    if (!validate_save())
        return;
    const UserForm values = form_values();
    const Json record = create_dict();
    const Status result =
        profile_mode() ? json_reader_user_model->update_user(record) : json_reader_user_model->register_user(record);
    if (!result.is_ok()) {
        show_error(q(result.message()));
        return;
    }
    MessageBoxUtils::show_info(tr_key("register"), q(result.message()), root_context);
    if (profile_mode()) {
        if (main_app)
            main_app->apply_user_settings(q(values.download_location), record["dte_filters"],
                                          Json{{"use_email_date_as_reference",
                                                record["dte_processing"]["use_email_date_as_reference"]},
                                               {"query_interval_range", record["dte_processing"]["query_interval_range"]}});
        if (root_context->onboarding_controller)
            root_context->onboarding_controller->set_assistant_mode_enabled(values.assistant_mode_enabled);
    }
    clear_fields();
    _exit(true);
    if (profile_mode()) {
        apply_font_settings();
        language_changed();
    }
}

void JsonReaderRegisterUserView::exit()
{
    _exit(false);
}

void JsonReaderRegisterUserView::_exit(bool after_save)
{
    if (!window_exists())
        return;
    const UserForm values = form_values();
    close_window();
    if (!profile_mode() || !main_app) {
        root_context->setWindowTitle(tr_key("title_login"));
        // Only a hidden, minimised or maximised window is restored: a restore of a
        // normal one brings its old size back later, over the login's.
        if (!root_context->isVisible() || root_context->isMinimized() || root_context->isMaximized())
            root_context->showNormal();
        root_context->set_resizable(true);
        set_geometry_position(root_context, 600, 300);
        root_context->set_resizable(false);
        if (JsonReaderLoginView* login = root_context->json_reader_login_view; login && login->frame) {
            root_context->raise_frame(login->frame);
            if (login->entry_username)
                login->entry_username->setFocus();
        }
        return;
    }
    main_app->show_business_list();
    if (after_save)
        main_app->replace_dte_filters(Json{{"include_test_environment", values.include_test_environment ? 1 : 0},
                                           {"include_unsigned", values.include_unsigned ? 1 : 0},
                                           {"include_without_reception_stamp",
                                            values.include_without_reception_stamp ? 1 : 0},
                                           {"export_decrypted_downloads", values.export_decrypted ? 1 : 0},
                                           {"enable_detailed_email_logs", values.enable_detailed_email_logs}});
}

void JsonReaderRegisterUserView::language_changed()
{
    const std::string chosen = values_.language;
    if (chosen.empty() || chosen == translation_model->language())
        return;
    translation_model->set_language(chosen);
    MessageBoxUtils::show_info(QStringLiteral("Info"), tr_key("language_change_restart_info"), root_context);
    if (main_app)
        main_app->logout();
}

void JsonReaderRegisterUserView::clear_fields()
{
    // The values that a following step still reads are kept aside first.
    values_ = form_values();
    JsonReaderRegisterBaseView::clear_fields();
    for (QLineEdit* entry : {entry_username.data(), entry_password.data(), entry_confirm_password.data()})
        if (entry)
            entry->clear();
    if (personal_data_form.frame)
        for (const char* name : {"names", "surnames", "phone_number", "cellphone_number", "birth_date", "email"})
            personal_data_form.set_text(QString::fromLatin1(name), QString());
}

// --- choosers

void JsonReaderRegisterUserView::browse_download_location()
{
    QString start = entry_download_location ? entry_download_location->text() : QString();
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = data_parent();
    FolderChooser chooser;
    {
        std::lock_guard lock(choosers().mutex);
        chooser = choosers().folder;
    }
    std::optional<QString> chosen;
    if (chooser) {
        chosen = chooser(root_context, start);
    } else {
        const QString picked = QFileDialog::getExistingDirectory(root_context, tr_key("download_location"), start);
        if (!picked.isEmpty())
            chosen = picked;
    }
    if (!chosen || chosen->isEmpty())
        return;
    QString folder = QDir::cleanPath(*chosen);
    if (!folder.endsWith(QStringLiteral("Downloads")))
        folder = QDir(folder).filePath(QStringLiteral("Downloads"));
    _ensure_download_settings_form_created();
    entry_download_location->setText(folder);
}

void JsonReaderRegisterUserView::open_font_dialog()
{
    FontChooser chooser;
    {
        std::lock_guard lock(choosers().mutex);
        chooser = choosers().font;
    }
    QFont initial = session->font_manager().get_body_font();
    if (!values_.font_family.empty())
        initial.setFamily(q(values_.font_family));
    if (values_.font_size > 0)
        initial.setPointSize(values_.font_size);
    std::optional<QFont> chosen;
    if (chooser) {
        chosen = chooser(font_settings_form, initial, tr_key("font_settings"));
    } else {
        bool ok = false;
        const QFont picked = QFontDialog::getFont(&ok, initial, font_settings_form, tr_key("font_settings"));
        if (ok)
            chosen = picked;
    }
    if (!chosen)
        return;
    values_.font_family = chosen->family().toStdString();
    values_.font_size = chosen->pointSize() > 0 ? chosen->pointSize() : values_.font_size;
}

void JsonReaderRegisterUserView::apply_font_settings()
{
    if (values_.font_family.empty() || values_.font_size <= 0 || !main_app)
        return;
    main_app->set_font(Json{{"font", {{"family", values_.font_family}, {"size", values_.font_size}}}});
}

}  // namespace merovan
