#include "merovan/models/translations_model.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <QLoggingCategory>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "merovan/session.h"
#include "merovan/utils/atomic_file.h"
#include "merovan/utils/enhanced_document_store.h"

Q_LOGGING_CATEGORY(lcTranslations, "translations_model")

namespace merovan::embedded {
extern const std::string_view translations_catalogue;
}

namespace merovan {

namespace {

// The file's texts, parsed once per content: a look-up costs one stat while
// the file's identity, modification time and size stay the same.
struct CatalogueSnapshot {
    long long mtime_ns = -1;
    long long size = -1;
    ino_t ino = 0;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> texts;
};

class CatalogueCache {
public:
    static CatalogueCache& instance()
    {
        static CatalogueCache cache;
        return cache;
    }

    // Runs fn on the current texts of the file (empty when unreadable).
    template <typename Fn>
    void with_texts(const std::filesystem::path& path, Fn&& fn)
    {
        struct stat st {};
        const bool exists = ::stat(path.c_str(), &st) == 0;
        const long long mtime = exists ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : -2;
        const long long size = exists ? static_cast<long long>(st.st_size) : -2;
        const ino_t ino = exists ? st.st_ino : 0;
        std::lock_guard guard(mutex_);
        auto& snap = snapshots_[path.native()];
        if (!snap || snap->mtime_ns != mtime || snap->size != size || snap->ino != ino) {
            auto fresh = std::make_unique<CatalogueSnapshot>();
            fresh->mtime_ns = mtime;
            fresh->size = size;
            fresh->ino = ino;
            if (exists)
                load(path, *fresh);
            snap = std::move(fresh);
        }
        fn(snap->texts);
    }

private:
    static void load(const std::filesystem::path& path, CatalogueSnapshot& snap)
    {
        EnhancedDocumentStore::read_file(path, [&](const StoreData& data) {
            const auto* table = data.find_table("_default");
            const Json* doc = table ? table->get("1") : nullptr;
            if (!doc || !doc->is_object())
                return;
            for (const auto& [lang, texts] : doc->items()) {
                if (lang == "_meta" || !texts.is_object())
                    continue;
                auto& out = snap.texts[lang];
                out.reserve(texts.size());
                for (const auto& [key, value] : texts.items())
                    if (value.is_string())
                        out.emplace(key, value.get<std::string>());
            }
        });
    }

    std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<CatalogueSnapshot>> snapshots_;
};

std::string app_version()
{
    return MEROVAN_APP_VERSION;
}

}  // namespace

TranslationsModel::TranslationsModel(std::string language, bool overwrite, std::filesystem::path data_path)
    : language_(std::move(language)), overwrite_(overwrite)
{
    if (data_path.empty())
        data_path = get_data_path().toStdString();
    std::error_code ec;
    std::filesystem::create_directories(data_path, ec);
    file_path_ = data_path / FILE_NAME;
}

const Json& TranslationsModel::builtin_catalogue()
{
    static const Json catalogue = [] {
        auto parsed = JsonUtils::parse(embedded::translations_catalogue);
        Json maps = Json::object();
        // Written in the order the file keeps: English, then Spanish.
        for (const char* lang : {"en", "es"})
            maps[lang] = (parsed && parsed->contains(lang)) ? (*parsed)[lang] : Json::object();
        return maps;
    }();
    return catalogue;
}

std::string TranslationsModel::fingerprint(const Json& language_maps)
{
    const std::string canonical = JsonUtils::dump(language_maps, JsonUtils::Form::Canonical);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(canonical.data(), canonical.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xf]);
    }
    return out;
}

bool TranslationsModel::refresh_required() const
{
    std::error_code ec;
    if (!std::filesystem::exists(file_path_, ec))
        return true;
    bool required = true;
    const auto status = EnhancedDocumentStore::read_file(file_path_, [&](const StoreData& data) {
        const auto* table = data.find_table("_default");
        const Json* doc = table ? table->get("1") : nullptr;
        if (!doc || !doc->is_object())
            return;
        const Json* meta = JsonUtils::find(*doc, "_meta");
        if (!meta || !meta->is_object())
            return;
        const Json* stored = JsonUtils::find(*meta, "content_fingerprint");
        if (!stored || !stored->is_string() || stored->get<std::string>().empty())
            return;
        Json without_meta = *doc;
        without_meta.erase("_meta");
        if (fingerprint(without_meta) != stored->get<std::string>())
            return;
        const Json* version = JsonUtils::find(*meta, "app_version");
        if (!version || !version->is_string() || version->get<std::string>().empty())
            return;
        required = version->get<std::string>() != app_version();
    });
    return !status || required;
}

StoreStatus TranslationsModel::set_all_translations()
{
    std::error_code ec;
    if (std::filesystem::exists(file_path_, ec) && !overwrite_ && !refresh_required())
        return StoreStatus::unchanged();
    const Json& maps = builtin_catalogue();
    Json doc = maps;
    doc["_meta"] = {{"content_fingerprint", fingerprint(maps)}, {"app_version", app_version()}};
    EnhancedDocumentStore store(file_path_);
    auto status = store.table().upsert("1", doc);
    if (status)
        return status;
    // A damaged catalogue file holds nothing of the user's: it is replaced whole.
    qCWarning(lcTranslations) << "Replacing an unreadable catalogue file:" << QString::fromStdString(status.error);
    Json fresh = Json::object();
    fresh["_default"] = {{"1", doc}};
    std::string error;
    if (!AtomicFile::write(file_path_, JsonUtils::dump(fresh, JsonUtils::Form::Store), &error))
        return StoreStatus::failure(error);
    return StoreStatus::success();
}

std::string TranslationsModel::get_translation(std::string_view key, std::string_view language,
                                               std::optional<std::string_view> fallback) const
{
    const std::string lang = language.empty() ? language_ : std::string(language);
    std::string result;
    bool found = false;
    CatalogueCache::instance().with_texts(file_path_, [&](const auto& texts) {
        auto l = texts.find(lang);
        if (l == texts.end())
            return;
        auto k = l->second.find(std::string(key));
        if (k == l->second.end())
            return;
        result = k->second;
        found = true;
    });
    if (found)
        return result;
    qCWarning(lcTranslations, "Missing translation key '%.*s' for lang '%s'", static_cast<int>(key.size()), key.data(),
              lang.c_str());
    return fallback ? std::string(*fallback) : std::string(key);
}

QString TranslationsModel::text(std::string_view key, std::optional<std::string_view> fallback) const
{
    return QString::fromStdString(get_translation(key, {}, fallback));
}

std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> TranslationsModel::get_languages() const
{
    std::map<std::string, std::string> by_code{{"en", get_translation("english", "en", "English")},
                                               {"es", get_translation("spanish", "es", "Español")}};
    std::map<std::string, std::string> by_name;
    for (const auto& [code, name] : by_code)
        by_name[name] = code;
    return {by_code, by_name};
}

}  // namespace merovan
