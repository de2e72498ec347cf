#pragma once

#include <QString>

#include <string>

namespace updater {

// The updater's own texts in Spanish and English (it does not use the main
// program's catalogue).
class UpdaterTexts {
public:
    // The text of `key` in `lang`; Spanish for any other language; the key
    // itself for a key the table lacks.
    static QString t(const std::string& lang, const std::string& key);
};

}  // namespace updater
