#include "merovan/views/widgets/icon_utils.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLoggingCategory>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWindow>

#include "merovan/session.h"
#include "merovan/views/widgets/lanczos_resampler.h"
#include "merovan/utils/platform/platform_config_manager.h"
#include "merovan/views/widgets/theme_manager.h"

Q_LOGGING_CATEGORY(lcIconUtils, "merovan.icon_utils")

namespace merovan {

namespace {

bool present(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

}  // namespace

void IconUtils::apply_icon_to_window(QWidget* window, const QString& photo_icon_path, const QString& platform_icon_path)
{
    if (!window)
        return;
    try {
        QIcon icon;
        if (present(photo_icon_path)) {
            QPixmap photo;
            if (photo.load(photo_icon_path))
                icon.addPixmap(photo);
            else
                qCDebug(lcIconUtils).noquote() << "iconphoto failed: cannot load " + photo_icon_path;
        }
        if (PlatformConfigManager::is_windows() && present(platform_icon_path)) {
            const QIcon platform(platform_icon_path);
            if (platform.availableSizes().isEmpty()) {
                qCDebug(lcIconUtils).noquote() << "iconbitmap failed: cannot load " + platform_icon_path;
            } else {
                for (const QSize& size : platform.availableSizes())
                    icon.addPixmap(platform.pixmap(size));
            }
        }
        if (!icon.isNull())
            window->setWindowIcon(icon);
    } catch (const std::exception& e) {
        qCWarning(lcIconUtils) << "Failed to apply icon to window:" << e.what();
    }
}

QLabel* IconUtils::render_app_logo(QWidget* parent, const Session& session, QSize size, const QString& style,
                                   const std::optional<QString>& fallback_text, int fallback_font_size,
                                   LogoPlacement placement)
{
    const QString path = QDir(session.IMAGES_PATH).filePath(QStringLiteral("icons/app-logo.png"));
    return render_app_logo(parent, path, size, style, fallback_text, fallback_font_size, placement);
}

QLabel* IconUtils::render_app_logo(QWidget* parent, const QString& logo_path, QSize size, const QString& style,
                                   const std::optional<QString>& fallback_text, int fallback_font_size,
                                   LogoPlacement placement)
{
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    QImage image;
    QString failure;
    if (!QFileInfo(logo_path).isFile()) {
        failure = QStringLiteral("file not found: ") + logo_path;
    } else {
        QImageReader reader(logo_path);
        if (!reader.read(&image))
            failure = reader.errorString();
    }
    if (failure.isEmpty()) {
        const qreal ratio = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
        QPixmap pixmap = QPixmap::fromImage(LanczosResampler::scaled(image, size * ratio));
        pixmap.setDevicePixelRatio(ratio);
        label->setPixmap(pixmap);
    } else {
        qCWarning(lcIconUtils).noquote() << "render_app_logo: could not load logo: " + failure;
        label->setText(fallback_text.value_or(QString::fromUtf8("\U0001F5A5")));
        QFont font = QApplication::font();
        font.setPointSize(fallback_font_size);
        label->setFont(font);
    }
    ThemeManager::apply_style(label, style.toStdString());

    if (parent) {
        auto* box = qobject_cast<QBoxLayout*>(parent->layout());
        if (!box && !parent->layout())
            box = new QVBoxLayout(parent);
        if (box) {
            box->addSpacing(placement.pad_top);
            box->addWidget(label, 0, Qt::AlignHCenter);
            box->addSpacing(placement.pad_bottom);
        }
    }
    return label;
}

void IconUtils::set_window_icon([[maybe_unused]] QWindow* window, [[maybe_unused]] const QString& icon_path)
{
#if defined(Q_OS_WIN)
    if (!window || !icon_path.endsWith(QStringLiteral(".ico"), Qt::CaseInsensitive))
        return;
    const QIcon icon(icon_path);
    if (icon.isNull()) {
        qCDebug(lcIconUtils) << "Error applying iconbitmap: " << ("cannot load " + icon_path);
        return;
    }
    window->setIcon(icon);
#endif
}

}  // namespace merovan
