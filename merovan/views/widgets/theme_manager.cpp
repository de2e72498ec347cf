#include "merovan/views/widgets/theme_manager.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QWidget>

#include <mutex>

#include "merovan/utils/theme/theme_style.h"
#include "merovan/utils/base/qt_text_utils.h"

Q_LOGGING_CATEGORY(lcThemeManager, "theme_manager")

namespace merovan {

namespace {

using Variant = ThemeStyle::Variant;
using Target = ThemeStyle::Target;

std::string& current_name()
{
    static std::string name(ThemeCatalogue::DEFAULT_THEME);
    return name;
}

QString hex(const QColor& c)
{
    return c.isValid() ? c.name(QColor::HexRgb) : QStringLiteral("transparent");
}

QString selector(const QStringList& types, const QString& value, const QString& suffix = {})
{
    QStringList parts;
    for (const QString& type : types)
        parts << type + QStringLiteral("[bootstyle=\"") + value + QStringLiteral("\"]") + suffix;
    return parts.join(QStringLiteral(", "));
}

const QStringList BUTTONS = {QStringLiteral("QPushButton"), QStringLiteral("QToolButton")};
const QStringList INPUTS = {QStringLiteral("QLineEdit"), QStringLiteral("QComboBox"),
                            QStringLiteral("QAbstractSpinBox"), QStringLiteral("QPlainTextEdit"),
                            QStringLiteral("QTextEdit")};
const QStringList VIEWS = {QStringLiteral("QTreeView"), QStringLiteral("QTableView"), QStringLiteral("QListView")};

void add_button_rules(QString& qss, const QString& sel_base, const QString& hover_sel, const QString& pressed_sel,
                      const ThemeStyle::Colors& c, bool underline_on_hover)
{
    qss += sel_base + QStringLiteral(" { background-color: %1; color: %2; border: 1px solid %3; }\n")
                          .arg(hex(c.background), hex(c.foreground), hex(c.border));
    qss += hover_sel + QStringLiteral(" { background-color: %1; color: %2;%3 }\n")
                           .arg(hex(c.hover_background.isValid() ? c.hover_background : c.background),
                                hex(c.hover_foreground.isValid() ? c.hover_foreground : c.foreground),
                                underline_on_hover ? QStringLiteral(" text-decoration: underline;") : QString());
    if (c.pressed_background.isValid())
        qss += pressed_sel + QStringLiteral(" { background-color: %1; }\n").arg(hex(c.pressed_background));
}

// The rules of one styled value ("success", "info-striped", ...), for the
// widgets that style applies to.
void add_style_rules(QString& qss, const ThemeColors& theme, const ThemeStyle& style)
{
    const QString value = QString::fromStdString(style.property_value());
    const Variant variant = style.variant();
    const bool solid = variant == Variant::Solid;

    if (solid || variant == Variant::Inverse) {
        // Frames and plain containers first: the widget rules below are as
        // specific and come later, so they win for the widgets they name.
        const auto container = style.resolve(theme, Target::Container);
        if (container.background.isValid())
            qss += selector({QStringLiteral("QWidget")}, value) +
                   QStringLiteral(" { background-color: %1; color: %2; }\n")
                       .arg(hex(container.background), hex(container.foreground));
        const auto label = style.resolve(theme, Target::Label);
        qss +=
            selector({QStringLiteral("QLabel"), QStringLiteral("QCheckBox"), QStringLiteral("QRadioButton")}, value) +
            QStringLiteral(" { background-color: %1; color: %2; }\n").arg(hex(label.background), hex(label.foreground));
    }

    if (solid || variant == Variant::Outline || variant == Variant::Link) {
        const auto button = style.resolve(theme, Target::Button);
        add_button_rules(qss, selector(BUTTONS, value), selector(BUTTONS, value, QStringLiteral(":hover")),
                         selector(BUTTONS, value, QStringLiteral(":pressed")), button, variant == Variant::Link);
    }

    if (solid || variant == Variant::Striped) {
        const auto progress = style.resolve(theme, Target::Progress);
        qss += selector({QStringLiteral("QProgressBar")}, value) +
               QStringLiteral(" { background-color: %1; color: %2; }\n").arg(hex(progress.background), hex(theme.fg));
        if (variant == Variant::Striped)
            qss += selector({QStringLiteral("QProgressBar")}, value, QStringLiteral("::chunk")) +
                   QStringLiteral(
                       " { background-color: qlineargradient(spread:repeat, x1:0, y1:0, x2:0.04, y2:0.25, "
                       "stop:0 %1, stop:0.5 %1, stop:0.51 %2, stop:1 %2); }\n")
                       .arg(hex(progress.accent), hex(progress.stripe));
        else
            qss += selector({QStringLiteral("QProgressBar")}, value, QStringLiteral("::chunk")) +
                   QStringLiteral(" { background-color: %1; }\n").arg(hex(progress.accent));
    }

    if (solid) {
        const auto input = style.resolve(theme, Target::Input);
        qss += selector(INPUTS, value) + QStringLiteral(" { background-color: %1; color: %2; border: 1px solid %3; }\n")
                                             .arg(hex(input.background), hex(input.foreground), hex(input.border));
        const auto view = style.resolve(theme, Target::View);
        qss += selector(VIEWS, value) +
               QStringLiteral(
                   " { background-color: %1; color: %2; selection-background-color: %3; "
                   "selection-color: %4; }\n")
                   .arg(hex(view.background), hex(view.foreground), hex(view.accent), hex(view.accent_foreground));
        qss += selector(VIEWS, value, QStringLiteral(" QHeaderView::section")) +
               QStringLiteral(" { background-color: %1; color: %2; border: none; padding: 4px; }\n")
                   .arg(hex(view.accent), hex(view.accent_foreground));
    }
}

}  // namespace

std::vector<std::string> ThemeManager::available_themes(std::string_view type)
{
    return ThemeCatalogue::builtin().names(type);
}

std::optional<std::string> ThemeManager::theme_type(std::string_view name)
{
    if (const auto* theme = ThemeCatalogue::builtin().find(name))
        return theme->type;
    return std::nullopt;
}

std::optional<ThemeColors> ThemeManager::colors(std::string_view name)
{
    if (const auto* theme = ThemeCatalogue::builtin().find(name))
        return theme->colors;
    return std::nullopt;
}

QPalette ThemeManager::palette(const ThemeColors& c)
{
    QPalette p;
    p.setColor(QPalette::Window, c.bg);
    p.setColor(QPalette::WindowText, c.fg);
    p.setColor(QPalette::Base, c.inputbg);
    p.setColor(QPalette::AlternateBase, mix_colors(c.fg, c.inputbg, 0.04));
    p.setColor(QPalette::Text, c.inputfg);
    p.setColor(QPalette::Button, c.bg);
    p.setColor(QPalette::ButtonText, c.fg);
    p.setColor(QPalette::BrightText, c.selectfg);
    p.setColor(QPalette::Highlight, c.selectbg);
    p.setColor(QPalette::HighlightedText, c.selectfg);
    p.setColor(QPalette::ToolTipBase, c.fg);
    p.setColor(QPalette::ToolTipText, c.bg);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::LinkVisited, c.primary);
    p.setColor(QPalette::PlaceholderText, mix_colors(c.inputfg, c.inputbg, 0.55));
    p.setColor(QPalette::Light, mix_colors(c.border, c.bg, 0.3));
    p.setColor(QPalette::Midlight, mix_colors(c.border, c.bg, 0.6));
    p.setColor(QPalette::Mid, c.border);
    p.setColor(QPalette::Dark, mix_colors(c.border, c.fg, 0.6));
    p.setColor(QPalette::Shadow, mix_colors(c.border, c.fg, 0.3));
    const QColor disabled = mix_colors(c.fg, c.bg, 0.45);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QString ThemeManager::style_sheet(const ThemeColors& c)
{
    // Plain widgets look like the theme's defaults: buttons are primary.
    const auto button = ThemeStyle::parse("primary")->resolve(c, Target::Button);
    QString qss;
    qss.reserve(96 * 1024);
    add_button_rules(qss, BUTTONS.join(QStringLiteral(", ")), QStringLiteral("QPushButton:hover, QToolButton:hover"),
                     QStringLiteral("QPushButton:pressed, QToolButton:pressed"), button, false);
    qss += QStringLiteral("QPushButton, QToolButton { border-radius: 3px; }\n");
    qss += QStringLiteral("QPushButton { padding: 5px 12px; }\n");
    // A tool button is mostly its icon: the toolkit's own (the file chooser's
    // back, up, new-folder and view buttons) keep room to draw theirs.
    qss += QStringLiteral("QToolButton { padding: 3px; }\n");
    qss += QStringLiteral(
               "QPushButton:disabled, QToolButton:disabled { background-color: %1; color: %2; "
               "border-color: %1; }\n")
               .arg(hex(c.border), hex(mix_colors(c.fg, c.bg, 0.45)));
    qss += INPUTS.join(QStringLiteral(", ")) +
           QStringLiteral(
               " { background-color: %1; color: %2; border: 1px solid %3; border-radius: 3px; "
               "selection-background-color: %4; selection-color: %5; }\n")
               .arg(hex(c.inputbg), hex(c.inputfg), hex(c.border), hex(c.selectbg), hex(c.selectfg));
    qss += QStringLiteral("QLineEdit, QComboBox, QAbstractSpinBox { padding: 3px; }\n");
    qss +=
        INPUTS.join(QStringLiteral(":focus, ")) + QStringLiteral(":focus { border-color: %1; }\n").arg(hex(c.primary));
    // Masked fields show "*" for each character.
    qss += QStringLiteral("QLineEdit { lineedit-password-character: 42; }\n");
    const auto bar = ThemeStyle::parse("primary")->resolve(c, Target::Progress);
    qss += QStringLiteral(
               "QProgressBar { border: none; border-radius: 3px; background-color: %1; color: %2; "
               "text-align: center; min-height: 10px; }\n")
               .arg(hex(bar.background), hex(c.fg));
    qss += QStringLiteral("QProgressBar::chunk { background-color: %1; border-radius: 3px; }\n").arg(hex(bar.accent));
    qss += QStringLiteral("QToolTip { background-color: %1; color: %2; border: 1px solid %3; padding: 4px; }\n")
               .arg(hex(c.fg), hex(c.bg), hex(c.border));

    std::vector<ThemeStyle> styles;
    styles.push_back(*ThemeStyle::parse("inverse"));
    for (std::string_view color : ThemeStyle::COLORS)
        for (std::string_view variant : {"", "-outline", "-inverse", "-link", "-striped"})
            styles.push_back(*ThemeStyle::parse(std::string(color) + std::string(variant)));
    for (const auto& style : styles)
        add_style_rules(qss, c, style);
    // A disabled button looks disabled whatever its style: the styled rules
    // above would otherwise keep its colours (their attribute outweighs the
    // plain :disabled rule).
    qss += QStringLiteral(
               "QPushButton[bootstyle]:disabled, QToolButton[bootstyle]:disabled { background-color: %1; color: %2; "
               "border-color: %1; }\n")
               .arg(hex(c.border), hex(mix_colors(c.fg, c.bg, 0.45)));
    return qss;
}

bool ThemeManager::apply_theme(QApplication& app, std::string_view name)
{
    const auto theme_colors = colors(name);
    if (!theme_colors) {
        qCWarning(lcThemeManager) << "Unknown theme:" << QtTextUtils::from_utf8(name);
        return false;
    }
    // Fusion draws from the palette alone, so every theme looks alike on every system.
    if (app.style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
        app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(palette(*theme_colors));
    app.setStyleSheet(style_sheet(*theme_colors));
    current_name() = std::string(name);
    return true;
}

bool ThemeManager::apply_theme(QWidget* widget, std::string_view name)
{
    if (!widget)
        return false;
    const auto theme_colors = colors(name);
    if (!theme_colors) {
        qCWarning(lcThemeManager) << "Unknown theme:" << QtTextUtils::from_utf8(name);
        return false;
    }
    widget->setPalette(palette(*theme_colors));
    widget->setStyleSheet(style_sheet(*theme_colors));
    return true;
}

std::string ThemeManager::current_theme()
{
    return current_name();
}

ThemeColors ThemeManager::current_colors()
{
    if (auto c = colors(current_name()))
        return *c;
    return ThemeCatalogue::builtin().themes().front().colors;
}

bool ThemeManager::apply_style(QWidget* widget, std::string_view style_name)
{
    if (!widget)
        return false;
    QString value;
    if (!style_name.empty()) {
        const auto style = ThemeStyle::parse(style_name);
        if (!style) {
            qCWarning(lcThemeManager) << "Unknown style name:" << QtTextUtils::from_utf8(style_name);
            return false;
        }
        value = QString::fromStdString(style->property_value());
    }
    if (value.isEmpty()) {
        widget->setProperty(STYLE_PROPERTY, QVariant());
    } else {
        widget->setProperty(STYLE_PROPERTY, value);
        // Plain containers paint a style-sheet background only when asked to.
        // Buttons paint their own, from the same state as their text: a
        // second background drawn from the pointer alone showed the hover
        // fill under the plain text colour (text gone) while the pointer
        // rested on a button that a window had just placed under it.
        if (!qobject_cast<QPushButton*>(widget) && !qobject_cast<QToolButton*>(widget))
            widget->setAttribute(Qt::WA_StyledBackground, true);
    }
    // Property selectors are matched at polish time.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
    return true;
}

QString ThemeManager::style_of(const QWidget* widget)
{
    return widget ? widget->property(STYLE_PROPERTY).toString() : QString();
}

}  // namespace merovan
