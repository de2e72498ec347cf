#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "merovan/models/import/import_job_stream.h"
#include "merovan/models/import/json_reader_user_business_model.h"
#include "tests/support/dte_store_fixture.h"

namespace merovan::test {

// What a drained import stream gave.
struct Drained {
    std::vector<std::size_t> counts;                           // Count items
    std::vector<std::pair<std::size_t, std::string>> headers;  // MonthHeader items
    std::vector<std::pair<std::size_t, DteFileResult>> rows;
    std::size_t items = 0;

    std::map<std::string, std::size_t> statuses() const;
    const DteFileResult* row_for(const std::string& file_name) const;
};
Drained drain(ImportJobStream& stream, std::size_t max_rows = SIZE_MAX);

// The import model over the fixture's business, with the user's filters and
// the business's document map (empty: the business record's documents are used).
std::unique_ptr<JsonReaderUserBusinessModel> make_model(const DteStoreFixture& store, Json filters = Json::object(),
                                                        BusinessDocumentMap documents = DteStoreFixture::documents());

// Generation codes stored in a month (its "_default" table), deciphered.
std::vector<std::string> stored_codes(const DteStoreFixture& store, const std::string& year, const std::string& month);

// The synchronisation history member of an account folder.
Json sync_history(const ModelContext& context, const std::string& account_folder);

// Writes a DTE as a plain JSON file (indented, as the tax authority delivers it).
void write_dte(const std::filesystem::path& path, const Json& dte);

// The kill tests synchronise in a child run of their program (ChildTestRun).
// What the child is handed: the fixture's data folder, the download folder
// and the key of this process, as its environment.
std::vector<std::string> child_environment(const DteStoreFixture& store, const std::filesystem::path& downloads);
// In the child: the import model over the data folder it was handed, with
// that key; nothing when the test runs on its own, not as a child.
std::unique_ptr<JsonReaderUserBusinessModel> child_model();
// In the child: the download folder it was handed.
std::filesystem::path child_downloads();

}  // namespace merovan::test
