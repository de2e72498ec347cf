#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "merovan/controllers/import/import_job_sink.h"
#include "merovan/controllers/import/import_period_planner.h"
#include "merovan/controllers/import/job_stop_flag.h"
#include "merovan/models/accounts/business_document_map.h"
#include "merovan/models/context/model_context.h"
#include "merovan/models/dte/download_tree_selection.h"
#include "merovan/models/dte/dte_status_model.h"
#include "merovan/models/dte/dte_table_row.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/import/import_job_stream.h"
#include "merovan/models/mail/download_event.h"
#include "merovan/models/mail/email_account_config.h"
#include "merovan/models/mail/mail_environment.h"
#include "merovan/models/mail/thread_event.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/generator.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/text_lookup.h"
#include "merovan/utils/base/status.h"

namespace merovan {

class EmailReaderModel;
class JsonReaderUserBusinessModel;

// What every job of one import window works with.
struct ImportJobSettings {
    ModelContext context;
    TextLookup texts;  // the catalogue, in the window's language
    BigInt business_id;
    std::string transaction_type = "sales";
    QString download_location;
    Json emails_data = Json::object();  // stored key -> MailAccountRecord, in the window's order
    Json dte_filters = Json::object();
    BusinessDocumentMap business_documents;
    Json dte_processing = Json::object();
    MailEnvironment mail_environment;
    DteStatusServiceSettings status_service;
};

// A download or a synchronisation: the target ("", "selected" or
// "resync"), the downloads-tree selection, and the period option with the
// custom dates the window validated.
struct MailJobRequest {
    std::string target;
    std::optional<DownloadTreeSelection> selection;
    PeriodOption option = PeriodOption::current_month;
    PeriodRange selected;
};

// The jobs of the import window, widget-free: the e-mail download, the
// synchronisation of the download folder, the local import and the batch
// status check. Each run_* runs on the job's worker thread, pulls its stream
// item by item while the stop flag stays set, and tells the sink what the
// window shows (console lines, result rows, progress, the ending). The
// streams come through seams, so tests hand in their own; the default ones
// are the program's models, made on the worker's thread.
class ImportJobRunner {
public:
    static constexpr std::size_t SYNC_BATCH_SIZE = 50;
    static constexpr int MAX_DEPTH = 5;

    struct SyncCall {
        std::string folder;
        std::string direction;
        BigInt business_id;
        std::string target;
        std::optional<DownloadTreeSelection> selection;
        std::filesystem::path download_location;
        bool use_email_date = false;
        std::size_t batch_size = SYNC_BATCH_SIZE;
        std::optional<QDate> start_date;
        std::optional<QDate> end_date;
        std::vector<std::string> active_mailboxes;
    };
    struct Seams {
        std::function<ImportJob(const SyncCall&)> synchronize;
        std::function<ImportJobStream(std::vector<std::filesystem::path> paths,
                                      std::vector<std::filesystem::path> visited)>
            local_files;
        // The download stream of one account; nothing when no client serves
        // its key. May throw (the client cannot be built).
        std::function<std::optional<Generator<DownloadEvent>>(const EmailAccountConfig&, SharedEvent stop)>
            mail_account;
        std::function<Generator<Json>(std::vector<DteTableRow>, std::stop_token)> statuses;
        std::function<Status(const std::vector<Json>&)> store_statuses;
        // The stored mh_status of a DTE filed under "YYYY-MM", or nothing.
        std::function<std::optional<Json>(const std::string& code, const std::string& period)> stored_status;
    };

    ImportJobRunner(ImportJobSettings settings, std::shared_ptr<JobStopFlag> stop, ImportJobSink& sink,
                    Seams seams = {});
    ~ImportJobRunner();
    ImportJobRunner(const ImportJobRunner&) = delete;
    ImportJobRunner& operator=(const ImportJobRunner&) = delete;

    // Each job ends with exactly one sink.end(); a failure of the worker
    // itself is logged and ends it with JobEnding::Failed.
    void run_download(const MailJobRequest& request);
    void run_synchronization(const MailJobRequest& request);
    void run_local_import(std::vector<std::filesystem::path> paths, std::vector<std::filesystem::path> visited);
    void run_status_check(std::vector<DteTableRow> rows);

    // The folder walk of a local import (before its worker starts): the JSON
    // files of the folder and its subfolders down to depth max_depth - 1, the
    // folders read (lower-cased, for the PDFs), and whether deeper folders
    // were left out. Stops early once the flag is cleared.
    struct FolderWalk {
        std::vector<std::filesystem::path> paths;
        std::vector<std::filesystem::path> visited;
        bool deeper_found = false;
    };
    static FolderWalk get_dtes_from_directory(const std::filesystem::path& folder, int max_depth = MAX_DEPTH,
                                              const JobStopFlag* stop = nullptr);

    // The settings a mail client receives for one account of the window; a
    // failure when its enciphered key cannot be read (no key).
    Result<EmailAccountConfig> build_account_config(const std::string& stored_key, const Json& account,
                                                    const MailJobRequest& request, const PeriodRange& range,
                                                    const std::map<std::string, std::string>& folders) const;
    // "INBOX" and "SENT" in the catalogue's words, other names as given.
    std::string mailbox_display(const std::string& mailbox) const;

    const ImportJobSettings& settings() const { return settings_; }

private:
    std::string t(std::string_view key) const;
    // A failure (the account folders cannot be read) ends the job as Failed.
    Status _download(const MailJobRequest& request);
    Status _synchronize(const MailJobRequest& request);
    void _local(std::vector<std::filesystem::path> paths, std::vector<std::filesystem::path> visited);
    void _status(std::vector<DteTableRow> rows);
    // One item of the status stream; false when it ends the loop.
    struct StatusState;
    bool _handle_status_item(Json& item, StatusState& state);
    struct StatusAnswer;
    void _show_final_status(const Json& item, const StatusAnswer& answer, StatusState& state);
    void _show_error_status(const Json& item, const Json& mh, const StatusAnswer& answer, StatusState& state);

    // The steps of a download: one account's stream, opened, then followed to its end.
    struct AccountProgress;
    // Nothing (reported) when the account's mail client cannot be made.
    std::optional<Generator<DownloadEvent>> _open_account_stream(const EmailAccountConfig& config,
                                                                 const SharedEvent& running,
                                                                 const std::string& fetching_error);
    // True when the account ended in a fatal error.
    bool _follow_account_stream(Generator<DownloadEvent>& stream, const std::string& address,
                                const std::string& fetching_error);
    // Shows one event; true when it ends the account.
    bool _show_download_event(DownloadEvent& event, const std::string& address, const std::string& fetching_error,
                              AccountProgress& progress);

    // The steps of a synchronisation: one folder's call, then its stream followed after its first item.
    SyncCall _sync_call(const MailJobRequest& request, const ImportPeriodPlanner& planner, const std::string& folder,
                        const std::string& address, bool use_email_date) const;
    void _follow_sync_stream(ImportJob& job, ImportJobItem& first, const std::string& address,
                             const std::string& error_text);

    JsonReaderUserBusinessModel& import_model();
    EmailReaderModel& email_reader();
    Seams default_seams();
    // Runs a job, turning a failure of the worker, raised or answered, into JobEnding::Failed.
    template <typename Fn>
    void guarded(const char* job, Fn&& fn);

    ImportJobSettings settings_;
    std::shared_ptr<JobStopFlag> stop_;
    ImportJobSink& sink_;
    Seams seams_;
    std::unique_ptr<JsonReaderUserBusinessModel> import_model_;
    std::unique_ptr<EmailReaderModel> email_reader_;
    std::unique_ptr<DteStatusModel> status_model_;
    // The catalogue's texts, each looked up once per job (the jobs log a
    // line per file).
    mutable std::unordered_map<std::string, std::string> texts_;
};

}  // namespace merovan
