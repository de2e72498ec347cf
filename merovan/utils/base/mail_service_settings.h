#pragma once

#include <filesystem>
#include <string>

namespace merovan {

// The remote addresses of the mail download and the OAuth2 sign-in, as the
// service configuration library hands them out ("mail_services" of its
// settings file). Addresses are scheme and host (and port) without a
// trailing slash; the fixed paths are the clients' own.
struct MailServiceSettings {
    std::string gmail_api;           // Gmail REST API, e.g. https://gmail.googleapis.com
    std::string microsoft_graph;     // Microsoft Graph, e.g. https://graph.microsoft.com
    std::string google_accounts;     // Google's accounts host (discovery, authorization, issuer)
    std::string google_oauth2;       // Google's OAuth2 API host (token endpoint)
    std::string microsoft_identity;  // Microsoft identity platform (discovery, authorization, token, issuer)
    std::string yahoo_login;         // Yahoo's login host
    std::string google_imap_host;    // a host name, no scheme: where IMAP searches use X-GM-RAW
    std::string product_website;     // the call to action of the sign-in result page

    // Not a setting of the file: a PEM bundle to trust instead of the
    // system's roots. Only tests set it, to trust their own certificate.
    std::filesystem::path ca_bundle;

    bool complete() const
    {
        return !gmail_api.empty() && !microsoft_graph.empty() && !google_accounts.empty() && !google_oauth2.empty() &&
               !microsoft_identity.empty() && !yahoo_login.empty() && !google_imap_host.empty();
    }

    friend bool operator==(const MailServiceSettings&, const MailServiceSettings&) = default;
};

}  // namespace merovan
