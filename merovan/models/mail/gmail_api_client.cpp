/*
 * Downloads mail over the Gmail REST API: it signs in, lists labels, lists the messages of each
 * selected label within a date window, and passes their attachments on for filing. Requests go
 * through get_once, which adds the bearer token and turns bad answers into GmailHttpError or
 * GmailTransportError; the two error classes drive the retry and missing-label tests.
 * _process_mailboxes is the main path: worker threads run _prefetch_message ahead of time, while
 * the coroutine takes the results in list order, files them and yields events. The workers and the
 * coroutine share the account's access token, guarded by token_mutex_. connect() must succeed
 * before the label and message listings, since they use http_.
 */
#include "merovan/models/mail/gmail_api_client.h"

#include <algorithm>

#include "merovan/models/mail/file_writer_pool.h"
#include "merovan/models/mail/mail_date.h"
#include "merovan/models/mail/ordered_prefetcher.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

std::string reasons_text(const Json& errors)
{
    return JsonUtils::dump(errors, JsonUtils::Form::Spaced);
}

}  // namespace

// Labels: their ids are logged as they are; a failed listing is logged with its trace.
const EmailClientBase::MailboxListingForm GmailAPIClient::LABELS{
    .service = "Gmail",
    .entries = "labels",
    .not_found = &GmailAPIClient::_is_mailbox_not_found_error,
    .failure_line = [](const std::string& mailbox_key, const std::string& error) {
        return "Unhandled mailbox loop error in " + mailbox_key + ": " + error;
    },
    .failure_after_repair_line = [](const std::string& mailbox_key, const std::string& error) {
        return "Error fetching messages after Gmail mailbox auto-repair for " + mailbox_key + ": " + error;
    },
    .failures_with_trace = true,
};

// The base class is initialised before the members, so the text for what() is built while message
// still holds its value; only afterwards is it moved into message_.
GmailHttpError::GmailHttpError(int status, int code, std::string message, Json errors)
    : std::runtime_error("Gmail API " + std::to_string(status) + ": " + message),
      status_(status),
      code_(code),
      message_(std::move(message)),
      errors_(std::move(errors))
{
}

GmailAPIClient::~GmailAPIClient() = default;

// The path must begin with a slash: "/labels" gives the configured host followed by
// "/gmail/v1/users/me/labels". In the Gmail API "me" stands for the user the token belongs to, so
// no address is put into the URL.
std::string GmailAPIClient::api(std::string_view path) const
{
    return settings().gmail_api + "/gmail/v1/users/me" + std::string(path);
}

// ---------------------------------------------------------------------------
// Requests

void GmailAPIClient::renew_in_memory()
{
    // The credentials renew themselves; the renewal stays in this download.
    const std::string refresh = account().refresh_token.value_or(std::string());
    // Runs with token_mutex_ held by bearer_token, because it writes the account's token fields.
    // Having nothing to renew with is reported as a 401 GmailHttpError, so callers handle it like
    // a refusal by the server.
    if (refresh.empty() || !oauth2())
        throw GmailHttpError(401, 401, "The access token expired and there is no refresh token", Json::array());
    const Json answer = oauth2()->access_token_fetch(account().provider, refresh, account().email_address,
                                                     OAuth2Model::Grant::refresh_token);
    account().access_token = JsonUtils::get_string(answer, "access_token");
    if (const Json* at = JsonUtils::find(answer, "expires_at"); at && at->is_number_integer())
        account().expires_at = at->get<std::int64_t>();
}

// Without an argument, returns the current token, renewing it first if its expiry has passed. With
// the token a server has just refused, renews only if that token is still the current one.
std::string GmailAPIClient::bearer_token(const std::optional<std::string>& refused)
{
    // The lock is held through the renewal itself, so requests that fail together cause one
    // renewal. If two workers are refused with token A, the first renews it to B; the second then
    // gets the lock, sees that B differs from A and returns B without another renewal.
    std::lock_guard lock(token_mutex_);
    // Whole seconds since the epoch, the unit expires_at is compared in. An account with no
    // expires_at is never renewed on time alone, only after a refusal.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock().now().time_since_epoch()).count();
    const std::string current = account().access_token.value_or(std::string());
    // A token another request renewed already is taken as it is.
    if (refused ? *refused == current : account().expires_at && *account().expires_at <= now)
        renew_in_memory();
    return account().access_token.value_or(std::string());
}

// Makes one logical request: at most two sends, the second only after a 401. It throws
// GmailTransportError when no usable answer arrived and GmailHttpError when the server answered
// with a failure status.
Json GmailAPIClient::get_once(const std::string& url, const HttpFields& query, MailHttpChannel channel)
{
    // A prefetch worker passes its own client in the channel; calls without one use http_, which
    // exists only between connect() and disconnect().
    HttpClient* http = channel.http ? channel.http : http_.get();
    if (!http)
        throw GmailTransportError("Not connected");
    // The token is a parameter, so that the second send builds its Authorization header anew with
    // the renewed token.
    auto send = [&](const std::string& token) {
        return http->send(channel.get(url, query, {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}},
                                      HTTP_TIMEOUT));
    };
    std::string token = bearer_token();
    HttpResponse response = send(token);
    // A token can be refused before its recorded expiry, so a 401 earns one renewal and one more
    // send. A second 401 is not renewed again: it falls through to the status check below and is
    // thrown. Without a refresh token the first 401 goes there directly.
    if (response.ok() && response.status == 401 && account().refresh_token && !account().refresh_token->empty()) {
        token = bearer_token(token);
        response = send(token);
    }
    if (!response.ok())
        throw GmailTransportError(MailHttpChannel::transport_failure(response));
    if (!response.is_success()) {
        auto [status, code, message, errors] = _parse_gmail_error(response.status, response.body);
        throw GmailHttpError(status, code, std::move(message), std::move(errors));
    }
    std::string parse_error;
    // A success status with a body that does not parse is thrown as a transport error, which
    // _is_retryable_error counts as transient, so a damaged answer can be asked for again.
    std::optional<Json> body = MailHttpChannel::parse_answer(response.body, &parse_error);
    if (!body)
        throw GmailTransportError("Unreadable answer of the Gmail API: " + parse_error);
    return std::move(*body);
}

Json GmailAPIClient::_execute_with_retry(const std::string& url, const HttpFields& query, std::string_view description,
                                         MailHttpChannel channel)
{
    // The lambda calls get_once afresh on each attempt, so a later attempt picks up a token that
    // another thread renewed in the meantime.
    return _retry_on_transient_error([&] { return get_once(url, query, channel); }, description);
}

std::tuple<int, int, std::string, Json> GmailAPIClient::_parse_gmail_error(int status, std::string_view body)
{
    const GmailApiReader::Error error = GmailApiReader::read_error(body);
    // An error body that cannot be read, such as a proxy's HTML page, still gives a full result:
    // the HTTP status doubles as the code, and the empty array lets callers loop over the reasons
    // without a special case.
    if (!error.readable)
        return {status, status, "HTTP status " + std::to_string(status), Json::array()};
    // A code of 0 counts as absent and is replaced by the HTTP status, so a 503 whose body carries
    // no code is reported as 503/503.
    return {status, error.code ? error.code : status, error.message, error.errors};
}

// Sorts errors by type first: HTTP errors by status and reason, transport errors as transient
// without further test, and other exceptions by words in their text.
bool GmailAPIClient::_is_retryable_error(const std::exception& error)
{
    if (const auto* http = dynamic_cast<const GmailHttpError*>(&error)) {
        if (std::find(RETRYABLE_HTTP_CODES.begin(), RETRYABLE_HTTP_CODES.end(), http->status()) !=
            RETRYABLE_HTTP_CODES.end())
            return true;
        // The status alone does not settle it: an answer whose status is not in
        // RETRYABLE_HTTP_CODES is still retried if one of its entries gives a reason listed in
        // RETRYABLE_GMAIL_REASONS.
        if (http->errors().is_array())
            for (const Json& entry : http->errors())
                if (std::find(RETRYABLE_GMAIL_REASONS.begin(), RETRYABLE_GMAIL_REASONS.end(),
                              JsonUtils::get_string(entry, "reason")) != RETRYABLE_GMAIL_REASONS.end())
                    return true;
        logger().warning("Non-retryable Gmail API error " + std::to_string(http->status()) + "/" +
                         std::to_string(http->code()) + ": " + http->api_message() +
                         " | details: " + reasons_text(http->errors()));
        // The decision for an HTTP error ends here, so a word like "timeout" in the server's
        // message cannot make it retryable through the keyword search below.
        return false;
    }
    if (dynamic_cast<const GmailTransportError*>(&error))
        return true;
    // The keywords are in lower case, so the text is lowered first: "Connection reset by peer"
    // then matches "connection reset".
    const std::string text = Utf8Utils::ascii_lowered(error.what());
    for (std::string_view keyword : {"timed out", "timeout", "connection reset", "connection aborted", "broken pipe"})
        if (text.find(keyword) != std::string::npos)
            return true;
    return false;
}

// Tells whether a failure points at the label itself. LABELS hands this function to the shared
// listing code as its "not found" test, so widening it makes more failures count as a missing
// label.
bool GmailAPIClient::_is_mailbox_not_found_error(const std::exception& error)
{
    const auto* http = dynamic_cast<const GmailHttpError*>(&error);
    // Only 400 and 404 can mean a missing label; a 401, 403 or 5xx is ruled out here whatever
    // reason or message it carries.
    if (!http || (http->status() != 400 && http->status() != 404))
        return false;
    if (http->errors().is_array())
        for (const Json& entry : http->errors()) {
            const std::string reason = JsonUtils::get_string(entry, "reason");
            if (reason == "notFound" || reason == "invalidArgument" || reason == "failedPrecondition")
                return true;
        }
    // When no reason matched, the wording decides. "Invalid label: X" matches the first test, and
    // "Label X not found" the second, which needs both words but not side by side; "Message not
    // found" matches neither.
    const std::string message = Utf8Utils::ascii_lowered(http->api_message());
    return message.find("invalid label") != std::string::npos ||
           (message.find("label") != std::string::npos && message.find("not found") != std::string::npos);
}

// ---------------------------------------------------------------------------
// Sign-in and labels

std::pair<bool, std::string> GmailAPIClient::connect()
{
    _current_access_token();
    try {
        http_ = std::make_unique<HttpClient>(HttpClientOptions{settings().ca_bundle, {}});
        // The answer is thrown away: the request serves to prove that the network, the
        // certificates and the token work. It is sent once, without _execute_with_retry, so a
        // failure is reported at once.
        get_once(api("/labels"), {});
        return connect_succeeded();
    } catch (const std::exception& e) {
        // Dropping the client after a failed sign-in makes later requests through it stop with
        // "Not connected" instead of using a half-made connection.
        http_.reset();
        return connect_failed(ERROR_CONNECTION, std::string("Error connecting: ") + e.what());
    }
}

void GmailAPIClient::disconnect()
{
    if (connected()) {
        http_.reset();
        prefetch_http_.clear();
    }
}

// Gathers the labels page by page and is all or nothing: if any page fails, those already read are
// dropped and the list comes back empty, with the reason in the log only.
MailboxList GmailAPIClient::list_mailboxes()
{
    MailboxList labels;
    try {
        std::optional<std::string> token;
        // Paging stops at a page without entries or without a next token; the bound of 1000 ends
        // the loop even if the server keeps handing out tokens.
        for (int page = 0; page < 1000; ++page) {
            HttpFields query;
            if (token)
                query.emplace_back("pageToken", *token);
            const Json answer = get_once(api("/labels"), query);
            std::size_t count = 0;
            token = GmailApiReader::read_labels_page(answer, labels, count);
            if (count == 0 || !token)
                break;
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error listing mailboxes: ") + e.what());
        return {};
    }
    return labels;
}

std::optional<std::string> GmailAPIClient::_resolve_mailbox_server_id(const std::string& mailbox_key,
                                                                      MailboxRecord& record)
{
    return _repair_mailbox_by_name(mailbox_key, record, LABELS);
}

// ---------------------------------------------------------------------------
// Messages

std::vector<std::string> GmailAPIClient::_fetch_all_gmail_messages(const std::string& label_id,
                                                                   const std::string& query)
{
    // Collects the ids in the order the server lists them, and that order becomes the download
    // order. Each page repeats the same label and query, with the token of the page before it.
    std::vector<std::string> ids;
    try {
        std::optional<std::string> token;
        for (;;) {
            HttpFields fields = {{"labelIds", label_id}, {"q", query}, {"maxResults", std::to_string(PAGE_SIZE)}};
            if (token)
                fields.emplace_back("pageToken", *token);
            const Json answer = _execute_with_retry(api("/messages"), fields, "list messages in " + label_id);
            GmailApiReader::Page page = GmailApiReader::read_messages_page(answer);
            if (page.ids.empty())
                break;
            ids.insert(ids.end(), page.ids.begin(), page.ids.end());
            if (!page.next_page_token)
                break;
            token = std::move(page.next_page_token);
        }
    } catch (const std::exception& e) {
        logger().error("Error fetching messages from mailbox " + label_id + ": " + e.what());
        // Rethrown so that the caller can examine the error and the ids gathered so far are not
        // mistaken for the complete list.
        throw;
    }
    return ids;
}

std::string GmailAPIClient::_fetch_and_decode_attachment(const std::string& message_id,
                                                         const std::string& attachment_id,
                                                         const std::string& stored_name, MailHttpChannel channel)
{
    // The ids are encoded because they become path segments, where a reserved character would
    // change the address.
    const Json answer =
        _execute_with_retry(api("/messages/" + HttpClient::url_encode(message_id) + "/attachments/" +
                                HttpClient::url_encode(attachment_id)),
                            {}, "get attachment " + stored_name + " from " + message_id, channel);
    const std::string data = JsonUtils::get_string(answer, "data");
    // Missing or empty data is not an error here; _get_email_attachments leaves out an attachment
    // that comes back empty.
    if (data.empty())
        return {};
    const std::optional<std::string> bytes = GmailApiReader::decode_data(data);
    // Decoding happens after the retry wrapper has returned, so undecodable data is not requested
    // again.
    if (!bytes)
        throw std::runtime_error("The attachment " + stored_name + " is not Base64url data");
    return *bytes;
}

// Builds the attachment list of one message from its parts. Prefetched contents are used where
// present; with fetched null, or for an id not in it, the attachment is downloaded here through
// http_.
AttachmentList GmailAPIClient::_get_email_attachments(const std::string& message_id, const Json& payload,
                                                      const std::vector<FetchedAttachment>* fetched)
{
    AttachmentList out;
    for (const GmailApiReader::PartRef& part : GmailApiReader::collect_parts(payload)) {
        std::optional<std::string> name = _kept_attachment_name(part.file_name, part.mime_type);
        if (!name)
            continue;
        std::string data;
        if (part.attachment_id) {
            const FetchedAttachment* ready = nullptr;
            if (fetched)
                for (const FetchedAttachment& a : *fetched)
                    if (a.attachment_id == *part.attachment_id)
                        ready = &a;
            // A download that failed on a worker thread surfaces here, at the message's turn,
            // exactly as if it had been made now. In _process_message that ends the mailbox.
            if (ready && ready->failure)
                std::rethrow_exception(ready->failure);
            data = ready ? ready->data : _fetch_and_decode_attachment(message_id, *part.attachment_id, *name);
        } else if (part.inline_data) {
            const std::optional<std::string> bytes = GmailApiReader::decode_data(*part.inline_data);
            if (!bytes)
                throw std::runtime_error("The attachment " + *name + " is not Base64url data");
            data = *bytes;
        } else {
            continue;
        }
        if (data.empty())
            continue;
        out.push_back({std::move(*name), std::move(data)});
    }
    _drop_unless_json(out);
    return out;
}

// Runs on a worker thread, so it returns everything in its result and sends through the worker's
// own channel. A failure to get the message itself leaves as an exception, which costs only that
// message; a failed attachment is stored in the result and raised later by _get_email_attachments.
GmailAPIClient::FetchedMessage GmailAPIClient::_prefetch_message(const std::string& message_id, MailHttpChannel channel)
{
    FetchedMessage out;
    out.message = _execute_with_retry(api("/messages/" + HttpClient::url_encode(message_id)), {},
                                      "get message " + message_id, channel);
    const Json* payload = JsonUtils::find(out.message, "payload");
    // A message without a payload is returned as it is; _process_message raises the error at the
    // message's turn.
    if (!payload || !payload->is_object())
        return out;
    // The attachments as the message's turn takes them, up to the first that fails.
    for (const GmailApiReader::PartRef& part : GmailApiReader::collect_parts(*payload)) {
        // The same name filter over the same order of parts as in _get_email_attachments. If the
        // two drift apart, attachments are either fetched for nothing or fetched one at a time
        // during filing.
        const std::optional<std::string> name = _kept_attachment_name(part.file_name, part.mime_type);
        if (!name || !part.attachment_id)
            continue;
        FetchedAttachment attachment;
        attachment.attachment_id = *part.attachment_id;
        try {
            attachment.data = _fetch_and_decode_attachment(message_id, *part.attachment_id, *name, channel);
        } catch (const std::exception&) {
            attachment.failure = std::current_exception();
        }
        const bool failed = attachment.failure != nullptr;
        out.attachments.push_back(std::move(attachment));
        // _get_email_attachments rethrows at this same part, so anything after it would be
        // downloaded and never used.
        if (failed)
            break;
    }
    return out;
}

// Returns the reason of a failure, or nothing when message has been filled. The callable take
// hides where the message comes from; its exceptions are caught and logged here.
std::optional<std::string> GmailAPIClient::_fetch_message(const std::string& mailbox_key,
                                                          const std::string& message_id,
                                                          const std::function<FetchedMessage()>& take,
                                                          FetchedMessage& message)
{
    std::optional<std::string> fetch_error;
    try {
        message = take();
        // An empty answer arrives without an exception, so it is tested for and then counted as a
        // fetch failure like the others.
        if (!message.message.is_object() || message.message.empty()) {
            logger().error("Message fetch returned empty response | mailbox: " + mailbox_key +
                           " | email_id: " + message_id);
            fetch_error = "empty response";
        }
    } catch (const std::exception& e) {
        logger().error("Error fetching email ID " + message_id + " in mailbox " + mailbox_key + ": " + e.what());
        const std::string reason = e.what();
        _log_detailed_email_error(
            [&] {
                return detailed_line("Message fetch error",
                                     {{"mailbox", mailbox_key}, {"email_id", message_id}, {"reason", reason}});
            },
            true);
        fetch_error = reason;
    }
    return fetch_error;
}

// Reports failures through the outcome at two levels. One raised while the DTEs are processed sets
// dte_failure, and the mailbox goes on; any other standard exception sets mailbox_failure, and the
// caller stops the mailbox.
GmailAPIClient::MessageOutcome GmailAPIClient::_process_message(FileWriterPool& pool, const std::string& mailbox_key,
                                                                const std::string& message_id, int number,
                                                                const FetchedMessage& fetched)
{
    MessageOutcome outcome;
    const Json& message = fetched.message;
    try {
        const Json* payload = JsonUtils::find(message, "payload");
        const Json* internal_date = JsonUtils::find(message, "internalDate");
        if (!payload || !payload->is_object())
            throw std::runtime_error("the message has no payload");
        if (!internal_date)
            throw std::runtime_error("the message has no internalDate");
        // The Gmail API sends internalDate as a string of milliseconds, as its JSON does for
        // 64-bit integers; a plain number is accepted too. Text that does not start with a number
        // makes stoll throw, which the outer catch turns into a mailbox failure.
        std::int64_t milliseconds = 0;
        if (internal_date->is_string())
            milliseconds = std::stoll(internal_date->get<std::string>());
        else if (internal_date->is_number_integer())
            milliseconds = internal_date->get<std::int64_t>();
        else
            throw std::runtime_error("the message's internalDate is not a number");
        std::tie(outcome.sender, outcome.subject) = GmailApiReader::sender_and_subject(*payload);
        // The time zone decides the calendar day, and so possibly the period: 1767225600000 is 1
        // January 2026, 00:00 in UTC, but 31 December 2025, 21:00 in a zone three hours behind.
        const std::optional<MailDate> date = MailDate::from_epoch_ms(milliseconds, services_time_zone());
        const std::optional<Period> period = date ? date->period() : std::nullopt;
        if (!date || !period)
            throw std::runtime_error("the message's internalDate is out of range");
        AttachmentList attachments = _get_email_attachments(message_id, *payload, &fetched.attachments);
        if (!attachments.empty()) {
            // The names are read before process_dtes takes the attachments by move; both the log
            // line before processing and the one after a failure need them.
            const std::vector<std::string> dte_names = _extract_dte_filenames(attachments);
            const DteLogSubject logged{mailbox_key, message_id, outcome.sender, outcome.subject, dte_names};
            _log_processing_dte_email(logged);
            try {
                // Events go straight into outcome.events, so those added before an exception are
                // kept and still reach the caller.
                process_dtes(pool, std::move(attachments), {date->text(), outcome.sender}, *period, message_id,
                             mailbox_key, number, outcome.events);
            } catch (const std::exception& e) {
                outcome.dte_failure = e.what();
                _log_dte_failure(logged, *outcome.dte_failure);
            }
        }
    } catch (const std::exception& e) {
        outcome.mailbox_failure = e.what();
        _log_mailbox_failure(mailbox_key, message_id, *outcome.mailbox_failure);
    }
    return outcome;
}

void GmailAPIClient::_log_mailbox_failure(const std::string& mailbox_key, const std::string& message_id,
                                          const std::string& failure)
{
    logger().error("Unhandled mailbox loop error in " + mailbox_key + ": " + failure, true);
    _log_detailed_email_error(
        [&] {
            return detailed_line("Unhandled error in mailbox",
                                 {{"mailbox", mailbox_key}, {"email_id", message_id}, {"reason", failure}});
        },
        true);
}

// A coroutine: it pauses at each co_yield until the consumer asks for the next event, so the
// consumer's pace sets the pace of filing. The selected mailboxes are handled one after another,
// and one that fails does not stop the next.
Generator<DownloadEvent> GmailAPIClient::_process_mailboxes(FileWriterPool& pool)
{
    for (auto& selected : account().mailboxes_selected) {
        // Named copies: lambdas below capture them (clang 14 cannot capture structured bindings).
        const std::string mailbox_key = selected.first;
        // A reference, not a copy, so that a change the listing makes to the record stays in the
        // account.
        MailboxRecord& record = selected.second;
        const DownloadWindow window =
            get_periods(mailbox_key, account_folder(), account().target, account().item_treeview_email_selected);
        const std::string query = _set_google_query(window);

        const auto listing = _list_mailbox_messages(mailbox_key, record, LABELS, [&](const std::string& label_id) {
            return _fetch_all_gmail_messages(label_id, query);
        });
        // An end event closes the mailbox before any init event is sent, so a consumer must not
        // expect an init for every mailbox.
        if (std::optional<DownloadEvent> end = listing.end_event(mailbox_key)) {
            co_yield std::move(*end);
            continue;
        }
        const std::vector<std::string>& messages = listing.messages;
        const int total = static_cast<int>(messages.size());
        co_yield DownloadEvent::init(mailbox_key, total);

        // The next messages are fetched side by side while this one is filed;
        // each is taken, and its failure reported, at its turn.
        while (prefetch_http_.size() < PARALLEL_REQUESTS)
            prefetch_http_.push_back(std::make_unique<HttpClient>(HttpClientOptions{settings().ca_bundle, {}}));
        // Created only after prefetch_http_ holds a client for every worker, since the workers
        // index that vector while they run and it must not grow under them. The lambda refers to
        // messages, which is declared earlier and therefore outlives the prefetcher, also when the
        // loop is left early.
        OrderedPrefetcher<FetchedMessage> ahead(
            messages.size(), PARALLEL_REQUESTS, PREFETCH_WINDOW,
            [this, &messages](std::size_t i, std::size_t worker, const std::atomic<bool>& cancelled) {
                return _prefetch_message(messages[i], MailHttpChannel{prefetch_http_[worker].get(), &cancelled});
            });

        // Counts fetch failures in a row, not in total: after two failures, a success and another
        // failure it stands at 1. DTE failures do not touch it.
        int consecutive_errors = 0;
        for (int index = 0; index < total; ++index) {
            const int number = index + 1;
            const std::string& message_id = messages[std::size_t(index)];
            co_yield DownloadEvent::progress_of(mailbox_key, message_id, number, total);

            FetchedMessage message;
            // Messages are taken once each in rising index order, so the events follow the listing
            // even when a later download finishes first.
            const std::optional<std::string> fetch_error = _fetch_message(
                mailbox_key, message_id, [&] { return ahead.take(std::size_t(index)); }, message);
            if (fetch_error) {
                co_yield DownloadEvent::error("Error fetching email ID " + message_id + ": " + *fetch_error,
                                              mailbox_key);
                if (std::optional<DownloadEvent> abandon = _count_consecutive_error(consecutive_errors, mailbox_key)) {
                    co_yield std::move(*abandon);
                    break;
                }
                continue;
            }
            consecutive_errors = 0;

            // Anything else that fails here abandons the rest of the mailbox.
            MessageOutcome outcome = _process_message(pool, mailbox_key, message_id, number, message);
            // The events gathered before a failure go out first, so the consumer sees what was
            // filed and then the error that ended it.
            for (DownloadEvent& event : outcome.events)
                co_yield std::move(event);
            if (outcome.dte_failure) {
                co_yield DownloadEvent::error(
                    "Error processing DTE for email ID " + message_id + ": " + *outcome.dte_failure, mailbox_key);
            }
            if (outcome.mailbox_failure) {
                co_yield DownloadEvent::error("Error processing email: " + *outcome.mailbox_failure, mailbox_key);
                break;
            }
        }
        if (std::optional<std::string> failure = _mark_mailbox_synchronized(mailbox_key))
            co_yield DownloadEvent::error(*failure, mailbox_key);
    }
}

}  // namespace merovan
