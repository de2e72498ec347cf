#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace merovan {

// The mail providers that the account form knows by name: their IMAP hosts,
// the consumer mail domains that name them, and the sign-in methods each
// offers. Hosts and domains are settings ("mail_providers.json" of the
// program's resources); the methods are the program's rules.
class MailProviderSettings {
public:
    static constexpr std::string_view GOOGLE = "Google";
    static constexpr std::string_view MICROSOFT = "Microsoft";
    static constexpr std::string_view YAHOO = "Yahoo";
    static constexpr std::string_view OTHER = "Other";
    static constexpr std::string_view OAUTH2 = "OAuth2";
    static constexpr std::string_view APP_PASSWORD = "App Password";
    static constexpr std::string_view EMAIL_PROTOCOL = "IMAP";
    static constexpr int DEFAULT_PORT = 993;

    struct Provider {
        std::string imap_server;
        int port = DEFAULT_PORT;
        std::set<std::string> domains;  // Microsoft's consumer domains
    };

    // The settings compiled into the program.
    static const MailProviderSettings& instance();
    // Settings from a text in the form of "mail_providers.json" (tests).
    static MailProviderSettings from_json_text(std::string_view text);

    // EMAIL_PROVIDERS: "Google", "Microsoft" and "Yahoo".
    const std::map<std::string, Provider>& providers() const { return providers_; }
    const Provider* provider(std::string_view name) const;
    // EMAIL_PROVIDER_DOMAINS: domain -> provider.
    const std::map<std::string, std::string>& domains() const { return domains_; }

    // The provider an address names: its domain's entry, else Yahoo for a
    // domain holding "yahoo."; nothing without "@" or for other domains.
    std::optional<std::string> detect_provider(std::string_view address) const;
    // Whether the address is at one of Microsoft's consumer domains, or the
    // host is Microsoft's IMAP host.
    bool is_microsoft_address(std::string_view address) const;
    bool is_microsoft_host(std::string_view host) const;

    // The sign-in methods of a provider, the default first: Google OAuth2
    // and app password; Microsoft OAuth2 only; Yahoo and any other provider
    // the app password only.
    static std::vector<std::string> auth_methods(std::string_view provider);
    static std::string default_auth_method(std::string_view provider);
    // SECURITY_TYPE_DEFAULT_PORTS: SSL 993, STARTTLS 143, NONE 143.
    static std::optional<std::string> default_port(std::string_view security_type);

    // The domain of an address: trimmed, lower case, after the last "@"; nothing without "@".
    static std::optional<std::string> domain_of(std::string_view address);

private:
    std::map<std::string, Provider> providers_;
    std::map<std::string, std::string> domains_;
};

}  // namespace merovan
