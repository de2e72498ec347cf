#include "merovan/controllers/registration/mail_account_editor.h"

#include <QString>

#include <algorithm>
#include <charconv>

#include "merovan/models/accounts/mail_account_record.h"
#include "merovan/models/dte/dte_catalog_model.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace {

using Provider = MailProviderSettings;

std::optional<int> port_number(std::string_view text)
{
    const std::string trimmed =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
    if (trimmed.empty() || trimmed.size() > 9 ||
        !std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    return value;
}

std::string text_of(const Json& object, std::string_view key)
{
    return JsonUtils::get_string(object, key);
}

bool is_active_flag(const Json& entry)
{
    const Json* active = JsonUtils::find(entry, "active");
    return active && JsonUtils::is_truthy(*active);
}

std::string selection_member(std::string_view scope)
{
    return scope == MailAccountEditor::SALES ? "dte_types_sales" : "dte_types_purchases";
}

}  // namespace

MailAccountEditor::MailAccountEditor(const MailProviderSettings& settings) : settings_(settings) {}

bool MailAccountEditor::has_node(std::string_view address) const
{
    return std::find(nodes_.begin(), nodes_.end(), address) != nodes_.end();
}

const Json* MailAccountEditor::account(std::string_view address) const
{
    const Json* entry = JsonUtils::find(accounts_, address);
    return entry && entry->is_object() ? entry : nullptr;
}

Json* MailAccountEditor::mutable_account(std::string_view address)
{
    Json* entry = JsonUtils::find(accounts_, address);
    return entry && entry->is_object() ? entry : nullptr;
}

void MailAccountEditor::select(std::optional<std::string> address)
{
    selected_ = std::move(address);
}

std::string MailAccountEditor::clean_address(std::string_view address)
{
    return QString::fromStdString(UtilsModel::sanitize_string(address)).toLower().toStdString();
}

std::string MailAccountEditor::clean_password(std::string_view password)
{
    return UtilsModel::sanitize_string(password);
}

MailAccountForm MailAccountEditor::add_defaults()
{
    MailAccountForm form;
    form.status = std::string(MailAccountRecord::STATUS_INACTIVE);
    return form;
}

std::string MailAccountEditor::method_of(const MailAccountForm& form)
{
    return form.method == Provider::APP_PASSWORD ? std::string(Provider::APP_PASSWORD) : std::string(Provider::OAUTH2);
}

MailAccountForm MailAccountEditor::form_of(std::string_view address) const
{
    MailAccountForm form = add_defaults();
    const Json* entry = account(address);
    if (!entry)
        return form;
    form.provider = text_of(*entry, "email_provider");
    form.address = text_of(*entry, "email");
    if (form.address.empty())
        form.address = std::string(address);
    form.app_password = text_of(*entry, "app_password");
    form.method = text_of(*entry, "authentication_method");
    form.status = text_of(*entry, "status");
    if (form.status.empty())
        form.status = std::string(MailAccountRecord::STATUS_INACTIVE);
    if (const Json* mailboxes = JsonUtils::find(*entry, "mailboxes"); mailboxes && mailboxes->is_object()) {
        if (const Json* inbox = JsonUtils::find(*mailboxes, MailAccountRecord::INBOX)) {
            form.inbox = is_active_flag(*inbox);
            form.inbox_source = JsonUtils::get_string(*inbox, "source", "Receiver");
        }
        if (const Json* sent = JsonUtils::find(*mailboxes, MailAccountRecord::SENT)) {
            form.sent = is_active_flag(*sent);
            form.sent_source = JsonUtils::get_string(*sent, "source", "Sender");
        }
    }
    if (form.provider == Provider::OTHER) {
        form.has_other_fields = true;
        form.server = text_of(*entry, "imap_server");
        form.port = std::to_string(MailAccountRecord::port(*entry));
        form.security = MailAccountRecord::security_type(*entry);
    }
    return form;
}

std::optional<MailAccountEditor::ProviderSettings> MailAccountEditor::provider_settings(
    const MailAccountForm& form) const
{
    ProviderSettings out;
    if (form.provider.empty())
        return out;
    out.provider = form.provider;
    if (form.provider == Provider::OTHER) {
        out.server = UtilsModel::sanitize_string(form.server);
        out.port_text = QString::fromStdString(form.port).trimmed().toStdString();
        out.security = form.security.empty() ? std::string(MailAccountRecord::DEFAULT_SECURITY_TYPE) : form.security;
        if (!out.port_text.empty()) {
            out.port = port_number(out.port_text);
            if (!out.port)
                return std::nullopt;
        }
        return out;
    }
    if (const Provider::Provider* known = settings_.provider(form.provider)) {
        out.server = known->imap_server;
        out.port = known->port;
        out.port_text = std::to_string(known->port);
    }
    return out;
}

Json MailAccountEditor::default_mailboxes_from(const MailAccountForm& form, bool inbox_always)
{
    Json mailboxes = MailAccountRecord::default_mailboxes();
    mailboxes[std::string(MailAccountRecord::INBOX)]["active"] = inbox_always || form.inbox ? 1 : 0;
    mailboxes[std::string(MailAccountRecord::INBOX)]["source"] = form.inbox_source;
    mailboxes[std::string(MailAccountRecord::SENT)]["active"] = form.sent ? 1 : 0;
    mailboxes[std::string(MailAccountRecord::SENT)]["source"] = form.sent_source;
    return mailboxes;
}

void MailAccountEditor::apply_default_boxes(Json& mailboxes, const MailAccountForm& form)
{
    auto apply = [&](std::string_view key, bool active, const std::string& source) {
        Json& entry = mailboxes[std::string(key)];
        if (!entry.is_object())
            entry = key == MailAccountRecord::INBOX ? MailAccountRecord::default_inbox()
                                                    : MailAccountRecord::default_sent();
        entry["active"] = active ? 1 : 0;
        entry["source"] = source;
        entry["is_default"] = 1;
    };
    apply(MailAccountRecord::INBOX, form.inbox, form.inbox_source);
    apply(MailAccountRecord::SENT, form.sent, form.sent_source);
}

void MailAccountEditor::ensure_dte_types(Json& account)
{
    for (const char* member : {"dte_types_purchases", "dte_types_sales"}) {
        const Json* selection = JsonUtils::find(account, member);
        if (!selection || !selection->is_object() || selection->empty())
            account[member] = DteCatalogModel::dte_types_default_selection();
    }
}

void MailAccountEditor::save_back(const MailAccountForm& form)
{
    if (form.provider.empty() || !selected_)
        return;
    const std::string address = *selected_;
    Json entry = account(address) ? *account(address) : Json::object();
    entry["email_provider"] = form.provider;
    entry["email"] = address;
    entry["app_password"] = clean_password(form.app_password);
    if (form.provider == Provider::OTHER) {
        if (form.has_other_fields) {
            entry["imap_server"] = UtilsModel::sanitize_string(form.server);
            // No check runs here: a port that is not a number leaves the stored one.
            if (const auto port = port_number(form.port))
                entry["port"] = *port;
            entry["security_type"] = form.security.empty() ? std::string(MailAccountRecord::DEFAULT_SECURITY_TYPE)
                                                           : form.security;
        }
    } else if (const Provider::Provider* known = settings_.provider(form.provider)) {
        entry["imap_server"] = known->imap_server;
        entry["port"] = known->port;
        entry.erase("security_type");
    }
    entry["status"] =
        form.status == MailAccountRecord::STATUS_ACTIVE ? MailAccountRecord::STATUS_ACTIVE : MailAccountRecord::STATUS_INACTIVE;
    entry["authentication_method"] =
        form.method == Provider::OAUTH2 ? std::string(Provider::OAUTH2) : std::string(Provider::APP_PASSWORD);
    if (Json* mailboxes = JsonUtils::find(entry, "mailboxes"); mailboxes && mailboxes->is_object())
        apply_default_boxes(*mailboxes, form);
    accounts_[address] = std::move(entry);
}

std::optional<std::string> MailAccountEditor::validate(std::string_view provider, std::string_view address,
                                                       std::string_view password, std::string_view method,
                                                       std::string_view access_token, std::string_view server,
                                                       std::string_view port, std::string_view status) const
{
    const bool server_and_port = !server.empty() && !port.empty();
    if (provider == Provider::OTHER && !server_and_port)
        return "add_email_account_required_fields";
    if (address.empty() || address.find('@') == std::string_view::npos)
        return "invalid_email";
    if (status == MailAccountRecord::STATUS_ACTIVE) {
        const bool credential = (method == Provider::APP_PASSWORD && !password.empty()) ||
                                (method == Provider::OAUTH2 && !access_token.empty());
        if (provider.empty() || !server_and_port || !credential)
            return "add_email_account_required_fields";
    }
    if (provider == Provider::OTHER && (settings_.is_microsoft_address(address) || settings_.is_microsoft_host(server)))
        return "other_email_provider_cannot_be_microsoft";
    return std::nullopt;
}

MailAccountEdit MailAccountEditor::add(const MailAccountForm& form)
{
    const std::string address = clean_address(form.address);
    const std::string password = clean_password(form.app_password);
    const std::string status =
        form.status == MailAccountRecord::STATUS_ACTIVE ? std::string(MailAccountRecord::STATUS_ACTIVE)
                                                        : std::string(MailAccountRecord::STATUS_INACTIVE);
    const std::string method = method_of(form);
    const std::optional<ProviderSettings> settings = provider_settings(form);
    if (!settings)
        return MailAccountEdit::refused("port_must_be_numeric");
    if (address.empty())
        return MailAccountEdit::refused("add_email_account_required_fields");

    // An entry without a node is what a sign-in left for this address.
    Json tokens = Json::object();
    if (const Json* pending = account(address); pending && !has_node(address))
        for (const char* key : {"access_token", "expires_at", "refresh_token"})
            if (const Json* value = JsonUtils::find(*pending, key))
                tokens[key] = *value;
    if (auto refusal = validate(settings->provider, address, password, method, JsonUtils::get_string(tokens, "access_token"),
                                settings->server, settings->port_text, status))
        return MailAccountEdit::refused(*refusal);
    if (has_node(address))
        return MailAccountEdit::refused("email_account_already_exists");

    Json record = Json::object();
    record["email"] = address;
    record["email_provider"] = settings->provider;
    record["authentication_method"] = method;
    record["app_password"] = password;
    record["imap_server"] = settings->server;
    record["port"] = settings->port.value_or(MailAccountRecord::DEFAULT_PORT);
    if (settings->provider == Provider::OTHER)
        record["security_type"] = settings->security;
    record["status"] = status;
    for (const auto& [key, value] : tokens.items())
        record[key] = value;
    Json mailboxes = Json::object();
    if (const Json* pending = account(address))
        if (const Json* known = JsonUtils::find(*pending, "mailboxes"); known && known->is_object())
            mailboxes = *known;
    const Json defaults = default_mailboxes_from(form, true);
    for (const auto& [key, value] : defaults.items())
        mailboxes[key] = value;
    record["mailboxes"] = std::move(mailboxes);
    record["dte_types_purchases"] = DteCatalogModel::dte_types_default_selection();
    record["dte_types_sales"] = DteCatalogModel::dte_types_default_selection();
    accounts_[address] = std::move(record);
    nodes_.push_back(address);

    MailAccountEdit edit;
    edit.address = address;
    edit.added = true;
    return edit;
}

void MailAccountEditor::enter_stored(const Json& stored)
{
    if (!stored.is_object())
        return;
    Json record = stored;
    const std::string address = clean_address(text_of(stored, "email"));
    if (address.empty())
        return;
    record["email"] = address;
    const std::string provider = text_of(stored, "email_provider");
    if (const Provider::Provider* known = settings_.provider(provider)) {
        record["imap_server"] = known->imap_server;
        record["port"] = known->port;
    } else if (record.contains("port")) {
        record["port"] = MailAccountRecord::port(record);
    }
    const Json* mailboxes = JsonUtils::find(record, "mailboxes");
    if (!mailboxes || !mailboxes->is_object())
        record["mailboxes"] = MailAccountRecord::default_mailboxes();
    ensure_dte_types(record);
    accounts_[address] = std::move(record);
    if (!has_node(address))
        nodes_.push_back(address);
}

void MailAccountEditor::rename_key(const std::string& from, const std::string& to)
{
    // The renamed account keeps its place in the table and in the tree.
    Json renamed = Json::object();
    for (auto& [key, value] : accounts_.items()) {
        if (key == to)
            continue;
        renamed[key == from ? to : key] = std::move(value);
    }
    accounts_ = std::move(renamed);
    std::replace(nodes_.begin(), nodes_.end(), from, to);
}

MailAccountEdit MailAccountEditor::fold(const MailAccountForm& form, bool form_built)
{
    const std::string typed = clean_address(form.address);
    MailAccountEdit edit;
    edit.address = typed;
    if (!form_built || (typed.empty() && !selected_))
        return edit;
    const bool editing = selected_ && has_node(*selected_);
    const std::string target = editing ? *selected_ : typed;

    const std::optional<ProviderSettings> settings = provider_settings(form);
    if (!settings)
        return MailAccountEdit::refused("port_must_be_numeric");
    if (typed != target && has_node(typed))
        return MailAccountEdit::refused("email_account_already_exists");

    const std::string method = method_of(form);
    const std::string status =
        form.status == MailAccountRecord::STATUS_ACTIVE ? std::string(MailAccountRecord::STATUS_ACTIVE)
                                                        : std::string(MailAccountRecord::STATUS_INACTIVE);
    const std::string password = clean_password(form.app_password);
    const Json* existing = account(target);
    const std::string token = existing ? text_of(*existing, "access_token") : std::string();
    if (auto refusal =
            validate(settings->provider, typed, password, method, token, settings->server, settings->port_text, status))
        return MailAccountEdit::refused(*refusal);

    Json entry = existing ? *existing : Json::object();
    entry["email_provider"] = settings->provider;
    entry["imap_server"] = settings->server;
    entry["port"] = settings->port.value_or(MailAccountRecord::DEFAULT_PORT);
    if (settings->provider == Provider::OTHER)
        entry["security_type"] = settings->security;
    else
        entry.erase("security_type");
    entry["email"] = typed;
    entry["app_password"] = password;
    entry["status"] = status;
    entry["authentication_method"] = method;
    Json* mailboxes = JsonUtils::find(entry, "mailboxes");
    if (mailboxes && mailboxes->is_object() && !mailboxes->empty())
        apply_default_boxes(*mailboxes, form);
    else
        entry["mailboxes"] = default_mailboxes_from(form, true);
    accounts_[target] = std::move(entry);

    if (!has_node(target)) {
        ensure_dte_types(accounts_[target]);
        nodes_.push_back(target);
        selected_ = target;
        edit.added = true;
        return edit;
    }
    if (typed != target) {
        rename_key(target, typed);
        link_removals_.push_back(target);
        selected_ = typed;
        edit.renamed_from = target;
    }
    return edit;
}

void MailAccountEditor::remove(std::string_view address)
{
    const std::string key(address);
    accounts_.erase(key);
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), key), nodes_.end());
    if (selected_ == key)
        selected_.reset();
    link_removals_.push_back(key);
}

std::vector<std::string> MailAccountEditor::take_link_removals()
{
    std::vector<std::string> out;
    for (std::string& address : link_removals_)
        if (!account(address) && std::find(out.begin(), out.end(), address) == out.end())
            out.push_back(std::move(address));
    link_removals_.clear();
    return out;
}

std::optional<std::string> MailAccountEditor::detect_provider(std::string_view address,
                                                              std::string_view chosen_provider) const
{
    if (!chosen_provider.empty() && selected_)
        return std::nullopt;
    std::optional<std::string> provider = settings_.detect_provider(address);
    if (!provider || *provider == chosen_provider)
        return std::nullopt;
    return provider;
}

std::optional<std::string> MailAccountEditor::status_from_password(std::string_view password)
{
    if (password.empty())
        return std::nullopt;
    const qsizetype length = QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size())).size();
    return length > 3 ? std::string(MailAccountRecord::STATUS_ACTIVE) : std::string(MailAccountRecord::STATUS_INACTIVE);
}

bool MailAccountEditor::set_default_mailbox_flags(bool inbox, bool sent)
{
    if (!inbox && !sent)
        inbox = true;
    if (!selected_)
        return inbox;
    Json* entry = mutable_account(*selected_);
    if (!entry)
        return inbox;
    Json& mailboxes = (*entry)["mailboxes"];
    if (!mailboxes.is_object())
        mailboxes = MailAccountRecord::default_mailboxes();
    for (const auto& [key, active] : {std::pair{MailAccountRecord::INBOX, inbox}, std::pair{MailAccountRecord::SENT, sent}}) {
        Json& box = mailboxes[std::string(key)];
        if (!box.is_object())
            box = key == MailAccountRecord::INBOX ? MailAccountRecord::default_inbox() : MailAccountRecord::default_sent();
        box["active"] = active ? 1 : 0;
    }
    return inbox;
}

std::vector<MailboxRuleRow> MailAccountEditor::mailbox_rows(std::string_view address, std::string_view inbox_text,
                                                            std::string_view sent_text) const
{
    std::vector<MailboxRuleRow> rows;
    const Json* entry = account(address);
    const Json* mailboxes = entry ? JsonUtils::find(*entry, "mailboxes") : nullptr;
    if (!mailboxes || !mailboxes->is_object())
        return rows;
    for (const auto& [key, value] : mailboxes->items()) {
        std::string shown = key == MailAccountRecord::INBOX ? std::string(inbox_text)
                            : key == MailAccountRecord::SENT ? std::string(sent_text)
                                                              : key;
        if (std::any_of(rows.begin(), rows.end(), [&](const MailboxRuleRow& r) { return r.shown == shown; }))
            continue;
        rows.push_back({key, std::move(shown), is_active_flag(value)});
    }
    return rows;
}

bool MailAccountEditor::needs_server_listing(std::string_view address) const
{
    const Json* entry = account(address);
    const Json* mailboxes = entry ? JsonUtils::find(*entry, "mailboxes") : nullptr;
    return !mailboxes || !mailboxes->is_object() || mailboxes->size() <= 2;
}

std::optional<std::string> MailAccountEditor::listing_refusal(std::string_view address) const
{
    const Json* entry = account(address);
    if (!entry)
        return std::nullopt;
    if (!JsonUtils::has_text(*entry, "email_provider"))
        return "email_provider_not_found";
    if (text_of(*entry, "status") != MailAccountRecord::STATUS_ACTIVE)
        return "email_account_inactive";
    if (!JsonUtils::has_text(*entry, "app_password") && !JsonUtils::has_text(*entry, "access_token"))
        return "missing_email_account_credentials";
    return std::nullopt;
}

void MailAccountEditor::merge_server_mailboxes(std::string_view address, const Json& server_mailboxes)
{
    if (Json* entry = mutable_account(address))
        MailAccountRecord::merge_server_mailboxes((*entry)["mailboxes"], server_mailboxes);
}

std::optional<int> MailAccountEditor::toggle_mailbox(std::string_view address, std::string_view key)
{
    Json* entry = mutable_account(address);
    Json* mailboxes = entry ? JsonUtils::find(*entry, "mailboxes") : nullptr;
    Json* box = mailboxes ? JsonUtils::find(*mailboxes, key) : nullptr;
    if (!box || !box->is_object())
        return std::nullopt;
    const int value = is_active_flag(*box) ? 0 : 1;
    (*box)["active"] = value;
    return value;
}

void MailAccountEditor::set_all_mailboxes(std::string_view address, bool active)
{
    Json* entry = mutable_account(address);
    Json* mailboxes = entry ? JsonUtils::find(*entry, "mailboxes") : nullptr;
    if (!mailboxes || !mailboxes->is_object())
        return;
    for (auto& [key, box] : mailboxes->items())
        if (box.is_object())
            box["active"] = active ? 1 : 0;
}

std::vector<std::string> MailAccountEditor::active_mailboxes(std::string_view address) const
{
    std::vector<std::string> out;
    const Json* entry = account(address);
    const Json* mailboxes = entry ? JsonUtils::find(*entry, "mailboxes") : nullptr;
    if (!mailboxes || !mailboxes->is_object())
        return out;
    for (const auto& [key, box] : mailboxes->items())
        if (is_active_flag(box))
            out.push_back(key);
    return out;
}

std::string MailAccountEditor::mailbox_summary(std::string_view address, std::string_view inbox_text,
                                               std::string_view sent_text, std::string_view heading) const
{
    std::vector<std::string> names;
    for (const MailboxRuleRow& row : mailbox_rows(address, inbox_text, sent_text))
        if (row.active)
            names.push_back(row.shown);
    std::string out = TextFormatUtils::format(heading, {{"count", std::to_string(names.size())}}) + "\n";
    for (const std::string& name : names)
        out += "\u2022 " + name + "\n";
    return out;
}

std::vector<std::string> MailAccountEditor::accounts_without_active_mailbox() const
{
    std::vector<std::string> out;
    for (const auto& [address, entry] : accounts_.items())
        if (text_of(entry, "status") == MailAccountRecord::STATUS_ACTIVE && active_mailboxes(address).empty())
            out.push_back(address);
    return out;
}

Json MailAccountEditor::dte_type_selection(std::string_view address, std::string_view scope)
{
    Json* entry = mutable_account(address);
    if (!entry)
        return DteCatalogModel::dte_types_default_selection();
    const std::string member = selection_member(scope);
    const Json* selection = JsonUtils::find(*entry, member);
    if (!selection || !selection->is_object() || selection->empty())
        (*entry)[member] = DteCatalogModel::dte_types_default_selection();
    return (*entry)[member];
}

void MailAccountEditor::set_dte_type_selection(std::string_view address, std::string_view scope,
                                               const Json& selection)
{
    if (Json* entry = mutable_account(address); entry && selection.is_object())
        (*entry)[selection_member(scope)] = selection;
}

void MailAccountEditor::apply_sign_in_tokens(std::string_view address, const Json& tokens)
{
    Json& entry = accounts_[std::string(address)];
    if (!entry.is_object())
        entry = Json::object();
    MailAccountRecord::apply_tokens(entry, tokens);
    entry["status"] = MailAccountRecord::STATUS_ACTIVE;
}

bool MailAccountEditor::apply_refreshed_tokens(std::string_view address, const Json& tokens)
{
    Json* entry = mutable_account(address);
    return entry && MailAccountRecord::apply_tokens(*entry, tokens);
}

}  // namespace merovan
