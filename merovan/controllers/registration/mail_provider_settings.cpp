#include "merovan/controllers/registration/mail_provider_settings.h"

#include <QLoggingCategory>
#include <QString>

#include "merovan/utils/base/json_utils.h"

Q_LOGGING_CATEGORY(lcMailProviders, "mail_provider_settings")

namespace merovan {

namespace embedded {
extern const std::string_view mail_providers_settings;
}  // namespace embedded

namespace {

std::string lower_trimmed(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower().toStdString();
}

}  // namespace

const MailProviderSettings& MailProviderSettings::instance()
{
    static const MailProviderSettings settings = from_json_text(embedded::mail_providers_settings);
    return settings;
}

MailProviderSettings MailProviderSettings::from_json_text(std::string_view text)
{
    MailProviderSettings out;
    const std::optional<Json> doc = JsonUtils::parse(text);
    if (!doc || !doc->is_object()) {
        qCCritical(lcMailProviders) << "The mail provider settings do not parse";
        return out;
    }
    if (const Json* providers = JsonUtils::find(*doc, "providers"); providers && providers->is_object()) {
        for (const auto& [name, entry] : providers->items()) {
            Provider provider;
            provider.imap_server = JsonUtils::get_string(entry, "imap_server");
            if (const Json* port = JsonUtils::find(entry, "port"); port && port->is_number_integer())
                provider.port = port->get<int>();
            if (const Json* domains = JsonUtils::find(entry, "domains"); domains && domains->is_array())
                for (const Json& domain : *domains)
                    if (domain.is_string())
                        provider.domains.insert(lower_trimmed(domain.get<std::string>()));
            out.providers_[name] = std::move(provider);
        }
    }
    if (const Json* domains = JsonUtils::find(*doc, "domains"); domains && domains->is_object())
        for (const auto& [domain, provider] : domains->items())
            if (provider.is_string())
                out.domains_[lower_trimmed(domain)] = provider.get<std::string>();
    return out;
}

const MailProviderSettings::Provider* MailProviderSettings::provider(std::string_view name) const
{
    const auto it = providers_.find(std::string(name));
    return it == providers_.end() ? nullptr : &it->second;
}

std::optional<std::string> MailProviderSettings::domain_of(std::string_view address)
{
    const std::string text = lower_trimmed(address);
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos)
        return std::nullopt;
    return text.substr(at + 1);
}

std::optional<std::string> MailProviderSettings::detect_provider(std::string_view address) const
{
    const std::optional<std::string> domain = domain_of(address);
    if (!domain)
        return std::nullopt;
    if (const auto it = domains_.find(*domain); it != domains_.end())
        return it->second;
    if (domain->find("yahoo.") != std::string::npos)
        return std::string(YAHOO);
    return std::nullopt;
}

bool MailProviderSettings::is_microsoft_address(std::string_view address) const
{
    const Provider* microsoft = provider(MICROSOFT);
    const std::optional<std::string> domain = domain_of(address);
    return microsoft && domain && microsoft->domains.count(*domain) > 0;
}

bool MailProviderSettings::is_microsoft_host(std::string_view host) const
{
    const Provider* microsoft = provider(MICROSOFT);
    return microsoft && !microsoft->imap_server.empty() && lower_trimmed(host) == lower_trimmed(microsoft->imap_server);
}

std::vector<std::string> MailProviderSettings::auth_methods(std::string_view provider)
{
    if (provider == GOOGLE)
        return {std::string(OAUTH2), std::string(APP_PASSWORD)};
    if (provider == MICROSOFT)
        return {std::string(OAUTH2)};
    return {std::string(APP_PASSWORD)};
}

std::string MailProviderSettings::default_auth_method(std::string_view provider)
{
    return auth_methods(provider).front();
}

std::optional<std::string> MailProviderSettings::default_port(std::string_view security_type)
{
    if (security_type == "SSL")
        return "993";
    if (security_type == "STARTTLS" || security_type == "NONE")
        return "143";
    return std::nullopt;
}

}  // namespace merovan
