#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"

namespace merovan {

// The changes made to a store file's data while they are tracked, in the
// order they were made: what a journal record of the file holds. Tables are
// named by their place in the file (tables are never removed, so a place
// stays the table's).
struct StoreChangeLog {
    enum class Kind : char { Put = 'P', Remove = 'D', Clear = 'C' };
    struct Change {
        Kind kind;
        std::size_t table;
        std::string id;  // empty for Clear
    };
    std::size_t tables_before = 0;  // tables the file had when tracking began
    std::vector<Change> changes;
    bool empty(std::size_t tables_now) const { return changes.empty() && tables_now == tables_before; }
};

// The documents of one table of a store file, in file order, with a hashed
// index beside the order so look-ups stay constant-time in a month of
// thousands of documents. Each document keeps its written text until it
// changes, so rewriting a file costs the bytes that changed.
class StoreTableData {
public:
    // A document with its text in the store form, written once and kept
    // until the document changes. The tables of one file that hold the same
    // document (a DTE in its month's default and category tables) share it;
    // a change to one table's copy leaves the other's as it was.
    struct Document {
        Json doc;
        mutable std::string text;
        mutable bool text_valid = false;
        const std::string& store_text() const;
    };
    struct Entry {
        std::string id;
        std::shared_ptr<Document> body;
        const Json& doc() const { return body->doc; }
        const std::string& text() const { return body->store_text(); }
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
    // Stores the document another table of the file holds under the same
    // id, shared with it; nothing when that table does not hold it.
    void share(const std::string& id, const StoreTableData& holder);
    // Appends; false when the id is present.
    [[nodiscard]] bool insert(const std::string& id, Json doc);
    // Removes; false when the id is not present. Closes the gap.
    bool remove(std::string_view id);
    // Removes every listed id that is present; returns how many were removed.
    std::size_t remove_many(const std::vector<std::string>& ids);
    void clear();

    // The document's store form, written once and kept until it changes;
    // nothing when the id is not present.
    const std::string* store_text(std::string_view id) const;

    // Every change from now on is noted in the log under the table's place
    // (nothing is noted without a log).
    void track(StoreChangeLog* log, std::size_t place)
    {
        log_ = log;
        place_ = place;
    }

private:
    void note(StoreChangeLog::Kind kind, std::string_view id)
    {
        if (log_)
            log_->changes.push_back({kind, place_, std::string(id)});
    }
    static std::shared_ptr<Document> make_document(Json doc, std::string text = {}, bool text_valid = false);
    // Gives id the document, in its place or appended.
    void place(const std::string& id, std::shared_ptr<Document> body);
    // The entry's document for a change: its own copy when it is shared.
    static Document& own(Entry& e);
    void rebuild_index();
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    StoreChangeLog* log_ = nullptr;
    std::size_t place_ = 0;
};

}  // namespace merovan
