#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "merovan/models/mail/email_client_base.h"
#include "merovan/models/mail/mail_http_channel.h"
#include "merovan/models/mail/gmail_api_reader.h"
#include "merovan/utils/http/http_client.h"

namespace merovan {

// An error answer of the Gmail API: its HTTP status and Gmail's own error.
class GmailHttpError : public std::runtime_error {
public:
    GmailHttpError(int status, int code, std::string message, Json errors);
    int status() const { return status_; }
    int code() const { return code_; }
    const std::string& api_message() const { return message_; }
    const Json& errors() const { return errors_; }

private:
    int status_;
    int code_;
    std::string message_;
    Json errors_;
};

// The HTTP transport itself failed (connection, time-out, broken transfer).
class GmailTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client of Google accounts signed in with OAuth2: the Gmail REST API,
// version 1, with labels for mailboxes, a Gmail search text for the download
// window, paged message lists and attachments fetched one by one (small ones
// come inline). An access token that expires during the download is renewed
// in memory and not written back.
class GmailAPIClient : public EmailClientBase {
public:
    static constexpr std::array<int, 5> RETRYABLE_HTTP_CODES = {429, 500, 502, 503, 504};
    static constexpr std::array<std::string_view, 4> RETRYABLE_GMAIL_REASONS = {
        "backendError", "internalError", "rateLimitExceeded", "userRateLimitExceeded"};
    static constexpr int PAGE_SIZE = 500;
    static constexpr std::chrono::seconds HTTP_TIMEOUT{60};
    // Messages (each with its attachments) fetched side by side ahead of the
    // one being filed, on this many connections, at most PREFETCH_WINDOW ahead.
    static constexpr std::size_t PARALLEL_REQUESTS = 4;
    static constexpr std::size_t PREFETCH_WINDOW = 8;

    using EmailClientBase::EmailClientBase;
    ~GmailAPIClient() override;

    // A failure to get a valid token is not caught: it reaches the caller
    // (run() reports it as the account's fatal error).
    std::pair<bool, std::string> connect() override;
    void disconnect() override;
    MailboxList list_mailboxes() override;
    bool _is_retryable_error(const std::exception& error) override;

    // (HTTP status, code or the status, message or empty, errors or empty).
    static std::tuple<int, int, std::string, Json> _parse_gmail_error(int status, std::string_view body);
    static bool _is_mailbox_not_found_error(const std::exception& error);
    // The label found again by the key's name (see _repair_mailbox_by_name).
    std::optional<std::string> _resolve_mailbox_server_id(const std::string& mailbox_key, MailboxRecord& record);
    std::vector<std::string> _fetch_all_gmail_messages(const std::string& label_id, const std::string& query);
    // A message and the attachments it has by id, fetched ahead of its turn.
    struct FetchedAttachment {
        std::string attachment_id;
        std::string data;
        std::exception_ptr failure;  // rethrown when the attachment is taken
    };
    struct FetchedMessage {
        Json message;
        std::vector<FetchedAttachment> attachments;
    };
    // `fetched`: the attachments fetched ahead; any other is fetched now.
    AttachmentList _get_email_attachments(const std::string& message_id, const Json& payload,
                                          const std::vector<FetchedAttachment>* fetched = nullptr);

protected:
    Generator<DownloadEvent> _process_mailboxes(FileWriterPool& pool) override;

private:
    static const MailboxListingForm LABELS;

    std::string api(std::string_view path) const;
    // One GET through the retry rule; the parsed body of a success, else a thrown error.
    Json _execute_with_retry(const std::string& url, const HttpFields& query, std::string_view description,
                             MailHttpChannel channel = {});
    Json get_once(const std::string& url, const HttpFields& query, MailHttpChannel channel = {});
    // The access token for a request, renewed first when it expired; with
    // `refused`, the token a 401 refused, renewed unless another request did.
    std::string bearer_token(const std::optional<std::string>& refused = std::nullopt);
    void renew_in_memory();
    std::string _fetch_and_decode_attachment(const std::string& message_id, const std::string& attachment_id,
                                             const std::string& stored_name, MailHttpChannel channel = {});
    FetchedMessage _prefetch_message(const std::string& message_id, MailHttpChannel channel);

    // The steps of one mailbox's download.
    struct MessageOutcome {
        std::vector<DownloadEvent> events;
        std::optional<std::string> dte_failure;
        std::optional<std::string> mailbox_failure;  // abandons the rest of the mailbox
        std::string sender;
        std::string subject;
    };
    // The message itself, or why it could not be fetched (logged).
    std::optional<std::string> _fetch_message(const std::string& mailbox_key, const std::string& message_id,
                                              const std::function<FetchedMessage()>& take, FetchedMessage& message);
    MessageOutcome _process_message(FileWriterPool& pool, const std::string& mailbox_key, const std::string& message_id,
                                    int number, const FetchedMessage& message);
    void _log_mailbox_failure(const std::string& mailbox_key, const std::string& message_id,
                              const std::string& failure);

    std::unique_ptr<HttpClient> http_;
    std::vector<std::unique_ptr<HttpClient>> prefetch_http_;  // one per prefetch worker
    std::mutex token_mutex_;  // the account's token, read and renewed by the prefetch workers
};

}  // namespace merovan
