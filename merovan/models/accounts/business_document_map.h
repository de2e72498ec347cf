#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// The identity numbers of one business: document number (blanks and hyphens
// removed) to the document's type as the business record keeps it
// ("Registro de IVA" for the NRC, "36" for the NIT, "13" for the DUI), in the
// order NRC, NIT, DUI, others.
class BusinessDocumentMap {
public:
    static constexpr std::string_view TYPE_NRC = "Registro de IVA";
    static constexpr std::string_view TYPE_NIT = "36";
    static constexpr std::string_view TYPE_DUI = "13";

    BusinessDocumentMap() = default;
    BusinessDocumentMap(std::initializer_list<std::pair<std::string, std::string>> entries);

    // From the `documents` list of a business record ({document_type,
    // document_number, ...} items); entries without a number are left out.
    static BusinessDocumentMap from_documents(const Json& documents);

    // Adds a number (cleaned) unless it is empty or already present.
    void add(std::string_view number, std::string type);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    // The type of a number (looked up as given), or nullptr.
    const std::string* find(std::string_view number) const;
    bool contains(std::string_view number) const { return find(number) != nullptr; }
    std::unordered_set<std::string> numbers() const;

    friend bool operator==(const BusinessDocumentMap&, const BusinessDocumentMap&) = default;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// Where a store reads a business's `documents` list when it has no map: the
// business model's get_business_documents. Gives nothing for an unknown business.
using BusinessDocumentSource = std::function<std::optional<Json>(const BigInt& business_id)>;

struct ModelContext;

// The documents of a business from the business model of the context's data
// folder (get_business_documents); nothing when there is no such business.
std::optional<Json> read_business_documents(const ModelContext& context, const BigInt& business_id);
// read_business_documents over the context, as a source.
BusinessDocumentSource business_document_source(const ModelContext& context);

}  // namespace merovan
