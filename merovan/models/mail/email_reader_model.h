#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "merovan/models/accounts/business_document_map.h"
#include "merovan/models/mail/download_event.h"
#include "merovan/models/mail/email_account_config.h"
#include "merovan/models/mail/email_client_base.h"
#include "merovan/models/mail/mail_environment.h"
#include "merovan/models/mail/thread_event.h"
#include "merovan/utils/base/generator.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/mail_service_settings.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// The factory of mail clients for one download (or one mailbox listing) of a
// business. It holds what the clients share (the DTE decoder, the user model
// with the e-mail tables, the encryption service, the logger, the service
// settings) and builds for each account the client its `client` key names:
// "imap" (GenericIMAPClient), "gmail_api" (GmailAPIClient) or "graph_api"
// (MicrosoftGraphClient), or one registered under another key.
//
// The import window, on a worker thread:
//   EmailReaderModel reader(environment, download_location, catalogue, dte_filters, accounts, documents);
//   for (DownloadEvent& e : reader.run_all(stop_flag)) ...  // or each client's run()
// The registration window:
//   EmailReaderModel reader(environment, {}, catalogue);
//   auto client = reader.get_individual_email_client(config);
//   client->connect(); client->list_mailboxes(); client->disconnect();
//
// A model and its clients serve one worker thread at a time.
class EmailReaderModel {
public:
    using ClientFactory = std::function<std::unique_ptr<EmailClientBase>(
        EmailAccountConfig account, std::filesystem::path download_location, MailClientServices services,
        Json dte_filters, std::unordered_set<std::string> business_documents)>;

    // The clients of the keys "imap", "gmail_api" and "graph_api" are built
    // in; a registered key adds one or replaces it (tests register fakes).
    static void register_client(std::string key, ClientFactory factory);
    static void unregister_client(const std::string& key);
    static bool is_known_client(const std::string& key);

    // The environment (see MailEnvironment) is what the session gives; the
    // rest is optional: no download location, all five filters 0, no
    // accounts, no business documents.
    explicit EmailReaderModel(MailEnvironment environment, QString download_location = {},
                              TextLookup translation_model = {}, Json dte_filters = Json(),
                              std::vector<EmailAccountConfig> accounts = {},
                              BusinessDocumentMap business_documents = {});

    const std::vector<EmailAccountConfig>& accounts() const { return accounts_; }
    void set_accounts(std::vector<EmailAccountConfig> accounts) { accounts_ = std::move(accounts); }
    const Json& dte_filters() const { return dte_filters_; }
    const std::unordered_set<std::string>& business_documents_set() const { return business_documents_set_; }
    // What the clients share; tests replace the clock, the zone or the pause here.
    MailClientServices& services() { return services_; }

    // A new client for the account; nothing (after a console notice) for an
    // unknown client key. Throws what the client's construction throws (an
    // OAuth2 account whose provider has no OAuth client).
    std::unique_ptr<EmailClientBase> get_individual_email_client(const EmailAccountConfig& account);

    // One stream over every account, in order, while the stop flag stays set.
    // A failure of one account (its client cannot be built, or its stream
    // breaks) becomes an "error" event of that account and the next one
    // follows; a fatal event ends only its own account's part.
    Generator<DownloadEvent> run_all(SharedEvent stop_flag);

private:
    std::filesystem::path download_root_;
    Json dte_filters_;
    std::vector<EmailAccountConfig> accounts_;
    BusinessDocumentMap business_documents_;
    std::unordered_set<std::string> business_documents_set_;
    MailClientServices services_;
};

}  // namespace merovan
