/*
 * Decides between development and production mode and serves environment variables to the program.
 * Lookups go through get_env, which prefers an installed reader over the process environment.
 * is_dev_environment asks it for the build channel first and turns to the DEV file only when that
 * gives no answer.
 */
#include "merovan/utils/platform/env_utils.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTextStream>

#include <cstdlib>
#include <mutex>

#include "merovan/utils/platform/platform_paths.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "env_utils")

struct ReaderState {
    std::mutex mutex;
    EnvUtils::EnvironmentReader reader;
};

ReaderState& reader_state()
{
    static ReaderState state;
    return state;
}

std::optional<std::string> process_environment(const std::string& name)
{
    // A variable that is set but empty comes back as an empty string, not as nothing.
    if (!qEnvironmentVariableIsSet(name.c_str()))
        return std::nullopt;
    return qEnvironmentVariable(name.c_str()).toStdString();
}

}  // namespace

std::optional<std::string> EnvUtils::get_env(const std::string& name)
{
    // The reader is copied under the lock and called after its release, so a reader may itself
    // call get_env or set_environment_reader without deadlocking on the mutex.
    EnvironmentReader reader;
    {
        std::lock_guard lock(reader_state().mutex);
        reader = reader_state().reader;
    }
    return reader ? reader(name) : process_environment(name);
}

void EnvUtils::set_environment_reader(EnvironmentReader reader)
{
    std::lock_guard lock(reader_state().mutex);
    reader_state().reader = std::move(reader);
}

bool EnvUtils::is_dev_environment()
{
    return is_dev_environment(&get_env, PlatformPaths::get_base_path());
}

bool EnvUtils::is_dev_environment(const EnvironmentReader& environment, const QString& resource_folder)
{
    // Any value other than the two names, an empty one included, falls through to the file.
    if (auto channel = environment("MEROVAN_BUILD_CHANNEL")) {
        const QString value = QString::fromStdString(*channel).trimmed().toLower();
        if (value == QLatin1String("dev"))
            return true;
        if (value == QLatin1String("prod"))
            return false;
    }

    QFile file(resource_folder + QStringLiteral("/DEV"));
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lc) << "Cannot read the DEV file:" << file.errorString();
        return false;
    }
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (line.left(eq).trimmed().toUpper() != QLatin1String("MEROVAN_ENV"))
            continue;
        // The first matching line decides, whatever follows it. " merovan_env = Dev " splits into
        // MEROVAN_ENV and "dev" and gives true; "dev # note" gives false, as the remark stays part
        // of the value.
        return line.mid(eq + 1).trimmed().toLower() == QLatin1String("dev");
    }
    return false;
}

}  // namespace merovan
