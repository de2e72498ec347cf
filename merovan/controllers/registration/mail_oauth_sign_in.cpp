#include "merovan/controllers/registration/mail_oauth_sign_in.h"

#include <QUrl>

#include <atomic>

#include "merovan/models/mail/oauth2_api_model.h"

namespace merovan {

namespace {

class MailOAuthReceiver : public OAuthReceiver {
public:
    MailOAuthReceiver(PkceParams params, QString icon_path, TextLookup text, int port)
        : api_(std::move(params), std::move(icon_path), std::move(text), port)
    {
    }
    [[nodiscard]] bool start() override { return api_.start(); }
    OAuthRedirect wait(std::chrono::milliseconds timeout) override
    {
        api_.run(timeout);
        return MailOAuthSignIn::classify(api_.received_code(), stopped_.load());
    }
    void stop() override
    {
        stopped_.store(true);
        api_.stop();
    }

private:
    OAuth2ApiModel api_;
    std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<MailOAuthSignIn> MailOAuthSignIn::for_provider(const MailEnvironment& environment,
                                                               const std::string& provider,
                                                               TextLookup translation_model, QString icon_path)
{
    const auto it = environment.oauth_clients.find(provider);
    if (it == environment.oauth_clients.end() || it->second.client_id.empty())
        return nullptr;
    return std::make_unique<MailOAuthSignIn>(environment, it->second, std::move(translation_model),
                                             std::move(icon_path), redirect_port(environment.redirect_uri));
}

MailOAuthSignIn::MailOAuthSignIn(const MailEnvironment& environment, const OAuthClientConfig& client,
                                 TextLookup translation_model, QString icon_path, int port)
    : model_(environment, client.client_id, client.client_secret, translation_model),
      translation_model_(std::move(translation_model)),
      icon_path_(std::move(icon_path)),
      port_(port)
{
}

int MailOAuthSignIn::redirect_port(const std::string& redirect_uri)
{
    const QUrl url(QString::fromStdString(redirect_uri));
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

OAuthRedirect MailOAuthSignIn::classify(const std::string& received_code, bool stopped)
{
    if (received_code == OAuth2ApiModel::TIMEOUT_TEXT)
        return stopped ? OAuthRedirect{OAuthRedirect::Kind::Cancelled, "Error: OAuth2 flow cancelled"}
                       : OAuthRedirect{OAuthRedirect::Kind::Timeout, received_code};
    if (received_code == OAuth2ApiModel::INVALID_STATE_TEXT)
        return {OAuthRedirect::Kind::InvalidState, received_code};
    // A code is URL-safe text; the receiver's failures begin with "Error: ".
    if (received_code.rfind("Error: ", 0) == 0)
        return {OAuthRedirect::Kind::ProviderError, received_code};
    if (received_code.empty())
        return {OAuthRedirect::Kind::ProviderError, "Error: "};
    return {OAuthRedirect::Kind::Code, received_code};
}

std::optional<std::string> MailOAuthSignIn::authorization_url(std::string_view provider, std::string_view address)
{
    return model_.get_authorization_url(provider, address);
}

std::unique_ptr<OAuthReceiver> MailOAuthSignIn::make_receiver()
{
    return std::make_unique<MailOAuthReceiver>(model_.get_params_pkce(), icon_path_, translation_model_, port_);
}

OAuthExchange MailOAuthSignIn::exchange(std::string_view provider, std::string_view code)
{
    OAuthExchange out;
    Json tokens;
    try {
        tokens = model_.access_token_fetch(provider, code);
    } catch (const std::exception& e) {
        out.error = e.what();
        return out;
    }
    if (!tokens.is_object() || tokens.empty()) {
        out.error = translation_model_ ? translation_model_("oauth2_token_exchange_failed") : "oauth2_token_exchange_failed";
        return out;
    }
    auto [record, text] = model_.validate_token(provider, tokens);
    if (!record) {
        out.error = std::move(text);
        return out;
    }
    out.tokens = record->to_json();
    return out;
}

}  // namespace merovan
