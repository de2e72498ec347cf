/*
 * Reads, builds and updates the JSON record of one mail account through static functions that keep
 * no state of their own. The readers answer with a default when a port or security type is absent
 * or unusable, so callers need no checks first. The two updaters change the caller's JSON in
 * place: one folds in a server's mailbox list and relies on the default-mailbox test to decide
 * what may be dropped, the other copies in tokens and reports whether anything changed.
 */
#include "merovan/models/accounts/mail_account_record.h"
#include "merovan/utils/base/qt_text_utils.h"

#include <QString>

#include <charconv>
#include <vector>

namespace merovan {

Json MailAccountRecord::default_inbox()
{
    return Json{{"active", 1},
                {"source", "Receiver"},
                {"display_name", "inbox"},
                {"normalized_name", INBOX},
                {"is_default", 1}};
}

Json MailAccountRecord::default_sent()
{
    return Json{
        {"active", 0}, {"source", "Sender"}, {"display_name", "sent"}, {"normalized_name", SENT}, {"is_default", 1}};
}

Json MailAccountRecord::default_mailboxes()
{
    Json mailboxes = Json::object();
    mailboxes[std::string(INBOX)] = default_inbox();
    mailboxes[std::string(SENT)] = default_sent();
    return mailboxes;
}

int MailAccountRecord::port(const Json& account)
{
    const Json* value = JsonUtils::find(account, "port");
    if (!value)
        return DEFAULT_PORT;
    if (value->is_number_integer()) {
        const auto n = value->get<long long>();
        return n > 0 && n <= 65535 ? static_cast<int>(n) : DEFAULT_PORT;
    }
    if (value->is_string()) {
        // Trimming comes first because from_chars rejects leading spaces, and the end-pointer
        // check below refuses trailing ones.
        const std::string text = QString::fromStdString(value->get<std::string>()).trimmed().toStdString();
        int n = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The whole text must be a number in range: " 143 " gives 143, while "993x", "+993" and
        // "70000" fall back to 993.
        if (ec == std::errc() && ptr == text.data() + text.size() && n > 0 && n <= 65535)
            return n;
    }
    return DEFAULT_PORT;
}

std::string MailAccountRecord::security_type(const Json& account)
{
    const std::string value = JsonUtils::get_string(account, "security_type");
    return value.empty() ? std::string(DEFAULT_SECURITY_TYPE) : value;
}

bool MailAccountRecord::is_active(const Json& account)
{
    if (!account.is_object())
        return false;
    if (!JsonUtils::has_text(account, "app_password") && !JsonUtils::has_text(account, "access_token"))
        return false;
    // Exact comparison, so a status other than "Inactive" leaves an account with a credential
    // active.
    return JsonUtils::get_string(account, "status") != STATUS_INACTIVE;
}

bool MailAccountRecord::is_default_mailbox(std::string_view key, const Json& entry)
{
    const QString upper = QtTextUtils::from_utf8(key).toUpper();
    if (upper == QLatin1String(INBOX.data(), INBOX.size()) || upper == QLatin1String(SENT.data(), SENT.size()))
        return true;
    const Json* mark = JsonUtils::find(entry, "is_default");
    if (!mark)
        return false;
    if (mark->is_boolean())
        return mark->get<bool>();
    // A numeric mark counts when it equals 1, as integer or float; the text "1" does not.
    return mark->is_number() && mark->get<double>() == 1.0;
}

void MailAccountRecord::merge_server_mailboxes(Json& mailboxes, const Json& server_mailboxes)
{
    if (!mailboxes.is_object())
        mailboxes = Json::object();
    if (!server_mailboxes.is_object())
        return;
    // Keys are collected first and erased after the loop, since erasing while iterating would
    // invalidate the iterator. With INBOX, WORK and OLD stored and WORK and NEW listed, OLD goes,
    // INBOX stays as a default and NEW is added.
    std::vector<std::string> stale;
    for (auto& [key, entry] : mailboxes.items()) {
        if (const Json* listed = JsonUtils::find(server_mailboxes, key)) {
            if (const Json* server_id = JsonUtils::find(*listed, "server_id")) {
                if (!entry.is_object())
                    entry = Json::object();
                entry["server_id"] = *server_id;
            }
        } else if (!is_default_mailbox(key, entry)) {
            stale.push_back(key);
        }
    }
    for (const std::string& key : stale)
        mailboxes.erase(key);
    for (const auto& [key, entry] : server_mailboxes.items())
        if (!mailboxes.contains(key))
            mailboxes[key] = entry;
}

bool MailAccountRecord::apply_tokens(Json& account, const Json& tokens)
{
    if (!account.is_object() || !tokens.is_object())
        return false;
    bool changed = false;
    for (const auto& [key, value] : tokens.items()) {
        if (key == "refresh_token" && !(value.is_string() && !value.get_ref<const std::string&>().empty()))
            continue;
        // Looked up afresh for each token, as inserting a key may move the stored values and leave
        // an older pointer dangling.
        Json* stored = JsonUtils::find(account, key);
        if (stored && *stored == value)
            continue;
        account[key] = value;
        changed = true;
    }
    return changed;
}

}  // namespace merovan
