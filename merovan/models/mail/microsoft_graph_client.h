#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/models/mail/email_client_base.h"
#include "merovan/models/mail/mail_http_channel.h"
#include "merovan/models/mail/graph_api_reader.h"
#include "merovan/utils/http/http_client.h"

namespace merovan {

struct MailDate;
class Period;

// An error answer of Microsoft Graph.
class GraphAPIError : public std::runtime_error {
public:
    GraphAPIError(int status_code, std::string error_code, std::string error_message, std::string inner_code = {});
    int status_code;
    std::string error_code;
    std::string error_message;
    std::string inner_code;
};

// The HTTP transport itself failed (connection, time-out, broken transfer).
class GraphTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client of Microsoft accounts signed in with OAuth2: Microsoft Graph,
// version 1.0, with plain HTTPS GETs carrying the bearer token. Mail folders
// stand for mailboxes (child folders named "Parent/Child" in the catalogue's
// language), a date and attachment filter selects the messages, and each
// message's attachments come with their content. A 401 renews the token
// once per call and the new token is written back to the business. Paging
// links are followed only when they are https on the configured Graph host,
// so the bearer token goes nowhere else.
class MicrosoftGraphClient : public EmailClientBase {
public:
    static constexpr std::chrono::seconds REQUEST_TIMEOUT{60};
    static constexpr std::array<int, 5> RETRYABLE_HTTP_CODES = {429, 500, 502, 503, 504};
    static constexpr std::array<std::string_view, 7> RETRYABLE_GRAPH_CODES = {
        "timeout",           "UnknownError",       "ErrorServerBusy",     "generalException",
        "ServiceUnavailable", "serviceUnavailable", "activityLimitReached"};
    static constexpr std::array<std::string_view, 11> MAILBOX_ACCESS_ERROR_CODES = {
        "NotFound",          "AccessDenied",        "itemNotFound",        "RequestFailure",
        "invalidIdFormat",   "ErrorAccessDenied",   "ErrorItemNotFound",   "ErrorFolderNotFound",
        "ErrorInvalidRequest", "ErrorInvalidIdMalformed", "ErrorInternalServerError"};
    static constexpr int PAGE_SIZE = 500;
    static constexpr int MAX_FOLDER_DEPTH = 16;
    // The attachments of the next messages are fetched side by side while
    // one is filed, on this many connections, at most PREFETCH_WINDOW ahead.
    static constexpr std::size_t PARALLEL_REQUESTS = 4;
    static constexpr std::size_t PREFETCH_WINDOW = 8;


    using EmailClientBase::EmailClientBase;
    ~MicrosoftGraphClient() override;

    std::pair<bool, std::string> connect() override;
    void disconnect() override;
    MailboxList list_mailboxes() override;
    bool _is_retryable_error(const std::exception& error) override;

    static std::string _obfuscate_id(std::string_view id, std::size_t show = 8);
    static GraphAPIError _parse_graph_error(int status, std::string_view body);
    bool _refresh_access_token();
    // One GET through the retry rule with one token renewal per call.
    HttpResponse _graph_request_with_retry(const std::string& url, std::string_view description,
                                           const HttpFields& query = {}, MailHttpChannel channel = {});
    // The parsed body of a 200 answer; a cut-off body is read again twice.
    Json _graph_get_json(const std::string& url, std::string_view description, const HttpFields& query = {},
                         MailHttpChannel channel = {});
    static bool _is_mailbox_not_found_error(const std::exception& error);
    // The folder found again by the key's name (see _repair_mailbox_by_name).
    std::optional<std::string> _resolve_mailbox_server_id(const std::string& mailbox_key, MailboxRecord& record);
    std::vector<Json> _fetch_all_attachments(const std::string& message_id, MailHttpChannel channel = {});
    std::vector<Json> _fetch_all_graph_messages(const std::string& folder_id, const HttpFields& query);
    static HttpFields _set_graph_params(const DownloadWindow& window);
    AttachmentList _get_email_attachments(const std::vector<Json>& attachments) const;

    std::string graph_base() const { return settings().microsoft_graph + "/v1.0"; }
    const HttpHeaders& headers() const { return headers_; }

protected:
    Generator<DownloadEvent> _process_mailboxes(FileWriterPool& pool) override;

private:
    static const MailboxListingForm FOLDERS;

    // Every item of a paged listing; links elsewhere than Graph end it.
    std::vector<Json> paged(const std::string& first_url, const HttpFields& query, std::string_view description,
                            MailHttpChannel channel = {});
    // The request headers as they stand (the prefetch workers read them while a renewal may change them).
    HttpHeaders current_headers();
    bool is_graph_link(std::string_view url) const;
    void _fetch_all_mailfolders(const std::string& parent_id, const std::string& parent_name, int depth,
                                MailboxList& out);
    void set_headers();

    // The steps of one mailbox's download.
    struct DteOutcome {
        std::vector<std::string> dte_names;
        std::vector<DownloadEvent> events;
        std::optional<std::string> dte_failure;
    };
    // Logs a message whose date cannot be read; the reason.
    std::string _log_date_failure(const std::string& mailbox_key, const GraphApiReader::Message& message);
    // The message's attachment items, or why they could not be fetched (logged).
    std::optional<std::string> _fetch_message_attachments(const std::string& mailbox_key,
                                                          const GraphApiReader::Message& message,
                                                          const std::function<std::vector<Json>()>& take,
                                                          std::vector<Json>& listed);
    DteOutcome _process_message_dtes(FileWriterPool& pool, const std::string& mailbox_key,
                                     const GraphApiReader::Message& message, const MailDate& date, const Period& period,
                                     int number, AttachmentList attachments);

    std::unique_ptr<HttpClient> http_;
    std::vector<std::unique_ptr<HttpClient>> prefetch_http_;  // one per prefetch worker
    std::mutex token_mutex_;  // the token and headers_, renewed while prefetch workers read them
    HttpHeaders headers_;
};

}  // namespace merovan
