#include "merovan/views/auth/account_settings_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "merovan/font_manager.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/views/auth/delay_spin_box.h"
#include "merovan/views/auth/json_reader_register_base_view.h"
#include "merovan/views/auth/user_pane_helpers.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_text.h"
#include "merovan/views/widgets/widget_utils.h"

namespace merovan {

using widget_text::chars;
using widget_text::q;

AccountSettingsPane::AccountSettingsPane(JsonReaderRegisterBaseView& wizard, FontManager& fonts,
                                         std::shared_ptr<TranslationsModel> catalogue, Mode mode,
                                         const PasswordValidator& validator, const UserForm& initial, QWidget* parent)
    : QFrame(parent), fonts_(fonts), catalogue_(std::move(catalogue)), mode_(mode), validator_(validator)
{
    setObjectName(QStringLiteral("account_form"));
    hide();
    QGridLayout* grid = user_panes::page_grid(this);
    user_panes::page_title(grid, this, _text("account_settings"), fonts_);
    _build_credentials(wizard, grid);
    _build_language_row(grid);
    _build_download_options(grid, initial);
    _build_assistant_preferences(grid);
    grid->setRowStretch(14, 1);
}

QString AccountSettingsPane::_text(const char* key, const char* fallback) const
{
    return catalogue_->text(key, std::string_view(fallback));
}

QLabel* AccountSettingsPane::_label(QGridLayout* grid, const char* key, bool required, int row)
{
    auto* label = new QLabel(_text(key) + (required ? QStringLiteral(" (*)") : QString()), this);
    label->setFont(fonts_.get_label_font());
    grid->addWidget(label, row, 0);
    return label;
}

// Rows 1 to 4: the user name, the password twice and its requirements.
void AccountSettingsPane::_build_credentials(JsonReaderRegisterBaseView& wizard, QGridLayout* grid)
{
    _label(grid, "username", true, 1);
    auto* user_cell = new QWidget(this);
    auto* user_grid = new QGridLayout(user_cell);
    user_grid->setContentsMargins(0, 0, 0, 0);
    entry_username_ = new QLineEdit(user_cell);
    entry_username_->setObjectName(QStringLiteral("entry_username"));
    entry_username_->setFont(fonts_.get_body_font());
    entry_username_->setMinimumWidth(chars(entry_username_, JsonReaderRegisterBaseView::DEFAULT_WIDTH));
    user_grid->addWidget(entry_username_, 0, 0, Qt::AlignLeft);
    if (mode_ == Mode::Profile)
        entry_username_->setReadOnly(true);
    else
        wizard._add_suggestion_label(user_cell, _text("username_email_suggestion"), 1);
    grid->addWidget(user_cell, 1, 1, Qt::AlignLeft);

    _build_password_row(grid, "password", 2, entry_password_, label_show_password_);
    _build_password_row(grid, "confirm_password", 3, entry_confirm_password_, label_show_confirm_password_);
    entry_password_->setObjectName(QStringLiteral("entry_password"));
    entry_confirm_password_->setObjectName(QStringLiteral("entry_confirm_password"));
    label_show_password_->setObjectName(QStringLiteral("label_show_password"));
    label_show_confirm_password_->setObjectName(QStringLiteral("label_show_confirm_password"));
    if (mode_ != Mode::Profile) {
        auto* requirements = new QFrame(this);
        requirements->setObjectName(QStringLiteral("requirements_frame"));
        new QGridLayout(requirements);
        requirement_labels_ = PasswordFieldHelpers::setup_password_validations(validator_, requirements);
        grid->addWidget(requirements, 4, 0, 1, 2);
        configure_password_visibility();
    }
}

void AccountSettingsPane::_build_password_row(QGridLayout* grid, const char* key, int row, QPointer<QLineEdit>& entry,
                                              QPointer<QLabel>& show)
{
    QLabel* label = _label(grid, key, true, row);
    auto* cell = new QWidget(this);
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    entry = new QLineEdit(cell);
    entry->setFont(fonts_.get_body_font());
    entry->setMinimumWidth(chars(entry, JsonReaderRegisterBaseView::DEFAULT_WIDTH));
    entry->setEchoMode(QLineEdit::Password);
    entry->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    show = new QLabel(_text("show"), cell);
    show->setFont(fonts_.get_font("small", "bold"));
    show->setCursor(Qt::PointingHandCursor);
    line->addWidget(entry);
    line->addWidget(show);
    line->addStretch(1);
    grid->addWidget(cell, row, 1);
    if (mode_ == Mode::Profile) {
        // The stored password is neither shown nor changed here.
        label->hide();
        cell->hide();
    }
}

// Row 5.
void AccountSettingsPane::_build_language_row(QGridLayout* grid)
{
    auto* language_label = new QLabel(_text("select_language") + QStringLiteral(": "), this);
    language_label->setFont(fonts_.get_label_font());
    grid->addWidget(language_label, 5, 0);
    combobox_language_ = new QComboBox(this);
    combobox_language_->setObjectName(QStringLiteral("combobox_language"));
    combobox_language_->setFont(fonts_.get_body_font());
    combobox_language_->setMinimumWidth(chars(combobox_language_, JsonReaderRegisterBaseView::DEFAULT_WIDTH));
    const auto languages = catalogue_->get_languages();
    for (const auto& [code, name] : languages.first)
        combobox_language_->addItem(q(name), q(code));
    combobox_language_->setCurrentIndex(combobox_language_->findData(q(catalogue_->language())));
    grid->addWidget(combobox_language_, 5, 1, Qt::AlignLeft);
}

// Rows 7 to 12: what the downloads include, and the status query's delays.
void AccountSettingsPane::_build_download_options(QGridLayout* grid, const UserForm& initial)
{
    int row = 7;
    for (auto [box, key] : {std::pair{&check_test_environment_, "include_dtes_from_test_environment"},
                            std::pair{&check_unsigned_, "include_unsigned_dtes"},
                            std::pair{&check_reception_stamp_, "include_dtes_without_reception_stamp"},
                            std::pair{&check_use_email_date_, "use_email_date_for_db"}}) {
        *box = new QCheckBox(_text(key), this);
        (*box)->setObjectName(QString::fromLatin1(key));
        (*box)->setFont(fonts_.get_body_font());
        grid->addWidget(*box, row++, 0, 1, 2);
    }
    auto* interval = new QLabel(_text("dte_query_interval_seconds"), this);
    interval->setFont(fonts_.get_label_font());
    grid->addWidget(interval, 11, 0, 1, 2);
    _create_delay_spinboxes(grid, 12, initial);
}

// Row 13.
void AccountSettingsPane::_build_assistant_preferences(QGridLayout* grid)
{
    auto* assistant = new QGroupBox(_text("assistant_preferences_title", "Assistant Preferences"), this);
    assistant->setObjectName(QStringLiteral("assistant_preferences"));
    WidgetUtils::style_labelled_frame(assistant, QStringLiteral("info"));
    auto* box = new QVBoxLayout(assistant);
    box->setContentsMargins(8, 8, 8, 8);
    check_assistant_mode_ =
        new QCheckBox(_text("assistant_mode_enabled_label", "Enable onboarding reminders"), assistant);
    check_assistant_mode_->setObjectName(QStringLiteral("assistant_mode_enabled"));
    check_assistant_mode_->setFont(fonts_.get_body_font());
    box->addWidget(check_assistant_mode_);
    auto* hint = new QLabel(
        _text("assistant_mode_enabled_hint", "If disabled, onboarding reminders and repeated suggestions are hidden."),
        assistant);
    hint->setFont(fonts_.get_small_font());
    ThemeManager::apply_style(hint, "secondary");
    box->addWidget(hint);
    WidgetUtils::wrap_label(hint, 640);
    grid->addWidget(assistant, 13, 0, 1, 2);
}

void AccountSettingsPane::_create_delay_spinboxes(QGridLayout* grid, int row, const UserForm& initial)
{
    auto* holder = new QWidget(this);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto make = [&](const char* key, int lowest, int highest, const QString& value) {
        auto* label = new QLabel(_text(key), holder);
        label->setFont(fonts_.get_body_font());
        auto* spin = new DelaySpinBox(lowest, highest, holder);
        spin->setFont(fonts_.get_body_font());
        spin->setFixedWidth(chars(spin, 6) + 24);
        spin->set_text_value(value);
        line->addWidget(label);
        line->addWidget(spin);
        return spin;
    };
    spin_dte_status_min_ = make("minimum", 1, 10, q(initial.dte_status_min));
    spin_dte_status_min_->setObjectName(QStringLiteral("spin_dte_status_min"));
    spin_dte_status_max_ = make("maximum", 5, 10, q(initial.dte_status_max));
    spin_dte_status_max_->setObjectName(QStringLiteral("spin_dte_status_max"));
    line->addStretch(1);
    QObject::connect(spin_dte_status_min_, &DelaySpinBox::text_value_changed, spin_dte_status_min_,
                     [this] { on_min_change(); });
    QObject::connect(spin_dte_status_max_, &DelaySpinBox::text_value_changed, spin_dte_status_max_,
                     [this] { on_max_change(); });
    grid->addWidget(holder, row, 0, 1, 2);
}

void AccountSettingsPane::configure_password_visibility()
{
    PasswordFieldHelpers::bind_hold_to_show(entry_password_, label_show_password_, &password_visible_,
                                            catalogue_.get());
    PasswordFieldHelpers::bind_hold_to_show(entry_confirm_password_, label_show_confirm_password_,
                                            &confirm_password_visible_, catalogue_.get());
    auto revalidate = [this] {
        PasswordFieldHelpers::validate_password(validator_, requirement_labels_, entry_password_->text(),
                                                UserRegistrationRules::get_context_data(username().toStdString()));
    };
    QObject::connect(entry_password_, &QLineEdit::textChanged, entry_password_, revalidate);
}

QString AccountSettingsPane::username() const
{
    return entry_username_ ? entry_username_->text() : QString();
}

void AccountSettingsPane::read_into(UserForm& form) const
{
    form.username = username().toStdString();
    if (mode_ != Mode::Profile) {
        form.password = entry_password_->text().toStdString();
        form.confirm_password = entry_confirm_password_->text().toStdString();
    }
    form.language = combobox_language_->currentData().toString().toStdString();
    form.include_test_environment = check_test_environment_->isChecked();
    form.include_unsigned = check_unsigned_->isChecked();
    form.include_without_reception_stamp = check_reception_stamp_->isChecked();
    form.use_email_date = check_use_email_date_->isChecked();
    form.assistant_mode_enabled = check_assistant_mode_->isChecked();
    form.dte_status_min = spin_dte_status_min_->text_value().toStdString();
    form.dte_status_max = spin_dte_status_max_->text_value().toStdString();
}

void AccountSettingsPane::show_values(const UserForm& form)
{
    entry_username_->setText(q(form.username));
    check_test_environment_->setChecked(form.include_test_environment);
    check_unsigned_->setChecked(form.include_unsigned);
    check_reception_stamp_->setChecked(form.include_without_reception_stamp);
    spin_dte_status_max_->set_text_value(q(form.dte_status_max));
    spin_dte_status_min_->set_text_value(q(form.dte_status_min));
    check_use_email_date_->setChecked(form.use_email_date);
    check_assistant_mode_->setChecked(form.assistant_mode_enabled);
    const int language_index = combobox_language_->findData(q(form.language));
    if (language_index >= 0)
        combobox_language_->setCurrentIndex(language_index);
}

void AccountSettingsPane::clear_credentials()
{
    for (QLineEdit* entry : {entry_username_.data(), entry_password_.data(), entry_confirm_password_.data()})
        if (entry)
            entry->clear();
}

void AccountSettingsPane::on_min_change()
{
    bool low_ok = false, high_ok = false;
    const int low = spin_dte_status_min_->text_value().toInt(&low_ok);
    const int high = spin_dte_status_max_->text_value().toInt(&high_ok);
    if (!low_ok || !high_ok)
        return;
    if (low > high)
        spin_dte_status_max_->set_text_value(QString::number(low));  // runs on_max_change
    spin_dte_status_max_->set_lowest(spin_dte_status_min_->text_value().toInt());
    spin_dte_status_min_->set_highest(spin_dte_status_max_->text_value().toInt());
}

void AccountSettingsPane::on_max_change()
{
    bool low_ok = false, high_ok = false;
    const int low = spin_dte_status_min_->text_value().toInt(&low_ok);
    const int high = spin_dte_status_max_->text_value().toInt(&high_ok);
    if (!low_ok || !high_ok)
        return;
    if (high < low)
        spin_dte_status_min_->set_text_value(QString::number(high));  // runs on_min_change
    spin_dte_status_max_->set_lowest(spin_dte_status_min_->text_value().toInt());
    spin_dte_status_min_->set_highest(spin_dte_status_max_->text_value().toInt());
}

}  // namespace merovan
