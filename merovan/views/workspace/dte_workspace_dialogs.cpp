/*
 * Gives the DTE workspace one place for its message boxes, file choosers, progress window and
 * opening of files. The methods mostly forward to shared helpers and add what these calls have in
 * common: the workspace window as parent and, for the choosers, the session's documents folder as
 * the starting place. Only the progress window leaves state behind, between show_progress and
 * hide_progress.
 */
#include "merovan/views/workspace/dte_workspace_dialogs.h"

#include "merovan/session.h"
#include "merovan/utils/platform/desktop_file_utils.h"
#include "merovan/views/widgets/file_dialog_utils.h"
#include "merovan/views/widgets/message_box_utils.h"

namespace merovan {

DteWorkspaceDialogs::DteWorkspaceDialogs(QWidget* workspace_window, Session& session)
    : parent_(workspace_window), session_(session), geometry_(&session)
{
}

void DteWorkspaceDialogs::show_info(const QString& title, const QString& message)
{
    MessageBoxUtils::show_info(title, message, parent_);
}

void DteWorkspaceDialogs::show_warning(const QString& title, const QString& message)
{
    MessageBoxUtils::show_warning(title, message, parent_);
}

void DteWorkspaceDialogs::show_error(const QString& title, const QString& message)
{
    MessageBoxUtils::show_error(title, message, parent_);
}

bool DteWorkspaceDialogs::ask_question(const QString& title, const QString& message)
{
    return MessageBoxUtils::show_question_dialog(title, message, parent_);
}

std::optional<QString> DteWorkspaceDialogs::ask_save_file(const QString& title, const QString& proposed_name,
                                                          const QString& filter, const QString& default_extension)
{
    return FileDialogUtils::ask_save_file(parent_, title, session_.OS_DOCUMENTS_PATH, proposed_name, filter,
                                          default_extension);
}

std::optional<QString> DteWorkspaceDialogs::ask_open_file(const QString& title, const QString& filter)
{
    return FileDialogUtils::ask_open_file(parent_, title, session_.OS_DOCUMENTS_PATH, filter);
}

std::optional<QString> DteWorkspaceDialogs::ask_folder(const QString& title)
{
    return FileDialogUtils::ask_folder(parent_, title, session_.OS_DOCUMENTS_PATH);
}

void DteWorkspaceDialogs::open_with_default_application(const QString& path)
{
    DesktopFileUtils::open_file(path);
}

void DteWorkspaceDialogs::show_progress(const QString& title, const QString& message)
{
    // One handle is kept, so a second call before hide_progress would overwrite it and the first
    // window could no longer be closed from here; each show needs its hide before the next.
    progress_ = geometry_.show_progress_window(parent_, title, message, session_);
}

void DteWorkspaceDialogs::hide_progress()
{
    BaseGeometryMixin::hide_progress_window(progress_);
    // Resetting the handle keeps a later call from passing on the window that was just hidden.
    progress_ = {};
}

}  // namespace merovan
