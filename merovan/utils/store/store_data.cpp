#include "merovan/utils/store/store_data.h"

namespace merovan {

std::optional<StoreData> StoreData::parse(std::string_view text, std::string* error)
{
    StoreData data;
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return data;
    auto root = JsonUtils::parse(text, error);
    if (!root)
        return std::nullopt;
    if (!root->is_object()) {
        if (error)
            *error = "the file does not hold a JSON object";
        return std::nullopt;
    }
    for (auto& [name, table] : root->get_ref<Json::object_t&>()) {
        if (!table.is_object()) {
            if (error)
                *error = "table " + name + " is not an object";
            return std::nullopt;
        }
        StoreTableData& t = data.table(name);
        for (auto& [id, doc] : table.get_ref<Json::object_t&>()) {
            auto canonical = StoreTableData::canonical_id(id);
            if (!canonical) {
                if (error)
                    *error = "table " + name + " holds a document id that is not a whole number";
                return std::nullopt;
            }
            t.set(*canonical, std::move(doc));
        }
    }
    return data;
}

std::vector<std::string_view> StoreData::serialize_pieces(std::string& glue) const
{
    // First the glue and the place of every document text in the order of
    // the file; the views are taken once the glue no longer grows.
    struct Piece {
        const std::string* text;  // nullptr: glue from `from` to `to`
        std::size_t from;
        std::size_t to;
    };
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
            if (!e.text_valid) {
                e.text.clear();
                JsonUtils::dump_to(e.text, e.doc, JsonUtils::Form::Store);
                e.text_valid = true;
            }
            flush_glue();
            layout.push_back({&e.text, 0, e.text.size()});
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

const StoreTableData* StoreData::find_table(std::string_view name) const
{
    for (const auto& [n, t] : tables_)
        if (n == name)
            return &t;
    return nullptr;
}

StoreTableData* StoreData::find_table_mutable(std::string_view name)
{
    for (auto& [n, t] : tables_)
        if (n == name)
            return &t;
    return nullptr;
}

StoreTableData& StoreData::table(std::string_view name)
{
    if (auto* t = find_table_mutable(name))
        return *t;
    tables_.emplace_back(std::string(name), StoreTableData());
    return tables_.back().second;
}

}  // namespace merovan
