#pragma once

#include "process_starter.h"
#include "updater_paths.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>
#include <string>

namespace updater {

// Starts the main program again when the updater leaves without installing.
class MerovanLauncher {
public:
    static constexpr unsigned WINDOWS_FLAGS = 0x00000208;  // DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP

    // The updater's own environment without the hand-over of the release,
    // with MEROVAN_RESUME_AFTER_UPDATE "1" (the main program skips its update
    // check once) and MEROVAN_LANG as the updater received it ("es" when not).
    static QProcessEnvironment restart_environment(QProcessEnvironment environment,
                                                   const std::optional<QString>& received_language);

    // Deletes "app_rendered.signal" and starts the main program as the run
    // mode and system ask; true when it was started.
    static bool launch(const UpdaterPaths& paths, const QProcessEnvironment& environment,
                       const ProcessStarter& starter);
};

}  // namespace updater
