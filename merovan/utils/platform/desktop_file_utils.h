#pragma once

#include <QString>

namespace merovan {

// Opening files and folders with the system's default application, and
// hiding the per-account download folders. The commands get the path as one
// argument; no command shell is involved.
class DesktopFileUtils {
public:
    // macOS: "open"; Windows: the shell's open verb; elsewhere "xdg-open";
    // waits for the command. A failure or non-zero exit status is logged as
    // a warning and nothing else happens.
    static void open_file(const QString& path);

    // When the folder exists, marks it hidden ("attrib +h" on Windows,
    // "chflags hidden" on macOS, nothing on Linux). A failure is logged as an
    // error and written to the console. Safe on worker threads.
    static void hide_email_folder(const QString& folder);
};

inline void open_file(const QString& path)
{
    DesktopFileUtils::open_file(path);
}
inline void hide_email_folder(const QString& folder)
{
    DesktopFileUtils::hide_email_folder(folder);
}

}  // namespace merovan
