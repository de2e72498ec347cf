#pragma once

#include <QDialog>

#include "merovan/models/annex/annex_launch_ui.h"
#include "merovan/views/widgets/base_geometry_mixin.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace merovan {

class Session;

// The question whether the predictions prepared for an annex fill its sheet,
// with a box to answer for good: a modal 560 x 210 child of the workspace
// window. "Sí" answers yes; "No" and the window's close button answer no;
// the box's state is taken in every case.
class PredictivePreloadDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int WIDTH = 560;
    static constexpr int HEIGHT = 210;

    PredictivePreloadDialog(QWidget* parent, Session& session, const PredictivePreloadDialogTexts& texts);

    // Shows the dialog and waits until it is gone.
    static PredictivePreloadAnswer ask(QWidget* parent, Session& session, const PredictivePreloadDialogTexts& texts);

    PredictivePreloadAnswer answer() const;
    QLabel* message_label() const { return message_; }
    QCheckBox* dont_ask_again_box() const { return dont_ask_again_; }
    QPushButton* yes_button() const { return yes_; }
    QPushButton* no_button() const { return no_; }

private:
    QLabel* message_ = nullptr;
    QCheckBox* dont_ask_again_ = nullptr;
    QPushButton* no_ = nullptr;
    QPushButton* yes_ = nullptr;
    bool apply_ = false;

    // Its size and place (and the window icon).
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
