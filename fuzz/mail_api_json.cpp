// Any bytes as an answer of the Gmail or Microsoft Graph API: parsed as the
// clients parse it and read by every reader of both.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "merovan/models/mail/gmail_api_reader.h"
#include "merovan/models/mail/graph_api_reader.h"
#include "merovan/utils/base/json_utils.h"

// Both providers' readers see the same input, whichever it resembles, so each reader has to cope
// with answers of a foreign shape.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace merovan;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)GmailApiReader::read_error(text);
    (void)GraphApiReader::read_error(text);
    // The error readers above take the raw text and so also run on input that is not JSON. From
    // here the document is held to 1 << 20 = 1,048,576 bytes and a depth of 128.
    JsonParseLimits limits;
    limits.max_bytes = 1 << 20;
    limits.max_depth = 128;
    const std::optional<Json> answer = JsonUtils::parse(text, nullptr, limits);
    if (!answer)
        return 0;

    MailboxList labels;
    std::size_t count = 0;
    (void)GmailApiReader::read_labels_page(*answer, labels, count);
    (void)GmailApiReader::read_messages_page(*answer);
    const Json* payload = JsonUtils::find(*answer, "payload");
    // Without a "payload" member the whole answer is walked as if it were one, so inputs lacking
    // that key still reach the part walker.
    for (const GmailApiReader::PartRef& part : GmailApiReader::collect_parts(payload ? *payload : *answer))
        if (part.inline_data)
            (void)GmailApiReader::decode_data(*part.inline_data);
    (void)GmailApiReader::sender_and_subject(payload ? *payload : *answer);
    (void)GmailApiReader::decode_data(JsonUtils::get_string(*answer, "data"));

    const GraphApiReader::Page page = GraphApiReader::read_page(*answer);
    for (const Json& item : page.items) {
        (void)GraphApiReader::read_folder(item);
        (void)GraphApiReader::read_message(item);
        (void)GraphApiReader::read_attachment(item);
    }
    return 0;
}
