#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "merovan/models/annex/annex_classification.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/big_int.h"

namespace merovan {

// New counts of one provider: combination key -> rows, in first-seen order.
struct ProviderCombinationCounts {
    ProviderId provider_id = 0;
    std::vector<std::pair<std::string, std::int64_t>> combinations;
};

// The local classification memory of one business, "annexes_meta.json" in
// DTES/ANNEXES/METADATA of its folder: a plain document store whose "_default"
// table holds one document per provider id, each mapping annex keys to
// {combinations: key -> count, most_frequent: {field: code, ..., count}}.
//
// Every update is one read-modify-write under the store's per-file lock with
// an atomic replacement, so two editors exporting at once never lose a count
// or leave a torn file. Nothing is kept in memory between calls.
class AnnexesMetadataStore {
public:
    static constexpr std::string_view FILE_NAME = "annexes_meta.json";

    explicit AnnexesMetadataStore(std::filesystem::path path) : path_(std::move(path)) {}
    static std::filesystem::path path_for(const ModelContext& context, const BigInt& business_id);

    const std::filesystem::path& path() const { return path_; }

    // Adds the counts under the annex and recomputes each provider's most
    // frequent combination (the highest count, the earliest recorded on a
    // tie). `fields` names the codes of a key in order. False (logged) when
    // the file cannot be read or written.
    [[nodiscard]] bool add_counts(std::string_view annex, const std::vector<std::string>& fields,
                    const std::vector<ProviderCombinationCounts>& counts) const;

    // provider id -> its non-empty `most_frequent` object under the annex. A
    // missing file gives an empty map and is not created.
    std::map<ProviderId, ClassificationPrediction> most_frequent(const std::vector<ProviderId>& provider_ids,
                                                                 std::string_view annex) const;

private:
    std::filesystem::path path_;
};

}  // namespace merovan
