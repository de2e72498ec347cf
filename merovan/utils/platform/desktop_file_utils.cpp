/*
 * Hands a path to the system's own tool, either to open it or to hide a folder. Each function
 * picks the tool by the current system, passes the path in native separators and turns a failure
 * into a masked log message. Neither reports back to its caller, so a failure shows only in the
 * log or on the console.
 */
#include "merovan/utils/platform/desktop_file_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>

#include "merovan/utils/platform/platform_config_manager.h"
#include "merovan/utils/platform/process_runner.h"
#include "merovan/utils/base/utils_model.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#include <shellapi.h>
#endif

Q_LOGGING_CATEGORY(lcDesktopFiles, "desktop_file_utils")

namespace merovan {

namespace {

// The path exactly as the command must receive it: one argument, native separators.
QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

}  // namespace

void DesktopFileUtils::open_file(const QString& path)
{
    // Stays empty unless a branch below records a failure, which is what decides about the warning
    // at the end.
    QString failure;
    switch (PlatformConfigManager::current_os()) {
        case PlatformConfigManager::Os::Windows: {
#if defined(Q_OS_WIN)
            const std::wstring wide = native(path).toStdWString();
            const auto code = reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
            // ShellExecuteW signals success by a value above 32. A return of 2, for instance, is
            // logged as "ShellExecute error 2".
            if (code <= 32)
                failure = QStringLiteral("ShellExecute error %1").arg(static_cast<qint64>(code));
#endif
            break;
        }
        case PlatformConfigManager::Os::MacOS: {
            const auto result = ProcessRunner::run(QStringLiteral("open"), {native(path)});
            if (!result.ok())
                failure = result.error;
            break;
        }
        // Linux and unrecognised systems share this branch.
        default: {
            const auto result = ProcessRunner::run(QStringLiteral("xdg-open"), {native(path)});
            if (!result.ok())
                failure = result.error;
            break;
        }
    }
    if (!failure.isEmpty())
        qCWarning(lcDesktopFiles).noquote()
            << UtilsModel::obfuscate_email("Failed to open file/folder " + path + ": " + failure);
}

void DesktopFileUtils::hide_email_folder(const QString& folder)
{
    // A missing folder, or a path that names a plain file, is left alone without a message.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    ProcessRunner::Result result;
    switch (PlatformConfigManager::current_os()) {
        case PlatformConfigManager::Os::Windows:
            result = ProcessRunner::run(QStringLiteral("attrib"), {QStringLiteral("+h"), native(folder)});
            break;
        case PlatformConfigManager::Os::MacOS:
            result = ProcessRunner::run(QStringLiteral("chflags"), {QStringLiteral("hidden"), native(folder)});
            break;
        default:
            // Leaves the function rather than the switch: no command ran, so there is no result
            // for the check below to judge.
            return;
    }
    if (!result.ok()) {
        // Account folders are named by their address: masked before they reach a log.
        const QString message = UtilsModel::obfuscate_email("Error hiding folder " + folder + ": " + result.error);
        qCCritical(lcDesktopFiles).noquote() << message;
        // The console gets the same masked text, converted to the local 8-bit encoding.
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

}  // namespace merovan
