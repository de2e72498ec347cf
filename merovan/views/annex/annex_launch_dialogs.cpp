#include "merovan/views/annex/annex_launch_dialogs.h"

#include "merovan/session.h"
#include "merovan/views/annex/predictive_preload_dialog.h"
#include "merovan/views/widgets/message_box_utils.h"

namespace merovan {

AnnexLaunchDialogs::AnnexLaunchDialogs(QWidget* workspace_window, Session& session, std::optional<QString> tagline)
    : parent_(workspace_window), session_(session), tagline_(std::move(tagline)), geometry_(&session)
{
}

AnnexLaunchDialogs::~AnnexLaunchDialogs()
{
    BaseGeometryMixin::hide_progress_window(progress_);
}

void AnnexLaunchDialogs::show_annex_loading_overlay(const QString& title, const QString& message)
{
    BaseGeometryMixin::hide_progress_window(progress_);
    progress_ = geometry_.show_progress_window(parent_, title, message, session_, tagline_);
}

void AnnexLaunchDialogs::hide_annex_loading_overlay()
{
    BaseGeometryMixin::hide_progress_window(progress_);
    progress_ = {};
}

bool AnnexLaunchDialogs::ask_question(const QString& title, const QString& message, const QString& no_label,
                                      const QString& yes_label)
{
    return MessageBoxUtils::show_question_dialog(title, message, parent_, 50, false, {}, yes_label, no_label);
}

void AnnexLaunchDialogs::show_error(const QString& title, const QString& message)
{
    MessageBoxUtils::show_error(title, message, parent_);
}

PredictivePreloadAnswer AnnexLaunchDialogs::show_predictive_preload_dialog(const PredictivePreloadDialogTexts& texts)
{
    return PredictivePreloadDialog::ask(parent_, session_, texts);
}

}  // namespace merovan
