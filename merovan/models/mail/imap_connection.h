#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// OpenSSL's types, declared where OpenSSL declares them.
struct ssl_st;
struct ssl_ctx_st;

namespace merovan {

// The byte stream under the IMAP client: a TCP connection with an optional
// TLS layer (OpenSSL), started at once (implicit TLS) or later (STARTTLS).
// TLS verifies the server's certificate chain against the system's roots (or
// the given bundle) and its name against the host. Every wait is bounded by
// the time-out. Failures throw ImapError: timeout, socket (connection and
// TLS failures) or abort (the server closed the stream).
class ImapConnection {
public:
    struct Options {
        std::string host;
        int port = 993;
        std::chrono::milliseconds timeout{60000};
        std::filesystem::path ca_bundle;  // empty: the system's trusted roots
    };

    explicit ImapConnection(Options options);
    ~ImapConnection();
    ImapConnection(const ImapConnection&) = delete;
    ImapConnection& operator=(const ImapConnection&) = delete;

    void connect();
    void start_tls();
    bool is_tls() const { return ssl_ != nullptr; }
    bool is_open() const { return fd_ >= 0; }

    // At least one byte (at most `size`) once it arrives.
    std::size_t read_some(char* buffer, std::size_t size);
    void write_all(std::string_view bytes);
    // Drops the connection (a TLS close notice is sent when possible).
    void close();

private:
    enum class Wait { read, write };
    void wait_for(Wait what, std::chrono::steady_clock::time_point deadline);

    Options options_;
    int fd_ = -1;
    ::ssl_st* ssl_ = nullptr;
    ::ssl_ctx_st* ctx_ = nullptr;
};

}  // namespace merovan
