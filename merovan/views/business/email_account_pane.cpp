/*
 * Builds the mail account form as one two-column grid and converts between what the widgets show
 * and the stored values of a MailAccountForm. The text boxes and lists show translated names, so
 * read and write pass each choice through texts_. Control runs through
 * switch_authentication_method, which decides whether the grid shows the password row, the sign-in
 * button or the server rows, whether the change came from the user, a loaded record or a detected
 * provider. The form changes no account table itself: clicks and edits leave as signals for the
 * owning window. Filling the form in code must not look like typing, so the setters that write the
 * address or the password block those fields' signals.
 */
#include "merovan/views/business/email_account_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

#include <algorithm>

#include "merovan/controllers/registration/mail_provider_settings.h"
#include "merovan/models/accounts/mail_account_record.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/auth/json_reader_register_base_view.h"
#include "merovan/views/business/oauth_sign_in_button.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_text.h"
#include "merovan/views/widgets/widget_utils.h"

namespace merovan {

using widget_text::chars;
using widget_text::q;
using Providers = MailProviderSettings;

namespace {

// Plain text format keeps a translation that contains markup characters from being rendered as
// rich text.
QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

std::string s(const QString& text)
{
    return text.toStdString();
}

}  // namespace

// The wizard and the session are held by reference and must outlive the pane. catalogue_ is
// declared before texts_, so it copies the shared pointer before texts_ takes the parameter by
// move; swapping the two declarations would leave catalogue_ empty, and _text reads it on the next
// lines.
EmailAccountPane::EmailAccountPane(JsonReaderRegisterBaseView& wizard, Session& session,
                                   std::shared_ptr<TranslationsModel> catalogue, QWidget* parent)
    : QFrame(parent), wizard_(wizard), session_(session), catalogue_(catalogue), texts_(std::move(catalogue))
{
    FontManager& fonts = session_.font_manager();
    setObjectName(QStringLiteral("email_account_form"));
    hide();
    // The layout is installed before the row builders run, because the wizard's entry helpers
    // receive just this pane and a row number.
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(5, 5, 5, 5);
    grid_->setColumnMinimumWidth(0, 150);
    grid_->setColumnStretch(1, 1);

    label_email_account_title_ = new QLabel(_text("add_email_account"), this);
    label_email_account_title_->setObjectName(QStringLiteral("label_email_account_title"));
    label_email_account_title_->setFont(fonts.get_title_font());
    label_email_account_title_->setContentsMargins(0, 10, 0, 10);
    grid_->addWidget(label_email_account_title_, 0, 0, 1, 2);

    _build_sign_in_rows(wizard, fonts);
    _build_other_server_rows(wizard, fonts);
    _build_status_rows(fonts);
    // Rows 0 to 14 hold the form, so the stretch on row 15 takes the spare height and keeps the
    // rows together at the top.
    grid_->setRowStretch(15, 1);
    // Runs last, because it writes to widgets from all three builders.
    reset_to_add_defaults();
}

QString EmailAccountPane::_text(std::string_view key) const
{
    return catalogue_->text(key);
}

// Puts the label in column 0 of the row; the caller places the field in column 1. The label is
// returned for rows that are hidden and shown later.
QLabel* EmailAccountPane::_label(FontManager& fonts, const QString& text, int row)
{
    auto* l = new QLabel(text, this);
    l->setFont(fonts.get_label_font());
    grid_->addWidget(l, row, 0);
    return l;
}

// Rows 1 to 5: provider, address, authentication method, app password and the IMAP read warning.
void EmailAccountPane::_build_sign_in_rows(JsonReaderRegisterBaseView& wizard, FontManager& fonts)
{
    _label(fonts, _text("email_provider"), 1);
    combobox_email_provider_ = new QComboBox(this);
    combobox_email_provider_->setObjectName(QStringLiteral("combobox_email_provider"));
    combobox_email_provider_->addItems(
        {QStringLiteral("Google"), QStringLiteral("Microsoft"), QStringLiteral("Yahoo"), _text("other")});
    // Adding items to an empty box selects the first one, so the choice is cleared to make the
    // user pick a provider.
    combobox_email_provider_->setCurrentIndex(-1);
    combobox_email_provider_->setMinimumWidth(chars(combobox_email_provider_, JsonReaderRegisterBaseView::DEFAULT_WIDTH));
    grid_->addWidget(combobox_email_provider_, 1, 1, Qt::AlignLeft);
    // The activated signal comes from a user's choice, not from setCurrentIndex or setCurrentText.
    // Code that changes the provider therefore has to call the switch itself, as write and
    // choose_provider do.
    QObject::connect(combobox_email_provider_, &QComboBox::activated, this,
                     [this](int) { switch_authentication_method(true); });

    _label(fonts, _text("email"), 2);
    entry_email_ = wizard._add_email_entry_with_buttons(this, 2);
    entry_email_->setObjectName(QStringLiteral("entry_email"));
    // Unlike activated, textChanged also fires for setText, which is why set_address and write
    // block this field's signals.
    QObject::connect(entry_email_, &QLineEdit::textChanged, this, [this] { emit address_edited(); });

    _label(fonts, _text("authentication_method"), 3);
    combobox_authentication_method_ = new QComboBox(this);
    combobox_authentication_method_->setObjectName(QStringLiteral("combobox_authentication_method"));
    combobox_authentication_method_->setMinimumWidth(
        chars(combobox_authentication_method_, JsonReaderRegisterBaseView::DEFAULT_WIDTH));
    // There is no method to choose until a provider is known; switch_authentication_method(true)
    // enables the list.
    combobox_authentication_method_->setEnabled(false);
    grid_->addWidget(combobox_authentication_method_, 3, 1, Qt::AlignLeft);
    QObject::connect(combobox_authentication_method_, &QComboBox::activated, this,
                     [this](int) { switch_authentication_method(false); });

    label_app_password_ = _label(fonts, _text("app_password"), 4);
    // The entry and its paste button sit in a widget of their own, so hiding that one widget
    // clears the cell at row 4, column 1 for the sign-in button.
    app_password_row_ = new QWidget(this);
    auto* password_cell = new QGridLayout(app_password_row_);
    password_cell->setContentsMargins(0, 0, 0, 0);
    entry_app_password_ = wizard.create_entry_with_buttons(
        app_password_row_, QStringLiteral("*"), 40,
        {{QStringLiteral("\U0001F4CB"), &JsonReaderRegisterBaseView::paste_to_entry}}, 0);
    entry_app_password_->setObjectName(QStringLiteral("entry_app_password"));
    QObject::connect(entry_app_password_, &QLineEdit::textChanged, this, [this] { on_app_password_change(); });
    grid_->addWidget(app_password_row_, 4, 1, Qt::AlignLeft);

    // Row 5 stays empty: mail is read with BODY.PEEK and stays unread on the
    // server, so the form carries no warning that analysed mail is marked read.
}

// Rows 6 to 8, shown for the Other provider only.
void EmailAccountPane::_build_other_server_rows(JsonReaderRegisterBaseView& wizard, FontManager& fonts)
{
    // The Other rows share the form's grid, so their fields line up with the others.
    auto other_label = [&](const char* key, int row) {
        // The protocol name is appended to the translated text, so the three labels name it
        // without having it in the catalogue.
        auto* l = new QLabel(_text(key) + QStringLiteral(" ") + q(Providers::EMAIL_PROTOCOL), this);
        l->setFont(fonts.get_label_font());
        grid_->addWidget(l, row, 0);
        // Each widget of rows 6 to 8 has to be put in other_rows_, or it would stay on screen for
        // the other providers.
        other_rows_.emplace_back(l);
    };
    const std::vector<std::pair<QString, std::function<void(QLineEdit*)>>> paste{
        {QStringLiteral("\U0001F4CB"), &JsonReaderRegisterBaseView::paste_to_entry}};
    other_label("imap_server", 6);
    entry_imap_server_ = wizard.create_entry_with_buttons(this, QString(), 35, paste, 6);
    entry_imap_server_->setObjectName(QStringLiteral("entry_imap_server"));
    // The entry's parent is stored rather than the entry, so what shares that cell with it is
    // hidden too.
    other_rows_.emplace_back(entry_imap_server_->parentWidget());
    other_label("security_type", 7);
    combobox_security_type_ = new QComboBox(this);
    combobox_security_type_->setObjectName(QStringLiteral("combobox_security_type"));
    // The first item becomes current on insertion, so the form starts with SSL, which goes with
    // the 993 set below.
    combobox_security_type_->addItems({QStringLiteral("SSL"), QStringLiteral("STARTTLS"), _text("none")});
    grid_->addWidget(combobox_security_type_, 7, 1, Qt::AlignLeft);
    other_rows_.emplace_back(combobox_security_type_);
    QObject::connect(combobox_security_type_, &QComboBox::activated, this, [this](int) { on_security_type_selected(); });
    other_label("port", 8);
    entry_port_ = wizard.create_entry_with_buttons(this, QString(), 35, paste, 8);
    entry_port_->setObjectName(QStringLiteral("entry_port"));
    // Limits typing to digits and accepts an empty field. It checks neither the length nor the
    // range of the port.
    entry_port_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), entry_port_));
    entry_port_->setText(QStringLiteral("993"));
    other_rows_.emplace_back(entry_port_->parentWidget());
    // Records the starting choice, to which on_security_type_selected returns when the user
    // declines an unencrypted connection.
    previous_security_ = combobox_security_type_->currentText();
    _set_other_rows_visible(false);
}

// Rows 9 to 14: status, the indication, the mailboxes and the form's buttons.
void EmailAccountPane::_build_status_rows(FontManager& fonts)
{
    _label(fonts, _text("status"), 9);
    combobox_status_ = new QComboBox(this);
    combobox_status_->setObjectName(QStringLiteral("combobox_status"));
    combobox_status_->addItems({_text("active"), _text("inactive")});
    grid_->addWidget(combobox_status_, 9, 1, Qt::AlignLeft);

    auto* info = new QFrame(this);
    info->setObjectName(QStringLiteral("email_account_indication"));
    WidgetUtils::style_labelled_frame(info, QStringLiteral("info"), true);
    auto* info_box = new QHBoxLayout(info);
    auto* info_text = plain_label(QStringLiteral("\u2139\uFE0F  ") + _text("email_account_indication"), info);
    info_text->setWordWrap(true);
    ThemeManager::apply_style(info_text, "info");
    info_text->setMinimumWidth(480);
    info_box->addWidget(info_text);
    grid_->addWidget(info, 10, 0, 1, 2);

    // Builds one mailbox row, with the check box in column 0 and its sender or receiver list in
    // column 1. The pointers are passed by reference so that the lambda fills the members.
    auto mailbox_row = [&](const char* key, int row, QPointer<QCheckBox>& check, QPointer<QComboBox>& source) {
        check = new QCheckBox(_text(key), this);
        // The object names come from the key: "inbox" gives check_inbox and combobox_source_inbox.
        check->setObjectName(QStringLiteral("check_%1").arg(QString::fromLatin1(key)));
        check->setFont(fonts.get_body_font());
        grid_->addWidget(check, row, 0);
        source = new QComboBox(this);
        source->setObjectName(QStringLiteral("combobox_source_%1").arg(QString::fromLatin1(key)));
        source->addItems({_text("sender"), _text("receiver")});
        grid_->addWidget(source, row, 1, Qt::AlignLeft);
        // The clicked signal is not sent by setChecked, so the window can correct a box in its
        // handler without calling itself again.
        QObject::connect(check, &QCheckBox::clicked, this, [this] { emit mailbox_boxes_clicked(); });
    };
    mailbox_row("inbox", 11, check_inbox_, combobox_source_inbox_);
    mailbox_row("sent", 12, check_sent_, combobox_source_sent_);

    button_add_email_ = new QPushButton(_text("add"), this);
    button_add_email_->setObjectName(QStringLiteral("button_add_email"));
    ThemeManager::apply_style(button_add_email_, "primary");
    QObject::connect(button_add_email_, &QPushButton::clicked, this, [this] { emit add_requested(); });
    // The add button and the delete link have rows of their own, and show_add_button shows one or
    // the other.
    grid_->addWidget(button_add_email_, 13, 1, Qt::AlignLeft);
    label_btn_delete_email_account_ = new QLabel(_text("delete_email"), this);
    label_btn_delete_email_account_->setObjectName(QStringLiteral("label_btn_delete_email_account"));
    label_btn_delete_email_account_->setFont(fonts.get_link_font());
    label_btn_delete_email_account_->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(label_btn_delete_email_account_, "danger");
    WidgetUtils::on_left_click(label_btn_delete_email_account_, [this] { emit delete_requested(); });
    grid_->addWidget(label_btn_delete_email_account_, 14, 1, Qt::AlignLeft);
}

// The entries are guarded pointers, so a widget that has already been destroyed is skipped.
void EmailAccountPane::_set_other_rows_visible(bool visible)
{
    for (const QPointer<QWidget>& widget : other_rows_)
        if (widget)
            widget->setVisible(visible);
}

void EmailAccountPane::_set_password_row_visible(bool visible)
{
    label_app_password_->setVisible(visible);
    app_password_row_->setVisible(visible);
}

// Does nothing visible when there is no button, so callers need not check first.
void EmailAccountPane::_remove_oauth_button()
{
    if (canvas_btn_oauth2_) {
        // Goes later; unnamed at once, so a lookup finds only the button in force.
        canvas_btn_oauth2_->setObjectName(QString());
        canvas_btn_oauth2_->hide();
        // Deletion waits for the event loop, so a removal that is reached from the button's own
        // click does not destroy it while its handler is still running.
        canvas_btn_oauth2_->deleteLater();
    }
    canvas_btn_oauth2_ = nullptr;
}

// Returns the form to its state for a new account. With no provider in the defaults, write leaves
// the method list and the row layout alone, so both are put back here.
void EmailAccountPane::reset_to_add_defaults()
{
    // write blocks the same two fields again. That nests correctly, since a QSignalBlocker
    // restores the state it found rather than simply unblocking.
    const QSignalBlocker b1(entry_email_);
    const QSignalBlocker b2(entry_app_password_);
    write(MailAccountEditor::add_defaults());
    // Comes after write, so that methods left from the account shown before are gone.
    combobox_authentication_method_->clear();
    combobox_authentication_method_->setEnabled(false);
    _set_password_row_visible(false);
    _remove_oauth_button();
    _set_other_rows_visible(false);
}

// Changes the heading and the buttons only; the values and the layout come from write or
// reset_to_add_defaults.
void EmailAccountPane::set_mode(bool adding)
{
    FontManager& fonts = session_.font_manager();
    label_email_account_title_->setText(adding ? _text("add_email_account") : _text("email_account"));
    label_email_account_title_->setFont(adding ? fonts.get_title_font()
                                               : fonts.get_font("xxlarge", "bold", "normal", true));
    show_add_button(adding);
}

void EmailAccountPane::show_add_button(bool adding)
{
    button_add_email_->setVisible(adding);
    label_btn_delete_email_account_->setVisible(!adding);
}

// Takes a snapshot of the form in stored values, without checking them.
MailAccountForm EmailAccountPane::read() const
{
    MailAccountForm form;
    form.provider = texts_.stored_provider(s(combobox_email_provider_->currentText()));
    form.address = s(entry_email_->text());
    form.app_password = s(entry_app_password_->text());
    form.method = texts_.stored_method(s(combobox_authentication_method_->currentText()));
    form.status = texts_.stored_status(s(combobox_status_->currentText()));
    form.inbox = check_inbox_->isChecked();
    form.inbox_source = texts_.stored_source(s(combobox_source_inbox_->currentText()));
    form.sent = check_sent_->isChecked();
    form.sent_source = texts_.stored_source(s(combobox_source_sent_->currentText()));
    // The server, port and security are read even while their rows are hidden. This flag tells the
    // receiver whether they belong to the chosen provider.
    form.has_other_fields = form.provider == Providers::OTHER;
    form.server = s(entry_imap_server_->text());
    form.port = s(entry_port_->text());
    form.security = texts_.stored_security(s(combobox_security_type_->currentText()));
    return form;
}

// Replaces the list, after which the first method is current. A caller that wants to keep a choice
// must read it before this call.
void EmailAccountPane::_fill_methods(const std::string& provider)
{
    combobox_authentication_method_->clear();
    for (const std::string& method : Providers::auth_methods(provider))
        combobox_authentication_method_->addItem(q(texts_.shown_method(method)));
}

void EmailAccountPane::write(const MailAccountForm& form)
{
    // Without the blockers, setting the address would start provider detection and setting the
    // password could change the status.
    const QSignalBlocker b1(entry_email_);
    const QSignalBlocker b2(entry_app_password_);
    // An empty provider clears the choice, as does a name the list does not have, for which
    // findText returns -1.
    combobox_email_provider_->setCurrentIndex(
        form.provider.empty() ? -1 : combobox_email_provider_->findText(q(texts_.shown_provider(form.provider))));
    entry_email_->setText(q(form.address));
    entry_app_password_->setText(q(form.app_password));
    check_inbox_->setChecked(form.inbox);
    // For a list that cannot be edited, setCurrentText leaves the choice as it was when no item
    // has that text.
    combobox_source_inbox_->setCurrentText(q(texts_.shown_source(form.inbox_source)));
    check_sent_->setChecked(form.sent);
    combobox_source_sent_->setCurrentText(q(texts_.shown_source(form.sent_source)));
    entry_imap_server_->setText(q(form.server));
    entry_port_->setText(q(form.port));
    combobox_security_type_->setCurrentText(q(texts_.shown_security(form.security)));
    // A stored choice counts as already accepted. An account saved with no security is not
    // questioned until the user moves away from it and back.
    previous_security_ = combobox_security_type_->currentText();
    if (!form.provider.empty()) {
        // The provider switch lays the form out, keeping the record's method.
        _fill_methods(form.provider);
        // The method is selected before the switch, because the switch refills the list and keeps
        // whatever was current. A record without a method gets the provider's default.
        combobox_authentication_method_->setCurrentText(q(texts_.shown_method(
            form.method.empty() ? Providers::default_auth_method(form.provider) : form.method)));
        switch_authentication_method(true);
    }
    combobox_status_->setCurrentText(q(texts_.shown_status(form.status)));
}

// With true, the method list is rebuilt for the provider and all conditional rows are laid out.
// With false, just the password row and the sign-in button change, as the provider and its server
// rows stay the same.
void EmailAccountPane::switch_authentication_method(bool from_provider_list)
{
    const std::string chosen_provider = provider();
    if (from_provider_list) {
        combobox_authentication_method_->setEnabled(true);
        // Read before _fill_methods clears the list.
        const QString chosen = combobox_authentication_method_->currentText();
        _fill_methods(chosen_provider);
        const int keep = combobox_authentication_method_->findText(chosen);
        // A method that the new provider also offers is kept, otherwise the first one is taken. If
        // the old text is second in the new list, keep is 1 and stays; if it is missing, keep is
        // -1 and index 0 is used.
        combobox_authentication_method_->setCurrentIndex(keep >= 0 ? keep : 0);
        // For Other, the password row and the server rows are shown without looking at the method.
        if (chosen_provider == Providers::OTHER) {
            _remove_oauth_button();
            _set_password_row_visible(true);
            _set_other_rows_visible(true);
            entry_app_password_->setToolTip(_text("app_password_tooltip_other_email_provider"));
        } else {
            // Everything conditional is cleared first, so a method that is neither of the two
            // below leaves none of these rows on screen.
            _set_password_row_visible(false);
            _remove_oauth_button();
            _set_other_rows_visible(false);
            entry_app_password_->setToolTip(_text("application_password_instruction"));
            const std::string method = texts_.stored_method(s(combobox_authentication_method_->currentText()));
            if (method == Providers::APP_PASSWORD)
                _set_password_row_visible(true);
            else if (method == Providers::OAUTH2)
                show_sign_in_button();
        }
    } else {
        // The button is removed before the password row appears, because both occupy the same grid
        // cell.
        const std::string method = texts_.stored_method(s(combobox_authentication_method_->currentText()));
        if (method == Providers::APP_PASSWORD) {
            _remove_oauth_button();
            _set_password_row_visible(true);
        } else if (method == Providers::OAUTH2) {
            show_sign_in_button();
        } else {
            _remove_oauth_button();
            _set_password_row_visible(false);
        }
    }
    // The visible rows may have changed the height of the form, so the base view is asked to place
    // its next button again.
    wizard_._schedule_next_button_position(10);
}

// Used for a provider recognised in the address; setting the list in code sends no activated
// signal, so the switch is called by hand.
void EmailAccountPane::choose_provider(const std::string& detected)
{
    combobox_email_provider_->setCurrentText(q(texts_.shown_provider(detected)));
    // The list is cut down to the detected provider's default method, so that the switch reads
    // that method as the current one and finds it again after refilling. Otherwise a method left
    // from the previous provider could be kept.
    combobox_authentication_method_->clear();
    combobox_authentication_method_->addItem(q(texts_.shown_method(Providers::default_auth_method(detected))));
    switch_authentication_method(true);
}

// A password for which the editor gives no status leaves the status list as it is.
void EmailAccountPane::on_app_password_change()
{
    if (const auto status = MailAccountEditor::status_from_password(s(entry_app_password_->text())))
        set_status(*status);
}

// Runs also when the user picks the current item again. The comparison with previous_security_
// then avoids asking a second time for a choice already confirmed.
void EmailAccountPane::on_security_type_selected()
{
    const QString chosen = combobox_security_type_->currentText();
    // Without TLS the password crosses the network in the clear: only on purpose.
    if (texts_.stored_security(s(chosen)) == "NONE" && previous_security_ != chosen &&
        !MessageBoxUtils::show_question_dialog(_text("confirm"), _text("security_none_confirmation"), window())) {
        // Setting the text in code does not send activated, so this does not come back here.
        // Returning now leaves the port and previous_security_ untouched.
        combobox_security_type_->setCurrentText(previous_security_);
        return;
    }
    previous_security_ = chosen;
    // Replaces a port the user typed. A security type without a default port leaves the field
    // alone.
    if (const auto port = Providers::default_port(texts_.stored_security(s(chosen))))
        entry_port_->setText(q(*port));
}

// Builds a new button on each call, so that its name, text and style follow the current provider
// and theme.
void EmailAccountPane::show_sign_in_button()
{
    const std::string chosen_provider = provider();
    if (chosen_provider.empty()) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), _text("email_provider_required"), window());
        // Clearing the method takes back a choice that cannot be carried out, so the user has to
        // choose again once a provider is set.
        combobox_authentication_method_->setCurrentIndex(-1);
        return;
    }
    // The password row and any earlier button leave row 4, column 1 before the new button is added
    // there.
    _set_password_row_visible(false);
    _remove_oauth_button();
    const QString name = q(chosen_provider);
    const QString text = _text("sign_in_with") + QStringLiteral(" ") + name;
    // A theme whose type is unknown is treated as light.
    const QString style = q(ThemeManager::theme_type(ThemeManager::current_theme()).value_or("light"));
    canvas_btn_oauth2_ = new OAuthSignInButton(name, text, style, session_.IMAGES_PATH, this);
    canvas_btn_oauth2_->setObjectName(QStringLiteral("canvas_btn_oauth2"));
    // The button is as tall as the method list, but at least 34 pixels: a hint of 28 gives 34, a
    // hint of 40 stays 40.
    canvas_btn_oauth2_->setFixedHeight(std::max(combobox_authentication_method_->sizeHint().height(), 34));
    canvas_btn_oauth2_->setMinimumWidth(chars(canvas_btn_oauth2_, 34));
    // The name is captured by value, so the signal carries the provider the button was made for.
    canvas_btn_oauth2_->on_click = [this, name] { emit sign_in_requested(name); };
    grid_->addWidget(canvas_btn_oauth2_, 4, 1, Qt::AlignLeft);
    canvas_btn_oauth2_->show();
}

// Returns the stored name, not the translated text in the list, so it can be compared with the
// Providers constants.
std::string EmailAccountPane::provider() const
{
    return texts_.stored_provider(s(combobox_email_provider_->currentText()));
}

QString EmailAccountPane::address() const
{
    return entry_email_->text();
}

// For corrections made by the window; the blocked signal keeps a cleaned address from starting
// provider detection again.
void EmailAccountPane::set_address(const QString& address)
{
    const QSignalBlocker block(entry_email_);
    entry_email_->setText(address);
}

void EmailAccountPane::set_status(std::string_view status)
{
    combobox_status_->setCurrentText(q(texts_.shown_status(status)));
}

bool EmailAccountPane::inbox_checked() const
{
    return check_inbox_->isChecked();
}

bool EmailAccountPane::sent_checked() const
{
    return check_sent_->isChecked();
}

// Sends no mailbox_boxes_clicked, so the window may call it while handling that signal.
void EmailAccountPane::set_inbox_checked(bool checked)
{
    check_inbox_->setChecked(checked);
}

void EmailAccountPane::set_sent_checked(bool checked)
{
    check_sent_->setChecked(checked);
}

void EmailAccountPane::set_provider_enabled(bool enabled)
{
    combobox_email_provider_->setEnabled(enabled);
}

// The label still belongs to the pane, and callers must not delete it.
QLabel* EmailAccountPane::delete_link() const
{
    return label_btn_delete_email_account_;
}

void EmailAccountPane::set_method_enabled(bool enabled)
{
    combobox_authentication_method_->setEnabled(enabled);
}

}  // namespace merovan
