#pragma once

#include <QFrame>

#include <memory>

namespace merovan {

class FontManager;
class TranslationsModel;

// The font settings page of the user window, built on its first visit: one
// button ("button_font") that opens the font chooser. The page frame is
// "font_settings_form".
class FontSettingsPane : public QFrame {
    Q_OBJECT
public:
    FontSettingsPane(FontManager& fonts, const std::shared_ptr<TranslationsModel>& catalogue, QWidget* parent);

signals:
    // The font button was pressed: the window opens its font chooser over the page.
    void font_requested();
};

}  // namespace merovan
