/*
 * Turns a list of mail accounts into one stream of download events, with the accounts worked
 * through one after another in list order. A registry shared by the whole process maps a client
 * key such as "imap" to a factory, and a mutex guards its table. The constructor builds the shared
 * services once, and each client receives a copy of them along with the filters and document
 * numbers. A failure in one account becomes an error event, and the stream goes on with the next
 * account.
 */
#include "merovan/models/mail/email_reader_model.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "merovan/models/dte/dte_cleaner_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/mail/generic_imap_client.h"
#include "merovan/models/mail/gmail_api_client.h"
#include "merovan/models/mail/mail_logger.h"
#include "merovan/models/mail/microsoft_graph_client.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace {

template <typename Client>
EmailReaderModel::ClientFactory factory_of()
{
    // The arguments are taken by value and moved on, so the new client owns its own copies.
    return [](EmailAccountConfig account, std::filesystem::path location, MailClientServices services, Json filters,
              std::unordered_set<std::string> documents) -> std::unique_ptr<EmailClientBase> {
        return std::make_unique<Client>(std::move(account), std::move(location), std::move(services),
                                        std::move(filters), std::move(documents));
    };
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, EmailReaderModel::ClientFactory> factories = {
        {"imap", factory_of<GenericIMAPClient>()},
        {"gmail_api", factory_of<GmailAPIClient>()},
        {"graph_api", factory_of<MicrosoftGraphClient>()},
    };
};

Registry& registry()
{
    // Built on first use, with initialisation that the language makes thread-safe, so code running
    // during static start-up can already register a client.
    static Registry r;
    return r;
}

std::optional<EmailReaderModel::ClientFactory> find_factory(const std::string& key)
{
    std::lock_guard lock(registry().mutex);
    const auto it = registry().factories.find(key);
    if (it == registry().factories.end())
        return std::nullopt;
    // Returns a copy, so the factory runs after the lock is released. The mutex is not recursive:
    // a factory called under it would deadlock on registering or looking up a client.
    return it->second;
}

Json default_filters()
{
    return Json{{"include_test_environment", 0},
                {"include_unsigned", 0},
                {"include_without_reception_stamp", 0},
                {"export_decrypted_downloads", 0},
                {"enable_detailed_email_logs", 0}};
}

void unknown_client_notice(const std::string& key)
{
    std::printf("Cliente desconocido: %s\n", key.c_str());
    std::fflush(stdout);
}

}  // namespace

void EmailReaderModel::register_client(std::string key, ClientFactory factory)
{
    std::lock_guard lock(registry().mutex);
    // An existing key is replaced, the built-in ones included.
    registry().factories[std::move(key)] = std::move(factory);
}

void EmailReaderModel::unregister_client(const std::string& key)
{
    std::lock_guard lock(registry().mutex);
    // Erasing and restoring happen under one lock, so a lookup from another thread cannot find a
    // built-in key missing in between.
    registry().factories.erase(key);
    // The built-in keys come back.
    if (key == "imap")
        registry().factories[key] = factory_of<GenericIMAPClient>();
    else if (key == "gmail_api")
        registry().factories[key] = factory_of<GmailAPIClient>();
    else if (key == "graph_api")
        registry().factories[key] = factory_of<MicrosoftGraphClient>();
}

bool EmailReaderModel::is_known_client(const std::string& key)
{
    return find_factory(key).has_value();
}

// Filters that are not a JSON object, null for example, are replaced as a whole by the all-zero
// defaults; an object is kept as given, without filling in absent keys.
EmailReaderModel::EmailReaderModel(MailEnvironment environment, QString download_location,
                                   TextLookup translation_model, Json dte_filters,
                                   std::vector<EmailAccountConfig> accounts, BusinessDocumentMap business_documents)
    : download_root_(download_location.toStdString()),
      dte_filters_(dte_filters.is_object() ? std::move(dte_filters) : default_filters()),
      accounts_(std::move(accounts)),
      business_documents_(std::move(business_documents)),
      business_documents_set_(business_documents_.numbers())
{
    services_.settings = environment.resolved_settings();
    services_.translation_model = translation_model;
    services_.dte_cleaner = std::make_shared<DteCleanerModel>();
    services_.user_model = std::make_shared<JsonReaderUserModel>(environment.context, translation_model, true);
    services_.security = std::make_shared<SecurityModel>(environment.context.keys());
    services_.logger = std::make_shared<SimpleLogger>();
    // Moved last because the settings, the user model and the key provider above are still read
    // from the parameter.
    services_.environment = std::move(environment);
}

// Gives null for an unknown key, while an exception from the client's constructor passes through
// to the caller.
std::unique_ptr<EmailClientBase> EmailReaderModel::get_individual_email_client(const EmailAccountConfig& account)
{
    const std::optional<ClientFactory> factory = find_factory(account.client);
    if (!factory) {
        unknown_client_notice(account.client);
        return nullptr;
    }
    return (*factory)(account, download_root_, services_, dte_filters_, business_documents_set_);
}

// The stream reads this object's accounts and services while it runs, so the model must outlive
// it.
Generator<DownloadEvent> EmailReaderModel::run_all(SharedEvent stop_flag)
{
    for (const EmailAccountConfig& account : accounts_) {
        if (!stop_flag || !stop_flag->is_set())
            co_return;
        const std::string masked = account.email_address;
        if (!find_factory(account.client)) {
            unknown_client_notice(account.client);
            continue;
        }
        std::unique_ptr<EmailClientBase> client;
        // The text is kept here because a coroutine may not co_yield inside a catch handler; the
        // event is sent after it.
        std::optional<std::string> failure;
        try {
            client = get_individual_email_client(account);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Covers both a constructor that threw and a factory that returned null; only the latter
        // uses the fallback reason.
        if (!client) {
            const std::string reason = failure.value_or("the client could not be built");
            services_.logger->error("Error processing " + masked + ": " + reason);
            co_yield DownloadEvent::error("Error processing " + account.email_address + ": " + reason, {}, true);
            continue;
        }
        // Declared after the client, so it is destroyed first, while the client it runs on still
        // exists.
        Generator<DownloadEvent> stream = client->run(stop_flag);
        for (;;) {
            std::optional<DownloadEvent> event;
            failure.reset();
            try {
                event = stream.next();
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "unknown failure";
            }
            if (failure) {
                services_.logger->error("Error processing " + masked + ": " + *failure);
                co_yield DownloadEvent::error("Error processing " + account.email_address + ": " + *failure, {}, true);
                break;
            }
            // An empty result marks the end of this account's stream; the stop flag is then
            // checked again before the next account.
            if (!event)
                break;
            co_yield std::move(*event);
        }
    }
}

}  // namespace merovan
