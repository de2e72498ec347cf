#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/controllers/registration/mail_provider_settings.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// What the account form of the business window shows, in stored values
// (the window maps its shown texts in either language to these).
struct MailAccountForm {
    std::string provider;      // "Google", "Microsoft", "Yahoo", "Other" or empty
    std::string address;       // as typed
    std::string app_password;  // as typed
    std::string method;        // "OAuth2", "App Password" or empty
    std::string status;        // "Active", "Inactive" or empty
    bool inbox = true;
    std::string inbox_source = "Receiver";
    bool sent = false;
    std::string sent_source = "Sender";
    bool has_other_fields = false;  // the server, security and port rows exist
    std::string server;
    std::string port = "993";
    std::string security = "SSL";

    friend bool operator==(const MailAccountForm&, const MailAccountForm&) = default;
};

// The answer of an edit of the account table: ok, or the catalogue key of
// the refusal; what changed in the tree.
struct MailAccountEdit {
    bool ok = true;
    std::string message_key;     // the refusal's catalogue key
    std::string address;         // the cleaned typed address
    bool added = false;          // a new account (node) entered the table
    std::string renamed_from;    // a rename: the old address

    static MailAccountEdit refused(std::string key)
    {
        MailAccountEdit edit;
        edit.ok = false;
        edit.message_key = std::move(key);
        return edit;
    }
};

// One row of an account's mailbox rule.
struct MailboxRuleRow {
    std::string key;    // the key in the account's mailboxes
    std::string shown;  // "INBOX" and "SENT" as their catalogue texts, the others by key
    bool active = false;
};

// The mail accounts of a business as its registration window edits them,
// without the window: the account table (address -> MailAccountRecord, in
// table order), the accounts that have nodes in the navigator (tree order),
// the account being edited, and every rule of adding, folding the form back,
// renaming, deleting, checking and the download rules of each account. The
// account record is the one copy of its mailbox and DTE-type selections.
//
// Stored values are canonical here: provider "Other", method "App Password"
// or "OAuth2", status "Active" or "Inactive", port a whole number.
class MailAccountEditor {
public:
    static constexpr std::string_view PURCHASES = "purchases";
    static constexpr std::string_view SALES = "sales";

    // The shown names of the two default mailboxes come from `shown_name`
    // ("inbox" and "sent" catalogue texts); without one the keys stand.
    explicit MailAccountEditor(const MailProviderSettings& settings = MailProviderSettings::instance());

    // --- the table
    const Json& accounts() const { return accounts_; }
    const std::vector<std::string>& nodes() const { return nodes_; }
    bool has_node(std::string_view address) const;
    const Json* account(std::string_view address) const;
    const std::optional<std::string>& selected() const { return selected_; }
    // The account being edited (one with a node), or none (the add form).
    void select(std::optional<std::string> address);

    // The address as stored: control characters and blanks removed, lower case.
    static std::string clean_address(std::string_view address);
    // A password as stored: control characters and blanks removed.
    static std::string clean_password(std::string_view password);

    // --- the form
    // The add form's defaults: nothing chosen, status "Inactive", the inbox
    // ticked as "Receiver", sent clear as "Sender", Other's port 993 and SSL.
    static MailAccountForm add_defaults();
    // The form of a stored account.
    MailAccountForm form_of(std::string_view address) const;
    // Writes the open form into the account being edited, without checks
    // (leaving it for another node); a form without a provider writes nothing.
    void save_back(const MailAccountForm& form);
    // "Agregar": a new account from the form, checked.
    MailAccountEdit add(const MailAccountForm& form);
    // A stored account as loaded: no check, canonical values, its node.
    void enter_stored(const Json& record);
    // Folds the open form into the table before a save or the add form: the
    // account being edited (renamed when the typed address differs) or a new
    // one for a typed address. form_built: whether the form exists at all.
    MailAccountEdit fold(const MailAccountForm& form, bool form_built = true);
    // The account checks: the refusal's key, or nothing.
    std::optional<std::string> validate(std::string_view provider, std::string_view address,
                                        std::string_view password, std::string_view method,
                                        std::string_view access_token, std::string_view server,
                                        std::string_view port, std::string_view status) const;
    // "Eliminar Email": the account, its node and its selections go.
    void remove(std::string_view address);
    // The addresses whose user links must go once the business is saved
    // (renamed and deleted accounts that no account of the table uses now);
    // the list is emptied.
    std::vector<std::string> take_link_removals();

    // The provider to choose for a typed address, when it differs from the
    // chosen one; nothing while an account is edited with a provider chosen.
    std::optional<std::string> detect_provider(std::string_view address, std::string_view chosen_provider) const;
    // The status a password sets: "Active" for more than 3 characters, else
    // "Inactive"; nothing for an empty password (the status stays).
    static std::optional<std::string> status_from_password(std::string_view password);
    // The inbox and sent boxes of the edited account, written into its
    // mailboxes at once; both clear ticks the inbox again. The inbox's value.
    [[nodiscard]] bool set_default_mailbox_flags(bool inbox, bool sent);

    // --- download rules
    // The account's mailboxes as rows, in their order; a second entry with a
    // shown name already listed is left out.
    std::vector<MailboxRuleRow> mailbox_rows(std::string_view address, std::string_view inbox_text,
                                             std::string_view sent_text) const;
    // Whether opening the mailbox rule must ask the server (it knows two or fewer).
    bool needs_server_listing(std::string_view address) const;
    // Why the account's server cannot be asked for its mailboxes, first
    // failure first: no provider (email_provider_not_found), not active
    // (email_account_inactive), neither app password nor access token
    // (missing_email_account_credentials). Nothing when it can be asked, and
    // for an unknown account.
    std::optional<std::string> listing_refusal(std::string_view address) const;
    // Folds a server's mailboxes (name -> {server_id, active 0}) into the account's.
    void merge_server_mailboxes(std::string_view address, const Json& server_mailboxes);
    // Flips a mailbox; its new value (nothing for an unknown one).
    std::optional<int> toggle_mailbox(std::string_view address, std::string_view key);
    void set_all_mailboxes(std::string_view address, bool active);
    std::vector<std::string> active_mailboxes(std::string_view address) const;
    // The heading with "{count}" filled by the number of active mailboxes
    // ("Buzones seleccionados (N):"), a line break, and one "• name" line per
    // active mailbox.
    std::string mailbox_summary(std::string_view address, std::string_view inbox_text, std::string_view sent_text,
                                std::string_view heading) const;
    // Active accounts without an active mailbox, in table order.
    std::vector<std::string> accounts_without_active_mailbox() const;
    // The DTE-type selection of a scope ("purchases", "sales"); a missing or
    // empty one becomes the default (every type 1), stored in the account.
    Json dte_type_selection(std::string_view address, std::string_view scope);
    void set_dte_type_selection(std::string_view address, std::string_view scope, const Json& selection);

    // --- tokens
    // A sign-in's tokens into the account (created when the table has none),
    // which becomes "Active"; a refresh token is written only when given.
    void apply_sign_in_tokens(std::string_view address, const Json& tokens);
    // Tokens a mailbox listing renewed, into the account when it exists.
    bool apply_refreshed_tokens(std::string_view address, const Json& tokens);

    // --- saving
    // The table as the business record stores it.
    const Json& email_accounts() const { return accounts_; }

private:
    struct ProviderSettings {
        std::string provider;
        std::string server;
        std::optional<int> port;
        std::string port_text;
        std::string security;
    };
    // Provider settings of a form: no provider gives none, Other the typed
    // server, port and security, the others their host and 993. Nothing when
    // Other's port is not a number.
    std::optional<ProviderSettings> provider_settings(const MailAccountForm& form) const;
    Json* mutable_account(std::string_view address);
    static Json default_mailboxes_from(const MailAccountForm& form, bool inbox_always);
    static void apply_default_boxes(Json& mailboxes, const MailAccountForm& form);
    static void ensure_dte_types(Json& account);
    static std::string method_of(const MailAccountForm& form);
    void rename_key(const std::string& from, const std::string& to);

    const MailProviderSettings& settings_;
    Json accounts_ = Json::object();
    std::vector<std::string> nodes_;
    std::optional<std::string> selected_;
    std::vector<std::string> link_removals_;
};

}  // namespace merovan
