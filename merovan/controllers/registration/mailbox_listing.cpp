#include "merovan/controllers/registration/mailbox_listing.h"

#include <QLoggingCategory>

#include "merovan/models/accounts/mail_account_record.h"
#include "merovan/models/mail/email_reader_model.h"
#include "merovan/models/mail/mailbox_normalizer_model.h"

Q_LOGGING_CATEGORY(lcMailboxListing, "mailbox_listing")

namespace merovan {

namespace {

std::optional<std::string> text_member(const Json& account, std::string_view key)
{
    const std::string value = JsonUtils::get_string(account, key);
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

}  // namespace

MailboxListing MailboxListingJob::run(const MailEnvironment& environment, TextLookup translation_model,
                                      const Json& account, const std::optional<BigInt>& business_id)
{
    MailboxListing out;
    // Every failure, reading the record included, is the listing's answer: it
    // runs on a worker whose window waits for it.
    std::unique_ptr<EmailClientBase> client;
    EmailAccountConfig config;
    try {
        config.email_address = JsonUtils::get_string(account, "email");
        config.provider = JsonUtils::get_string(account, "email_provider", "Other");
        config.auth_type = JsonUtils::get_string(account, "authentication_method", MailAccountRecord::AUTH_APP_PASSWORD);
        config.client = EmailClientBase::get_email_client(config.provider, config.auth_type);
        config.server = JsonUtils::get_string(account, "imap_server");
        config.port = MailAccountRecord::port(account);
        config.security_type = MailAccountRecord::security_type(account);
        config.app_password = text_member(account, "app_password");
        config.access_token = text_member(account, "access_token");
        config.refresh_token = text_member(account, "refresh_token");
        if (const Json* expires = JsonUtils::find(account, "expires_at"); expires && expires->is_number())
            config.expires_at = expires->get<std::int64_t>();
        config.business_id = business_id;

        EmailReaderModel reader(environment, {}, translation_model);
        client = reader.get_individual_email_client(config);
        if (!client) {
            out.message = "Unknown mail client: " + config.client;
            out.error_key = EmailClientBase::ERROR_UNEXPECTED;
            return out;
        }
        const auto [connected, message] = client->connect();
        if (!connected) {
            out.message = message;
            out.error_key = client->connect_error_key().empty() ? std::string(EmailClientBase::ERROR_UNEXPECTED)
                                                                : client->connect_error_key();
            client->disconnect();
            return out;
        }
        const MailboxList listed = client->list_mailboxes();
        client->disconnect();
        if (listed.empty()) {
            out.message = "Failed to retrieve mailboxes";
            out.error_key = MAILBOXES_NOT_LISTED;
            return out;
        }
        out.mailboxes = MailboxNormalizerModel::process_server_mailboxes(listed);
    } catch (const std::exception& e) {
        qCWarning(lcMailboxListing).noquote() << "Error connecting to email server:" << e.what();
        if (client)
            client->disconnect();
        out.message = e.what();
        out.error_key = EmailClientBase::ERROR_UNEXPECTED;
        return out;
    }
    const EmailAccountConfig& used = client->account();
    if (used.access_token != config.access_token || used.expires_at != config.expires_at ||
        used.refresh_token != config.refresh_token) {
        Json tokens = Json::object();
        tokens["access_token"] = used.access_token.value_or(std::string());
        tokens["expires_at"] = used.expires_at.value_or(0);
        tokens["refresh_token"] = used.refresh_token.value_or(std::string());
        out.refreshed_tokens = std::move(tokens);
    }
    out.ok = true;
    out.message = "Successfully retrieved mailboxes";
    return out;
}

}  // namespace merovan
