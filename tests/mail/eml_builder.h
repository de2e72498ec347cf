#pragma once

#include <optional>
#include <string>
#include <vector>

namespace merovan::test {

// One part of a test message.
struct EmlPart {
    std::string content_type = "application/octet-stream";
    // The Content-Disposition header's value as written ("attachment;
    // filename=\"a.json\"", RFC 2231 forms included); empty: no header.
    std::string disposition;
    std::string data;
    std::string encoding = "base64";  // "base64", "quoted-printable", "7bit" or "8bit"
};

// A test message written as a mail client would: headers as given (so the
// test decides their encoding), then a multipart/mixed body of the parts,
// or the one part as the whole body when `single_part` is set. An attached
// message is a part of type message/rfc822 whose data is another message.
struct EmlMessage {
    std::string from = "Facturacion <facturas@proveedor.example>";
    std::string to = "compras@laespiga.example";
    std::string subject = "Factura electronica";
    std::optional<std::string> date = std::string("Mon, 01 Dec 2025 23:30:00 -0600");
    std::vector<EmlPart> parts;
    bool single_part = false;
    std::string text_body = "Adjuntamos su documento tributario electronico.";

    std::string build() const;
};

// Base64 in lines of 76 characters, as mail carries it.
std::string mime_base64(const std::string& bytes);

}  // namespace merovan::test
