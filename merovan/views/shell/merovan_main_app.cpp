#include "merovan/views/shell/merovan_main_app.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/auth/json_reader_login_view.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

MerovanMainApp::MerovanMainApp(RootWindowContext* root_window, Json user_record, Session& session_ref)
    : QObject(root_window),
      BaseGeometryMixin(&session_ref),
      root(root_window),
      translation_model(root_window->translation_model),
      user_data(std::move(user_record)),
      session(session_ref)
{
    set_language(root, user_data);
    const TranslationsModel& t = *translation_model;
    FontManager& fonts = session.font_manager();

    main_frame = new QFrame();
    main_frame->setObjectName(QStringLiteral("main_frame"));
    auto* layout = new QVBoxLayout(main_frame);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addStretch(1);
    label_user = new QLabel(
        t.text("user") + QStringLiteral(": ") + QString::fromStdString(JsonUtils::get_string(user_data, "username")),
        main_frame);
    label_user->setObjectName(QStringLiteral("label_user"));
    label_user->setFont(fonts.get_heading_font());
    label_user->setAlignment(Qt::AlignCenter);
    layout->addWidget(label_user);
    button_logout = new QPushButton(t.text("exit"), main_frame);
    button_logout->setObjectName(QStringLiteral("button_logout"));
    button_logout->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(button_logout, "secondary");
    // Queued: the logout destroys the button that emits the click.
    connect(button_logout, &QPushButton::clicked, this, &MerovanMainApp::logout, Qt::QueuedConnection);
    layout->addSpacing(16);
    layout->addWidget(button_logout, 0, Qt::AlignCenter);
    layout->addStretch(1);

    root->setWindowTitle(t.text("title_user_business"));
    root->set_resizable(true);
    root->place_frame(main_frame);
    set_geometry_position(root, "small");
}

MerovanMainApp::~MerovanMainApp() = default;

std::function<QObject*(const Json&)> MerovanMainApp::opener(RootWindowContext* root_window, Session& session_ref)
{
    return [root_window, &session_ref](const Json& user_record) -> QObject* {
        return new MerovanMainApp(root_window, user_record, session_ref);
    };
}

void MerovanMainApp::set_language(RootWindowContext* root_window, const Json& user_record)
{
    const std::string language = JsonUtils::get_string(user_record, "language");
    if (!language.empty() && root_window && root_window->translation_model)
        root_window->translation_model->set_language(language);
}

void MerovanMainApp::logout()
{
    session.set_user_id(std::nullopt);
    root->showNormal();
    root->set_resizable(true);
    root->hide();
    root->clear_widgets();
    root->setWindowTitle(translation_model->text("login"));
    if (JsonReaderLoginView* login = root->json_reader_login_view) {
        login->widgets();
        login->canvas();
    }
    QApplication::processEvents();
    // Sized once shown: a window shown again takes back its last size on some platforms.
    root->show();
    set_geometry_position(root, 600, 280);
    root->set_resizable(false);
    if (JsonReaderLoginView* login = root->json_reader_login_view; login && login->frame)
        root->raise_frame(login->frame);
    deleteLater();
}

}  // namespace merovan
