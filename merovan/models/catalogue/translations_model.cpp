/*
 * Writes the built-in translation texts to a document file and answers look-ups from a
 * process-wide cache of that file. set_all_translations writes when overwriting was requested or
 * refresh_required finds the file missing, altered or from another app version. get_translation
 * reads through CatalogueCache, which parses the file again once its watch reports a change, and
 * otherwise falls back to the given text or the key. One mutex guards the current language and its
 * listener, another the cache.
 */
#include "merovan/models/catalogue/translations_model.h"

#include <openssl/evp.h>

#include <QLoggingCategory>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "merovan/utils/base/app_version.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/platform/file_watch.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/utf8_utils.h"

Q_LOGGING_CATEGORY(lcTranslations, "translations_model")

namespace merovan::embedded {
extern const std::string_view translations_catalogue;
}

namespace merovan {

namespace {

// Transparent hashing, so a look-up by string_view allocates nothing.
struct TextHash {
    using is_transparent = void;
    // A stored std::string converts to string_view here, so both forms of a key hash alike. The
    // maps also need the transparent equal_to<> before find accepts a view.
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
using LanguageMaps = std::unordered_map<std::string, TextMap, TextHash, std::equal_to<>>;

// The file's texts, parsed once per content; a look-up only asks the watch
// whether the file is still the one read (the store renames a new file over
// it when it writes).
struct CatalogueSnapshot {
    FileWatch watch;
    LanguageMaps texts;
};

class CatalogueCache {
public:
    // One cache serves all models, so models on the same path share a single parse.
    static CatalogueCache& instance()
    {
        static CatalogueCache cache;
        return cache;
    }

    // Runs fn on the current texts of the file (empty when unreadable).
    template <typename Fn>
    void with_texts(const std::filesystem::path& path, Fn&& fn)
    {
        // The lock is held during both the parse and fn. fn must not call with_texts again, which
        // would lock the same mutex twice, and must not keep references to the texts, because a
        // later reload destroys the snapshot.
        std::lock_guard guard(mutex_);
        // The first request for a path creates a null entry, which the next test treats like a
        // changed file.
        auto& snap = snapshots_[path.native()];
        if (!snap || !snap->watch.unchanged())
            snap = load(path);
        fn(snap->texts);
    }

private:
    static std::unique_ptr<CatalogueSnapshot> load(const std::filesystem::path& path)
    {
        auto snap = std::make_unique<CatalogueSnapshot>();
        // The watch starts before the read, so a file replaced in between shows as changed at the
        // next look-up. Even on failure a snapshot with empty texts is returned, so with_texts can
        // dereference it.
        if (!snap->watch.watch(path))
            return snap;
        // An unreadable file gives no texts (the built-in catalogue answers);
        // the store has logged it.
        EnhancedDocumentStore::read_file(path, [&](const StoreData& data) {
            const auto* table = data.find_table("_default");
            const Json* doc = table ? table->get("1") : nullptr;
            if (!doc || !doc->is_object())
                return;
            for (const auto& [lang, texts] : doc->items()) {
                // "_meta" sits beside the languages in the same document and is not one of them.
                // Values that are not strings are left out below, so their keys count as missing.
                if (lang == "_meta" || !texts.is_object())
                    continue;
                auto& out = snap->texts[lang];
                out.reserve(texts.size());
                for (const auto& [key, value] : texts.items())
                    if (value.is_string())
                        out.emplace(key, value.get<std::string>());
            }
        }).ignore();
        return snap;
    }

    std::mutex mutex_;
    std::unordered_map<std::filesystem::path::string_type, std::unique_ptr<CatalogueSnapshot>> snapshots_;
};

}  // namespace

TranslationsModel::TranslationsModel(std::string language, bool overwrite, std::filesystem::path data_path)
    : language_(std::move(language)), overwrite_(overwrite)
{
    // The error_code overload keeps a directory that cannot be created from throwing here.
    std::error_code ec;
    std::filesystem::create_directories(data_path, ec);
    file_path_ = data_path / FILE_NAME;
}

const Json& TranslationsModel::builtin_catalogue()
{
    // Built once, on first use. Both languages are present even if the embedded text does not
    // parse or lacks one; that language is then an empty object.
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

// Writer and checker both go through this function, since a different dump form would give another
// digest for the same texts. The 32 bytes of SHA-256 become 64 hex digits.
std::string TranslationsModel::fingerprint(const Json& language_maps)
{
    const std::string canonical = JsonUtils::dump(language_maps, JsonUtils::Form::Canonical);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(canonical.data(), canonical.size(), digest, &len, EVP_sha256(), nullptr);
    std::string out;
    Utf8Utils::append_hex(out, std::string_view(reinterpret_cast<const char*>(digest), len));
    return out;
}

bool TranslationsModel::refresh_required() const
{
    std::error_code ec;
    if (!std::filesystem::exists(file_path_, ec))
        return true;
    // Stays true through each early return, so any missing or malformed part asks for a rewrite.
    // Only an intact fingerprint together with the current app version clears it.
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
        // The stored fingerprint was taken before "_meta" was added, so it has to be removed
        // before hashing. The comparison is with the file's own fingerprint and detects edits to
        // the file; new built-in texts are noticed through the app version.
        Json without_meta = *doc;
        without_meta.erase("_meta");
        if (fingerprint(without_meta) != stored->get<std::string>())
            return;
        const Json* version = JsonUtils::find(*meta, "app_version");
        if (!version || !version->is_string() || version->get<std::string>().empty())
            return;
        required = version->get<std::string>() != APP_VERSION;
    });
    // A failed read also asks for a rewrite.
    return !status || required;
}

Status TranslationsModel::set_all_translations()
{
    if (!overwrite_ && !refresh_required())  // a missing file always needs writing
        return store_unchanged();
    const Json& maps = builtin_catalogue();
    Json doc = maps;
    // The fingerprint covers maps and not doc, since it cannot include itself.
    doc["_meta"] = {{"content_fingerprint", fingerprint(maps)}, {"app_version", APP_VERSION}};
    EnhancedDocumentStore store(file_path_);
    auto status = store.table().upsert("1", doc);
    if (status)
        return status;
    // A damaged catalogue file holds nothing of the user's: it is replaced whole.
    qCWarning(lcTranslations) << "Replacing an unreadable catalogue file:" << QString::fromStdString(status.message());
    // Rebuilds the layout the readers expect: document "1" inside the table "_default".
    Json fresh = Json::object();
    fresh["_default"] = {{"1", doc}};
    std::string error;
    if (!AtomicFile::write(file_path_, JsonUtils::dump(fresh, JsonUtils::Form::Store), &error))
        return store_failure(error);
    return Status::success();
}

void TranslationsModel::set_language(std::string code)
{
    // The listener is copied under the lock and called after its release, so it may call
    // language() or set_language() without locking the mutex twice. code is copied into language_
    // because the listener still needs it.
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(language_mutex_);
        language_ = code;
        listener = language_listener_;
    }
    if (listener)
        listener(code);
}

void TranslationsModel::set_language_listener(std::function<void(const std::string&)> listener)
{
    std::lock_guard lock(language_mutex_);
    language_listener_ = std::move(listener);
}

std::string TranslationsModel::language() const
{
    std::lock_guard lock(language_mutex_);
    return language_;
}

std::string TranslationsModel::get_translation(std::string_view key, std::string_view language,
                                               std::optional<std::string_view> fallback) const
{
    // An empty language means the current one. this-> is required because the parameter hides the
    // method of the same name.
    const std::string lang = language.empty() ? this->language() : std::string(language);
    // The text is copied out inside the callback, as the snapshot may be replaced once the cache
    // lock is released. found tells a translation that is empty from one that is missing.
    std::string result;
    bool found = false;
    CatalogueCache::instance().with_texts(file_path_, [&](const LanguageMaps& texts) {
        auto l = texts.find(std::string_view(lang));
        if (l == texts.end())
            return;
        auto k = l->second.find(key);
        if (k == l->second.end())
            return;
        result = k->second;
        found = true;
    });
    if (found)
        return result;
    // The precision in %.*s bounds the output, since a string_view need not end in a null
    // character.
    qCWarning(lcTranslations, "Missing translation key '%.*s' for lang '%s'", static_cast<int>(key.size()), key.data(),
              lang.c_str());
    return fallback ? std::string(*fallback) : std::string(key);
}

QString TranslationsModel::text(std::string_view key, std::optional<std::string_view> fallback) const
{
    return QString::fromStdString(get_translation(key, {}, fallback));
}

// The function holds this, so it must not outlive the model. It reads the language at each call
// and so follows later changes by set_language.
TextLookup TranslationsModel::lookup() const
{
    return [this](std::string_view key) { return get_translation(key); };
}

std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> TranslationsModel::get_languages()
    const
{
    // Each name is requested in its own language, whatever the current one is, with a fixed
    // fallback.
    std::map<std::string, std::string> by_code{{"en", get_translation("english", "en", "English")},
                                               {"es", get_translation("spanish", "es", "Español")}};
    std::map<std::string, std::string> by_name;
    // Inverts the map. If both names were equal, "es" would remain, because it comes after "en" in
    // key order.
    for (const auto& [code, name] : by_code)
        by_name[name] = code;
    return {by_code, by_name};
}

}  // namespace merovan
