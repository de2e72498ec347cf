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

    Kind kind() const { return kind_; }
    const std::string& response_code() const { return response_code_; }
    // Dead connection: a reconnection is the remedy, not a retry on it.
    bool is_connection_failure() const { return kind_ != Kind::command; }

private:
    Kind kind_;
    std::string response_code_;
};

}  // namespace merovan
