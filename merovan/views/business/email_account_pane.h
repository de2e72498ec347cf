#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/controllers/registration/mail_account_editor.h"
#include "merovan/controllers/registration/mail_account_texts.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace merovan {

class FontManager;
class JsonReaderRegisterBaseView;
class OAuthSignInButton;
class Session;
class TranslationsModel;

// The mail account page of the business window, for adding an account or
// editing one: provider, address, authentication method with the app
// password or the provider's sign-in button, the Other provider's server,
// security and port, the status and the two default mailboxes with their
// sources. It lays itself out for the chosen provider and method and shows
// stored values through MailAccountTexts; the account table's rules are the
// window's (MailAccountEditor), reached through the signals.
class EmailAccountPane : public QFrame {
    Q_OBJECT
public:
    EmailAccountPane(JsonReaderRegisterBaseView& wizard, Session& session, std::shared_ptr<TranslationsModel> catalogue,
                     QWidget* parent);

    // The form as stored values, and back; writing a provider lays the form
    // out for it, keeping the record's method.
    MailAccountForm read() const;
    void write(const MailAccountForm& form);
    // The add defaults: nothing chosen, no method to choose, neither the
    // password row nor the sign-in button nor the Other rows.
    void reset_to_add_defaults();
    // Adding ("Agregar Correo Electrónico" with "Agregar") or editing
    // ("Cuenta de Correo Electrónico" with "Eliminar Email").
    void set_mode(bool adding);
    void show_add_button(bool adding);

    // Lays the form out for the chosen provider (from its list) or method.
    void switch_authentication_method(bool from_provider_list);
    // A provider found in the typed address, with its default method.
    void choose_provider(const std::string& provider);
    // The status a typed password sets.
    void on_app_password_change();
    // The chosen security's default port; NONE only once confirmed.
    void on_security_type_selected();
    // The sign-in button of the chosen provider in the password row; without
    // a provider an error and no method.
    void show_sign_in_button();

    std::string provider() const;
    QString address() const;
    // The address field, without provider detection.
    void set_address(const QString& address);
    void set_status(std::string_view status);
    bool inbox_checked() const;
    bool sent_checked() const;
    void set_inbox_checked(bool checked);
    void set_sent_checked(bool checked);
    void set_provider_enabled(bool enabled);
    void set_method_enabled(bool enabled);
    // "Eliminar Email", which the wizard hides after a double-click action.
    QLabel* delete_link() const;

signals:
    void address_edited();
    void mailbox_boxes_clicked();
    void add_requested();
    void delete_requested();
    void sign_in_requested(const QString& provider);

private:
    QLabel* _label(FontManager& fonts, const QString& text, int row);
    void _build_sign_in_rows(JsonReaderRegisterBaseView& wizard, FontManager& fonts);
    void _build_other_server_rows(JsonReaderRegisterBaseView& wizard, FontManager& fonts);
    void _build_status_rows(FontManager& fonts);
    void _set_other_rows_visible(bool visible);
    void _set_password_row_visible(bool visible);
    void _remove_oauth_button();
    QString _text(std::string_view key) const;
    void _fill_methods(const std::string& provider);

    JsonReaderRegisterBaseView& wizard_;
    Session& session_;
    std::shared_ptr<TranslationsModel> catalogue_;
    MailAccountTexts texts_;
    QGridLayout* grid_ = nullptr;
    QPointer<QLabel> label_email_account_title_;
    QPointer<QComboBox> combobox_email_provider_;
    QPointer<QLineEdit> entry_email_;
    QPointer<QComboBox> combobox_authentication_method_;
    QPointer<QLabel> label_app_password_;
    QPointer<QWidget> app_password_row_;
    QPointer<QLineEdit> entry_app_password_;
    QPointer<OAuthSignInButton> canvas_btn_oauth2_;
    std::vector<QPointer<QWidget>> other_rows_;  // the server, security and port rows
    QPointer<QLineEdit> entry_imap_server_;
    QPointer<QComboBox> combobox_security_type_;
    QPointer<QLineEdit> entry_port_;
    QPointer<QComboBox> combobox_status_;
    QPointer<QCheckBox> check_inbox_;
    QPointer<QComboBox> combobox_source_inbox_;
    QPointer<QCheckBox> check_sent_;
    QPointer<QComboBox> combobox_source_sent_;
    QPointer<QPushButton> button_add_email_;
    QPointer<QLabel> label_btn_delete_email_account_;
    QString previous_security_;
};

}  // namespace merovan
