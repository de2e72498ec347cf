#pragma once

#include <QDate>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "merovan/models/accounts/business_document_map.h"
#include "merovan/models/dte/dte_cleaner_model.h"
#include "merovan/models/dte/dte_file_result.h"
#include "merovan/models/import/import_job_stream.h"
#include "merovan/models/import/import_pending_file.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/models/dte/download_tree_selection.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/period.h"
#include "merovan/utils/base/text_lookup.h"
#include "merovan/models/context/model_context.h"

namespace merovan {

class ImportStoreStage;

class JsonReaderDteController;
struct DteControllerBatchItem;
struct DteInsertBatchOutcome;
class ImportPdfIndex;

// Where a synchronised month lies in the download folder.
struct MailContext {
    std::string account_folder_name;
    std::filesystem::path download_location;
    Period period;  // the month folder's year and month (the e-mail's)
};

// Brings DTE JSON files into the store of one business: files picked on disk
// (the local import) and the download folder that the mail download fills
// (the synchronisation). Each job is a pull stream; every file is read,
// decoded, validated, given its direction and filing period, stored in
// batches through the DTE store controller, tied to its PDF, and yields one
// result row. The synchronisation keeps per mail account the months already
// synchronised, so a later run takes only new or incomplete months.
//
// The model, its controller and its cleaner serve one worker thread; a
// stream must not outlive the model.
class JsonReaderUserBusinessModel {
public:
    static constexpr std::size_t DEFAULT_BATCH_SIZE = 50;

    // dte_filters: the user's include flags (0 or 1) and
    // export_decrypted_downloads (downloads kept plain).
    JsonReaderUserBusinessModel(const ModelContext& context, TextLookup translation_model, const Json& dte_filters,
                                std::optional<BigInt> business_id, BusinessDocumentMap business_documents);
    ~JsonReaderUserBusinessModel();
    JsonReaderUserBusinessModel(const JsonReaderUserBusinessModel&) = delete;
    JsonReaderUserBusinessModel& operator=(const JsonReaderUserBusinessModel&) = delete;

    int include_test_environment = 0;
    int include_unsigned = 0;
    int include_without_reception_stamp = 0;
    int export_decrypted_downloads = 0;
    // (flag, result code of the ERRORS folder it lets the synchronisation read).
    std::vector<std::pair<int, std::string>> error_cases() const;

    // --- jobs
    // The count of files, then one row per file. Visited folders: the folders
    // a folder walk went through (where PDFs are looked for); empty for picked
    // files, whose first file's folder is used.
    ImportJobStream load_dtes_from_local_files(std::vector<std::filesystem::path> file_paths, std::string direction,
                                               std::vector<std::filesystem::path> visited_folders, BigInt business_id,
                                               std::size_t batch_size = DEFAULT_BATCH_SIZE, bool use_email_date = false,
                                               std::optional<MailContext> mail_context = std::nullopt,
                                               bool download_mode = false, std::size_t start_index = 0);

    // One account folder of the download location. target: "" (the months
    // not synchronised yet and the latest one), "resync" or "selected" (the
    // selection's year, or year and month). Dates come together or not at all.
    ImportJob synchronize_dtes_from_downloads(
        std::string account_folder_name, std::string direction, BigInt business_id, std::string target,
        std::optional<DownloadTreeSelection> selection, std::filesystem::path download_location, bool use_email_date,
        std::size_t batch_size = DEFAULT_BATCH_SIZE, std::optional<QDate> start_date = std::nullopt,
        std::optional<QDate> end_date = std::nullopt, std::vector<std::string> active_mailboxes = {});

    // --- helpers
    // The DTE section that stands for the business: "emisor", "donatario",
    // "receptor", "sujetoExcluido", "donante", or nothing.
    static std::optional<std::string> get_dte_subject_business(std::string_view direction, std::string_view dte_type,
                                                               const Json& dte);
    // The same, the direction found through the business's documents; with an
    // empty document map the fallback direction decides.
    std::optional<std::string> get_dte_subject_business_by_company_docs(std::string_view dte_type, const Json& dte,
                                                                        std::string_view fallback = "sales") const;
    // Folder (as given) to the lower-cased names of the PDF files directly in it.
    static PdfNamesByFolder get_pdf_files_by_dir(const std::set<std::filesystem::path>& folders);
    // (greatest month folder, its year) of the newest year that has month folders.
    static std::pair<std::optional<std::string>, std::optional<std::string>> get_last_year_month(
        const std::vector<std::string>& years, const std::string& account_folder_name,
        const std::filesystem::path& download_location);
    // The businesses linked to the user.
    BusinessMatchesResult get_matches(const BigInt& user_id) const;

    JsonReaderDteController& json_reader_dte_controller() { return *json_reader_dte_controller_; }
    const BusinessDocumentMap& business_documents() const { return business_documents_; }

private:
    // The rows of the files, without the leading count. Stored through the
    // given store stage (a synchronisation's, for all its months), else one
    // of its own.
    ImportJobStream _import_files(std::vector<std::filesystem::path> file_paths, std::string direction,
                                  std::vector<std::filesystem::path> pdf_folders, BigInt business_id,
                                  std::size_t batch_size, bool use_email_date, std::optional<MailContext> mail_context,
                                  bool download_mode, std::size_t start_index, ImportStoreStage* store_stage = nullptr);
    ImportJobStream _synchronize(std::string account_folder_name, std::string direction, BigInt business_id,
                                 std::string target, std::optional<DownloadTreeSelection> selection,
                                 std::filesystem::path download_location, bool use_email_date, std::size_t batch_size,
                                 std::optional<QDate> start_date, std::optional<QDate> end_date,
                                 std::vector<std::string> active_mailboxes, std::vector<std::string> years);

    // Reads one file into pending.dte, or fills pending.row with its refusal.
    bool _process_and_validate_file(ImportPendingFile& pending);
    bool _process_downloads_file(ImportPendingFile& pending, const MailContext& mail_context);
    bool _check_identification(ImportPendingFile& pending);
    // Inserts a batch's accepted files, made controller items (below);
    // nothing when the whole batch failed (its rows say so). _finish_batch
    // then puts the outcome in the rows and lists the PDFs of the stored
    // files for the PDF stage.
    std::optional<DteInsertBatchOutcome> _execute_batch_insert(std::vector<ImportPendingFile>& batch,
                                                               std::vector<DteControllerBatchItem>& items);
    void _finish_batch(std::vector<ImportPendingFile>& batch, const DteInsertBatchOutcome& outcome,
                       const std::optional<MailContext>& mail_context, bool download_mode, ImportPdfIndex& pdf_index,
                       std::vector<ImportPdfCopy>& pdf_copies);
    // The stages of one batch: its files made controller items (the refused
    // ones marked in their rows), then the controller's answers put in the rows.
    using StoredCategory = std::function<std::optional<std::string>(const Json& dte)>;
    std::vector<DteControllerBatchItem> _prepare_batch_items(std::vector<ImportPendingFile>& batch,
                                                             const std::string& direction, const BigInt& business_id,
                                                             bool use_email_date,
                                                             const std::optional<MailContext>& mail_context,
                                                             bool download_mode);
    // Nothing for a file refused (its row says why).
    std::optional<DteControllerBatchItem> _prepare_batch_item(ImportPendingFile& file, const std::string& fallback,
                                                              const BigInt& business_id, bool use_email_date,
                                                              const std::optional<MailContext>& mail_context,
                                                              bool download_mode,
                                                              const StoredCategory& stored_category);
    void _apply_batch_outcome(std::vector<ImportPendingFile>& batch, const DteInsertBatchOutcome& outcome,
                              const std::optional<MailContext>& mail_context, bool download_mode,
                              ImportPdfIndex& pdf_index, std::vector<ImportPdfCopy>& pdf_copies);
    void _tie_pdf(const ImportPendingFile& file, const std::string& category, const Period& period,
                  const std::optional<MailContext>& mail_context, bool download_mode, ImportPdfIndex& pdf_index,
                  std::vector<ImportPdfCopy>& pdf_copies);
    // A month folder's JSON files, then those of the ERRORS folders the user's flags read; each read
    // folder is also a PDF folder.
    void _month_sync_files(const std::filesystem::path& month_folder, std::vector<std::filesystem::path>& files,
                           std::vector<std::filesystem::path>& pdf_folders) const;
    // Writes month marks of one account under the lock of "emails.json",
    // patching only that account's months.
    [[nodiscard]] bool _write_month_marks(const std::string& account_key, const std::vector<Period>& months,
                            const std::vector<std::string>& active_mailboxes);

    ModelContext context_;
    TextLookup translation_model_;
    std::optional<BigInt> business_id_;
    BusinessDocumentMap business_documents_;
    std::unordered_set<std::string> business_numbers_;
    SecurityModel security_model_;
    DteCleanerModel dte_cleaner_;
    JsonReaderUserModel user_model_;
    JsonReaderBusinessModel business_model_;
    std::unique_ptr<JsonReaderDteController> json_reader_dte_controller_;
};

}  // namespace merovan
