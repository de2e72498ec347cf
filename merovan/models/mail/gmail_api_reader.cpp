/*
 * Turns Gmail's JSON answers into plain values: label and message pages, attachment parts, sender
 * and subject, and API errors. The readers keep no state, so paging is the caller's loop, driven
 * by the page token each page reader returns. A member that is missing or of the wrong kind is
 * skipped or read as empty. Payload parts are gathered by a recursive walk, and an attachment's
 * data stays encoded until decode_data is called on it.
 */
#include "merovan/models/mail/gmail_api_reader.h"

#include "merovan/models/mail/jwt_utils.h"
#include "merovan/models/mail/mail_http_channel.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

std::string text_of(const Json& object, std::string_view key)
{
    return JsonUtils::get_string(object, key);
}

// Appends the named leaf parts under `part` to `out`. The root is depth 0, so a part at depth 32
// is still read and one at 33 is dropped with all below it; this bounds the recursion on hostile
// nesting.
void walk(const Json& part, int depth, std::vector<GmailApiReader::PartRef>& out)
{
    if (!part.is_object() || depth > GmailApiReader::MAX_PART_DEPTH)
        return;
    const std::string mime = Utf8Utils::ascii_lowered(text_of(part, "mimeType"));
    // A multipart part is only a container: its children are walked, but it is not listed itself,
    // even if it has a file name.
    if (mime.starts_with("multipart/")) {
        if (const Json* parts = JsonUtils::find(part, "parts"); parts && parts->is_array())
            for (const Json& child : *parts)
                walk(child, depth + 1, out);
        return;
    }
    GmailApiReader::PartRef ref;
    ref.file_name = text_of(part, "filename");
    // Body text usually has no file name, so this check keeps it out of the attachments.
    if (ref.file_name.empty())
        return;
    ref.mime_type = mime;
    if (const Json* body = JsonUtils::find(part, "body"); body && body->is_object()) {
        // The id wins over inline data, so at most one of the two is set. A part with neither is
        // still listed, with both empty.
        if (std::optional<std::string> id = JsonUtils::find_string(*body, "attachmentId"); id && !id->empty())
            ref.attachment_id = std::move(id);
        else if (std::optional<std::string> data = JsonUtils::find_string(*body, "data"); data && !data->empty())
            ref.inline_data = std::move(data);
    }
    out.push_back(std::move(ref));
}

}  // namespace

std::optional<std::string> GmailApiReader::read_labels_page(const Json& page, MailboxList& labels, std::size_t& count)
{
    // The count covers this page alone, while `labels` keeps growing from page to page.
    count = 0;
    const Json* list = JsonUtils::find(page, "labels");
    if (list && list->is_array()) {
        for (const Json& label : *list) {
            const std::string id = text_of(label, "id");
            if (id.empty())
                continue;
            labels.set(id, text_of(label, "name"));
            ++count;
        }
    }
    std::optional<std::string> next = JsonUtils::find_string(page, "nextPageToken");
    // An empty token means the same as none, so a caller needs to test only whether a token is
    // present.
    if (next && next->empty())
        next.reset();
    return next;
}

GmailApiReader::Page GmailApiReader::read_messages_page(const Json& page)
{
    Page out;
    if (const Json* list = JsonUtils::find(page, "messages"); list && list->is_array())
        for (const Json& stub : *list)
            if (std::string id = text_of(stub, "id"); !id.empty())
                out.ids.push_back(std::move(id));
    out.next_page_token = JsonUtils::find_string(page, "nextPageToken");
    if (out.next_page_token && out.next_page_token->empty())
        out.next_page_token.reset();
    return out;
}

std::vector<GmailApiReader::PartRef> GmailApiReader::collect_parts(const Json& payload)
{
    std::vector<PartRef> out;
    walk(payload, 0, out);
    return out;
}

std::string GmailApiReader::address_part(std::string_view header)
{
    // The last '<' is taken because a display name may hold one too: "A <x> <a@b>" gives "a@b".
    // Bracketed text is returned without a check for '@'.
    const std::size_t open = header.rfind('<');
    if (open != std::string_view::npos) {
        const std::size_t close = header.find('>', open);
        if (close != std::string_view::npos)
            return std::string(header.substr(open + 1, close - open - 1));
    }
    std::string_view trimmed = header;
    while (!trimmed.empty() && trimmed.front() == ' ')
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == ' ')
        trimmed.remove_suffix(1);
    // Without a bracketed address the whole header counts, but only if it has an '@': " a@b "
    // gives "a@b", "Bob" gives an empty text.
    return trimmed.find('@') != std::string_view::npos ? std::string(trimmed) : std::string();
}

std::pair<std::string, std::string> GmailApiReader::sender_and_subject(const Json& payload)
{
    // Optionals tell a header already seen from one not yet met, so the first of each name wins
    // even when its value is empty.
    std::optional<std::string> sender;
    std::optional<std::string> subject;
    const Json* headers = JsonUtils::find(payload, "headers");
    if (headers && headers->is_array()) {
        for (const Json& header : *headers) {
            const std::string name = Utf8Utils::ascii_lowered(text_of(header, "name"));
            if (name == "from" && !sender)
                sender = address_part(text_of(header, "value"));
            else if (name == "subject" && !subject)
                subject = text_of(header, "value");
            if (sender && subject)
                break;
        }
    }
    return {sender.value_or(std::string()), subject.value_or(std::string())};
}

std::optional<std::string> GmailApiReader::decode_data(std::string_view text)
{
    return JwtUtils::base64url_decode(text);
}

GmailApiReader::Error GmailApiReader::read_error(std::string_view body)
{
    Error out;
    const std::optional<Json> error = MailHttpChannel::error_object(body);
    if (!error)
        return out;
    // Set once an error object is found, even if its members are missing; the code then stays 0
    // and the errors an empty array.
    out.readable = true;
    if (const Json* code = JsonUtils::find(*error, "code"); code && code->is_number_integer())
        out.code = static_cast<int>(code->get<long long>());
    out.message = text_of(*error, "message");
    if (const Json* errors = JsonUtils::find(*error, "errors"); errors && errors->is_array())
        out.errors = *errors;
    return out;
}

}  // namespace merovan
