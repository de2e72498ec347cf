/*
 * Finds the resource, home and data folders from the executable's place, a marker file, the system
 * and the test overrides. current_inputs gathers these facts and data_path_for turns them into a
 * path without asking the system, so the rules can be run for any platform. The overrides are
 * shared by the whole process and guarded by a mutex; paths are worked out anew on each call, so a
 * changed override takes effect at once.
 */
#include "merovan/utils/platform/platform_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

#include "merovan/utils/base/build_info.h"
#include "merovan/utils/platform/env_utils.h"

#if defined(Q_OS_WIN)
#include <windows.h>

#include <string>
#elif defined(Q_OS_MACOS)
#include <mach-o/dyld.h>

#include <cstdint>
#include <cstring>
#include <string>
#endif

namespace merovan {

namespace {

struct Overrides {
    std::mutex mutex;
    QString resource_folder;
    QString home_folder;
};

// Built on first use, which C++ guarantees to happen once even with several threads.
Overrides& overrides()
{
    static Overrides state;
    return state;
}

QString join(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name);
}

}  // namespace

QString PlatformPaths::native_executable_path()
{
#if defined(Q_OS_WIN)
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A result that fills the buffer means the path was cut off; a shorter one is the true
        // length without the terminator.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        // The buffer grows from 260 to 520 to 1040 characters and so on until the path fits.
        path.resize(path.size() * 2);  // cut off: a longer path
    }
    return QFileInfo(QDir::fromNativeSeparators(QString::fromStdWString(path))).canonicalFilePath();
#elif defined(Q_OS_MACOS)
    std::uint32_t size = 0;
    // With a size of 0 this call only stores the needed size, terminator included.
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0)
        return {};
    // Cuts the terminator and any unused room, which would otherwise become part of the path.
    path.resize(std::strlen(path.c_str()));
    return QFileInfo(QString::fromUtf8(path)).canonicalFilePath();
#elif defined(Q_OS_LINUX)
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#else
    return {};
#endif
}

QString PlatformPaths::executable_dir()
{
    // applicationDirPath needs the application object, so earlier callers get the folder from the
    // system's own answer, and the current folder as a last resort.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    if (const QString self = native_executable_path(); !self.isEmpty())
        return QFileInfo(self).absolutePath();
    return QDir::currentPath();
}

QString PlatformPaths::packaged_resource_dir(const QString& executable_dir)
{
    return QDir::cleanPath(executable_dir + QStringLiteral("/../share/merovan"));
}

bool PlatformPaths::is_packaged_at(const QString& executable_dir)
{
    return QFileInfo(join(packaged_resource_dir(executable_dir), QStringLiteral("packaged"))).isFile();
}

bool PlatformPaths::is_packaged()
{
    return is_packaged_at(executable_dir());
}

QString PlatformPaths::get_base_path()
{
    {
        // The lock covers just the reading of the override, and the text is copied out while it is
        // held.
        std::lock_guard lock(overrides().mutex);
        if (!overrides().resource_folder.isEmpty())
            return overrides().resource_folder;
    }
    const QString exe_dir = executable_dir();
    // An override replaces the resource folder but does not alter is_packaged, which goes by the
    // executable's folder alone.
    if (is_packaged_at(exe_dir))
        return packaged_resource_dir(exe_dir);
    return QDir::cleanPath(QStringLiteral(MEROVAN_SOURCE_DIR));
}

QString PlatformPaths::home_path()
{
    {
        std::lock_guard lock(overrides().mutex);
        if (!overrides().home_folder.isEmpty())
            return overrides().home_folder;
    }
    return QDir::homePath();
}

bool PlatformPaths::is_development_layout()
{
    return !is_packaged() || EnvUtils::is_dev_environment();
}

QString PlatformPaths::data_path_for(const DataPathInputs& in)
{
    using Os = PlatformConfigManager::Os;
    // The development layout comes before the system, so it gives the same place everywhere.
    if (in.development_layout)
        return join(in.resource_folder, QStringLiteral("DATA"));
    switch (in.os) {
        case Os::MacOS:
            return join(in.home_folder, QStringLiteral("Library/Application Support/Merovan/DATA"));
        case Os::Linux:
            return join(in.home_folder, QStringLiteral(".local/share/merovan/DATA"));
        case Os::Windows:
        // An unknown system shares the Windows rule of a folder beside the executable.
        case Os::Other:
            break;
    }
    return join(in.executable_dir, QStringLiteral("DATA"));
}

PlatformPaths::DataPathInputs PlatformPaths::current_inputs()
{
    DataPathInputs in;
    in.development_layout = is_development_layout();
    in.os = PlatformConfigManager::current_os();
    in.resource_folder = get_base_path();
    in.home_folder = home_path();
    in.executable_dir = executable_dir();
    return in;
}

QString PlatformPaths::data_path()
{
    return data_path_for(current_inputs());
}

void PlatformPaths::set_overrides_for_tests(const QString& resource_folder, const QString& home_folder)
{
    std::lock_guard lock(overrides().mutex);
    overrides().resource_folder = resource_folder;
    overrides().home_folder = home_folder;
}

}  // namespace merovan
