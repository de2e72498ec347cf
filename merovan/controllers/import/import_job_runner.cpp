/*
 * Runs four kinds of import job (mail download, folder synchronisation, local file import and
 * status check) and turns what their streams produce into console lines, progress, rows and one
 * ending on the sink. The public run methods wrap the private jobs in guarded(), which turns a
 * failed Status or an exception into JobEnding::Failed. The jobs reach their data through
 * replaceable functions, the seams, whose defaults build the mail, import and status models on
 * first use. All jobs share one stop flag: it is set while a job may go on and cleared to cancel
 * it, so the loops test it between items.
 */
#include "merovan/controllers/import/import_job_runner.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <exception>
#include <type_traits>
#include <utility>

#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/accounts/mail_account_record.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/download_folder_model.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/import/json_reader_user_business_model.h"
#include "merovan/models/mail/email_client_base.h"
#include "merovan/models/mail/email_reader_model.h"
#include "merovan/models/mail/mailbox_record.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utf8_utils.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "InsertFilesJobs")

namespace fs = std::filesystem;

// Log lines may carry addresses or a server's own words.
QString masked(std::string_view text)
{
    return QString::fromStdString(UtilsModel::obfuscate_email(text));
}

// One console line: outside text in it (a mailbox name, a server's words)
// cannot break it in two or steer the console.
std::string line(std::string_view text)
{
    // Escaping comes before the newline is added; the other way round, the closing newline would
    // be escaped with the rest and the line would never end.
    std::string out = Utf8Utils::escaped_controls(text);
    out += '\n';
    return out;
}

// A missing key counts as false, so callers can ask for an optional setting without checking that
// it exists.
bool truthy(const Json& object, std::string_view key)
{
    const Json* value = JsonUtils::find(object, key);
    return value && JsonUtils::is_truthy(*value);
}

// The account's client owns the stream it serves.
Generator<DownloadEvent> owned_stream(std::unique_ptr<EmailClientBase> client, SharedEvent stop)
{
    // As a coroutine, this keeps its by-value client in its own frame for as long as the generator
    // lives. Returning client->run() directly from the caller would destroy the client on return,
    // while its stream was still to be read.
    Generator<DownloadEvent> events = client->run(std::move(stop));
    while (std::optional<DownloadEvent> event = events.next())
        co_yield std::move(*event);
}

// Matches on the "email" field or on the key itself, since an account may be stored under its
// plain address. The pointer refers into emails_data, so it is good only while that object stays
// unchanged; nullptr means no match.
const Json* find_account_by_address(const Json& emails_data, const std::string& address)
{
    for (const auto& [key, account] : emails_data.items())
        if (JsonUtils::get_string(account, "email") == address || key == address)
            return &account;
    return nullptr;
}

// Accepts a null account, so the result of find_account_by_address can be passed straight in. An
// account without a "mailboxes" object gives an empty list, the same result as one whose mailboxes
// are all inactive.
std::vector<std::string> active_mailbox_keys(const Json* account)
{
    std::vector<std::string> out;
    const Json* mailboxes = account ? JsonUtils::find(*account, "mailboxes") : nullptr;
    if (!mailboxes || !mailboxes->is_object())
        return out;
    // Active means exactly 1 after parsing; another number leaves the mailbox out.
    for (const auto& [key, entry] : mailboxes->items())
        if (MailboxRecord::from_json(entry).active == 1)
            out.push_back(key);
    return out;
}

std::string prefix_of(std::string_view status)
{
    if (status == "success")
        return "[SUCCESS]";
    if (status == "rejected")
        return "[ERROR]";
    return "[WARN]";  // adjusted, invalidated
}

// Goes through QString so that accented letters in translated text change case too; a byte-by-byte
// conversion would miss them in UTF-8.
std::string upper(std::string text)
{
    return QString::fromStdString(text).toUpper().toStdString();
}

std::string lower(std::string text)
{
    return QString::fromStdString(text).toLower().toStdString();
}

}  // namespace

// Counters and results of one status check, created afresh in _status and passed to the handlers.
// processed grows on final and error answers, not on waiting or retry ones, and answered gathers
// the items to be stored once the loop has ended.
struct ImportJobRunner::StatusState {
    std::size_t total = 0;
    std::size_t processed = 0;
    std::vector<Json> answered;
};

// Fills each seam that the caller left empty, one by one, so a caller can replace a single one and
// keep the defaults for the rest. The sink is held by reference and must outlive the runner.
ImportJobRunner::ImportJobRunner(ImportJobSettings settings, std::shared_ptr<JobStopFlag> stop, ImportJobSink& sink,
                                 Seams seams)
    : settings_(std::move(settings)), stop_(std::move(stop)), sink_(sink), seams_(std::move(seams))
{
    // Without a translator the key is its own text, so t("sent") gives "sent" and the callers
    // never need to test for a missing function.
    if (!settings_.texts)
        settings_.texts = [](std::string_view key) { return std::string(key); };
    if (!stop_)
        stop_ = JobStopFlag::make();
    // These defaults capture this, so the runner must stay at its address, and alive, for as long
    // as one of them may be called.
    Seams defaults = default_seams();
    if (!seams_.synchronize)
        seams_.synchronize = std::move(defaults.synchronize);
    if (!seams_.local_files)
        seams_.local_files = std::move(defaults.local_files);
    if (!seams_.mail_account)
        seams_.mail_account = std::move(defaults.mail_account);
    if (!seams_.statuses)
        seams_.statuses = std::move(defaults.statuses);
    if (!seams_.store_statuses)
        seams_.store_statuses = std::move(defaults.store_statuses);
    if (!seams_.stored_status)
        seams_.stored_status = std::move(defaults.stored_status);
}

ImportJobRunner::~ImportJobRunner() = default;

// Asks the translator once per key and answers from texts_ afterwards, so a text does not change
// during the runner's life. The cache is filled from a const method without a lock, so calls
// belong on one thread at a time.
std::string ImportJobRunner::t(std::string_view key) const
{
    auto it = texts_.find(std::string(key));
    if (it == texts_.end())
        it = texts_.emplace(std::string(key), settings_.texts(key)).first;
    return it->second;
}

// Built on first use and then kept, so synchronisation and local import work with the same model,
// and a runner whose seams were both replaced never creates it. Later changes to the settings
// would not reach a model that already exists.
JsonReaderUserBusinessModel& ImportJobRunner::import_model()
{
    if (!import_model_)
        import_model_ = std::make_unique<JsonReaderUserBusinessModel>(settings_.context, settings_.texts,
                                                                      settings_.dte_filters, settings_.business_id,
                                                                      settings_.business_documents);
    return *import_model_;
}

// Starts with an empty account list: the accounts come one at a time as the config passed to the
// mail_account seam.
EmailReaderModel& ImportJobRunner::email_reader()
{
    if (!email_reader_)
        email_reader_ = std::make_unique<EmailReaderModel>(settings_.mail_environment, settings_.download_location,
                                                           settings_.texts, settings_.dte_filters,
                                                           std::vector<EmailAccountConfig>{},
                                                           settings_.business_documents);
    return *email_reader_;
}

// Building the seams is cheap, because the lambdas do nothing until they are called. The
// constructor can therefore make the whole set even when it uses only some of it.
ImportJobRunner::Seams ImportJobRunner::default_seams()
{
    Seams s;
    s.synchronize = [this](const SyncCall& c) {
        return import_model().synchronize_dtes_from_downloads(c.folder, c.direction, c.business_id, c.target,
                                                              c.selection, c.download_location, c.use_email_date,
                                                              c.batch_size, c.start_date, c.end_date,
                                                              c.active_mailboxes);
    };
    // The transaction type and business come from the settings here, while synchronisation carries
    // them inside its SyncCall.
    s.local_files = [this](std::vector<fs::path> paths, std::vector<fs::path> visited) {
        return import_model().load_dtes_from_local_files(std::move(paths), settings_.transaction_type,
                                                         std::move(visited), settings_.business_id);
    };
    s.mail_account = [this](const EmailAccountConfig& config,
                            SharedEvent stop) -> std::optional<Generator<DownloadEvent>> {
        // A null client becomes nullopt, which _open_account_stream reports as a failed
        // initialisation rather than as an exception.
        std::unique_ptr<EmailClientBase> client = email_reader().get_individual_email_client(config);
        if (!client)
            return std::nullopt;
        return owned_stream(std::move(client), std::move(stop));
    };
    s.statuses = [this](std::vector<DteTableRow> rows, std::stop_token stop) {
        // The model is kept between calls, so the query interval is read from the settings once,
        // on the first status check.
        if (!status_model_) {
            std::pair<int, int> range = DteStatusModel::DEFAULT_DELAY_RANGE;
            const Json* interval = JsonUtils::find(settings_.dte_processing, "query_interval_range");
            // The default range is replaced only by an array of exactly two numbers: [3, 8] gives
            // {3, 8}, while [3] or [3, "8"] keeps the default. The type checks come before
            // get<int>(), which would throw on a string.
            if (interval && interval->is_array() && interval->size() == 2 && (*interval)[0].is_number() &&
                (*interval)[1].is_number())
                range = {(*interval)[0].get<int>(), (*interval)[1].get<int>()};
            DteStatusSeams seams;
            // The model's pauses go to this job's own flag, not to the token it passes in. The
            // lambda holds its own shared pointer, so the flag exists for as long as the model can
            // sleep on it.
            seams.sleep = [stop_flag = stop_](std::chrono::milliseconds duration, std::stop_token) {
                return stop_flag->sleep_for(duration);
            };
            status_model_ = std::make_unique<DteStatusModel>(settings_.texts, settings_.business_id,
                                                             settings_.status_service, range, std::move(seams));
        }
        return status_model_->fetch_all_statuses_iterator(std::move(rows), std::move(stop));
    };
    s.store_statuses = [this](const std::vector<Json>& items) {
        JsonReaderDteController controller(settings_.context, settings_.business_id, settings_.texts,
                                           settings_.business_documents);
        return controller.update_mh_statuses_batch(items);
    };
    // Looks up what is already stored for one document in the month named by period. A period that
    // does not parse, an unknown document and a document without a status all give nullopt, so the
    // caller cannot tell them apart.
    s.stored_status = [this](const std::string& code, const std::string& period) -> std::optional<Json> {
        const std::optional<Period> p = Period::parse(period);
        if (!p)
            return std::nullopt;
        JsonReaderDteModel month(settings_.context, p->year(), p->month(), settings_.business_id,
                                 settings_.business_documents);
        std::optional<Json> dte = month.get_document(code);
        // dte holds its own value, so the month's database can be closed before the status is read
        // from it.
        month.close_db();
        if (!dte)
            return std::nullopt;
        const Json* status = JsonReaderDteModel::mh_status_of(*dte);
        // The status is a pointer into the local dte, so it is copied into the result before dte
        // goes out of scope.
        return status ? std::optional<Json>(*status) : std::nullopt;
    };
    return s;
}

// Runs a job so that no std::exception or other C++ exception leaves the run methods. A job that
// succeeds sends its own ending; this sends Failed for a job that returned an error Status or
// threw before it got that far, so listeners are not left waiting.
template <typename Fn>
void ImportJobRunner::guarded(const char* job, Fn&& fn)
{
    try {
        // Jobs may return void or Status. The branch is chosen at compile time because a void
        // result could not initialise the Status in the other one.
        if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
            fn();
        } else if (const Status status = fn(); !status) {
            qCCritical(lc).noquote() << job << "job failed:" << masked(status.message());
            sink_.end(JobEnding::Failed);
        }
    } catch (const std::exception& e) {
        qCCritical(lc).noquote() << job << "job failed:" << masked(e.what());
        sink_.end(JobEnding::Failed);
    } catch (...) {
        qCCritical(lc).noquote() << job << "job failed";
        sink_.end(JobEnding::Failed);
    }
}

// The two standard mailboxes get a translated name; a folder the user made keeps the name it has
// on the server.
std::string ImportJobRunner::mailbox_display(const std::string& mailbox) const
{
    if (mailbox == MailAccountRecord::INBOX)
        return t("inbox");
    if (mailbox == MailAccountRecord::SENT)
        return t("sent");
    return mailbox;
}

// --- Download ---------------------------------------------------------------------------------

Result<EmailAccountConfig> ImportJobRunner::build_account_config(
    const std::string& stored_key, const Json& account, const MailJobRequest& request, const PeriodRange& range,
    const std::map<std::string, std::string>& folders) const
{
    // The order of the steps below matters: the folder needs the final address, and the client
    // choice needs the provider and authentication type with their defaults filled in.
    EmailAccountConfig config;
    const SecurityModel security(settings_.context.keys());
    config.email_address = JsonUtils::get_string(account, "email");
    if (config.email_address.empty() && stored_key.find('@') != std::string::npos) {
        config.email_address = stored_key;
    } else if (config.email_address.empty()) {
        Result<std::optional<std::string>> address = security.decrypt_hex_field(stored_key);
        if (!address)
            return address.status();
        // A key that decrypts to no value leaves the address empty and is not treated as an error;
        // a failed decryption has already returned its status above.
        config.email_address = std::move(*address).value_or(std::string());
    }
    const Result<QString> folder = DownloadFolderModel::set_email_folder(
        config.email_address, stored_key, settings_.download_location, folders, security);
    if (!folder)
        return folder.status();
    config.email_folder = folder->toStdString();
    config.provider = JsonUtils::get_string(account, "email_provider");
    if (config.provider.empty())
        config.provider = "Other";
    config.auth_type = JsonUtils::get_string(account, "authentication_method");
    if (config.auth_type.empty())
        config.auth_type = std::string(MailAccountRecord::AUTH_APP_PASSWORD);
    config.client = EmailClientBase::get_email_client(config.provider, config.auth_type);
    config.server = JsonUtils::get_string(account, "imap_server");
    config.port = MailAccountRecord::port(account);
    config.security_type = MailAccountRecord::security_type(account);
    config.target = request.target;
    config.item_treeview_email_selected = request.selection;
    // For an empty range both dates keep the config's own defaults.
    if (!range.empty()) {
        config.start_date = range.start;
        config.end_date = range.end;
    }
    // Keeps "not there" apart from "there but empty": a missing or non-string value gives nullopt,
    // an empty string stays an empty string.
    auto optional_text = [&](std::string_view key) -> std::optional<std::string> {
        const Json* value = JsonUtils::find(account, key);
        if (!value || !value->is_string())
            return std::nullopt;
        return value->get<std::string>();
    };
    config.app_password = optional_text("app_password");
    config.access_token = optional_text("access_token");
    config.refresh_token = optional_text("refresh_token");
    // Accepts whole and fractional numbers and rounds to the nearest, so 12.6 becomes 13. A value
    // that is not a number leaves expires_at as it was.
    if (const Json* expires = JsonUtils::find(account, "expires_at"); expires && expires->is_number())
        config.expires_at = static_cast<std::int64_t>(std::llround(expires->get<double>()));
    config.business_id = settings_.business_id;
    const Json* mailboxes = JsonUtils::find(account, "mailboxes");
    if (mailboxes && mailboxes->is_object())
        config.mailboxes_selected = active_mailboxes(*mailboxes);
    const Json* purchases = JsonUtils::find(account, "dte_types_purchases");
    // Falls back to an empty object for a missing value or one of another type, so whoever reads
    // the config finds a JSON object here in either case.
    config.dte_types_purchases_selected = purchases && purchases->is_object() ? *purchases : Json::object();
    const Json* sales = JsonUtils::find(account, "dte_types_sales");
    config.dte_types_sales_selected = sales && sales->is_object() ? *sales : Json::object();
    return config;
}

void ImportJobRunner::run_download(const MailJobRequest& request)
{
    guarded("Download", [&] { return _download(request); });
}

// What the event handler must remember between the events of one account. A new one is made per
// account, so a fatal error or a mailbox name does not carry over to the next.
struct ImportJobRunner::AccountProgress {
    int emails_to_process = 0;
    std::string mailbox;
    bool fatal = false;
};

// Works in two passes: first it picks the accounts, then it connects to them one after another. An
// address that cannot be resolved in the first pass therefore fails the job before a connection is
// opened. An error Status in the second pass also ends the whole job, but rows already sent to the
// sink stay there.
Status ImportJobRunner::_download(const MailJobRequest& request)
{
    const ImportPeriodPlanner planner(settings_.context, settings_.download_location, settings_.emails_data,
                                      truthy(settings_.dte_filters, "export_decrypted_downloads"));
    const Result<std::map<std::string, std::string>> listed = planner.get_emails_dict();
    if (!listed)
        return listed.status();
    const std::map<std::string, std::string>& folders = *listed;
    std::vector<std::pair<std::string, const Json*>> accounts;
    for (const auto& [key, account] : settings_.emails_data.items()) {
        // The address is worked out only when one account was chosen, because it is needed just
        // for this comparison. With "selected" but no selection, no account passes, and the job
        // ends without connecting.
        if (request.target == "selected") {
            if (!request.selection)
                continue;
            const Result<std::string> address = planner.account_address(key, account);
            if (!address)
                return address.status();
            if (*address != request.selection->address())
                continue;
        }
        // The pointers refer into settings_.emails_data, which must not change while the job runs.
        accounts.emplace_back(key, &account);
    }

    // The mail clients wait on an event of their own; it clears with the window's flag.
    const SharedEvent running = std::make_shared<ThreadEvent>(stop_->is_set());
    // If the flag is cleared between the reading above and this line, the callback runs at once in
    // the constructor, so the cancellation is not lost. As a local object it is unregistered when
    // the download returns.
    const std::stop_callback clear_running(stop_->token(), [running] { running->clear(); });

    const std::string fetching_error = t("error_fetching_attachments_from");
    // Follows the last account whose stream was opened. If the first account fails fatally and the
    // second finishes, the job is Completed; if the second cannot be opened at all, the first
    // one's result stands and the job is Fatal.
    bool last_opened_fatal = false;
    for (const auto& [key, account] : accounts) {
        if (!stop_->is_set())
            break;
        const Result<std::optional<std::string>> name = planner.account_folder(key, *account, folders);
        if (!name)
            return name.status();
        // An account without a download folder passes an empty name to the planner instead of
        // being skipped, so its first download can still take place.
        const QString folder_name = *name ? planner.folder_path(**name) : QString();
        const PeriodRange range = planner.resolve_account_range(request.option, request.selected, folder_name);
        const Result<EmailAccountConfig> made = build_account_config(key, *account, request, range, folders);
        if (!made)
            return made.status();
        const EmailAccountConfig& config = *made;
        const std::string& address = config.email_address;
        sink_.console(line("[INFO] " + address + ": " + t("connecting_email_server") + "..."));

        std::optional<Generator<DownloadEvent>> stream = _open_account_stream(config, running, fetching_error);
        // The failure is already on the console, so the job simply moves on to the next account.
        if (!stream)
            continue;
        last_opened_fatal = _follow_account_stream(*stream, address, fetching_error);
    }

    // Cancellation is tested first, so a job that was stopped ends as Cancelled even if an account
    // had failed fatally before.
    if (!stop_->is_set()) {
        sink_.console(line(t("process_cancelled_by_user")));
        sink_.end(JobEnding::Cancelled);
    } else if (last_opened_fatal) {
        sink_.end(JobEnding::Fatal);
    } else {
        sink_.end(JobEnding::Completed);
    }
    return Status::success();
}

// Turns both ways of failing, an exception and an empty result, into a console line and nullopt.
// One account that cannot be opened thus does not end the job through guarded(). The error on the
// console is shown in full, while the log gets the masked form.
std::optional<Generator<DownloadEvent>> ImportJobRunner::_open_account_stream(const EmailAccountConfig& config,
                                                                              const SharedEvent& running,
                                                                              const std::string& fetching_error)
{
    const std::string& address = config.email_address;
    std::optional<Generator<DownloadEvent>> stream;
    try {
        stream = seams_.mail_account(config, running);
    } catch (const std::exception& e) {
        sink_.console(line("[ERROR] " + fetching_error + " " + address + ": " + e.what()));
        qCWarning(lc).noquote() << "The mail client of" << masked(address) << "cannot be made:" << masked(e.what());
        return std::nullopt;
    }
    if (!stream) {
        sink_.console(line("[ERROR] " + fetching_error + " " + address + ": Failed to initialize email client"));
        return std::nullopt;
    }
    return stream;
}

// Reads one account's events until the stream ends, the handler says the account is finished, or
// the job is cancelled. Returns whether the account ended fatally, which is false for a cancelled
// one unless an error came first.
bool ImportJobRunner::_follow_account_stream(Generator<DownloadEvent>& stream, const std::string& address,
                                             const std::string& fetching_error)
{
    AccountProgress progress;
    // The flag is tested between events only. While next() is waiting on the server, cancelling
    // depends on the running event that the client was given.
    while (stop_->is_set()) {
        std::optional<DownloadEvent> event;
        try {
            event = stream.next();
        } catch (const std::exception& e) {
            sink_.console(line(fetching_error + " " + address + ": " + e.what()));
            qCWarning(lc).noquote() << "Error downloading JSON from email. Exception:" << masked(e.what());
            // An exception from the stream counts as fatal, like an error event marked so, because
            // the stream cannot be continued after it.
            progress.fatal = true;
            break;
        }
        if (!event)
            break;
        if (_show_download_event(*event, address, fetching_error, progress))
            break;
    }
    return progress.fatal;
}

// Shows one event and returns true when the account has nothing more to give, which holds for a
// fatal error and for the finished event. Files are moved out of the event, so it must not be used
// again afterwards.
bool ImportJobRunner::_show_download_event(DownloadEvent& event, const std::string& address,
                                           const std::string& fetching_error, AccountProgress& progress)
{
    const std::string progress_text = t("proccesing_email") + " (";
    bool account_ended = false;
    switch (event.type) {
    case DownloadEvent::Type::init:
        // Total and mailbox are kept for the events that follow, which do not repeat them. After
        // an init with 12 emails, a progress event of 3 is shown as "(3/12)".
        progress.emails_to_process = event.emails_to_process;
        progress.mailbox = mailbox_display(event.mailbox);
        sink_.progress(progress.emails_to_process, std::nullopt);
        sink_.console(
            line(t("fetching_attachments_from") + " " + address + " " + t("in") + " " + progress.mailbox + "..."));
        break;
    case DownloadEvent::Type::progress:
        sink_.progress(std::nullopt, event.progress);
        sink_.console(line(progress_text + std::to_string(event.progress) + "/" +
                           std::to_string(progress.emails_to_process) + ")"));
        break;
    case DownloadEvent::Type::processed:
        sink_.progress(std::nullopt, event.processed_emails);
        sink_.console(line(progress_text + std::to_string(event.processed_emails) + "/" +
                           std::to_string(progress.emails_to_process) + ")"));
        // Not every processed email carries a document; the count above advances either way, and a
        // row is added only when there is one.
        if (event.json_file_onload) {
            sink_.console(line("DTE " + t("found") + " " + event.date_found_json));
            sink_.row({std::move(*event.json_file_onload), address, progress.mailbox});
        }
        break;
    case DownloadEvent::Type::info:
        sink_.console(line("[INFO] " + event.message));
        break;
    case DownloadEvent::Type::discarted:
        sink_.console(line("[DISCARDED] " + event.message));
        // A discarded document still becomes a row if its content came along, so it is shown and
        // not just mentioned on the console.
        if (event.json_file_onload)
            sink_.row({std::move(*event.json_file_onload), address, progress.mailbox});
        break;
    case DownloadEvent::Type::error:
        if (event.fatal) {
            // The person's text in the session's language, the client's words as its detail.
            const std::string reason = event.message_key.empty()
                                           ? event.message
                                           : t(event.message_key) + " (" + t("technical_detail") + ": " +
                                                 event.message + ")";
            sink_.console(line(fetching_error + " " + address + ": [FATAL] " + reason));
            qCWarning(lc).noquote() << "Error downloading JSON from email. Exception:" << masked(event.message);
            progress.fatal = true;
            account_ended = true;
        } else {
            // An ordinary error is reported and the account goes on; account_ended stays false.
            sink_.console(line("[ERROR] " + event.message));
        }
        break;
    case DownloadEvent::Type::finished:
        // The mailbox is empty if no init event came before, and a line naming it would then make
        // no sense.
        if (!progress.mailbox.empty())
            sink_.console(line(t("finished_searching") + " " + address + " " + t("in") + " " + progress.mailbox));
        sink_.console(line(event.message));
        account_ended = true;
        break;
    }
    return account_ended;
}

// --- Synchronisation --------------------------------------------------------------------------

void ImportJobRunner::run_synchronization(const MailJobRequest& request)
{
    guarded("Synchronisation", [&] { return _synchronize(request); });
}

// Handles the folders one by one and keeps their failures apart: a folder that cannot be started,
// or breaks off later, is reported and the next one follows. Failing to list the folders ends the
// job as a whole.
Status ImportJobRunner::_synchronize(const MailJobRequest& request)
{
    const ImportPeriodPlanner planner(settings_.context, settings_.download_location, settings_.emails_data,
                                      truthy(settings_.dte_filters, "export_decrypted_downloads"));
    const auto listed = planner.build_sync_emails_dir(request.target, request.selection);
    if (!listed)
        return listed.status();
    const auto& folders = *listed;
    const bool use_email_date = truthy(settings_.dte_processing, "use_email_date_as_reference");
    const std::string error_text = t("error_synchronizing_dtes_from");

    for (const auto& [folder, address] : folders) {
        // Checked between folders too: a cancelled job opens no further folder.
        if (!stop_->is_set())
            break;
        const SyncCall call = _sync_call(request, planner, folder, address, use_email_date);

        std::optional<ImportJob> job;
        std::optional<ImportJobItem> first;
        try {
            job = seams_.synchronize(call);
            // The error is thrown so that a job that reports failure and one that throws share the
            // same handler below.
            if (!job->ok())
                throw std::runtime_error(job->error);
            // The first item is read inside this try as well, so an error that shows up only on
            // the first read counts as a folder that could not start, and no "starting" line is
            // printed for it.
            first = job->stream.next();
        } catch (const std::exception& e) {
            sink_.console(line(error_text + " " + address + ": " + e.what()));
            continue;
        }
        if (!first) {
            sink_.console(line(error_text + " " + address + ": "));
            continue;
        }
        // Errors in the rest of the stream are dealt with inside, and a cancelled stream returns
        // quietly; the ending is decided after the loop.
        _follow_sync_stream(*job, *first, address, error_text);
    }

    if (!stop_->is_set()) {
        sink_.console(line("[INFO] " + t("process_cancelled_by_user")));
        sink_.end(JobEnding::Cancelled);
        return Status::success();
    }
    sink_.end(JobEnding::Completed);
    return Status::success();
}

// Gathers everything the synchronize seam needs for one folder. Only the folder, the address and
// the date range differ between folders; the rest comes from the request and the settings.
ImportJobRunner::SyncCall ImportJobRunner::_sync_call(const MailJobRequest& request, const ImportPeriodPlanner& planner,
                                                      const std::string& folder, const std::string& address,
                                                      bool use_email_date) const
{
    SyncCall call;
    call.folder = folder;
    call.direction = settings_.transaction_type;
    call.business_id = settings_.business_id;
    call.target = request.target;
    call.selection = request.selection;
    call.download_location = settings_.download_location.toStdString();
    call.use_email_date = use_email_date;
    const PeriodRange range =
        planner.resolve_account_range(request.option, request.selected, planner.folder_path(folder));
    if (!range.empty()) {
        call.start_date = range.start;
        call.end_date = range.end;
    }
    // The mailbox keys are found through the address, since the folder list does not carry the
    // account itself. An address without a matching account gives an empty list.
    call.active_mailboxes = active_mailbox_keys(find_account_by_address(settings_.emails_data, address));
    return call;
}

// Reads two kinds of item: rows, which carry a document, and headers, which announce a period and
// how many files it adds. The caller has already taken the first item from the stream, so it is
// handed in and handled before the loop.
void ImportJobRunner::_follow_sync_stream(ImportJob& job, ImportJobItem& first, const std::string& address,
                                          const std::string& error_text)
{
    std::size_t expected = 0;
    std::size_t last_index = 0;
    auto take = [&](ImportJobItem& item) {
        if (item.kind == ImportJobItem::Kind::Row) {
            last_index = item.index;
            sink_.row({std::move(item.row), address, {}});
        } else {
            // Headers add to the total, so the progress maximum grows during the run. After
            // headers of 5 and 3 files, expected is 8 and the next row is counted against 8.
            expected += item.count;
            sink_.progress(static_cast<int>(expected), std::nullopt);
            sink_.console(line(t("processing_date") + " " + item.period));
        }
    };
    // The header is handled here rather than by take(), so that the "starting" line comes before
    // the first period. A row in first place means no header has announced a total yet, and
    // expected stays 0 until one does.
    if (first.kind != ImportJobItem::Kind::Row) {
        expected = first.count;
        sink_.progress(static_cast<int>(expected), std::nullopt);
        sink_.console(line(t("starting_to_synchronize_dtes_from") + " " + address));
        sink_.console(line(t("processing_date") + " " + first.period));
    } else {
        sink_.console(line(t("starting_to_synchronize_dtes_from") + " " + address));
        take(first);
    }
    while (stop_->is_set()) {
        std::optional<ImportJobItem> item;
        try {
            item = job.stream.next();
        } catch (const std::exception& e) {
            sink_.console(line(error_text + " " + address + ": " + e.what()));
            qCWarning(lc).noquote() << "The synchronisation of a folder failed:" << masked(e.what());
            // Rows already sent stay with the sink; only the remainder of this folder is given up.
            break;
        }
        if (!item) {
            sink_.console(line(t("finished_synchronizing_dtes") + " " + address));
            break;
        }
        take(*item);
        sink_.progress(std::nullopt, static_cast<int>(last_index));
        sink_.console(line(t("processing_file") + " (" + std::to_string(last_index) + "/" +
                           std::to_string(expected) + ")"));
    }
}

// --- Local import -----------------------------------------------------------------------------

void ImportJobRunner::run_local_import(std::vector<fs::path> paths, std::vector<fs::path> visited)
{
    guarded("Local import", [&] { _local(std::move(paths), std::move(visited)); });
}

// Has no handler of its own: an exception from the stream goes up to guarded() and ends the job as
// Failed, unlike a synchronisation, where it costs one folder.
void ImportJobRunner::_local(std::vector<fs::path> paths, std::vector<fs::path> visited)
{
    ImportJobStream stream = seams_.local_files(std::move(paths), std::move(visited));
    // The first item is read for its count, which sets the progress maximum. An empty stream gives
    // a total of 0.
    std::optional<ImportJobItem> first = stream.next();
    const std::size_t total = first ? first->count : 0;
    sink_.console(line(t("starting_to_insert_json_files")));
    sink_.progress(static_cast<int>(total), std::nullopt);
    // The flag is tested before the next item is fetched. If it is cleared while the last read is
    // under way, a stream that then proves to be at its end still makes the job Completed.
    while (stop_->is_set()) {
        std::optional<ImportJobItem> item = stream.next();
        if (!item) {
            sink_.console(line(t("finished_inserting_json_files")));
            sink_.end(JobEnding::Completed);
            return;
        }
        // Items without a document are passed over silently; local files are not grouped by period
        // on the console.
        if (item->kind != ImportJobItem::Kind::Row)
            continue;
        sink_.console(
            line(t("processing_file") + " (" + std::to_string(item->index) + "/" + std::to_string(total) + ")"));
        sink_.progress(std::nullopt, static_cast<int>(item->index));
        sink_.row({std::move(item->row), {}, {}});
    }
    // Reached only when the flag ended the loop, because a finished stream has returned above.
    sink_.end(JobEnding::Cancelled);
}

// Collects the .json files under a folder with an explicit list instead of recursion. The folder
// itself has depth 0, and folders at max_depth are not searched for files: with max_depth 1, just
// the starting folder is. A null stop means the walk cannot be interrupted; an interrupted one
// returns what it has found so far.
ImportJobRunner::FolderWalk ImportJobRunner::get_dtes_from_directory(const fs::path& folder, int max_depth,
                                                                     const JobStopFlag* stop)
{
    FolderWalk walk;
    // Top-down, in the order the file system lists each folder.
    std::vector<std::pair<fs::path, int>> pending{{folder, 0}};
    while (!pending.empty()) {
        if (stop && !stop->is_set())
            break;
        auto [current, depth] = std::move(pending.front());
        pending.erase(pending.begin());
        std::error_code ec;
        // At the limit a folder is opened merely to see whether it holds a subfolder, and the
        // first one found settles it. It is not added to visited. The limit also ends walks
        // through directory links that lead back to a parent.
        if (depth >= max_depth) {
            for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_directory(ec)) {
                    walk.deeper_found = true;
                    break;
                }
            continue;
        }
        // Visited folders are kept in lower case, while the file paths keep their spelling. A
        // folder counts as visited even if the listing below fails.
        walk.visited.emplace_back(lower(current.string()));
        std::vector<fs::path> subfolders;
        // The error_code forms are used so that a folder without read permission yields no entries
        // instead of an exception that would end the walk.
        for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_directory(type_ec)) {
                subfolders.push_back(it->path());
            } else if (it->is_regular_file(type_ec)) {
                const std::string name = it->path().filename().string();
                // The length test must come first, as size() - 5 would wrap round for shorter
                // names. "a.JSON" has 6 characters, its last five are ".JSON", and in lower case
                // they match.
                if (name.size() >= 5 && lower(name.substr(name.size() - 5)) == ".json")
                    walk.paths.push_back(it->path());
            }
        }
        // Children come before the siblings' children would in a recursive
        // walk: put them at the front in listing order.
        std::vector<std::pair<fs::path, int>> children;
        for (fs::path& sub : subfolders)
            children.emplace_back(std::move(sub), depth + 1);
        // For a folder with subfolders A and B, where A contains A1, the order becomes A, A1, B
        // when the depth allows it: A1 is put in front of the waiting B.
        pending.insert(pending.begin(), std::make_move_iterator(children.begin()),
                       std::make_move_iterator(children.end()));
    }
    return walk;
}

// --- Status check -----------------------------------------------------------------------------

void ImportJobRunner::run_status_check(std::vector<DteTableRow> rows)
{
    guarded("Status check", [&] { _status(std::move(rows)); });
}

// Reads status answers until the stream ends, a "finished" answer comes or the job is cancelled,
// then stores the collected answers in one batch. The handlers do the showing and decide what goes
// into that batch.
void ImportJobRunner::_status(std::vector<DteTableRow> rows)
{
    StatusState state;
    // The size is taken before the rows are moved into the stream; afterwards the vector could no
    // longer be relied on for it.
    state.total = rows.size();
    sink_.progress(static_cast<int>(state.total), std::nullopt);
    Generator<Json> stream = seams_.statuses(std::move(rows), stop_->token());
    sink_.console(line("[INFO] " + t("connecting_mh_service")));
    sink_.console(line("[INFO] " + t("total_documents_to_verify") + ": " + std::to_string(state.total)));
    while (stop_->is_set()) {
        std::optional<Json> item;
        try {
            item = stream.next();
        } catch (const std::exception& e) {
            sink_.console(line("[ERROR] " + t("error_checking_documents_status") + ": " + e.what()));
            qCWarning(lc).noquote() << "The status stream failed:" << masked(e.what());
            // A stream that threw cannot be read further, so the loop ends here, whereas the
            // handler below loses just one answer and goes on.
            break;
        }
        if (!item)
            break;
        try {
            if (!_handle_status_item(*item, state))
                break;
        } catch (const std::exception& e) {
            sink_.console(line("[ERROR] " + t("error_checking_documents_status") + ": " + e.what()));
            qCWarning(lc).noquote() << "A status answer could not be handled:" << masked(e.what());
        }
    }
    // Stored once, whatever ended the loop (also after Cancel or closing).
    if (!state.answered.empty()) {
        const Status stored = seams_.store_statuses(state.answered);
        // Failing to store is logged and does not change the ending, as the answers have already
        // been shown.
        if (!stored)
            qCWarning(lc).noquote() << "The status answers could not be stored:" << masked(stored.message());
    }
    if (!stop_->is_set()) {
        sink_.console(line("[INFO] " + t("process_interrupted_by_user")));
        sink_.end(JobEnding::Cancelled);
        return;
    }
    sink_.end(JobEnding::Completed);
}

namespace {

// An answer with adjustments is shown and stored as "adjusted".
void apply_adjustments(Json& mh)
{
    // A null "ajustes" is treated like a missing one: the answer keeps the status it came with.
    if (const Json* adjustments = JsonUtils::find(mh, "ajustes"); adjustments && !adjustments->is_null()) {
        const std::string description = JsonReaderDteModel::_generate_adjustment_description(*adjustments);
        mh["status"] = "adjusted";
        mh["details"] = "Ajustado";
        mh["adjustments_description"] = description;
        // A description from the service is kept; the generated one fills the gap only when there
        // is none.
        if (JsonUtils::get_string(mh, "extended_details").empty())
            mh["extended_details"] = description;
    }
}

}  // namespace

// The fields of one answer, read once so that the final and error handlers need not search the
// JSON again. Missing texts and numbers simply stay empty or 0.
struct ImportJobRunner::StatusAnswer {
    std::string status;
    std::string detail;
    std::string description;
    std::string code;
    std::string date;
    int retries = 0;
    int seconds = 0;
    std::string counter;  // "[n/total] "
};

// Sorts one answer by its status and returns false only for "finished", which ends the loop in
// _status. Statuses that fit no branch are passed over and the loop goes on.
bool ImportJobRunner::_handle_status_item(Json& item, StatusState& state)
{
    // mh is a reference into item, so the adjustments applied below also end up in the item that
    // is stored later. A missing or malformed status is replaced by an empty object, which keeps
    // the reads that follow valid.
    Json& mh = item["mh_status"];
    if (!mh.is_object())
        mh = Json::object();
    apply_adjustments(mh);
    StatusAnswer answer;
    answer.status = JsonUtils::get_string(mh, "status");
    answer.detail = JsonUtils::get_string(mh, "details");
    answer.description = JsonUtils::get_string(mh, "extended_details");
    answer.code = JsonUtils::get_string(item, "codigo_generacion");
    answer.date = JsonUtils::get_string(item, "issue_date");
    if (const Json* r = JsonUtils::find(item, "retries"); r && r->is_number())
        answer.retries = r->get<int>();
    if (const Json* s = JsonUtils::find(mh, "seconds_remaining"); s && s->is_number())
        answer.seconds = static_cast<int>(s->get<double>());
    // The number is that of the document being worked on: with 4 processed out of 10 it reads
    // "[5/10] ". It is built before the handlers raise processed, and stays the same through
    // waiting and retry answers.
    answer.counter = "[" + std::to_string(state.processed + 1) + "/" + std::to_string(state.total) + "] ";
    const std::string& status = answer.status;
    const std::string& code = answer.code;
    const int retries = answer.retries;

    if (DteStatusModel::PROTECTED_MH_STATUSES.contains(status)) {
        _show_final_status(item, answer, state);
        return true;
    }
    if (status == "waiting") {
        // Waiting is not a result: nothing is counted or stored, and a later answer for the
        // document is still to come.
        sink_.console(line("[WAIT] " + code + ": " + t("waiting_server_response")));
        sink_.console(line(t("estimated_time") + ": " + std::to_string(answer.seconds) + " " + t("seconds")));
        if (retries > 0)
            sink_.console(line(t("attempt") + " " + std::to_string(retries + 1) + " " + lower(t("in_progress"))));
        return true;
    }
    // A failed attempt that the stream asks again. Only "failed": an "error"
    // answer closes its DTE even after earlier failed attempts.
    if (status == "failed" && retries > 0) {
        sink_.console(line("[RETRY] " + code + ": " + t("retrying_request")));
        sink_.console(line(t("reason") + ": " + answer.detail));
        // retries counts the attempts already made, so with 1 retry the line shows attempt 2 out
        // of MAX_RETRIES.
        sink_.console(line(t("attempt") + " (" + std::to_string(retries + 1) + "/" +
                           std::to_string(DteStatusModel::MAX_RETRIES) + ")"));
        return true;
    }
    if (status == "error") {
        _show_error_status(item, mh, answer, state);
        return true;
    }
    if (status == "finished") {
        sink_.console(line("[INFO] " + t("verification_process_completed")));
        return false;
    }
    return true;  // a first failed attempt: nothing to show yet
}

// Closes a document with a final status: it is counted, shown and put into the batch. The item is
// stored whole, with the changes made by apply_adjustments.
void ImportJobRunner::_show_final_status(const Json& item, const StatusAnswer& answer, StatusState& state)
{
    ++state.processed;
    sink_.progress(std::nullopt, static_cast<int>(state.processed));
    sink_.console(line(prefix_of(answer.status) + " " + answer.counter + answer.code));
    sink_.console(line(t("status") + ": " + answer.detail));
    if (!answer.description.empty())
        sink_.console(line(t("details") + ": " + answer.description));
    sink_.console(line(t("issue_date") + ": " + answer.date));
    if (answer.retries > 0)
        sink_.console(line(t("verified_after") + " " + std::to_string(answer.retries) + " " + t("retries")));
    sink_.status_row({answer.status, answer.code, answer.date, answer.detail, answer.description, true});
    state.answered.push_back(item);
}

// Closes a document with an error. It counts as processed just like a final answer, so the
// progress can reach the total, but whether it is stored depends on where the error arose and on
// what is stored already.
void ImportJobRunner::_show_error_status(const Json& item, const Json& mh, const StatusAnswer& answer,
                                         StatusState& state)
{
    ++state.processed;
    sink_.progress(std::nullopt, static_cast<int>(state.processed));
    sink_.console(line("[ERROR] " + answer.counter + answer.code + " - " + upper(t("failed"))));
    sink_.console(line("Error: " + answer.detail));
    if (!answer.description.empty())
        sink_.console(line(t("details") + ": " + answer.description));
    sink_.console(line(t("issue_date") + ": " + answer.date));
    // An error this program made itself (the query gave up) never
    // replaces a final status of the tax authority: the store keeps it,
    // and so do the workspace's row and the batch.
    if (DteStatusModel::is_local_record(mh)) {
        // The stored status is looked up only for errors made locally, so other errors cost no
        // database access.
        const std::optional<Json> stored =
            seams_.stored_status(answer.code, JsonUtils::get_string(item, "current_period"));
        const std::string stored_status = stored ? JsonUtils::get_string(*stored, "status") : std::string();
        if (DteStatusModel::PROTECTED_MH_STATUSES.contains(stored_status)) {
            const std::string kept = TextFormatUtils::format(
                t("mh_status_kept_final"), {{"status", JsonUtils::get_string(*stored, "details")}});
            sink_.console(line("[INFO] " + kept));
            sink_.status_row({answer.status, answer.code, answer.date, answer.detail, kept, false});
            // Returning here keeps the item out of answered, so the batch cannot overwrite the
            // stored status. The row sent above carries the explanation in place of the
            // description, and false where stored answers carry true.
            return;
        }
    }
    sink_.status_row({answer.status, answer.code, answer.date, answer.detail, answer.description, true});
    state.answered.push_back(item);
}

}  // namespace merovan
