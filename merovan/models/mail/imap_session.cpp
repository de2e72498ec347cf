/*
 * Runs the IMAP dialogue: it writes tagged commands to the connection, reads responses through the
 * reader and sorts them into tagged results and untagged data. open() must come first, since it
 * connects, checks the greeting and secures the stream. A simple operation is then one call of
 * command(), which returns NO and BAD as a status and throws ImapError when the session itself is
 * broken. Fetches can also be pipelined: send_fetches() queues them and receive_fetch() gives one
 * result per call in the order sent, holding answers that come early.
 */
#include "merovan/models/mail/imap_session.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "merovan/models/mail/imap_error.h"

namespace merovan {

namespace {

constexpr std::size_t READ_CHUNK = 256 * 1024;

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

ImapSession::Argument raw(std::string text)
{
    return ImapSession::Argument{std::move(text), {}, false};
}

// Appends to ids without clearing it, across all matching lines and in the server's order, which
// for SORT is the result itself. "* SEARCH 2 5 9" adds 2, 5 and 9; items that aren't numbers are
// skipped.
void collect_ids(const std::vector<ImapResponse>& untagged, std::string_view keyword, std::vector<std::uint64_t>& ids)
{
    for (const ImapResponse& response : untagged) {
        const std::vector<ImapValue> values = ImapValueParser::parse(response);
        if (values.empty() || !values[0].is_atom(keyword))
            continue;
        for (std::size_t i = 1; i < values.size(); ++i)
            if (const std::optional<unsigned long long> n = values[i].number())
                ids.push_back(*n);
    }
}

}  // namespace

// Recognises "12 FETCH (FLAGS (...) BODY[] {n})" and gives id 12 with the message bytes; other
// shapes give nothing. The request says BODY.PEEK[], but a server answers it under the name
// BODY[].
std::optional<ImapSession::FetchedBody> ImapSession::fetched_body(const ImapResponse& response)
{
    if (!response.is_untagged())
        return std::nullopt;
    std::vector<ImapValue> values = ImapValueParser::parse(response);
    if (values.size() < 3 || !values[1].is_atom("FETCH") || !values[0].number() ||
        values[2].kind != ImapValue::Kind::list)
        return std::nullopt;
    std::vector<ImapValue>& items = values[2].items;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        if (items[i].is_atom("BODY[]") || items[i].is_atom("RFC822")) {
            if (items[i + 1].kind != ImapValue::Kind::string)
                return std::nullopt;
            return FetchedBody{*values[0].number(), std::move(items[i + 1].text)};
        }
    }
    return std::nullopt;
}

void ImapSession::refuse_bye(const ImapResponse& response)
{
    if (const std::optional<ImapStatus> status = ImapValueParser::status_of(response); status && status->status == "BYE")
        throw ImapError(ImapError::Kind::abort, "The server ended the session: " + status->text, status->code);
}

ImapSession::ImapSession(Options options)
    : options_(std::move(options)),
      connection_(ImapConnection::Options{options_.host, options_.port, options_.timeout, options_.ca_bundle}),
      buffer_(std::make_unique<char[]>(READ_CHUNK))
{
}

ImapSession::~ImapSession() = default;

// A counter of 7 gives M0007, and M0000 follows M99999. Tags only need to differ among commands
// still unanswered.
std::string ImapSession::next_tag()
{
    char tag[16];
    std::snprintf(tag, sizeof tag, "M%04u", ++tag_counter_ % 100000);
    return tag;
}

ImapSession::Argument ImapSession::string_argument(std::string_view value)
{
    // A line break in a quoted string would end the command and let the rest be read as a new one.
    // The check comes before the form is chosen, so it applies to literals too.
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            throw std::invalid_argument("An IMAP argument cannot hold a line break");
    if (ImapValueParser::quotable(value))
        return raw(ImapValueParser::quoted(value));
    // The count is in bytes. For a value of 8 bytes the line gets {8}, and command() sends the
    // bytes themselves once the server asks.
    return Argument{"{" + std::to_string(value.size()) + "}", std::string(value), true};
}

void ImapSession::open()
{
    close();
    forget_pending();
    reader_ = ImapResponseReader();
    capabilities_.clear();
    logged_out_ = false;
    connection_.connect();
    if (options_.security == Security::ssl)
        connection_.start_tls();
    const ImapResponse greeting = read_response();
    const std::optional<ImapStatus> status = ImapValueParser::status_of(greeting);
    if (!greeting.is_untagged() || !status || (status->status != "OK" && status->status != "PREAUTH"))
        throw ImapError(ImapError::Kind::abort, "The server refused the connection: " + greeting.text,
                        status ? status->code : std::string());
    note_capabilities(greeting);
    if (options_.security == Security::starttls) {
        const ImapCommandResult started = command({raw("STARTTLS")});
        // Never fall back to plain text: the password would travel in the clear.
        if (!started.ok())
            throw ImapError::tls("The server refused STARTTLS: " + started.status.text);
        // Anything sent before the handshake could have been injected by a third party.
        if (reader_.buffered() != 0)
            throw ImapError(ImapError::Kind::abort, "The server sent data before the TLS handshake");
        connection_.start_tls();
        // What was announced in plain text doesn't count under TLS, so the set is empty after
        // STARTTLS until the server announces it again, for instance in answer to capability().
        capabilities_.clear();
    }
}

void ImapSession::close()
{
    connection_.close();
    forget_pending();
}

// Asks the reader before the socket, because one read can bring several responses; reading first
// could wait for data that never comes while a response lies ready.
ImapResponse ImapSession::read_response()
{
    for (;;) {
        if (std::optional<ImapResponse> response = reader_.next())
            return std::move(*response);
        const std::size_t got = connection_.read_some(buffer_.get(), READ_CHUNK);
        reader_.feed(std::string_view(buffer_.get(), got));
    }
}

// An announcement replaces the whole set. It may come as a status code, as in "OK [CAPABILITY
// IMAP4rev1 IDLE] ready", or as an untagged CAPABILITY line; other responses leave the set alone.
void ImapSession::note_capabilities(const ImapResponse& response)
{
    auto add_all = [this](std::string_view words) {
        std::size_t pos = 0;
        while (pos < words.size()) {
            std::size_t end = words.find(' ', pos);
            if (end == std::string_view::npos)
                end = words.size();
            if (end > pos)
                capabilities_.insert(upper(std::string(words.substr(pos, end - pos))));
            pos = end + 1;
        }
    };
    if (const std::optional<ImapStatus> status = ImapValueParser::status_of(response)) {
        if (status->code == "CAPABILITY") {
            capabilities_.clear();
            add_all(status->code_arguments);
        }
        return;
    }
    if (response.is_untagged()) {
        std::string_view text = response.text;
        if (text.size() >= 10 && upper(std::string(text.substr(0, 10))) == "CAPABILITY") {
            capabilities_.clear();
            add_all(text.substr(10));
        }
    }
}

// Sends one command and reads until its own tag comes back, collecting the untagged responses met
// on the way. With the pieces LOGIN, a quoted name and an 8-byte literal, it writes the line up to
// {8}, waits for "+", writes the 8 bytes and finishes with CRLF.
ImapCommandResult ImapSession::command(const std::vector<Argument>& pieces, bool expect_bye)
{
    // Answers to pipelined fetches are still on their way and would otherwise mix with this
    // command's, so they are read off first.
    if (!pending_.empty())
        discard_pending_fetches();
    const std::string tag = next_tag();
    ImapCommandResult result;
    std::string line = tag;
    auto finish = [&](const ImapResponse& response) {
        const std::optional<ImapStatus> status = ImapValueParser::status_of(response);
        if (!status)
            throw ImapError(ImapError::Kind::abort, "Malformed tagged response: " + response.text);
        note_capabilities(response);
        result.status = *status;
        return result;
    };
    auto absorb = [&](ImapResponse response) {
        note_capabilities(response);
        if (const std::optional<ImapStatus> status = ImapValueParser::status_of(response);
            status && status->status == "BYE" && !expect_bye) {
            throw ImapError(ImapError::Kind::abort, "The server ended the session: " + status->text, status->code);
        }
        result.untagged.push_back(std::move(response));
    };
    for (const Argument& piece : pieces) {
        line.push_back(' ');
        line += piece.text;
        if (!piece.is_literal)
            continue;
        line += "\r\n";
        connection_.write_all(line);
        line.clear();
        for (;;) {
            ImapResponse response = read_response();
            if (response.is_continuation())
                break;
            // The server may refuse the literal with a tagged NO or BAD instead of asking for it;
            // then neither the bytes nor the remaining pieces are sent.
            if (response.tag == tag)
                return finish(response);
            absorb(std::move(response));
        }
        connection_.write_all(piece.literal);
    }
    line += "\r\n";
    connection_.write_all(line);
    for (;;) {
        ImapResponse response = read_response();
        if (response.tag == tag)
            return finish(response);
        if (response.is_continuation())
            throw ImapError(ImapError::Kind::abort, "Unexpected continuation request from the server");
        absorb(std::move(response));
    }
}

ImapCommandResult ImapSession::capability()
{
    return command({raw("CAPABILITY")});
}

ImapCommandResult ImapSession::login(std::string_view user, std::string_view password)
{
    return command({raw("LOGIN"), string_argument(user), string_argument(password)});
}

// Written apart from command() because here a continuation is a step of the exchange, not an error
// or a request for a literal. The caller supplies the response already in Base64.
ImapCommandResult ImapSession::authenticate_xoauth2(std::string_view base64_response)
{
    for (char c : base64_response)
        if (c == '\r' || c == '\n')
            throw std::invalid_argument("A SASL response cannot hold a line break");
    const std::string tag = next_tag();
    connection_.write_all(tag + " AUTHENTICATE XOAUTH2\r\n");
    ImapCommandResult result;
    bool sent = false;
    for (;;) {
        ImapResponse response = read_response();
        if (response.is_continuation()) {
            // The first asks for the client response; a later one carries the
            // failure's details and wants an empty answer.
            connection_.write_all(sent ? std::string("\r\n") : std::string(base64_response) + "\r\n");
            sent = true;
            continue;
        }
        if (response.tag == tag) {
            const std::optional<ImapStatus> status = ImapValueParser::status_of(response);
            if (!status)
                throw ImapError(ImapError::Kind::abort, "Malformed tagged response: " + response.text);
            note_capabilities(response);
            result.status = *status;
            return result;
        }
        note_capabilities(response);
        if (const std::optional<ImapStatus> status = ImapValueParser::status_of(response); status && status->status == "BYE")
            throw ImapError(ImapError::Kind::abort, "The server ended the session: " + status->text, status->code);
        result.untagged.push_back(std::move(response));
    }
}

ImapCommandResult ImapSession::noop()
{
    return command({raw("NOOP")});
}

// logged_out_ is set for any tagged answer, but not if command() throws. The socket stays open
// until close().
ImapCommandResult ImapSession::logout()
{
    ImapCommandResult result = command({raw("LOGOUT")}, true);
    logged_out_ = true;
    return result;
}

ImapCommandResult ImapSession::list(std::vector<std::string>& lines)
{
    ImapCommandResult result = command({raw("LIST \"\" \"*\"")});
    for (const ImapResponse& response : result.untagged) {
        const std::vector<ImapValue> values = ImapValueParser::parse(response);
        if (values.size() < 4 || !values[0].is_atom("LIST"))
            continue;
        ImapValue name = values[3];
        if (name.kind == ImapValue::Kind::atom)
            name.kind = ImapValue::Kind::string;
        lines.push_back(ImapValueParser::to_text(values[1]) + " " + ImapValueParser::to_text(values[2]) + " " +
                        ImapValueParser::to_text(name));
    }
    return result;
}

ImapCommandResult ImapSession::select(std::string_view mailbox)
{
    if (mailbox == "INBOX")
        return command({raw("SELECT INBOX")});
    return command({raw("SELECT"), string_argument(mailbox)});
}

// criteria must already be valid IMAP syntax, as it goes out unquoted.
ImapCommandResult ImapSession::search(std::string_view criteria, std::vector<std::uint64_t>& ids)
{
    ImapCommandResult result = command({raw("SEARCH " + std::string(criteria))});
    collect_ids(result.untagged, "SEARCH", ids);
    return result;
}

ImapCommandResult ImapSession::sort(std::string_view sort_criteria, std::string_view charset,
                                    std::string_view search_criteria, std::vector<std::uint64_t>& ids)
{
    ImapCommandResult result = command(
        {raw("SORT " + std::string(sort_criteria) + " " + std::string(charset) + " " + std::string(search_criteria))});
    collect_ids(result.untagged, "SORT", ids);
    return result;
}

// Here the query is free text in Gmail's own search syntax, so it passes through
// string_argument().
ImapCommandResult ImapSession::search_gmail_raw(std::string_view query, std::vector<std::uint64_t>& ids)
{
    ImapCommandResult result = command({raw("SEARCH X-GM-RAW"), string_argument(query)});
    collect_ids(result.untagged, "SEARCH", ids);
    return result;
}

// id is a message sequence number of the selected mailbox, not a UID, and PEEK doesn't mark the
// message as read. message should come in empty: a value already there is kept.
ImapCommandResult ImapSession::fetch_message(std::uint64_t id, std::optional<std::string>& message)
{
    ImapCommandResult result = command({raw("FETCH " + std::to_string(id) + " (BODY.PEEK[])")});
    for (ImapResponse& response : result.untagged) {
        std::optional<FetchedBody> body = fetched_body(response);
        if (body && body->id == id && !message)
            message = std::move(body->bytes);
        // The literal is kept in `message`; the response itself is not needed.
        response.literals.clear();
    }
    return result;
}

// Sends all fetches in one write instead of waiting for each answer: ids 7 and 9 may go out as
// M0003 and M0004. receive_fetch() must then be called once per id to collect them.
void ImapSession::send_fetches(std::span<const std::uint64_t> ids)
{
    std::string commands;
    for (const std::uint64_t id : ids) {
        PendingFetch fetch{next_tag(), id};
        commands += fetch.tag + " FETCH " + std::to_string(id) + " (BODY.PEEK[])\r\n";
        // Queued before the write: a write that fails half-way leaves the
        // connection unusable, and the caller's next receive reports it.
        pending_.push_back(std::move(fetch));
    }
    if (!commands.empty())
        connection_.write_all(commands);
}

// Returns true when the response was a message body, kept or dropped, so the caller doesn't list
// it as untagged. Bodies are matched by id, because untagged data carries no command tag.
bool ImapSession::keep_pending_body(ImapResponse& response)
{
    std::optional<FetchedBody> body = fetched_body(response);
    if (!body)
        return false;
    response.literals.clear();
    const bool pending = std::any_of(pending_.begin(), pending_.end(),
                                     [&](const PendingFetch& fetch) { return fetch.id == body->id; });
    if (!pending || early_bodies_.count(body->id))
        return true;  // unasked for, or a second copy: dropped
    // Bounds the bodies held together, by default to 256 MiB, as each one alone has already passed
    // the reader's limit.
    early_bytes_ += body->bytes.size();
    if (early_bytes_ > reader_.limits().max_literal)
        throw ImapError(ImapError::Kind::abort, "The server sent more messages ahead than the client holds");
    early_bodies_.emplace(body->id, std::move(body->bytes));
    return true;
}

// Gives the result of the oldest pending fetch. Suppose M0003 for id 7 and M0004 for id 9 are
// pending and M0004 is answered first: its status and body are stored, reading goes on until
// M0003, and the next call returns the stored answer without touching the socket. message stays as
// it was if no body came.
ImapCommandResult ImapSession::receive_fetch(std::optional<std::string>& message)
{
    if (pending_.empty())
        throw std::logic_error("No fetch is pending");
    const PendingFetch fetch = pending_.front();
    ImapCommandResult result;
    auto finish = [&](ImapStatus status) {
        pending_.pop_front();
        result.status = std::move(status);
        if (const auto body = early_bodies_.find(fetch.id); body != early_bodies_.end()) {
            early_bytes_ -= body->second.size();
            message = std::move(body->second);
            early_bodies_.erase(body);
        }
        return result;
    };
    if (const auto early = early_statuses_.find(fetch.tag); early != early_statuses_.end()) {
        ImapStatus status = std::move(early->second);
        early_statuses_.erase(early);
        return finish(std::move(status));
    }
    for (;;) {
        ImapResponse response = read_response();
        if (response.is_continuation())
            throw ImapError(ImapError::Kind::abort, "Unexpected continuation request from the server");
        if (!response.is_untagged()) {
            const std::optional<ImapStatus> status = ImapValueParser::status_of(response);
            if (!status)
                throw ImapError(ImapError::Kind::abort, "Malformed tagged response: " + response.text);
            note_capabilities(response);
            if (response.tag == fetch.tag)
                return finish(*status);
            const bool later = std::any_of(pending_.begin(), pending_.end(),
                                           [&](const PendingFetch& p) { return p.tag == response.tag; });
            if (!later)
                throw ImapError(ImapError::Kind::abort, "Answer to a command never sent: " + response.tag);
            early_statuses_[response.tag] = *status;
            continue;
        }
        note_capabilities(response);
        refuse_bye(response);
        if (!keep_pending_body(response))
            result.untagged.push_back(std::move(response));
    }
}

// The server sends the bodies whether wanted or not, so they must be read to reach the next
// answer. Each receive_fetch() removes one entry or throws, which ends the loop.
void ImapSession::discard_pending_fetches()
{
    while (!pending_.empty()) {
        std::optional<std::string> dropped;
        (void)receive_fetch(dropped);
    }
    forget_pending();
}

// The four go together: early_bytes_ must match the bodies held, and an old status could be taken
// for a new command's once tags repeat.
void ImapSession::forget_pending()
{
    pending_.clear();
    early_bodies_.clear();
    early_bytes_ = 0;
    early_statuses_.clear();
}

}  // namespace merovan
