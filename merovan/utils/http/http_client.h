#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace merovan {

enum class HttpMethod { get, post, put, patch, delete_ };

// The method as it goes on the request line ("GET", "DELETE", ...).
const char* to_string(HttpMethod method);

using HttpField = std::pair<std::string, std::string>;
using HttpFields = std::vector<HttpField>;

// Ordered header fields with case-insensitive names; repeated names are kept.
class HttpHeaders {
public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<HttpField> fields);

    void add(std::string name, std::string value);
    // Replaces every field of that name with one field (appended when absent).
    void set(std::string name, std::string value);
    void remove(std::string_view name);

    std::optional<std::string> get(std::string_view name) const;  // first of that name
    std::vector<std::string> get_all(std::string_view name) const;
    bool contains(std::string_view name) const;

    const HttpFields& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }
    HttpFields::const_iterator begin() const { return fields_.begin(); }
    HttpFields::const_iterator end() const { return fields_.end(); }

private:
    HttpFields fields_;
};

// Receives the body of the final answer in pieces; false stops the transfer.
using HttpBodySink = std::function<bool(std::string_view chunk)>;
// Called repeatedly during a transfer (also while connecting and while the
// answer stalls, about once a second); false stops the transfer. `received`
// counts the body bytes of the final answer as they arrive on the wire and
// `expected` is its Content-Length, 0 while unknown. Both stay 0 during
// redirect answers.
using HttpProgress = std::function<bool(std::uint64_t received, std::uint64_t expected)>;

struct HttpRequest {
    HttpMethod method = HttpMethod::get;
    // http or https address; may already hold a query, to which `query` is appended.
    std::string url;
    // Appended in this order, form-encoded by the client (space as "+").
    HttpFields query;
    // Sent in this order. "Accept-Encoding" is the client's own (see
    // accept_compressed): a field of that name here is not sent.
    HttpHeaders headers;
    // Names, beyond x-api-key, Authorization and Cookie, that are sent only
    // to the origin of the original request and never after a redirect to
    // another scheme, host or port.
    std::vector<std::string> sensitive_headers;
    std::string body;

    // Announces every content encoding the client can decode and decodes the
    // answer accordingly.
    bool accept_compressed = false;

    // Making the connection, TLS handshake included.
    std::chrono::milliseconds connect_timeout{10000};
    // The longest wait for data once connected (seconds: the check runs
    // about once a second); 0 for none.
    std::chrono::seconds idle_timeout{0};
    // The whole exchange, redirects included; 0 for none.
    std::chrono::milliseconds total_timeout{0};

    // Redirects followed before the answer counts as too_many_redirects
    // (capped at HttpClient::max_redirects_limit); 0 returns a redirect
    // answer as it is.
    int max_redirects = 5;

    // With a sink, the body of a final answer below status 400 goes to the
    // sink and not into HttpResponse::body; error answers (status 400 and
    // above) land in HttpResponse::body, cut at 64 KiB, so a download never
    // writes an error page where the file belongs.
    HttpBodySink body_sink;
    HttpProgress on_progress;

    // Compact JSON body with "Content-Type: application/json".
    void set_json_body(const nlohmann::ordered_json& value);
};

enum class HttpError {
    none,
    invalid_request,    // malformed or non-http(s) address, header with line breaks
    could_not_resolve,  // host name not resolved
    could_not_connect,  // refused or unreachable
    connect_timeout,    // no connection (TCP or TLS handshake) within connect_timeout
    timeout,            // connected, but the answer did not come in time
    tls,                // handshake failed or the peer's certificate was not accepted
    too_many_redirects,
    redirect_refused,  // redirect to a plain-http address
    aborted,           // the sink or the progress callback stopped the transfer
    transfer,          // connection broken, malformed or undecodable answer
    other,
};

// Stable lower-case name of the category ("timeout", "tls", ...).
const char* to_string(HttpError error);

struct HttpResponse {
    int status = 0;         // of the final answer; 0 when none arrived
    HttpHeaders headers;    // of the final answer
    std::string body;       // see HttpRequest::body_sink
    std::string final_url;  // address of the final answer
    int redirect_count = 0;
    HttpError error = HttpError::none;
    std::string error_text;  // libcurl's detail; never holds a header or body

    // A complete answer arrived (whatever its status).
    bool ok() const { return error == HttpError::none; }
    bool is_success() const { return ok() && status >= 200 && status < 300; }
    // No connection was made at all (resolution, refusal, connect time-out, TLS).
    bool connection_failed() const;
    bool timed_out() const { return error == HttpError::timeout || error == HttpError::connect_timeout; }
    // The body parsed as JSON; nothing when empty or not JSON. A plain parse:
    // integers beyond 64 bits become doubles, so stored documents go through
    // the JSON module instead.
    std::optional<nlohmann::ordered_json> json() const;
};

struct HttpClientOptions {
    // PEM bundle of the certificate authorities to trust instead of the
    // system's; tests point it at their own certificate. Verification of the
    // peer and of its host name is always on.
    std::filesystem::path ca_bundle;
    // Sent unless the request has its own User-Agent; empty: "Merovan/" and
    // the program's version.
    std::string user_agent;
};

// Blocking HTTP client over one libcurl easy handle, which keeps connections
// alive between requests. An object is used by one thread at a time and never
// shared between threads: give each thread (each worker, each call that may
// overlap another) its own client. Network failures come back as values in
// HttpResponse, never as exceptions.
//
// The first address may be http or https (nothing else). Redirects are
// followed by the client itself: only to https addresses, with
// one exception for tests, a plain-http request to a loopback host
// (127.0.0.1, ::1, localhost) may be redirected within that same origin.
// Sensitive headers travel only to the origin of the original request.
//
// The log gets the method, the host and the status or error category, never
// an address, a header or a body.
class HttpClient {
public:
    static constexpr int max_redirects_limit = 10;

    // curl_global_init, once per process; thread-safe and idempotent. main
    // calls it before any thread starts; constructors call it as well.
    static void global_init();

    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResponse send(const HttpRequest& request);
    HttpResponse get(std::string url, HttpFields query = {}, HttpHeaders headers = {});

    const HttpClientOptions& options() const;

    // Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (UTF-8 bytes one
    // by one); with space_as_plus a space becomes "+" (form encoding).
    static std::string url_encode(std::string_view text, bool space_as_plus = false);
    // Reverses url_encode; a malformed escape is kept as it stands.
    static std::string url_decode(std::string_view text, bool plus_as_space = false);
    // "k=v&k2=v2", form-encoded, in the given order.
    static std::string build_query_string(const HttpFields& parameters);
    // Splits at "&" and the first "="; a leading "?" is skipped, empty pieces
    // are dropped, a piece without "=" has an empty value.
    static HttpFields parse_query_string(std::string_view query);
    // The address with the parameters appended to its query (before any fragment).
    static std::string append_query(std::string_view url, const HttpFields& parameters);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace merovan
