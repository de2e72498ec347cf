#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
// time, tagged, with literals both ways. Strings are sent quoted and escaped
// or, when they hold 8-bit characters, as literals; CR, LF and NUL are
// refused (std::invalid_argument) before anything is sent. A refused
// STARTTLS fails the connection; capabilities learned before TLS are
// dropped. Failures of the connection throw ImapError; NO and BAD answers
// come back as results. Used by one thread at a time.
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

    Options options_;
    ImapConnection connection_;
    ImapResponseReader reader_;
    std::set<std::string> capabilities_;
    std::unique_ptr<char[]> buffer_;
    unsigned tag_counter_ = 0;
    bool logged_out_ = false;
};

}  // namespace merovan
