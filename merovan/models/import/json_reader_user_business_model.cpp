#include "merovan/models/import/json_reader_user_business_model.h"

#include <QDir>
#include <QLoggingCategory>

#include <algorithm>
#include <exception>
#include <memory>
#include <unordered_map>

#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/dte/download_folder_model.h"
#include "merovan/models/dte/dte_catalog_model.h"
#include "merovan/models/dte/dte_category.h"
#include "merovan/models/dte/dte_result_code.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/dte/json_reader_dte_totals_model.h"
#include "merovan/models/context/model_context.h"
#include "merovan/models/import/import_pdf_index.h"
#include "merovan/models/import/import_pdf_stage.h"
#include "merovan/models/import/import_read_ahead.h"
#include "merovan/models/import/import_store_stage.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/base/dte_type_code.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/base/generation_code.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/path_utils.h"

namespace {
Q_LOGGING_CATEGORY(lc, "json_reader_user_business_model")
}  // namespace

namespace merovan {

namespace fs = std::filesystem;

namespace {

QString qpath(const fs::path& path)
{
    return PathUtils::to_qstring(path);
}

fs::path to_path(const QString& path)
{
    return PathUtils::from_qstring(path);
}

std::string path_text(const fs::path& path)
{
    return PathUtils::to_utf8(path);
}

std::string file_name_text(const fs::path& path)
{
    return PathUtils::to_utf8(path.filename());
}

fs::path period_folder(const Period& period)
{
    return fs::path(period.year()) / period.month();
}

// The folder of a mail account in the download location.
fs::path account_path(const fs::path& download_location, std::string_view account_folder_name)
{
    return download_location / PathUtils::from_utf8(account_folder_name);
}

// A flag of the user's filters: 0 or 1 (stored as a number or a truth value).
int flag_of(const Json& filters, std::string_view name)
{
    const Json* value = JsonUtils::find(filters, name);
    if (!value)
        return 0;
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    if (value->is_number_integer())
        return value->get<long long>() != 0 ? 1 : 0;
    return 0;
}

bool is_batch_failure(std::string_view status)
{
    return status == DteResultCode::ERROR_BATCH_INSERT || status == DteResultCode::ERROR_BATCH_OPERATION ||
           status == DteResultCode::ERROR_BATCH_FAILED;
}

// Stops the controller's caches from outliving a job, also when the reader
// drops the stream half-way.
struct ControllerCacheGuard {
    JsonReaderDteController& controller;
    ~ControllerCacheGuard()
    {
        try {
            controller.clear_caches();
        } catch (const std::exception& e) {
            qCWarning(lc) << "Error clearing store caches:" << e.what();
        }
    }
};

}  // namespace

JsonReaderUserBusinessModel::JsonReaderUserBusinessModel(const ModelContext& context, TextLookup translation_model,
                                                         const Json& dte_filters, std::optional<BigInt> business_id,
                                                         BusinessDocumentMap business_documents)
    : include_test_environment(flag_of(dte_filters, "include_test_environment")),
      include_unsigned(flag_of(dte_filters, "include_unsigned")),
      include_without_reception_stamp(flag_of(dte_filters, "include_without_reception_stamp")),
      export_decrypted_downloads(flag_of(dte_filters, "export_decrypted_downloads")),
      context_(context),
      translation_model_(translation_model),
      business_id_(business_id),
      business_documents_(std::move(business_documents)),
      business_numbers_(business_documents_.numbers()),
      security_model_(context.keys()),
      user_model_(context, translation_model, true),
      business_model_(context, translation_model, business_id),
      json_reader_dte_controller_(std::make_unique<JsonReaderDteController>(context, business_id.value_or(BigInt()),
                                                                            translation_model, business_documents_))
{
}

JsonReaderUserBusinessModel::~JsonReaderUserBusinessModel() = default;

std::vector<std::pair<int, std::string>> JsonReaderUserBusinessModel::error_cases() const
{
    return {
        {include_test_environment, std::string(DteResultCode::ERROR_ENVIRONMENT)},
        {include_unsigned, std::string(DteResultCode::ERROR_SIGNATURE)},
        {include_without_reception_stamp, std::string(DteResultCode::ERROR_RECEPTION_STAMP)},
    };
}

BusinessMatchesResult JsonReaderUserBusinessModel::get_matches(const BigInt& user_id) const
{
    return business_model_.get_matches(user_id);
}

// ---------------------------------------------------------------------------
// Sections of the business

std::optional<std::string> JsonReaderUserBusinessModel::get_dte_subject_business(std::string_view direction,
                                                                                 std::string_view dte_type,
                                                                                 const Json& dte)
{
    auto lacks = [&](std::string_view section) {
        const Json* value = JsonUtils::find(dte, section);
        return !value || value->is_null() || (value->is_object() && value->empty());
    };
    if (direction == "sales")
        return (dte_type == "15" && lacks("emisor")) ? "donatario" : "emisor";
    if (direction == "purchases") {
        if (dte_type == "14")
            return "sujetoExcluido";
        if (dte_type == "15" && lacks("receptor"))
            return "donante";
        return "receptor";
    }
    return std::nullopt;
}

std::optional<std::string> JsonReaderUserBusinessModel::get_dte_subject_business_by_company_docs(
    std::string_view dte_type, const Json& dte, std::string_view fallback) const
{
    if (business_documents_.empty())
        return get_dte_subject_business(fallback, dte_type, dte);
    const std::optional<std::string> direction =
        JsonReaderDteModel::get_document_direction(dte, business_numbers_, std::string(dte_type));
    if (!direction)
        return std::nullopt;
    return get_dte_subject_business(*direction, dte_type, dte);
}

PdfNamesByFolder JsonReaderUserBusinessModel::get_pdf_files_by_dir(const std::set<fs::path>& folders)
{
    PdfNamesByFolder map;
    for (const fs::path& folder : folders) {
        auto& names = map[path_text(folder)];
        for (const auto& listed : ImportPdfIndex::list_pdfs(folder))
            names.insert(listed.first);
    }
    return map;
}

std::pair<std::optional<std::string>, std::optional<std::string>> JsonReaderUserBusinessModel::get_last_year_month(
    const std::vector<std::string>& years, const std::string& account_folder_name, const fs::path& download_location)
{
    std::vector<std::string> sorted = years;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const QDir account(qpath(account_path(download_location, account_folder_name)));
    for (const std::string& year : sorted) {
        const QString year_folder = account.filePath(QString::fromStdString(year));
        if (!QDir(year_folder).exists())
            continue;
        const QStringList months = UtilsModel::list_month_dirs(year_folder);
        if (months.isEmpty())
            continue;
        return {std::max_element(months.begin(), months.end())->toStdString(), year};
    }
    return {std::nullopt, std::nullopt};
}

// ---------------------------------------------------------------------------
// Reading one file

bool JsonReaderUserBusinessModel::_check_identification(ImportPendingFile& pending)
{
    const Json* ident = JsonUtils::find(pending.dte, "identificacion");
    auto refuse = [&](std::string message) {
        pending.row.status = DteResultCode::ERROR_INVALID_DATA;
        pending.row.codigo_generacion = file_name_text(pending.path);
        pending.row.message = std::move(message) + path_text(pending.path);
        return false;
    };
    if (!ident || !ident->is_object())
        return refuse("Missing 'identificacion' for file: ");
    const Json* fec_emi = JsonUtils::find(*ident, "fecEmi");
    const Json* code = JsonUtils::find(*ident, "codigoGeneracion");
    if (fec_emi && fec_emi->is_string())
        pending.row.date = fec_emi->get<std::string>();
    if (!fec_emi || fec_emi->is_null())
        return refuse("Missing 'fecEmi' in identificacion for file: ");
    if (!code || code->is_null())
        return refuse("Missing 'codigoGeneracion' in identificacion for file: ");
    // Period and file names are built from these two: only real values pass.
    if (!fec_emi->is_string() || !Period::from_issue_date(fec_emi->get_ref<const std::string&>()))
        return refuse("Invalid 'fecEmi' in identificacion for file: ");
    if (!code->is_string() || !GenerationCode::parse(code->get_ref<const std::string&>()))
        return refuse("Invalid 'codigoGeneracion' in identificacion for file: ");
    pending.row.codigo_generacion = code->get<std::string>();
    return true;
}

namespace {

// The bytes of a DTE file, refusing files far beyond any DTE before reading them.
std::optional<std::string> read_dte_bytes(const fs::path& path)
{
    return AtomicFile::read(path, nullptr, DteCleanerModel::MAX_CONTENT_BYTES + 64);
}

}  // namespace

bool JsonReaderUserBusinessModel::_process_and_validate_file(ImportPendingFile& pending)
{
    auto invalid = [&] {
        pending.row.status = DteResultCode::ERROR_INVALID_DATA;
        pending.row.codigo_generacion = file_name_text(pending.path);
        return false;
    };
    try {
        const std::optional<std::string> bytes = read_dte_bytes(pending.path);
        if (!bytes)
            return invalid();
        DteCleanerModel::LoadResult loaded = dte_cleaner_.load_content(*bytes, path_text(pending.path.parent_path()));
        if (!loaded.ok || !loaded.object.is_object())
            return invalid();
        pending.dte = std::move(loaded.object);
        const DteCleanerModel::ValidationResult valid = DteCleanerModel::data_validator(
            pending.dte, include_test_environment != 0, include_unsigned != 0, include_without_reception_stamp != 0);
        if (!valid.accepted) {
            if (const Json* ident = JsonUtils::find(pending.dte, "identificacion"))
                pending.row.date = JsonUtils::get_string(*ident, "fecEmi");
            pending.row.status = valid.code.value_or(std::string(DteResultCode::ERROR_INVALID_DATA));
            pending.row.codigo_generacion = file_name_text(pending.path);
            return false;
        }
        return _check_identification(pending);
    } catch (const std::exception& e) {
        qCWarning(lc) << "Error reading DTE file:" << e.what();
        return invalid();
    }
}

bool JsonReaderUserBusinessModel::_process_downloads_file(ImportPendingFile& pending, const MailContext& mail_context)
{
    auto refuse = [&](std::string_view code) {
        pending.row.status = code;
        pending.row.codigo_generacion = file_name_text(pending.path);
        pending.row.year = mail_context.period.year();
        pending.row.month = mail_context.period.month();
        return false;
    };
    try {
        std::optional<std::string> bytes = read_dte_bytes(pending.path);
        if (!bytes || bytes->empty())
            return refuse(DteResultCode::ERROR_INVALID_DATA);
        if (!export_decrypted_downloads) {
            Result<std::optional<Bytes>> plain = security_model_.decrypt_file(ByteView(*bytes));
            if (!plain) {
                qCWarning(lc) << "Error reading downloaded DTE file:" << plain.message().c_str();
                return refuse(DteResultCode::ERROR_INVALID_DATA);
            }
            if (!*plain)
                return refuse(DteResultCode::ERROR_INVALID_DATA);
            bytes = std::move(*plain);
        }
        const DteCleanerModel::DecodeResult text =
            dte_cleaner_.decoder_content_json(*bytes, path_text(pending.path.parent_path()));
        if (!text.ok)
            return refuse(DteResultCode::ERROR_INVALID_DATA);
        DteCleanerModel::LoadResult loaded = DteCleanerModel::data_cleaner_loader(text.text);
        if (!loaded.ok || !loaded.object.is_object())
            return refuse(DteResultCode::ERROR_INVALID_DATA);
        pending.dte = std::move(loaded.object);
        // The user's flags act through the ERRORS folders that are read.
        const DteCleanerModel::ValidationResult valid = DteCleanerModel::data_validator(pending.dte, true, true, true);
        if (!valid.accepted)
            return refuse(valid.code.value_or(std::string(DteResultCode::ERROR_INVALID_DATA)));
        if (!_check_identification(pending)) {
            pending.row.year = mail_context.period.year();
            pending.row.month = mail_context.period.month();
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        qCWarning(lc) << "Error reading downloaded DTE file:" << e.what();
        return refuse(DteResultCode::ERROR_INVALID_DATA);
    }
}

// ---------------------------------------------------------------------------
// Batches

namespace {

// A file the batch does not store: its code and why; a download files it under the e-mail's month.
void refuse_batch_file(DteFileResult& row, std::string_view code, std::string message, bool download_mode,
                       const std::optional<MailContext>& mail_context)
{
    row.status = code;
    row.message = std::move(message);
    if (download_mode && mail_context) {
        row.year = mail_context->period.year();
        row.month = mail_context->period.month();
    }
}

}  // namespace

namespace {

void mark_batch_successes(std::vector<ImportPendingFile>& batch, std::string_view code, const std::string& message)
{
    for (ImportPendingFile& file : batch)
        if (file.row.status == DteResultCode::SUCCESS) {
            file.row.status = code;
            file.row.message = message;
        }
}

// A batch step that threw: the batch's stored files say so in their rows.
void fail_batch_operation(std::vector<ImportPendingFile>& batch, const std::exception& e)
{
    qCCritical(lc) << "Batch operation failed:" << e.what();
    mark_batch_successes(batch, DteResultCode::ERROR_BATCH_OPERATION, e.what());
}

}  // namespace

std::optional<DteInsertBatchOutcome> JsonReaderUserBusinessModel::_execute_batch_insert(
    std::vector<ImportPendingFile>& batch, std::vector<DteControllerBatchItem>& items)
{
    if (items.empty())
        return std::nullopt;
    try {
        DteInsertBatchOutcome outcome = json_reader_dte_controller_->insert_batch(items);
        if (!outcome.ok) {
            qCWarning(lc) << "Batch insert failed:" << QString::fromStdString(outcome.message);
            mark_batch_successes(batch, DteResultCode::ERROR_BATCH_INSERT, outcome.message);
            return std::nullopt;
        }
        return outcome;
    } catch (const std::exception& e) {
        fail_batch_operation(batch, e);
    }
    return std::nullopt;
}

void JsonReaderUserBusinessModel::_finish_batch(std::vector<ImportPendingFile>& batch,
                                                const DteInsertBatchOutcome& outcome,
                                                const std::optional<MailContext>& mail_context, bool download_mode,
                                                ImportPdfIndex& pdf_index, std::vector<ImportPdfCopy>& pdf_copies)
{
    try {
        _apply_batch_outcome(batch, outcome, mail_context, download_mode, pdf_index, pdf_copies);
    } catch (const std::exception& e) {
        fail_batch_operation(batch, e);
    }
}

std::vector<DteControllerBatchItem> JsonReaderUserBusinessModel::_prepare_batch_items(
    std::vector<ImportPendingFile>& batch, const std::string& direction, const BigInt& business_id,
    bool use_email_date, const std::optional<MailContext>& mail_context, bool download_mode)
{
    const std::string fallback = direction.empty() ? std::string("sales") : direction;
    std::vector<DteControllerBatchItem> items;
    items.reserve(batch.size());
    // Without a document map, the business record's documents classify the
    // batch's DTEs; they are read once, when the first one needs them.
    std::optional<std::optional<BusinessDocumentMap>> stored_documents;
    const StoredCategory stored_category = [&](const Json& dte) -> std::optional<std::string> {
        if (!stored_documents) {
            const std::optional<Json> documents = business_model_.get_business_documents(business_id);
            stored_documents.emplace();
            if (documents)
                stored_documents->emplace(BusinessDocumentMap::from_documents(*documents));
        }
        if (!*stored_documents)
            return std::nullopt;
        return JsonReaderDteModel::get_category_by_documents(dte, **stored_documents);
    };

    for (std::size_t i = 0; i < batch.size(); ++i) {
        ImportPendingFile& file = batch[i];
        try {
            std::optional<DteControllerBatchItem> item = _prepare_batch_item(
                file, fallback, business_id, use_email_date, mail_context, download_mode, stored_category);
            if (item)
                items.push_back(std::move(*item));
        } catch (const std::exception& e) {
            qCWarning(lc) << "Error preparing DTE for the batch:" << e.what();
            refuse_batch_file(file.row, DteResultCode::ERROR_INVALID_DATA, e.what(), download_mode, mail_context);
        }
    }
    return items;
}

std::optional<DteControllerBatchItem> JsonReaderUserBusinessModel::_prepare_batch_item(
    ImportPendingFile& file, const std::string& fallback, const BigInt& business_id, bool use_email_date,
    const std::optional<MailContext>& mail_context, bool download_mode, const StoredCategory& stored_category)
{
    DteFileResult& row = file.row;
    auto refuse = [&](std::string_view code, std::string message) {
        refuse_batch_file(row, code, std::move(message), download_mode, mail_context);
        return std::nullopt;
    };
    // fecEmi and codigoGeneracion passed _check_identification when the file was read.
    const Json& ident = file.dte.at("identificacion");
    const Json* type_value = JsonUtils::find(ident, "tipoDte");
    if (!type_value || type_value->is_null())
        return refuse(DteResultCode::ERROR_INVALID_DATA,
                      "Missing 'tipoDte' in identificacion for file: " + path_text(file.path));
    if (!type_value->is_string() || !DteTypeCode::parse(type_value->get_ref<const std::string&>()))
        return refuse(DteResultCode::ERROR_INVALID_DATA,
                      "Invalid 'tipoDte' in identificacion for file: " + path_text(file.path));
    const std::string tipo = type_value->get<std::string>();
    const std::string fec_emi = ident.at("fecEmi").get<std::string>();
    const std::string code = ident.at("codigoGeneracion").get<std::string>();
    Period period = *Period::from_issue_date(fec_emi);
    std::string date_source = "DTE";

    std::optional<std::string> category;
    if (!business_documents_.empty())
        category = JsonReaderDteModel::get_category_by_documents(file.dte, business_documents_);
    if (download_mode && use_email_date && mail_context) {
        if (business_documents_.empty())
            category = stored_category(file.dte);
        if (category && PURCHASES_CATEGORIES.contains(*category) && mail_context->period != period) {
            date_source = "EMAIL";
            period = mail_context->period;
        }
    }

    const std::optional<std::string> section = get_dte_subject_business_by_company_docs(tipo, file.dte, fallback);
    if (!section)
        return refuse(DteResultCode::DTE_NOT_BELONG,
                      "DTE does not belong to selected business documents for file: " + path_text(file.path));
    const Json* subject = JsonUtils::find(file.dte, *section);
    if (!subject || !subject->is_object())
        return refuse(DteResultCode::ERROR_INVALID_DATA,
                      "Missing '" + *section + "' section for file: " + path_text(file.path));
    const Decimal total = DteCatalogModel::get_total_amount(tipo, file.dte);

    row.codigo_generacion = code;
    row.contributor = JsonUtils::get_string(*subject, "nombre");
    row.name_business = JsonUtils::get_string(*subject, "nombreComercial");
    row.tipo_dte = tipo;
    row.resumen = total;
    row.year = period.year();
    row.month = period.month();
    row.fecha_emision = fec_emi;
    row.business_id = business_id;
    row.status = DteResultCode::SUCCESS;

    DteControllerBatchItem item;
    item.codigo_generacion = code;
    item.tipo_dte = tipo;
    item.date_source = date_source;
    if (date_source == "EMAIL")
        item.destination_period = std::make_pair(period.year(), period.month());
    item.category = category;
    // The batch holds the only copy of the DTE from here on.
    item.document = std::move(file.dte);
    file.dte = Json();
    return item;
}

void JsonReaderUserBusinessModel::_apply_batch_outcome(std::vector<ImportPendingFile>& batch,
                                                       const DteInsertBatchOutcome& outcome,
                                                       const std::optional<MailContext>& mail_context,
                                                       bool download_mode, ImportPdfIndex& pdf_index,
                                                       std::vector<ImportPdfCopy>& pdf_copies)
{
    for (std::size_t i = 0; i < batch.size(); ++i) {
        DteFileResult& row = batch[i].row;
        if (row.status != DteResultCode::SUCCESS)
            continue;
        auto result = outcome.results.find(row.codigo_generacion);
        if (result == outcome.results.end()) {
            qCWarning(lc) << "No batch result for a stored DTE";
            continue;
        }
        const DteInsertResult& r = result->second;
        row.status = r.status;
        if (r.status.find("ERROR") != std::string::npos) {
            row.message = r.message;
            if (r.existing_period && !r.existing_period->empty())
                row.existing_period = r.existing_period;
        }
        if (r.status == DteResultCode::SUCCESS && r.category && r.period) {
            const std::optional<Period> stored_in = Period::parse(*r.period);
            if (stored_in)
                _tie_pdf(batch[i], *r.category, *stored_in, mail_context, download_mode, pdf_index, pdf_copies);
        }
    }
}

void JsonReaderUserBusinessModel::_tie_pdf(const ImportPendingFile& file, const std::string& category, const Period& period,
                                           const std::optional<MailContext>& mail_context, bool download_mode,
                                           ImportPdfIndex& pdf_index, std::vector<ImportPdfCopy>& pdf_copies)
{
    try {
        const std::optional<std::string_view> category_name = DteCategory::category_name(category);
        const std::optional<GenerationCode> code = GenerationCode::parse(file.row.codigo_generacion);
        if (!category_name || !code)
            return;
        const fs::path json_folder = file.path.parent_path();
        fs::path folder = json_folder;
        if (download_mode && mail_context) {
            const bool in_errors = json_folder.parent_path().filename() == DownloadFolderModel::ERRORS_FOLDER;
            if (!in_errors)
                folder = account_path(mail_context->download_location, mail_context->account_folder_name) /
                         period_folder(mail_context->period);
        }
        if (!pdf_index.has_folder(folder))
            folder = json_folder;
        QString pdf_name = qpath(file.path.filename());
        if (pdf_name.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
            pdf_name.chop(5);
        pdf_name += QStringLiteral(".pdf");
        const std::optional<fs::path> pdf = pdf_index.find(folder, pdf_name.toLower().toStdString());
        if (!pdf)
            return;
        const JsonReaderDteModel& store = json_reader_dte_controller_->_get_dte_model(period.year(), period.month());
        const std::optional<fs::path> destination =
            JsonReaderDteModel::pdf_path(store.dtes_folder(), period, *category_name, code->to_string());
        if (destination)
            pdf_copies.push_back({pdf->parent_path(), file_name_text(*pdf), *destination});
    } catch (const std::exception& e) {
        qCWarning(lc) << "Error tying the PDF of a DTE:" << e.what();
    }
}

// ---------------------------------------------------------------------------
// Local import

ImportJobStream JsonReaderUserBusinessModel::load_dtes_from_local_files(
    std::vector<fs::path> file_paths, std::string direction, std::vector<fs::path> visited_folders, BigInt business_id,
    std::size_t batch_size, bool use_email_date, std::optional<MailContext> mail_context, bool download_mode,
    std::size_t start_index)
{
    co_yield ImportJobItem::make_count(file_paths.size());
    // A business store that cannot be read (or whose documents do not
    // decipher) would make every DTE look foreign: each file says why instead.
    if (const Status business = business_model_.check_business(business_id); !business) {
        for (std::size_t i = 0; i < file_paths.size(); ++i) {
            DteFileResult row;
            row.file_path = path_text(file_paths[i]);
            row.codigo_generacion = PathUtils::to_utf8(file_paths[i].filename());
            row.status = DteResultCode::ERROR_DB_CONNECTION;
            row.message = business.message();
            co_yield ImportJobItem::make_row(start_index + i + 1, std::move(row));
        }
        co_return;
    }
    json_reader_dte_controller_->set_business_id(business_id);
    json_reader_dte_controller_->remove_stale_temporaries();
    if (visited_folders.empty() && !file_paths.empty())
        visited_folders.push_back(file_paths.front().parent_path());
    ImportJobStream rows =
        _import_files(std::move(file_paths), std::move(direction), std::move(visited_folders), std::move(business_id),
                      batch_size, use_email_date, std::move(mail_context), download_mode, start_index);
    while (std::optional<ImportJobItem> item = rows.next())
        co_yield std::move(*item);
}

ImportJobStream JsonReaderUserBusinessModel::_import_files(std::vector<fs::path> file_paths, std::string direction,
                                                           std::vector<fs::path> pdf_folders, BigInt business_id,
                                                           std::size_t batch_size, bool use_email_date,
                                                           std::optional<MailContext> mail_context, bool download_mode,
                                                           std::size_t start_index, ImportStoreStage* store_stage)
{
    if (batch_size == 0)
        batch_size = DEFAULT_BATCH_SIZE;
    json_reader_dte_controller_->set_business_id(business_id);
    ControllerCacheGuard guard{*json_reader_dte_controller_};
    ImportPdfIndex pdf_index(pdf_folders);

    // Three stages: the next batch's files are read while the current batch
    // is stored, and a durable batch's PDFs are copied while the job goes on.
    // A batch's rows go out once its DTEs are durable, so a reader that stops
    // leaves at most the batch in hand stored beyond the rows it saw, and
    // the batch being read is never stored.
    ImportPdfStage pdfs(security_model_);
    std::optional<ImportStoreStage> own_store;
    ImportStoreStage& store = store_stage ? *store_stage : own_store.emplace();
    ImportReadAhead reader(std::move(file_paths), batch_size, start_index,
                           [this, &mail_context, download_mode](ImportPendingFile& file) {
                               return (download_mode && mail_context) ? _process_downloads_file(file, *mail_context)
                                                                      : _process_and_validate_file(file);
                           });
    // A batch with its controller items, made (and enciphered) while the
    // batch before it reaches the disk. Nothing of it is stored before its
    // turn, so a stop drops it as it drops the batches read ahead.
    struct Ready {
        ImportReadAhead::Batch batch;
        std::vector<DteControllerBatchItem> items;
    };
    auto make_ready = [&](std::optional<ImportReadAhead::Batch> batch) -> std::optional<Ready> {
        if (!batch)
            return std::nullopt;
        Ready ready{std::move(*batch), {}};
        ready.items = _prepare_batch_items(ready.batch.accepted, direction, business_id, use_email_date, mail_context,
                                           download_mode);
        return ready;
    };
    std::optional<Ready> current = make_ready(reader.next());
    while (current) {
        // The batch's changes are made first; what needs only its outcome
        // (its rows, its PDFs) is done while they reach the disk, and so is
        // freeing its DTEs and making the next batch ready.
        std::optional<DteInsertBatchOutcome> outcome;
        std::vector<ImportPdfCopy>* copies_out = nullptr;
        const ImportStoreStage::InsertBatch insert = [&](std::vector<ImportPendingFile>& accepted,
                                                         std::vector<ImportPdfCopy>& copies) {
            outcome = _execute_batch_insert(accepted, current->items);
            copies_out = &copies;
        };
        std::optional<Ready> next;
        bool made = false;
        std::exception_ptr unread;  // the next batch's, raised once this one's rows are out
        const auto meanwhile = [&] {
            made = true;
            try {
                next = make_ready(reader.next());
            } catch (...) {
                unread = std::current_exception();
            }
            // This batch is finished here while the next one is enciphered
            // on helpers: the two share nothing.
            const auto finish = [&] {
                if (outcome && copies_out)
                    _finish_batch(current->batch.accepted, *outcome, mail_context, download_mode, pdf_index,
                                  *copies_out);
                outcome.reset();
                std::vector<DteControllerBatchItem>().swap(current->items);
            };
            if (next)
                json_reader_dte_controller_->seal_batch(next->items, finish);
            else
                finish();
        };
        pdfs.push(store.store(current->batch.accepted, insert, meanwhile));
        if (!made)
            meanwhile();
        for (ImportPendingFile& file : current->batch.refused)
            co_yield ImportJobItem::make_row(file.index, std::move(file.row));
        for (ImportPendingFile& file : current->batch.accepted)
            co_yield ImportJobItem::make_row(file.index, std::move(file.row));
        if (unread)
            std::rethrow_exception(unread);
        current = std::move(next);
    }
    // Every PDF is durable before the job ends, and with it the month it marks.
    pdfs.finish();
}

// ---------------------------------------------------------------------------
// Synchronisation

ImportJob JsonReaderUserBusinessModel::synchronize_dtes_from_downloads(
    std::string account_folder_name, std::string direction, BigInt business_id, std::string target,
    std::optional<DownloadTreeSelection> selection, fs::path download_location, bool use_email_date,
    std::size_t batch_size, std::optional<QDate> start_date, std::optional<QDate> end_date,
    std::vector<std::string> active_mailboxes)
{
    ImportJob job;
    if (const Status business = business_model_.check_business(business_id); !business) {
        job.error = business.message();
        return job;
    }
    const QString account_folder = qpath(account_path(download_location, account_folder_name));
    // The folder name is one path component: the address or its hexadecimal form.
    const bool single_component = !account_folder_name.empty() && account_folder_name != "." &&
                                  account_folder_name != ".." &&
                                  account_folder_name.find_first_of("/\\") == std::string::npos;
    if (!single_component || !QDir(account_folder).exists()) {
        job.error = "Email folder " + account_folder_name + " does not exist";
        return job;
    }
    std::vector<std::string> years;
    if (target == "selected" && selection && !selection->year().empty()) {
        years.push_back(selection->year());
    } else {
        // Oldest first, as the systems the program ships for list them, so
        // a DTE that came in two months is filed by its first month everywhere.
        QStringList listed = UtilsModel::list_year_dirs(account_folder);
        listed.sort();
        for (const QString& year : listed)
            years.push_back(year.toStdString());
    }
    if (years.empty()) {
        job.error = "No years to synchronize";
        return job;
    }
    if (!start_date || !end_date) {
        start_date.reset();
        end_date.reset();
    }
    job.stream = _synchronize(std::move(account_folder_name), std::move(direction), std::move(business_id),
                              std::move(target), std::move(selection), std::move(download_location), use_email_date,
                              batch_size, start_date, end_date, std::move(active_mailboxes), std::move(years));
    return job;
}

namespace {

// Whether a month mark says that the month is done for the active mailboxes.
bool month_is_done(const Json* mark, const std::vector<std::string>& active_mailboxes)
{
    if (!mark)
        return false;
    if (mark->is_boolean())
        return mark->get<bool>() && active_mailboxes.size() <= 1;
    if (mark->is_object()) {
        if (active_mailboxes.empty())
            return false;
        for (const std::string& mailbox : active_mailboxes) {
            const Json* done = JsonUtils::find(*mark, mailbox);
            if (!done || !done->is_boolean() || !done->get<bool>())
                return false;
        }
        return true;
    }
    return false;
}

QStringList sorted_json_files(const QString& folder)
{
    QStringList names = UtilsModel::list_valid_files(folder, QStringLiteral(".json"));
    names.sort();
    return names;
}

bool month_overlaps(const std::string& year, const std::string& month, const QDate& start, const QDate& end)
{
    const QDate first(std::stoi(year), std::stoi(month), 1);
    if (!first.isValid())
        return true;
    const QDate last = first.addMonths(1).addDays(-1);
    return first <= end && last >= start;
}

using SyncPlan = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The months to take, year by year in listing order: the selected month, or
// the listed ones in the range that the history does not mark done (all of
// them for a resync, a selection or a range); the latest month always.
SyncPlan sync_plan(const std::vector<std::string>& years, const std::string& target,
                   const std::optional<DownloadTreeSelection>& selection, const fs::path& account_folder,
                   const std::optional<QDate>& start_date, const std::optional<QDate>& end_date, const Json& history,
                   const std::vector<std::string>& active_mailboxes, const std::optional<std::string>& latest_month,
                   const std::optional<std::string>& latest_year)
{
    const bool has_range = start_date.has_value();
    SyncPlan plan;
    for (const std::string& year : years) {
        std::vector<std::string> months;
        if (selection && target == "selected" && selection->year() == year && !selection->month().empty()) {
            months.push_back(selection->month());
        } else {
            QStringList listed = UtilsModel::list_month_dirs(qpath(account_folder / year));
            listed.sort();
            for (const QString& m : listed) {
                const std::string month = m.toStdString();
                if (!has_range || month_overlaps(year, month, *start_date, *end_date))
                    months.push_back(month);
            }
        }
        const Json* year_history = JsonUtils::find(history, year);
        const bool take_all = target == "resync" || target == "selected" || has_range || !year_history ||
                              !year_history->is_object() || year_history->empty();
        std::vector<std::string> taken;
        for (const std::string& month : months)
            if (take_all || !month_is_done(JsonUtils::find(*year_history, month), active_mailboxes))
                taken.push_back(month);
        plan.emplace_back(year, std::move(taken));
    }
    if (!has_range && latest_month && latest_year) {
        auto latest =
            std::find_if(plan.begin(), plan.end(), [year = *latest_year](const auto& p) { return p.first == year; });
        if (latest != plan.end() && latest->second.empty())
            latest->second.push_back(*latest_month);
    }
    return plan;
}

}  // namespace

ImportJobStream JsonReaderUserBusinessModel::_synchronize(
    std::string account_folder_name, std::string direction, BigInt business_id, std::string target,
    std::optional<DownloadTreeSelection> selection, fs::path download_location, bool use_email_date,
    std::size_t batch_size, std::optional<QDate> start_date, std::optional<QDate> end_date,
    std::vector<std::string> active_mailboxes, std::vector<std::string> years)
{
    const fs::path account_folder = account_path(download_location, account_folder_name);
    const auto [latest_month, latest_year] = get_last_year_month(years, account_folder_name, download_location);

    const std::string account_key = UtilsModel::string_to_uuid_int(account_folder_name).to_string();
    Json history_table = user_model_.get_decrypted_email_tables(JsonReaderUserModel::SYNC_HISTORY_TABLE);
    Json* found = JsonUtils::find(history_table, account_key);
    const Json history = (found && found->is_object()) ? std::move(*found) : Json::object();

    const SyncPlan plan = sync_plan(years, target, selection, account_folder, start_date, end_date, history,
                                    active_mailboxes, latest_month, latest_year);
    json_reader_dte_controller_->set_business_id(business_id);
    json_reader_dte_controller_->remove_stale_temporaries();

    std::size_t index = 0;
    std::vector<Period> marks;  // months done and not written yet
    // A month is marked once it is written whole (its journal folded into
    // its file), so a crash before that leaves it to the next run; the last
    // months are marked when the stream ends or is dropped, after the store
    // stage below has written everything whole.
    struct MonthMarks {
        JsonReaderUserBusinessModel& model;
        const std::string& account_key;
        const std::vector<std::string>& active_mailboxes;
        std::vector<std::pair<std::vector<Period>, std::uint64_t>> waiting;  // months, the fold they wait for
        std::vector<Period> ready;
        void write(const std::function<bool(std::uint64_t)>& folded)
        {
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (!folded(it->second))
                    break;  // folds end in the order they were asked for
                ready.insert(ready.end(), it->first.begin(), it->first.end());
                it = waiting.erase(it);
            }
            if (!ready.empty() && model._write_month_marks(account_key, ready, active_mailboxes))
                ready.clear();
        }
        ~MonthMarks()
        {
            try {
                write([](std::uint64_t) { return true; });
            } catch (const std::exception& e) {
                qCWarning(lc) << "Could not store the synchronisation history of an account:" << e.what();
            }
        }
    } month_marks{*this, account_key, active_mailboxes, {}, {}};
    // One store stage for every month: a month's files are written whole in
    // the background while the next month is read and stored.
    ImportStoreStage store_stage;
    for (const auto& [year, months] : plan) {
        for (const std::string& month : months) {
            const std::optional<Period> period = Period::from_year_month(year, month);
            if (!period)
                continue;
            const bool is_latest = latest_year && latest_month && *latest_year == year && *latest_month == month;
            const fs::path month_folder = account_folder / period_folder(*period);

            std::vector<fs::path> files;
            std::vector<fs::path> pdf_folders{month_folder};
            _month_sync_files(month_folder, files, pdf_folders);
            if (!is_latest)
                marks.push_back(*period);
            if (files.empty())
                continue;

            co_yield ImportJobItem::make_header(files.size(), period->to_string());
            bool batches_failed = false;
            ImportJobStream rows = _import_files(
                std::move(files), direction, std::move(pdf_folders), business_id, batch_size, use_email_date,
                MailContext{account_folder_name, download_location, *period}, true, index, &store_stage);
            auto folded = [&](std::uint64_t ticket) { return store_stage.folded(ticket); };
            while (std::optional<ImportJobItem> item = rows.next()) {
                index = item->index;
                if (is_batch_failure(item->row.status))
                    batches_failed = true;
                co_yield std::move(*item);
                // An earlier month is marked once its fold is done, not only
                // when this month ends: a crash in this month leaves it done.
                if (!month_marks.waiting.empty() && folded(month_marks.waiting.front().second))
                    month_marks.write(folded);
            }
            // The year's totals are changed again by the year's next month:
            // they are written whole with a later month.
            std::vector<fs::path> going_on;
            if (&month != &months.back())
                going_on.push_back(JsonReaderDteTotalsModel::year_totals_path(
                    JsonReaderDteModel::dtes_folder_of(context_, business_id), *period));
            const std::uint64_t fold = store_stage.fold_soon(going_on);
            // A month whose batches failed stays unmarked, so the next run takes it again.
            if (batches_failed)
                marks.erase(std::remove(marks.begin(), marks.end(), *period), marks.end());
            if (!marks.empty())
                month_marks.waiting.emplace_back(std::exchange(marks, {}), fold);
            month_marks.write(folded);
        }
    }
}

void JsonReaderUserBusinessModel::_month_sync_files(const fs::path& month_folder, std::vector<fs::path>& files,
                                                    std::vector<fs::path>& pdf_folders) const
{
    for (const QString& name : sorted_json_files(qpath(month_folder)))
        files.push_back(month_folder / to_path(name));
    for (const auto& [flag, code] : error_cases()) {
        if (!flag)
            continue;
        const fs::path errors = month_folder / std::string(DownloadFolderModel::ERRORS_FOLDER) / code;
        if (!QDir(qpath(errors)).exists())
            continue;
        pdf_folders.push_back(errors);
        for (const QString& name : sorted_json_files(qpath(errors)))
            files.push_back(errors / to_path(name));
    }
}

bool JsonReaderUserBusinessModel::_write_month_marks(const std::string& account_key, const std::vector<Period>& months,
                                                     const std::vector<std::string>& active_mailboxes)
{
    // Read afresh under the file's lock and patch only this account's months:
    // a mail download writing mailboxes_sync at the same time keeps its marks.
    const bool ok = user_model_.modify_email_table(JsonReaderUserModel::SYNC_HISTORY_TABLE, [&](Json& table) {
        if (!table.is_object())
            table = Json::object();
        Json& member = table[account_key];
        if (!member.is_object())
            member = Json::object();
        for (const Period& period : months) {
            Json& year = member[period.year()];
            if (!year.is_object())
                year = Json::object();
            Json& mark = year[period.month()];
            if (active_mailboxes.empty()) {
                mark = true;
            } else {
                if (!mark.is_object())
                    mark = Json::object();
                for (const std::string& mailbox : active_mailboxes)
                    mark[mailbox] = true;
            }
        }
        return true;
    });
    if (!ok)
        qCWarning(lc) << "Could not store the synchronisation history of an account";
    return ok;
}

}  // namespace merovan
