#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/models/mail/mail_attachment.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// Readers of Microsoft Graph's JSON answers (version 1.0). They take what a
// server sent and never trust its shape: a member of the wrong kind reads as
// missing.
class GraphApiReader {
public:
    struct Page {
        std::vector<Json> items;  // the "value" member's objects
        std::optional<std::string> next_link;
    };
    static Page read_page(const Json& answer);

    struct Folder {
        std::string id;
        std::string display_name;
    };
    static std::optional<Folder> read_folder(const Json& item);

    struct Message {
        std::string id;
        std::string sender;  // the address part of sender.emailAddress.address
        std::string subject;
        std::optional<std::string> received;  // receivedDateTime as sent
    };
    static std::optional<Message> read_message(const Json& item);

    struct Attachment {
        std::string name;
        std::string media_type;  // @odata.mediaContentType, lower case
        std::optional<std::string> content;  // contentBytes decoded
        bool undecodable = false;            // contentBytes that is not Base64
    };
    static Attachment read_attachment(const Json& item);

    // Graph's error body: code, message (or the first 200 characters of the
    // text) and innererror.code.
    struct Error {
        std::string code;
        std::string message;
        std::string inner_code;
    };
    static Error read_error(std::string_view body);
};

}  // namespace merovan
