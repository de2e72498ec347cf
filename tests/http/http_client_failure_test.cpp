#include "merovan/utils/http/http_client.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace merovan;
using namespace merovan::test;
using namespace std::chrono_literals;

namespace {

// A TCP socket on 127.0.0.1 that listens and never accepts: the kernel still
// completes connections into its backlog, so clients connect and then hear
// nothing. With drop_connections, each connection is accepted and closed at once.
class SilentListener {
public:
    explicit SilentListener(bool drop_connections = false)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("silent listener");
        port_ = ntohs(address.sin_port);
        if (drop_connections) {
            dropper_ = std::jthread([this](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    const int client = ::accept(fd_, nullptr, nullptr);
                    if (client < 0)
                        return;
                    ::close(client);
                }
            });
        }
    }
    ~SilentListener()
    {
        if (dropper_.joinable()) {
            dropper_.request_stop();
            ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
            dropper_.join();
        }
        ::close(fd_);
    }
    std::string url(const char* scheme) const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/";
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::jthread dropper_;
};

int unused_port()
{
    SilentListener listener;  // closed again at once: nothing listens there afterwards
    const std::string url = listener.url("http");
    return std::stoi(url.substr(url.rfind(':') + 1));
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(HttpClientFailure, ConnectionFailuresAreTypedAndReportedAsValues)
{
    SilentListener silent;
    SilentListener dropping(true);
    struct Case {
        const char* what;
        std::string url;
        HttpError error;
        bool no_connection;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(unused_port()) + "/", HttpError::could_not_connect, true},
        // TCP completes but the TLS handshake never does: still no connection.
        {"tls handshake never answered", silent.url("https"), HttpError::connect_timeout, true},
        {"connected, no answer", silent.url("http"), HttpError::timeout, false},
        {"closed without an answer", dropping.url("http"), HttpError::transfer, false},
    };
    HttpClient client;
    for (const auto& c : cases) {
        HttpRequest request;
        request.url = c.url;
        request.connect_timeout = 300ms;
        request.total_timeout = 600ms;
        const auto start = std::chrono::steady_clock::now();
        const HttpResponse response = client.send(request);
        EXPECT_EQ(response.error, c.error) << c.what << ": " << response.error_text;
        EXPECT_EQ(response.connection_failed(), c.no_connection) << c.what;
        EXPECT_EQ(response.status, 0) << c.what;
        EXPECT_FALSE(response.error_text.empty()) << c.what;
        // Ended by the request's own limits, not the system's (minutes).
        EXPECT_LT(seconds_since(start), 60.0) << c.what;
    }
}

TEST(HttpClientFailure, SlowAnswerEndsWithTheRequestsTimeout)
{
    // The answer would come far later than the test may take: a time-out
    // well before it is the request's own.
    LoopbackHttpServer server;
    ScriptedResponse slow = ScriptedResponse::text("late");
    slow.delay = 10min;
    server.on("GET", "/slow", slow);
    HttpClient client;

    HttpRequest request;
    request.url = server.url("/slow");
    request.total_timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse response = client.send(request);
    EXPECT_EQ(response.error, HttpError::timeout) << response.error_text;
    EXPECT_TRUE(response.timed_out());
    EXPECT_FALSE(response.connection_failed());
    EXPECT_LT(seconds_since(start), 120.0);

    // The same client is still usable afterwards.
    server.on("GET", "/fast", ScriptedResponse::text("ok"));
    EXPECT_EQ(client.get(server.url("/fast")).body, "ok");
}

TEST(HttpClientFailure, IdleTimeoutCatchesAStallBeforeAndAfterData)
{
    // The stalls last far longer than the test may take: a time-out well
    // before they end is the idle check's.
    LoopbackHttpServer server;
    ScriptedResponse late_start = ScriptedResponse::text("late");
    late_start.delay = 10min;
    server.on("GET", "/late-start", late_start);
    // The first piece comes at once, then the answer stalls.
    ScriptedResponse stall = ScriptedResponse::text(std::string(200000, 'x'));
    stall.chunk_size = 100000;
    stall.chunk_delay = 10min;
    server.on("GET", "/stall", stall);
    // Slow but steady: longer in all than the idle limit, never idle for
    // long (a pause a sixth of the limit, so a slow machine keeps it below).
    ScriptedResponse steady = ScriptedResponse::text(std::string(8, 'y'));
    steady.chunk_size = 1;
    steady.chunk_delay = 500ms;
    server.on("GET", "/steady", steady);

    HttpClient client;
    for (const char* path : {"/late-start", "/stall"}) {
        HttpRequest request;
        request.url = server.url(path);
        request.idle_timeout = 1s;
        const auto start = std::chrono::steady_clock::now();
        const HttpResponse response = client.send(request);
        EXPECT_EQ(response.error, HttpError::timeout) << path;
        EXPECT_LT(seconds_since(start), 120.0) << path;
    }
    HttpRequest request;
    request.url = server.url("/steady");
    request.idle_timeout = 3s;
    const HttpResponse response = client.send(request);
    EXPECT_TRUE(response.ok()) << response.error_text;
    EXPECT_EQ(response.body, "yyyyyyyy");
}
