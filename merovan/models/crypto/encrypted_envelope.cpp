#include "merovan/models/crypto/encrypted_envelope.h"

#include <cstdio>
#include <ctime>

#include "merovan/utils/base/base64_utils.h"

namespace merovan {

Json EncryptedEnvelope::make(std::string_view blob, std::string_view method, std::chrono::system_clock::time_point when)
{
    std::string data = Base64Utils::encode(blob);
    Json envelope = Json::object();
    auto& members = envelope.get_ref<Json::object_t&>();
    members.reserve(4);
    members.emplace_back("version", std::string(VERSION));
    members.emplace_back("method", std::string(method));
    members.emplace_back("encrypted_at", format_timestamp(when));
    members.emplace_back("data", std::move(data));
    return envelope;
}

bool EncryptedEnvelope::is_envelope(const Json& value)
{
    return value.is_object() && JsonUtils::find(value, "data") != nullptr;
}

const std::string* EncryptedEnvelope::data_text(const Json& value)
{
    const Json* data = JsonUtils::find(value, "data");
    if (!data || !data->is_string())
        return nullptr;
    const auto& text = data->get_ref<const std::string&>();
    return text.empty() ? nullptr : &text;
}

std::string EncryptedEnvelope::format_timestamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(when.time_since_epoch());
    auto secs = duration_cast<seconds>(since_epoch);
    auto micros = since_epoch - secs;
    if (micros.count() < 0) {
        secs -= seconds(1);
        micros += seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (micros.count() != 0)
        n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%06lld",
                           static_cast<long long>(micros.count()));
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace merovan
