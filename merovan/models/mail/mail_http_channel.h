#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/http/http_client.h"

namespace merovan {

// Where a request of a REST mail client goes: a connection (the client's own
// when null) and what ends a transfer early (a prefetch given up; null:
// nothing); and the form both REST clients give their requests and read
// their answers in.
struct MailHttpChannel {
    HttpClient* http = nullptr;
    const std::atomic<bool>* cancelled = nullptr;

    // A GET of a mail API over this channel: compressed, no redirect
    // followed (the bearer token goes to the API's host only), the whole
    // exchange within `timeout`, given up once `cancelled` turns true.
    HttpRequest get(const std::string& url, const HttpFields& query, HttpHeaders headers,
                    std::chrono::seconds timeout) const;
    // The text of a failure of the transport itself.
    static std::string transport_failure(const HttpResponse& response);
    // An answer's JSON body, within the bounds a mail API's answer may take;
    // nothing, and why in `error`, when it does not parse.
    static std::optional<Json> parse_answer(std::string_view body, std::string* error);
    // The "error" object of an error answer's body ({"error": {...}}, as
    // both mail APIs answer); nothing when the body holds none.
    static std::optional<Json> error_object(std::string_view body);
};

}  // namespace merovan
