/*
 * Uses one local TCP port, derived from a text, both as the mark that a copy is running and as the
 * way to reach it. start_primary binds the port and starts a listener thread; a copy that cannot
 * bind can call notify_primary to send the activation message. The listener checks the message and
 * runs the callback. mutex_ guards the callback, stop_ ends the thread, and close() joins it
 * before the descriptors go.
 */
#include "single_instance_controller.h"

#include "updater_log.h"

#include <QString>

#include <openssl/evp.h>

#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_t = SOCKET;
#define CLOSE_SOCKET closesocket
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
// Qualified because a plain close inside the class's methods would name the member close().
#define CLOSE_SOCKET ::close
#endif

#if defined(MSG_NOSIGNAL)
// Sending to a peer that has closed then returns an error instead of raising SIGPIPE, which by
// default ends the process.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif

namespace updater {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, SingleInstanceController::HOST, &address.sin_addr);
    return address;
}

// Waits until the socket is readable (a connection to accept) or writable
// (a connect finished); false on time-out or failure.
bool wait_for(socket_t fd, bool write, int milliseconds)
{
#if defined(_WIN32)
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // 1500 ms becomes 1 s and 500000 µs.
    timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &tv) > 0;
#else
    pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    // A refused connect shows up as POLLERR and gives false. POLLHUP is let through, since data
    // may still wait to be read after the peer has closed.
    return ::poll(&p, 1, milliseconds) > 0 && !(p.revents & (POLLERR | POLLNVAL));
#endif
}

}  // namespace

SingleInstanceController::SingleInstanceController(const std::string& basis) : port_(port_for(basis)) {}

SingleInstanceController::~SingleInstanceController()
{
    close();
}

int SingleInstanceController::port_for(const std::string& basis)
{
    // Texts that differ only in case give the same port.
    const std::string lowered = QString::fromUtf8(basis).toLower().toStdString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(lowered.data(), lowered.size(), digest, &length, EVP_sha256(), nullptr);
    // Two digest bytes give 0 to 65535: 0x12 and 0x34 make 4660, and the port is BASE_PORT + 4660
    // % PORT_RANGE. The digest depends on the text alone, so every copy with the same basis
    // arrives at the same port.
    const int first_four = (digest[0] << 8) | digest[1];
    return BASE_PORT + first_four % PORT_RANGE;
}

bool SingleInstanceController::start_primary()
{
    const socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
#if defined(_WIN32)
    if (fd == INVALID_SOCKET)
        return false;
    // Refuse a port another socket holds, however it was bound.
    BOOL exclusive = TRUE;
    setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
#else
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Connections this copy answered linger in TIME_WAIT on the port; they
    // must not make the next updater believe another copy is running. A
    // live listener still refuses the bind.
    int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
    const sockaddr_in address = loopback(port_);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 3) != 0) {
        CLOSE_SOCKET(fd);
        return false;
    }
    // Stored before the thread starts, because listen_loop reads it.
    socket_ = static_cast<std::intptr_t>(fd);
#if !defined(_WIN32)
    // close() wakes the listener through this pipe instead of waiting for its time-out.
    if (::pipe(wake_) == 0) {
        ::fcntl(wake_[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(wake_[1], F_SETFD, FD_CLOEXEC);
    }
#endif
    listener_ = std::thread([this] { listen_loop(); });
    return true;
}

// Handles one connection at a time on its own thread, and the callback runs on that thread too.
// The callback must not call close(), which would join the thread from within itself.
void SingleInstanceController::listen_loop()
{
    const socket_t server = static_cast<socket_t>(socket_);
    while (!stop_) {
        // The accept waits at most a second, so the stop flag is seen.
#if defined(_WIN32)
        if (!wait_for(server, false, 1000))
            continue;
#else
        pollfd waits[2] = {{server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A byte in the pipe only ends the wait: without a connection the loop goes back to test
        // stop_. If there is no pipe, the server socket is polled alone.
        if (::poll(waits, wake_[0] >= 0 ? 2 : 1, 1000) <= 0 || !(waits[0].revents & POLLIN))
            continue;
#endif
        if (stop_)
            break;
        const socket_t client = ::accept(server, nullptr, nullptr);
#if defined(_WIN32)
        if (client == INVALID_SOCKET)
            break;
#else
        if (client < 0)
            break;
#endif
        char buffer[256];
        int received = 0;
        // A client that connects and stays silent holds the listener for a second at most.
        if (wait_for(client, false, 1000))
            received = static_cast<int>(::recv(client, buffer, sizeof buffer, 0));
        CLOSE_SOCKET(client);
        const std::size_t expected = std::strlen(ACTIVATE_MESSAGE);
        // Length and bytes must both match, so other programs that happen to connect set nothing
        // off.
        if (received != static_cast<int>(expected) || std::memcmp(buffer, ACTIVATE_MESSAGE, expected) != 0)
            continue;
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock and called outside it, so the callback may itself set a new
            // one without a deadlock. A message that arrives before one is set is dropped.
            callback = callback_;
        }
        if (!callback)
            continue;
        // An exception that left the thread's function would end the whole process.
        try {
            callback();
        } catch (const std::exception& e) {
            qCWarning(lcUpdater).noquote() << "Failed to activate existing instance:" << e.what();
        }
    }
}

// True means the system took the whole message, not that the other copy has acted on it. The
// time-out covers the connecting only.
bool SingleInstanceController::notify_primary(std::chrono::milliseconds timeout)
{
    const socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
#if defined(_WIN32)
    if (fd == INVALID_SOCKET)
        return false;
    // Without this, connect would block for as long as the system likes and the time-out would
    // have no effect.
    u_long nonblocking = 1;
    ioctlsocket(fd, FIONBIO, &nonblocking);
#else
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#endif
    const sockaddr_in address = loopback(port_);
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected && wait_for(fd, true, static_cast<int>(timeout.count()))) {
        // The socket becoming writable only says that the connect has ended; SO_ERROR tells
        // whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        connected = error == 0;
    }
    bool sent = false;
    if (connected) {
        const std::size_t size = std::strlen(ACTIVATE_MESSAGE);
        sent = ::send(fd, ACTIVATE_MESSAGE, static_cast<int>(size), SEND_FLAGS) == static_cast<int>(size);
    }
    CLOSE_SOCKET(fd);
    return sent;
}

void SingleInstanceController::set_activation_callback(std::function<void()> callback)
{
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

// Final for this object: closed_ and stop_ stay set, so a listener started afterwards would end at
// once. The destructor's call after an explicit one returns immediately.
void SingleInstanceController::close()
{
    if (closed_)
        return;
    closed_ = true;
    stop_ = true;
#if !defined(_WIN32)
    // stop_ is already set here, so the woken listener sees it on its next test.
    if (wake_[1] >= 0 && ::write(wake_[1], "x", 1) < 0) {
        // The listener then notices the flag within its time-out.
    }
#endif
    // The thread still polls the pipe and the socket, so it must be gone before they are closed;
    // their numbers could otherwise be given to other files while in use. There is nothing to join
    // if start_primary did not succeed.
    if (listener_.joinable())
        listener_.join();
#if !defined(_WIN32)
    for (int& fd : wake_)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
#endif
    if (socket_ != -1) {
        CLOSE_SOCKET(static_cast<socket_t>(socket_));
        socket_ = -1;
    }
}

}  // namespace updater
