// Any bytes as a mail message: the headers, the walk through every part and
// attached message, and the Date header, as the IMAP client reads them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "merovan/models/mail/mail_date.h"
#include "merovan/models/mail/mime_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace merovan;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::optional<MimeMessage> message = MimeMessage::parse(raw);
    if (!message)
        return 0;
    if (message->date_header())
        if (const std::optional<MailDate> date = MailDate::from_rfc2822(*message->date_header()))
            (void)date->text();
    (void)MimeMessage::decode_header(message->subject());
    return 0;
}
