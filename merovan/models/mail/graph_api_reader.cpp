/*
 * Turns Microsoft Graph's JSON answers into pages, folders, messages, attachments and errors.
 * read_page splits an answer into its items and the link to the next page; the item readers then
 * take one such item each. Folders and messages without an id are refused, while other missing
 * members read as empty or unset. No state is kept between calls.
 */
#include "merovan/models/mail/graph_api_reader.h"

#include "merovan/models/mail/gmail_api_reader.h"
#include "merovan/models/mail/mail_http_channel.h"
#include "merovan/utils/base/base64_utils.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

// The first characters of a text, cut at a character boundary.
std::string prefix(std::string_view text, std::size_t count)
{
    // The count is in bytes, not characters.
    if (text.size() <= count)
        return std::string(text);
    std::size_t keep = count;
    // text[keep] is the first byte cut off. While it is a UTF-8 continuation byte, the cut moves
    // back: a two-byte character at bytes 199 and 200 with a count of 200 leaves 199 bytes.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    return std::string(text.substr(0, keep));
}

}  // namespace

GraphApiReader::Page GraphApiReader::read_page(const Json& answer)
{
    Page page;
    if (const Json* value = JsonUtils::find(answer, "value"); value && value->is_array())
        for (const Json& item : *value)
            if (item.is_object())
                page.items.push_back(item);
    page.next_link = JsonUtils::find_string(answer, "@odata.nextLink");
    if (page.next_link && page.next_link->empty())
        page.next_link.reset();
    return page;
}

std::optional<GraphApiReader::Folder> GraphApiReader::read_folder(const Json& item)
{
    std::optional<std::string> id = JsonUtils::find_string(item, "id");
    // Nothing is returned without an id, whereas a missing name only leaves the name empty.
    if (!id || id->empty())
        return std::nullopt;
    return Folder{std::move(*id), JsonUtils::find_string(item, "displayName").value_or(std::string())};
}

std::optional<GraphApiReader::Message> GraphApiReader::read_message(const Json& item)
{
    std::optional<std::string> id = JsonUtils::find_string(item, "id");
    if (!id || id->empty())
        return std::nullopt;
    Message message;
    message.id = std::move(*id);
    // The address passes through the same reduction as a Gmail From header, so a value without
    // brackets or '@' gives an empty sender.
    if (const Json* sender = JsonUtils::find(item, "sender"))
        if (const Json* address = JsonUtils::find(*sender, "emailAddress"))
            message.sender = GmailApiReader::address_part(JsonUtils::find_string(*address, "address").value_or(std::string()));
    message.subject = JsonUtils::find_string(item, "subject").value_or(std::string());
    // Stays unset when missing, so it can be told from an empty date.
    message.received = JsonUtils::find_string(item, "receivedDateTime");
    return message;
}

GraphApiReader::Attachment GraphApiReader::read_attachment(const Json& item)
{
    Attachment out;
    out.name = JsonUtils::find_string(item, "name").value_or(std::string());
    out.media_type = Utf8Utils::ascii_lowered(JsonUtils::find_string(item, "@odata.mediaContentType").value_or(std::string()));
    // Three outcomes: decoded bytes in `content`, `undecodable` set for bad Base64, or neither
    // when the content is missing or empty.
    if (std::optional<std::string> content = JsonUtils::find_string(item, "contentBytes"); content && !content->empty()) {
        // Decoding goes to a local first, so a failed decode leaves no partial bytes in the
        // result.
        std::string bytes;
        if (Base64Utils::decode_to(bytes, *content))
            out.content = std::move(bytes);
        else
            out.undecodable = true;
    }
    return out;
}

GraphApiReader::Error GraphApiReader::read_error(std::string_view body)
{
    Error out;
    const std::optional<Json> error = MailHttpChannel::error_object(body);
    if (!error) {
        // Without an error object the body itself serves as the message, at most 200 bytes of it,
        // and only if it is valid UTF-8.
        out.message = Utf8Utils::is_valid(body) ? prefix(body, 200) : std::string("(binary answer)");
        return out;
    }
    out.code = JsonUtils::find_string(*error, "code").value_or(std::string());
    out.message = JsonUtils::find_string(*error, "message").value_or(prefix(body, 200));
    if (const Json* inner = JsonUtils::find(*error, "innererror"))
        out.inner_code = JsonUtils::find_string(*inner, "code").value_or(std::string());
    return out;
}

}  // namespace merovan
