#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merovan/controllers/registration/mail_account_editor.h"
#include "merovan/controllers/registration/mailbox_listing.h"
#include "merovan/controllers/registration/oauth_flow_controller.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/views/auth/json_reader_register_base_view.h"
#include "merovan/views/widgets/register_business_window.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace merovan {

class DteTypeSelectionFrame;
class EnhancedCombobox;
class FontManager;
class JsonReaderBusinessModel;
class JsonReaderUserModel;
class OAuthSignInButton;
class RootWindowContext;
class Session;

// What the business window reaches outside the program: the sign-in
// protocol, the mailbox listing, the internet probe and the browser. Each
// empty member takes the program's own (tests replace them).
struct RegisterBusinessServices {
    OAuthFlowController::SignInFactory sign_in;
    std::function<MailboxListing(const Json& account, const std::optional<BigInt>& business_id)> list_mailboxes;
    std::function<bool()> internet;
    std::function<bool(const std::string& url)> open_url;
};

// The window in which the signed-in user registers a business or edits one:
// its information (with the economic activity and the classification-service
// key), location, documents (NRC, NIT, DUI), mail accounts with their
// download rules and OAuth2 sign-in, and the theme of its workspace. A child
// window of the root window; the business list keeps at most one open. The
// account table's rules are MailAccountEditor's. UI thread only, but for the
// mailbox listing and the sign-in, whose workers only post back.
class JsonReaderRegisterBusinessView : public RegisterBusinessWindow, public JsonReaderRegisterBaseView {
    Q_OBJECT
public:
    static constexpr int WIDTH = 1200;
    static constexpr int HEIGHT = 800;

    static void set_services(RegisterBusinessServices services);
    static RegisterBusinessServices services();

    JsonReaderRegisterBusinessView(RootWindowContext* root, Session& session, std::optional<BigInt> business_id,
                                   Json user_record);
    ~JsonReaderRegisterBusinessView() override;

    std::optional<BigInt> business_id() const override { return business_id_; }
    void widgets() override;

    // --- the business
    void load_data() override;
    Json create_dict();
    void register_() override;
    void exit() override;
    bool validate_save() override;
    bool validations_business_information();
    bool validations_documents();
    void disable_critical_fields();
    void hide_all_forms() override;
    void treeview_assistant_click(const QString& node_id) override;

    // --- page openers
    void set_business_information_form();
    void set_location_form() override;
    void set_record_iva_form();
    void set_nit_form();
    void set_dui_form();
    void set_first_item_email_accounts();
    void set_theme_form();

    // --- mail accounts
    void set_register_email_account_form();
    void set_email_account_form(const std::string& address, bool show) override;
    void add_email_account();
    bool update_selected_email_account();
    void delete_email_account();
    void on_email_change();
    void on_app_password_change();
    void switch_authentication_method(bool from_provider_list);
    void on_security_type_selected();
    void validate_checkboxes_mailbox();
    void default_values_register_email_account();
    void treeview_add_email_account(const std::string& address, int index = -1);
    // The form as stored values, and back.
    MailAccountForm read_account_form() const;
    void write_account_form(const MailAccountForm& form);

    // --- OAuth2
    void _handle_oauth2_authentication();
    void open_authorization_url(const QString& provider);
    void process_oauth2_response(const OAuthFlowController::Outcome& outcome);
    void finish_temporal_server();
    int oauth2_executor_status() const { return oauth2_flow ? oauth2_flow->status() : 0; }

    // --- download rules
    void set_mailboxes_selection_rule_form(const QString& node, const std::string& address) override;
    void set_dte_types_selection_rule_form(const QString& node, const std::string& address,
                                           const std::string& scope) override;
    void on_refresh_mailboxes_button_clicked();
    void refresh_mailboxes(const std::string& address);
    bool validations_set_mailboxes(const std::string& address);
    void populate_treeview_mailboxes_selection_rule();
    void sort_mailboxes_treeview(int column);
    void toggle_mailbox_selection(const QString& key);
    void select_all_mailboxes();
    void clear_all_mailboxes();
    void update_summary_mailboxes_selection_rule();
    bool validations_emails();
    bool listing_running() const { return listing_running_; }

    // Display texts of stored values (either language maps back).
    QString shown_provider(const std::string& provider) const;
    std::string stored_provider(const QString& shown) const;
    QString shown_method(const std::string& method) const;
    std::string stored_method(const QString& shown) const;
    QString shown_status(const std::string& status) const;
    std::string stored_status(const QString& shown) const;
    QString shown_source(const std::string& source) const;
    std::string stored_source(const QString& shown) const;
    QString shown_security(const std::string& security) const;
    std::string stored_security(const QString& shown) const;

    RootWindowContext* root_context = nullptr;
    QPointer<QWidget> register_business_view;
    Json user_data;
    std::unique_ptr<JsonReaderBusinessModel> json_reader_business_model;
    MailAccountEditor editor;
    std::unique_ptr<OAuthFlowController> oauth2_flow;

    // Business information.
    Form business_information_form;
    QPointer<EnhancedCombobox> combobox_activity;
    QPointer<QLineEdit> entry_business_line;
    QPointer<QLineEdit> entry_service_key;
    // Documents.
    Form iva_record_form;
    Form nit_form;
    Form dui_form;
    // Theme.
    Form theme_form;
    std::string pending_theme_name;
    std::string pending_theme_style;
    // The account form.
    QPointer<QFrame> email_account_form;
    QPointer<QLabel> label_email_account_title;
    QPointer<QComboBox> combobox_email_provider;
    QPointer<QLineEdit> entry_email;
    QPointer<QComboBox> combobox_authentication_method;
    QPointer<QLabel> label_app_password;
    QPointer<QWidget> app_password_row;
    QPointer<QLineEdit> entry_app_password;
    QPointer<OAuthSignInButton> canvas_btn_oauth2;
    std::vector<QPointer<QWidget>> other_rows;  // the server, security and port rows
    QPointer<QLineEdit> entry_imap_server;
    QPointer<QComboBox> combobox_security_type;
    QPointer<QLineEdit> entry_port;
    QPointer<QComboBox> combobox_status;
    QPointer<QCheckBox> check_inbox;
    QPointer<QComboBox> combobox_source_inbox;
    QPointer<QCheckBox> check_sent;
    QPointer<QComboBox> combobox_source_sent;
    QPointer<QPushButton> button_add_email;
    // The rule pages.
    QPointer<QFrame> mailboxes_rule_form;
    QPointer<QPushButton> button_refresh_mailboxes;
    QPointer<QTreeWidget> treeview_mailboxes;
    QPointer<QPlainTextEdit> text_mailboxes_summary;
    QPointer<DteTypeSelectionFrame> dte_types_purchases_form;
    QPointer<DteTypeSelectionFrame> dte_types_sales_form;
    QPointer<QDialog> loading_window;
    int mailbox_sort_column = -1;
    bool mailbox_sort_reverse = false;

protected:
    void on_close() override;
    bool has_email_account(const std::string& address) const override { return editor.account(address) != nullptr; }
    std::optional<std::string> current_email_selected() const override { return editor.selected(); }
    void set_email_selected(const std::string& address) override { editor.select(address); }
    void _save_current_email_data() override;
    void _handle_account_selection(const std::string& address) override;

private:
    void _build_business_information_form();
    void _ensure_location_form();
    void _ensure_document_forms();
    void _ensure_email_account_form();
    QLabel* _account_form_label(QGridLayout* grid, FontManager& fonts, const QString& text, int row);
    void _build_account_sign_in_rows(QGridLayout* grid, FontManager& fonts);
    void _build_other_server_rows(QGridLayout* grid, FontManager& fonts);
    void _build_account_status_rows(QGridLayout* grid, FontManager& fonts);
    void _ensure_rule_forms();
    void _build_mailboxes_rule_form(FontManager& fonts);
    void _build_dte_type_forms();
    void _ensure_theme_form();
    void _show_email_account_form(bool adding, const QString& node);
    void _set_other_rows_visible(bool visible);
    void _set_password_row_visible(bool visible);
    void _remove_oauth_button();
    void _post_save_account_nodes(const MailAccountEdit& edit);
    void _set_navigator_enabled(bool enabled);
    void _finish_listing(const std::string& address, const MailboxListing& listing);
    void _show_key(std::string_view key, const std::vector<std::string>& positional = {});
    QString _text(std::string_view key) const { return tr_key(key); }
    bool _is_adding() const;
    std::string _theme_style() const;
    QString _mailbox_key_of(const QString& shown) const;

    std::optional<BigInt> business_id_;
    bool listing_running_ = false;
    bool service_key_visible_ = false;
    QString previous_security_;
    RegisterBusinessServices services_;
};

}  // namespace merovan
