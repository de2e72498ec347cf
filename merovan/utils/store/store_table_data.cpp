#include "merovan/utils/store/store_table_data.h"

#include <algorithm>
#include <unordered_set>

namespace merovan {

std::optional<std::string> StoreTableData::canonical_id(std::string_view id)
{
    if (id.empty() || id.size() > 4096)
        return std::nullopt;
    if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto first = id.find_first_not_of('0');
    if (first == std::string_view::npos)
        return std::string("0");
    return std::string(id.substr(first));
}

const Json* StoreTableData::get(std::string_view id) const
{
    auto it = index_.find(std::string(id));
    return it == index_.end() ? nullptr : &entries_[it->second].body->doc;
}

const std::string& StoreTableData::Document::store_text() const
{
    if (!text_valid) {
        text.clear();
        JsonUtils::dump_to(text, doc, JsonUtils::Form::Store);
        text_valid = true;
    }
    return text;
}

std::shared_ptr<StoreTableData::Document> StoreTableData::make_document(Json doc, std::string text, bool text_valid)
{
    return std::make_shared<Document>(Document{std::move(doc), std::move(text), text_valid});
}

StoreTableData::Document& StoreTableData::own(Entry& e)
{
    if (e.body.use_count() > 1)
        e.body = make_document(e.body->doc);
    e.body->text_valid = false;
    return *e.body;
}

Json* StoreTableData::get_mutable(std::string_view id)
{
    auto it = index_.find(std::string(id));
    if (it == index_.end())
        return nullptr;
    Document& own_doc = own(entries_[it->second]);
    note(StoreChangeLog::Kind::Put, id);
    return &own_doc.doc;
}

void StoreTableData::place(const std::string& id, std::shared_ptr<Document> body)
{
    if (auto it = index_.find(id); it != index_.end()) {
        entries_[it->second].body = std::move(body);
        return;
    }
    index_.emplace(id, entries_.size());
    entries_.push_back(Entry{id, std::move(body)});
}

void StoreTableData::upsert(const std::string& id, Json doc)
{
    note(StoreChangeLog::Kind::Put, id);
    auto it = index_.find(id);
    if (it == index_.end())
        return place(id, make_document(std::move(doc)));
    Document& own_doc = own(entries_[it->second]);
    if (!own_doc.doc.is_object() || !doc.is_object()) {
        own_doc.doc = std::move(doc);
        return;
    }
    auto& stored = own_doc.doc.get_ref<Json::object_t&>();
    for (auto& member : doc.get_ref<Json::object_t&>()) {
        if (auto found = stored.find(member.first); found != stored.end())
            found->second = std::move(member.second);
        else
            stored.emplace_back(std::move(member.first), std::move(member.second));
    }
}

void StoreTableData::set(const std::string& id, Json doc)
{
    note(StoreChangeLog::Kind::Put, id);
    place(id, make_document(std::move(doc)));
}

void StoreTableData::set(const std::string& id, Json doc, std::string store_text)
{
    note(StoreChangeLog::Kind::Put, id);
    place(id, make_document(std::move(doc), std::move(store_text), true));
}

void StoreTableData::share(const std::string& id, const StoreTableData& holder)
{
    auto it = holder.index_.find(id);
    if (it == holder.index_.end())
        return;
    note(StoreChangeLog::Kind::Put, id);
    place(id, holder.entries_[it->second].body);
}

bool StoreTableData::insert(const std::string& id, Json doc)
{
    if (index_.count(id))
        return false;
    note(StoreChangeLog::Kind::Put, id);
    place(id, make_document(std::move(doc)));
    return true;
}

bool StoreTableData::remove(std::string_view id)
{
    auto it = index_.find(std::string(id));
    if (it == index_.end())
        return false;
    note(StoreChangeLog::Kind::Remove, id);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
    rebuild_index();
    return true;
}

std::size_t StoreTableData::remove_many(const std::vector<std::string>& ids)
{
    std::unordered_set<std::string> doomed;
    for (const auto& id : ids)
        if (index_.count(id))
            doomed.insert(id);
    if (doomed.empty())
        return 0;
    for (const auto& id : doomed)
        note(StoreChangeLog::Kind::Remove, id);
    std::erase_if(entries_, [&](const Entry& e) { return doomed.count(e.id) != 0; });
    rebuild_index();
    return doomed.size();
}

void StoreTableData::clear()
{
    note(StoreChangeLog::Kind::Clear, {});
    entries_.clear();
    index_.clear();
}

const std::string* StoreTableData::store_text(std::string_view id) const
{
    auto it = index_.find(std::string(id));
    if (it == index_.end())
        return nullptr;
    return &entries_[it->second].text();
}

void StoreTableData::rebuild_index()
{
    index_.clear();
    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i)
        index_.emplace(entries_[i].id, i);
}

}  // namespace merovan
