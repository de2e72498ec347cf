#include "merovan/views/widgets/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

#include <memory>

Q_LOGGING_CATEGORY(lcToolkitTranslations, "toolkit_translations")

namespace merovan {

namespace {

struct State {
    std::unique_ptr<QTranslator> translator;
    QString language;
};

State& state()
{
    static State s;
    return s;
}

void remove_installed()
{
    if (state().translator) {
        QCoreApplication::removeTranslator(state().translator.get());
        state().translator.reset();
    }
}

}  // namespace

bool ToolkitTranslations::apply(std::string_view language)
{
    const QString code = QString::fromUtf8(language.data(), static_cast<qsizetype>(language.size()));
    if (code == state().language && (state().translator || code == QLatin1String("en")))
        return true;
    remove_installed();
    state().language = code;
    if (code.isEmpty() || code == QLatin1String("en"))
        return true;
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_") + code, folder)) {
        // The program's own texts still follow the catalogue; only Qt's stay English.
        qCWarning(lcToolkitTranslations).noquote()
            << "Qt's texts stay in English: no qtbase_" + code + ".qm in" << folder;
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    state().translator = std::move(translator);
    return true;
}

QString ToolkitTranslations::current_language()
{
    return state().language;
}

}  // namespace merovan
