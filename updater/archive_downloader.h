#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace updater {

// Streams a release archive to disk with libcurl: https only (plain http
// only to a loopback host, which tests serve), redirects followed by hand
// under the same rule, a connect time-out and a stall limit (so long without
// a single byte) but no limit on the whole transfer.
class ArchiveDownloader {
public:
    struct Options {
        std::chrono::seconds connect_timeout{15};
        // A transfer that moves no byte for this long fails.
        std::chrono::seconds stall_timeout{15};
        std::string ca_bundle;  // empty: the system's
        int max_redirects = 5;
    };

    struct Result {
        enum class Outcome { ok, http_error, timed_out, failed };
        Outcome outcome = Outcome::failed;
        long status = 0;
        std::string error;
        std::uint64_t size = 0;  // bytes written
        bool ok() const { return outcome == Outcome::ok; }
    };

    // (whole percent, bytes so far, expected size), called each time the whole
    // percent grows; only when the size is known from Content-Length.
    using Progress = std::function<void(int, std::uint64_t, std::uint64_t)>;

    static constexpr std::size_t CHUNK_SIZE = 8192;

    static Result download(const std::string& url, const std::filesystem::path& destination,
                           const Progress& progress, const Options& options);

    // An address fit for the log: scheme, host and path, "?REDACTED" for a
    // query; "<no-url>" and "<invalid-url>" for none or a broken one.
    static std::string mask_url(const std::string& url);
    // https, or http to a loopback host.
    static bool is_allowed_address(const std::string& url);
};

}  // namespace updater
