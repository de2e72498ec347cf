#pragma once

#include <QDate>

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/models/mail/email_client_base.h"
#include "merovan/models/mail/imap_session.h"
#include "merovan/models/mail/mime_message.h"
#include "merovan/utils/base/task_queue.h"

namespace merovan {

struct MailDate;
class Period;

// The mail client of every account no REST client serves (Yahoo, "Other",
// Google with an app password): IMAP over implicit TLS, STARTTLS or plain,
// LOGIN or SASL XOAUTH2 (never on a plain connection), the mailbox list with
// its flags, a date-window search that follows the server (SORT, SEARCH,
// RFC 9738 MESSAGELIMIT with PARTIAL, X-GM-RAW on Google's IMAP host),
// FETCH BODY.PEEK[] so mail stays unread, with reconnection, MIME
// attachments through GMime, and the repair of stored mailbox paths.
class GenericIMAPClient : public EmailClientBase {
public:
    static constexpr std::array<std::string_view, 12> MAPPED_MONTHS_NUMBER = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr std::array<std::string_view, 6> SUPPORTED_MIME_ROOT_PAYLOAD = {
        "application/octet-stream", "text/json",          "application/json",
        "multipart/mixed",          "multipart/related", "multipart/alternative"};
    static constexpr std::array<std::string_view, 10> RETRYABLE_KEYWORDS = {
        "socket error", "connection reset", "connection aborted", "broken pipe", "eof occurred",
        "timed out",    "timeout",          "try again",          "temporary",   "unavailable"};
    static constexpr std::array<std::string_view, 6> RETRYABLE_IMAP_CODES = {"INUSE",    "LIMIT",     "TRYAGAIN",
                                                                             "OVERQUOTA", "SERVERBUG", "UNAVAILABLE"};
    static constexpr std::array<std::string_view, 11> PERMANENT_IMAP_CODES = {
        "CANNOT",      "NOPERM",        "EXPIRED",         "CLIENTBUG",           "CORRUPTION",          "NONEXISTENT",
        "CONTACTADMIN", "ALREADYEXISTS", "PRIVACYREQUIRED", "AUTHORIZATIONFAILED", "AUTHENTICATIONFAILED"};
    static constexpr int KEEP_ALIVE_EVERY = 2000;
    // Fetches sent ahead of the message being handled, so the server works
    // on the next messages while this one is read and filed: the download
    // then waits for the server about once per this many messages instead
    // of once per message.
    static constexpr std::size_t FETCH_AHEAD = 16;
    // Answers taken off the wire before their turn (and read as MIME
    // meanwhile), so the next ones are ready when one's files are written.
    static constexpr std::size_t READ_AHEAD = 2;
    // ... and only while those held stay below this size, so that large
    // messages are held one at a time as before.
    static constexpr std::size_t READ_AHEAD_BYTES = 32u << 20;
    static constexpr std::chrono::milliseconds SOCKET_TIMEOUT{60000};

    using EmailClientBase::EmailClientBase;
    ~GenericIMAPClient() override;

    std::pair<bool, std::string> connect() override;
    void disconnect() override;
    MailboxList list_mailboxes() override;
    bool _is_retryable_error(const std::exception& error) override;

    // (response code, message) of a failure's text: the first RFC 5530 code in it.
    static std::pair<std::string, std::string> _parse_imap_error(std::string_view message);
    static std::string _generate_oauth2_string(std::string_view address, std::string_view access_token);
    static std::string _format_imap_date(const QDate& date);  // 05-Jan-2026
    static std::string _imap_search_criteria(const DownloadWindow& window);

    struct MailboxIds {
        bool ok = false;
        std::string message;
        std::string mailbox_key;
        std::vector<std::uint64_t> ids;  // highest first
    };
    MailboxIds _get_email_ids_for_mailbox(const std::string& mailbox_key, MailboxRecord& record,
                                          const DownloadWindow& window);
    std::optional<std::string> _resolve_mailbox_server_id(const std::string& mailbox_key, MailboxRecord& record,
                                                          bool proactive);
    // (status text, error text): "OK", "NO", "BAD" or "ERROR" for a failure.
    std::pair<std::string, std::string> _select_imap_mailbox(const std::string& mailbox_key,
                                                             const std::string& server_path);
    std::optional<std::vector<std::uint64_t>> _search_message_ids(const std::string& mailbox_key,
                                                                  const DownloadWindow& window);
    std::optional<std::vector<std::uint64_t>> _search_with_message_limit(const std::string& mailbox_key,
                                                                         const DownloadWindow& window);
    std::string _imap_fetch_with_retry(std::uint64_t id, const std::string& mailbox_key);
    bool _is_connection_alive();
    bool _attempt_reconnect();
    bool _reselect_active_mailbox();
    void _ensure_capabilities_loaded();
    void _load_capabilities();
    AttachmentList _get_email_attachments(const MimeMessage& message) const;

    const std::optional<std::set<std::string>>& capabilities() const { return capabilities_; }
    std::optional<int> message_limit() const { return message_limit_; }
    bool supports_partial() const { return supports_partial_; }
    const std::string& active_mailbox() const { return active_mailbox_server_id_; }
    ImapSession* session() { return session_.get(); }

protected:
    Generator<DownloadEvent> _process_mailboxes(FileWriterPool& pool) override;

private:
    enum class Step { month, week, day };
    std::optional<std::vector<std::uint64_t>> _search_range(const std::string& mailbox_key, const QDate& start,
                                                            const QDate& end);
    std::vector<std::uint64_t> _search_range_paginated(const std::string& mailbox_key, const QDate& start,
                                                       const QDate& end, Step step, int chunk_number);
    static std::optional<Step> _next_chunk_delta(Step step);
    bool is_google_host() const;

    // One message read as MIME, with its attachment list and, when read
    // ahead of its turn, the readings of its JSON attachments.
    struct ParsedMessage {
        std::optional<MimeMessage> message;
        AttachmentList attachments;
        std::optional<std::vector<JsonReading>> readings;
    };
    // The answer of a coming message's fetch, taken from the pipeline before
    // its turn, while the message in hand is filed; its MIME reading runs
    // meanwhile on the reader thread. A failed or refused answer is the
    // first attempt of that message's fetch at its turn.
    struct ReadAhead {
        std::size_t index = 0;
        std::size_t bytes = 0;  // the answer's size
        std::exception_ptr failure;
        ImapCommandResult result;
        std::optional<std::string> raw;       // when not being read
        std::future<ParsedMessage> parsed;    // when being read
        std::optional<ParsedMessage> ready;   // once read, its DTEs too
        std::exception_ptr parse_failure;
    };
    std::string _imap_fetch_with_retry(std::uint64_t id, const std::string& mailbox_key, ReadAhead* first);
    ParsedMessage _parse_message(std::string_view raw, const MimeMessage::NameFilter& wanted) const;
    // Takes up to READ_AHEAD answers from ids[index] on off the wire.
    void _read_ahead(const std::vector<std::uint64_t>& ids, std::size_t index, const MimeMessage::NameFilter& wanted);
    // The next message's DTEs read (no file touched) while this one's files are written.
    void _read_next_dtes();

    // The steps of one mailbox's download.
    struct DteOutcome {
        std::vector<std::string> dte_names;
        std::vector<DownloadEvent> events;
        std::optional<std::string> dte_failure;
    };
    // A NOOP every KEEP_ALIVE_EVERY messages, so a long mailbox keeps its connection.
    void _keep_alive(int number);
    // Sends the fetches of the messages after ids[index] (up to FETCH_AHEAD,
    // never past the next keep-alive), so that the one of ids[index] is the
    // oldest pending; a pipeline a failure or reconnection broke starts again.
    void _fetch_ahead(const std::vector<std::uint64_t>& ids, std::size_t index);
    // The message ids[index] read as MIME, or why it could not be fetched or read (logged).
    std::optional<std::string> _fetch_message(const std::vector<std::uint64_t>& ids, std::size_t index,
                                              const std::string& mailbox_key, const MimeMessage::NameFilter& wanted,
                                              ParsedMessage& parsed);
    // Logs a message whose Date header cannot be read; the reason.
    std::string _log_date_failure(const std::string& mailbox_key, const std::string& email_id,
                                  const std::string& sender, const MimeMessage& message);
    // `meanwhile` runs once while the message's files are being written.
    DteOutcome _process_message_dtes(FileWriterPool& pool, const std::string& mailbox_key, const std::string& email_id,
                                     const std::string& sender, const MimeMessage& message, const MailDate& date,
                                     const Period& period, int number, AttachmentList attachments,
                                     const std::function<void()>& meanwhile,
                                     std::optional<std::vector<JsonReading>> readings);

    std::unique_ptr<ImapSession> session_;
    std::optional<std::set<std::string>> capabilities_;
    std::optional<int> message_limit_;
    bool supports_partial_ = false;
    std::string active_mailbox_server_id_;
    std::size_t fetch_ahead_next_ = 0;  // index of the next message whose fetch is to be sent
    std::deque<ReadAhead> read_ahead_;  // consecutive messages, oldest first
    // Reads the next message as MIME while this one is filed (one job at a
    // time); last, so it is stopped before what its jobs use.
    std::unique_ptr<TaskQueue> reader_;
};

}  // namespace merovan
