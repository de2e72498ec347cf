#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merovan {

// One complete server response: its first word ("*" untagged, "+"
// continuation, or a command tag) and the rest. Literals ({n} CRLF and n
// bytes) are cut out into `literals`, in order; in `text` each stays as its
// "{n}" marker, so a tokenizer knows where it stood.
struct ImapResponse {
    std::string tag;
    std::string text;  // without the tag, the blank after it and the final CRLF
    std::vector<std::string> literals;

    bool is_untagged() const { return tag == "*"; }
    bool is_continuation() const { return tag == "+"; }
};

// Splits the server's byte stream into responses, literal-aware: a line that
// ends with "{n}" (or "~{n}") is followed by n raw bytes and then by the rest
// of the same response. Bytes are fed as they arrive; next() gives a
// response once all of it is there. Input beyond the limits (a line, a
// literal, the number of literals) is refused with ImapError (abort), so a
// hostile server cannot make it hold unbounded memory.
class ImapResponseReader {
public:
    struct Limits {
        std::size_t max_line = 4u << 20;             // one text segment between literals
        std::size_t max_literal = 256u << 20;        // the literals of one response (a whole message)
        std::size_t max_literals_per_response = 100000;
    };

    ImapResponseReader() = default;
    explicit ImapResponseReader(Limits limits) : limits_(limits) {}

    const Limits& limits() const { return limits_; }
    void feed(std::string_view bytes);
    std::optional<ImapResponse> next();
    // Bytes received but not yet part of a returned response.
    std::size_t buffered() const { return buffer_.size() - consumed_; }
    // The literal of the response being read, if its size is known: how many
    // bytes are still missing (the connection reads that much at once).
    std::size_t pending_literal() const;

private:
    void compact();

    Limits limits_;
    std::string buffer_;
    std::size_t consumed_ = 0;  // start of the unread part
    // The response being assembled.
    ImapResponse current_;
    bool in_response_ = false;
    std::size_t scan_ = 0;           // where the search for the next CRLF resumes (absolute)
    std::size_t literal_needed_ = 0;  // > 0: waiting for this many literal bytes
    bool in_literal_ = false;
    std::size_t literal_total_ = 0;  // literal bytes of the response being read
};

}  // namespace merovan
