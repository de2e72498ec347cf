/*
 * Carries out the operations of one named table in a document-store file. The object keeps only
 * the path and the table name, so every call that needs documents passes a callback to read_file
 * or modify_file and looks the table up again in the file's current content. Ids are turned into
 * their canonical text before that, and the callbacks compare only canonical texts. Results are
 * copied out of the callback, and last_status_ keeps the outcome until a later operation
 * overwrites it, which is how a caller tells an empty result from a failed read.
 */
#include "merovan/utils/store/enhanced_table.h"

#include <unordered_set>

#include "merovan/utils/store/enhanced_document_store.h"

namespace merovan {

namespace {

// Quotes the id as the caller wrote it, since no canonical text exists for it. The code is that of
// a refused change, not of an unreadable file.
Status bad_id(std::string_view id)
{
    return store_failure("invalid document id: " + std::string(id));
}

// The canonical texts of ids; a failure names the first id that is not a whole number.
Status canonical_ids(const std::vector<std::string>& ids, std::vector<std::string>& out)
{
    out.reserve(ids.size());
    for (const auto& id : ids) {
        // On a failure, out still holds the ids before the bad one, so callers must return without
        // using it.
        auto c = StoreTableData::canonical_id(id);
        if (!c)
            return bad_id(id);
        out.push_back(std::move(*c));
    }
    return Status::success();
}

}  // namespace

EnhancedTable::EnhancedTable(std::filesystem::path path, std::string name)
    : path_(std::move(path)), name_(std::move(name))
{
}

// An absent table and a failed read both give an empty vector; only last_status_ tells them apart.
std::vector<StoredDocument> EnhancedTable::all() const
{
    std::vector<StoredDocument> out;
    last_status_ = EnhancedDocumentStore::read_file(path_, [&](const StoreData& data) {
        if (const auto* t = data.find_table(name_)) {
            out.reserve(t->size());
            for (const auto& e : t->entries())
                out.push_back(StoredDocument{e.id, e.doc()});
        }
    });
    return out;
}

// Empty for a bad id, an absent table or document, and a failed read; last_status_ is a failure
// for the first and the last.
std::optional<Json> EnhancedTable::get(std::string_view id) const
{
    const auto canonical = StoreTableData::canonical_id(id);
    if (!canonical) {
        last_status_ = bad_id(id);
        return std::nullopt;
    }
    std::optional<Json> out;
    last_status_ = EnhancedDocumentStore::read_file(path_, [&](const StoreData& data) {
        if (const auto* t = data.find_table(name_))
            if (const Json* doc = t->get(*canonical))
                out = *doc;
    });
    return out;
}

std::vector<StoredDocument> EnhancedTable::get_many(const std::vector<std::string>& ids) const
{
    // A set, so a repeated id yields its document once. Ids that are not whole numbers are skipped
    // here, whereas update() and remove() refuse them.
    std::unordered_set<std::string> wanted;
    for (const auto& id : ids)
        if (auto c = StoreTableData::canonical_id(id))
            wanted.insert(*c);
    std::vector<StoredDocument> out;
    last_status_ = EnhancedDocumentStore::read_file(path_, [&](const StoreData& data) {
        // Walks the whole table, so documents come in table order, not in the order asked for, and
        // ids without a document are simply missing from the result.
        if (const auto* t = data.find_table(name_))
            for (const auto& e : t->entries())
                if (wanted.count(e.id))
                    out.push_back(StoredDocument{e.id, e.doc()});
    });
    return out;
}

bool EnhancedTable::contains(std::string_view id) const
{
    const auto canonical = StoreTableData::canonical_id(id);
    if (!canonical)
        return false;
    bool found = false;
    last_status_ = EnhancedDocumentStore::read_file(path_, [&](const StoreData& data) {
        if (const auto* t = data.find_table(name_))
            found = t->contains(*canonical);
    });
    return found;
}

// Zero also stands for an absent table or a failed read.
std::size_t EnhancedTable::count() const
{
    std::size_t n = 0;
    last_status_ = EnhancedDocumentStore::read_file(path_, [&](const StoreData& data) {
        if (const auto* t = data.find_table(name_))
            n = t->size();
    });
    return n;
}

Status EnhancedTable::write_one(std::string_view id, Json doc, bool insert_only) const
{
    const auto canonical = StoreTableData::canonical_id(id);
    if (!canonical)
        return last_status_ = bad_id(id);
    if (!doc.is_object())
        return last_status_ = store_failure("Document is not a Mapping");
    return last_status_ = EnhancedDocumentStore::modify_file(path_, [&](StoreData& data) {
               StoreTableData& t = data.table(name_);
               // An upsert accepts an id already in use; insert() returns false for one, and the
               // failure then keeps the file from being written.
               if (!insert_only)
                   t.upsert(*canonical, std::move(doc));
               else if (!t.insert(*canonical, std::move(doc)))
                   return store_failure("Document with ID " + *canonical + " already exists");
               return Status::success();
           });
}

Status EnhancedTable::update(const Json& members, const std::vector<std::string>& ids) const
{
    if (!members.is_object())
        return last_status_ = store_failure("Document is not a Mapping");
    std::vector<std::string> canonical;
    if (auto status = canonical_ids(ids, canonical); !status)
        return last_status_ = status;
    return last_status_ = EnhancedDocumentStore::modify_file(path_, [&](StoreData& data) {
               StoreTableData& t = data.table(name_);
               // All ids are checked before the first upsert, so one missing id refuses the whole
               // update with no document touched.
               for (const auto& id : canonical)
                   if (!t.contains(id))
                       return store_failure("Document with ID " + id + " does not exist");
               for (const auto& id : canonical)
                   t.upsert(id, members);
               return Status::success();
           });
}

Status EnhancedTable::remove(const std::vector<std::string>& ids) const
{
    std::vector<std::string> canonical;
    if (auto status = canonical_ids(ids, canonical); !status)
        return last_status_ = status;
    return last_status_ = EnhancedDocumentStore::modify_file(path_, [&](StoreData& data) {
               StoreTableData* t = data.find_table_mutable(name_);
               // Nothing is removed until every id has passed, so an id listed twice passes both
               // times.
               for (const auto& id : canonical)
                   if (!t || !t->contains(id))
                       return store_failure("Document with ID " + id + " does not exist");
               if (t)  // no table is only possible for an empty list
                   t->remove_many(canonical);
               return Status::success();
           });
}

// Empties this table only; the file's other tables stay.
Status EnhancedTable::truncate() const
{
    return last_status_ = EnhancedDocumentStore::modify_file(path_, [&](StoreData& data) {
               data.table(name_).clear();
               return Status::success();
           });
}

Status EnhancedTable::upsert_multiple(std::vector<BatchDocument> docs, std::vector<std::string>* ids_written) const
{
    // Cleared first, so after any failure the caller finds no ids here.
    if (ids_written)
        ids_written->clear();
    if (docs.empty())
        return last_status_ = store_unchanged();
    // The canonical id of each document (nothing: skipped), checked before anything is read.
    std::vector<std::optional<std::string>> canonical;
    canonical.reserve(docs.size());
    for (const auto& d : docs) {
        if (!d.doc.is_object())
            return last_status_ = store_failure("Document is not a Mapping");
        if (!d.id) {
            // The empty entry keeps canonical[i] paired with docs[i]: ids 5, none, 7 give three
            // entries, and ids_written receives 5 and 7. The object check above still applies to a
            // document without an id.
            canonical.emplace_back();
            continue;
        }
        canonical.push_back(StoreTableData::canonical_id(*d.id));
        if (!canonical.back())
            return last_status_ = bad_id(*d.id);
    }
    std::vector<std::string> ids;
    ids.reserve(docs.size());
    last_status_ = EnhancedDocumentStore::modify_file(path_, [&](StoreData& data) {
        StoreTableData& t = data.table(name_);
        for (std::size_t i = 0; i < docs.size(); ++i) {
            if (!canonical[i])
                continue;
            t.upsert(*canonical[i], std::move(docs[i].doc));
            // Moved only after the upsert has used it. An id given twice is listed twice.
            ids.push_back(std::move(*canonical[i]));
        }
        return Status::success();
    });
    if (last_status_ && ids_written)
        *ids_written = std::move(ids);
    return last_status_;
}

}  // namespace merovan
