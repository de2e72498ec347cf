/*
 * Switches LC_NUMERIC to a locale that prints a decimal comma and puts the old one back at the
 * end. The constructor saves the current name, tries the installed locales, then one built with
 * localedef. The setting belongs to the whole process, so nested objects must end in reverse
 * order.
 */
#include "tests/support/comma_locale.h"

#include <QProcess>
#include <QString>

#include <clocale>
#include <cstdio>

namespace merovan::test {

namespace {

// Whether the numeric locale now in force writes a decimal comma.
bool prints_a_comma()
{
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    return std::string(probe) == "2,5";
}

bool switch_to(const char* name)
{
    // A locale can be accepted and still print a point, so the result is tested too; a locale
    // refused that way stays in force until the next switch.
    return std::setlocale(LC_NUMERIC, name) != nullptr && prints_a_comma();
}

}  // namespace

CommaLocale::CommaLocale()
{
    // Copied at once, since a later setlocale call may overwrite the returned text.
    if (const char* current = std::setlocale(LC_NUMERIC, nullptr))
        previous_ = current;
    for (const char* installed : {"es_SV.UTF-8", "es_ES.UTF-8"}) {
        if (switch_to(installed)) {
            active_ = true;
            return;
        }
    }
    constexpr const char* compiled = "es_ES.UTF-8";
    const int built = QProcess::execute(
        "localedef", {"-i", "es_ES", "-f", "UTF-8", QString::fromStdString((folder_ / compiled).string())});
    qputenv("LOCPATH", QByteArray::fromStdString(folder_.path().string()));
    active_ = switch_to(compiled);
    qunsetenv("LOCPATH");
    if (!active_) {
        std::setlocale(LC_NUMERIC, previous_.empty() ? "C" : previous_.c_str());
        failure_ = "no decimal-comma locale: es_SV.UTF-8 and es_ES.UTF-8 are not installed and localedef "
                   "could not build es_ES.UTF-8 (exit " +
                   std::to_string(built) + "; scripts/setup installs the locales package)";
    }
}

CommaLocale::~CommaLocale()
{
    std::setlocale(LC_NUMERIC, previous_.empty() ? "C" : previous_.c_str());
}

}  // namespace merovan::test
