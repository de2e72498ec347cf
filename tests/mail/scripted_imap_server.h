#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace merovan::test {

// A small IMAP server on 127.0.0.1 that answers from a script, for the
// failures a real server cannot be made to show (a BYE in the middle of a
// FETCH, a missing SORT, RFC 9738 limits, Gmail's X-GM-RAW). Connections are
// served one after another; literals from the client get their continuation.
class ScriptedImapServer {
public:
    struct Reply {
        std::string bytes;   // sent as they are (untagged lines and the tagged answer)
        bool close = false;  // then the connection is dropped
    };
    // connection: 1 for the first; tag and the command after it (literals inlined).
    using Handler = std::function<Reply(int connection, const std::string& tag, const std::string& command)>;

    ScriptedImapServer(Handler handler, std::string greeting = "* OK [CAPABILITY IMAP4rev1 SORT] ready\r\n");
    ~ScriptedImapServer();
    ScriptedImapServer(const ScriptedImapServer&) = delete;
    ScriptedImapServer& operator=(const ScriptedImapServer&) = delete;

    int port() const { return port_; }
    // Every command received, as "<connection> <command>" (tags left out).
    std::vector<std::string> commands() const;
    // For each command of commands(): how many further lines of the client
    // had already arrived when it was read (> 0: sent without waiting for
    // this command's answer, that is pipelined).
    std::vector<std::size_t> waiting() const;

    // A tagged OK.
    static Reply ok(const std::string& tag, const std::string& untagged = {});

private:
    void serve();
    void serve_connection(int fd, int number);

    Handler handler_;
    std::string greeting_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<std::size_t> waiting_;
    std::thread thread_;
};

// A message of `size` bytes of text, as a FETCH of BODY[] carries it.
std::string fetch_answer(unsigned long long id, const std::string& message);

}  // namespace merovan::test
