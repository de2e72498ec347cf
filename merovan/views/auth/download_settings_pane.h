#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <memory>

class QCheckBox;
class QLineEdit;

namespace merovan {

class FontManager;
class TranslationsModel;
struct UserForm;

// The download settings page of the user window, built on its first visit:
// the download folder with its folder button, and whether downloads are
// exported without encryption. The page frame is "download_settings_form".
class DownloadSettingsPane : public QFrame {
    Q_OBJECT
public:
    // Opens on the form's folder and export flag.
    DownloadSettingsPane(FontManager& fonts, const std::shared_ptr<TranslationsModel>& catalogue,
                         const UserForm& values, QWidget* parent);

    QString download_location() const;
    void set_download_location(const QString& folder);
    // The folder text and the export flag.
    void read_into(UserForm& form) const;

signals:
    // The folder button was pressed: the window opens its folder chooser.
    void browse_requested();

private:
    QPointer<QLineEdit> entry_download_location_;
    QPointer<QCheckBox> check_export_decrypted_;
};

}  // namespace merovan
