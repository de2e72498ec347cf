/*
 * Turns the server's bytes, fed in pieces of any size, into whole responses. feed() only appends;
 * next() moves through the buffer as a small state machine that alternates between text up to a
 * CRLF and literals of announced length, and keeps its state in members so that a half-received
 * response goes on at the next call. Positions are offsets into buffer_, which compact() shifts
 * together when it drops the part already used.
 */
#include "merovan/models/mail/imap_response_reader.h"

#include <algorithm>

#include "merovan/models/mail/imap_error.h"

namespace merovan {

namespace {

// The size of a literal marker "{n}", "{n+}" or "~{n}" ending the segment.
std::optional<std::size_t> literal_marker(std::string_view segment, std::size_t max_literal)
{
    if (segment.empty() || segment.back() != '}')
        return std::nullopt;
    const std::size_t open = segment.rfind('{');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = segment.substr(open + 1, segment.size() - open - 2);
    if (!digits.empty() && digits.back() == '+')
        digits.remove_suffix(1);
    if (digits.empty())
        return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Checked before the value is computed, as a longer run of digits could overflow n and come
    // out small. Leading zeros count too.
    if (digits.size() > 12)
        throw ImapError(ImapError::Kind::abort, "The server announced a literal beyond the size limit");
    std::size_t n = 0;
    for (char c : digits)
        n = n * 10 + std::size_t(c - '0');
    if (n > max_literal)
        throw ImapError(ImapError::Kind::abort, "The server announced a literal beyond the size limit");
    return n;
}

}  // namespace

void ImapResponseReader::feed(std::string_view bytes)
{
    buffer_.append(bytes.data(), bytes.size());
}

// With 1000 bytes needed and 300 in the buffer it gives 700; 0 means that no literal is open or
// that it is complete.
std::size_t ImapResponseReader::pending_literal() const
{
    if (!in_literal_)
        return 0;
    const std::size_t available = buffer_.size() - consumed_;
    return available >= literal_needed_ ? 0 : literal_needed_ - available;
}

// Drops used bytes only when all are used or when they make up at least 64 KiB and half the
// buffer. An erase then moves no more bytes than it removes, so many small responses in one read
// don't cause repeated copying. Views into buffer_ are invalid afterwards.
void ImapResponseReader::compact()
{
    if (consumed_ == 0)
        return;
    if (consumed_ == buffer_.size()) {
        buffer_.clear();
        scan_ = 0;
        consumed_ = 0;
        return;
    }
    if (consumed_ >= 65536 && consumed_ * 2 >= buffer_.size()) {
        buffer_.erase(0, consumed_);
        scan_ = scan_ >= consumed_ ? scan_ - consumed_ : 0;
        consumed_ = 0;
    }
}

// For "* 1 FETCH (BODY[] {3}" CRLF "abc)" CRLF the first pass sets tag * and text "1 FETCH (BODY[]
// {3}", the second moves abc into literals, and the third appends ")" and returns.
std::optional<ImapResponse> ImapResponseReader::next()
{
    for (;;) {
        if (in_literal_) {
            // Literal bytes are taken by count and never searched, so a CRLF inside a message
            // can't end the response. A {0} marker passes here too and adds an empty string.
            if (buffer_.size() - consumed_ < literal_needed_) {
                compact();
                return std::nullopt;
            }
            current_.literals.emplace_back(buffer_.data() + consumed_, literal_needed_);
            consumed_ += literal_needed_;
            scan_ = consumed_;
            literal_needed_ = 0;
            in_literal_ = false;
            continue;
        }
        const std::size_t from = std::max(scan_, consumed_);
        const std::size_t crlf = buffer_.find("\r\n", from);
        if (crlf == std::string::npos) {
            if (buffer_.size() - consumed_ > limits_.max_line)
                throw ImapError(ImapError::Kind::abort, "The server sent a line beyond the size limit");
            // A CR at the very end may be completed by the next bytes.
            scan_ = std::max(consumed_, buffer_.empty() ? std::size_t{0} : buffer_.size() - 1);
            compact();
            return std::nullopt;
        }
        const std::string_view segment(buffer_.data() + consumed_, crlf - consumed_);
        if (segment.size() > limits_.max_line)
            throw ImapError(ImapError::Kind::abort, "The server sent a line beyond the size limit");
        const std::optional<std::size_t> literal = literal_marker(segment, limits_.max_literal);
        if (!in_response_) {
            const std::size_t blank = segment.find(' ');
            current_.tag = std::string(segment.substr(0, blank));
            if (blank != std::string_view::npos)
                current_.text.assign(segment.substr(blank + 1));
            in_response_ = true;
        } else {
            if (current_.text.size() + segment.size() > 4 * limits_.max_line)
                throw ImapError(ImapError::Kind::abort, "The server sent a response beyond the size limit");
            current_.text.append(segment);
        }
        consumed_ = crlf + 2;
        scan_ = consumed_;
        if (literal) {
            if (current_.literals.size() >= limits_.max_literals_per_response)
                throw ImapError(ImapError::Kind::abort, "The server sent too many literals in one response");
            // Counted on announcement, so an oversized response is refused before its bytes are
            // buffered.
            literal_total_ += *literal;
            if (literal_total_ > limits_.max_literal)
                throw ImapError(ImapError::Kind::abort, "The server sent a response beyond the size limit");
            in_literal_ = true;
            literal_needed_ = *literal;
            continue;
        }
        ImapResponse done = std::move(current_);
        current_ = ImapResponse{};
        in_response_ = false;
        literal_total_ = 0;
        compact();
        return done;
    }
}

}  // namespace merovan
