#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "merovan/models/annex/annex_launch_ui.h"
#include "merovan/views/widgets/base_geometry_mixin.h"

namespace merovan {

class Session;

// The annex launch's dialogs over the workspace window: the standard
// progress window (with the product's tagline), the question and error boxes
// of the dialog service, and the predictive-preload dialog.
class AnnexLaunchDialogs : public AnnexLaunchUi {
public:
    AnnexLaunchDialogs(QWidget* workspace_window, Session& session, std::optional<QString> tagline = std::nullopt);
    ~AnnexLaunchDialogs() override;

    void show_annex_loading_overlay(const QString& title, const QString& message) override;
    void hide_annex_loading_overlay() override;
    bool ask_question(const QString& title, const QString& message, const QString& no_label,
                      const QString& yes_label) override;
    void show_error(const QString& title, const QString& message) override;
    PredictivePreloadAnswer show_predictive_preload_dialog(const PredictivePreloadDialogTexts& texts) override;

    // The open progress window and its bar, or nothing.
    const BaseGeometryMixin::ProgressWindow& progress() const { return progress_; }

private:
    QPointer<QWidget> parent_;
    Session& session_;
    std::optional<QString> tagline_;
    BaseGeometryMixin::ProgressWindow progress_;

    // The standard progress window over the workspace.
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
