#pragma once

#include <QString>

namespace merovan {

// The texts of the predictive-preload dialog.
struct PredictivePreloadDialogTexts {
    QString title;           // confirm
    QString message;         // annexes_predictive_preload_message
    QString dont_ask_again;  // annexes_predictive_preload_dont_ask_again
    QString no;
    QString yes;
};

// The user's answer: apply the predictions or not, and whether the box
// "don't ask again" was ticked (closing the window answers no).
struct PredictivePreloadAnswer {
    bool apply = false;
    bool dont_ask_again = false;
};

// The dialogs the annex launch shows over the workspace window. UI thread
// only; every call is modal and returns when the user has answered.
class AnnexLaunchUi {
public:
    virtual ~AnnexLaunchUi() = default;

    // The modal progress window (title, message, the product's tagline).
    virtual void show_annex_loading_overlay(const QString& title, const QString& message) = 0;
    virtual void hide_annex_loading_overlay() = 0;
    // A yes/no question; true only for yes.
    virtual bool ask_question(const QString& title, const QString& message, const QString& no_label,
                              const QString& yes_label) = 0;
    // An error box with the alert bell.
    virtual void show_error(const QString& title, const QString& message) = 0;
    // The 560 x 210 dialog asking whether predictions fill the sheet.
    virtual PredictivePreloadAnswer show_predictive_preload_dialog(const PredictivePreloadDialogTexts& texts) = 0;
};

}  // namespace merovan
