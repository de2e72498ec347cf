#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

#include "merovan/utils/base/json_utils.h"

class QGridLayout;

namespace merovan {

class JsonReaderLoginView;
class MerovanApp;
class TranslationsModel;

// The one root window of the program. It serves in turn the splash, the
// login view, the registration screens and the main window; each puts its
// frame into the content cell and raises it. It also carries the objects
// every window reaches through its parent.
class RootWindowContext : public QMainWindow {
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

private:
    QWidget* content_ = nullptr;
    QGridLayout* grid_ = nullptr;
};

}  // namespace merovan
