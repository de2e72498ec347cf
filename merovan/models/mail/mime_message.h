#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merovan {

// A mail message parsed with GMime: the headers the download needs and the
// attachments, walked depth first through every part, attached messages
// (message/rfc822) included. A part is an attachment when its
// Content-Disposition says "attachment" and it has a file name (the
// disposition's filename, else the content type's name; RFC 2231 and RFC 2047
// forms decoded). Header texts in ISO-8859-1 or windows-1252 without an
// encoding are read as such.
class MimeMessage {
public:
    struct Part {
        std::string file_name;  // decoded, as the sender wrote it
        std::string content_type;
        std::string data;  // the body with its transfer encoding removed
    };

    // Which attachments to decode, by file name (default: all).
    using NameFilter = std::function<bool(std::string_view file_name)>;

    // Nothing when the bytes are not a message at all. Anything larger than
    // MAX_MESSAGE_BYTES is refused before parsing.
    static constexpr std::size_t MAX_MESSAGE_BYTES = 256u << 20;
    static constexpr int MAX_DEPTH = 32;
    static std::optional<MimeMessage> parse(std::string_view raw, const NameFilter& filter = {});

    // RFC 2047 encoded words of a header decoded; "" for an empty header;
    // the text itself when it cannot be decoded.
    static std::string decode_header(std::string_view text);

    const std::string& from_address() const { return from_address_; }  // the address part of From
    const std::string& subject() const { return subject_; }            // decoded
    const std::optional<std::string>& date_header() const { return date_header_; }
    const std::string& content_type() const { return content_type_; }  // "type/subtype", lower case
    bool is_multipart() const { return multipart_; }
    const std::vector<Part>& attachments() const { return attachments_; }

private:
    std::string from_address_;
    std::string subject_;
    std::optional<std::string> date_header_;
    std::string content_type_;
    bool multipart_ = false;
    std::vector<Part> attachments_;
};

}  // namespace merovan
