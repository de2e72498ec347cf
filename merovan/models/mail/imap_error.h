#pragma once

#include <stdexcept>
#include <string>

namespace merovan {

// A failure of the IMAP client, by kind, so the retry rules can judge it:
//   timeout  the socket waited past its time-out
//   socket   an operating-system failure of the connection (refused, reset, TLS)
//   abort    the server ended the session (BYE, end of stream) or broke the protocol
//   command  a command answered NO or BAD (response_code: its RFC 5530 code, if any)
class ImapError : public std::runtime_error {
public:
    enum class Kind { timeout, socket, abort, command };

    ImapError(Kind kind, const std::string& message, std::string response_code = {})
        : std::runtime_error(message), kind_(kind), response_code_(std::move(response_code))
    {
    }

    // A socket failure while the connection was being secured (TLS set-up,
    // trust roots, handshake): a person is told of the certificate or the
    // chosen security, not of the network.
    static ImapError tls(const std::string& message)
    {
        ImapError e(Kind::socket, message);
        e.tls_ = true;
        return e;
    }

    Kind kind() const { return kind_; }
    bool is_tls_failure() const { return tls_; }
    const std::string& response_code() const { return response_code_; }
    // Dead connection: a reconnection is the remedy, not a retry on it.
    bool is_connection_failure() const { return kind_ != Kind::command; }

private:
    Kind kind_;
    std::string response_code_;
    bool tls_ = false;
};

}  // namespace merovan
