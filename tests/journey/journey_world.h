#pragma once

#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/mail/dovecot_server.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_dir.h"

namespace merovan::journey {

// One DTE the mailbox holds, as the journey expects to find it again.
struct MailedDte {
    std::string fixture;  // file under tests/data/dte
    std::string code;     // generation code
    std::string type;     // tipoDte
    std::string total;    // the amount the table shows
    bool sale = false;
};

// Everything outside the program that the journey talks to: a real Dovecot
// on loopback (STARTTLS with the test's own authority, trusted through
// SSL_CERT_FILE as a person's system would trust it), one loopback stand-in
// for the two remote services this machine cannot reach (the release query
// and the tax authority's public query), the settings file of the service
// configuration library that names them, and the folders of the session.
class JourneyWorld {
public:
    static constexpr const char* ADDRESS = "compras@laespiga.example";
    static constexpr const char* MAIL_PASSWORD = "secreto-123";
    static constexpr const char* NRC = "2345678";
    static constexpr const char* NIT = "06142301001018";

    JourneyWorld();

    const std::filesystem::path& root() const { return root_; }
    QString data_folder() const;
    QString home_folder() const;
    QString download_folder() const;
    QString export_folder() const;
    int imap_port() const { return dovecot_.imap_port(); }
    const std::vector<MailedDte>& dtes() const { return dtes_; }
    std::size_t status_queries() const { return services_.request_count(); }
    const merovan::test::LoopbackHttpServer& services() const { return services_; }

private:
    void write_settings();
    void deliver();

    merovan::test::TempDir dir_;
    std::filesystem::path root_;
    merovan::test::DovecotServer dovecot_;
    merovan::test::LoopbackHttpServer services_;
    std::vector<MailedDte> dtes_;
};

}  // namespace merovan::journey
