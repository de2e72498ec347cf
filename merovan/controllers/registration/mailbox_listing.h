#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "merovan/models/mail/mail_environment.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// The answer of listing one account's mailboxes on its server.
struct MailboxListing {
    bool ok = false;
    Json mailboxes = Json::object();  // name -> {server_id, active 0}, as the normaliser gives them
    std::string message;              // "Successfully retrieved mailboxes", or why not (the technical detail)
    // On a failure, the catalogue key of the text a person reads (a mail
    // client's ERROR_* key, or mail_error_mailboxes_not_listed).
    std::string error_key;
    // Tokens the sign-in renewed (access_token, expires_at, refresh_token),
    // for the window's copy of the account; nothing when none changed.
    std::optional<Json> refreshed_tokens;
};

// Signs in with the account's settings (its MailAccountRecord), lists the
// server's mailboxes and signs out, on the calling thread (a worker). The
// client is the one its provider and method name: IMAP, Gmail or Graph.
class MailboxListingJob {
public:
    static constexpr std::string_view MAILBOXES_NOT_LISTED = "mail_error_mailboxes_not_listed";
    static MailboxListing run(const MailEnvironment& environment, TextLookup translation_model, const Json& account,
                              const std::optional<BigInt>& business_id);
};

}  // namespace merovan
