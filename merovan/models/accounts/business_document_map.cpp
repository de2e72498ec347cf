/*
 * Collects a business's document numbers in a vector ordered by document type, with each number
 * present once. from_documents sorts the raw list by type_rank and then feeds it through add,
 * which cleans, drops empties and ignores repeats. The free functions at the end fetch such a raw
 * list from the business model.
 */
#include "merovan/models/accounts/business_document_map.h"

#include <algorithm>

#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace {

int type_rank(std::string_view type)
{
    if (type == BusinessDocumentMap::TYPE_NRC)
        return 0;
    if (type == BusinessDocumentMap::TYPE_NIT)
        return 1;
    if (type == BusinessDocumentMap::TYPE_DUI)
        return 2;
    return 3;
}

}  // namespace

BusinessDocumentMap::BusinessDocumentMap(std::initializer_list<std::pair<std::string, std::string>> entries)
{
    for (const auto& [number, type] : entries)
        add(number, type);
}

BusinessDocumentMap BusinessDocumentMap::from_documents(const Json& documents)
{
    std::vector<std::pair<std::string, std::string>> found;
    if (documents.is_array())
        for (const Json& doc : documents) {
            if (!doc.is_object())
                continue;
            found.emplace_back(JsonUtils::member_text(doc, "document_number").value_or(""),
                               JsonUtils::member_text(doc, "document_type").value_or(""));
        }
    // The order decides which type wins: a number listed first as DUI and then as NIT is added as
    // NIT, and the DUI entry is ignored as a repeat. The stable sort keeps record order within a
    // type.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return type_rank(a.second) < type_rank(b.second); });
    BusinessDocumentMap map;
    for (auto& [number, type] : found)
        map.add(number, std::move(type));
    return map;
}

void BusinessDocumentMap::add(std::string_view number, std::string type)
{
    std::string clean = UtilsModel::remove_spaces_and_hyphens(number);
    if (clean.empty() || contains(clean))
        return;
    entries_.emplace_back(std::move(clean), std::move(type));
}

// Only stored numbers are clean, so a number passed with hyphens is not found. The pointer leads
// into entries_ and may dangle after the next add.
const std::string* BusinessDocumentMap::find(std::string_view number) const
{
    for (const auto& [n, type] : entries_)
        if (n == number)
            return &type;
    return nullptr;
}

std::unordered_set<std::string> BusinessDocumentMap::numbers() const
{
    std::unordered_set<std::string> out;
    for (const auto& entry : entries_)
        out.insert(entry.first);
    return out;
}

std::optional<Json> read_business_documents(const ModelContext& context, const BigInt& business_id)
{
    return JsonReaderBusinessModel(context, {}).get_business_documents(business_id);
}

BusinessDocumentSource business_document_source(const ModelContext& context)
{
    // The context is captured by copy, so the source may outlive the caller's object.
    return [context](const BigInt& business_id) { return read_business_documents(context, business_id); };
}

}  // namespace merovan
