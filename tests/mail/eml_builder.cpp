/*
 * Turns an EmlMessage into the text of a mail with CRLF line ends. build() writes the headers,
 * then passes the parts in their order to part_text, which writes a part's own headers and body
 * and calls mime_base64 when the data is to travel as base64. Nothing is kept between calls.
 */
#include "tests/mail/eml_builder.h"

#include "merovan/utils/base/base64_utils.h"

namespace merovan::test {

std::string mime_base64(const std::string& bytes)
{
    const std::string encoded = Base64Utils::encode(bytes);
    std::string out;
    // substr cuts the last line short: 100 encoded characters become lines of 76 and 24.
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        out += encoded.substr(i, 76) + "\r\n";
    return out;
}

namespace {

std::string part_text(const EmlPart& part)
{
    std::string out = "Content-Type: " + part.content_type + "\r\n";
    if (!part.disposition.empty())
        out += "Content-Disposition: " + part.disposition + "\r\n";
    // A prefix test, so parameters after the type still match; `encoding` is ignored for such a
    // part.
    if (part.content_type.rfind("message/rfc822", 0) == 0) {
        out += "\r\n" + part.data + "\r\n";
        return out;
    }
    out += "Content-Transfer-Encoding: " + part.encoding + "\r\n\r\n";
    // Other encodings are only declared: the caller supplies data already encoded.
    if (part.encoding == "base64")
        out += mime_base64(part.data);
    else
        out += part.data + "\r\n";
    return out;
}

}  // namespace

std::string EmlMessage::build() const
{
    std::string out = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\n";
    if (date)
        out += "Date: " + *date + "\r\n";
    out += "Message-ID: <" + std::to_string(std::hash<std::string>{}(subject + from)) + "@test.example>\r\n";
    out += "MIME-Version: 1.0\r\n";
    if (single_part && !parts.empty())
        return out + part_text(parts.front());
    const std::string boundary = "=_merovan_boundary_42";
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "This is a multi-part message in MIME format.\r\n";
    out += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           text_body + "\r\n";
    for (const EmlPart& part : parts)
        out += "--" + boundary + "\r\n" + part_text(part);
    out += "--" + boundary + "--\r\n";
    return out;
}

}  // namespace merovan::test
