// MIME messages and their dates, as mail clients write them.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "merovan/models/mail/mail_date.h"
#include "merovan/models/mail/mime_message.h"
#include "tests/mail/eml_builder.h"

using namespace merovan;
using namespace merovan::test;

// Five parts go in and three attachments come out. The forwarded message is opened rather than
// listed, so inner.json takes second place, where fwd.eml stood; the inline PDF and the attachment
// without a file name are left out.
TEST(MimeMessage, HeadersAreDecodedAndAttachmentsWalkedDepthFirst)
{
    EmlMessage inner;
    inner.parts = {{"application/json", "attachment; filename=\"inner.json\"", "{\"b\": 2}"}};
    EmlMessage outer;
    outer.from = "=?ISO-8859-1?Q?Jos=E9_P=E9rez?= <jose@proveedor.example>";
    outer.subject = "=?ISO-8859-1?Q?Factura_n=FAmero_5?= de =?UTF-8?B?ZGljaWVtYnJl?=";
    // This file name uses the percent-encoded filename* form, while the last part uses an encoded
    // word inside a plain filename; both have to come out as UTF-8.
    outer.parts = {{"application/json", "attachment; filename*=UTF-8''N%C2%BA%201.json", "{\"a\": 1}", "quoted-printable"},
                   {"message/rfc822", "attachment; filename=\"fwd.eml\"", inner.build()},
                   {"application/pdf", "inline; filename=\"inline.pdf\"", "%PDF-1.4"},
                   {"application/pdf", "attachment", "no name"},
                   {"application/octet-stream", "attachment; filename=\"=?UTF-8?Q?caf=C3=A9.pdf?=\"", "%PDF-1.7"}};
    const std::optional<MimeMessage> m = MimeMessage::parse(outer.build());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->from_address(), "jose@proveedor.example");
    // In a Q-encoded word an underscore stands for a space, and the unencoded " de " between the
    // two words keeps its spaces.
    EXPECT_EQ(m->subject(), "Factura n\xC3\xBAmero 5 de diciembre");
    EXPECT_EQ(m->date_header(), "Mon, 01 Dec 2025 23:30:00 -0600");
    EXPECT_TRUE(m->is_multipart());
    EXPECT_EQ(m->content_type(), "multipart/mixed");
    ASSERT_EQ(m->attachments().size(), 3u);
    EXPECT_EQ(m->attachments()[0].file_name, "N\xC2\xBA 1.json");
    EXPECT_EQ(m->attachments()[0].data, "{\"a\": 1}");
    EXPECT_EQ(m->attachments()[1].file_name, "inner.json");
    EXPECT_EQ(m->attachments()[1].data, "{\"b\": 2}");
    EXPECT_EQ(m->attachments()[2].file_name, "caf\xC3\xA9.pdf");

    // Undeclared 8-bit headers are read as windows-1252.
    const std::optional<MimeMessage> raw = MimeMessage::parse(
        "From: x@y.z\r\nSubject: Cr\xE9" "dito fiscal\r\nContent-Type: text/plain\r\n\r\nhola\r\n");
    ASSERT_TRUE(raw);
    // The literal is split after the escape because "d" is a hex digit and would otherwise be read
    // as part of it.
    EXPECT_EQ(raw->subject(), "Cr\xC3\xA9" "dito fiscal");
    EXPECT_FALSE(raw->is_multipart());
    EXPECT_TRUE(raw->attachments().empty());
    EXPECT_FALSE(raw->date_header());

    // Only the wanted attachments are decoded.
    const std::optional<MimeMessage> filtered =
        MimeMessage::parse(outer.build(), [](std::string_view name) { return name == "inner.json"; });
    // The filter turns down "fwd.eml" as well, yet the file inside it is found, so a refused name
    // on a forwarded message doesn't stop the walk into it.
    ASSERT_EQ(filtered->attachments().size(), 1u);

    // The charset and the encoding letter are accepted in lower case too.
    EXPECT_EQ(MimeMessage::decode_header("=?utf-8?q?Nota_de_cr=C3=A9dito?="), "Nota de cr\xC3\xA9" "dito");
    EXPECT_EQ(MimeMessage::decode_header(""), "");
    EXPECT_EQ(MimeMessage::decode_header("plain text"), "plain text");
}

// The wall-clock time is kept and the offset ignored: 23:30 at -0600 stays 1 December, although it
// is 05:30 on 2 December in UTC.
TEST(MailDate, TheDateHeaderIsFiledAsWritten)
{
    struct Case {
        const char* header;
        const char* text;  // "" when refused
    };
    // A two-digit year is read as 20xx, missing seconds become 00, and extra spaces or a trailing
    // zone comment do no harm. Dates are checked against the calendar: 29 February 2024 passes and
    // 30 February is refused.
    const Case cases[] = {
        {"Mon, 01 Dec 2025 23:30:00 -0600", "2025-12-01 23:30:00"},
        {"1 Dec 2025 23:30:00 +0100", "2025-12-01 23:30:00"},
        {"Mon, 01 Dec 25 23:30 GMT", "2025-12-01 23:30:00"},
        {"Tue,  2 Jan 2024 05:06:07 -0000 (UTC)", "2024-01-02 05:06:07"},
        {"Thu, 29 Feb 2024 10:00:00 +0000", "2024-02-29 10:00:00"},
        {"Fri, 30 Feb 2024 10:00:00 +0000", ""},
        {"yesterday", ""},
        {"Mon, 01 Foo 2025 10:00:00 +0000", ""},
        {"Mon, 01 Dec 2025 25:00:00 +0000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const std::optional<MailDate> d = MailDate::from_rfc2822(c.header);
        EXPECT_EQ(d ? d->text() : std::string(), c.text);
    }
    EXPECT_EQ(MailDate::from_rfc2822("Mon, 01 Dec 2025 23:30:00 -0600")->period()->to_string(), "2025-12");
}

TEST(MailDate, GraphDatesStayUtcAndGmailDatesTakeTheComputersZone)
{
    EXPECT_EQ(MailDate::from_iso_utc("2025-12-31T23:30:00Z")->text(), "2025-12-31 23:30:00");
    EXPECT_EQ(MailDate::from_iso_utc("2025-12-31T23:30:00.123Z")->text(), "2025-12-31 23:30:00");
    // Another offset is refused rather than converted, so a time that isn't UTC can't be filed as
    // if it were.
    EXPECT_FALSE(MailDate::from_iso_utc("2025-12-31T23:30:00+01:00"));
    EXPECT_FALSE(MailDate::from_iso_utc("2025-13-31T23:30:00Z"));

    // The instant is 01:00 UTC on 1 January 2025. Six hours earlier in El Salvador it is 19:00 on
    // 31 December, so the zone moves the message into another day, month and year.
    const std::optional<MailDate> local = MailDate::from_epoch_ms(1735693200000, QTimeZone("America/El_Salvador"));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->text(), "2024-12-31 19:00:00");
    EXPECT_EQ(local->period()->to_string(), "2024-12");
}
