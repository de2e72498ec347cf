#include "merovan/views/shell/about_of_view.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "merovan/utils/base/app_version.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/widgets/icon_utils.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

constexpr const char* DEFAULT_WEBSITE = "https://merovan.example";

AboutOfView::UrlOpener& url_opener()
{
    static AboutOfView::UrlOpener opener;
    return opener;
}

}  // namespace

QString AboutOfView::website_url()
{
    const QString configured = qEnvironmentVariable("MEROVAN_WEBSITE_URL").trimmed();
    return configured.isEmpty() ? QString::fromLatin1(DEFAULT_WEBSITE) : configured;
}

void AboutOfView::set_url_opener(UrlOpener opener)
{
    url_opener() = std::move(opener);
}

AboutOfView::AboutOfView(RootWindowContext* root_window, Session& session_ref, std::function<void()> callback)
    : QObject(root_window),
      root(root_window),
      session(session_ref),
      translation_model(root_window->translation_model),
      on_check_updates(std::move(callback)),
      geometry_(&session_ref)
{
    // A dialog-type window: the window system keeps it above the root window
    // (a plain child window sinks behind the maximised main window as soon
    // as a message over the root window raises it).
    window = new QWidget(root, Qt::Dialog);
    window->setObjectName(QStringLiteral("about_of_window"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    IconUtils::apply_icon_to_window(window, session.ICON_PHOTO_PATH());
    window->setWindowTitle(translation_model->text("about_of", "About Merovan"));
    // The object lives as long as its window.
    connect(window, &QObject::destroyed, this, &QObject::deleteLater);
    geometry_.set_geometry_position(window, WIDTH, HEIGHT);
    window->setMinimumSize(0, 0);
    _build();
    window->show();
}

AboutOfView::~AboutOfView() = default;

void AboutOfView::_build()
{
    auto* grid = new QGridLayout(window);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* pane = new QFrame(window);
    pane->setObjectName(QStringLiteral("about_pane"));
    ThemeManager::apply_style(pane, "primary");
    grid->addWidget(pane, 0, 0);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    _build_left_pane(pane);
}

void AboutOfView::_build_left_pane(QFrame* parent)
{
    FontManager& fonts = session.font_manager();
    const TranslationsModel& t = *translation_model;
    auto* pane_grid = new QGridLayout(parent);
    pane_grid->setContentsMargins(20, 40, 20, 40);
    inner_frame = new QFrame(parent);
    inner_frame->setObjectName(QStringLiteral("about_inner"));
    ThemeManager::apply_style(inner_frame, "primary");
    pane_grid->addWidget(inner_frame, 0, 0);
    pane_grid->setRowStretch(0, 1);
    pane_grid->setColumnStretch(0, 1);

    auto* column = new QVBoxLayout(inner_frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _add_name_and_version(column, fonts);
    if (on_check_updates)
        _add_update_link(column);

    description_label = new QLabel(
        t.text("app_description_short",
               "Electronic accounting system for El Salvador. Automate your DTEs, organize your information and "
               "prepare your data for the future."),
        inner_frame);
    description_label->setObjectName(QStringLiteral("about_description"));
    description_label->setFont(fonts.get_body_font());
    description_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    description_label->setWordWrap(true);
    description_label->setFixedWidth(160);
    ThemeManager::apply_style(description_label, "inverse-primary");
    column->addSpacing(10);
    column->addWidget(description_label, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    inner_frame->installEventFilter(this);

    column->addStretch(1);

    website_button =
        new QPushButton(QStringLiteral("\U0001F310  ") + t.text("website", "Official website"), inner_frame);
    website_button->setObjectName(QStringLiteral("about_website"));
    website_button->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(website_button, "info");
    connect(website_button, &QPushButton::clicked, this, &AboutOfView::_open_website);
    column->addWidget(website_button);
    column->addSpacing(10);
}

// The logo, the program's name and its version badge.
void AboutOfView::_add_name_and_version(QVBoxLayout* column, FontManager& fonts)
{
    logo_label = IconUtils::render_app_logo(inner_frame, session, QSize(LOGO_SIZE, LOGO_SIZE),
                                            QStringLiteral("inverse-primary"));
    if (logo_label) {
        if (const QPixmap pixmap = logo_label->pixmap(); !pixmap.isNull())
            _photo_refs.push_back(pixmap);
        column->setAlignment(logo_label, Qt::AlignHCenter);
    }

    name_label = new QLabel(QStringLiteral("Merovan"), inner_frame);
    name_label->setObjectName(QStringLiteral("about_name"));
    name_label->setFont(fonts.get_font("xxlarge", "bold"));
    ThemeManager::apply_style(name_label, "inverse-primary");
    column->addWidget(name_label, 0, Qt::AlignHCenter);

    auto* badge = new QFrame(inner_frame);
    badge->setObjectName(QStringLiteral("about_version_badge"));
    ThemeManager::apply_style(badge, "secondary");
    auto* badge_box = new QVBoxLayout(badge);
    badge_box->setContentsMargins(12, 3, 12, 3);
    version_label = new QLabel(QStringLiteral("v") + QString::fromLatin1(APP_VERSION), badge);
    version_label->setObjectName(QStringLiteral("about_version"));
    version_label->setFont(fonts.get_font("normal", "bold"));
    ThemeManager::apply_style(version_label, "inverse-secondary");
    badge_box->addWidget(version_label);
    column->addSpacing(8);
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addSpacing(8);
}

void AboutOfView::_add_update_link(QVBoxLayout* column)
{
    const TranslationsModel& t = *translation_model;
    update_link = new QPushButton(QStringLiteral("\u21BB ") + t.text("check_for_updates", "Buscar actualizaciones"),
                                  inner_frame);
    update_link->setObjectName(QStringLiteral("about_update_link"));
    update_link->setCursor(Qt::PointingHandCursor);
    update_link->setFlat(true);
    ThemeManager::apply_style(update_link, "info-link");
    // A link on the theme's own background, as the theme layer draws one, so it reads on the pane.
    update_link->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; border: none; padding: 4px 12px; }")
            .arg(ThemeManager::current_colors().bg.name(QColor::HexRgb)));
    connect(update_link, &QPushButton::clicked, this, &AboutOfView::_on_check_updates_clicked);
    column->addWidget(update_link, 0, Qt::AlignHCenter);
    column->addSpacing(15);
}

bool AboutOfView::eventFilter(QObject* watched, QEvent* event)
{
    // The event type first: comparing a widget under destruction with a
    // QPointer of its class is undefined.
    if (event->type() == QEvent::Resize && watched == inner_frame && description_label)
        description_label->setFixedWidth(std::max(80, inner_frame->width() - 40));
    return QObject::eventFilter(watched, event);
}

void AboutOfView::_on_check_updates_clicked()
{
    if (!on_check_updates)
        return;
    const TranslationsModel& t = *translation_model;
    const bool yes = MessageBoxUtils::show_question_dialog(
        t.text("check_for_updates", "Buscar actualizaciones"),
        t.text("ask_check_updates", "¿Deseas buscar nuevas actualizaciones ahora?"), window);
    if (yes && on_check_updates)
        on_check_updates();
}

void AboutOfView::_open_website()
{
    const QString url = website_url();
    if (url_opener())
        url_opener()(url);
    else
        QDesktopServices::openUrl(QUrl(url));
}

}  // namespace merovan
