/*
 * Selects a period's stored DTEs for one annex and turns them into rows, an export file and
 * classification counts. The constructor fixes the kind, the two period flags and the controller;
 * get_documents filters what the controller loads into annex_data_, which set_annex_data can fill
 * instead. load passes that selection to AnnexRowBuilder and returns the rows without keeping
 * them, so generate_file_annex and update_annexes_metadata work on rows handed in by their caller.
 * load_async runs the same load on a worker.
 */
#include "merovan/models/annex/taxes_annexes_model.h"

#include <QLoggingCategory>
#include <QString>

#include <charconv>
#include <map>

#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/annex/annexes_metadata_store.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/worker_registry.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "taxes_annexes_model")

using namespace annex_keys;

// Accepts the text only when from_chars consumes all of it: "01" gives 1, while "", "12a", " 5"
// and a number too large for int give -1. A minus sign is parsed, so the caller tests for >= 0 and
// not just for -1.
int number_of(std::string_view text)
{
    int value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : -1;
}

// The annexes whose classification limit is February 2024; those of sales_group have January 2025.
bool purchases_group(std::string_view annex)
{
    return annex == PURCHASES || annex == EXCLUDED_SUBJECTS;
}

bool sales_group(std::string_view annex)
{
    return annex == SALES_CONTRIBUTOR || annex == CONSUMER_SALES;
}

// The annexes from which invalidated DTEs are dropped.
bool drops_invalidated(std::string_view annex)
{
    return annex == PERCEPTION_1 || annex == WITHHOLDING_1 || annex == ADVANCE_2;
}

}  // namespace

TaxesAnnexesModel::TaxesAnnexesModel(const ModelContext& context, std::string year, std::string month,
                                     BigInt business_id, std::string category, std::string annex,
                                     std::optional<std::string> consumer_sales_mode, TextLookup translation_model)
    : context_(context),
      year_(std::move(year)),
      month_(std::move(month)),
      business_id_(std::move(business_id)),
      kind_{std::move(category), std::move(annex), std::move(consumer_sales_mode)},
      translation_model_(std::move(translation_model))
{
    // Year and month are joined into one comparable number: 2024 and 1 give 202401, below both
    // limits, while 2024 and 12 give 202412, below 202501 only. If either text is not a number,
    // both flags stay false and the period counts as past the limits.
    const int y = number_of(year_);
    const int m = number_of(month_);
    if (y >= 0 && m >= 0) {
        previous_to_february_2024_ = y * 100 + m < 2024 * 100 + 2;
        previous_to_january_2025_ = y * 100 + m < 2025 * 100 + 1;
    }
    // The controller gets a callable in either case, here one that returns the key itself.
    // translation_model_ stays empty when none was given, and load tests it for that.
    TextLookup texts =
        translation_model_ ? translation_model_ : TextLookup([](std::string_view key) { return std::string(key); });
    // Uses the members, since the business_id parameter was moved from in the initializer list.
    controller_ = std::make_unique<JsonReaderDteController>(context_, business_id_, std::move(texts));
}

// Defined here because the header only forward-declares JsonReaderDteController, and unique_ptr
// needs the complete type to delete it.
TaxesAnnexesModel::~TaxesAnnexesModel() = default;

// A number that the check rejects also comes back empty, the same as an unknown kind.
std::string TaxesAnnexesModel::get_annex_number(std::string_view annex, std::string_view category)
{
    const AnnexSideMapping* side = AnnexKindTable::find_side(annex, category);
    if (!side || side->annex_number.empty())
        return {};
    return validate_and_format_dgii_document("ANNEX_NUMBER", side->annex_number).value_or(std::string());
}

const AnnexHeaders& TaxesAnnexesModel::headers() const
{
    // Static, so the returned reference stays valid for a kind that is not in the table.
    static const AnnexHeaders none;
    const AnnexSideMapping* side = AnnexKindTable::find_side(kind_.annex, kind_.category);
    return side ? side->headers : none;
}

bool TaxesAnnexesModel::get_documents(std::optional<std::string> category)
{
    // The argument changes only which table is read; the document types still follow kind_.annex,
    // and load still takes headers and number from kind_.category.
    const std::string table = category.value_or(kind_.category);
    DteLoadResult loaded = controller_->load(year_, month_, table);
    const std::vector<std::string>& types = AnnexKindTable::document_types(kind_.annex);
    const bool drop_invalidated = drops_invalidated(kind_.annex);
    std::vector<Json> kept;
    kept.reserve(loaded.dtes.size());
    for (Json& dte : loaded.dtes) {
        const Json* ident = JsonUtils::find(dte, "identificacion");
        // A DTE without "identificacion" gets an empty type and is dropped unless the type list
        // holds an empty text.
        const std::string type = ident ? JsonUtils::get_string(*ident, "tipoDte") : std::string();
        if (std::find(types.begin(), types.end(), type) == types.end())
            continue;
        if (drop_invalidated && JsonReaderDteModel::is_document_invalidated(dte))
            continue;
        // The DTE is moved only after both tests have read it. annex_data_ is replaced after the
        // loop, so an exception on the way leaves the earlier selection in place.
        kept.push_back(std::move(dte));
    }
    annex_data_ = std::move(kept);
    return !annex_data_->empty();
}

// Replaces the selection as given: neither the type filter nor the invalidated filter of
// get_documents is applied.
void TaxesAnnexesModel::set_annex_data(std::vector<Json> documents)
{
    annex_data_ = std::move(documents);
}

Result<AnnexSheetData> TaxesAnnexesModel::load() const
{
    AnnexSheetData out;
    out.headers = headers();
    if (!annex_data_ || annex_data_->empty())
        return out;
    // Purchases for 2024-01 get "0" and from 2024-02 an empty default; sales keep "0" up to
    // 2024-12. Annexes outside both groups have an empty default in every period.
    std::string classification_default;
    if ((purchases_group(kind_.annex) && previous_to_february_2024_) ||
        (sales_group(kind_.annex) && previous_to_january_2025_))
        classification_default = "0";
    try {
        out.rows = AnnexRowBuilder::build(
            *annex_data_, {kind_, get_annex_number(kind_.annex, kind_.category), std::move(classification_default)});
    } catch (const AnnexDataError& ex) {
        // This handler stands before the general one because only AnnexDataError carries the
        // generation code and the field; the general one can pass on just the message.
        qCCritical(lc).noquote() << "An error occurred while loading annex data:" << QString::fromUtf8(ex.what());
        // What the user is shown: which DTE, and which of its fields.
        const std::string code = ex.generation_code().empty() ? std::string("?") : ex.generation_code();
        const std::string field = ex.field().empty() ? std::string("?") : ex.field();
        // A lookup may answer a missing key with the key itself, so that answer counts as no
        // translation. The built-in text must keep the same two placeholders that format fills
        // below.
        std::string text = translation_model_ ? translation_model_("annex_dte_field_error") : std::string();
        if (text.empty() || text == "annex_dte_field_error")
            text = "DTE {codigo_generacion}: the field {field} is missing or cannot be read.";
        return Result<AnnexSheetData>::failure(
            std::string(DTE_FIELD_FAILURE),
            TextFormatUtils::format(text, {{"codigo_generacion", code}, {"field", field}}));
    } catch (const std::exception& ex) {
        qCCritical(lc).noquote() << "An error occurred while loading annex data:" << QString::fromUtf8(ex.what());
        return Result<AnnexSheetData>::failure("annex_data", ex.what());
    }
    return out;
}

void TaxesAnnexesModel::load_async(LoadSuccess on_success, LoadError on_error) const
{
    WorkerRegistry::instance().start(
        "annex_load", [this, on_success = std::move(on_success), on_error = std::move(on_error)](std::stop_token) {
            // Starts as a failure so that the variable has a value before the try. load turns
            // errors of the row builder into a failure itself; the catch here covers what is
            // thrown outside its own try, such as while copying the headers.
            Result<AnnexSheetData> loaded = Status::failure("annex_data", "not loaded");
            try {
                loaded = load();
            } catch (const std::exception& ex) {
                loaded = Status::failure("annex_data", ex.what());
            }
            if (loaded) {
                // The callbacks run outside the try, so an exception from on_success does not lead
                // to a call of on_error as well. An empty callback is skipped, since calling it
                // would throw.
                if (on_success)
                    on_success(std::move(loaded).value());
                return;
            }
            qCCritical(lc).noquote() << "Unexpected error in load_async:" << QString::fromStdString(loaded.message());
            if (on_error)
                on_error(loaded.status());
        });
}

AnnexFileResult TaxesAnnexesModel::generate_file_annex(const AnnexRows& rows, std::string_view file_type,
                                                       const std::filesystem::path& path,
                                                       const std::optional<AnnexHeaders>& headers) const
{
    // The type is compared exactly, so "CSV" takes the unknown path: a warning and a default
    // result. The headers matter only for "xlsx", where absent ones become an empty list.
    if (rows.empty())
        return {};
    if (file_type == "csv")
        return generate_csv_annex(rows, path);
    if (file_type == "xlsx")
        return generate_xlsx_annex(rows, path, headers.value_or(AnnexHeaders{}));
    qCWarning(lc).noquote() << "Unknown annex file type:"
                            << QString::fromUtf8(file_type.data(), static_cast<int>(file_type.size()));
    return {};
}

// For 2024-06 a predictive purchases annex gives true and any other predictive annex false,
// because its limit is 2025-01.
bool TaxesAnnexesModel::should_apply_predictive_metadata() const
{
    if (!is_predictive_annex(kind_.annex))
        return false;
    if (purchases_group(kind_.annex))
        return !previous_to_february_2024_;
    return !previous_to_january_2025_;
}

// The 0 also acts as a marker: update_annexes_metadata skips rows whose provider is 0.
ProviderId TaxesAnnexesModel::business_provider_id() const
{
    return business_id_.to_uint64().value_or(0);
}

std::filesystem::path TaxesAnnexesModel::annexes_metadata_path() const
{
    return AnnexesMetadataStore::path_for(context_, business_id_);
}

// Groups the rows by provider and, within each provider, by combination of codes, then hands the
// totals to the store in one call.
bool TaxesAnnexesModel::update_annexes_metadata(const AnnexRows& rows) const
{
    const AnnexMetaColumns* columns = ANNEXES_META_COLUMN_MAP(kind_.annex);
    if (!columns || rows.empty())
        return false;
    std::vector<ProviderCombinationCounts> counts;
    // Maps a provider to its position in counts. Positions stay right when push_back moves the
    // elements, which pointers would not.
    std::map<ProviderId, std::size_t> index;
    for (const AnnexRow& row : rows) {
        ProviderId provider = 0;
        // An annex without a provider column is counted under the business itself.
        if (!columns->provider_index) {
            provider = business_provider_id();
        } else {
            const AnnexCell* cell = AnnexCellUtils::at(row, static_cast<std::size_t>(*columns->provider_index));
            if (!cell)
                continue;
            provider = _to_provider_id(*cell);
        }
        if (provider == 0)
            continue;
        // A missing cell adds a 0 instead of being left out, so each code keeps the position of
        // its field. Codes 1, 0, 2 are counted; a row with only zeros is skipped.
        std::vector<std::int64_t> codes;
        bool any = false;
        for (const auto& [field, column] : columns->fields) {
            const AnnexCell* cell = AnnexCellUtils::at(row, static_cast<std::size_t>(column));
            codes.push_back(cell ? _to_int_value(*cell) : 0);
            any = any || codes.back() != 0;
        }
        if (!any)
            continue;
        // counts.size() is read before the push_back, so it is the index the new entry will get.
        // Providers 7, 9, 7 give the indexes 0, 1, 0, and the third row adds to the first entry.
        auto [it, added] = index.try_emplace(provider, counts.size());
        if (added)
            counts.push_back({provider, {}});
        auto& combinations = counts[it->second].combinations;
        // Two rows of one provider with the same codes share a key and end as one entry with count
        // 2; entries keep the order in which they were first met.
        const std::string key = AnnexClassification::combination_key(codes);
        auto found = std::find_if(combinations.begin(), combinations.end(),
                                  [&](const auto& entry) { return entry.first == key; });
        if (found == combinations.end())
            combinations.emplace_back(key, 1);
        else
            ++found->second;
    }
    // With nothing countable the store is not called.
    if (counts.empty())
        return false;
    // Walks columns->fields in the same order as the loop that collected the codes, so names and
    // codes match by position.
    std::vector<std::string> fields;
    for (const auto& [field, column] : columns->fields)
        fields.push_back(field);
    return AnnexesMetadataStore(annexes_metadata_path()).add_counts(kind_.annex, fields, counts);
}

}  // namespace merovan
