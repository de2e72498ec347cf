#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovan/utils/platform/file_stamp.h"
#include "merovan/utils/platform/mapped_file.h"
#include "merovan/utils/store/store_table_data.h"
#include "merovan/utils/store/store_text_scan.h"

namespace merovan {

// The whole content of one store file: its tables in the order in which they
// were first written.
//
// A parsed file is checked whole, but each table is only built when it is
// first asked for (the rest stays the file's text), so reading one table of
// a large file costs that table.
class StoreData {
public:
    // A table that was checked as part of its file and then did not build.
    struct DamagedTable : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    StoreData() = default;
    StoreData(StoreData&&) noexcept = default;
    StoreData& operator=(StoreData&&) noexcept = default;

    // Parses a store file's text (zero bytes: a store without tables).
    static std::optional<StoreData> parse(std::string text, std::string* error);
    // The same over a file's mapped content, kept until release_file():
    // after it, a table not built yet is read again from the file at path,
    // as long as the file is still the one that was mapped.
    static std::optional<StoreData> parse_file(std::shared_ptr<const MappedFile> file, std::filesystem::path path,
                                               std::string* error);
    void release_file() const;
    // The store form (one ASCII line, ", " and ": " separators) as
    // consecutive pieces: the documents' kept texts and, in `glue`, the
    // names, ids and separators between them. A write hands the pieces to the
    // system as they are, so unchanged documents are never copied. Valid
    // until the data or the glue changes.
    std::vector<std::string_view> serialize_pieces(std::string& glue) const;

    const StoreTableData* find_table(std::string_view name) const;
    StoreTableData* find_table_mutable(std::string_view name);
    // The table, created (empty, at the end) when missing.
    StoreTableData& table(std::string_view name);
    const std::vector<std::pair<std::string, StoreTableData>>& tables() const;
    // Builds every table not built yet, side by side (before a change: the
    // whole file is written again). Throws DamagedTable when one does not build.
    void load_all_tables() const;

    // Notes every change made from now on in the log, until untracked; the
    // tables must all be built (load_all_tables).
    void track_changes(StoreChangeLog* log);
    void untrack_changes() { track_changes(nullptr); }

private:
    // Builds table i from the text when it is not built yet; the caller holds
    // the lock.
    void load_locked(std::size_t i) const;
    void load_tables(const std::vector<std::size_t>& which) const;
    std::optional<std::size_t> index_of(std::string_view name) const;
    // The named table, built when it is not yet, or null; find_table and
    // find_table_mutable share it (the tables are mutable for the lazy build).
    StoreTableData* loaded_table(std::string_view name) const;

    mutable std::vector<std::pair<std::string, StoreTableData>> tables_;
    StoreChangeLog* log_ = nullptr;
    static std::optional<StoreData> parse_text(std::shared_ptr<const void> owner, std::string_view text,
                                               std::string* error);

    // The file's text (with what holds it) and, by table, where it lies while
    // the table is not built; without the text, the file it came from.
    mutable std::shared_ptr<const void> text_owner_;
    mutable std::string_view text_;
    std::filesystem::path origin_;
    FileStamp origin_stamp_;
    mutable std::vector<std::optional<StoreTextScan::Table>> pending_;
    mutable std::size_t pending_count_ = 0;
    std::unique_ptr<std::mutex> load_mutex_ = std::make_unique<std::mutex>();
};

}  // namespace merovan
