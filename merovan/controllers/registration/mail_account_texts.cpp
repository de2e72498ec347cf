#include "merovan/controllers/registration/mail_account_texts.h"

#include "merovan/controllers/registration/mail_provider_settings.h"
#include "merovan/models/accounts/mail_account_record.h"
#include "merovan/models/catalogue/translations_model.h"

namespace merovan {

using Providers = MailProviderSettings;

MailAccountTexts::MailAccountTexts(std::shared_ptr<const TranslationsModel> catalogue)
    : catalogue_(std::move(catalogue))
{
}

std::string MailAccountTexts::text(std::string_view key) const
{
    return catalogue_->get_translation(key);
}

bool MailAccountTexts::is_text_of(std::string_view key, std::string_view shown) const
{
    return shown == catalogue_->get_translation(key, "es") || shown == catalogue_->get_translation(key, "en");
}

std::string MailAccountTexts::shown_provider(std::string_view provider) const
{
    return provider == Providers::OTHER ? text("other") : std::string(provider);
}

std::string MailAccountTexts::stored_provider(std::string_view shown) const
{
    if (shown.empty())
        return {};
    return is_text_of("other", shown) ? std::string(Providers::OTHER) : std::string(shown);
}

std::string MailAccountTexts::shown_method(std::string_view method) const
{
    return method == Providers::APP_PASSWORD ? text("app_password") : std::string(method);
}

std::string MailAccountTexts::stored_method(std::string_view shown) const
{
    if (shown.empty())
        return {};
    if (shown == "OAuth2")
        return std::string(Providers::OAUTH2);
    return is_text_of("app_password", shown) ? std::string(Providers::APP_PASSWORD) : std::string(shown);
}

std::string MailAccountTexts::shown_status(std::string_view status) const
{
    return status == MailAccountRecord::STATUS_ACTIVE ? text("active") : text("inactive");
}

std::string MailAccountTexts::stored_status(std::string_view shown) const
{
    if (shown.empty())
        return {};
    return is_text_of("active", shown) ? std::string(MailAccountRecord::STATUS_ACTIVE)
                                       : std::string(MailAccountRecord::STATUS_INACTIVE);
}

std::string MailAccountTexts::shown_source(std::string_view source) const
{
    return source == "Sender" ? text("sender") : text("receiver");
}

std::string MailAccountTexts::stored_source(std::string_view shown) const
{
    return is_text_of("sender", shown) ? "Sender" : "Receiver";
}

std::string MailAccountTexts::shown_security(std::string_view security) const
{
    return security == "NONE" ? text("none") : std::string(security.empty() ? std::string_view("SSL") : security);
}

std::string MailAccountTexts::stored_security(std::string_view shown) const
{
    if (is_text_of("none", shown))
        return "NONE";
    return shown.empty() ? std::string("SSL") : std::string(shown);
}

}  // namespace merovan
