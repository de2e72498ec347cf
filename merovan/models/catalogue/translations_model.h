#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <QString>

#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/status.h"
#include "merovan/utils/base/text_lookup.h"

namespace merovan {

// The UI text catalogue: Spanish and English text per snake_case key. The
// built-in catalogue is written into "translations.json" of the data folder
// when that file is missing or out of date; look-ups answer from the file.
class TranslationsModel {
public:
    static constexpr const char* FILE_NAME = "translations.json";

    // The catalogue file "translations.json" of the data folder.
    TranslationsModel(std::string language, bool overwrite, std::filesystem::path data_path);

    // Writes the built-in catalogue when the file is missing, the overwrite
    // flag is set or a refresh is required; otherwise does nothing.
    Status set_all_translations();
    bool refresh_required() const;

    // The UI thread sets the language while workers look texts up.
    void set_language(std::string code);
    std::string language() const;
    // Called with the code after every set_language, on the thread that set
    // it, so what follows the catalogue's language (the toolkit's own texts)
    // changes with it.
    void set_language_listener(std::function<void(const std::string&)> listener);

    // The text of key in the language (empty: the active one), read from the
    // file as it is now. A missing text logs a warning and gives the fallback;
    // a fallback given as nothing gives the key itself.
    std::string get_translation(std::string_view key, std::string_view language = {},
                                std::optional<std::string_view> fallback = std::string_view()) const;
    // The same as a QString, for the windows.
    QString text(std::string_view key, std::optional<std::string_view> fallback = std::string_view()) const;
    // get_translation in the active language, for models that take a TextLookup;
    // the catalogue must outlive it.
    TextLookup lookup() const;

    // Map 0: code to the language's own name; map 1: name to code.
    std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> get_languages() const;

    const std::filesystem::path& file_path() const { return file_path_; }

    // The catalogue compiled into the program: {"en": {...}, "es": {...}}.
    static const Json& builtin_catalogue();
    // SHA-256 (lower-case hex) of the canonical JSON of an object of language maps.
    static std::string fingerprint(const Json& language_maps);

private:
    std::filesystem::path file_path_;
    mutable std::mutex language_mutex_;
    std::string language_;
    std::function<void(const std::string&)> language_listener_;
    bool overwrite_;
};

}  // namespace merovan
