#include "merovan/utils/http/http_client.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace merovan;
using namespace merovan::test;
using namespace std::chrono_literals;

namespace {

std::string patterned(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return data;
}

}  // namespace

TEST(HttpClientStream, CompressionIsAnnouncedOnlyOnRequestAndDecoded)
{
    const std::string document =
        R"({"estadoDoc": "Transmitido Satisfactoriamente", "pad": ")" + patterned(5000) + "\"}";
    LoopbackHttpServer server;
    ScriptedResponse answer = ScriptedResponse::json(document);
    answer.gzip_when_accepted = true;
    server.on("GET", "/status", answer);
    HttpClient client;

    for (const bool compressed : {true, false}) {
        SCOPED_TRACE(compressed);
        HttpRequest request;
        request.url = server.url("/status");
        request.accept_compressed = compressed;
        request.headers.add("accept-encoding", "identity");  // the client's own business: never sent
        const HttpResponse response = client.send(request);
        ASSERT_TRUE(response.ok()) << response.error_text;
        EXPECT_EQ(response.body, document);
        EXPECT_EQ(response.headers.get("Content-Encoding").has_value(), compressed);
        const auto announced = server.last_request().header("Accept-Encoding");
        EXPECT_EQ(announced.has_value(), compressed);
        if (compressed) {
            EXPECT_NE(announced->find("gzip"), std::string::npos) << *announced;
        }
    }
}

TEST(HttpClientStream, SinkReceivesTheWholeBodyWithProgress)
{
    const std::string archive = patterned(1 << 20);
    LoopbackHttpServer server;
    ScriptedResponse download = ScriptedResponse::text(archive);
    download.content_type = "application/zip";
    download.chunk_size = 64 * 1024;
    server.on("GET", "/release.zip", download);
    server.on("GET", "/start", ScriptedResponse::redirect("/release.zip"));
    server.on("GET", "/missing.zip", ScriptedResponse::text("not here", 404));
    HttpClient client;

    std::string written;
    std::uint64_t last_received = 0;
    std::uint64_t last_expected = 0;
    bool monotonic = true;
    HttpRequest request;
    request.url = server.url("/start");
    request.body_sink = [&](std::string_view chunk) {
        written.append(chunk);
        return true;
    };
    request.on_progress = [&](std::uint64_t received, std::uint64_t expected) {
        monotonic = monotonic && received >= last_received;
        last_received = received;
        if (expected > 0)
            last_expected = expected;
        return true;
    };
    HttpResponse response = client.send(request);
    ASSERT_TRUE(response.is_success()) << response.error_text;
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(written, archive);  // the redirect's own body never reaches the sink
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(last_received, archive.size());
    EXPECT_EQ(last_expected, archive.size());

    // An error page is kept for the caller and never written where the file belongs.
    written.clear();
    request.url = server.url("/missing.zip");
    response = client.send(request);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "not here");
    EXPECT_TRUE(written.empty());
}

TEST(HttpClientStream, SinkOrStopFlagAbortsTheTransfer)
{
    // The answer stalls after each piece far longer than the test may take.
    LoopbackHttpServer server;
    ScriptedResponse stalling = ScriptedResponse::text(patterned(300000));
    stalling.chunk_size = 100000;
    stalling.chunk_delay = 10min;
    server.on("GET", "/big", stalling);
    HttpClient client;

    // The sink refuses the first piece.
    std::size_t pieces = 0;
    HttpRequest request;
    request.url = server.url("/big");
    request.body_sink = [&](std::string_view) { return ++pieces < 1; };
    HttpResponse response = client.send(request);
    EXPECT_EQ(response.error, HttpError::aborted) << response.error_text;
    EXPECT_EQ(pieces, 1u);

    // A stop flag raised from another thread while the answer stalls after
    // its first piece: the transfer ends there, long before the next piece.
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> received{0};
    std::jthread stopper([&](std::stop_token ended) {
        while (received < 100000 && !ended.stop_requested())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    request.body_sink = [&](std::string_view piece) {
        received += piece.size();
        return true;
    };
    request.on_progress = [&](std::uint64_t, std::uint64_t) { return !stop.load(); };
    const auto start = std::chrono::steady_clock::now();
    response = client.send(request);
    EXPECT_EQ(response.error, HttpError::aborted) << response.error_text;
    EXPECT_EQ(received, 100000u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2min);
}
