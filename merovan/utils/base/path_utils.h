#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace merovan {

// Conversions between file-system paths and QString without a round trip
// through std::codecvt (slow, and called for every file of an import): the
// native form is UTF-8 bytes on POSIX and UTF-16 on Windows.
class PathUtils {
public:
    static QString to_qstring(const std::filesystem::path& path)
    {
#ifdef _WIN32
        return QString::fromStdWString(path.native());
#else
        return QString::fromUtf8(path.native().data(), static_cast<qsizetype>(path.native().size()));
#endif
    }

    static std::filesystem::path from_qstring(const QString& path)
    {
#ifdef _WIN32
        return std::filesystem::path(path.toStdWString());
#else
        return std::filesystem::path(path.toStdString());
#endif
    }

    // A path from UTF-8 text (a folder name the program keeps as text).
    static std::filesystem::path from_utf8(std::string_view text)
    {
#ifdef _WIN32
        return from_qstring(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
#else
        return std::filesystem::path(std::string(text));
#endif
    }

    // The path as UTF-8 text (messages, result rows, cache keys).
    static std::string to_utf8(const std::filesystem::path& path)
    {
#ifdef _WIN32
        return to_qstring(path).toStdString();
#else
        return path.native();
#endif
    }
};

}  // namespace merovan
