#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// The documents of one table of a store file, in file order, with a hashed
// index beside the order so look-ups stay constant-time in a month of
// thousands of documents. Each document keeps its written text until it
// changes, so rewriting a file costs the bytes that changed.
class StoreTableData {
public:
    struct Entry {
        std::string id;
        Json doc;
        mutable std::string text;  // the document in the store form, when valid
        mutable bool text_valid = false;
    };

    // The canonical decimal text of a document id ("007" and "x" are refused).
    static std::optional<std::string> canonical_id(std::string_view id);
    static std::string id_of(const BigInt& id) { return id.to_string(); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(std::string_view id) const { return index_.count(std::string(id)) != 0; }
    const Json* get(std::string_view id) const;
    // Mutable access marks the document as changed.
    Json* get_mutable(std::string_view id);
    const std::vector<Entry>& entries() const { return entries_; }

    // Merges the members of doc into the stored document (members it does not
    // name keep their values), or appends it as a new document.
    void upsert(const std::string& id, Json doc);
    // Replaces the whole stored document, or appends it.
    void set(const std::string& id, Json doc);
    // The same with the document's store text already written (a document
    // kept in two tables is written once for both).
    void set(const std::string& id, Json doc, std::string store_text);
    // Appends; false when the id is present.
    [[nodiscard]] bool insert(const std::string& id, Json doc);
    // Removes; false when the id is not present. Closes the gap.
    bool remove(std::string_view id);
    // Removes every listed id that is present; returns how many were removed.
    std::size_t remove_many(const std::vector<std::string>& ids);
    void clear();

private:
    void append(const std::string& id, Json doc);
    Entry& entry_for(const std::string& id);
    void rebuild_index();
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace merovan
