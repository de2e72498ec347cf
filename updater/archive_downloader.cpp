#include "archive_downloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace updater {

namespace {

struct UrlParts {
    std::string scheme;
    std::string netloc;
    std::string path;
    std::string query;
    bool has_query = false;
};

// Split like a browser's address parser: scheme ":" "//" netloc path "?" query "#" fragment.
std::optional<UrlParts> split_url(const std::string& url)
{
    UrlParts parts;
    std::string rest = url;
    const std::size_t colon = rest.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), [](unsigned char c) {
            return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        })) {
        parts.scheme = rest.substr(0, colon);
        std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        rest = rest.substr(colon + 1);
    }
    if (const std::size_t hash = rest.find('#'); hash != std::string::npos)
        rest.resize(hash);
    if (rest.starts_with("//")) {
        const std::size_t end = rest.find_first_of("/?", 2);
        parts.netloc = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        const bool open = parts.netloc.find('[') != std::string::npos;
        const bool close = parts.netloc.find(']') != std::string::npos;
        if (open != close)
            return std::nullopt;
    }
    if (const std::size_t q = rest.find('?'); q != std::string::npos) {
        parts.has_query = true;
        parts.query = rest.substr(q + 1);
        rest.resize(q);
    }
    parts.path = rest;
    return parts;
}

// The host with its port, without any user information.
std::string host_part(const std::string& netloc)
{
    const std::size_t at = netloc.rfind('@');
    return at == std::string::npos ? netloc : netloc.substr(at + 1);
}

std::string host_name(const std::string& netloc)
{
    std::string host = host_part(netloc);
    if (host.starts_with('[')) {
        const std::size_t end = host.find(']');
        return host.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    if (const std::size_t colon = host.find(':'); colon != std::string::npos)
        host.resize(colon);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

bool is_loopback(const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

using Clock = std::chrono::steady_clock;

struct Transfer {
    CURL* curl = nullptr;
    // The last moment a byte (header or body) arrived, or the request was sent.
    Clock::time_point last_byte = Clock::now();
    Clock::duration stall_limit{};
    bool stalled = false;
    std::filesystem::path destination;
    std::FILE* file = nullptr;
    bool write_failed = false;
    std::uint64_t written = 0;
    std::uint64_t expected = 0;
    int last_percent = -1;
    const ArchiveDownloader::Progress* progress = nullptr;
};

long response_code(CURL* curl)
{
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

bool open_file(Transfer& t)
{
    if (t.file)
        return true;
#if defined(_WIN32)
    t.file = _wfopen(t.destination.c_str(), L"wb");
#else
    t.file = std::fopen(t.destination.c_str(), "wb");
#endif
    if (!t.file)
        return false;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.expected = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    return true;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user)
{
    static_cast<Transfer*>(user)->last_byte = Clock::now();
    return size * count;
}

// Called by libcurl at least about once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& t = *static_cast<Transfer*>(user);
    if (Clock::now() - t.last_byte < t.stall_limit)
        return 0;
    t.stalled = true;
    return 1;  // ends the transfer
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    t.last_byte = Clock::now();
    const long code = response_code(t.curl);
    // Bodies of redirects and error answers are not the archive.
    if (code < 200 || code >= 300)
        return bytes;
    if (bytes == 0)
        return 0;
    if (!open_file(t) || std::fwrite(data, 1, bytes, t.file) != bytes) {
        t.write_failed = true;
        return 0;
    }
    t.written += bytes;
    if (t.expected > 0 && t.progress && *t.progress) {
        const int percent = static_cast<int>(t.written * 100 / t.expected);
        if (percent > t.last_percent) {
            t.last_percent = percent;
            (*t.progress)(percent, t.written, t.expected);
        }
    }
    return bytes;
}

ArchiveDownloader::Result failed(std::string error, long status = 0)
{
    ArchiveDownloader::Result r;
    r.outcome = ArchiveDownloader::Result::Outcome::failed;
    r.error = std::move(error);
    r.status = status;
    return r;
}

}  // namespace

std::string ArchiveDownloader::mask_url(const std::string& url)
{
    if (url.empty())
        return "<no-url>";
    const std::optional<UrlParts> parts = split_url(url);
    if (!parts)
        return "<invalid-url>";
    const std::string host = host_part(parts->netloc);
    std::string masked = parts->scheme + "://" + (host.empty() ? parts->path : host);
    masked += parts->path.empty() ? "/" : parts->path;
    if (parts->has_query && !parts->query.empty())
        masked += "?REDACTED";
    return masked;
}

bool ArchiveDownloader::is_allowed_address(const std::string& url)
{
    const std::optional<UrlParts> parts = split_url(url);
    if (!parts || parts->netloc.empty() || host_name(parts->netloc).empty())
        return false;
    if (parts->scheme == "https")
        return true;
    return parts->scheme == "http" && is_loopback(host_name(parts->netloc));
}

namespace {

// Redirects are followed by hand (each target is checked); a transfer that
// receives no byte for the stall time-out fails. libcurl's own low-speed
// limit is not used: it averages over the last seconds, so bytes received
// just before a stall keep it quiet for several seconds more.
void configure_transfer(CURL* curl, Transfer& t, char* error_buffer, const ArchiveDownloader::Options& options)
{
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count() * 1000));
    t.stall_limit = options.stall_timeout;
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(ArchiveDownloader::CHUNK_SIZE));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Merovan-Updater");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    if (!options.ca_bundle.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_bundle.c_str());
}

}  // namespace

ArchiveDownloader::Result ArchiveDownloader::download(const std::string& url,
                                                      const std::filesystem::path& destination,
                                                      const Progress& progress, const Options& options)
{
    if (!is_allowed_address(url))
        return failed("only https addresses are downloaded");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        return failed("the HTTP client cannot be created");
    CURL* curl = handle.get();

    Transfer t;
    t.curl = curl;
    t.destination = destination;
    t.progress = &progress;
    char error_buffer[CURL_ERROR_SIZE] = {};
    configure_transfer(curl, t, error_buffer, options);

    const auto close_file = [&t] {
        bool ok = true;
        if (t.file) {
            ok = std::fclose(t.file) == 0;
            t.file = nullptr;
        }
        return ok;
    };

    const bool starts_on_loopback_http = split_url(url)->scheme == "http";
    std::string current = url;
    for (int hop = 0;; ++hop) {
        curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
        error_buffer[0] = '\0';
        t.last_byte = Clock::now();
        const CURLcode code = curl_easy_perform(curl);
        const long status = response_code(curl);
        if (code != CURLE_OK) {
            close_file();
            if (t.write_failed)
                return failed("the archive cannot be written to disk", status);
            if (t.stalled || code == CURLE_OPERATION_TIMEDOUT) {
                Result r = failed("Time-out: no data received for " + std::to_string(options.stall_timeout.count()) +
                                      " seconds",
                                  status);
                if (code == CURLE_OPERATION_TIMEDOUT)
                    r.error = std::string("Time-out: ") + (error_buffer[0] ? error_buffer : curl_easy_strerror(code));
                r.outcome = Result::Outcome::timed_out;
                return r;
            }
            return failed(error_buffer[0] ? error_buffer : curl_easy_strerror(code), status);
        }
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
            if (!location)
                return failed("the server answered " + std::to_string(status) + " without a new address", status);
            const std::string next = location;
            // Plain http stays on loopback and only after a plain-http loopback start.
            const bool https = split_url(next) && split_url(next)->scheme == "https";
            if (!is_allowed_address(next) || (!https && !starts_on_loopback_http))
                return failed("a redirect to an address that is not https was refused", status);
            if (hop + 1 > options.max_redirects)
                return failed("too many redirects", status);
            current = next;
            continue;
        }
        if (status >= 400) {
            Result r;
            r.outcome = Result::Outcome::http_error;
            r.status = status;
            r.error = "HTTP status " + std::to_string(status);
            return r;
        }
        if (status < 200)
            return failed("unexpected HTTP status " + std::to_string(status), status);
        // An empty archive still replaces the cached file.
        if (!open_file(t) || !close_file())
            return failed("the archive cannot be written to disk", status);
        Result r;
        r.outcome = Result::Outcome::ok;
        r.status = status;
        r.size = t.written;
        return r;
    }
}

}  // namespace updater
