#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_certificate.h"

namespace merovan::test {

// A free TCP port on 127.0.0.1 (the operating system's choice).
int free_loopback_port();

// A real Dovecot IMAP server on 127.0.0.1, started by the test as a child
// process with a configuration of its own in a temporary folder: one
// listener for plain IMAP and STARTTLS, one for implicit TLS, a certificate
// made for the test, maildir mailboxes INBOX, Sent (\Sent) and the test's
// own, password users and, when asked, XOAUTH2 through Dovecot's oauth2
// passdb against an introspection address. Stopped (killed) on destruction.
class DovecotServer {
public:
    struct User {
        std::string address;
        std::string password;
    };
    struct Options {
        std::vector<User> users = {{"compras@laespiga.example", "secreto-123"}};
        std::vector<std::string> extra_mailboxes = {"Facturas"};
        // Token introspection (POST, form "token=..."); empty: no XOAUTH2.
        std::string introspection_url;
        bool tls = true;  // false: no TLS at all (STARTTLS is then refused)
    };

    DovecotServer();
    explicit DovecotServer(Options options);
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    int imap_port() const { return imap_port_; }
    int imaps_port() const { return imaps_port_; }
    const std::filesystem::path& ca_bundle() const { return certificate_.certificate_path(); }

    // Writes a message into the user's mailbox ("INBOX", "Sent", or one of
    // the extra ones) as an unread maildir file received at the given time
    // (the internal date that SEARCH SINCE and BEFORE compare; default 2
    // December 2025); returns its file name.
    std::string deliver(const std::string& address, const std::string& mailbox, const std::string& raw,
                        std::int64_t received_epoch_seconds = 1764633600);
    // The maildir flags of each message of the mailbox ("" for unread ones,
    // "S" once read), in no particular order.
    std::vector<std::string> flags(const std::string& address, const std::string& mailbox) const;
    std::string log() const;

private:
    std::filesystem::path mailbox_folder(const std::string& address, const std::string& mailbox) const;
    void start();

    Options options_;
    TempDir dir_;
    TestCertificate certificate_;
    int imap_port_ = 0;
    int imaps_port_ = 0;
    pid_t pid_ = -1;
    unsigned delivered_ = 0;
};

}  // namespace merovan::test
