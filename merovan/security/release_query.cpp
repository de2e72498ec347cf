#include "merovan/security/release_query.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <stdexcept>

#include "merovan/security/tessarin_tables.h"
#include "merovan/utils/platform/platform_config_manager.h"
#include "merovan/utils/base/qt_text_utils.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan::tessarin {

namespace {

Q_LOGGING_CATEGORY(lc, "release_query")

using nlohmann::ordered_json;

// The truth of a decoded value: null, false, 0, "" and empty containers are false.
bool truthy(const ordered_json& value)
{
    switch (value.type()) {
        case ordered_json::value_t::null:
            return false;
        case ordered_json::value_t::boolean:
            return value.get<bool>();
        case ordered_json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case ordered_json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case ordered_json::value_t::number_float:
            return value.get<double>() != 0.0;
        case ordered_json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case ordered_json::value_t::array:
        case ordered_json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

std::string item_text(const ordered_json& value)
{
    return value.is_string() ? quoted(value.get<std::string>()) : value_as_text(value);
}

std::string trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && blank(text[b]))
        ++b;
    while (e > b && blank(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

const ordered_json* member(const ordered_json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The first `count` characters of UTF-8 text (cut between characters).
std::string first_characters(std::string_view text, std::size_t count)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) {
        const std::size_t length = bytes[pos] < 0x80 ? 1 : Utf8Utils::sequence_length(bytes + pos, text.size() - pos);
        pos += std::max<std::size_t>(1, length);
    }
    return std::string(text.substr(0, pos));
}

std::string body_text(const std::string& body)
{
    // Undecodable bytes become replacement characters, as a text view of a page would show them.
    return QtTextUtils::from_utf8(body).toStdString();
}

std::string absent_or(const std::optional<std::string>& text)
{
    return text ? *text : std::string("None");
}

// One piece of a list detail; nothing when the piece is not text (the
// whole detail is then written as text instead).
std::optional<std::string> list_piece(const ordered_json& element)
{
    if (!element.is_object())
        return value_as_text(element);
    ordered_json msg = "";
    if (const ordered_json* m = member(element, "msg"); m && truthy(*m))
        msg = *m;
    else if (const ordered_json* m2 = member(element, "message"); m2 && truthy(*m2))
        msg = *m2;
    const ordered_json* loc = member(element, "loc");
    const ordered_json* typ = member(element, "type");
    const bool has_loc = loc && !loc->is_null();
    const bool has_type = typ && truthy(*typ);
    if (!msg.is_string())
        return std::nullopt;  // a message that is not text cannot be joined with the rest
    std::string piece = msg.get<std::string>();
    if (has_loc)
        piece = piece.empty() ? "loc=" + value_as_text(*loc) : piece + " (loc=" + value_as_text(*loc) + ")";
    if (has_type)
        piece = piece.empty() ? "type=" + value_as_text(*typ) : piece + " [type=" + value_as_text(*typ) + "]";
    if (piece.empty())
        piece = spaced_json(element);
    return piece;
}

// The members of a list or mapping, each written by fn, joined by ", "
// between the brackets (the layout of Python's repr).
template <typename Fn>
std::string joined(const ordered_json& value, char open, char close, Fn&& fn)
{
    std::string out(1, open);
    bool first = true;
    for (const auto& item : value.items()) {
        if (!first)
            out += ", ";
        first = false;
        out += fn(item);
    }
    out.push_back(close);
    return out;
}

}  // namespace

std::string value_as_text(const ordered_json& value)
{
    switch (value.type()) {
        case ordered_json::value_t::string:
            return value.get<std::string>();
        case ordered_json::value_t::null:
            return "None";
        case ordered_json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case ordered_json::value_t::array:
            return joined(value, '[', ']', [](const auto& item) { return item_text(item.value()); });
        case ordered_json::value_t::object:
            return joined(value, '{', '}',
                          [](const auto& item) { return quoted(item.key()) + ": " + item_text(item.value()); });
        default:
            return value.dump();
    }
}

std::string spaced_json(const ordered_json& value)
{
    if (value.is_array())
        return joined(value, '[', ']', [](const auto& item) { return spaced_json(item.value()); });
    if (value.is_object())
        return joined(value, '{', '}', [](const auto& item) {
            return ordered_json(item.key()).dump(-1, ' ', false, ordered_json::error_handler_t::replace) + ": " +
                   spaced_json(item.value());
        });
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<std::string> _format_api_detail(const std::optional<ordered_json>& detail)
{
    if (!detail || detail->is_null())
        return std::nullopt;
    const ordered_json& d = *detail;
    try {
        if (d.is_string()) {
            std::string text = trimmed(d.get<std::string>());
            return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
        }
        if (d.is_array()) {
            if (d.empty())
                return std::nullopt;
            std::string joined;
            for (std::size_t i = 0; i < d.size(); ++i) {
                const std::optional<std::string> piece = list_piece(d[i]);
                if (!piece)
                    return value_as_text(d);
                if (i > 0)
                    joined += "; ";
                joined += *piece;
            }
            return joined;
        }
        if (d.is_object()) {
            if (const ordered_json* m = member(d, "msg"); m && truthy(*m))
                return value_as_text(*m);
            if (const ordered_json* m = member(d, "message"); m && truthy(*m))
                return value_as_text(*m);
            return spaced_json(d);
        }
        return value_as_text(d);
    } catch (...) {
        try {
            return value_as_text(d);
        } catch (...) {
            return std::nullopt;
        }
    }
}

bool is_release_record(const ordered_json& data)
{
    if (!data.is_object())
        return false;
    const auto version = data.find("version");
    return version != data.end() && version->is_string();
}

ReleaseQueryResult query_release(const BackendSettings& backend, std::string_view application_name,
                                 std::string_view platform, std::string_view architecture,
                                 const ReleaseQueryOptions& options)
{
    HttpRequest request;
    request.method = HttpMethod::get;
    request.url = backend.base_url + "/release/latest";
    request.query = {{"application_name", std::string(application_name)}, {"platform", std::string(platform)}};
    for (const auto& [name, value] : backend_headers(backend.api_key))
        request.headers.add(name, value);
    request.connect_timeout = options.connect_timeout;
    request.idle_timeout = options.idle_timeout;

    try {
        qCInfo(lc).noquote() << QString::fromStdString("Checking updates for " + std::string(application_name) +
                                                       " on platform: " + std::string(platform) +
                                                       " (arch: " + std::string(architecture) + ")");
        HttpClient client(options.http);
        const HttpResponse response = client.send(request);
        if (!response.ok()) {
            if (response.connection_failed())
                return ReleaseQueryResult::failure("error_update_server_unreachable", "no_internet");
            if (response.error == HttpError::timeout)
                return ReleaseQueryResult::failure("error_server_timeout", "server");
            qCCritical(lc).noquote() << QString::fromStdString(
                "Background check failed (network error): " + std::string(to_string(response.error)) + ": " +
                response.error_text);
            return ReleaseQueryResult::failure("error_connection_check_updates", "server");
        }

        const std::optional<ordered_json> data = response.json();
        if (response.status == 200) {
            if (data && truthy(*data) && is_release_record(*data))
                return ReleaseQueryResult::found(*data);
            std::optional<std::string> detail;
            if (data && data->is_object())
                if (const ordered_json* d = member(*data, "detail"))
                    detail = _format_api_detail(*d);
            if (data && truthy(*data))
                qCCritical(lc).noquote() << QString::fromStdString(
                    "Tessarin fetch_latest_release: 200 but not a release record; detail=" + absent_or(detail));
            else
                qCCritical(lc).noquote() << QString::fromStdString(
                    "Tessarin fetch_latest_release: 200 but empty data; detail=" + absent_or(detail));
            return ReleaseQueryResult::failure("error_update_remote_version_not_found", "server");
        }

        std::optional<ordered_json> detail;
        if (data && data->is_object())
            if (const ordered_json* d = member(*data, "detail"); d && !d->is_null())
                detail = *d;
        const std::string text = body_text(response.body);
        if (!detail)
            detail = ordered_json(text);
        const std::optional<std::string> formatted = _format_api_detail(detail);
        const std::string status = std::to_string(response.status);
        if (formatted && !formatted->empty())
            qCCritical(lc).noquote() << QString::fromStdString("Tessarin fetch_latest_release: status=" + status +
                                                               " detail=" + *formatted);
        else
            qCCritical(lc).noquote() << QString::fromStdString(
                "Tessarin fetch_latest_release: status=" + status +
                " response_text (truncated): " + first_characters(text, 500));
        const char* key = response.status == 404   ? "error_app_not_found_server"
                          : response.status == 500 ? "error_server_internal"
                                                   : "error_server_not_responding";
        return ReleaseQueryResult::failure(key, "server");
    } catch (const std::exception& e) {
        qCCritical(lc).noquote() << QString::fromStdString(std::string("Background check failed: ") + e.what());
        return ReleaseQueryResult::failure("error_unexpected_check_updates", "server");
    } catch (...) {
        qCCritical(lc).noquote() << "Background check failed: unknown failure";
        return ReleaseQueryResult::failure("error_unexpected_check_updates", "server");
    }
}

ReleaseQueryResult fetch_latest_release_info(std::string_view application_name, std::optional<bool> use_production)
{
    std::string error;
    const std::optional<TessarinSettings> settings = TessarinConfig::load(&error);
    if (!settings)
        throw std::runtime_error("The service settings cannot be used: " + error);
    const bool production = _resolve_use_production(use_production);
    const std::string platform = PlatformConfigManager::get_release_platform();
    const std::string architecture = PlatformConfigManager::get_machine_architecture();
    return query_release(settings->backend(production), application_name, platform, architecture);
}

}  // namespace merovan::tessarin
