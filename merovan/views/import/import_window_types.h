#pragma once

#include <QLoggingCategory>

#include <optional>

#include "merovan/views/widgets/insert_files_options.h"

// The import window logs under one channel, whichever of its parts speaks.
Q_DECLARE_LOGGING_CATEGORY(lcInsertFiles)

namespace merovan {

// The import window's four modes, fixed at construction.
enum class ImportWindowMode { Download, Synchronization, LocalImport, StatusCheck };

// The accounts make a mail window (a synchronisation when asked for one);
// else the workspace's rows make a status check, even none; else a local import.
ImportWindowMode import_window_mode_for(const InsertFilesOptions& options);

inline bool is_mail_mode(ImportWindowMode mode)
{
    return mode == ImportWindowMode::Download || mode == ImportWindowMode::Synchronization;
}

// What the start or the end of a job does to the window's controls; a
// control left unset keeps its state.
struct ImportJobControls {
    std::optional<bool> start;     // the start button
    std::optional<bool> second;    // "selected" in the mail modes, the folder pick in the local import
    std::optional<bool> resync;    // entry 0 of the options menu
    std::optional<bool> complete;  // "Completar"
    std::optional<bool> cancel;
    std::optional<bool> search;  // whether the results can be searched
};

// The counts of the stat cards; they only grow while the window lives.
struct ImportJobCounts {
    int success = 0;
    int error = 0;
    int discarded = 0;
    int total() const { return success + error + discarded; }
};

}  // namespace merovan
