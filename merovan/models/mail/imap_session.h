#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "merovan/models/mail/imap_connection.h"
#include "merovan/models/mail/imap_response_reader.h"
#include "merovan/models/mail/imap_value.h"

namespace merovan {

// The outcome of one tagged command: its status (OK, NO or BAD) with the
// response code, and the untagged responses that came before it.
struct [[nodiscard]] ImapCommandResult {
    ImapStatus status;
    std::vector<ImapResponse> untagged;

    bool ok() const { return status.status == "OK"; }
};

// A small IMAP4rev1 client of our own over ImapConnection: one command at a
// time, tagged, with literals both ways; only message fetches may be
// pipelined (sent ahead of the answers to those before them). Strings are
// sent quoted and escaped or, when they hold 8-bit characters, as literals;
// CR, LF and NUL are refused (std::invalid_argument) before anything is
// sent. A refused STARTTLS fails the connection; capabilities learned before
// TLS are dropped. Failures of the connection throw ImapError; NO and BAD
// answers come back as results. Used by one thread at a time.
class ImapSession {
public:
    enum class Security { ssl, starttls, none };

    struct Options {
        std::string host;
        int port = 993;
        Security security = Security::ssl;
        std::chrono::milliseconds timeout{60000};
        std::filesystem::path ca_bundle;
    };

    explicit ImapSession(Options options);
    ~ImapSession();
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    // Connects, secures the connection as the options say and reads the greeting.
    void open();
    void close();
    bool is_open() const { return connection_.is_open(); }
    bool is_tls() const { return connection_.is_tls(); }
    bool logged_out() const { return logged_out_; }

    // Upper-case capability names learned from the greeting, CAPABILITY
    // answers and response codes of this connection (since TLS began).
    const std::set<std::string>& learned_capabilities() const { return capabilities_; }

    ImapCommandResult capability();
    ImapCommandResult login(std::string_view user, std::string_view password);
    // SASL XOAUTH2 with the (already Base64) client response; a failure's
    // continuation is answered with an empty line, as the mechanism asks.
    ImapCommandResult authenticate_xoauth2(std::string_view base64_response);
    ImapCommandResult noop();
    ImapCommandResult logout();
    // LIST "" "*": the data of each answer as `(flags) "delimiter" "name"`.
    ImapCommandResult list(std::vector<std::string>& lines);
    ImapCommandResult select(std::string_view mailbox);
    // SEARCH or SORT with criteria built by the caller from atoms and dates
    // (no user text); the ids found.
    ImapCommandResult search(std::string_view criteria, std::vector<std::uint64_t>& ids);
    ImapCommandResult sort(std::string_view sort_criteria, std::string_view charset, std::string_view search_criteria,
                           std::vector<std::uint64_t>& ids);
    // SEARCH X-GM-RAW with the Gmail search text as a string argument.
    ImapCommandResult search_gmail_raw(std::string_view query, std::vector<std::uint64_t>& ids);
    // FETCH id (BODY.PEEK[]): the whole message, leaving it unread.
    ImapCommandResult fetch_message(std::uint64_t id, std::optional<std::string>& message);

    // Pipelined fetches: send_fetch sends FETCH id (BODY.PEEK[]) at once,
    // without waiting for the answers of the fetches sent before it;
    // receive_fetch reads the answer of the oldest one still pending (its
    // status, and the message when the server sent it). Answers are taken by
    // tag and by message number, so a server that completes them out of
    // order is read right. The bodies that arrive ahead of their turn are
    // held to the bounds of one response (ImapResponseReader::Limits). Any
    // other command first reads and drops the answers still pending.
    void send_fetch(std::uint64_t id) { send_fetches({&id, 1}); }
    // Several at once, in one write.
    void send_fetches(std::span<const std::uint64_t> ids);
    ImapCommandResult receive_fetch(std::optional<std::string>& message);
    std::size_t pending_fetches() const { return pending_.size(); }
    // The message number of the oldest pending fetch; 0 when none is pending.
    std::uint64_t next_pending_fetch() const { return pending_.empty() ? 0 : pending_.front().id; }
    // Reads and drops the answers of every pending fetch.
    void discard_pending_fetches();

    // A string argument as it goes on the wire: quoted, or a literal marker.
    struct Argument {
        std::string text;      // the quoted form, or "{n}" for a literal
        std::string literal;   // the literal's bytes
        bool is_literal = false;
    };
    static Argument string_argument(std::string_view value);

private:
    // Sends "tag " + pieces (literals waited for with their continuation)
    // and reads until the tagged answer.
    ImapCommandResult command(const std::vector<Argument>& pieces, bool expect_bye = false);
    ImapResponse read_response();
    void note_capabilities(const ImapResponse& response);
    std::string next_tag();
    // A BYE outside LOGOUT ends the session (thrown).
    static void refuse_bye(const ImapResponse& response);
    // An untagged response of a pending fetch: its body is kept for its turn.
    bool keep_pending_body(ImapResponse& response);
    void forget_pending();

    struct FetchedBody {
        std::uint64_t id = 0;
        std::string bytes;
    };
    // The message number and BODY[] (or RFC822) of an untagged FETCH response.
    static std::optional<FetchedBody> fetched_body(const ImapResponse& response);

    struct PendingFetch {
        std::string tag;
        std::uint64_t id = 0;
    };

    Options options_;
    ImapConnection connection_;
    ImapResponseReader reader_;
    std::set<std::string> capabilities_;
    std::unique_ptr<char[]> buffer_;
    unsigned tag_counter_ = 0;
    bool logged_out_ = false;
    std::deque<PendingFetch> pending_;
    // Bodies of pending fetches read before their turn, by message number,
    // and tagged answers of pending fetches that came before the oldest's.
    std::unordered_map<std::uint64_t, std::string> early_bodies_;
    std::size_t early_bytes_ = 0;
    std::unordered_map<std::string, ImapStatus> early_statuses_;
};

}  // namespace merovan
