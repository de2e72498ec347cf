#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "merovan/models/dte/dte_file_result.h"
#include "merovan/models/mail/download_event.h"
#include "merovan/models/mail/email_account_config.h"
#include "merovan/models/mail/mail_attachment.h"
#include "merovan/models/mail/mail_environment.h"
#include "merovan/models/mail/mail_logger.h"
#include "merovan/models/mail/mailbox_normalizer_model.h"
#include "merovan/models/mail/mailbox_record.h"
#include "merovan/models/mail/oauth2_model.h"
#include "merovan/models/mail/thread_event.h"
#include "merovan/utils/base/clock.h"
#include "merovan/utils/base/generator.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/mail_service_settings.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

class DteCleanerModel;
class FileWriterPool;
class JsonReaderUserModel;
class SecurityModel;

// What every client of one download shares, built once by EmailReaderModel.
struct MailClientServices {
    // Data folder, signed-in user, key provider, clock, OAuth clients, hosts.
    MailEnvironment environment;
    TextLookup translation_model;
    std::shared_ptr<DteCleanerModel> dte_cleaner;
    std::shared_ptr<JsonReaderUserModel> user_model;  // with the e-mail tables
    std::shared_ptr<SecurityModel> security;
    std::shared_ptr<Logger> logger;
    MailServiceSettings settings;  // environment.resolved_settings(), read once
    // The computer's zone: download windows and Gmail dates are local times.
    QTimeZone time_zone = QTimeZone::systemTimeZone();
    // A pause of the retry rules: sleeps for the duration and answers true,
    // or answers false as soon as the download is stopped. Empty: a sleep
    // that wakes when the stop flag clears. The REST clients' prefetch
    // workers may pause side by side: it must be thread-safe.
    std::function<bool(std::chrono::milliseconds)> sleep;
    // Makes the files written since its last call durable (the account
    // folder and those files): an error text when that failed. Empty: one
    // flush of the file system that holds the folder, or a flush per file
    // where that is not available.
    std::function<std::optional<std::string>(const std::filesystem::path& folder,
                                             const std::vector<std::filesystem::path>& files)>
        make_durable;
};

// A download window of one mailbox: local days from start (included) to end
// (excluded); the searches take these dates.
struct DownloadWindow {
    QDate start;
    QDate end;
    friend bool operator==(const DownloadWindow&, const DownloadWindow&) = default;
};

// What process_dtes needs to know of the message.
struct EmailMessageData {
    std::string email_date;    // "YYYY-MM-DD HH:MM:SS"
    std::string email_sender;  // the sender's address
};

// A client gives up on a retry because the download was stopped.
class DownloadStopped : public std::runtime_error {
public:
    DownloadStopped() : std::runtime_error("The download was stopped") {}
};

// The common base of the mail clients (IMAP, Gmail, Microsoft Graph). A
// client serves one account for one run:
//
//   auto client = reader.get_individual_email_client(config);
//   for (DownloadEvent& e : client->run(stop_flag)) ...  // on a worker thread
//
// A client supplies sign-in (connect), the mailbox listing, the mailbox loop
// and the extraction of a message's attachments; this base owns the rest: the
// download stream and its events, one message's attachments (decoding and
// validation of each DTE, its direction, the account's type rules, the tie
// between each PDF and its DTE), the enciphered, never-overwriting file
// writes into the account folder, the retry rule with back-off, the
// download windows and month folders, the mailbox listing of the REST
// clients with its repair by name, and the write-back of repaired mailbox
// identifiers. The registration window uses only connect, list_mailboxes and
// disconnect. Nothing of a client throws out of run(): failures become events.
class EmailClientBase {
public:
    static constexpr int MAX_RETRIES = 3;
    static constexpr std::chrono::seconds RETRY_BASE_DELAY{2};
    static constexpr int MAX_CONSECUTIVE_ERRORS = 10;
    // An access token that expires within this margin is renewed before a
    // connection, so a long download never reconnects with a stale token.
    static constexpr std::chrono::seconds TOKEN_EXPIRY_MARGIN{120};
    static constexpr std::string_view PDF_EXTENSION = ".PDF";
    static constexpr std::string_view JSON_EXTENSION = ".JSON";
    // Stored names are cut to this many bytes (the extension kept).
    static constexpr std::size_t MAX_STORED_NAME_BYTES = 200;
    // Written files are made durable this many at a time, and always before a
    // mailbox is marked synchronised and at the end of the stream. One fsync
    // per file would bound a download to the disk's latency; a batch is one
    // flush of the file system that holds the account folder.
    static constexpr std::size_t DURABLE_BATCH = 1000;

    // business_documents_set: the business's document numbers (no blanks or
    // hyphens). dte_filters: the user's download filters (0 or 1 each):
    // export_decrypted_downloads, include_test_environment, include_unsigned,
    // include_without_reception_stamp, enable_detailed_email_logs. Throws
    // std::runtime_error for an OAuth2 account whose provider has no row in
    // the OAuth client table.
    EmailClientBase(EmailAccountConfig account, std::filesystem::path download_location, MailClientServices services,
                    Json dte_filters, std::unordered_set<std::string> business_documents_set, int max_workers = 4);
    virtual ~EmailClientBase();
    EmailClientBase(const EmailClientBase&) = delete;
    EmailClientBase& operator=(const EmailClientBase&) = delete;

    // --- What each client supplies (the base's versions fail as not implemented)
    // Sign-in: (true, "Authenticated successfully") or (false, the reason).
    // A failed sign-in also leaves connect_error_key() naming it.
    virtual std::pair<bool, std::string> connect();
    // The catalogue key of the text a person reads for the last failed
    // sign-in (the reason of connect() being its technical detail): one of
    // the ERROR_* keys below; empty after a sign-in that succeeded.
    const std::string& connect_error_key() const { return connect_error_key_; }
    static constexpr std::string_view ERROR_CONNECTION = "mail_error_connection";
    static constexpr std::string_view ERROR_SECURE_CONNECTION = "mail_error_secure_connection";
    static constexpr std::string_view ERROR_AUTHENTICATION = "mail_error_authentication";
    static constexpr std::string_view ERROR_UNEXPECTED = "mail_error_unexpected";
    // Ends the connection; never fails for a dead one.
    virtual void disconnect();
    // Server identifier to display name ("INBOX" and "SENT" for the defaults); empty on failure.
    virtual MailboxList list_mailboxes();
    // Whether a failure is transient and worth another attempt.
    virtual bool _is_retryable_error(const std::exception& error);

    // --- The download
    // The download stream of the account: connect (a failure gives one fatal
    // "error" event and ends the stream), then the events of every selected
    // mailbox while the stop flag stays set, then disconnect, the month-folder
    // gaps and "finished". A flag that is missing or clear stops the stream
    // at its first event, without "finished"; dropping the stream early
    // closes it the same way (connection ended, repaired mailboxes kept).
    Generator<DownloadEvent> run(SharedEvent stop_flag);
    // The mailbox stream inside its writer pool; repaired mailbox ids are
    // written back when it ends or is dropped.
    Generator<DownloadEvent> fetch_attachments();
    void set_cancellation_event(SharedEvent stop_flag) { stop_flag_ = std::move(stop_flag); }
    // True when no flag is kept or the flag is clear.
    bool is_finished() const { return !stop_flag_ || !stop_flag_->is_set(); }

    // One message's attachment list: appends its events to `events`. Files
    // of the message are written when it is done; a failure (thrown) leaves
    // the files not yet written unwritten. With `last_write`, that last write
    // (the message's accepted files) is only started and its future given
    // there, so the caller can take in the next message meanwhile; it waits
    // for it (and takes its failure as this call's) before it writes again.
    // With `readings` (read_json_attachments of the same list and message),
    // the JSON attachments are not read again.
    // What one JSON attachment is before anything is written: its result row
    // and, when refused, that its raw bytes go under ERRORS with the row's
    // status; when accepted, its file (name and stored form).
    struct JsonReading {
        DteFileResult row;
        bool refused = false;
        std::optional<std::pair<std::string, std::string>> file;
    };
    // The readings of the message's JSON attachments, in their order: no
    // file is touched, so a client may read a message ahead of its turn
    // (from any thread) and hand them to its process_dtes.
    std::vector<JsonReading> read_json_attachments(const AttachmentList& attachments, const EmailMessageData& message,
                                                   const Period& period) const;
    void process_dtes(FileWriterPool& pool, AttachmentList attachments, const EmailMessageData& message,
                      const Period& period, const std::string& message_id, const std::string& mailbox_key,
                      int message_number, std::vector<DownloadEvent>& events,
                      std::future<void>* last_write = nullptr, std::vector<JsonReading>* readings = nullptr);

    // --- Download windows and month folders
    DownloadWindow get_periods(const std::string& mailbox_key, const std::filesystem::path& account_folder,
                               const std::string& target,
                               const std::optional<DownloadTreeSelection>& selection) const;
    DownloadWindow period_one_year_ago_date() const;
    static std::string _set_google_query(const DownloadWindow& window);
    void validate_sequence_months(const std::filesystem::path& account_folder) const;
    static std::vector<std::string> list_year_dirs(const std::filesystem::path& folder);
    static std::vector<std::string> list_month_dirs(const std::filesystem::path& folder);

    // --- Helpers
    // "imap", "gmail_api" or "graph_api" for a provider and method.
    static std::string get_email_client(std::string_view provider, std::string_view auth_type);
    static Result<QString> set_email_folder(const std::string& address, const std::string& account_key,
                                            const QString& download_location,
                                            const std::map<std::string, std::string>& existing_folders,
                                            const SecurityModel& security);
    static std::string decode_mime_header(std::string_view header);
    // An attachment's file name as stored: blanks, control characters and
    // the characters no file name may hold removed, ends stripped, upper
    // case, cut to MAX_STORED_NAME_BYTES.
    static std::string stored_attachment_name(std::string_view file_name);
    static bool has_extension(std::string_view stored_name, std::string_view extension);
    static std::vector<std::string> _extract_dte_filenames(const AttachmentList& attachments);
    // The types of an attachment the REST clients keep whatever its name
    // (their APIs give each attachment's type; IMAP goes by the name alone).
    static constexpr std::array<std::string_view, 3> ALLOWED_MIME_TYPES = {"application/pdf", "text/json",
                                                                           "application/json"};
    // The stored name of an attachment a REST client keeps: one with a name
    // that is of an allowed type or ends in ".PDF" or ".JSON"; else nothing.
    static std::optional<std::string> _kept_attachment_name(std::string_view file_name, std::string_view mime_type);
    // A message's attachment list counts only with a JSON attachment in it:
    // empties one without.
    static void _drop_unless_json(AttachmentList& attachments);
    bool _is_dte_type_downloadable(const std::string& type_code, const std::string& direction) const;

    // The access token to sign in with, renewed when it expires within
    // TOKEN_EXPIRY_MARGIN of the real current time (and written back to the
    // business). Throws OAuth2Error.
    OAuthTokenRecord _current_access_token();

    const EmailAccountConfig& account() const { return account_; }
    EmailAccountConfig& account() { return account_; }
    const Json& mailboxes_syncronized() const { return mailboxes_syncronized_; }
    const QDateTime& current_datetime() const { return current_datetime_; }
    bool connected() const { return connected_; }
    const std::vector<std::pair<std::string, std::string>>& repaired_mailboxes() const { return _repaired_mailboxes; }
    OAuth2Model* oauth2() { return oauth2_.get(); }

    // How one REST client's mailbox listing and its repair by name differ
    // from the other's, besides its request and the form of its answer: its
    // name and its entries' in the log lines, how ids show there, the answer
    // that means the stored id names no mailbox any more, and the log line
    // of a listing that failed otherwise or failed again with the repaired id.
    struct MailboxListingForm {
        std::string_view service;  // "Gmail", "Graph"
        std::string_view entries;  // "labels", "folders"
        bool (*not_found)(const std::exception&) = nullptr;
        bool skip_unnamed = false;  // an entry without a name is never taken
        std::string (*shown_old_id)(std::string_view) = nullptr;  // null: as it is
        std::string (*shown_new_id)(std::string_view) = nullptr;
        std::string (*failure_line)(const std::string& mailbox_key, const std::string& error) = nullptr;
        std::string (*failure_after_repair_line)(const std::string& mailbox_key, const std::string& error) = nullptr;
        bool failures_with_trace = false;
    };
    // One mailbox's listed messages (`Messages`: the client's form of them).
    template <typename Messages>
    struct MailboxListing {
        Messages messages;
        std::optional<std::string> error;
        bool mailbox_missing = false;  // not found, and the server names it no other way
        // The event that ends the mailbox before its messages: not found, a
        // failed listing or nothing to download; nothing when it has messages.
        std::optional<DownloadEvent> end_event(const std::string& mailbox_key) const
        {
            if (mailbox_missing)
                return DownloadEvent::error("Mailbox not found on server: " + mailbox_key, mailbox_key);
            if (error)
                return DownloadEvent::error("Error fetching emails: " + *error, mailbox_key);
            if (messages.empty())
                return DownloadEvent::info("No messages found", mailbox_key);
            return std::nullopt;
        }
    };

protected:
    // The mailbox loop of the client.
    virtual Generator<DownloadEvent> _process_mailboxes(FileWriterPool& pool);

    // The mailbox's messages, listed by fetch(server id) with the record's id
    // (or the key). When the server answers that it knows no such mailbox,
    // the mailbox is looked up once by name (_repair_mailbox_by_name) and,
    // when another id is found, listed again with it.
    template <typename Fetch>
    auto _list_mailbox_messages(const std::string& mailbox_key, MailboxRecord& record, const MailboxListingForm& form,
                                Fetch&& fetch) -> MailboxListing<std::invoke_result_t<Fetch&, const std::string&>>;
    // The repair of a stored mailbox id: the first entry of the server's list
    // whose name, trimmed and in upper case or normalised with fallback,
    // equals the key trimmed and in upper case gives the record its id,
    // which is remembered to be written back; nothing when no entry does.
    std::optional<std::string> _repair_mailbox_by_name(const std::string& mailbox_key, MailboxRecord& record,
                                                       const MailboxListingForm& form);
    // The server's mailbox list, read at the first call only, for the
    // repairs of every mailbox of the run.
    const MailboxList& _server_mailboxes();

    // One more failed message in a row in the mailbox: once
    // MAX_CONSECUTIVE_ERRORS are reached, the event that abandons the
    // mailbox (logged); nothing before.
    std::optional<DownloadEvent> _count_consecutive_error(int& consecutive_errors, const std::string& mailbox_key);
    // The message a process_dtes call is about, for its detailed log lines.
    struct DteLogSubject {
        const std::string& mailbox_key;
        const std::string& email_id;
        const std::string& sender;
        const std::string& subject;
        const std::vector<std::string>& dte_names;
    };
    // The detailed line "Processing DTE email" before process_dtes.
    void _log_processing_dte_email(const DteLogSubject& message) const;
    // A failure of process_dtes, logged inside its catch: the error line and
    // the detailed line "DTE processing error" with the trace.
    void _log_dte_failure(const DteLogSubject& message, const std::string& failure,
                          const SourceLocation& where = SourceLocation::current()) const;

    // Runs fn with the retry rule: up to MAX_RETRIES attempts, sleeping
    // RETRY_BASE_DELAY x 2^(attempt-1) between them, on transient failures.
    template <typename Fn>
    auto _retry_on_transient_error(Fn&& fn, std::string_view description) -> decltype(fn());

    // A pause that wakes when the download is stopped; false then.
    bool _sleep(std::chrono::milliseconds duration) const;
    // Marks the mailbox synchronised once its files are durable. When they
    // could not be made durable the mark is left as it was (the next run
    // searches the mailbox's wide window again) and the failure is given
    // back, logged, for the mailbox's error event.
    [[nodiscard]] std::optional<std::string> _mark_mailbox_synchronized(const std::string& mailbox_key);
    // Makes every written file durable (a task on the stream's writer pool);
    // the failure since the last call, if any (logged).
    std::optional<std::string> _flush_durable();
    void _remember_repaired_mailbox(const std::string& mailbox_key, const std::string& server_id);
    void _persist_repaired_mailboxes();
    void _log_detailed_email_info(const std::function<std::string()>& producer) const;
    // With the trace (inside the failure's catch), `where` names the caller.
    void _log_detailed_email_error(const std::function<std::string()>& producer, bool with_trace = false,
                                   const SourceLocation& where = SourceLocation::current()) const;
    // " | "-joined fields of a detailed line.
    static std::string detailed_line(std::string_view step,
                                     const std::vector<std::pair<std::string, std::string>>& fields);

    Logger& logger() const { return *services_.logger; }
    const MailServiceSettings& settings() const { return services_.settings; }
    const Clock& clock() const { return *clock_; }
    const QTimeZone& services_time_zone() const { return services_.time_zone; }
    const std::filesystem::path& download_location() const { return download_location_; }
    std::filesystem::path account_folder() const;
    const MailboxNormalizerModel& mailbox_normalizer() const { return mailbox_normalizer_; }
    std::string text(std::string_view key) const;
    void set_connected(bool connected) { connected_ = connected; }
    // connect() answers with this, so the failure's key goes with its reason.
    std::pair<bool, std::string> connect_failed(std::string_view key, std::string reason)
    {
        connect_error_key_ = std::string(key);
        return {false, std::move(reason)};
    }
    std::pair<bool, std::string> connect_succeeded()
    {
        connect_error_key_.clear();
        return {true, "Authenticated successfully"};
    }

private:
    std::string connect_error_key_;
    // Applies a reading: a refused attachment is written under ERRORS (awaited), an accepted one's file joins
    // the message's files to write.
    DteFileResult _process_json_email(FileWriterPool& pool, const MailAttachment& attachment,
                                      const std::filesystem::path& month_folder,
                                      std::vector<std::pair<std::string, std::string>>& files_to_write,
                                      JsonReading reading);
    JsonReading _read_json_attachment(const MailAttachment& attachment, const EmailMessageData& message,
                                      const Period& period) const;
    std::optional<std::string> _search_dte_json_names_in_pdf(const MailAttachment& pdf,
                                                             const std::vector<std::string>& known_names) const;
    // The writers (each call is one task on the pool, awaited).
    // False when the file was there already (a file left empty by a crash counts as missing).
    [[nodiscard]] bool write_file(const std::filesystem::path& path, std::string_view bytes) const;
    void dte_file_writer(FileWriterPool& pool, std::vector<std::pair<std::string, std::string>> files,
                         const std::filesystem::path& month_folder, std::future<void>* started = nullptr);
    void error_file_writer(FileWriterPool& pool, const std::filesystem::path& month_folder, std::string_view status,
                           const MailAttachment& attachment, std::optional<std::string> file_name = std::nullopt);
    // Runs on a writer: fsyncs the pending files when `all` or a batch is full.
    void sync_pending(bool all);

    EmailAccountConfig account_;
    std::filesystem::path download_location_;
    MailClientServices services_;
    const Clock* clock_;
    MailboxNormalizerModel mailbox_normalizer_;
    QDateTime current_datetime_;
    std::chrono::steady_clock::time_point started_;
    int max_workers_;
    bool export_decrypted_downloads_ = false;
    bool include_test_environment_ = false;
    bool include_unsigned_ = false;
    bool include_without_reception_stamp_ = false;
    bool enable_detailed_email_logs_ = false;
    Json dte_types_purchases_selected_;
    Json dte_types_sales_selected_;
    std::unordered_set<std::string> business_documents_set_;
    Json mailboxes_syncronized_ = Json::object();
    bool connected_ = false;
    std::unique_ptr<OAuth2Model> oauth2_;
    SharedEvent stop_flag_;
    FileWriterPool* pool_ = nullptr;                  // the running stream's writers
    std::vector<std::filesystem::path> pending_durable_;  // written, not yet fsynced
    std::optional<std::string> durability_failure_;       // since the last mailbox mark
    std::vector<std::pair<std::string, std::string>> _repaired_mailboxes;
    std::optional<MailboxList> server_mailboxes_cache_;  // read once, for repairs
    std::string not_belong_text_;
    std::string type_inactive_text_;
    std::string sales_text_;
    std::string purchases_text_;
};

template <typename Fn>
auto EmailClientBase::_retry_on_transient_error(Fn&& fn, std::string_view description) -> decltype(fn())
{
    for (int attempt = 1;; ++attempt) {
        try {
            return fn();
        } catch (const DownloadStopped&) {
            throw;
        } catch (const std::exception& e) {
            if (attempt >= MAX_RETRIES || !_is_retryable_error(e))
                throw;
            const auto delay = RETRY_BASE_DELAY * (1 << (attempt - 1));
            logger().warning("[Retry] " + std::string(description) + " failed (attempt " + std::to_string(attempt) +
                             "/" + std::to_string(MAX_RETRIES) + "): " + e.what() + ". Retrying in " +
                             std::to_string(delay.count()) + "s...");
            if (!_sleep(delay))
                throw;
        }
    }
}

template <typename Fetch>
auto EmailClientBase::_list_mailbox_messages(const std::string& mailbox_key, MailboxRecord& record,
                                             const MailboxListingForm& form, Fetch&& fetch)
    -> MailboxListing<std::invoke_result_t<Fetch&, const std::string&>>
{
    MailboxListing<std::invoke_result_t<Fetch&, const std::string&>> listing;
    const std::string server_id = record.server_id.value_or(mailbox_key);
    bool not_found = false;
    try {
        listing.messages = fetch(server_id);
    } catch (const std::exception& e) {
        not_found = form.not_found(e);
        listing.error = e.what();
        if (!not_found)
            logger().error(form.failure_line(mailbox_key, e.what()), form.failures_with_trace);
    }
    if (!not_found)
        return listing;
    const std::optional<std::string> repaired = _repair_mailbox_by_name(mailbox_key, record, form);
    if (!repaired || *repaired == server_id) {
        listing.mailbox_missing = true;
        return listing;
    }
    listing.error.reset();
    try {
        listing.messages = fetch(*repaired);
    } catch (const std::exception& e) {
        logger().error(form.failure_after_repair_line(mailbox_key, e.what()), form.failures_with_trace);
        listing.error = e.what();
    }
    return listing;
}

}  // namespace merovan
