/*
 * Converts mailbox entries between stored JSON and MailboxRecord, and keeps the ordered list of
 * identifiers and names. Reading is lenient, with defaults for members of the wrong kind, and
 * active_mailboxes builds on it to pick the entries to download.
 */
#include "merovan/models/mail/mailbox_record.h"

namespace merovan {

namespace {

// Reads a flag stored in different kinds: 1, true and "1" all give 1, while "2", 1.5 and a missing
// member give 0.
int int_member(const Json& entry, std::string_view key)
{
    const Json* value = JsonUtils::find(entry, key);
    if (!value)
        return 0;
    if (value->is_number_integer())
        return value->get<int>();
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        return text == "1" ? 1 : 0;
    }
    return 0;
}

}  // namespace

MailboxRecord MailboxRecord::from_json(const Json& entry)
{
    MailboxRecord record;
    // Something other than an object gives a default record, whose active is 0, so
    // active_mailboxes leaves it out.
    if (!entry.is_object())
        return record;
    if (const Json* id = JsonUtils::find(entry, "server_id"); id && id->is_string())
        record.server_id = id->get<std::string>();
    record.active = int_member(entry, "active");
    record.is_default = int_member(entry, "is_default");
    record.source = JsonUtils::get_string(entry, "source");
    record.display_name = JsonUtils::get_string(entry, "display_name");
    record.normalized_name = JsonUtils::get_string(entry, "normalized_name");
    return record;
}

Json MailboxRecord::to_json() const
{
    Json out = Json::object();
    if (server_id)
        out["server_id"] = *server_id;
    // Written even when 0, unlike the members below, so a stored entry states whether it is
    // selected.
    out["active"] = active;
    if (is_default)
        out["is_default"] = is_default;
    if (!source.empty())
        out["source"] = source;
    if (!display_name.empty())
        out["display_name"] = display_name;
    if (!normalized_name.empty())
        out["normalized_name"] = normalized_name;
    return out;
}

MailboxSelection active_mailboxes(const Json& mailboxes)
{
    MailboxSelection out;
    if (!mailboxes.is_object())
        return out;
    for (const auto& [key, entry] : mailboxes.items()) {
        MailboxRecord record = MailboxRecord::from_json(entry);
        // Exactly 1 is asked for; another integer, such as 2, does not select the mailbox.
        if (record.active == 1)
            out.emplace_back(key, std::move(record));
    }
    return out;
}

void MailboxList::set(std::string id, std::string name)
{
    // A linear search instead of a map keeps the order of insertion: setting a, b and then a again
    // leaves a first, with its new name.
    for (auto& entry : entries_) {
        if (entry.first == id) {
            entry.second = std::move(name);
            return;
        }
    }
    entries_.emplace_back(std::move(id), std::move(name));
}

// The pointer leads into the list, so a later set() may leave it dangling.
const std::string* MailboxList::find(std::string_view id) const
{
    for (const auto& entry : entries_)
        if (entry.first == id)
            return &entry.second;
    return nullptr;
}

Json MailboxList::to_json() const
{
    Json out = Json::object();
    for (const auto& [id, name] : entries_)
        out[id] = name;
    return out;
}

}  // namespace merovan
