#include "merovan/models/annex/annexes_metadata_store.h"

#include <QLoggingCategory>
#include <QString>

#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/utils/store/enhanced_document_store.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "taxes_annexes_model")

constexpr std::string_view kTable = "_default";

}  // namespace

std::filesystem::path AnnexesMetadataStore::path_for(const ModelContext& context, const BigInt& business_id)
{
    return JsonReaderDteModel::dtes_folder_of(context, business_id) / "ANNEXES" / "METADATA" / std::string(FILE_NAME);
}

bool AnnexesMetadataStore::add_counts(std::string_view annex, const std::vector<std::string>& fields,
                                      const std::vector<ProviderCombinationCounts>& counts) const
{
    if (counts.empty())
        return false;
    try {
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
        if (ec)
            throw std::runtime_error("cannot create " + path_.parent_path().filename().string() + ": " + ec.message());
        EnhancedDocumentStore store(path_);
        if (!store.is_open())
            throw std::runtime_error(store.open_error());
        const std::string annex_key(annex);
        // One locked read-modify-write: counts read and written together.
        const Status status = store.modify([&](StoreData& data) {
            StoreTableData& table = data.table(kTable);
            for (const ProviderCombinationCounts& provider : counts) {
                const std::string id = std::to_string(provider.provider_id);
                const Json* stored = table.get(id);
                Json doc = stored && stored->is_object() ? *stored : Json::object();
                Json annex_object = Json::object();
                if (const Json* current = JsonUtils::find(doc, annex_key); current && current->is_object())
                    annex_object = *current;
                Json combinations = Json::object();
                if (const Json* current = JsonUtils::find(annex_object, "combinations");
                    current && current->is_object())
                    combinations = *current;
                for (const auto& [key, count] : provider.combinations) {
                    const Json* before = JsonUtils::find(combinations, key);
                    combinations[key] = (before ? AnnexClassification::to_int_value(*before) : 0) + count;
                }
                // The highest count; the earliest recorded wins a tie.
                std::optional<std::string> best_key;
                std::int64_t best = 0;
                for (const auto& [key, value] : combinations.get_ref<const Json::object_t&>()) {
                    const std::int64_t n = AnnexClassification::to_int_value(value);
                    if (!best_key || n > best) {
                        best_key = key;
                        best = n;
                    }
                }
                Json most_frequent = Json::object();
                if (best_key) {
                    const auto codes = AnnexClassification::parse_combination_key(*best_key, fields.size());
                    for (std::size_t i = 0; i < fields.size(); ++i)
                        most_frequent[fields[i]] = codes[i];
                    most_frequent["count"] = best;
                }
                annex_object["combinations"] = std::move(combinations);
                annex_object["most_frequent"] = std::move(most_frequent);
                doc[annex_key] = std::move(annex_object);
                table.upsert(id, std::move(doc));
            }
            return Status::success();
        });
        if (!status)
            throw std::runtime_error(status.message());
        return true;
    } catch (const std::exception& ex) {
        qCCritical(lc).noquote() << "Error updating annexes metadata: " + QString::fromUtf8(ex.what());
        return false;
    }
}

std::map<ProviderId, ClassificationPrediction> AnnexesMetadataStore::most_frequent(
    const std::vector<ProviderId>& provider_ids, std::string_view annex) const
{
    std::map<ProviderId, ClassificationPrediction> found;
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec))
        return found;
    const Status status = EnhancedDocumentStore::read_file(path_, [&](const StoreData& data) {
        const StoreTableData* table = data.find_table(kTable);
        if (!table)
            return;
        for (ProviderId id : provider_ids) {
            const Json* doc = table->get(std::to_string(id));
            const Json* annex_object = doc ? JsonUtils::find(*doc, annex) : nullptr;
            const Json* mf = annex_object ? JsonUtils::find(*annex_object, "most_frequent") : nullptr;
            if (mf && mf->is_object() && !mf->empty())
                found[id] = *mf;
        }
    });
    if (!status)
        qCCritical(lc).noquote() << "Error batch reading metadata for annex " +
                                        QString::fromUtf8(annex.data(), static_cast<int>(annex.size())) + ": " +
                                        QString::fromStdString(status.message());
    return found;
}

}  // namespace merovan
