#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/utils/store/store_data.h"

namespace merovan {

// The journal of a store file: the changes made to the file since it was last
// written whole, appended one record per durable step beside it, so a step
// costs the bytes it changed instead of a rewrite of the file. The file
// itself keeps its form; its journal is an internal file of the store, read
// (and folded into the file) by whoever opens the file next.
//
// Form, in ASCII: a first line "MEROVAN-STORE-JOURNAL 1 <size> <hash>\n"
// naming the content the records extend (its size in bytes and its
// ContentHash, 16 lower-case hexadecimal digits); then records, each
// "@<bytes> <hash>\n" followed by that many bytes of changes, checked by
// their hash. A record that is cut short or does not match its hash (a crash
// during its append) ends the journal: it and anything after it are dropped.
// Each change is one line, in the order it was made:
//   T <table>                  a table created (at the end of the file)
//   P <table> <id> <document>  a document stored whole (in its place, or at the end)
//   D <table> <id>             a document removed
//   C <table>                  every document of a table removed
// with the table name as a JSON string and the document in the store form.
class StoreJournal {
public:
    static constexpr std::string_view SUFFIX = ".journal";
    static std::filesystem::path path_for(const std::filesystem::path& store_file);
    static bool is_journal_name(std::string_view file_name);

    // The content of a store file that a journal extends.
    struct Base {
        std::uint64_t size = 0;
        std::uint64_t hash = 0;
        bool operator==(const Base&) const = default;
    };
    static Base base_of(std::string_view bytes);
    static std::string header(const Base& base);

    // Appends to out one record of the changes noted in the log, taken from
    // the data as it is now; nothing when the log holds no change.
    static void append_record(std::string& out, const StoreData& data, const StoreChangeLog& log);

    struct Content {
        Base base;
        std::vector<std::string_view> records;  // the changes of each whole record, in order
        std::size_t first_record = 0;           // where the records begin (after the first line)
        std::size_t whole_bytes = 0;            // the first line and the whole records
        bool torn = false;                      // bytes after the last whole record were dropped
    };
    // The journal's records (views into text); nothing when its first line
    // does not read.
    static std::optional<Content> parse(std::string_view text, std::string* error = nullptr);
    // Applies one record's changes to the data (all of them, or none when
    // one does not read).
    [[nodiscard]] static bool apply(StoreData& data, std::string_view record, std::string* error = nullptr);
};

}  // namespace merovan
