#include "tests/support/loopback_http_server.h"

#include "tests/support/test_certificate.h"

#include "merovan/utils/base/utf8_utils.h"

#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace merovan::test {

namespace {

// Decoding of our own, independent of the client's encoder, so a fault in one
// does not hide in the other.
std::string percent_decoded(std::string_view text)
{
    constexpr auto hex = &Utf8Utils::hex_digit_value;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

HttpFields decoded_query(std::string_view raw)
{
    HttpFields fields;
    std::size_t start = 0;
    while (start <= raw.size() && !raw.empty()) {
        const std::size_t end = std::min(raw.find('&', start), raw.size());
        const std::string_view piece = raw.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            fields.emplace_back(percent_decoded(piece.substr(0, eq)),
                                eq == std::string_view::npos ? std::string() : percent_decoded(piece.substr(eq + 1)));
        }
        start = end + 1;
    }
    return fields;
}

std::string gzipped(const std::string& data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

bool is_pseudo_header(const std::string& name)
{
    // httplib files the peer's addresses among the headers.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

ScriptedResponse ScriptedResponse::text(std::string body, int status)
{
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

ScriptedResponse ScriptedResponse::json(std::string body, int status)
{
    ScriptedResponse response = text(std::move(body), status);
    response.content_type = "application/json";
    return response;
}

ScriptedResponse ScriptedResponse::redirect(std::string location, int status)
{
    ScriptedResponse response = text("redirecting", status);
    response.headers.add("Location", std::move(location));
    return response;
}

struct LoopbackHttpServer::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> thread_ended{false};
    std::string scheme;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stop_signal;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, ScriptedHandler> routes;
    std::vector<RecordedRequest> requests;

    // False when the server stopped before the time was up.
    bool pause(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex);
        return !stop_signal.wait_for(lock, duration, [this] { return stopping; });
    }

    void start(std::unique_ptr<httplib::Server> instance, std::string scheme_name)
    {
        server = std::move(instance);
        scheme = std::move(scheme_name);
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        server->Get(".*", handler);
        server->Post(".*", handler);
        server->Put(".*", handler);
        server->Patch(".*", handler);
        server->Delete(".*", handler);
        // As real servers do: without it, Nagle's algorithm holds the body
        // behind the headers until the client's delayed acknowledgement.
        server->set_tcp_nodelay(true);
        port = server->bind_to_any_port("127.0.0.1");
        if (port <= 0)
            throw std::runtime_error("loopback server: no port");
        thread = std::thread([this] {
            server->listen_after_bind();
            thread_ended = true;
        });
        // stop() is only heard once the accept loop runs.
        while (!server->is_running() && !thread_ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            stopping = true;
        }
        stop_signal.notify_all();
        server->stop();
        if (thread.joinable())
            thread.join();
    }

    void handle(const httplib::Request& req, httplib::Response& res)
    {
        RecordedRequest record;
        record.method = req.method;
        record.path = req.path;
        record.target = req.target;
        if (const auto mark = req.target.find('?'); mark != std::string::npos)
            record.raw_query = req.target.substr(mark + 1);
        record.query = decoded_query(record.raw_query);
        for (const auto& [name, value] : req.headers) {
            if (!is_pseudo_header(name))
                record.headers.add(name, value);
        }
        record.body = req.body;

        ScriptedHandler handler;
        {
            std::lock_guard lock(mutex);
            requests.push_back(record);
            if (auto it = routes.find({req.method, req.path}); it != routes.end())
                handler = it->second;
        }
        ScriptedResponse scripted = handler ? handler(record) : ScriptedResponse::text("no scripted route", 404);

        if (scripted.delay.count() > 0 && !pause(scripted.delay)) {
            res.status = 503;
            return;
        }
        std::string body = std::move(scripted.body);
        if (scripted.gzip_when_accepted && req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
            body = gzipped(body);
            res.set_header("Content-Encoding", "gzip");
        }
        res.status = scripted.status;
        for (const auto& [name, value] : scripted.headers)
            res.set_header(name, value);
        if (body.empty()) {
            res.set_content("", scripted.content_type);
            return;
        }
        // A content provider keeps httplib from compressing on its own, so the
        // script alone decides the encoding.
        auto shared = std::make_shared<const std::string>(std::move(body));
        res.set_content_provider(shared->size(), scripted.content_type,
                                 [this, shared, chunk = scripted.chunk_size, gap = scripted.chunk_delay](
                                     std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     if (offset > 0 && gap.count() > 0 && !pause(gap))
                                         return false;
                                     const std::size_t count = chunk > 0 ? std::min(chunk, length) : length;
                                     return sink.write(shared->data() + offset, count);
                                 });
    }
};

LoopbackHttpServer::LoopbackHttpServer() : impl_(std::make_unique<Impl>())
{
    impl_->start(std::make_unique<httplib::Server>(), "http");
}

LoopbackHttpServer::LoopbackHttpServer(const TestCertificate& certificate) : impl_(std::make_unique<Impl>())
{
    auto server =
        std::make_unique<httplib::SSLServer>(certificate.certificate_path().c_str(), certificate.key_path().c_str());
    if (!server->is_valid())
        throw std::runtime_error("loopback server: certificate not usable");
    impl_->start(std::move(server), "https");
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    impl_->stop();
}

void LoopbackHttpServer::stop()
{
    impl_->stop();
}

void LoopbackHttpServer::on(std::string method, std::string path, ScriptedResponse response)
{
    on(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

void LoopbackHttpServer::on(std::string method, std::string path, ScriptedHandler handler)
{
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

std::uint16_t LoopbackHttpServer::port() const
{
    return static_cast<std::uint16_t>(impl_->port);
}

std::string LoopbackHttpServer::base_url() const
{
    return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string LoopbackHttpServer::url(std::string_view path_and_query) const
{
    return base_url() + std::string(path_and_query);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t LoopbackHttpServer::request_count() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

RecordedRequest LoopbackHttpServer::last_request() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.empty() ? RecordedRequest{} : impl_->requests.back();
}

}  // namespace merovan::test
