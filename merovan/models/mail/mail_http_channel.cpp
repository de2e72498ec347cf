/*
 * Builds the GET requests of the REST mail clients and reads their answers under size and depth
 * limits. get() just fills in a request; the caller sends it, then turns to transport_failure()
 * when the exchange failed or to the parsers for a body.
 */
#include "merovan/models/mail/mail_http_channel.h"

namespace merovan {

HttpRequest MailHttpChannel::get(const std::string& url, const HttpFields& query, HttpHeaders headers,
                                 std::chrono::seconds timeout) const
{
    HttpRequest request;
    request.url = url;
    request.query = query;
    request.headers = std::move(headers);
    request.accept_compressed = true;
    request.total_timeout = timeout;
    request.max_redirects = 0;
    // The callback keeps the flag's address, so the flag must outlive the transfer. A null flag
    // leaves the request without a callback.
    if (cancelled)
        request.on_progress = [flag = cancelled](std::uint64_t, std::uint64_t) { return !flag->load(); };
    return request;
}

std::string MailHttpChannel::transport_failure(const HttpResponse& response)
{
    return std::string("HTTP transport failure (") + to_string(response.error) + "): " + response.error_text;
}

std::optional<Json> MailHttpChannel::parse_answer(std::string_view body, std::string* error)
{
    JsonParseLimits limits;
    limits.max_bytes = 512u << 20;
    limits.max_depth = 128;
    return JsonUtils::parse(body, error, limits);
}

std::optional<Json> MailHttpChannel::error_object(std::string_view body)
{
    JsonParseLimits limits;
    // An error body gets tighter bounds than an answer, 1 MiB and 32 levels; one that does not
    // parse counts as holding no error object.
    limits.max_bytes = 1 << 20;
    limits.max_depth = 32;
    std::optional<Json> parsed = JsonUtils::parse(body, nullptr, limits);
    Json* error = parsed ? JsonUtils::find(*parsed, "error") : nullptr;
    if (!error || !error->is_object())
        return std::nullopt;
    return std::move(*error);
}

}  // namespace merovan
