#pragma once

#include <QSplitter>
#include <QString>

namespace merovan {

struct EnhancedPanedwindowOptions {
    QString base_style = QStringLiteral("Subtle.TPanedwindow");
    QString hover_style = QStringLiteral("SubtleHover.TPanedwindow");
    int sashwidth = 4;
    int sashpad = 0;
    QString relief = QStringLiteral("flat");
    bool enable_sash_hover = true;
};

// A paned window with a thin, flat sash in the theme's border colour that
// turns to its secondary colour, with a resize cursor, only while the
// pointer is on it. UI thread only.
class EnhancedPanedwindow : public QSplitter {
    Q_OBJECT
public:
    using Options = EnhancedPanedwindowOptions;

    explicit EnhancedPanedwindow(Qt::Orientation orientation, QWidget* master = nullptr, Options options = {});
    ~EnhancedPanedwindow() override;

    // (Re)defines both sash styles from the current theme; call again after a theme change.
    void configure_sash_styles();

    QString base_style;
    QString hover_style;
    int sashwidth;
    int sashpad;
    QString relief;
    bool enable_sash_hover;
    bool _hovering_sash = false;

    // The sash colours of the two styles ("#rrggbb"; empty when the theme has none).
    QString base_color() const { return base_color_; }
    QString hover_color() const { return hover_color_; }
    // What the sashes show now: the hover colour while hovering, else the base one.
    QString current_sash_color() const { return _hovering_sash ? hover_color_ : base_color_; }

protected:
    QSplitterHandle* createHandle() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _set_hovering(bool hovering);
    void _apply_sash_style();

    QString base_color_;
    QString hover_color_;
};

}  // namespace merovan
