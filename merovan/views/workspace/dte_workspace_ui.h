#pragma once

#include <QString>

#include <optional>

namespace merovan {

// The dialogs the workspace's operations show over the workspace window:
// the message boxes and questions of the dialog service, the file dialogs
// (starting in the user's documents folder), the opening of a file or
// folder with its default application and the progress window. UI thread only; every dialog is
// modal and returns when the user has answered.
class DteWorkspaceUi {
public:
    virtual ~DteWorkspaceUi() = default;

    virtual void show_info(const QString& title, const QString& message) = 0;
    virtual void show_warning(const QString& title, const QString& message) = 0;
    virtual void show_error(const QString& title, const QString& message) = 0;
    // A yes/no question; true only for yes.
    virtual bool ask_question(const QString& title, const QString& message) = 0;
    // The chosen path, or nothing when cancelled.
    virtual std::optional<QString> ask_save_file(const QString& title, const QString& proposed_name,
                                                 const QString& filter, const QString& default_extension) = 0;
    virtual std::optional<QString> ask_open_file(const QString& title, const QString& filter) = 0;
    virtual std::optional<QString> ask_folder(const QString& title) = 0;
    virtual void open_with_default_application(const QString& path) = 0;
    // The modal progress window while a request runs; whether the workspace is still open.
    virtual void show_progress(const QString& title, const QString& message) = 0;
    virtual void hide_progress() = 0;
    virtual bool window_exists() const = 0;
};

}  // namespace merovan
