// Any bytes as an IMAP server's answer stream, fed in uneven pieces: every
// response read is tokenised and its status read, as the client does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "merovan/models/mail/imap_error.h"
#include "merovan/models/mail/imap_response_reader.h"
#include "merovan/models/mail/imap_value.h"

// Drains one reader after each piece it is fed, so parsing state has to survive cuts at arbitrary
// points. ImapError is an accepted outcome; any other exception leaves the function and counts as
// a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace merovan;
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    ImapResponseReader::Limits limits;
    limits.max_line = 4096;
    limits.max_literal = 65536;
    ImapResponseReader reader(limits);
    std::size_t fed = 0;
    std::size_t piece = 1;
    try {
        while (fed < stream.size()) {
            const std::size_t n = std::min(piece, stream.size() - fed);
            reader.feed(stream.substr(fed, n));
            fed += n;
            // Sizes run 1, 4, 13, 6, 2, 7 and so on, staying within 1 to 17; never zero, so the
            // loop always advances.
            piece = piece * 3 % 17 + 1;
            while (std::optional<ImapResponse> response = reader.next()) {
                (void)ImapValueParser::status_of(*response);
                // A response that fails to parse is dropped alone and reading goes on, whereas an
                // ImapError from the reader or status_of ends the whole input.
                try {
                    for (const ImapValue& value : ImapValueParser::parse(*response))
                        (void)ImapValueParser::to_text(value);
                } catch (const ImapError&) {
                }
            }
        }
    } catch (const ImapError&) {
    }
    return 0;
}
