#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "merovan/views/widgets/base_geometry_mixin.h"

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace merovan {

class FontManager;
class RootWindowContext;
class Session;
class TranslationsModel;

// The About window: the logo, the program's name and version, the link that
// starts the manual update check, a short description and a button to the
// maker's web site. Several may be open at once. UI thread only.
class AboutOfView : public QObject {
    Q_OBJECT
public:
    static constexpr int LOGO_SIZE = 100;
    static constexpr int WIDTH = 1050;
    static constexpr int HEIGHT = 750;

    // Without a callback the window has no update link.
    AboutOfView(RootWindowContext* root, Session& session, std::function<void()> on_check_updates = {});
    ~AboutOfView() override;

    // The maker's web site (a setting of the installation: MEROVAN_WEBSITE_URL, else the default).
    static QString website_url();
    // Test seam: what opens an address in the system browser.
    using UrlOpener = std::function<void(const QString& url)>;
    static void set_url_opener(UrlOpener opener);

    void _build();
    void _build_left_pane(QFrame* parent);
    void _add_name_and_version(QVBoxLayout* column, FontManager& fonts);
    void _add_update_link(QVBoxLayout* column);
    void _on_check_updates_clicked();
    void _open_website();

    RootWindowContext* root = nullptr;
    Session& session;
    std::shared_ptr<TranslationsModel> translation_model;
    std::function<void()> on_check_updates;
    std::vector<QPixmap> _photo_refs;
    QPointer<QWidget> window;

    QPointer<QFrame> inner_frame;
    QPointer<QLabel> logo_label;
    QPointer<QLabel> name_label;
    QPointer<QLabel> version_label;
    QPointer<QPushButton> update_link;
    QPointer<QLabel> description_label;
    QPointer<QPushButton> website_button;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Its size and place (and the window icon).
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
