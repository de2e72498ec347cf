#include "merovan/models/dte/json_reader_dte_model.h"

#include <QLoggingCategory>

#include <system_error>

#include "merovan/utils/base/qt_text_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_dte_model")

namespace fs = std::filesystem;

constexpr auto q = &QtTextUtils::from_utf8;

}  // namespace

// --- Construction --------------------------------------------------------------

JsonReaderDteModel::JsonReaderDteModel(const ModelContext& context, std::string year, std::string month,
                                       BigInt business_id, std::optional<BusinessDocumentMap> business_documents)
    : context_(context),
      year_(std::move(year)),
      month_(std::move(month)),
      business_id_(std::move(business_id)),
      period_(Period::from_year_month(year_, month_)),
      dtes_folder_(dtes_folder_of(context_, business_id_)),
      security_(context_.keys()),
      classifier_(context_, business_id_, std::move(business_documents)),
      history_(context_, business_id_, period_, dtes_folder_ / HISTORY_FOLDER),
      store_(security_, period_, classifier_, history_),
      pdfs_(security_, dtes_folder_, period_, classifier_),
      exporter_(security_, dtes_folder_, period_)
{
    if (!period_) {
        qCWarning(lc) << "No month store for an invalid period" << q(year_) << q(month_);
        return;
    }
    std::error_code ec;
    fs::create_directories(dtes_folder_ / period_->year(), ec);
    fs::create_directories(history_.folder(), ec);
    if (ec) {
        qCCritical(lc) << "Cannot create the store folders:" << q(ec.message());
        return;
    }
    store_.open(month_file_path());
}

JsonReaderDteModel::~JsonReaderDteModel() = default;

fs::path JsonReaderDteModel::dtes_folder_of(const ModelContext& context, const BigInt& business_id)
{
    return context.data_folder / business_id.to_string() / "DTES";
}

fs::path JsonReaderDteModel::month_file_path(const fs::path& dtes_folder, const Period& period)
{
    return DteMonthStore::month_file_path(dtes_folder, period);
}

bool JsonReaderDteModel::is_month_file_name(std::string_view name)
{
    return DteMonthStore::is_month_file_name(name);
}

fs::path JsonReaderDteModel::month_file_path() const
{
    return period_ ? month_file_path(dtes_folder_, *period_) : fs::path();
}

void JsonReaderDteModel::close_db()
{
    store_.close();
}

// --- Classification --------------------------------------------------------------

DtePartyDocuments JsonReaderDteModel::get_dte_party_documents(const Json& dte, std::string_view party,
                                                              std::optional<std::string> dte_type)
{
    return DteClassifier::get_dte_party_documents(dte, party, std::move(dte_type));
}

std::optional<std::string> JsonReaderDteModel::get_document_direction(const Json& dte,
                                                                      const std::unordered_set<std::string>& numbers,
                                                                      std::optional<std::string> dte_type)
{
    return DteClassifier::get_document_direction(dte, numbers, std::move(dte_type));
}

std::optional<std::string> JsonReaderDteModel::get_category_by_documents(const Json& dte,
                                                                         const BusinessDocumentMap& map)
{
    return DteClassifier::get_category_by_documents(dte, map);
}

std::optional<std::string> JsonReaderDteModel::get_category(const Json& dte, const BigInt& business_id,
                                                            const BusinessDocumentSource& business_model,
                                                            const BusinessDocumentMap* business_documents)
{
    return DteClassifier::get_category(dte, business_id, business_model, business_documents);
}

std::optional<std::string> JsonReaderDteModel::classify(const Json& dte) const
{
    return classifier_.classify(dte);
}

// --- Helpers -----------------------------------------------------------------------

Json& JsonReaderDteModel::_ensure_internal(Json& dte)
{
    return DteRecord::ensure_internal(dte);
}

Json& JsonReaderDteModel::clean_internal_fields(Json& dte)
{
    return DteRecord::clean_internal_fields(dte);
}

const Json* JsonReaderDteModel::mh_status_of(const Json& dte)
{
    return DteRecord::mh_status_of(dte);
}

bool JsonReaderDteModel::is_dte_protected(const Json& dte)
{
    return DteRecord::is_dte_protected(dte);
}

std::pair<bool, std::string> JsonReaderDteModel::can_overwrite_dte(const Json& dte)
{
    return DteRecord::can_overwrite_dte(dte);
}

bool JsonReaderDteModel::is_document_invalidated(const Json& dte)
{
    return DteRecord::is_document_invalidated(dte);
}

std::string JsonReaderDteModel::_generate_adjustment_description(const Json& adjustments)
{
    return DteRecord::generate_adjustment_description(adjustments);
}

// --- Reading ------------------------------------------------------------------------

std::optional<Json> JsonReaderDteModel::get_document(std::optional<std::string_view> generation_code,
                                                     std::optional<BigInt> id) const
{
    return store_.get_document(generation_code, std::move(id));
}

std::vector<Json> JsonReaderDteModel::get_documents(std::optional<std::string> category,
                                                    const std::optional<std::vector<std::string>>& generation_codes,
                                                    bool invalidated_only,
                                                    const std::unordered_set<std::string>& business_numbers) const
{
    return store_.get_documents(std::move(category), generation_codes, invalidated_only, business_numbers);
}

Result<std::vector<Json>> JsonReaderDteModel::read_documents(
    std::optional<std::string> category, const std::optional<std::vector<std::string>>& generation_codes,
    bool invalidated_only, const std::unordered_set<std::string>& business_numbers) const
{
    return store_.read_documents(std::move(category), generation_codes, invalidated_only, business_numbers);
}

std::size_t JsonReaderDteModel::count_documents() const
{
    return store_.count_documents();
}

std::vector<DteEnvelope> JsonReaderDteModel::get_envelopes(std::optional<std::string> category) const
{
    return store_.get_envelopes(std::move(category));
}

Result<std::vector<DteEnvelope>> JsonReaderDteModel::read_envelopes(std::optional<std::string> category) const
{
    return store_.read_envelopes(std::move(category));
}

std::vector<Json> JsonReaderDteModel::decrypt_envelopes(std::span<const DteEnvelope> envelopes) const
{
    return store_.decrypt_envelopes(envelopes);
}

// --- Writing ------------------------------------------------------------------------

Status JsonReaderDteModel::set_document(Json& dte, const std::string& generation_code,
                                                std::optional<std::string> category, std::string date_source, bool move,
                                                const DteMonthWriteHook& hook)
{
    return store_.set_document(dte, generation_code, std::move(category), std::move(date_source), move, hook);
}

Result<DteBatchResults> JsonReaderDteModel::set_documents_batch(std::vector<DteBatchItem>& items, std::string date_source,
                                                        const DteMonthWriteHook& hook)
{
    return store_.set_documents_batch(items, std::move(date_source), hook);
}

Status JsonReaderDteModel::update_document_status(std::optional<std::string> category, Json& dte,
                                                       const std::string& generation_code, Json mh_status)
{
    return store_.update_document_status(std::move(category), dte, generation_code, std::move(mh_status));
}

Status JsonReaderDteModel::update_documents_mh_statuses_batch(std::string_view category,
                                                                   const std::vector<Json>& items)
{
    return store_.update_documents_mh_statuses_batch(category, items);
}

Status JsonReaderDteModel::delete_document(const Json& dte, std::optional<std::string> category,
                                                std::optional<std::string> generation_code, bool move,
                                                const DteMonthDeleteHook& hook, DteRemovedItem* removed_out)
{
    return store_.delete_document(dte, std::move(category), std::move(generation_code), move, hook, removed_out);
}

// --- Purchase history -------------------------------------------------------------------

std::vector<std::pair<int, int>> JsonReaderDteModel::_get_months_from_period(std::string_view period)
{
    return DtePurchaseHistory::months_from_period(period);
}

fs::path JsonReaderDteModel::history_file_path(int year, int month) const
{
    return history_.history_file_path(year, month);
}

fs::path JsonReaderDteModel::legacy_history_file_path(int year) const
{
    return history_.legacy_history_file_path(year);
}

std::optional<EnhancedDocumentStore> JsonReaderDteModel::_get_history_db_for_period(int year, int month) const
{
    return history_.history_db_for_period(year, month);
}

std::optional<EnhancedDocumentStore> JsonReaderDteModel::_get_legacy_history_db_for_year(int year) const
{
    return history_.legacy_history_db_for_year(year);
}

void JsonReaderDteModel::_load_history_for_periods(const std::set<std::pair<int, int>>& months)
{
    history_.load_history_for_periods(months);
}

DteHistoryDecision JsonReaderDteModel::_can_insert_dte(const std::string& generation_code,
                                                       const std::string& target_period,
                                                       const std::string& issue_period, bool move)
{
    return history_.can_insert_dte(generation_code, target_period, issue_period, move);
}

Status JsonReaderDteModel::_register_dte_history(const std::string& generation_code,
                                                      const std::string& current_period,
                                                      const std::string& issue_period, const std::string& category,
                                                      const std::string& date_source, const BigInt& document_id)
{
    return history_.register_dte_history(generation_code, current_period, issue_period, category, date_source,
                                         document_id);
}

Result<bool> JsonReaderDteModel::_delete_from_history(std::optional<std::string> generation_code,
                                              const std::vector<BigInt>& ids)
{
    return history_.delete_from_history(std::move(generation_code), ids);
}

std::optional<DteHistoryCacheRecord> JsonReaderDteModel::_history_record(const std::string& generation_code,
                                                                         const std::vector<std::string>& periods)
{
    return history_.history_record(generation_code, periods);
}

Status JsonReaderDteModel::_restore_history_record(const std::string& generation_code, const BigInt& document_id,
                                                 const std::optional<DteHistoryCacheRecord>& record,
                                                 const std::optional<Period>& remove_from)
{
    return history_.restore_history_record(generation_code, document_id, record, remove_from);
}

void JsonReaderDteModel::reset_history_cache(const BigInt& business_id, const Clock& clock)
{
    DtePurchaseHistory::reset_history_cache(business_id, clock);
}

// --- PDFs ---------------------------------------------------------------------------

std::optional<fs::path> JsonReaderDteModel::pdf_path(const fs::path& dtes_folder, const Period& period,
                                                     std::string_view category, std::string_view generation_code)
{
    return DtePdfStore::pdf_path(dtes_folder, period, category, generation_code);
}

std::optional<fs::path> JsonReaderDteModel::pdf_path(std::string_view category, std::string_view generation_code) const
{
    return pdfs_.pdf_path(category, generation_code);
}

std::optional<fs::path> JsonReaderDteModel::save_encrypted_pdf(const fs::path& source_folder, std::string_view category,
                                                               const std::string& generation_code,
                                                               std::optional<std::string> file_name,
                                                               AtomicFile::Durability durability) const
{
    return pdfs_.save_encrypted_pdf(source_folder, category, generation_code, std::move(file_name), durability);
}

bool JsonReaderDteModel::store_encrypted_pdf(const SecurityModel& security, const fs::path& source_folder,
                                             const std::string& file_name, const fs::path& destination,
                                             AtomicFile::Durability durability)
{
    return DtePdfStore::store_encrypted_pdf(security, source_folder, file_name, destination, durability);
}

std::optional<fs::path> JsonReaderDteModel::set_pdf(const fs::path& pdf_path, const Json& dte,
                                                    const std::string& generation_code) const
{
    return pdfs_.set_pdf(pdf_path, dte, generation_code);
}

std::optional<fs::path> JsonReaderDteModel::set_pdf_filename_json_directory(const fs::path& json_path,
                                                                            std::string_view category,
                                                                            const PdfNamesByFolder& pdf_names,
                                                                            const std::string& generation_code,
                                                                            std::optional<fs::path> pdf_folder) const
{
    return pdfs_.set_pdf_filename_json_directory(json_path, category, pdf_names, generation_code,
                                                 std::move(pdf_folder));
}

std::optional<fs::path> JsonReaderDteModel::get_pdf_category(const Json* dte, const std::string& generation_code,
                                                             std::optional<std::string> category) const
{
    return pdfs_.get_pdf_category(dte, generation_code, std::move(category));
}

Status JsonReaderDteModel::move_pdf(std::string_view table, const std::string& generation_code,
                                           const std::pair<std::string, std::string>& destination) const
{
    return pdfs_.move_pdf(table, generation_code, destination);
}

Status JsonReaderDteModel::delete_pdf(const Json& dte, const std::string& generation_code,
                                           std::optional<std::string> category) const
{
    return pdfs_.delete_pdf(dte, generation_code, std::move(category));
}

Status JsonReaderDteModel::decrypt_and_save_pdf(const fs::path& save_path, const fs::path& stored_pdf) const
{
    return pdfs_.decrypt_and_save_pdf(save_path, stored_pdf);
}

// --- Plain copies ------------------------------------------------------------------

Status JsonReaderDteModel::save_json(const fs::path& save_path, const Json& dte) const
{
    return exporter_.save_json(save_path, dte);
}

Status JsonReaderDteModel::extract_dtes(const std::vector<Json>& dtes, const fs::path& destination,
                                             std::string_view period_kind, std::string_view category,
                                             bool sub_folders) const
{
    return exporter_.extract_dtes(dtes, destination, period_kind, category, sub_folders);
}

Status JsonReaderDteModel::extract_dtes_as_excel(
    const std::vector<std::vector<DteTableValue>>& rows,
    const std::vector<std::pair<std::string, std::string>>& header_map, const fs::path& file_path,
    std::optional<std::string> table)
{
    return DteExporter::extract_dtes_as_excel(rows, header_map, file_path, std::move(table));
}

}  // namespace merovan
