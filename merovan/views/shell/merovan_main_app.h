#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "merovan/utils/base/json_utils.h"
#include "merovan/views/widgets/base_geometry_mixin.h"

class QFrame;
class QLabel;
class QPushButton;

namespace merovan {

class RootWindowContext;
class Session;
class TranslationsModel;

// The main window of a signed-in user, drawn into the root window over the
// login view. For now it greets the user and offers the logout back to the
// login view; the menu and the business list come with the main window.
class MerovanMainApp : public QObject, public BaseGeometryMixin {
    Q_OBJECT
public:
    MerovanMainApp(RootWindowContext* root, Json user_record, Session& session);
    ~MerovanMainApp() override;

    // The root window's open_main_window: a main window over the root for
    // the signed-in user's record.
    static std::function<QObject*(const Json& user_record)> opener(RootWindowContext* root, Session& session);

    // Applies the record's language to the catalogue when it names one.
    static void set_language(RootWindowContext* root, const Json& user_record);

    // Clears the session's user and rebuilds the login view in the root
    // window; this object goes away afterwards.
    void logout();

    RootWindowContext* root = nullptr;
    std::shared_ptr<TranslationsModel> translation_model;
    Json user_data;
    Session& session;

    QPointer<QFrame> main_frame;
    QPointer<QLabel> label_user;
    QPointer<QPushButton> button_logout;
};

}  // namespace merovan
