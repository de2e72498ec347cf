/*
 * Plays an IMAP server whose answers come from the test. The constructor opens a loopback port and
 * starts one thread, which takes connections one after another, sends the greeting, reads each
 * command, records it and sends what the handler returns. The handler runs on that thread, while a
 * test may read the records from its own, so commands_ and waiting_ are touched only under mutex_.
 */
#include "tests/mail/scripted_imap_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace merovan::test {

ScriptedImapServer::ScriptedImapServer(Handler handler, std::string greeting)
    : handler_(std::move(handler)), greeting_(std::move(greeting))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the system picks a free one and getsockname() reads it back. The thread
    // starts last, when the socket is listening.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("scripted IMAP server cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedImapServer::~ScriptedImapServer()
{
    // The flag comes first, so that the loops see it when they wake. The socket is closed only
    // after the join, because the thread still uses it until then.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

std::vector<std::string> ScriptedImapServer::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::size_t> ScriptedImapServer::waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_;
}

ScriptedImapServer::Reply ScriptedImapServer::ok(const std::string& tag, const std::string& untagged)
{
    // The tag follows directly, so untagged must bring its own line end.
    return {untagged + tag + " OK done\r\n", false};
}

void ScriptedImapServer::serve()
{
    int number = 0;
    while (!stopping_) {
        // Waits at most 100 ms at a time, so stopping_ is noticed soon even when nobody connects.
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            continue;
        serve_connection(fd, ++number);
        ::close(fd);
    }
}

void ScriptedImapServer::serve_connection(int fd, int number)
{
    auto send_all = [fd](const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // send() may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
            // error instead of a signal that would end the test program.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += std::size_t(n);
        }
        return true;
    };
    if (!send_all(greeting_))
        return;
    std::string buffer;
    auto read_more = [&]() {
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            char chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, std::size_t(n));
            return true;
        }
        return false;
    };
    for (;;) {
        // One command, its literals inlined.
        std::string command;
        for (;;) {
            std::size_t end;
            while ((end = buffer.find("\r\n")) == std::string::npos)
                if (!read_more())
                    return;
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            // A line ending in a size announces a literal: a1 LOGIN {4} followed by user becomes
            // a1 LOGIN "user", and the loop reads on for the rest of the command. Literals are cut
            // by length, as they may contain line ends.
            const std::size_t open = line.rfind('{');
            if (!line.empty() && line.back() == '}' && open != std::string::npos) {
                const std::size_t size = std::stoul(line.substr(open + 1, line.size() - open - 2));
                command += line.substr(0, open);
                if (!send_all("+ go ahead\r\n"))
                    return;
                while (buffer.size() < size)
                    if (!read_more())
                        return;
                command += "\"" + buffer.substr(0, size) + "\"";
                buffer.erase(0, size);
                continue;
            }
            command += line;
            break;
        }
        const std::size_t blank = command.find(' ');
        const std::string tag = command.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : command.substr(blank + 1);
        {
            // Counts the complete lines already read behind this command, which shows whether the
            // client sent more without waiting for the answer.
            std::size_t lines = 0;
            for (std::size_t at = buffer.find("\r\n"); at != std::string::npos; at = buffer.find("\r\n", at + 2))
                ++lines;
            std::lock_guard lock(mutex_);
            commands_.push_back(std::to_string(number) + " " + rest);
            waiting_.push_back(lines);
        }
        // Called after the lock is released, so a handler may itself call commands() or waiting().
        const Reply reply = handler_(number, tag, rest);
        if (!send_all(reply.bytes) || reply.close)
            return;
    }
}

std::string fetch_answer(unsigned long long id, const std::string& message)
{
    // Id 7 with the message Hi announces {2}, the size in bytes. The tagged line is not included;
    // ok() can add it.
    return "* " + std::to_string(id) + " FETCH (BODY[] {" + std::to_string(message.size()) + "}\r\n" + message +
           " FLAGS ())\r\n";
}

}  // namespace merovan::test
