/*
 * Helpers that build an import model over a fixture's store, empty its stream into a Drained
 * record and read back what was stored. A test usually goes from make_model to drain, then looks
 * at the store through stored_codes or sync_history. For runs in a second process,
 * child_environment packs the folders and the key into environment variables, and child_model and
 * child_downloads unpack them there.
 */
#include "tests/import/import_support.h"

#include <cstdlib>

#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/crypto/in_memory_key_provider.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "tests/support/temp_dir.h"

namespace merovan::test {

// A status that no row had gets no entry, so at() on it throws instead of giving zero.
std::map<std::string, std::size_t> Drained::statuses() const
{
    std::map<std::string, std::size_t> counts;
    for (const auto& [index, row] : rows)
        ++counts[row.status];
    return counts;
}

// Compares only the last path component and returns the first match. The pointer leads into rows,
// so it lasts no longer than this Drained.
const DteFileResult* Drained::row_for(const std::string& file_name) const
{
    for (const auto& [index, row] : rows)
        if (std::filesystem::path(row.file_path).filename() == file_name)
            return &row;
    return nullptr;
}

Drained drain(ImportJobStream& stream, std::size_t max_rows)
{
    Drained out;
    // The limit is tested before next(), so nothing after the last wanted row is pulled and the
    // stream can be drained further later. Only rows count towards it; counts and headers do not.
    while (out.rows.size() < max_rows) {
        std::optional<ImportJobItem> item = stream.next();
        if (!item)
            break;
        ++out.items;
        switch (item->kind) {
            case ImportJobItem::Kind::Count:
                out.counts.push_back(item->count);
                break;
            case ImportJobItem::Kind::MonthHeader:
                out.headers.emplace_back(item->count, item->period);
                break;
            case ImportJobItem::Kind::Row:
                // The index is kept beside the row because rows need not arrive in the order of
                // their files.
                out.rows.emplace_back(item->index, std::move(item->row));
                break;
        }
    }
    return out;
}

std::unique_ptr<JsonReaderUserBusinessModel> make_model(const DteStoreFixture& store, Json filters,
                                                        BusinessDocumentMap documents)
{
    return std::make_unique<JsonReaderUserBusinessModel>(
        store.context(), [](std::string_view) { return std::string(); }, filters, store.business_id(),
        std::move(documents));
}

std::vector<std::string> stored_codes(const DteStoreFixture& store, const std::string& year, const std::string& month)
{
    // A month without a file gives an empty list before any model is opened for it.
    if (!std::filesystem::exists(
            JsonReaderDteModel::month_file_path(store.dtes_folder(), *Period::from_year_month(year, month))))
        return {};
    JsonReaderDteModel model(store.context(), year, month, store.business_id(), DteStoreFixture::documents());
    std::vector<std::string> codes;
    for (const Json& dte : model.get_documents())
        codes.push_back(dte["identificacion"]["codigoGeneracion"].get<std::string>());
    model.close_db();
    return codes;
}

Json sync_history(const ModelContext& context, const std::string& account_folder)
{
    JsonReaderUserModel users(
        context, [](std::string_view) { return std::string(); }, true);
    const Json table = users.get_decrypted_email_tables(JsonReaderUserModel::SYNC_HISTORY_TABLE);
    // The table is keyed by a number derived from the folder's name, not by the name itself. An
    // account without history gives an empty object.
    const std::string key = UtilsModel::string_to_uuid_int(account_folder).to_string();
    return table.contains(key) ? table[key] : Json::object();
}

void write_dte(const std::filesystem::path& path, const Json& dte)
{
    std::filesystem::create_directories(path.parent_path());
    write_file(path, JsonUtils::dump_indented(dte, 2));
}

std::vector<std::string> child_environment(const DteStoreFixture& store, const std::filesystem::path& downloads)
{
    // The child can read the enciphered store only with the key that wrote it, so this process's
    // own key is handed on.
    return {"MEROVAN_CHILD_DATA=" + store.data_path().string(), "MEROVAN_CHILD_DOWNLOADS=" + downloads.string(),
            "MEROVAN_CHILD_KEY=" + KeyProvider::default_provider()->cached_secret().secret};
}

std::unique_ptr<JsonReaderUserBusinessModel> child_model()
{
    const char* data = std::getenv("MEROVAN_CHILD_DATA");
    const char* key = std::getenv("MEROVAN_CHILD_KEY");
    if (!data || !key)
        return nullptr;
    // The key is installed and the cache emptied before the model is built, so the model reads the
    // handed folder with the handed key.
    KeyProvider::set_default_provider(std::make_shared<InMemoryKeyProvider>(key));
    EnhancedDocumentStore::clear_cache();
    ModelContext context;
    context.data_folder = data;
    // There is no fixture here to ask, so the business number is written out and must match the
    // one in the handed data folder.
    return std::make_unique<JsonReaderUserBusinessModel>(
        context, [](std::string_view) { return std::string(); }, Json::object(), BigInt(2345678u),
        DteStoreFixture::documents());
}

std::filesystem::path child_downloads()
{
    const char* downloads = std::getenv("MEROVAN_CHILD_DOWNLOADS");
    // An unset variable gives an empty path; building a path from a null pointer would be
    // undefined.
    return downloads ? downloads : "";
}

}  // namespace merovan::test
