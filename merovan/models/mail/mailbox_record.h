#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/utils/base/json_utils.h"

namespace merovan {

// The entry of one mailbox in a mail account's `mailboxes` map, keyed by
// "INBOX", "SENT" or the mailbox's display name as the server lists it.
struct MailboxRecord {
    // The mailbox's identity on the server: the IMAP path (what SELECT
    // takes), the Gmail label id or the Graph folder id. Absent until the
    // server's list was read; the clients repair it when it stops working.
    std::optional<std::string> server_id;
    int active = 0;      // 1: downloaded
    int is_default = 0;  // 1 on INBOX and SENT
    std::string source;  // "Receiver" or "Sender"
    std::string display_name;
    std::string normalized_name;

    // From a stored entry; unknown members are ignored, wrong kinds read as defaults.
    static MailboxRecord from_json(const Json& entry);
    // The stored entry; empty texts and an absent server_id are left out.
    Json to_json() const;
};

// Mailbox key to record, in the order the account lists them (the download
// walks them in this order).
using MailboxSelection = std::vector<std::pair<std::string, MailboxRecord>>;

// The selected mailboxes of a stored `mailboxes` map: those with active 1.
MailboxSelection active_mailboxes(const Json& mailboxes);

// Server identifier to display name, in the server's order; a later entry
// with the same identifier replaces the earlier one in place.
class MailboxList {
public:
    void set(std::string id, std::string name);
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::string* find(std::string_view id) const;
    std::vector<std::pair<std::string, std::string>>::const_iterator begin() const { return entries_.begin(); }
    std::vector<std::pair<std::string, std::string>>::const_iterator end() const { return entries_.end(); }
    Json to_json() const;

    friend bool operator==(const MailboxList&, const MailboxList&) = default;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace merovan
