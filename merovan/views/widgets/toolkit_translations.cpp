#include "merovan/views/widgets/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

#include <memory>

Q_LOGGING_CATEGORY(lcToolkitTranslations, "toolkit_translations")

namespace merovan {

namespace {

// Qt 6 asks for the file types of its file chooser ("Folder", "%1 File")
// under the context QAbstractFileIconProvider, while the translations Debian
// ships hold them under the context they had before, QFileDialog: asked under
// the new context, they are looked up under the old one of the same file.
class RenamedContexts : public QTranslator {
public:
    explicit RenamedContexts(const QTranslator& qtbase) : qtbase_(qtbase) {}
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        const QString found = qtbase_.translate("QFileDialog", source, disambiguation, n);
        return found.isEmpty() && disambiguation ? qtbase_.translate("QFileDialog", source, nullptr, n) : found;
    }
    bool isEmpty() const override { return false; }

private:
    const QTranslator& qtbase_;
};

struct State {
    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<QTranslator> renamed;
    QString language;
};

State& state()
{
    static State s;
    return s;
}

void remove_installed()
{
    if (state().renamed) {
        QCoreApplication::removeTranslator(state().renamed.get());
        state().renamed.reset();
    }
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
    auto renamed = std::make_unique<RenamedContexts>(*translator);
    QCoreApplication::installTranslator(renamed.get());
    state().translator = std::move(translator);
    state().renamed = std::move(renamed);
    return true;
}

QString ToolkitTranslations::current_language()
{
    return state().language;
}

}  // namespace merovan
