/*
 * Gives the whole application one fixed light look by setting a style, a palette, a font and then
 * a style sheet. The sheet repeats its colours as literals, so changing a constant of UpdaterTheme
 * reaches the palette but not the rules in the sheet.
 */
#include "updater_theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace updater {

void UpdaterTheme::_apply_litera_theme(QApplication& app)
{
    // create() gives null when the style is not available, and the current style then stays.
    // setStyle() takes ownership of the object.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, QColor(BACKGROUND));
    palette.setColor(QPalette::Base, QColor(BACKGROUND));
    palette.setColor(QPalette::WindowText, QColor(TEXT));
    palette.setColor(QPalette::Text, QColor(TEXT));
    palette.setColor(QPalette::Button, QColor(PRIMARY));
    palette.setColor(QPalette::ButtonText, QColor(BACKGROUND));
    palette.setColor(QPalette::Highlight, QColor(PRIMARY));
    app.setPalette(palette);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(11);
    app.setFont(font);
    // A toned rule and the plain :disabled rule are equally specific, so the later one wins.
    // Without its own :disabled rule, a disabled "success" button would stay green instead of
    // turning grey.
    app.setStyleSheet(QStringLiteral(R"(
QWidget { background-color: #ffffff; color: #343a40; border: none; }
QPushButton { background-color: #4582ec; color: #ffffff; padding: 6px 10px; border: none; }
QPushButton:hover, QPushButton:focus { background-color: #3366cc; }
QPushButton:disabled { background-color: #adb5bd; color: #ffffff; }
QPushButton[tone="success"] { background-color: #02b875; }
QPushButton[tone="success"]:hover, QPushButton[tone="success"]:focus { background-color: #01a367; }
QPushButton[tone="success"]:disabled { background-color: #adb5bd; }
QPushButton[tone="danger"] { background-color: #d9534f; }
QPushButton[tone="danger"]:hover, QPushButton[tone="danger"]:focus { background-color: #c0392b; }
QPushButton[tone="danger"]:disabled { background-color: #adb5bd; }
QProgressBar { background-color: #F8F9FA; border: none; min-height: 14px; max-height: 14px; }
QProgressBar::chunk { background-color: #02b875; }
QProgressBar[bar="info"]::chunk { background-color: #17a2b8; }
QProgressBar[bar="danger"]::chunk { background-color: #d9534f; }
)"));
}

}  // namespace updater
