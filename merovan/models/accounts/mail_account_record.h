#pragma once

#include <string>
#include <string_view>

#include "merovan/utils/base/json_utils.h"

namespace merovan {

// The rules of one mail account of a business (a value of
// business_information.email_accounts, keyed by the address), shared by the
// registration window, the business store and the mail download. The record
// itself is a JSON object:
//   email, email_provider ("Google", "Microsoft", "Yahoo", "Other"),
//   authentication_method ("App Password" or "OAuth2"), app_password,
//   imap_server, port, security_type ("SSL", "STARTTLS", "NONE"),
//   access_token, refresh_token, expires_at (epoch seconds), status
//   ("Active" or "Inactive"), mailboxes (key -> MailboxRecord),
//   dte_types_purchases, dte_types_sales.
class MailAccountRecord {
public:
    static constexpr int DEFAULT_PORT = 993;
    static constexpr std::string_view DEFAULT_SECURITY_TYPE = "SSL";
    static constexpr std::string_view STATUS_ACTIVE = "Active";
    static constexpr std::string_view STATUS_INACTIVE = "Inactive";
    static constexpr std::string_view AUTH_APP_PASSWORD = "App Password";
    static constexpr std::string_view AUTH_OAUTH2 = "OAuth2";
    static constexpr std::string_view INBOX = "INBOX";
    static constexpr std::string_view SENT = "SENT";

    // The two mailboxes every new account starts with: INBOX downloaded
    // (the business receives there), SENT not (the business sends from it).
    static Json default_mailboxes();
    static Json default_inbox();
    static Json default_sent();

    // The IMAP port: the stored whole number or digit text, else 993.
    static int port(const Json& account);
    // The stored security type, "SSL" when missing or empty.
    static std::string security_type(const Json& account);

    // Active: it holds an app password or an access token, and its status is
    // not "Inactive". Only active accounts are downloaded.
    static bool is_active(const Json& account);

    // Whether a mailbox entry is one of the two defaults that are never
    // removed (by key, or by its is_default mark).
    static bool is_default_mailbox(std::string_view key, const Json& entry);

    // Folds a server's mailbox list (display name -> {server_id, active 0},
    // as the mailbox normaliser makes it) into an account's mailboxes:
    // listed keys that exist get the new server_id and keep the user's
    // choices, new keys are added, and keys that are neither listed nor
    // default are removed.
    static void merge_server_mailboxes(Json& mailboxes, const Json& server_mailboxes);

    // Writes the tokens of a sign-in or renewal (access_token, expires_at,
    // refresh_token) into the account. A renewal without a new refresh token
    // (missing or empty) keeps the stored one: the account would otherwise
    // lose the only credential that lets it renew again. True when a value changed.
    static bool apply_tokens(Json& account, const Json& tokens);
};

}  // namespace merovan
