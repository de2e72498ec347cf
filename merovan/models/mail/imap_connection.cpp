/*
 * Moves bytes between the IMAP client and the server over one non-blocking socket, in plain text
 * or through OpenSSL. connect() opens the socket, start_tls() may then wrap it, and from that
 * point read_some() and write_all() choose their path by whether ssl_ is set. They try first and,
 * when the socket isn't ready, wait in wait_for() until a deadline computed from the time-out. The
 * object owns the descriptor, the TLS session and its context, and close() releases whatever part
 * of them exists.
 */
#include "merovan/models/mail/imap_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "merovan/models/mail/imap_error.h"

namespace merovan {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void socket_failure(const std::string& what, int error)
{
    throw ImapError(ImapError::Kind::socket, what + ": " + std::strerror(error));
}

std::string openssl_error_text()
{
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return "unknown TLS failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

bool is_ip_address(const std::string& host)
{
    in6_addr v6{};
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// A socket BIO that sends with MSG_NOSIGNAL: a peer that hangs up must be a
// failure of this connection, not a SIGPIPE that ends the program.
int bio_write(BIO* bio, const char* data, int size)
{
    const int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    // The flag is what makes SSL_get_error() answer WANT_WRITE, which leads write_all() and
    // start_tls() to wait and try again. Without it a full send buffer would count as a broken
    // connection.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int bio_read(BIO* bio, char* data, int size)
{
    const int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
    BIO_clear_retry_flags(bio);
    const ssize_t got = ::recv(fd, data, static_cast<std::size_t>(size), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

// Builds the BIO type once, on first use, and shares it between all connections; it lives until
// the program ends. Only sending and receiving are replaced, the other callbacks come from
// OpenSSL's own socket BIO.
BIO_METHOD* nosignal_socket_method()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "imap socket");
        const BIO_METHOD* base = BIO_s_socket();
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        // BIO_set_fd() and BIO_get_fd() are control calls, so start_tls() and the two functions
        // above depend on this callback.
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(m, BIO_meth_get_create(base));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
        BIO_meth_set_puts(m, BIO_meth_get_puts(base));
        return m;
    }();
    return method;
}

}  // namespace

ImapConnection::ImapConnection(Options options) : options_(std::move(options)) {}

ImapConnection::~ImapConnection()
{
    close();
}

// Blocks until the socket is ready in the given direction. The remaining time is computed anew on
// each pass, so signals that interrupt poll() can't stretch the wait: with 5000 ms at the start
// and an interruption after 2000, the next poll() gets about 3000.
void ImapConnection::wait_for(Wait what, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw ImapError(ImapError::Kind::timeout, "The IMAP connection timed out");
        pollfd p{fd_, static_cast<short>(what == Wait::read ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        // An error or hang-up also makes poll() return above 0; the caller's next socket call then
        // finds out what happened.
        if (ready > 0)
            return;
        if (ready == 0)
            throw ImapError(ImapError::Kind::timeout, "The IMAP connection timed out");
        if (errno != EINTR)
            socket_failure("poll failed", errno);
    }
}

// Tries the resolved addresses in turn until one accepts. They share one deadline, so a time-out
// ends the whole attempt, while a refusal moves on to the next address. If none accepts, the last
// error is reported.
void ImapConnection::connect()
{
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(options_.port);
    const int resolved = ::getaddrinfo(options_.host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0 || !found)
        throw ImapError(ImapError::Kind::socket,
                        std::string("Cannot resolve the IMAP host: ") + ::gai_strerror(resolved));
    const auto deadline = Clock::now() + options_.timeout;
    int last_error = ECONNREFUSED;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        fd_ = fd;
        // A non-blocking connect() normally ends with EINPROGRESS. The socket turns writable when
        // the attempt is over, for good or ill, and SO_ERROR below tells which.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
            try {
                wait_for(Wait::write, deadline);
            } catch (const ImapError&) {
                ::freeaddrinfo(found);
                close();
                throw;
            }
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) {
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ::freeaddrinfo(found);
                return;
            }
            last_error = error;
        } else {
            last_error = errno;
        }
        ::close(fd);
        fd_ = -1;
    }
    ::freeaddrinfo(found);
    socket_failure("Cannot connect to the IMAP server", last_error);
}

// Needs an open socket. On failure it throws with ctx_ and ssl_ possibly set, and close() or the
// destructor frees them.
void ImapConnection::start_tls()
{
    if (fd_ < 0)
        throw ImapError(ImapError::Kind::socket, "No connection to secure");
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_)
        throw ImapError::tls("TLS set-up failed: " + openssl_error_text());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // Whole records (and what follows them) in one read, not two reads a record.
    SSL_CTX_set_read_ahead(ctx_, 1);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    const bool roots = options_.ca_bundle.empty()
                           ? SSL_CTX_set_default_verify_paths(ctx_) == 1
                           : SSL_CTX_load_verify_locations(ctx_, options_.ca_bundle.c_str(), nullptr) == 1;
    if (!roots)
        throw ImapError::tls("TLS trust roots unavailable: " + openssl_error_text());
    ssl_ = SSL_new(ctx_);
    BIO* bio = BIO_new(nosignal_socket_method());
    if (!ssl_ || !bio) {
        BIO_free(bio);
        throw ImapError::tls("TLS set-up failed: " + openssl_error_text());
    }
    // BIO_NOCLOSE keeps the descriptor with this object. Otherwise SSL_free() would close it and
    // close() would close the same number again, by then perhaps another file's.
    BIO_set_fd(bio, fd_, BIO_NOCLOSE);
    SSL_set_bio(ssl_, bio, bio);
    // The expected peer must be set before the handshake, because the check is part of it. Server
    // name indication is for names only, so an address gets just the certificate check.
    if (is_ip_address(options_.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), options_.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, options_.host.c_str());
        SSL_set1_host(ssl_, options_.host.c_str());
    }
    const auto deadline = Clock::now() + options_.timeout;
    for (;;) {
        // SSL_get_error() also looks at the thread's error queue, so an old entry would turn a
        // plain wait into a failure.
        ERR_clear_error();
        const int result = SSL_connect(ssl_);
        if (result == 1)
            return;
        const int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_WANT_READ) {
            wait_for(Wait::read, deadline);
        } else if (error == SSL_ERROR_WANT_WRITE) {
            wait_for(Wait::write, deadline);
        } else {
            const long verify = SSL_get_verify_result(ssl_);
            const std::string detail = verify != X509_V_OK ? std::string("certificate refused: ") +
                                                                 X509_verify_cert_error_string(verify)
                                                           : openssl_error_text();
            throw ImapError::tls("TLS handshake failed: " + detail);
        }
    }
}

// Returns what the first successful read gives, which may be part of a response or several. size
// must be above 0, because a zero-length recv() can return 0 and that is read as the end of the
// stream.
std::size_t ImapConnection::read_some(char* buffer, std::size_t size)
{
    if (fd_ < 0)
        throw ImapError(ImapError::Kind::abort, "The IMAP connection is closed");
    const auto deadline = Clock::now() + options_.timeout;
    // SSL_read() takes an int: 3 GiB cast directly would become negative, so one call asks for 1
    // GiB at most.
    const int chunk = static_cast<int>(size > (1u << 30) ? (1u << 30) : size);
    for (;;) {
        if (ssl_) {
            ERR_clear_error();
            const int got = SSL_read(ssl_, buffer, chunk);
            if (got > 0)
                return static_cast<std::size_t>(got);
            const int error = SSL_get_error(ssl_, got);
            if (error == SSL_ERROR_WANT_READ) {
                wait_for(Wait::read, deadline);
                continue;
            }
            if (error == SSL_ERROR_WANT_WRITE) {
                wait_for(Wait::write, deadline);
                continue;
            }
            // ZERO_RETURN is a TLS close notice; a system error with result 0 is a stream that
            // ended without one. Both become an abort, like recv() returning 0 below.
            if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && got == 0))
                throw ImapError(ImapError::Kind::abort, "The server closed the connection");
            if (error == SSL_ERROR_SYSCALL)
                socket_failure("Reading from the IMAP server failed", errno);
            throw ImapError(ImapError::Kind::socket, "TLS read failed: " + openssl_error_text());
        }
        const ssize_t got = ::recv(fd_, buffer, static_cast<std::size_t>(chunk), 0);
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (got == 0)
            throw ImapError(ImapError::Kind::abort, "The server closed the connection");
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            wait_for(Wait::read, deadline);
            continue;
        }
        socket_failure("Reading from the IMAP server failed", errno);
    }
}

void ImapConnection::write_all(std::string_view bytes)
{
    if (fd_ < 0)
        throw ImapError(ImapError::Kind::abort, "The IMAP connection is closed");
    const auto deadline = Clock::now() + options_.timeout;
    while (!bytes.empty()) {
        const int chunk = static_cast<int>(bytes.size() > (1u << 30) ? (1u << 30) : bytes.size());
        if (ssl_) {
            ERR_clear_error();
            const int sent = SSL_write(ssl_, bytes.data(), chunk);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            const int error = SSL_get_error(ssl_, sent);
            // bytes is left as it is before a retry, since OpenSSL expects the repeated
            // SSL_write() to have the same arguments.
            if (error == SSL_ERROR_WANT_WRITE) {
                wait_for(Wait::write, deadline);
                continue;
            }
            if (error == SSL_ERROR_WANT_READ) {
                wait_for(Wait::read, deadline);
                continue;
            }
            if (error == SSL_ERROR_SYSCALL)
                socket_failure("Writing to the IMAP server failed", errno);
            throw ImapError(ImapError::Kind::socket, "TLS write failed: " + openssl_error_text());
        }
        const ssize_t sent = ::send(fd_, bytes.data(), static_cast<std::size_t>(chunk), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            wait_for(Wait::write, deadline);
            continue;
        }
        socket_failure("Writing to the IMAP server failed", errno);
    }
}

// Can be called at any time and more than once, as each handle is reset after its release. The TLS
// session goes first because its close notice still needs the open descriptor.
void ImapConnection::close()
{
    if (ssl_) {
        SSL_shutdown(ssl_);  // best effort: the socket is non-blocking
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (ctx_) {
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    ERR_clear_error();
}

}  // namespace merovan
