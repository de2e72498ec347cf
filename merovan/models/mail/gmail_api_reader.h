#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/models/mail/mailbox_record.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// Readers of the Gmail REST API's JSON answers (version 1). They take what
// a server (or anyone in its place) sent and never trust its shape: a
// member of the wrong kind reads as missing, nesting is bounded.
class GmailApiReader {
public:
    static constexpr int MAX_PART_DEPTH = 32;

    struct Page {
        std::vector<std::string> ids;  // label or message ids
        std::optional<std::string> next_page_token;
    };

    // users.labels.list: each label's id to its name (added to `labels`); the next page token.
    static std::optional<std::string> read_labels_page(const Json& page, MailboxList& labels, std::size_t& count);
    // users.messages.list: the message ids of the page and the next page token.
    static Page read_messages_page(const Json& page);

    // One attachment part of a message's payload, walked depth first.
    struct PartRef {
        std::string file_name;  // as the payload names it
        std::string mime_type;  // lower case
        std::optional<std::string> attachment_id;
        std::optional<std::string> inline_data;  // body.data, Base64url
    };
    // The parts of a payload that have a file name, in depth-first order;
    // multipart parts are entered.
    static std::vector<PartRef> collect_parts(const Json& payload);

    // The From address and the Subject of a payload's headers (names in any case).
    static std::pair<std::string, std::string> sender_and_subject(const Json& payload);
    // The address part of a From header ("Name <a@b>" -> "a@b").
    static std::string address_part(std::string_view header);

    // Base64url text (padded or not) to bytes; nothing for other characters.
    static std::optional<std::string> decode_data(std::string_view text);

    // Gmail's error body: (code, message, errors); code 0 and empties when unreadable.
    struct Error {
        int code = 0;
        std::string message;
        Json errors = Json::array();
        bool readable = false;
    };
    static Error read_error(std::string_view body);
};

}  // namespace merovan
