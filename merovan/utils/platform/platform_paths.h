#pragma once

#include <QString>

#include "merovan/utils/platform/platform_config_manager.h"

namespace merovan {

// Where the program's own files and the user's data lie.
//
// A packaged build is an installed tree: the file "packaged" exists in
// <directory of the executable>/../share/merovan, which is then the resource
// folder. Otherwise the program runs from the project folder, which is the
// resource folder. The data folder lies in the resource folder ("DATA") in
// the development layout (unpackaged, or development mode); otherwise per
// system: ~/Library/Application Support/Merovan/DATA, ~/.local/share/merovan/DATA,
// or DATA beside the executable (Windows).
class PlatformPaths {
public:
    static QString executable_dir();
    // The running executable as the system names it (links resolved); usable
    // before the application object exists. Empty when the system cannot say.
    static QString native_executable_path();
    static bool is_packaged();
    static bool is_packaged_at(const QString& executable_dir);
    static QString packaged_resource_dir(const QString& executable_dir);

    static QString get_base_path();  // the resource folder
    static QString home_path();
    static bool is_development_layout();

    struct DataPathInputs {
        bool development_layout = false;
        PlatformConfigManager::Os os = PlatformConfigManager::Os::Other;
        QString resource_folder;
        QString home_folder;
        QString executable_dir;
    };
    // The facts of this process that the data and log folder rules decide by.
    static DataPathInputs current_inputs();
    // The data folder rules, for any system.
    static QString data_path_for(const DataPathInputs& inputs);
    // The data folder of this process (not created here).
    static QString data_path();

    // Test seam: a resource folder and a home folder in place of the real
    // ones; empty texts restore the real ones.
    static void set_overrides_for_tests(const QString& resource_folder, const QString& home_folder);
};

}  // namespace merovan
