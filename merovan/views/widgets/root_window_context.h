#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/views/widgets/onboarding_ui_mixin.h"

class QGridLayout;

namespace merovan {

class DteWorkspaceWindow;
class JsonReaderLoginView;
class JsonReaderUserBusinessView;
class MerovanApp;
class OnboardingController;
class ShellChildWindow;
class TranslationsModel;

// The one root window of the program. It serves in turn the splash, the
// login view, the registration screens and the main window; each puts its
// frame into the content cell and raises it. It also carries the objects
// every window reaches through its parent.
class RootWindowContext : public QMainWindow, public OnboardingControllerHost {
    Q_OBJECT
public:
    explicit RootWindowContext(QWidget* parent = nullptr);
    ~RootWindowContext() override;

    // The catalogue of the process, set before the splash is built.
    std::shared_ptr<TranslationsModel> translation_model;
    // The start-up object (manual update check, icon paths), set by the hand-over to login.
    QPointer<MerovanApp> merovan_app;
    // The login view built by the hand-over; logging out raises it again.
    QPointer<JsonReaderLoginView> json_reader_login_view;
    // Opens the main window of a signed-in user (its record) over the login
    // view and gives it; installed by the start-up (MerovanMainApp::opener),
    // so the sign-in windows need not know the main window.
    std::function<QObject*(const Json& user_record)> open_main_window;
    // Opens the what's-new window (version, change list, release type);
    // installed by the main window, so the business list need not know it.
    std::function<void(const QString& version, const Json& change_log, const QString& release_type)> open_changelog;
    // The business list of the signed-in user; empty after logout.
    QPointer<JsonReaderUserBusinessView> json_reader_user_business;
    // The DTE workspace opened last from the business list; empty once it closes.
    QPointer<DteWorkspaceWindow> json_reader_dte;
    // The business of that workspace; kept after it closes, cleared by the next business list.
    std::optional<BigInt> json_reader_dte_business_doc_id;
    // The signed-in user's onboarding controller; kept through a logout, replaced at the next login.
    std::shared_ptr<OnboardingController> onboarding_controller;

    OnboardingController* current_onboarding_controller() const override { return onboarding_controller.get(); }

    // The windows opened for the signed-in user (registration, workspaces,
    // import windows, profile), so that logout can close each through its
    // own close routine. Closed ones drop out by themselves.
    void track_child_window(ShellChildWindow* window);
    std::vector<ShellChildWindow*> open_child_windows() const;
    // Runs close_window() of every open tracked window, newest first.
    void close_child_windows();

    // Puts a frame into the content cell (row 0, column 0, stretching) and raises it.
    void place_frame(QWidget* frame);
    // Shows the frame above the others of the content cell (which are hidden).
    void raise_frame(QWidget* frame);
    QWidget* content() const { return content_; }
    QGridLayout* content_grid() const { return grid_; }
    // Fixes the window at its present size, or lets it be resized again.
    void set_resizable(bool resizable);
    // Destroys every frame of the content cell, the menu bar and every child window.
    void clear_widgets();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Hidden, the window stops being the toolkit's active window, while the
    // window system may keep its focus on it and say nothing when it is shown
    // again: the window then takes its place back.
    void _reclaim_activation();

    std::vector<QPointer<ShellChildWindow>> child_windows_;
    QWidget* content_ = nullptr;
    QGridLayout* grid_ = nullptr;
};

}  // namespace merovan
