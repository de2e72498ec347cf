#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merovan/controllers/registration/business_registration_presenter.h"
#include "merovan/controllers/registration/mailbox_listing.h"
#include "merovan/controllers/registration/oauth_flow_controller.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/views/auth/json_reader_register_base_view.h"
#include "merovan/views/widgets/register_business_window.h"

class QWidget;

namespace merovan {

class BusinessDocumentPane;
class BusinessInformationPane;
class BusinessThemePane;
class DteTypeSelectionFrame;
class EmailAccountPane;
class MailboxRulePane;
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
// window of the root window; the business list keeps at most one open.
//
// The window walks its pages (one pane each: BusinessInformationPane, the
// wizard's location form, three BusinessDocumentPane, EmailAccountPane,
// MailboxRulePane, two DteTypeSelectionFrame, BusinessThemePane) and runs the
// checks between them; the business, its store and its account table are
// BusinessRegistrationPresenter's, the account table's rules
// MailAccountEditor's. UI thread only, but for the mailbox listing and the
// sign-in, whose workers only post back.
class JsonReaderRegisterBusinessView : public RegisterBusinessWindow, public JsonReaderRegisterBaseView {
    Q_OBJECT
public:
    static constexpr int WIDTH = 1200;
    static constexpr int HEIGHT = 800;

    static void set_services(RegisterBusinessServices services);
    static RegisterBusinessServices services();

    // With a business id the stored business is loaded first; one whose
    // record is damaged is told in an error box, and the window closes
    // without showing an empty form.
    JsonReaderRegisterBusinessView(RootWindowContext* root, Session& session, std::optional<BigInt> business_id,
                                   Json user_record);
    ~JsonReaderRegisterBusinessView() override;

    std::optional<BigInt> business_id() const override { return registration_.business_id(); }
    void widgets() override;
    // The account table as edited: address -> MailAccountRecord.
    const Json& email_accounts() const { return registration_.editor().email_accounts(); }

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

    // --- OAuth2
    void _handle_oauth2_authentication();
    void open_authorization_url(const QString& provider);
    void process_oauth2_response(const OAuthFlowController::Outcome& outcome);
    void finish_temporal_server();
    int oauth2_executor_status() const { return oauth2_flow_ ? oauth2_flow_->status() : 0; }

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

protected:
    void on_close() override;
    bool has_email_account(const std::string& address) const override { return editor().account(address) != nullptr; }
    std::optional<std::string> current_email_selected() const override { return editor().selected(); }
    void set_email_selected(const std::string& address) override { editor().select(address); }
    void _save_current_email_data() override;
    void _handle_account_selection(const std::string& address) override;

private:
    MailAccountEditor& editor() { return registration_.editor(); }
    const MailAccountEditor& editor() const { return registration_.editor(); }
    void _take_services(Session& session);
    // The stored business into the forms; false (after the error box over
    // `parent`) when its record cannot be read.
    bool _load_stored(QWidget* parent);
    void _ensure_location_form();
    void _ensure_document_forms();
    void _ensure_email_account_form();
    void _ensure_rule_forms();
    void _build_dte_type_forms();
    void _ensure_theme_form();
    void _show_email_account_form(bool adding, const QString& node);
    void _post_save_account_nodes(const MailAccountEdit& edit);
    void _set_navigator_enabled(bool enabled);
    void _finish_listing(const std::string& address, const MailboxListing& listing);
    void _update_business_list(const BusinessSaveResult& saved, const Json& record);
    void _show_key(std::string_view key, const std::vector<std::string>& positional = {});
    void _show_account_not_found(const std::optional<std::string>& address);
    QString _text(std::string_view key) const { return tr_key(key); }

    RootWindowContext* root_context_ = nullptr;
    QPointer<QWidget> register_business_view_;
    Json user_data_;
    BusinessRegistrationPresenter registration_;
    std::unique_ptr<OAuthFlowController> oauth2_flow_;
    RegisterBusinessServices services_;

    QPointer<BusinessInformationPane> business_information_pane_;
    QPointer<BusinessDocumentPane> iva_record_pane_;
    QPointer<BusinessDocumentPane> nit_pane_;
    QPointer<BusinessDocumentPane> dui_pane_;
    QPointer<BusinessThemePane> theme_pane_;
    // The stored theme, kept until the theme page is first built.
    std::string pending_theme_name_;
    std::string pending_theme_style_;
    QPointer<EmailAccountPane> email_account_pane_;
    QPointer<MailboxRulePane> mailboxes_rule_pane_;
    QPointer<DteTypeSelectionFrame> dte_types_purchases_form_;
    QPointer<DteTypeSelectionFrame> dte_types_sales_form_;
    bool listing_running_ = false;
};

}  // namespace merovan
