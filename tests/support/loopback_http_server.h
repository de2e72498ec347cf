#pragma once

#include "merovan/utils/http/http_client.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merovan::test {

class TestCertificate;

// One request as the stand-in received it.
struct RecordedRequest {
    std::string method;
    std::string path;       // decoded, without the query
    std::string target;     // as sent on the request line: path and query
    std::string raw_query;  // as sent, without the "?"
    HttpFields query;       // decoded, in the order sent
    HttpHeaders headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const { return headers.get(name); }
};

// How the stand-in answers one request.
struct ScriptedResponse {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain";
    HttpHeaders headers;
    std::chrono::milliseconds delay{0};        // before the answer starts
    bool gzip_when_accepted = false;           // gzip the body when the request accepts gzip
    std::size_t chunk_size = 0;                // > 0: the body goes out in pieces of this size
    std::chrono::milliseconds chunk_delay{0};  // pause between two pieces

    static ScriptedResponse text(std::string body, int status = 200);
    static ScriptedResponse json(std::string body, int status = 200);
    static ScriptedResponse redirect(std::string location, int status = 302);
};

using ScriptedHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

// Stand-in HTTP(S) server on 127.0.0.1 with an OS-chosen port, serving on its
// own threads from construction to destruction (or stop()). It records every
// request and answers each method and exact path from its script; anything
// unscripted gets 404. Delays and pauses end early when the server stops, so
// a test never waits for a handler a client gave up on.
class LoopbackHttpServer {
public:
    LoopbackHttpServer();                                             // plain http
    explicit LoopbackHttpServer(const TestCertificate& certificate);  // https
    ~LoopbackHttpServer();

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void on(std::string method, std::string path, ScriptedResponse response);
    void on(std::string method, std::string path, ScriptedHandler handler);

    std::uint16_t port() const;
    std::string base_url() const;                            // "http://127.0.0.1:PORT"
    std::string url(std::string_view path_and_query) const;  // base_url() + path_and_query

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    RecordedRequest last_request() const;  // an empty record when none came

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace merovan::test
