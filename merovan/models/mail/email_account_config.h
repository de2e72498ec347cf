#pragma once

#include <QDate>

#include <cstdint>
#include <optional>
#include <string>

#include "merovan/models/mail/mailbox_record.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/models/dte/download_tree_selection.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// The settings of one mail account for one client, built by the caller (the
// import window from the account's MailAccountRecord, the registration
// window for a sign-in and a mailbox listing).
struct EmailAccountConfig {
    std::string email_address;
    std::string email_folder;        // the account folder (see DownloadFolderModel)
    std::string provider = "Other";  // "Google", "Microsoft", "Yahoo" or "Other"
    std::string client;              // "imap", "gmail_api", "graph_api" or a registered key
    std::string server;              // the IMAP host
    int port = 993;
    std::string security_type = "SSL";  // "SSL", "STARTTLS" or "NONE"
    std::string target;                 // "", "selected" or "resync"
    std::optional<DownloadTreeSelection> item_treeview_email_selected;
    // A custom range, both or neither (dates; the window runs to the end of end_date).
    std::optional<QDate> start_date;
    std::optional<QDate> end_date;
    std::string auth_type = "App Password";  // or "OAuth2"
    std::optional<std::string> app_password;
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_at;  // epoch seconds of the access token's expiry
    std::optional<BigInt> business_id;
    MailboxSelection mailboxes_selected;  // only the mailboxes to download, in order
    Json extra = Json::object();          // provider extras; nothing reads it
    // DTE type code to 1 or 0; empty means every type 1.
    Json dte_types_purchases_selected = Json::object();
    Json dte_types_sales_selected = Json::object();

    bool is_oauth2() const { return auth_type == "OAuth2"; }
};

}  // namespace merovan
