/*
 * Downloads mail attachments from Microsoft Graph. connect() prepares the headers and the
 * connection and probes the sign-in, after which folders can be listed and _process_mailboxes can
 * walk the selected mailboxes, yielding events as a coroutine. Requests go through
 * _graph_request_with_retry, which renews a refused token; paged() reaches it through
 * _graph_get_json and follows the page links. Workers with their own connections fetch attachments
 * ahead while the messages are filed in order. They share headers_ and the account's tokens with
 * the main flow, and token_mutex_ guards these during requests.
 */
#include "merovan/models/mail/microsoft_graph_client.h"

#include <algorithm>

#include "merovan/models/mail/file_writer_pool.h"
#include "merovan/models/mail/mail_date.h"
#include "merovan/models/mail/ordered_prefetcher.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

template <typename List, typename Value>
bool in(const List& list, const Value& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// "https://host:port" of an address, lower case; nothing without a scheme.
std::optional<std::string> origin_of(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    // The search starts behind "://", so those slashes do not end the origin. From
    // "Host:443/v1.0/me" behind the scheme, "host:443" is kept; the port is part of what is
    // compared.
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    return Utf8Utils::ascii_lowered(url.substr(0, end));
}

}  // namespace

// The base class is initialised first, so the what() text is put together before code and message
// are moved into the members.
GraphAPIError::GraphAPIError(int status, std::string code, std::string message, std::string inner)
    : std::runtime_error("Graph API " + std::to_string(status) + " [" + code + "]: " + message),
      status_code(status),
      error_code(std::move(code)),
      error_message(std::move(message)),
      inner_code(std::move(inner))
{
}

MicrosoftGraphClient::~MicrosoftGraphClient() = default;

// Folders: their long ids are logged by their ends; a failed listing is logged without a trace.
const EmailClientBase::MailboxListingForm MicrosoftGraphClient::FOLDERS{
    .service = "Graph",
    .entries = "folders",
    .not_found = &MicrosoftGraphClient::_is_mailbox_not_found_error,
    .skip_unnamed = true,
    .shown_old_id = [](std::string_view id) { return id.size() > 20 ? _obfuscate_id(id) : std::string(id); },
    .shown_new_id = [](std::string_view id) { return _obfuscate_id(id); },
    .failure_line = [](const std::string& mailbox_key, const std::string& error) {
        return "An error occurred while fetching emails from mailbox " + mailbox_key + ": " + error;
    },
    .failure_after_repair_line = [](const std::string& mailbox_key, const std::string& error) {
        return "An error occurred while fetching emails from mailbox " + mailbox_key + " after auto-repair: " + error;
    },
};

std::string MicrosoftGraphClient::_obfuscate_id(std::string_view id, std::size_t show)
{
    // An id no longer than both shown ends is returned whole, as cutting it would hide nothing.
    // With show 4, "ABCDEFGHIJ" becomes "ABCD...GHIJ", and eight characters or fewer stay as they
    // are.
    if (id.size() <= 2 * show)
        return std::string(id);
    return std::string(id.substr(0, show)) + "..." + std::string(id.substr(id.size() - show));
}

GraphAPIError MicrosoftGraphClient::_parse_graph_error(int status, std::string_view body)
{
    GraphApiReader::Error error = GraphApiReader::read_error(body);
    return GraphAPIError(status, std::move(error.code), std::move(error.message), std::move(error.inner_code));
}

// Builds the headers from the account's token, so it has to run again whenever that token changes.
// Without a token the header is "Bearer " with nothing behind it.
void MicrosoftGraphClient::set_headers()
{
    headers_ = HttpHeaders{{"Authorization", "Bearer " + account().access_token.value_or(std::string())},
                           {"Content-Type", "application/json"}};
}

bool MicrosoftGraphClient::is_graph_link(std::string_view url) const
{
    const std::optional<std::string> link = origin_of(url);
    const std::optional<std::string> graph = origin_of(settings().microsoft_graph);
    // Whole origins are compared, so a host that merely begins with Graph's name does not match.
    // Lowering the case keeps the length, which makes the origin's size the offset of the path in
    // the original address.
    return link && graph && link->starts_with("https://") && *link == *graph &&
           url.substr(link->size()).starts_with("/v1.0/");
}

// ---------------------------------------------------------------------------
// Requests

bool MicrosoftGraphClient::_refresh_access_token()
{
    // _graph_request_with_retry calls this with token_mutex_ held, so it takes no lock itself.
    // Failures end as a log entry and false, never as an exception derived from std::exception.
    try {
        if (!oauth2())
            throw OAuth2Error("The account does not sign in with OAuth2");
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(clock().now().time_since_epoch()).count();
        const OAuthTokenRecord record = oauth2()->get_valid_access_token(
            0, now, account().access_token.value_or(std::string()), account().refresh_token.value_or(std::string()),
            account().provider, account().email_address, account().business_id);
        // Checked before the account is touched, so an empty answer leaves the old tokens in
        // place.
        if (record.access_token.empty()) {
            logger().error("Token refresh returned an empty access token");
            return false;
        }
        account().access_token = record.access_token;
        // A renewal need not bring a new refresh token; the old one is then kept, or the next
        // renewal would have nothing to present.
        if (!record.refresh_token.empty())
            account().refresh_token = record.refresh_token;
        if (record.expires_at)
            account().expires_at = record.expires_at;
        // Comes after the account's update, because set_headers reads the token from there.
        set_headers();
        logger().info("Access token refreshed successfully");
        return true;
    } catch (const std::exception& e) {
        logger().error(std::string("Failed to refresh access token: ") + e.what(), true);
        return false;
    }
}

HttpHeaders MicrosoftGraphClient::current_headers()
{
    // Returns a copy made under the lock, so a request keeps one consistent set of headers while
    // another thread renews the token.
    std::lock_guard lock(token_mutex_);
    return headers_;
}

HttpResponse MicrosoftGraphClient::_graph_request_with_retry(const std::string& url, std::string_view description,
                                                             const HttpFields& query, MailHttpChannel channel)
{
    // A prefetch worker brings its own connection; other calls use the one connect() made, and
    // fail here before connect() or after disconnect().
    HttpClient* http = channel.http ? channel.http : http_.get();
    if (!http)
        throw GraphTransportError("Not connected");
    // Lives outside the lambda, so one call renews the token at most once, however many attempts
    // the retry helper makes.
    bool renewed = false;
    return _retry_on_transient_error(
        [&] {
            // Read anew on each attempt, so a retry picks up a token that was renewed in the
            // meantime.
            HttpHeaders headers = current_headers();
            auto send = [&] { return http->send(channel.get(url, query, headers, REQUEST_TIMEOUT)); };
            HttpResponse response = send();
            if (response.ok() && response.status == 401 && !renewed) {
                renewed = true;
                bool fresh = true;
                {
                    // The lock is held through the whole renewal. If two workers are refused with
                    // token A, the first renews it to B; the second waits, sees that headers_ no
                    // longer holds A, and sends again with B instead of renewing once more.
                    std::lock_guard lock(token_mutex_);
                    // A token another request renewed meanwhile is taken as it is.
                    if (headers_.get("Authorization") == headers.get("Authorization"))
                        fresh = _refresh_access_token();
                    // `send` refers to this variable, so the assignment is what puts the current
                    // token into the second request.
                    headers = headers_;
                }
                // When the renewal failed, the 401 answer is kept and returned to the caller.
                if (fresh)
                    response = send();
            }
            // Transport failures, server errors and 429 are thrown, so that the retry helper gets
            // to see them. Other statuses, such as 404 or a second 401, are returned, and the
            // caller decides what they mean.
            if (!response.ok())
                throw GraphTransportError(MailHttpChannel::transport_failure(response));
            if (response.status >= 500 || response.status == 429)
                throw _parse_graph_error(response.status, response.body);
            return response;
        },
        description);
}

Json MicrosoftGraphClient::_graph_get_json(const std::string& url, std::string_view description,
                                           const HttpFields& query, MailHttpChannel channel)
{
    // This loop repeats a request whose body did not parse. Each round goes through
    // _graph_request_with_retry, so failures of the request itself are dealt with there and do not
    // use up attempts here.
    for (int attempt = 1;; ++attempt) {
        const HttpResponse response = _graph_request_with_retry(url, description, query, channel);
        // Not repeated in this loop: a status other than 200 leaves as a GraphAPIError, whose code
        // _is_mailbox_not_found_error can examine.
        if (response.status != 200)
            throw _parse_graph_error(response.status, response.body);
        std::string error;
        if (std::optional<Json> body = MailHttpChannel::parse_answer(response.body, &error))
            return std::move(*body);
        if (attempt >= MAX_RETRIES)
            throw std::runtime_error("Truncated JSON response (" + std::to_string(response.body.size()) +
                                     " bytes): " + error);
        // The wait doubles each time: the base delay after the first attempt, twice that after the
        // second, four times after the third.
        const auto delay = RETRY_BASE_DELAY * (1 << (attempt - 1));
        logger().warning("[Retry] " + std::string(description) + " JSON parse failed (attempt " +
                         std::to_string(attempt) + "/" + std::to_string(MAX_RETRIES) + "): " + error +
                         ". Retrying in " + std::to_string(delay.count()) + "s...");
        // A sleep that reports false ends the call with DownloadStopped instead of another
        // attempt.
        if (!_sleep(delay))
            throw DownloadStopped();
    }
}

bool MicrosoftGraphClient::_is_retryable_error(const std::exception& error)
{
    // An answer from Graph is judged by its status and codes alone; the search for keywords
    // further down is for other exceptions.
    if (const auto* graph = dynamic_cast<const GraphAPIError*>(&error)) {
        if (!in(RETRYABLE_HTTP_CODES, graph->status_code))
            return false;
        // Either the outer or the inner code is enough. With no code at all, as when the body told
        // nothing, the status decides.
        if (graph->error_code.empty() || in(RETRYABLE_GRAPH_CODES, graph->error_code) ||
            (!graph->inner_code.empty() && in(RETRYABLE_GRAPH_CODES, graph->inner_code)))
            return true;
        // Reached when the status would allow a retry but neither code does; the warning records
        // why none follows.
        std::string line = "Non-retryable Graph API error " + std::to_string(graph->status_code) + " [" +
                           graph->error_code + "]: " + graph->error_message;
        if (!graph->inner_code.empty())
            line += " | inner: " + graph->inner_code;
        logger().warning(line);
        return false;
    }
    if (dynamic_cast<const GraphTransportError*>(&error))
        return true;
    // The text is lowered first, so "truncated json" matches the "Truncated JSON response" that
    // _graph_get_json throws.
    const std::string text = Utf8Utils::ascii_lowered(error.what());
    for (std::string_view keyword : {"timed out", "timeout", "connection reset", "connection aborted", "broken pipe",
                                     "failed to resolve", "max retries exceeded", "network is unreachable",
                                     "truncated json"})
        if (text.find(keyword) != std::string::npos)
            return true;
    return false;
}

std::vector<Json> MicrosoftGraphClient::paged(const std::string& first_url, const HttpFields& query,
                                              std::string_view description, MailHttpChannel channel)
{
    std::vector<Json> items;
    std::string url = first_url;
    HttpFields fields = query;
    // The bound ends the loop even if the links should lead round in a circle.
    for (int page = 0; page < 100000; ++page) {
        GraphApiReader::Page answer = GraphApiReader::read_page(_graph_get_json(url, description, fields, channel));
        // An empty page ends the walk even when it carries a further link.
        if (answer.items.empty())
            break;
        items.insert(items.end(), std::make_move_iterator(answer.items.begin()),
                     std::make_move_iterator(answer.items.end()));
        if (!answer.next_link)
            break;
        // The items gathered so far are still returned. A request that fails is different: its
        // exception passes through and the gathered items are lost, so a caller does not mistake a
        // broken listing for a complete one.
        if (!is_graph_link(*answer.next_link)) {
            // The bearer token goes to Graph only.
            logger().warning("A paging link that does not lead to Microsoft Graph was not followed");
            break;
        }
        url = *answer.next_link;
        fields.clear();  // the link carries its own query
    }
    return items;
}

// ---------------------------------------------------------------------------
// Sign-in and folders

std::pair<bool, std::string> MicrosoftGraphClient::connect()
{
    try {
        _current_access_token();
        set_headers();
        // Must exist before the test request below, which otherwise fails with "Not connected".
        http_ = std::make_unique<HttpClient>(HttpClientOptions{settings().ca_bundle, {}});
    } catch (const std::exception& e) {
        logger().error(std::string("Error connecting: ") + e.what());
        return connect_failed(ERROR_CONNECTION, std::string("Error connecting: ") + e.what());
    }
    try {
        // By the time a 401 arrives here a renewal of the token has been tried, so a status other
        // than 200 is reported as a failed sign-in. Transport failures, server errors and 429
        // arrive as exceptions and count as connection errors.
        const HttpResponse response = _graph_request_with_retry(graph_base() + "/me", "test connection");
        if (response.status == 200)
            return connect_succeeded();
        logger().error("Authentication failed: " + std::to_string(response.status));
        return connect_failed(ERROR_AUTHENTICATION, "Authentication failed: " + std::to_string(response.status));
    } catch (const std::exception& e) {
        logger().error(std::string("Request error during authentication: ") + e.what());
        return connect_failed(ERROR_CONNECTION, std::string("Request error during authentication: ") + e.what());
    }
}

void MicrosoftGraphClient::disconnect()
{
    if (!connected())
        return;
    // Drops the bearer token from memory held here along with the connections. Prefetch workers
    // use plain pointers to the clients in prefetch_http_, so none may be running at this point.
    headers_ = HttpHeaders{};
    http_.reset();
    prefetch_http_.clear();
}

void MicrosoftGraphClient::_fetch_all_mailfolders(const std::string& parent_id, const std::string& parent_name,
                                                  int depth, MailboxList& out)
{
    // The top folders are read at depth 0 and their children at depth 1; the limit bounds the
    // recursion and with it the number of requests.
    if (depth > MAX_FOLDER_DEPTH)
        return;
    // An empty parent id stands for the top level.
    const std::string url = parent_id.empty()
                                ? graph_base() + "/me/mailFolders"
                                : graph_base() + "/me/mailFolders/" + HttpClient::url_encode(parent_id) + "/childFolders";
    std::vector<Json> folders;
    try {
        folders = paged(url, {}, "fetch mailfolders");
    } catch (const std::exception& e) {
        // A failure at the top is logged here and leaves the list as it is. One below the top is
        // thrown to the enclosing call, which knows the parent folder and goes on with its
        // siblings.
        if (parent_id.empty()) {
            logger().error("Error fetching mailfolders from " + url + ": " + e.what());
            return;
        }
        throw;
    }
    for (const Json& item : folders) {
        const std::optional<GraphApiReader::Folder> folder = GraphApiReader::read_folder(item);
        if (!folder)
            continue;
        std::string name;
        // Top folders get the normalised key or their own name. Children get a path for display,
        // with the key of an inbox or sent parent replaced by its text: if text("inbox") is
        // "Inbox", the folder "Bills" below it becomes "Inbox/Bills". Deeper names already contain
        // a slash, so they no longer equal a key.
        if (parent_id.empty()) {
            name = mailbox_normalizer().normalize_mailbox_name(folder->display_name, true).value_or(folder->display_name);
        } else {
            std::string parent = parent_name;
            if (parent == "INBOX")
                parent = text("inbox");
            else if (parent == "SENT")
                parent = text("sent");
            name = parent + "/" + folder->display_name;
        }
        // Entered before the recursion, so a parent stands ahead of its children and stays listed
        // when reading them fails.
        out.set(folder->id, name);
        try {
            _fetch_all_mailfolders(folder->id, name, depth + 1, out);
        } catch (const std::exception& e) {
            logger().error("Error getting child mailboxes for " + folder->id + ": " + e.what());
        }
    }
}

MailboxList MicrosoftGraphClient::list_mailboxes()
{
    MailboxList out;
    try {
        // The empty parent and depth 0 start at the top folders. A failed top listing also gives
        // an empty list, and then the log tells the difference.
        _fetch_all_mailfolders({}, {}, 0, out);
    } catch (const std::exception& e) {
        logger().error(std::string("Error listing mailboxes: ") + e.what());
        return {};
    }
    return out;
}

bool MicrosoftGraphClient::_is_mailbox_not_found_error(const std::exception& error)
{
    // Other exceptions, such as a transport failure, do not count as a missing folder.
    const auto* graph = dynamic_cast<const GraphAPIError*>(&error);
    if (!graph)
        return false;
    // Status 404 is enough with any code; with another status the outer or the inner code has to
    // be on the list.
    return graph->status_code == 404 || in(MAILBOX_ACCESS_ERROR_CODES, graph->error_code) ||
           (!graph->inner_code.empty() && in(MAILBOX_ACCESS_ERROR_CODES, graph->inner_code));
}

std::optional<std::string> MicrosoftGraphClient::_resolve_mailbox_server_id(const std::string& mailbox_key,
                                                                            MailboxRecord& record)
{
    return _repair_mailbox_by_name(mailbox_key, record, FOLDERS);
}

// ---------------------------------------------------------------------------
// Messages

HttpFields MicrosoftGraphClient::_set_graph_params(const DownloadWindow& window)
{
    const std::string start = window.start.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    const std::string end = window.end.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    // The window includes its start and excludes its end: from 2025-12-01 to 2026-01-01 it takes
    // all of December but not a message received at midnight on 1 January. Messages without
    // attachments are filtered out by the server, so they do not count in the totals either.
    return {{"$filter", "receivedDateTime ge " + start + " and receivedDateTime lt " + end +
                            " and hasAttachments eq true"},
            {"$select", "id,subject,receivedDateTime,sender"},
            {"$top", std::to_string(PAGE_SIZE)},
            {"$orderby", "receivedDateTime desc"}};
}

std::vector<Json> MicrosoftGraphClient::_fetch_all_graph_messages(const std::string& folder_id,
                                                                  const HttpFields& query)
{
    try {
        return paged(graph_base() + "/me/mailFolders/" + HttpClient::url_encode(folder_id) + "/messages", query,
                     "fetch messages in " + _obfuscate_id(folder_id));
    } catch (const std::exception& e) {
        logger().error("Error fetching messages from mailbox " + _obfuscate_id(folder_id) + ": " + e.what(), true);
        // Thrown on after logging, because an empty list would look like a mailbox without
        // messages.
        throw;
    }
}

std::vector<Json> MicrosoftGraphClient::_fetch_all_attachments(const std::string& message_id, MailHttpChannel channel)
{
    try {
        // Message ids are encoded because they become one segment of the path. `channel` carries
        // the worker's connection and its cancel flag into each page's request.
        return paged(graph_base() + "/me/messages/" + HttpClient::url_encode(message_id) + "/attachments", {},
                     "fetch attachments for " + _obfuscate_id(message_id), channel);
    } catch (const std::exception& e) {
        logger().error("Error fetching attachments for message " + _obfuscate_id(message_id) + ": " + e.what(), true);
        // Thrown on, because _process_mailboxes passes over an empty list in silence and the
        // failure would go unreported.
        throw;
    }
}

AttachmentList MicrosoftGraphClient::_get_email_attachments(const std::vector<Json>& attachments) const
{
    AttachmentList out;
    for (const Json& item : attachments) {
        GraphApiReader::Attachment attachment = GraphApiReader::read_attachment(item);
        // An attachment that came without content has nothing to file and is left out.
        if (!attachment.content)
            continue;
        if (std::optional<std::string> name = _kept_attachment_name(attachment.name, attachment.media_type))
            out.push_back({std::move(*name), std::move(*attachment.content)});
    }
    // Works on the collected list as a whole, so it has to follow the loop. The result may be
    // empty, and _process_mailboxes then passes over the message.
    _drop_unless_json(out);
    return out;
}

std::string MicrosoftGraphClient::_log_date_failure(const std::string& mailbox_key,
                                                    const GraphApiReader::Message& message)
{
    const std::string& message_id = message.id;
    // The first text also covers a date that could be read but gave no period, since the caller
    // reports both cases through this method.
    const std::string reason = message.received ? "unreadable receivedDateTime: " + *message.received
                                                : std::string("the message has no receivedDateTime");
    logger().error("Error parsing date for email ID " + message_id + " in mailbox " + mailbox_key + ": " + reason);
    // Handed over as a function, so the detailed line is put together only if it is called for.
    _log_detailed_email_error([&] {
        return detailed_line("Date parse error", {{"mailbox", mailbox_key},
                                                  {"email_id", message_id},
                                                  {"sender", message.sender},
                                                  {"subject", message.subject},
                                                  {"date", message.received.value_or("")},
                                                  {"reason", reason}});
    });
    return reason;
}

std::optional<std::string> MicrosoftGraphClient::_fetch_message_attachments(
    const std::string& mailbox_key, const GraphApiReader::Message& message,
    const std::function<std::vector<Json>()>& take, std::vector<Json>& listed)
{
    const std::string& message_id = message.id;
    std::optional<std::string> fetch_error;
    try {
        // Assigned only when take() succeeds, so `listed` keeps its former content on a failure.
        listed = take();
    } catch (const std::exception& e) {
        // The reason is returned rather than thrown because the caller is a coroutine, and
        // co_yield is not allowed inside a catch block. The caller yields its error event once
        // this has returned.
        fetch_error = e.what();
        // Logged here, where the failure's trace is at hand.
        logger().error("Error fetching attachments for email ID " + message_id + " in mailbox " + mailbox_key + ": " +
                       *fetch_error);
        _log_detailed_email_error(
            [&] {
                return detailed_line("Attachment fetch error", {{"mailbox", mailbox_key},
                                                                {"email_id", message_id},
                                                                {"sender", message.sender},
                                                                {"subject", message.subject},
                                                                {"reason", *fetch_error}});
            },
            true);
    }
    return fetch_error;
}

MicrosoftGraphClient::DteOutcome MicrosoftGraphClient::_process_message_dtes(FileWriterPool& pool,
                                                                             const std::string& mailbox_key,
                                                                             const GraphApiReader::Message& message,
                                                                             const MailDate& date,
                                                                             const Period& period, int number,
                                                                             AttachmentList attachments)
{
    const std::string& message_id = message.id;
    DteOutcome outcome;
    // The names are taken before the attachments are moved into process_dtes below.
    outcome.dte_names = _extract_dte_filenames(attachments);
    const DteLogSubject logged{mailbox_key, message_id, message.sender, message.subject, outcome.dte_names};
    _log_processing_dte_email(logged);
    try {
        process_dtes(pool, std::move(attachments), {date.text(), message.sender}, period, message_id, mailbox_key,
                     number, outcome.events);
    } catch (const std::exception& e) {
        // Events collected before the failure stay in the outcome, so the caller can report both.
        // As with the attachments, the failure is returned because a catch block cannot yield.
        outcome.dte_failure = e.what();
        _log_dte_failure(logged, *outcome.dte_failure);
    }
    return outcome;
}

Generator<DownloadEvent> MicrosoftGraphClient::_process_mailboxes(FileWriterPool& pool)
{
    // A coroutine keeps `pool` as a reference, so the pool has to live until the generator is
    // finished or destroyed.
    for (auto& selected : account().mailboxes_selected) {
        // Named copies: lambdas below capture them (clang 14 cannot capture structured bindings).
        const std::string mailbox_key = selected.first;
        MailboxRecord& record = selected.second;
        // Without a stored server id the mailbox's key is tried as the folder id.
        const std::string folder_id = record.server_id.value_or(mailbox_key);
        if (folder_id.empty()) {
            co_yield DownloadEvent::error("Mailbox " + folder_id + " not found", mailbox_key);
            continue;
        }
        const DownloadWindow window =
            get_periods(mailbox_key, account_folder(), account().target, account().item_treeview_email_selected);
        const HttpFields query = _set_graph_params(window);

        // The id arrives as an argument instead of being captured, so the same query can be sent
        // again with another id after a repair. `record` is passed along with FOLDERS for that
        // purpose.
        const auto listing = _list_mailbox_messages(
            mailbox_key, record, FOLDERS, [&](const std::string& id) { return _fetch_all_graph_messages(id, query); });
        if (std::optional<DownloadEvent> end = listing.end_event(mailbox_key)) {
            co_yield std::move(*end);
            continue;
        }
        const std::vector<Json>& messages = listing.messages;
        const int total = static_cast<int>(messages.size());
        co_yield DownloadEvent::init(mailbox_key, total);

        // The attachments of the next messages are fetched side by side while
        // this one is filed; each is taken, and its failure reported, at its turn.
        while (prefetch_http_.size() < PARALLEL_REQUESTS)
            prefetch_http_.push_back(std::make_unique<HttpClient>(HttpClientOptions{settings().ca_bundle, {}}));
        // Declared after `messages`, so it is destroyed before the list its workers read. They
        // also refer to prefetch_http_, which is filled up beforehand and must not change while
        // they run.
        OrderedPrefetcher<std::vector<Json>> ahead(
            messages.size(), PARALLEL_REQUESTS, PREFETCH_WINDOW,
            [this, &messages](std::size_t i, std::size_t worker, const std::atomic<bool>& cancelled) {
                // Only for a message whose turn asks for them: one with an id and a readable date.
                const std::optional<GraphApiReader::Message> message = GraphApiReader::read_message(messages[i]);
                // The same test on id and date as in the loop below, which reports such messages
                // without taking their attachments; this saves the request.
                if (!message || !message->received || !MailDate::from_iso_utc(*message->received))
                    return std::vector<Json>{};
                // Each worker uses the connection at its own index, so no two of them share a
                // client.
                return _fetch_all_attachments(message->id, MailHttpChannel{prefetch_http_[worker].get(), &cancelled});
            });

        int consecutive_errors = 0;
        for (int index = 0; index < total; ++index) {
            const int number = index + 1;
            const std::optional<GraphApiReader::Message> message =
                GraphApiReader::read_message(messages[std::size_t(index)]);
            const std::string message_id = message ? message->id : std::string();
            // Sent before the message is examined, so the count moves on for skipped messages too.
            co_yield DownloadEvent::progress_of(mailbox_key, message_id, number, total);
            if (!message)
                continue;

            const std::optional<MailDate> date =
                message->received ? MailDate::from_iso_utc(*message->received) : std::nullopt;
            const std::optional<Period> period = date ? date->period() : std::nullopt;
            if (!date || !period) {
                const std::string reason = _log_date_failure(mailbox_key, *message);
                co_yield DownloadEvent::error("Error parsing date for email ID " + message_id + ": " + reason,
                                              mailbox_key);
                continue;
            }

            std::vector<Json> listed;
            // take() is asked for rising indexes, with gaps where a message was skipped above. It
            // hands over the attachments fetched ahead or throws the failure of that fetch.
            const std::optional<std::string> fetch_error = _fetch_message_attachments(
                mailbox_key, *message, [&] { return ahead.take(std::size_t(index)); }, listed);
            if (fetch_error) {
                co_yield DownloadEvent::error("Error fetching attachments for email ID " + message_id + ": " +
                                                  *fetch_error,
                                              mailbox_key);
                // When this returns an event, too many fetches have failed in a row; the break
                // gives up the remaining messages, and leaving the block destroys the prefetcher.
                if (std::optional<DownloadEvent> abandon = _count_consecutive_error(consecutive_errors, mailbox_key)) {
                    co_yield std::move(*abandon);
                    break;
                }
                continue;
            }
            // A message without attachments leaves the error count untouched; just a list that
            // brought something sets it back to 0.
            if (listed.empty())
                continue;
            consecutive_errors = 0;
            AttachmentList attachments = _get_email_attachments(listed);
            // Frees the JSON with the encoded contents before the filing starts, so the raw and
            // the decoded attachments are not both held meanwhile.
            listed.clear();
            if (attachments.empty())
                continue;
            DteOutcome outcome =
                _process_message_dtes(pool, mailbox_key, *message, *date, *period, number, std::move(attachments));
            // The events come first and the failure after them, in the order in which they arose.
            for (DownloadEvent& event : outcome.events)
                co_yield std::move(event);
            if (outcome.dte_failure) {
                co_yield DownloadEvent::error(
                    "Error processing DTE for email ID " + message_id + ": " + *outcome.dte_failure, mailbox_key);
            }
        }
        // Runs once the messages of this mailbox are done with. A failure is reported as an event,
        // and the next mailbox still gets its turn.
        if (std::optional<std::string> failure = _mark_mailbox_synchronized(mailbox_key))
            co_yield DownloadEvent::error(*failure, mailbox_key);
    }
}

}  // namespace merovan
