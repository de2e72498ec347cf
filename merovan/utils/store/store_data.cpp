/*
 * Scans a store file's text for the places of its tables, then parses a table's documents only
 * when that table is first needed. parse_text leaves one pending_ entry beside each tables_ entry,
 * and load_locked turns it into a built table, from the held text or from a byte range read again.
 * Lookups, tables() and serialization all pass through that step under load_mutex_. With the last
 * pending table built, the text and its owner are let go. Text the scan does not lay out is parsed
 * whole at once.
 */
#include "merovan/utils/store/store_data.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "merovan/utils/platform/usable_processors.h"

namespace merovan {

namespace {

// A table's documents, read from their own bytes on up to eight threads when
// there are enough of them to share; nothing when one does not parse.
// `text` holds the file's bytes from `base` on.
std::optional<std::vector<Json>> parse_documents(std::string_view text, std::size_t base,
                                                 const StoreTextScan::Table& table, std::string* error)
{
    const auto& docs = table.documents;
    constexpr std::size_t kBytesPerThread = 1u << 20;
    const std::size_t bytes = table.end - table.begin;
    // The smallest limit wins: 2.5 MiB holding 100 documents on 16 processors gives min(16, 8, 3,
    // 100) = 3. A table without documents gives 0 and takes the single-threaded branch.
    const std::size_t threads = std::min<std::size_t>(
        {UsableProcessors::count(), 8, bytes / kBytesPerThread + 1, docs.size()});
    std::vector<Json> out(docs.size());
    // Each slice writes to its own error slot and its own range of out, so the threads need no
    // lock.
    std::vector<std::string> errors(std::max<std::size_t>(threads, 1));
    auto work = [&](std::size_t slice, std::size_t from, std::size_t to) {
        try {
            for (std::size_t i = from; i < to; ++i) {
                // Document places count from the start of the file; base turns them into places in
                // text, which may hold this table alone.
                auto doc = JsonUtils::parse(text.substr(docs[i].begin - base, docs[i].end - docs[i].begin), &errors[slice]);
                if (!doc) {
                    if (errors[slice].empty())
                        errors[slice] = "a document does not parse";
                    return;
                }
                out[i] = std::move(*doc);
            }
        } catch (const std::exception& ex) {
            errors[slice] = ex.what();
        }
    };
    if (threads <= 1) {
        work(0, 0, docs.size());
    } else {
        // Slices of about equal bytes, each a run of whole documents in order.
        std::vector<std::size_t> bounds{0};
        // A slice may be empty. With bytes 0 to 300, three threads and documents ending at 90, 210
        // and 290, the targets are 100 and 200 and the bounds 0, 1, 1, 3: the middle slice gets
        // nothing and the last one two documents.
        for (std::size_t s = 1; s < threads; ++s) {
            const std::size_t target = table.begin + bytes * s / threads;
            std::size_t i = bounds.back();
            while (i < docs.size() && docs[i].end <= target)
                ++i;
            bounds.push_back(i);
        }
        bounds.push_back(docs.size());
        // Not registry workers: fork-join helpers, joined below before the function returns.
        std::vector<std::thread> helpers;
        std::size_t started = 1;
        try {
            for (; started < threads; ++started)
                helpers.emplace_back(work, started, bounds[started], bounds[started + 1]);
        } catch (const std::system_error&) {
            // No helper to be had: the rest is read here.
        }
        work(0, bounds[0], bounds[1]);
        // If the helper for slice 2 of 4 could not be started, started is still 2, and slices 2
        // and 3 are read on this thread.
        for (std::size_t s = started; s < threads; ++s)
            work(s, bounds[s], bounds[s + 1]);
        for (std::thread& helper : helpers)
            helper.join();
    }
    // Slices follow document order and stop at their first failure, so the error given is that of
    // the earliest bad document.
    for (const std::string& e : errors)
        if (!e.empty()) {
            if (error)
                *error = e;
            return std::nullopt;
        }
    return out;
}

// Fills t from a parsed table object, as the file's own order and ids give it.
bool fill_from_object(StoreTableData& t, Json& table, const std::string& name, std::string* error)
{
    if (!table.is_object()) {
        if (error)
            *error = "table " + name + " is not an object";
        return false;
    }
    for (auto& [id, doc] : table.get_ref<Json::object_t&>()) {
        auto canonical = StoreTableData::canonical_id(id);
        if (!canonical) {
            if (error)
                *error = "table " + name + " holds a document id that is not a whole number";
            return false;
        }
        t.set(*canonical, std::move(doc));
    }
    return true;
}

}  // namespace

std::optional<StoreData> StoreData::parse(std::string text, std::string* error)
{
    // The text goes to the heap under shared ownership, so views into it stay valid when the
    // StoreData is moved.
    auto owner = std::make_shared<const std::string>(std::move(text));
    return parse_text(owner, *owner, error);
}

std::optional<StoreData> StoreData::parse_file(std::shared_ptr<const MappedFile> file, std::filesystem::path path,
                                               std::string* error)
{
    const std::string_view text = file->text();
    const FileStamp stamp = file->stamp();
    auto data = parse_text(std::move(file), text, error);
    if (data) {
        data->origin_ = std::move(path);
        data->origin_stamp_ = stamp;
    }
    return data;
}

void StoreData::release_file() const
{
    // Data parsed from a string has no file to be read again from, so its text has to stay.
    if (origin_.empty())
        return;
    std::lock_guard guard(*load_mutex_);
    text_ = {};
    text_owner_.reset();
}

std::optional<StoreData> StoreData::parse_text(std::shared_ptr<const void> owner, std::string_view text,
                                               std::string* error)
{
    StoreData data;
    if (auto layout = StoreTextScan::scan(text)) {
        if (layout->empty())
            return data;
        data.text_owner_ = std::move(owner);
        data.text_ = text;
        for (auto& table : *layout) {
            // tables_ and pending_ grow in step: index i means the same table in both, and a
            // filled pending_ entry marks an empty placeholder in tables_.
            data.tables_.emplace_back(table.name, StoreTableData());
            data.pending_.emplace_back(std::move(table));
        }
        data.pending_count_ = data.pending_.size();
        return data;
    }
    // Text the scan does not lay out (damaged, or a table named twice): the
    // whole reader settles it and gives the reason.
    auto root = JsonUtils::parse(text, error);
    if (!root)
        return std::nullopt;
    if (!root->is_object()) {
        if (error)
            *error = "the file does not hold a JSON object";
        return std::nullopt;
    }
    for (auto& [name, table] : root->get_ref<Json::object_t&>())
        if (!fill_from_object(data.table(name), table, name, error))
            return std::nullopt;
    return data;
}

void StoreData::load_locked(std::size_t i) const
{
    if (i >= pending_.size() || !pending_[i])
        return;
    const StoreTextScan::Table& layout = *pending_[i];
    const std::string& name = tables_[i].first;
    StoreTableData built;
    std::string error;
    // The file's bytes of the table: in memory, or read again from the file
    // while it is still the one that was parsed.
    std::string_view region = text_;
    std::size_t base = 0;
    std::optional<std::string> again;
    if (!text_owner_) {
        // The places in layout fit only the bytes that were scanned, so a file with another stamp
        // ends the load instead of being cut at stale places.
        const auto now = FileStamp::of_path(origin_);
        if (origin_.empty() || !now || !(*now == origin_stamp_))
            throw DamagedTable("the file " + origin_.filename().string() + " changed while it was read");
        again = MappedFile::read_range(origin_, layout.begin, layout.end - layout.begin, &error);
        if (!again)
            throw DamagedTable(error);
        region = *again;
        // For a table that begins at file byte 5000, a document at 5040 now lies at 40 in region.
        base = layout.begin;
    }
    auto docs = parse_documents(region, base, layout, &error);
    if (!docs)
        throw DamagedTable("table " + name + " does not parse: " + error);
    bool repeated = false;
    for (std::size_t d = 0; d < docs->size() && !repeated; ++d) {
        auto canonical = StoreTableData::canonical_id(layout.documents[d].id);
        if (!canonical)
            throw DamagedTable("table " + name + " holds a document id that is not a whole number");
        if (built.contains(*canonical))
            repeated = true;
        else
            built.set(*canonical, std::move((*docs)[d]));
    }
    if (repeated) {
        // An id written twice: the table read whole decides which value stays where.
        built.clear();
        auto table = JsonUtils::parse(region.substr(layout.begin - base, layout.end - layout.begin), &error);
        if (!table || !fill_from_object(built, *table, name, &error))
            throw DamagedTable("table " + name + " does not parse: " + error);
    }
    // Up to here tables_ and pending_ are untouched: a table that threw is still pending, and the
    // next request for it tries again.
    tables_[i].second = std::move(built);
    // The log is attached after the fill, so that building a table is not noted as a change.
    tables_[i].second.track(log_, i);
    pending_[i].reset();
    if (--pending_count_ == 0) {
        pending_.clear();
        text_ = {};
        text_owner_.reset();
    }
}

void StoreData::load_all_tables() const
{
    // Tables are built one after another; the threads are shared out among the documents within
    // one table.
    std::lock_guard guard(*load_mutex_);
    for (std::size_t i = 0; pending_count_ > 0 && i < pending_.size(); ++i)
        load_locked(i);
}

const std::vector<std::pair<std::string, StoreTableData>>& StoreData::tables() const
{
    load_all_tables();
    return tables_;
}

std::optional<std::size_t> StoreData::index_of(std::string_view name) const
{
    // Looks at names alone, which a lazy build does not touch, so loaded_table can call it before
    // taking the lock.
    for (std::size_t i = 0; i < tables_.size(); ++i)
        if (tables_[i].first == name)
            return i;
    return std::nullopt;
}

// A table "a" with documents 1 and 2 gives five pieces: the glue {"a": {"1": and the first text,
// the glue , "2": and the second text, then the closing }}.
std::vector<std::string_view> StoreData::serialize_pieces(std::string& glue) const
{
    // First the glue and the place of every document text in the order of
    // the file; the views are taken once the glue no longer grows.
    struct Piece {
        const std::string* text;  // nullptr: glue from `from` to `to`
        std::size_t from;
        std::size_t to;
    };
    load_all_tables();
    std::vector<Piece> layout;
    glue.clear();
    std::size_t glue_from = 0;
    auto flush_glue = [&]() {
        if (glue.size() > glue_from)
            layout.push_back({nullptr, glue_from, glue.size()});
        glue_from = glue.size();
    };
    glue.push_back('{');
    bool first_table = true;
    for (const auto& [name, table] : tables_) {
        if (!first_table)
            glue.append(", ");
        first_table = false;
        JsonUtils::append_string(glue, name, true);
        glue.append(": {");
        bool first_doc = true;
        for (const auto& e : table.entries()) {
            if (!first_doc)
                glue.append(", ");
            first_doc = false;
            glue.push_back('"');
            glue.append(e.id);
            glue.append("\": ");
            const std::string& text = e.text();
            flush_glue();
            layout.push_back({&text, 0, text.size()});
        }
        glue.push_back('}');
    }
    glue.push_back('}');
    flush_glue();
    std::vector<std::string_view> pieces;
    pieces.reserve(layout.size());
    for (const Piece& p : layout)
        pieces.push_back(p.text ? std::string_view(*p.text) : std::string_view(glue).substr(p.from, p.to - p.from));
    return pieces;
}

StoreTableData* StoreData::loaded_table(std::string_view name) const
{
    const auto i = index_of(name);
    if (!i)
        return nullptr;
    std::lock_guard guard(*load_mutex_);
    load_locked(*i);
    return &tables_[*i].second;
}

const StoreTableData* StoreData::find_table(std::string_view name) const
{
    return loaded_table(name);
}

StoreTableData* StoreData::find_table_mutable(std::string_view name)
{
    return loaded_table(name);
}

StoreTableData& StoreData::table(std::string_view name)
{
    if (auto* t = find_table_mutable(name))
        return *t;
    // Growing tables_ may move the tables in memory, so pointers and references got from earlier
    // lookups may no longer be used.
    tables_.emplace_back(std::string(name), StoreTableData());
    // An empty entry says the new table needs no building and keeps both vectors in step.
    if (!pending_.empty())
        pending_.emplace_back();
    tables_.back().second.track(log_, tables_.size() - 1);
    return tables_.back().second;
}

void StoreData::track_changes(StoreChangeLog* log)
{
    log_ = log;
    // Tables from this index on count as new: with 3 tables now, a table added later has index 3
    // or more.
    if (log)
        log->tables_before = tables_.size();
    for (std::size_t i = 0; i < tables_.size(); ++i)
        tables_[i].second.track(log, i);
}

}  // namespace merovan
