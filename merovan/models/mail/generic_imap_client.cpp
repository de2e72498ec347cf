/*
 * Downloads the messages of the selected mailboxes over one IMAP session and yields what happens
 * as download events. _process_mailboxes drives it: it selects and searches a mailbox, then takes
 * each message through fetch, MIME parse, attachment filter, date check and DTE processing. Fetch
 * commands are sent ahead and their answers read ahead on that same session, so session_,
 * fetch_ahead_next_ and read_ahead_ must agree on which message comes next; on a mismatch the work
 * done ahead is dropped. When the link dies during a fetch, the client reconnects and selects
 * active_mailbox_server_id_ again before it retries.
 */
#include "merovan/models/mail/generic_imap_client.h"

#include <algorithm>
#include <memory>
#include <span>

#include "merovan/models/mail/file_writer_pool.h"
#include "merovan/models/mail/imap_error.h"
#include "merovan/models/mail/mail_date.h"
#include "merovan/utils/base/base64_utils.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

template <std::size_t N>
bool mentions_any(const std::array<std::string_view, N>& keywords, std::string_view text)
{
    // Only the text is lowered here, so the keywords themselves have to be stored in lower case to
    // match.
    const std::string lower = Utf8Utils::ascii_lowered(text);
    for (std::string_view keyword : keywords)
        if (lower.find(keyword) != std::string::npos)
            return true;
    return false;
}

std::string date_text(const QDate& date)
{
    return GenericIMAPClient::_format_imap_date(date);
}

}  // namespace

GenericIMAPClient::~GenericIMAPClient()
{
    // Closes without a LOGOUT; disconnect() sends one, so it has to be called earlier if the
    // server is to get it.
    if (session_)
        session_->close();
}

bool GenericIMAPClient::is_google_host() const
{
    // The empty check comes first because an account with no server would otherwise equal an empty
    // setting and count as a Google host.
    return !settings().google_imap_host.empty() &&
           Utf8Utils::ascii_lowered(account().server) == Utf8Utils::ascii_lowered(settings().google_imap_host);
}

// ---------------------------------------------------------------------------
// Sign-in

std::string GenericIMAPClient::_generate_oauth2_string(std::string_view address, std::string_view access_token)
{
    std::string out = "user=";
    out += address;
    // Pushed as a single character because in a literal "\x01auth" the hex escape would take the
    // "a" as one more digit and yield byte 0x1A. The result is the plain XOAUTH2 string: a 0x01
    // ends each field and one more closes it. connect() encodes it as Base64.
    out.push_back('\x01');
    out += "auth=Bearer ";
    out += access_token;
    out += "\x01\x01";
    return out;
}

std::pair<bool, std::string> GenericIMAPClient::connect()
{
    const std::string& security = account().security_type;
    // A std::exception thrown in here ends in connect_failed with the session closed and reset, so
    // after a failed connect session_ is null. The other methods test for that before they use it
    // or turn it into a "Not connected" error.
    try {
        ImapSession::Options options;
        if (security == "SSL")
            options.security = ImapSession::Security::ssl;
        else if (security == "STARTTLS")
            options.security = ImapSession::Security::starttls;
        else if (security == "NONE")
            options.security = ImapSession::Security::none;
        else
            throw std::runtime_error("Unsupported IMAP security type: " + security);
        // Checked before a socket is opened, since on a plain connection the bearer token would
        // cross the network in clear text.
        if (account().is_oauth2() && options.security == ImapSession::Security::none)
            throw std::runtime_error("OAuth2 sign-in needs an encrypted connection");
        options.host = account().server;
        options.port = account().port;
        options.timeout = SOCKET_TIMEOUT;
        options.ca_bundle = settings().ca_bundle;
        session_ = std::make_unique<ImapSession>(options);
        session_->open();
        ImapCommandResult signed_in;
        if (account().is_oauth2()) {
            // The token is asked for once the connection is open. If that throws, the handler
            // below closes the session again, and the failure is reported as unexpected unless it
            // is an ImapError.
            const OAuthTokenRecord token = _current_access_token();
            signed_in = session_->authenticate_xoauth2(
                Base64Utils::encode(_generate_oauth2_string(account().email_address, token.access_token)));
        } else {
            signed_in = session_->login(account().email_address, account().app_password.value_or(std::string()));
        }
        if (!signed_in.ok()) {
            logger().error("Failed to authenticate with the email server.");
            session_->close();
            session_.reset();
            return connect_failed(ERROR_AUTHENTICATION, "Authentication failed");
        }
        return connect_succeeded();
    } catch (const std::exception& e) {
        logger().error(std::string("Failed to connect: ") + e.what());
        if (session_)
            session_->close();
        session_.reset();
        // The type of the exception picks the error code: an ImapError from TLS gives
        // ERROR_SECURE_CONNECTION, another ImapError gives ERROR_CONNECTION, and the rest, such as
        // the unsupported security type thrown above, gives ERROR_UNEXPECTED.
        const auto* imap = dynamic_cast<const ImapError*>(&e);
        return connect_failed(imap && imap->is_tls_failure() ? ERROR_SECURE_CONNECTION
                              : imap                          ? ERROR_CONNECTION
                                                              : ERROR_UNEXPECTED,
                              std::string("Error connecting to the email server: ") + e.what());
    }
}

void GenericIMAPClient::disconnect()
{
    if (!session_)
        return;
    try {
        // LOGOUT goes out only on a session that is open and has not logged out yet. If it throws,
        // that is just logged, because the session is closed and reset below in either case. A
        // second call returns at the top.
        if (!session_->logged_out() && session_->is_open())
            (void)session_->logout();  // the session closes whatever the server answers
    } catch (const std::exception& e) {
        logger().warning(std::string("Connection already dead during disconnect: ") + e.what());
    }
    session_->close();
    session_.reset();
}

// ---------------------------------------------------------------------------
// Capabilities

void GenericIMAPClient::_ensure_capabilities_loaded()
{
    if (!capabilities_)
        _load_capabilities();
}

void GenericIMAPClient::_load_capabilities()
{
    std::set<std::string> names;
    if (session_) {
        try {
            (void)session_->capability();  // the session keeps the list it was sent
        } catch (const std::exception& e) {
            logger().error(std::string("Error retrieving capabilities: ") + e.what());
        }
        names = session_->learned_capabilities();
    }
    // Stored even when the query failed or no session exists, so an empty set also counts as
    // loaded and the next mailbox does not ask again. Only a reset, as in _attempt_reconnect,
    // makes _ensure_capabilities_loaded query once more.
    capabilities_ = names;
    message_limit_.reset();
    for (const std::string& name : names) {
        if (!name.starts_with("MESSAGELIMIT="))
            continue;
        // 13 is the length of "MESSAGELIMIT=", so "MESSAGELIMIT=1000" leaves "1000". At most nine
        // digits are accepted, which keeps std::stoi in range (999999999 fits a 32-bit int). An
        // empty value, a zero or other characters leave the limit unset.
        const std::string value = name.substr(13);
        const bool digits = !value.empty() && value.size() < 10 &&
                            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits && std::stoi(value) > 0) {
            message_limit_ = std::stoi(value);
            logger().info("[IMAP MESSAGELIMIT] Detected limit: " + value + " messages per response");
        } else {
            logger().warning("[IMAP MESSAGELIMIT] Invalid format: " + name);
        }
        // The first MESSAGELIMIT entry decides, whether its value was valid or not.
        break;
    }
    supports_partial_ = names.count("PARTIAL") > 0;
    if (message_limit_ && supports_partial_)
        logger().info("[IMAP Pagination] RFC 9738 active: MESSAGELIMIT=" + std::to_string(*message_limit_) +
                      ", PARTIAL=True");
    else if (message_limit_)
        logger().warning("[IMAP Pagination] MESSAGELIMIT=" + std::to_string(*message_limit_) +
                         " detected but PARTIAL not supported");
}

// ---------------------------------------------------------------------------
// Mailboxes

MailboxList GenericIMAPClient::list_mailboxes()
{
    try {
        // Thrown only to reach the handler below. A missing session, a refused LIST and an
        // exception all give the caller an empty list, the same as a server that lists nothing.
        if (!session_)
            throw ImapError(ImapError::Kind::abort, "Not connected");
        std::vector<std::string> lines;
        const ImapCommandResult result = session_->list(lines);
        if (!result.ok()) {
            logger().error("Failed to list mailboxes.");
            return {};
        }
        return mailbox_normalizer().find_mailbox_by_flags(lines);
    } catch (const std::exception& e) {
        logger().error(std::string("Error listing mailboxes: ") + e.what());
        return {};
    }
}

std::pair<std::string, std::string> GenericIMAPClient::_select_imap_mailbox(const std::string& mailbox_key,
                                                                            const std::string& server_path)
{
    // INBOX is the one mailbox name IMAP itself reserves, so it is selected under that name
    // whatever path was stored for it.
    const std::string path = mailbox_key == "INBOX" ? std::string("INBOX") : server_path;
    try {
        if (!session_)
            throw ImapError(ImapError::Kind::abort, "Not connected");
        const ImapCommandResult result = session_->select(path);
        return {result.status.status, result.ok() ? std::string() : result.status.text};
    } catch (const std::exception& e) {
        logger().error("Error selecting mailbox '" + path + "': " + e.what());
        // "ERROR" marks an exception rather than an answer of the server. The caller compares the
        // status with "OK" only, so both kinds of failure lead to the same repair.
        return {"ERROR", e.what()};
    }
}

std::optional<std::string> GenericIMAPClient::_resolve_mailbox_server_id(const std::string& mailbox_key,
                                                                         MailboxRecord& record, bool proactive)
{
    const std::string old_id = record.server_id.value_or(mailbox_key);
    if (proactive) {
        logger().info("[Mailbox Resolve] Resolving server path for '" + mailbox_key + "' via LIST+flags...");
    } else {
        logger().warning("[Mailbox Auto-Repair] SELECT failed for '" + mailbox_key + "' (server_id='" + old_id +
                         "'). Querying server mailbox list...");
        // A repair follows a failed SELECT, and a dead link may have been the cause, so the
        // connection is tested and remade if needed before the server is asked for its list. A
        // proactive call comes before the first SELECT and skips this test.
        if (!_is_connection_alive() && !_attempt_reconnect()) {
            logger().error("[Mailbox Auto-Repair] Cannot query server: reconnect failed.");
            return std::nullopt;
        }
    }
    const MailboxList& listed = _server_mailboxes();
    if (listed.empty()) {
        logger().error("[Mailbox Auto-Repair] list_mailboxes() returned empty result.");
        return std::nullopt;
    }
    for (const auto& [path, normalized] : listed) {
        if (normalized != mailbox_key)
            continue;
        // The record is a reference into the account's selected mailboxes, so the path found here
        // replaces the stale one there and is not just handed back. The first listed path whose
        // normalized name equals the key wins.
        record.server_id = path;
        _remember_repaired_mailbox(mailbox_key, path);
        logger().info("[Mailbox Auto-Repair] '" + mailbox_key + "': '" + old_id + "' \xE2\x86\x92 '" + path + "'");
        return path;
    }
    logger().warning("[Mailbox Auto-Repair] '" + mailbox_key +
                     "' not found on server (may have been deleted or renamed by the user). Skipping mailbox.");
    return std::nullopt;
}

GenericIMAPClient::MailboxIds GenericIMAPClient::_get_email_ids_for_mailbox(const std::string& mailbox_key,
                                                                            MailboxRecord& record,
                                                                            const DownloadWindow& window)
{
    MailboxIds out;
    out.mailbox_key = mailbox_key;
    std::string server_id = record.server_id.value_or(mailbox_key);
    // Without a stored path only the normalized key is at hand, which the server need not know as
    // a path, so the real one is looked up first. If that finds nothing, the key itself is still
    // tried, and a refused SELECT leads to the repair below.
    if (mailbox_key != "INBOX" && !record.server_id)
        if (const std::optional<std::string> found = _resolve_mailbox_server_id(mailbox_key, record, true))
            server_id = *found;
    auto [status, error] = _select_imap_mailbox(mailbox_key, server_id);
    if (status != "OK") {
        // One repair per call: look the path up, select again, and give up with a message if that
        // fails too. With ok left false, the mailbox gets an info event and no messages are
        // fetched from it.
        const std::optional<std::string> found = _resolve_mailbox_server_id(mailbox_key, record, false);
        if (!found) {
            out.message = "Mailbox not found on server: " + mailbox_key;
            return out;
        }
        server_id = *found;
        std::tie(status, error) = _select_imap_mailbox(mailbox_key, server_id);
        if (status != "OK") {
            out.message = "Error selecting mailbox after auto-repair: " + server_id + " (" + error + ")";
            return out;
        }
    }
    // Set only after a successful SELECT. A new connection starts with no mailbox selected and
    // FETCH needs one, so _reselect_active_mailbox reads the path from here after a reconnect.
    active_mailbox_server_id_ = mailbox_key == "INBOX" ? std::string("INBOX") : server_id;

    std::optional<std::vector<std::uint64_t>> ids;
    // A Google host is searched with a raw Gmail query made from the window, without SORT or the
    // paginated search. Both branches meet again in ids, where no value means that the search
    // failed.
    if (is_google_host()) {
        try {
            std::vector<std::uint64_t> found;
            const ImapCommandResult result =
                session_->search_gmail_raw(_set_google_query(window), found);
            if (!result.ok()) {
                out.message = "No messages found";
                return out;
            }
            ids = std::move(found);
        } catch (const std::exception& e) {
            out.message = "Error searching Gmail mailbox " + mailbox_key + ": " + e.what();
            return out;
        }
    } else {
        ids = _search_message_ids(mailbox_key, window);
    }
    if (!ids) {
        out.message = "Error searching emails in mailbox: " + mailbox_key;
        return out;
    }
    // Highest id first and each id once: {3, 7, 7, 5} becomes {7, 5, 3}. std::unique drops only
    // equal neighbours, so the sort has to come before it. This order also replaces the one a SORT
    // answer came in, and overlapping answers cannot cause a message to be fetched twice.
    std::sort(ids->begin(), ids->end(), std::greater<>());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    out.ok = true;
    out.ids = std::move(*ids);
    out.message = "Email IDs retrieved successfully from " + mailbox_key;
    return out;
}

// ---------------------------------------------------------------------------
// Searches

std::string GenericIMAPClient::_format_imap_date(const QDate& date)
{
    char text[16];
    // The month name comes from a table because IMAP dates need the English abbreviations whatever
    // the locale. With "Mar" as the entry, 5 March 2024 gives "05-Mar-2024". The date must be
    // valid: an invalid QDate has month 0, which is no place in the table.
    std::snprintf(text, sizeof text, "%02d-%s-%04d", date.day(),
                  std::string(MAPPED_MONTHS_NUMBER[std::size_t(date.month() - 1)]).c_str(), date.year());
    return text;
}

std::string GenericIMAPClient::_imap_search_criteria(const DownloadWindow& window)
{
    // SINCE includes its day and BEFORE leaves its day out, so a window from 1 March to 31 March
    // covers 1 to 30 March. Ranges that share a bound therefore neither overlap nor leave a gap,
    // and the paginated search relies on that.
    return "SINCE " + _format_imap_date(window.start) + " BEFORE " + _format_imap_date(window.end);
}

std::optional<std::vector<std::uint64_t>> GenericIMAPClient::_search_message_ids(const std::string& mailbox_key,
                                                                                 const DownloadWindow& window)
{
    _ensure_capabilities_loaded();
    // The paginated search needs both capabilities. A server that announces only the limit goes
    // through SORT and SEARCH like one that announces neither.
    if (message_limit_ && supports_partial_)
        return _search_with_message_limit(mailbox_key, window);
    const std::string criteria = _imap_search_criteria(window);
    std::string sort_failure;
    try {
        std::vector<std::uint64_t> ids;
        const ImapCommandResult result = session_->sort("(REVERSE DATE)", "UTF-8", criteria, ids);
        if (result.ok())
            return ids;
        sort_failure = result.status.status + " " + result.status.text;
    } catch (const ImapError& e) {
        // Falling back makes sense only while the link lives. A lost connection ends the search
        // here, while another ImapError, such as a server without SORT, goes on to the plain
        // SEARCH.
        if (e.is_connection_failure()) {
            logger().error("Connection lost during SORT in mailbox " + mailbox_key + ": " + e.what());
            return std::nullopt;
        }
        sort_failure = e.what();
    } catch (const std::exception& e) {
        sort_failure = e.what();
    }
    logger().debug("Sort not supported, falling back to search: " + sort_failure);
    // A refused SORT can also come with a link that has since died. The NOOP in this test tells
    // the two cases apart before another command is sent.
    if (!_is_connection_alive()) {
        logger().error("Connection dead after SORT failure in mailbox " + mailbox_key + ", cannot fallback to search");
        return std::nullopt;
    }
    try {
        std::vector<std::uint64_t> ids;
        const ImapCommandResult result = session_->search(criteria, ids);
        if (result.ok())
            return ids;
        logger().error("Error searching emails in mailbox " + mailbox_key + ": " + result.status.status + " " +
                       result.status.text);
    } catch (const std::exception& e) {
        logger().error("Error searching emails in mailbox " + mailbox_key + ": " + e.what());
    }
    return std::nullopt;
}

std::optional<GenericIMAPClient::Step> GenericIMAPClient::_next_chunk_delta(Step step)
{
    // The steps shrink from month to week to day. There is nothing below a day because SINCE and
    // BEFORE compare dates without a time.
    switch (step) {
        case Step::month:
            return Step::week;
        case Step::week:
            return Step::day;
        case Step::day:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint64_t>> GenericIMAPClient::_search_with_message_limit(
    const std::string& mailbox_key, const DownloadWindow& window)
{
    logger().info("[IMAP Pagination] Starting paginated search for " + mailbox_key + " from " +
                  date_text(window.start) + " to " + date_text(window.end));
    std::vector<std::uint64_t> all;
    int chunk = 0;
    for (QDate start = window.start; start < window.end;) {
        // The window is cut into months counted from its start, and the last one is clipped: 15
        // January to 10 March gives 15 January to 15 February, then 15 February to 10 March. Each
        // chunk starts where the one before ended, so no day is asked for twice.
        const QDate end = std::min(start.addMonths(1), window.end);
        ++chunk;
        // The chunk is no longer than one month step, so the first query in there covers it whole
        // and smaller ranges follow only if the answer reaches the limit.
        std::vector<std::uint64_t> ids = _search_range_paginated(mailbox_key, start, end, Step::month, chunk);
        all.insert(all.end(), ids.begin(), ids.end());
        start = end;
    }
    return all;
}

std::vector<std::uint64_t> GenericIMAPClient::_search_range_paginated(const std::string& mailbox_key,
                                                                      const QDate& start, const QDate& end, Step step,
                                                                      int chunk_number)
{
    std::vector<std::uint64_t> all;
    for (QDate from = start; from < end;) {
        QDate to = step == Step::month ? from.addMonths(1) : step == Step::week ? from.addDays(7) : from.addDays(1);
        to = std::min(to, end);
        std::optional<std::vector<std::uint64_t>> ids = _search_range(mailbox_key, from, to);
        // A failed range is logged and left out while the loop goes on, so one refused search does
        // not cost the ids of the other ranges.
        if (!ids) {
            logger().warning("[IMAP Pagination] Search failed in chunk #" + std::to_string(chunk_number) + " for " +
                             mailbox_key + " (" + date_text(from) + " - " + date_text(to) + "); skipped");
        } else if (message_limit_ && ids->size() >= std::size_t(*message_limit_)) {
            // An answer as long as the limit may have been cut, and nothing in it tells, so its
            // ids are dropped and the same range is asked again in smaller steps. With a limit of
            // 1000, a month that returns 1000 ids is searched by week, and only a week that
            // returns 1000 is searched by day. A month with 999 is taken as it is.
            if (const std::optional<Step> smaller = _next_chunk_delta(step)) {
                ids = _search_range_paginated(mailbox_key, from, to, *smaller, chunk_number);
            } else {
                // A single day cannot be split, so the ids that did come are kept below and the
                // log tells that more may exist.
                logger().error("[IMAP Pagination] \xE2\x9A\xA0\xEF\xB8\x8F CHUNK #" + std::to_string(chunk_number) +
                               " HIT MESSAGELIMIT: " + std::to_string(ids->size()) + "/" +
                               std::to_string(*message_limit_) + " messages. Period " + date_text(from) + " to " +
                               date_text(to) + " in " + mailbox_key + ". Results may be INCOMPLETE.");
            }
            all.insert(all.end(), ids->begin(), ids->end());
        } else {
            all.insert(all.end(), ids->begin(), ids->end());
        }
        from = to;
    }
    return all;
}

std::optional<std::vector<std::uint64_t>> GenericIMAPClient::_search_range(const std::string& mailbox_key,
                                                                           const QDate& start, const QDate& end)
{
    try {
        std::vector<std::uint64_t> ids;
        const ImapCommandResult result = session_->search(_imap_search_criteria({start, end}), ids);
        if (!result.ok()) {
            logger().warning("[IMAP Search] Search failed for " + mailbox_key + " in " + date_text(start) + " - " +
                             date_text(end) + ": Status=" + result.status.status);
            // No value means that the search failed, while an empty list means that nothing
            // matched. The caller warns about a skipped range only in the first case.
            return std::nullopt;
        }
        return ids;
    } catch (const std::exception& e) {
        logger().error(std::string("[IMAP Search] Error searching emails in mailbox ") + mailbox_key + ": " + e.what(),
                       true);
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Failures and reconnection

std::pair<std::string, std::string> GenericIMAPClient::_parse_imap_error(std::string_view message)
{
    std::string code;
    for (std::size_t i = 0; i < message.size(); ++i) {
        // A code is a bracketed run of capitals, digits and hyphens that starts with a capital.
        // "NO [OVERQUOTA] Mailbox full" gives "OVERQUOTA", while "[Errno 32]" fails at its first
        // small letter and the scan goes on to the next bracket. Without a match the code stays
        // empty, and the whole message is returned in both cases.
        if (message[i] != '[' || i + 1 >= message.size() || message[i + 1] < 'A' || message[i + 1] > 'Z')
            continue;
        std::size_t j = i + 1;
        while (j < message.size() && ((message[j] >= 'A' && message[j] <= 'Z') ||
                                      (message[j] >= '0' && message[j] <= '9') || message[j] == '-'))
            ++j;
        if (j < message.size() && message[j] == ']') {
            code = std::string(message.substr(i + 1, j - i - 1));
            break;
        }
    }
    return {code, std::string(message)};
}

bool GenericIMAPClient::_is_retryable_error(const std::exception& error)
{
    const auto* imap = dynamic_cast<const ImapError*>(&error);
    // An exception from outside the IMAP layer carries no kind and no code, so only the words of
    // its message can decide.
    if (!imap)
        return mentions_any(RETRYABLE_KEYWORDS, error.what());
    if (imap->kind() == ImapError::Kind::timeout || imap->kind() == ImapError::Kind::socket)
        return true;
    auto [code, message] = _parse_imap_error(imap->what());
    // A code found in the text comes first; the one kept in the error fills in only when the text
    // has none.
    if (code.empty())
        code = imap->response_code();
    // The two kinds have opposite defaults. An abort is retried unless its code is on the
    // permanent list, whereas a failed command with a code is retried only if that code is on the
    // retryable list. An unknown code thus means another try for an abort and the end for a
    // command.
    if (imap->kind() == ImapError::Kind::abort) {
        if (in(PERMANENT_IMAP_CODES, code)) {
            logger().warning("Non-retryable IMAP abort [" + code + "]: " + message);
            return false;
        }
        return true;
    }
    if (!code.empty()) {
        if (in(RETRYABLE_IMAP_CODES, code))
            return true;
        logger().warning("Non-retryable IMAP error [" + code + "]: " + message);
        return false;
    }
    if (mentions_any(RETRYABLE_KEYWORDS, message))
        return true;
    logger().warning("Non-retryable IMAP error (no code): " + message);
    return false;
}

bool GenericIMAPClient::_is_connection_alive()
{
    if (!session_ || session_->logged_out() || !session_->is_open())
        return false;
    try {
        // The state flags cannot show that the other side has gone, so a NOOP asks the server.
        // That costs a round trip, and an exception counts as a dead link.
        return session_->noop().ok();
    } catch (const std::exception&) {
        return false;
    }
}

bool GenericIMAPClient::_attempt_reconnect()
{
    logger().warning("[Reconnect] Attempting to re-establish IMAP connection...");
    try {
        disconnect();
    } catch (const std::exception&) {
    }
    // These values describe the old connection, so they are dropped before the new one is opened
    // and loaded again at the next search that needs them. The mailbox is not selected again here:
    // a caller that goes on fetching has to call _reselect_active_mailbox after this.
    capabilities_.reset();
    message_limit_.reset();
    supports_partial_ = false;
    const auto [ok, message] = connect();
    if (ok)
        logger().info("[Reconnect] IMAP connection re-established successfully.");
    else
        logger().error("[Reconnect] Failed to re-establish connection: " + message);
    return ok;
}

bool GenericIMAPClient::_reselect_active_mailbox()
{
    // No mailbox has been selected yet, so there is nothing to restore, and that counts as
    // success.
    if (active_mailbox_server_id_.empty())
        return true;
    const std::string& id = active_mailbox_server_id_;
    try {
        if (!session_)
            throw ImapError(ImapError::Kind::abort, "Not connected");
        const ImapCommandResult result = session_->select(id);
        if (!result.ok()) {
            logger().error("[Reconnect] Re-select of '" + id + "' returned status " + result.status.status);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        logger().error("[Reconnect] Failed to re-select '" + id + "': " + e.what());
        return false;
    }
}

std::string GenericIMAPClient::_imap_fetch_with_retry(std::uint64_t id, const std::string& mailbox_key)
{
    return _imap_fetch_with_retry(id, mailbox_key, nullptr);
}

std::string GenericIMAPClient::_imap_fetch_with_retry(std::uint64_t id, const std::string& mailbox_key,
                                                      ReadAhead* first)
{
    const std::string email_id = std::to_string(id);
    for (int attempt = 1;; ++attempt) {
        try {
            std::optional<std::string> message;
            ImapCommandResult result;
            if (attempt == 1 && first) {
                // The answer read ahead of this message's turn.
                if (first->failure)
                    std::rethrow_exception(first->failure);
                result = std::move(first->result);
                message = std::move(first->raw);
            } else {
                if (!session_)
                    throw ImapError(ImapError::Kind::abort, "Not connected");
                // The first attempt takes the answer of a fetch sent ahead; a
                // retry asks again on its own.
                result = attempt == 1 && session_->next_pending_fetch() == id ? session_->receive_fetch(message)
                                                                               : session_->fetch_message(id, message);
            }
            if (!result.ok())
                throw ImapError(ImapError::Kind::command, "IMAP FETCH returned status " + result.status.status,
                                result.status.code);
            if (!message)
                throw ImapError(ImapError::Kind::command, "IMAP FETCH returned no message");
            return std::move(*message);
        } catch (const ImapError& e) {
            // Two ways to recover share one attempt counter. A command failure keeps the link, and
            // is retried after a pause if its error allows it. A connection failure reconnects,
            // selects the mailbox again and retries without a pause. The continue below still
            // raises the counter, so a link that keeps dying ends after MAX_RETRIES too.
            if (!e.is_connection_failure()) {
                if (attempt >= MAX_RETRIES || !_is_retryable_error(e))
                    throw;
            } else {
                if (attempt >= MAX_RETRIES)
                    throw;
                logger().warning("[Retry] Dead socket during fetch of " + email_id + " in " + mailbox_key +
                                 " (attempt " + std::to_string(attempt) + "/" + std::to_string(MAX_RETRIES) +
                                 "): " + e.what() + ". Reconnecting...");
                if (!_attempt_reconnect())
                    throw;
                if (!_reselect_active_mailbox())
                    throw ImapError(ImapError::Kind::abort,
                                    "Cannot re-select '" + active_mailbox_server_id_ + "' after reconnect");
                continue;
            }
            // The pause doubles with each attempt: a base of 2 seconds gives 2, then 4, then 8. If
            // _sleep returns false, the failure at hand is thrown on instead of being retried.
            const auto delay = RETRY_BASE_DELAY * (1 << (attempt - 1));
            logger().warning("[Retry] IMAP fetch email " + email_id + " in " + mailbox_key + " failed (attempt " +
                             std::to_string(attempt) + "/" + std::to_string(MAX_RETRIES) + "): " + e.what() +
                             ". Retrying in " + std::to_string(delay.count()) + "s...");
            if (!_sleep(delay))
                throw;
        }
    }
}

// ---------------------------------------------------------------------------
// Messages

AttachmentList GenericIMAPClient::_get_email_attachments(const MimeMessage& message) const
{
    AttachmentList out;
    for (const MimeMessage::Part& part : message.attachments()) {
        std::string name = stored_attachment_name(part.file_name);
        // The wanted filter in _process_mailboxes tests the same stored name for the same two
        // extensions. A change to one has to be made to the other, or parsing and this list would
        // disagree on which parts count.
        if (has_extension(name, JSON_EXTENSION) || has_extension(name, PDF_EXTENSION))
            out.push_back({std::move(name), part.data});
    }
    _drop_unless_json(out);
    return out;
}

void GenericIMAPClient::_keep_alive(int number)
{
    // With KEEP_ALIVE_EVERY at 50 this would act before messages 51, 101 and so on; the first
    // message is excluded because (1 - 1) % 50 is 0 as well. _fetch_ahead ends its batches at
    // these same positions, so no fetch sent ahead is waiting for its answer when the NOOP goes
    // out.
    if (number > 1 && (number - 1) % KEEP_ALIVE_EVERY == 0 && session_) {
        try {
            (void)session_->noop();  // keep-alive only: the next command finds a dead link
        } catch (const std::exception&) {
        }
    }
}

void GenericIMAPClient::_fetch_ahead(const std::vector<std::uint64_t>& ids, std::size_t index)
{
    if (!session_ || !session_->is_open())
        return;
    // The first message whose answer is still to come: the one after those read ahead.
    if (!read_ahead_.empty() && read_ahead_.front().index != index)
        read_ahead_.clear();
    const std::size_t first = index + read_ahead_.size();
    // The number of answers that should still be on the wire. At index 10 with two messages read
    // ahead, first is 12; if commands were sent up to position 20, eight answers must be pending
    // and the next one must belong to ids[12].
    const std::size_t in_flight = fetch_ahead_next_ > first ? fetch_ahead_next_ - first : 0;
    if (session_->pending_fetches() != in_flight || (in_flight > 0 && session_->next_pending_fetch() != ids[first])) {
        // A retry, a reconnection or a new mailbox: what was sent ahead is gone.
        try {
            session_->discard_pending_fetches();
        } catch (const std::exception&) {
            // A dead connection: the fetch of this message finds it and reconnects.
            return;
        }
        fetch_ahead_next_ = first;
    }
    // A position behind first would ask again for messages that were already handled or read
    // ahead.
    fetch_ahead_next_ = std::max(fetch_ahead_next_, first);
    // The next position at which _keep_alive sends its NOOP: with an interval of 50, index 30
    // gives 50 and index 50 gives 100. The bound is the smallest of this, the end of the list and
    // FETCH_AHEAD messages from here.
    const std::size_t keep_alive_bound = (index / KEEP_ALIVE_EVERY + 1) * KEEP_ALIVE_EVERY;
    const std::size_t bound = std::min({ids.size(), index + FETCH_AHEAD, keep_alive_bound});
    // Topped up in batches, once half of it was used: one write for many commands.
    if (fetch_ahead_next_ >= bound || (fetch_ahead_next_ > index + FETCH_AHEAD / 2 && fetch_ahead_next_ < ids.size() &&
                                       fetch_ahead_next_ < keep_alive_bound))
        return;
    try {
        session_->send_fetches(std::span<const std::uint64_t>(ids).subspan(fetch_ahead_next_, bound - fetch_ahead_next_));
    } catch (const std::exception&) {
        // Left to the fetch of this message, which finds the dead connection.
    }
    // Moved on even when the send threw. The next call compares this position with what the
    // session has pending and starts over if they differ.
    fetch_ahead_next_ = bound;
}

GenericIMAPClient::ParsedMessage GenericIMAPClient::_parse_message(std::string_view raw,
                                                                   const MimeMessage::NameFilter& wanted) const
{
    // Runs on the reader's worker as well as on the calling thread, so it must not use client
    // state that the other thread may change. An unreadable message leaves parsed.message empty,
    // and _fetch_message turns that into a failure.
    ParsedMessage parsed;
    parsed.message = MimeMessage::parse(raw, wanted);
    if (parsed.message)
        parsed.attachments = _get_email_attachments(*parsed.message);
    return parsed;
}

void GenericIMAPClient::_read_ahead(const std::vector<std::uint64_t>& ids, std::size_t index,
                                    const MimeMessage::NameFilter& wanted)
{
    if (!read_ahead_.empty() && read_ahead_.front().index != index)
        read_ahead_.clear();
    while (read_ahead_.size() < READ_AHEAD) {
        const std::size_t next = index + read_ahead_.size();
        // Goes on only while the session's next answer belongs to the next message, so it does not
        // wait for something that was not asked for and does not take another message's answer.
        if (next >= ids.size() || !session_ || session_->next_pending_fetch() != ids[next])
            return;
        std::size_t held = 0;
        for (const ReadAhead& entry : read_ahead_)
            held += entry.bytes;
        // Tested before the next message is received, so the last one may pass the bound: with a
        // bound of 10 MB and 9 MB held, a message of 5 MB is still read.
        if (held >= READ_AHEAD_BYTES)
            return;
        ReadAhead ahead;
        ahead.index = next;
        try {
            ahead.result = session_->receive_fetch(ahead.raw);
        } catch (const std::exception&) {
            // Kept instead of thrown, because it belongs to a later message and must not disturb
            // the one being processed now.
            ahead.failure = std::current_exception();
        }
        const bool received = !ahead.failure && ahead.result.ok() && ahead.raw;
        if (received) {
            ahead.bytes = ahead.raw->size();
            if (!reader_)
                reader_ = std::make_unique<TaskQueue>(READ_AHEAD, "mail reader");
            // A packaged_task can only be moved. Shared ownership lets the queued closure be
            // copied, and lets this thread run the same task if the queue does not take it.
            auto task = std::make_shared<std::packaged_task<ParsedMessage()>>(
                [this, raw = std::move(*ahead.raw), wanted] { return _parse_message(raw, wanted); });
            // Moving the text out leaves the optional engaged around a moved-from string. From
            // here on the future, not raw, holds the message.
            ahead.raw.reset();
            ahead.parsed = task->get_future();
            // A refused task runs on this thread. If it did not run at all, the later get() would
            // throw a broken promise instead of returning the message.
            if (!reader_->push([task] { (*task)(); }))
                (*task)();
        }
        read_ahead_.push_back(std::move(ahead));
        if (!received)
            return;  // its turn deals with it (a retry, a reconnection) before anything more is read
    }
}

void GenericIMAPClient::_read_next_dtes()
{
    if (read_ahead_.empty() || !read_ahead_.front().parsed.valid())
        return;
    ReadAhead& next = read_ahead_.front();
    try {
        // A future gives its result once and is invalid afterwards, so the outcome is kept in
        // ready or parse_failure. _fetch_message looks at those two before it looks at the future.
        // The call waits if the worker is still parsing.
        next.ready = next.parsed.get();
    } catch (const std::exception&) {
        next.parse_failure = std::current_exception();
        return;
    }
    const std::optional<MimeMessage>& message = next.ready->message;
    // Without attachments, a Date header or a usable period the message does not get as far as DTE
    // processing, so there is nothing to read early.
    if (!message || next.ready->attachments.empty() || !message->date_header())
        return;
    const std::optional<MailDate> date = MailDate::from_rfc2822(*message->date_header());
    const std::optional<Period> period = date ? date->period() : std::nullopt;
    // Read with the same date text, sender and period that _process_mailboxes passes on later, so
    // _process_message_dtes can use the readings as they are.
    if (date && period)
        next.ready->readings =
            read_json_attachments(next.ready->attachments, {date->text(), message->from_address()}, *period);
}

std::optional<std::string> GenericIMAPClient::_fetch_message(const std::vector<std::uint64_t>& ids, std::size_t index,
                                                             const std::string& mailbox_key,
                                                             const MimeMessage::NameFilter& wanted,
                                                             ParsedMessage& parsed)
{
    const std::uint64_t id = ids[index];
    const std::string email_id = std::to_string(id);
    std::optional<ReadAhead> ahead;
    // Only an entry for exactly this index is used. Anything else at the front means the queue is
    // out of step, and then all of it is dropped.
    if (!read_ahead_.empty() && read_ahead_.front().index == index) {
        ahead = std::move(read_ahead_.front());
        read_ahead_.pop_front();
    } else {
        read_ahead_.clear();
    }
    std::optional<std::string> failure;
    try {
        if (ahead && ahead->parse_failure)
            std::rethrow_exception(ahead->parse_failure);
        // The furthest stage reached is taken: a finished message, then one still being parsed,
        // then a fetch. An entry whose receive failed has no valid future, so it reaches the fetch
        // and its stored result counts as the first attempt there.
        if (ahead && ahead->ready)
            parsed = std::move(*ahead->ready);
        else if (ahead && ahead->parsed.valid())
            parsed = ahead->parsed.get();
        else
            parsed = _parse_message(_imap_fetch_with_retry(id, mailbox_key, ahead ? &*ahead : nullptr), wanted);
        // Bytes that arrived but cannot be read as MIME are not fetched again. They become the
        // failure text, like an error from the fetch.
        if (!parsed.message)
            throw std::runtime_error("the message cannot be read as MIME");
    } catch (const std::exception& e) {
        failure = e.what();
        // Logged here, where the failure's trace is at hand.
        logger().error("Error fetching email ID " + email_id + " in mailbox " + mailbox_key + ": " + *failure);
        _log_detailed_email_error(
            [&] {
                return detailed_line("Failed to fetch/parse email",
                                     {{"mailbox", mailbox_key}, {"email_id", email_id}, {"reason", *failure}});
            },
            true);
    }
    return failure;
}

std::string GenericIMAPClient::_log_date_failure(const std::string& mailbox_key, const std::string& email_id,
                                                 const std::string& sender, const MimeMessage& message)
{
    const std::optional<std::string>& date_header = message.date_header();
    // Two cases are told apart: the header is there but gave no date or period, or it is absent.
    // The reason is returned so that the error event carries the same words as the log.
    const std::string reason =
        date_header ? "unreadable Date header: " + *date_header : std::string("the message has no Date header");
    logger().error("Error parsing date for email ID " + email_id + " in mailbox " + mailbox_key + ": " + reason);
    _log_detailed_email_error([&] {
        return detailed_line("Date parse error", {{"mailbox", mailbox_key},
                                                  {"email_id", email_id},
                                                  {"sender", sender},
                                                  {"subject", message.subject()},
                                                  {"date", date_header.value_or("")},
                                                  {"reason", reason}});
    });
    return reason;
}

GenericIMAPClient::DteOutcome GenericIMAPClient::_process_message_dtes(FileWriterPool& pool,
                                                                       const std::string& mailbox_key,
                                                                       const std::string& email_id,
                                                                       const std::string& sender,
                                                                       const MimeMessage& message,
                                                                       const MailDate& date, const Period& period,
                                                                       int number, AttachmentList attachments,
                                                                       const std::function<void()>& meanwhile,
                                                                       std::optional<std::vector<JsonReading>> readings)
{
    DteOutcome outcome;
    // Taken before process_dtes, because the attachments are moved into that call while the names
    // are still needed for the log entries after it.
    outcome.dte_names = _extract_dte_filenames(attachments);
    const DteLogSubject logged{mailbox_key, email_id, sender, message.subject(), outcome.dte_names};
    _log_processing_dte_email(logged);
    std::future<void> last_write;
    try {
        process_dtes(pool, std::move(attachments), {date.text(), sender}, period, email_id, mailbox_key, number,
                     outcome.events, &last_write, readings ? &*readings : nullptr);
    } catch (const std::exception& e) {
        outcome.dte_failure = e.what();
        _log_dte_failure(logged, *outcome.dte_failure);
    }
    // Called after the handler, so the next message is read even when this one's DTEs failed. A
    // write that process_dtes left in last_write can go on during this time.
    meanwhile();
    // Awaited before anything else is written or the message's events go out.
    if (last_write.valid()) {
        try {
            // Rethrows what the write threw. Such a failure replaces an earlier one in the
            // outcome, though each has been logged.
            last_write.get();
        } catch (const std::exception& e) {
            outcome.dte_failure = e.what();
            _log_dte_failure(logged, *outcome.dte_failure);
        }
    }
    return outcome;
}

// The pool is held by reference while the coroutine is suspended, so it has to outlive the
// returned generator.
Generator<DownloadEvent> GenericIMAPClient::_process_mailboxes(FileWriterPool& pool)
{
    const MimeMessage::NameFilter wanted = [](std::string_view name) {
        const std::string stored = stored_attachment_name(name);
        return has_extension(stored, JSON_EXTENSION) || has_extension(stored, PDF_EXTENSION);
    };
    for (auto& selected : account().mailboxes_selected) {
        // Named copies: lambdas below capture them (clang 14 cannot capture structured bindings).
        const std::string mailbox_key = selected.first;
        // A reference on purpose: a repaired server path has to reach the account's own record.
        MailboxRecord& record = selected.second;
        const DownloadWindow window =
            get_periods(mailbox_key, account_folder(), account().target, account().item_treeview_email_selected);
        const MailboxIds found = _get_email_ids_for_mailbox(mailbox_key, record, window);
        if (!found.ok) {
            co_yield DownloadEvent::info(found.message, mailbox_key);
            continue;
        }
        const int total = static_cast<int>(found.ids.size());
        co_yield DownloadEvent::init(mailbox_key, total);

        int consecutive_errors = 0;
        bool aborted = false;
        // Both this position and the read-ahead entries are indexes into one mailbox's id list, so
        // they must not carry over to the next list.
        fetch_ahead_next_ = 0;
        read_ahead_.clear();
        for (int index = 0; index < total; ++index) {
            const int number = index + 1;
            const std::uint64_t id = found.ids[std::size_t(index)];
            const std::string email_id = std::to_string(id);
            co_yield DownloadEvent::progress_of(mailbox_key, email_id, number, total);
            // The NOOP has to come before the new batch of fetches. In the other order it would go
            // out with their answers still to come.
            _keep_alive(number);
            _fetch_ahead(found.ids, std::size_t(index));

            ParsedMessage parsed;
            const std::optional<std::string> failure = _fetch_message(found.ids, std::size_t(index), mailbox_key,
                                                                      wanted, parsed);
            // The next message comes off the wire (and is read as MIME) while
            // this one's files are written, or at once when it has none.
            const auto read_next = [&] {
                _read_ahead(found.ids, std::size_t(index) + 1, wanted);
                _read_next_dtes();
            };
            // Each way through the loop body calls read_next once: here, on the two skips, on a
            // bad date, or inside _process_message_dtes. A new exit needs the call as well, or the
            // next message is not read ahead.
            if (failure) {
                read_next();
                co_yield DownloadEvent::error("Error fetching email ID " + email_id + ": " + *failure, mailbox_key);
                // A returned event means that too many fetches in a row have failed; it is passed
                // on and the rest of this mailbox is given up.
                if (std::optional<DownloadEvent> abandon = _count_consecutive_error(consecutive_errors, mailbox_key)) {
                    co_yield std::move(*abandon);
                    aborted = true;
                    break;
                }
                continue;
            }
            // Only an unbroken run of fetch failures counts. Bad dates and DTE failures come after
            // this line and do not add to it.
            consecutive_errors = 0;
            const std::optional<MimeMessage>& message = parsed.message;
            const std::string sender = message->from_address();
            const std::string content_type = message->content_type();
            // A message with a single part is its own payload, so it goes on only if its content
            // type is on the supported list. Others are skipped without an event of their own.
            if (!message->is_multipart() &&
                std::find(SUPPORTED_MIME_ROOT_PAYLOAD.begin(), SUPPORTED_MIME_ROOT_PAYLOAD.end(), content_type) ==
                    SUPPORTED_MIME_ROOT_PAYLOAD.end()) {
                read_next();
                continue;
            }
            AttachmentList attachments = std::move(parsed.attachments);
            if (attachments.empty()) {
                read_next();
                continue;
            }

            const std::optional<std::string>& date_header = message->date_header();
            const std::optional<MailDate> date = date_header ? MailDate::from_rfc2822(*date_header) : std::nullopt;
            // Each step needs the one before it: header, then date, then period. A gap at any of
            // them ends in the same error event.
            const std::optional<Period> period = date ? date->period() : std::nullopt;
            if (!date || !period) {
                read_next();
                const std::string reason = _log_date_failure(mailbox_key, email_id, sender, *message);
                co_yield DownloadEvent::error("Error parsing date for email ID " + email_id + ": " + reason, mailbox_key);
                continue;
            }

            DteOutcome outcome = _process_message_dtes(pool, mailbox_key, email_id, sender, *message, *date, *period,
                                                       number, std::move(attachments), read_next,
                                                       std::move(parsed.readings));
            // The events go out before the error, so what was produced before a failure still
            // reaches the reader of the stream.
            for (DownloadEvent& event : outcome.events)
                co_yield std::move(event);
            if (outcome.dte_failure) {
                co_yield DownloadEvent::error(
                    "Error processing DTE for email ID " + email_id + ": " + *outcome.dte_failure, mailbox_key);
            }
        }
        // After an abort, entries may be left for messages that will not get their turn.
        read_ahead_.clear();
        if (std::optional<std::string> failure = _mark_mailbox_synchronized(mailbox_key))
            co_yield DownloadEvent::error(*failure, mailbox_key);
        // Fetches sent ahead for the abandoned messages may still be unanswered, so the next
        // mailbox starts on a new connection. The result is not needed: if this fails, the next
        // SELECT fails too and its repair tries to reconnect again.
        if (aborted)
            _attempt_reconnect();
    }
}

}  // namespace merovan
