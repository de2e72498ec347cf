/*
 * Derives the window's mode from its opening options by testing them in turn, the first match
 * deciding.
 */
#include "merovan/views/import/import_window_types.h"

Q_LOGGING_CATEGORY(lcInsertFiles, "InsertFilesView")

namespace merovan {

ImportWindowMode import_window_mode_for(const InsertFilesOptions& options)
{
    // An empty object falls through: {} with the status flag set gives StatusCheck.
    if (options.emails_data.is_object() && !options.emails_data.empty())
        return options.synchronizer ? ImportWindowMode::Synchronization : ImportWindowMode::Download;
    if (options.from_check_all_dte_mh_statuses)
        return ImportWindowMode::StatusCheck;
    return ImportWindowMode::LocalImport;
}

}  // namespace merovan
