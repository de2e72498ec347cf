#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/status.h"

namespace merovan {

// A document with its id, as the store returns it.
struct StoredDocument {
    std::string id;  // canonical decimal text
    Json doc;
};

// One document of a batch: a mapping with an id; one without an id is skipped.
struct BatchDocument {
    std::optional<std::string> id;
    Json doc;
};

// One table of a store. Ids are given as decimal text (or BigInt) and stand
// for the same number however they are written ("007" is 7). Read operations
// give an empty result when the file cannot be read; last_status() tells why.
class EnhancedTable {
public:
    EnhancedTable(std::filesystem::path path, std::string name);

    const std::string& name() const { return name_; }

    std::vector<StoredDocument> all() const;
    std::optional<Json> get(std::string_view id) const;
    std::optional<Json> get(const BigInt& id) const { return get(id.to_string()); }
    std::vector<StoredDocument> get_many(const std::vector<std::string>& ids) const;
    bool contains(std::string_view id) const;
    std::size_t count() const;

    Status insert(std::string_view id, Json doc) const { return write_one(id, std::move(doc), true); }
    Status upsert(std::string_view id, Json doc) const { return write_one(id, std::move(doc), false); }
    Status update(const Json& members, const std::vector<std::string>& ids) const;
    Status remove(const std::vector<std::string>& ids) const;
    Status truncate() const;

    // Batch upsert by id: one read and one write for the whole batch. A value
    // that is not a mapping stops the batch with "Document is not a Mapping"
    // and nothing is written. Returns the ids written, in batch order.
    Status upsert_multiple(std::vector<BatchDocument> docs, std::vector<std::string>* ids_written = nullptr) const;

    const Status& last_status() const { return last_status_; }

private:
    Status write_one(std::string_view id, Json doc, bool insert_only) const;
    std::filesystem::path path_;
    std::string name_;
    mutable Status last_status_;
};

}  // namespace merovan
