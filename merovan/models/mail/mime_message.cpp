// GMime's glib headers use the word "signals", which Qt makes a macro: no Qt
// header is included in this file.
#include "merovan/models/mail/mime_message.h"

#include <gmime/gmime.h>

#include <mutex>

#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

// GMime must be initialised before its other calls, and call_once keeps this to one run even when
// several threads parse at the same time.
void ensure_gmime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// The options are built on the first call and then shared for the life of the process, so nothing
// frees them. Building them also initialises GMime, which is why callers fetch them before
// touching other GMime functions.
GMimeParserOptions* parser_options()
{
    static GMimeParserOptions* options = [] {
        ensure_gmime();
        GMimeParserOptions* o = g_mime_parser_options_new();
        // The order matters: UTF-8 rejects most text in other encodings, while windows-1252
        // accepts nearly any byte. The bytes C3 A9 read as "é" in UTF-8; a lone E9 is invalid
        // there and becomes "é" through windows-1252. The null ends the list.
        static const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, fallback);
        g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_address_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        return o;
    }();
    return options;
}

std::string text_or_empty(const char* text)
{
    return text ? std::string(text) : std::string();
}

std::string mime_type_of(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type)
        return "text/plain";
    // GMime allocates this string for the caller, hence the g_free once the lowercased copy
    // exists.
    char* mime = g_mime_content_type_get_mime_type(type);
    std::string out = Utf8Utils::ascii_lowered(text_or_empty(mime));
    g_free(mime);
    return out;
}

// The disposition's filename, else the content type's name.
std::string file_name_of(GMimeObject* object)
{
    if (GMIME_IS_PART(object))
        return text_or_empty(g_mime_part_get_filename(GMIME_PART(object)));
    if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(object))
        if (const char* name = g_mime_content_disposition_get_parameter(d, "filename"))
            return name;
    return text_or_empty(g_mime_object_get_content_type_parameter(object, "name"));
}

bool is_attachment_disposition(GMimeObject* object)
{
    // An absent disposition counts as no attachment, so an inline part is not collected even when
    // it carries a file name.
    const char* disposition = g_mime_object_get_disposition(object);
    return disposition && Utf8Utils::ascii_lowered(disposition).find("attachment") != std::string::npos;
}

// Writing the wrapper to a stream undoes the transfer encoding, so the result holds the file's own
// bytes rather than base64 text. A part without content gives an empty string.
std::string body_of(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    // The array belongs to the stream, so it is copied before the unref below.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    std::string data = bytes && bytes->len ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)
                                           : std::string();
    g_object_unref(out);
    return data;
}

// Depth-first, so attachments come out in message order. The root is depth 0 and each multipart or
// enclosed message adds one; an object deeper than MAX_DEPTH is dropped with all it contains,
// which bounds the recursion.
void walk(GMimeObject* object, int depth, const MimeMessage::NameFilter& filter, std::vector<MimeMessage::Part>& out)
{
    if (!object || depth > MimeMessage::MAX_DEPTH)
        return;
    if (is_attachment_disposition(object)) {
        std::string name = file_name_of(object);
        // Encoded words are decoded first, so the filter and the stored name both see readable
        // text.
        if (!name.empty() && name.find("=?") != std::string::npos)
            name = MimeMessage::decode_header(name);
        // The filter runs before body_of, so a rejected file's content is never decoded. An
        // enclosed message is not a GMimePart: it is not stored itself, but its own attachments
        // are still reached below.
        if (!name.empty() && GMIME_IS_PART(object) && (!filter || filter(name)))
            out.push_back({name, mime_type_of(object), body_of(GMIME_PART(object))});
    }
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            walk(g_mime_multipart_get_part(multipart, i), depth + 1, filter, out);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)))
            walk(g_mime_message_get_mime_part(inner), depth + 1, filter, out);
    }
}

}  // namespace

std::string MimeMessage::decode_header(std::string_view text)
{
    if (text.empty())
        return {};
    const std::string copy(text);
    // The result is a new string that the caller frees; the copy above supplies the terminating
    // null that a string_view may lack.
    char* decoded = g_mime_utils_header_decode_text(parser_options(), copy.c_str());
    if (!decoded)
        return copy;
    std::string out(decoded);
    g_free(decoded);
    return out;
}

// Gives nullopt for oversized input or when GMime builds no message. A message of exactly
// MAX_MESSAGE_BYTES is still parsed.
std::optional<MimeMessage> MimeMessage::parse(std::string_view raw, const NameFilter& filter)
{
    if (raw.size() > MAX_MESSAGE_BYTES)
        return std::nullopt;
    GMimeParserOptions* options = parser_options();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    // The parser holds its own reference to the stream, so this one can be released already.
    g_object_unref(stream);
    g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
    GMimeMessage* message = g_mime_parser_construct_message(parser, options);
    g_object_unref(parser);
    if (!message)
        return std::nullopt;

    MimeMessage out;
    if (InternetAddressList* from = g_mime_message_get_from(message)) {
        const int count = internet_address_list_length(from);
        // Takes the first mailbox with a non-empty address; group entries are skipped.
        for (int i = 0; i < count && out.from_address_.empty(); ++i) {
            InternetAddress* address = internet_address_list_get_address(from, i);
            if (INTERNET_ADDRESS_IS_MAILBOX(address))
                out.from_address_ = text_or_empty(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        }
    }
    out.subject_ = text_or_empty(g_mime_message_get_subject(message));
    // The header text is kept unparsed, and date_header_ is left untouched when there is none.
    if (const char* date = g_mime_object_get_header(GMIME_OBJECT(message), "Date"))
        out.date_header_ = std::string(date);
    GMimeObject* body = g_mime_message_get_mime_part(message);
    out.content_type_ = body ? mime_type_of(body) : std::string("text/plain");
    out.multipart_ = body && GMIME_IS_MULTIPART(body);
    walk(body, 0, filter, out.attachments_);
    // The body and header strings belong to the message, so it is released only after everything
    // has been copied into out.
    g_object_unref(message);
    return out;
}

}  // namespace merovan
