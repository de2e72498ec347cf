#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/models/mail/mailbox_record.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// Reduces the names that providers and languages give the inbox and the
// sent mailbox ("Inbox", "Bandeja de entrada", "Sent Items",
// "[Gmail]/Enviados", ...) to the keys "INBOX" and "SENT", for one provider
// ("Google", "Microsoft", "Yahoo", "Other"); every other mailbox keeps its
// own name. Names are compared exactly as written in the tables.
class MailboxNormalizerModel {
public:
    static constexpr std::array<std::string_view, 2> DEFAULT_MAILBOXES = {"INBOX", "SENT"};

    explicit MailboxNormalizerModel(std::string provider = "Other", TextLookup translation_model = {});

    const std::string& provider() const { return provider_; }

    // "INBOX", "SENT", the name itself when fallback is asked for, or nothing.
    std::optional<std::string> normalize_mailbox_name(std::string_view name, bool fallback = false) const;
    std::optional<std::string> get_normalized_mailbox_name(std::string_view key) const
    {
        return normalize_mailbox_name(key, false);
    }

    // The lines of an IMAP LIST answer, each `(flags) "delimiter" "name"`:
    // server path to "INBOX", "SENT" or the path itself. Mailboxes flagged
    // \Noselect or \All are left out; lines that are not UTF-8 or have fewer
    // than three tokens are skipped; a later line of the same name replaces
    // the earlier value.
    MailboxList find_mailbox_by_flags(const std::vector<std::string>& lines) const;

    // Server identifier to display name, made into account entries: display
    // name to {server_id, active 0}; a later pair of the same name wins.
    static Json process_server_mailboxes(const MailboxList& server_mailboxes);

    static bool is_default_mailbox(std::string_view name);

    // The tokens of one LIST line: texts in double quotes (backslash escapes
    // undone, quotes dropped), groups in parentheses (kept with them) and
    // runs of non-blank characters.
    static std::vector<std::string> tokenize_list_line(std::string_view line);

private:
    std::string provider_;
    TextLookup translation_model_;  // kept for the callers; the rules use no text
};

}  // namespace merovan
