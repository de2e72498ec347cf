#pragma once

#include <QString>

#include <string_view>

namespace merovan {

// Qt's own texts (file and folder dialogs, standard buttons, the line
// edits' context menus) in the language of the catalogue. Qt ships them
// apart from itself ("qtbase_<code>.qm" in its translations folder; Debian
// package qt6-translations-l10n); English needs none, Qt's texts being
// English. UI thread only.
class ToolkitTranslations {
public:
    // Installs Qt's translation of the language, replacing the one installed
    // before; "en" (or a language Qt has no file for) removes it. True when a
    // translation is installed, or when none is needed (English).
    static bool apply(std::string_view language);
    // The language installed last ("" before the first apply, "en" for none).
    static QString current_language();
};

}  // namespace merovan
