/*
 * Sends HTTP requests through libcurl, one blocking transfer per hop, and follows redirects
 * itself. HttpClient::send checks the address and the headers, then loops: each turn resets the
 * handle, configures it and performs one exchange. During the transfer the callbacks fill an
 * Exchange, which settles once the headers are in whether the body is dropped, streamed or
 * buffered. A turn ends with the final answer, with a libcurl code mapped to an HttpError, or with
 * the address for the next turn. The handle is kept in Impl between requests, and as libcurl
 * handles must not be shared between threads at the same time, one client serves one thread at a
 * time.
 */
#include "merovan/utils/http/http_client.h"
#include "merovan/utils/base/build_info.h"
#include "merovan/utils/base/utf8_utils.h"

#include <QLoggingCategory>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "http_client")

constexpr std::size_t error_page_limit = 64 * 1024;
// Never reserve more than this up front on the strength of a Content-Length.
constexpr std::uint64_t reserve_limit = 64ull * 1024 * 1024;

// Compares without regard to ASCII case, as header names require. The sizes are checked first
// because std::equal reads as many characters from b as a has.
bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Utf8Utils::ascii_lower(x) == Utf8Utils::ascii_lower(y);
           });
}

// Line ends are cut at the back only. The line "\r\n" that closes a header block thus becomes
// empty, which on_header relies on.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

struct CurluDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using Curlu = std::unique_ptr<CURLU, CurluDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Scheme, host and port together decide whether a hop may still get the sensitive headers.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

// libcurl allocates the text, so it is copied and released with curl_free. A part the address
// lacks comes back as an empty string.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr)
        return {};
    std::string out(text);
    curl_free(text);
    return out;
}

// Scheme and host are lowered and a missing port is filled in with the scheme's default, so an
// https address with port 443 written out equals one without it.
Origin origin_of(CURLU* url)
{
    return Origin{Utf8Utils::ascii_lowered(url_part(url, CURLUPART_SCHEME)),
                  Utf8Utils::ascii_lowered(url_part(url, CURLUPART_HOST)),
                  url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// An absolute http(s) address, or nothing.
Curlu parse_url(const std::string& text)
{
    // No flag for guessing a scheme is passed, so text such as "host/path" is refused instead of
    // being taken for http.
    Curlu url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return {};
    const std::string scheme = Utf8Utils::ascii_lowered(url_part(url.get(), CURLUPART_SCHEME));
    if ((scheme != "http" && scheme != "https") || url_part(url.get(), CURLUPART_HOST).empty())
        return {};
    return url;
}

// Hosts are the only part of an address the log may show.
QString log_host(const std::string& host)
{
    return host.empty() ? QStringLiteral("(no host)") : QString::fromStdString(host);
}

bool is_loopback_host(const std::string& host)
{
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

// Other 3xx answers, such as 304, are no redirects here and go to the caller as they are.
bool is_redirect_status(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A line break inside a value would start a new header line. The explicit length 3 keeps the zero
// byte in the set, which would otherwise end the literal.
bool has_forbidden_header_bytes(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Colon and semicolon are refused because hop_header_list builds "Name: value" and "Name;" lines,
// where they would shift the end of the name. The cast keeps bytes from 0x80 up from comparing as
// negative.
bool is_valid_header_name(std::string_view name)
{
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        return c == ':' || c == ';' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
    });
}

// These headers are withheld from other origins even if the request does not list them as
// sensitive.
bool is_builtin_sensitive(std::string_view name)
{
    return iequals(name, "x-api-key") || iequals(name, "authorization") || iequals(name, "cookie");
}

// State of one exchange (one answer, one hop of a redirect chain).
struct Exchange {
    // Starts as undecided and is settled by headers_complete. discard is for a redirect about to
    // be followed, and capped_buffer keeps the start of an error page when the caller has a sink.
    enum class BodyMode { undecided, discard, sink, buffer, capped_buffer };

    const HttpRequest* request = nullptr;
    bool follow_redirects = false;
    int status = 0;
    HttpHeaders headers;
    BodyMode mode = BodyMode::undecided;
    std::string body;
    // Body size announced by Content-Length; 0 means unknown.
    std::uint64_t expected = 0;
    // These flags record who stopped the transfer, as libcurl's code alone does not tell; error_of
    // reads them afterwards.
    bool sink_stopped = false;
    bool progress_stopped = false;

    // Idle watch: time of the last sign of life, unset until connected.
    CURL* curl = nullptr;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point last_activity;
    curl_off_t last_received = 0;
    curl_off_t last_sent = 0;
    bool idle_expired = false;

    // False for a redirect's body and before the headers are in, so progress and partial bodies of
    // those stages do not reach the caller.
    bool is_final_body() const
    {
        return mode == BodyMode::sink || mode == BodyMode::buffer || mode == BodyMode::capped_buffer;
    }

    void headers_complete()
    {
        // The mode stays undecided here, so the blank line after the real answer's headers runs
        // this again.
        if (status >= 100 && status < 200)
            return;  // an interim answer; the real one follows
        // A redirect without a Location, or with following switched off, falls through and is
        // handled as a normal answer.
        if (follow_redirects && is_redirect_status(status) && headers.contains("Location")) {
            mode = BodyMode::discard;
            return;
        }
        // The sink gets bodies of answers below 400 only, so the text of an error page does not
        // end up in, say, a file being downloaded.
        if (request->body_sink)
            mode = status < 400 ? BodyMode::sink : BodyMode::capped_buffer;
        else
            mode = BodyMode::buffer;
        // A value that is no number or does not fit 64 bits leaves expected at 0, that is,
        // unknown.
        if (auto length = headers.get("Content-Length")) {
            const std::string_view digits = trimmed(*length);
            std::uint64_t value = 0;
            if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc())
                expected = value;
        }
        // Only an advance reservation: a larger or unannounced body is still taken in full and
        // grows the string as it arrives.
        if (mode == BodyMode::buffer && expected > 0 && expected <= reserve_limit)
            body.reserve(static_cast<std::size_t>(expected));
    }
};

// libcurl passes one complete header line per call. Any return value other than the length would
// end the transfer with an error.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    exchange.last_activity = std::chrono::steady_clock::now();
    const std::string_view line = trimmed(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer or a proxy's answer came before.
        exchange.headers = HttpHeaders();
        exchange.mode = Exchange::BodyMode::undecided;
        exchange.expected = 0;
        exchange.status = 0;
        // Reads at most three digits after the first space: "HTTP/1.1 200 OK" gives 200, and so
        // does "HTTP/2 200". A line without a number leaves the status at 0.
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            const std::string_view rest = line.substr(space + 1);
            std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), exchange.status);
        }
    } else if (line.empty()) {
        // Once the mode is settled, a further blank line must not choose it again while the body
        // is being handled.
        if (exchange.mode == Exchange::BodyMode::undecided)
            exchange.headers_complete();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        exchange.headers.add(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
    }
    // A line without a colon is skipped, yet reported as consumed.
    return length;
}

// Routes each chunk by the mode that headers_complete chose. Returning less than the length makes
// libcurl stop with CURLE_WRITE_ERROR.
size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    const std::string_view chunk(data, length);
    switch (exchange.mode) {
        case Exchange::BodyMode::discard:
            // The body is read to its end but not kept, so that the connection can serve the next
            // hop.
            break;
        case Exchange::BodyMode::sink:
            // The flag lets error_of tell a stop wanted by the sink from a real write error.
            if (!exchange.request->body_sink(chunk)) {
                exchange.sink_stopped = true;
                return 0;
            }
            break;
        case Exchange::BodyMode::capped_buffer:
            // What exceeds the limit is dropped but counts as consumed, so the transfer still ends
            // normally. With 65000 bytes kept, a chunk of 1000 adds the last 536.
            if (exchange.body.size() < error_page_limit)
                exchange.body.append(chunk.substr(0, error_page_limit - exchange.body.size()));
            break;
        case Exchange::BodyMode::undecided:
        case Exchange::BodyMode::buffer:
            exchange.body.append(chunk);
            break;
    }
    return length;
}

// libcurl calls this about once a second while nothing moves, and more often
// while data flows.
int on_transfer_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const auto idle_limit = exchange.request->idle_timeout;
    if (idle_limit.count() > 0) {
        // libcurl's own low-speed check averages over several seconds, so a
        // burst of data would hide a stall that follows it; watch for the
        // last byte instead.
        const auto now = std::chrono::steady_clock::now();
        // Either direction counts as life, so a long upload does not run into the idle limit.
        // on_header sets the same time for header lines.
        if (received != exchange.last_received || sent != exchange.last_sent) {
            exchange.last_received = received;
            exchange.last_sent = sent;
            exchange.last_activity = now;
        }
        // The zero time point means no sign of life yet. Until the connection stands, the idle
        // limit does not run; connecting has its own time-out.
        if (exchange.last_activity == std::chrono::steady_clock::time_point()) {
            // The wait for data starts once the connection is made.
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(exchange.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            if (pretransfer > 0)
                exchange.last_activity = exchange.started + std::chrono::microseconds(pretransfer);
        } else if (now - exchange.last_activity >= idle_limit) {
            exchange.idle_expired = true;
            // A non-zero result makes libcurl end with CURLE_ABORTED_BY_CALLBACK; the flag set
            // before it turns that into a time-out.
            return 1;
        }
    }
    if (!exchange.request->on_progress)
        return 0;
    // While connecting or reading a redirect's body, the caller gets 0 of 0. It is still called
    // then, so it can cancel at these stages too.
    const bool final_body = exchange.is_final_body();
    const auto now = final_body ? static_cast<std::uint64_t>(std::max<curl_off_t>(received, 0)) : 0;
    const auto expected = final_body ? exchange.expected : 0;
    if (!exchange.request->on_progress(now, expected)) {
        exchange.progress_stopped = true;
        return 1;
    }
    return 0;
}

// Reduces libcurl's codes to what callers tell apart. It must run before the handle is reset, as
// the time-out case still asks it for the timing.
HttpError error_of(CURLcode code, CURL* curl, const Exchange& exchange)
{
    switch (code) {
        case CURLE_OK:
            return HttpError::none;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return HttpError::invalid_request;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpError::could_not_resolve;
        case CURLE_COULDNT_CONNECT:
            return HttpError::could_not_connect;
        case CURLE_OPERATION_TIMEDOUT: {
            // libcurl stamps the moment before the request goes out (at least
            // 1 microsecond once reached, also on a reused connection); unset,
            // the connection or its TLS handshake never completed.
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            return pretransfer == 0 ? HttpError::connect_timeout : HttpError::timeout;
        }
        // Covers failed handshakes and refused certificates as well as local trouble with
        // certificate files or the TLS engine.
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return HttpError::tls;
        case CURLE_ABORTED_BY_CALLBACK:
            // Checked first: an expired idle limit is a time-out, whereas a stop by on_progress is
            // the caller's own abort.
            if (exchange.idle_expired)
                return HttpError::timeout;
            return exchange.progress_stopped ? HttpError::aborted : HttpError::other;
        case CURLE_WRITE_ERROR:
            return exchange.sink_stopped ? HttpError::aborted : HttpError::other;
        // The exchange broke off or its answer could not be understood, though name lookup and
        // connecting are not to blame.
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return HttpError::transfer;
        default:
            return HttpError::other;
    }
}

}  // namespace

// configure_hop sends this text as the request method for PUT, PATCH and DELETE, so it must be the
// exact name used in HTTP, not just a label for the log.
const char* to_string(HttpMethod method)
{
    switch (method) {
        case HttpMethod::get:
            return "GET";
        case HttpMethod::post:
            return "POST";
        case HttpMethod::put:
            return "PUT";
        case HttpMethod::patch:
            return "PATCH";
        case HttpMethod::delete_:
            return "DELETE";
    }
    // Reached only by a value outside the enum. As the switch has no default label, compilers can
    // warn about a method that was added but not handled.
    return "GET";
}

const char* to_string(HttpError error)
{
    switch (error) {
        case HttpError::none:
            return "none";
        case HttpError::invalid_request:
            return "invalid_request";
        case HttpError::could_not_resolve:
            return "could_not_resolve";
        case HttpError::could_not_connect:
            return "could_not_connect";
        case HttpError::connect_timeout:
            return "connect_timeout";
        case HttpError::timeout:
            return "timeout";
        case HttpError::tls:
            return "tls";
        case HttpError::too_many_redirects:
            return "too_many_redirects";
        case HttpError::redirect_refused:
            return "redirect_refused";
        case HttpError::aborted:
            return "aborted";
        case HttpError::transfer:
            return "transfer";
        case HttpError::other:
            return "other";
    }
    return "other";
}

// ---- HttpHeaders ----

HttpHeaders::HttpHeaders(std::initializer_list<HttpField> fields) : fields_(fields) {}

// Keeps fields of the same name side by side, as repeated ones such as Set-Cookie need; set is the
// one that replaces.
void HttpHeaders::add(std::string name, std::string value)
{
    fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::set(std::string name, std::string value)
{
    // The removal reads name, so it has to come before name is moved away. The new field goes to
    // the end of the list.
    remove(name);
    add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name)
{
    std::erase_if(fields_, [&](const HttpField& field) { return iequals(field.first, name); });
}

// Gives the first field of that name; get_all gives all of them in the order they were added.
std::optional<std::string> HttpHeaders::get(std::string_view name) const
{
    for (const auto& [key, value] : fields_) {
        if (iequals(key, name))
            return value;
    }
    return std::nullopt;
}

std::vector<std::string> HttpHeaders::get_all(std::string_view name) const
{
    std::vector<std::string> values;
    for (const auto& [key, value] : fields_) {
        if (iequals(key, name))
            values.push_back(value);
    }
    return values;
}

bool HttpHeaders::contains(std::string_view name) const
{
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const HttpField& field) { return iequals(field.first, name); });
}

// ---- HttpRequest / HttpResponse ----

void HttpRequest::set_json_body(const nlohmann::ordered_json& value)
{
    // dump throws on text that is not valid UTF-8; as it runs first, the body and the headers are
    // then unchanged.
    body = value.dump();
    // Replaces a Content-Type set earlier, so the call fits a request that is being reused.
    headers.set("Content-Type", "application/json");
}

// A plain time-out is left out, since the connection may have stood by then. After a redirect this
// speaks of the last hop: an earlier server may already have handled the request.
bool HttpResponse::connection_failed() const
{
    return error == HttpError::could_not_resolve || error == HttpError::could_not_connect ||
           error == HttpError::connect_timeout || error == HttpError::tls;
}

std::optional<nlohmann::ordered_json> HttpResponse::json() const
{
    if (body.empty())
        return std::nullopt;
    // With exceptions switched off, a syntax error gives a discarded value instead of a throw. The
    // valid text "null" is different: it returns a value that holds null.
    auto value = nlohmann::ordered_json::parse(body, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// ---- HttpClient ----

struct HttpClient::Impl {
    // Owned here and used again for later requests, which lets libcurl keep connections open
    // between them. Null if it could not be created.
    CURL* curl = nullptr;
    HttpClientOptions options;
    std::string user_agent;

    ~Impl()
    {
        if (curl != nullptr)
            curl_easy_cleanup(curl);
    }
};

// Runs once per process, however many clients are made. A failure is logged and not tried again.
void HttpClient::global_init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            qCCritical(lc) << "libcurl could not be initialised";
    });
}

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>())
{
    global_init();
    impl_->options = std::move(options);
    impl_->user_agent =
        impl_->options.user_agent.empty() ? std::string("Merovan/") + MEROVAN_APP_VERSION : impl_->options.user_agent;
    impl_->curl = curl_easy_init();
    // The constructor does not throw; each later send on this client then returns
    // HttpError::other.
    if (impl_->curl == nullptr)
        qCCritical(lc) << "libcurl handle could not be created";
}

// Defined here because destroying or moving the unique_ptr needs the complete Impl. A client that
// was moved from has no Impl left, so it may only be destroyed or assigned to.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const HttpClientOptions& HttpClient::options() const
{
    return impl_->options;
}

HttpResponse HttpClient::get(std::string url, HttpFields query, HttpHeaders headers)
{
    HttpRequest request;
    request.url = std::move(url);
    request.query = std::move(query);
    request.headers = std::move(headers);
    return send(request);
}

namespace {

// Adds the names listed by the request to the built-in ones; the list can extend them but not take
// any away.
bool is_sensitive_header(const HttpRequest& request, const std::string& name)
{
    return is_builtin_sensitive(name) ||
           std::any_of(request.sensitive_headers.begin(), request.sensitive_headers.end(),
                       [&](const std::string& other) { return iequals(other, name); });
}

// The header list of one hop: secrets stay on the first origin, a body dropped
// by a redirect takes its Content-Type with it.
Slist hop_header_list(const HttpRequest& request, bool same_origin, bool send_body, bool has_body)
{
    Slist list;
    auto append = [&](const std::string& line) {
        // On success the call returns the head of the list, the same pointer once the list has a
        // node. It is released before reset, which would otherwise free the list just extended. On
        // failure the old list stays.
        if (curl_slist* head = curl_slist_append(list.get(), line.c_str())) {
            (void)list.release();
            list.reset(head);
        }
    };
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        // Compression is controlled by accept_compressed alone, so the server is offered only what
        // libcurl will also decode.
        if (iequals(name, "Accept-Encoding"))
            continue;
        // Skips the secret for this hop only. The request itself is unchanged, so a chain that
        // comes back to the first origin sends it again.
        if (!same_origin && is_sensitive_header(request, name))
            continue;
        if (iequals(name, "Content-Type")) {
            if (!send_body)
                continue;  // the body was dropped by a redirect
            has_content_type = true;
        }
        // "Name;" is libcurl's way of sending a field with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (has_body && !has_content_type)
        append("Content-Type:");  // libcurl would otherwise claim a form
    append("Expect:");            // no 100-continue round trip for larger bodies
    return list;
}

// Everything libcurl needs for one hop, on a freshly reset handle.
void configure_hop(CURL* curl, const HttpRequest& request, const HttpClientOptions& options,
                   const std::string& user_agent, CURLU* url, HttpMethod method, bool has_body,
                   std::chrono::milliseconds remaining, curl_slist* headers, char* error_buffer, Exchange& exchange)
{
    // libcurl keeps the pointers to the address, the header list, the body and the error buffer
    // without copying them, so all of these must live until the transfer is over.
    curl_easy_setopt(curl, CURLOPT_CURLU, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which would not work well in a program
    // with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // send follows redirects itself, because it must check each target and choose the headers anew
    // for each hop.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_bundle.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_bundle.c_str());
    if (request.accept_compressed)
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this libcurl decodes
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    // With 0 the option is not set, and libcurl's own default limit for connecting applies.
    if (request.connect_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    // For libcurl, too, 0 means no limit, which matches what time_left returns for a request
    // without a time-out.
    if (remaining.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));

    switch (method) {
        case HttpMethod::get:
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::post:
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            break;
        case HttpMethod::put:
        case HttpMethod::patch:
        case HttpMethod::delete_:
            // Changes only the method's name. If there is a body, the POST options below make
            // libcurl send it, and this name takes the place of POST.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, to_string(method));
            break;
    }
    if (has_body) {
        // The explicit size lets the body contain zero bytes, and it makes an empty body go out
        // with a length of 0.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    exchange.curl = curl;
    exchange.started = std::chrono::steady_clock::now();
    // The progress callback also carries the idle watch, so it is needed even when the caller
    // wants no progress.
    if (request.on_progress || request.idle_timeout.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_transfer_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    }
}

// What a failed transfer reports: libcurl's own words unless the caller or the idle watch stopped it.
std::string transfer_error_text(CURLcode code, HttpError error, const char* error_buffer, const Exchange& exchange,
                                const HttpRequest& request)
{
    // libcurl does not fill the buffer for every error, so the general text for the code stands in
    // when it is empty.
    std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    if (error == HttpError::aborted)
        text = "transfer stopped by the caller";
    else if (exchange.idle_expired)
        text = "no data for " + std::to_string(request.idle_timeout.count()) + " s";
    return text;
}

// What is left of the whole exchange's time-out: zero without one, nothing once it is spent.
std::optional<std::chrono::milliseconds> time_left(const HttpRequest& request,
                                                   std::chrono::steady_clock::time_point started)
{
    if (request.total_timeout.count() <= 0)
        return std::chrono::milliseconds{0};
    // This covers all hops together: with 10 s in total and 9200 ms spent, the next hop gets 800
    // ms.
    const std::chrono::milliseconds remaining =
        request.total_timeout -
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Exactly 0 must also count as spent, since configure_hop would take it for no limit at all.
    if (remaining.count() <= 0)
        return std::nullopt;
    return remaining;
}

// The hop's address, status and headers into the response.
void take_hop_answer(CURL* curl, Exchange& exchange, HttpResponse& response)
{
    // The text belongs to the handle and is lost with the next reset, so it is copied into the
    // response now.
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
        response.final_url = effective;
    // Overwrites what the previous hop left, also after a failure: a hop that got no answer leaves
    // status 0 and no headers.
    response.status = exchange.status;
    response.headers = std::move(exchange.headers);
}

// As browsers do: 303 always, and 301/302 after a POST, go on as a GET
// without the body; 307 and 308 repeat the request as it was.
bool redirect_becomes_get(int status, HttpMethod method)
{
    // A PUT answered with 301 is therefore repeated as a PUT, body included, whereas a POST
    // becomes a GET.
    return (status == 303 && method != HttpMethod::get) ||
           ((status == 301 || status == 302) && method == HttpMethod::post);
}

// Where a redirect answer points, or why it may not be followed (then `target` is empty).
struct Redirect {
    Curlu target;
    Origin next;
    HttpError error = HttpError::redirect_refused;
    std::string error_text;
};

Redirect redirect_target(CURL* curl, const Origin& original, bool loopback_http, const char* method_name,
                         const std::string& host)
{
    Redirect redirect;
    // libcurl has already resolved a relative Location against the current address. The pointer
    // belongs to the handle and must not be freed here.
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    Curlu target = location != nullptr ? parse_url(location) : Curlu();
    if (!target) {
        redirect.error_text = "redirect to an unusable address";
        return redirect;
    }
    const Origin next = origin_of(target.get());
    if (next.scheme != "https" && !(loopback_http && next == original)) {
        qCWarning(lc).noquote() << method_name << log_host(host) << "redirect to plain http refused";
        redirect.error_text = "redirect to a non-https address refused";
        return redirect;
    }
    redirect.target = std::move(target);
    redirect.next = next;
    return redirect;
}

}  // namespace

HttpResponse HttpClient::send(const HttpRequest& request)
{
    HttpResponse response;
    const char* method_name = to_string(request.method);
    // Moves the response out, so each use has to return at once. Status, headers and redirect
    // count of the hops so far go with it.
    auto fail = [&](HttpError error, std::string text, const std::string& host) {
        response.error = error;
        response.error_text = std::move(text);
        qCDebug(lc).noquote() << method_name << log_host(host) << "failed:" << to_string(error);
        return std::move(response);
    };

    if (impl_->curl == nullptr)
        return fail(HttpError::other, "no libcurl handle", {});

    // The query fields are added to the first address only; a redirect target is used as the
    // server gave it.
    Curlu url = parse_url(append_query(request.url, request.query));
    if (!url)
        return fail(HttpError::invalid_request, "not an absolute http or https address", {});
    const Origin original = origin_of(url.get());

    // Checked before anything is sent, as hop_header_list joins names and values into lines
    // without looking at them again.
    for (const auto& [name, value] : request.headers) {
        if (!is_valid_header_name(name) || has_forbidden_header_bytes(value))
            return fail(HttpError::invalid_request, "header name or value with forbidden characters", original.host);
    }

    // Tests serve plain http on loopback and must be able to redirect there.
    const bool loopback_http = original.scheme == "http" && is_loopback_host(original.host);

    const auto started = std::chrono::steady_clock::now();
    // With 0, Exchange does not treat a redirect as one to follow, and the caller gets the 3xx
    // answer itself.
    const int max_redirects = std::clamp(request.max_redirects, 0, max_redirects_limit);
    HttpMethod method = request.method;
    bool send_body = true;

    for (;;) {
        const Origin origin = origin_of(url.get());
        const std::optional<std::chrono::milliseconds> remaining = time_left(request, started);
        if (!remaining)
            return fail(HttpError::timeout, "time-out of the whole exchange reached", origin.host);

        // A GET never has a body and a DELETE only if it is not empty. POST, PUT and PATCH have
        // one even when empty, so that a length of 0 is sent.
        const bool has_body =
            method != HttpMethod::get && (method != HttpMethod::delete_ || !request.body.empty()) && send_body;
        Slist list = hop_header_list(request, origin == original, send_body, has_body);

        CURL* curl = impl_->curl;
        // Clears the options of the previous hop, such as its method and body, but keeps open
        // connections and cached names.
        curl_easy_reset(curl);
        std::array<char, CURL_ERROR_SIZE> error_buffer{};
        // Fresh for each hop, so no status, body or stop flag is carried over. The callbacks write
        // to it while curl_easy_perform runs.
        Exchange exchange;
        exchange.request = &request;
        exchange.follow_redirects = max_redirects > 0;
        configure_hop(curl, request, impl_->options, impl_->user_agent, url.get(), method, has_body, *remaining,
                      list.get(), error_buffer.data(), exchange);

        const CURLcode code = curl_easy_perform(curl);

        // Done before the result is checked, so that a failed transfer still reports the status
        // and headers it received.
        take_hop_answer(curl, exchange, response);

        if (code != CURLE_OK) {
            const HttpError error = error_of(code, curl, exchange);
            std::string text = transfer_error_text(code, error, error_buffer.data(), exchange, request);
            // Hands over the part that arrived before the failure; with a sink and a status below
            // 400 it is empty, as the sink had it.
            if (exchange.is_final_body())
                response.body = std::move(exchange.body);
            return fail(error, std::move(text), origin.host);
        }

        if (exchange.mode != Exchange::BodyMode::discard) {
            response.body = std::move(exchange.body);
            qCDebug(lc).noquote() << method_name << log_host(origin.host) << "->" << response.status;
            return response;
        }

        // A redirect to follow.
        if (response.redirect_count >= max_redirects)
            return fail(HttpError::too_many_redirects, "more than " + std::to_string(max_redirects) + " redirects",
                        origin.host);
        Redirect redirect = redirect_target(curl, original, loopback_http, method_name, origin.host);
        if (!redirect.target)
            return fail(redirect.error, std::move(redirect.error_text), origin.host);
        // Both changes last for the rest of the chain: a later 307 repeats the GET, not the
        // original method and body.
        if (redirect_becomes_get(response.status, method)) {
            method = HttpMethod::get;
            send_body = false;
        }
        qCDebug(lc).noquote() << method_name << log_host(origin.host) << "->" << response.status << "redirect to"
                              << log_host(redirect.next.host);
        ++response.redirect_count;
        url = std::move(redirect.target);
    }
}

// ---- address helpers ----

std::string HttpClient::url_encode(std::string_view text, bool space_as_plus)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Three characters per byte is the most that can be needed, so the string does not have to
    // grow.
    out.reserve(text.size() * 3);
    for (const char c : text) {
        // Without the unsigned cast, a byte from 0x80 up could be negative and give an index
        // outside hex. The bytes C3 A9 become "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out.push_back(c);
        } else if (byte == ' ' && space_as_plus) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0f]);
        }
    }
    return out;
}

std::string HttpClient::url_decode(std::string_view text, bool plus_as_space)
{
    constexpr auto hex_value = Utf8Utils::hex_digit_value;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A percent sign without two hex digits after it is kept as it is: "100%" stays "100%".
        // For "%41" the values 4 and 1 give 4 * 16 + 1 = 65, the letter A.
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Keeps the order and repeated names. The fields q = "a b" and x = "" give "q=a+b&x=".
std::string HttpClient::build_query_string(const HttpFields& parameters)
{
    std::string out;
    for (const auto& [name, value] : parameters) {
        if (!out.empty())
            out.push_back('&');
        out += url_encode(name, true);
        out.push_back('=');
        out += url_encode(value, true);
    }
    return out;
}

HttpFields HttpClient::parse_query_string(std::string_view query)
{
    if (query.starts_with('?'))
        query.remove_prefix(1);
    HttpFields fields;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        // Each turn cuts off one piece, and after the last one the rest is set to empty, which
        // ends the loop.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty())
            continue;
        // Splits at the first equals sign, so "a=b=c" gives the value "b=c". A name without one
        // gets an empty value: "?a=1&&b" gives a = "1" and b = "".
        const auto eq = piece.find('=');
        fields.emplace_back(url_decode(piece.substr(0, eq), true),
                            eq == std::string_view::npos ? std::string() : url_decode(piece.substr(eq + 1), true));
    }
    return fields;
}

std::string HttpClient::append_query(std::string_view url, const HttpFields& parameters)
{
    if (parameters.empty())
        return std::string(url);
    // The fragment has to stay at the very end, so it is set aside and the query goes before it:
    // "/p?x=1#top" with a = "b" becomes "/p?x=1&a=b#top".
    const auto hash = url.find('#');
    const std::string_view base = url.substr(0, hash);
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
    std::string out(base);
    // An address that already ends in "?" or "&" needs no further separator.
    if (base.find('?') == std::string_view::npos)
        out.push_back('?');
    else if (!base.ends_with('?') && !base.ends_with('&'))
        out.push_back('&');
    out += build_query_string(parameters);
    out += fragment;
    return out;
}

}  // namespace merovan
