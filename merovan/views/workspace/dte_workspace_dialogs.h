/*
 * Puts the notices, questions, file choices and progress display that the workspace operations
 * request through DteWorkspaceUi on screen over one window. The window is only observed, not
 * owned. Callers that have waited for an answer can therefore ask window_exists whether there is
 * still a window to report to.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/workspace/dte_workspace_ui.h"

namespace merovan {

class Session;

// The workspace operations' dialogs over the workspace window, through the
// program's dialog service, file dialogs and standard progress window.
class DteWorkspaceDialogs : public DteWorkspaceUi {
public:
    DteWorkspaceDialogs(QWidget* workspace_window, Session& session);

    void show_info(const QString& title, const QString& message) override;
    void show_warning(const QString& title, const QString& message) override;
    void show_error(const QString& title, const QString& message) override;
    bool ask_question(const QString& title, const QString& message) override;
    std::optional<QString> ask_save_file(const QString& title, const QString& proposed_name, const QString& filter,
                                         const QString& default_extension) override;
    std::optional<QString> ask_open_file(const QString& title, const QString& filter) override;
    std::optional<QString> ask_folder(const QString& title) override;
    void open_with_default_application(const QString& path) override;
    void show_progress(const QString& title, const QString& message) override;
    void hide_progress() override;
    bool window_exists() const override { return parent_ != nullptr; }

private:
    // QPointer turns null when Qt destroys the window, so window_exists stays correct even if the
    // window went while an event loop was running.
    QPointer<QWidget> parent_;
    // Kept by reference, so the session must outlive the dialogs.
    Session& session_;
    BaseGeometryMixin::ProgressWindow progress_;

    // The standard progress window over the workspace.
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
