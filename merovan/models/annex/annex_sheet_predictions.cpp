#include "merovan/models/annex/annex_sheet_predictions.h"

#include <cmath>
#include <set>

#include "merovan/models/annex/sheet_model.h"
#include "merovan/models/dte/dte_catalog_model.h"

namespace merovan {

namespace {

const CodeTable* table_of(std::string_view field)
{
    if (field == "doc_operation_type")
        return &DOC_OPERATION_TYPE;
    if (field == "doc_classification")
        return &DOC_CLASSIFICATION;
    if (field == "doc_sector")
        return &DOC_SECTOR;
    if (field == "doc_cost_type")
        return &DOC_COST_TYPE;
    if (field == "doc_income_type")
        return &DOC_INCOME_TYPE;
    if (field == "doc_operation_income_type")
        return &DOC_OPERATION_INCOME_TYPE;
    return nullptr;
}

// A predicted code as text: whole numbers in decimal, texts trimmed.
std::optional<std::string> code_text(const Json& value)
{
    if (value.is_number_integer())
        return std::to_string(value.get<std::int64_t>());
    if (value.is_number_unsigned())
        return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d))
            return std::to_string(static_cast<std::int64_t>(d));
        return std::nullopt;
    }
    if (value.is_string())
        return AnnexCellUtils::trimmed_text(AnnexCell(value.get<std::string>()));
    return std::nullopt;
}

bool holds_value(const AnnexCell& cell)
{
    if (!std::holds_alternative<std::string>(cell))
        return !AnnexCellUtils::is_empty_or_zero(cell);
    const std::string t = AnnexCellUtils::trimmed_text(cell);
    return !t.empty() && t != "0";
}

}  // namespace

AnnexSheetPredictions::AnnexSheetPredictions(std::string annex, ProviderId business_provider_id,
                                             std::string business_legal_name)
    : annex_(std::move(annex)),
      business_provider_id_(business_provider_id),
      business_legal_name_(std::move(business_legal_name))
{
}

bool AnnexSheetPredictions::has_classification_columns() const
{
    const AnnexMetaColumns* cols = AnnexClassification::ANNEXES_META_COLUMN_MAP(annex_);
    return cols && !cols->fields.empty();
}

AnnexSheetPredictions::CatalogueMaps AnnexSheetPredictions::catalogue_maps() const
{
    CatalogueMaps maps;
    const AnnexMetaColumns* cols = AnnexClassification::ANNEXES_META_COLUMN_MAP(annex_);
    if (!cols)
        return maps;
    for (const auto& [field, column] : cols->fields) {
        const CodeTable* table = table_of(field);
        if (!table)
            continue;
        auto& map = maps[field];
        for (const CodeEntry& e : table->entries())
            map[std::string(e.code)] = std::string(e.code) + " " + std::string(e.text);
    }
    return maps;
}

ProviderId AnnexSheetPredictions::resolve_provider_id(const AnnexRow& row) const
{
    const AnnexMetaColumns* cols = AnnexClassification::ANNEXES_META_COLUMN_MAP(annex_);
    if (!cols)
        return 0;
    if (!cols->provider_index)
        return business_provider_id_;
    const AnnexCell* cell = AnnexCellUtils::at(row, static_cast<std::size_t>(*cols->provider_index));
    return cell ? AnnexClassification::to_provider_id(*cell) : 0;
}

std::vector<ProviderId> AnnexSheetPredictions::collect_provider_ids(const AnnexRows& rows) const
{
    std::vector<ProviderId> out;
    std::set<ProviderId> seen;
    for (const AnnexRow& row : rows)
        if (const ProviderId id = resolve_provider_id(row); id != 0 && seen.insert(id).second)
            out.push_back(id);
    return out;
}

std::optional<std::pair<ProviderId, std::string>> AnnexSheetPredictions::resolve_provider_identity(
    const AnnexRow& row) const
{
    const ProviderId id = resolve_provider_id(row);
    if (id == 0)
        return std::nullopt;
    const AnnexMetaColumns* cols = AnnexClassification::ANNEXES_META_COLUMN_MAP(annex_);
    if (!cols->provider_index)
        return std::make_pair(business_provider_id_, business_legal_name_);
    if (cols->provider_name_index && static_cast<std::size_t>(*cols->provider_name_index) < row.size())
        return std::make_pair(id, AnnexCellUtils::text(row[static_cast<std::size_t>(*cols->provider_name_index)]));
    return std::make_pair(id, business_legal_name_);
}

void AnnexSheetPredictions::apply_predicted_values(AnnexRow& row, const ClassificationPrediction& prediction,
                                                   const CatalogueMaps& maps) const
{
    const AnnexMetaColumns* cols = AnnexClassification::ANNEXES_META_COLUMN_MAP(annex_);
    if (!cols || !prediction.is_object())
        return;
    for (const auto& [field, column] : cols->fields) {
        const Json* value = JsonUtils::find(prediction, field);
        if (!value || value->is_null() || static_cast<std::size_t>(column) >= row.size())
            continue;
        AnnexCell& cell = row[static_cast<std::size_t>(column)];
        if (holds_value(cell))
            continue;
        const auto code = code_text(*value);
        const auto map = maps.find(field);
        if (!code || map == maps.end())
            continue;
        auto option = map->second.find(*code);
        if (option == map->second.end())
            option = map->second.find(SheetModel::normalize_option_id(*code));
        if (option != map->second.end())
            cell = option->second;
    }
}

bool AnnexSheetPredictions::has_predictive_data_available(const AnnexRows& rows,
                                                          const TaxesAnnexMetadataModel& metadata) const
{
    const std::vector<ProviderId> ids = collect_provider_ids(rows);
    if (ids.empty())
        return false;
    const PredictionMap found = metadata.get_all_most_frequent_for_providers(ids, annex_);
    for (const auto& [id, prediction] : found)
        if (AnnexClassification::is_usable_prediction(prediction, annex_))
            return true;
    return false;
}

Result<AnnexRows> AnnexSheetPredictions::fill_rows(AnnexRows rows, const Job& job,
                                                   const TaxesAnnexMetadataModel& metadata) const
try {
    std::map<ProviderId, ClassificationPrediction> local = job.local_predictions;
    std::map<ProviderId, ClassificationPrediction> remote = job.api_predictions;
    const std::vector<ProviderId> ids = job.provider_ids.empty() ? collect_provider_ids(rows) : job.provider_ids;
    if (job.local) {
        if (local.empty())
            local = metadata.get_all_most_frequent_for_providers(ids, annex_);
    } else if (remote.empty() && !job.prepared) {
        remote = metadata.get_api_predictions_for_providers(job.service_key, annex_, ids);
    }
    const auto& source = job.local ? local : remote;
    const CatalogueMaps maps = catalogue_maps();
    for (AnnexRow& row : rows) {
        const ProviderId id = resolve_provider_id(row);
        if (id == 0)
            continue;
        const auto it = source.find(id);
        if (it != source.end())
            apply_predicted_values(row, it->second, maps);
    }
    return rows;
} catch (const std::exception& ex) {
    // Runs on a worker: whatever the catalogues or the metadata raise comes back as an answer.
    return Result<AnnexRows>::failure("predictions", ex.what());
}

std::vector<ProviderClassification> AnnexSheetPredictions::build_post_entries(const AnnexRows& rows) const
{
    std::vector<ProviderClassification> entries;
    const AnnexMetaColumns* cols = AnnexClassification::ANNEXES_META_COLUMN_MAP(annex_);
    if (!cols || cols->fields.empty())
        return entries;
    std::set<ProviderId> seen;
    for (const AnnexRow& row : rows) {
        const auto identity = resolve_provider_identity(row);
        if (!identity || !seen.insert(identity->first).second)
            continue;
        ProviderClassification entry;
        entry.provider_id = identity->first;
        entry.provider_name = identity->second;
        for (const auto& [field, column] : cols->fields) {
            if (static_cast<std::size_t>(column) >= row.size())
                continue;
            const std::int64_t code = AnnexClassification::to_int_value(row[static_cast<std::size_t>(column)]);
            if (code != 0)
                entry.metadata_values.emplace_back(field, code);
        }
        if (!entry.metadata_values.empty())
            entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace merovan
