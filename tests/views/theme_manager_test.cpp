#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "merovan/views/widgets/theme_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_printers.h"

using namespace merovan;

namespace {

// The colour drawn near the top middle of a widget, as it shows in its window.
QColor centre_colour(QWidget* widget)
{
    QWidget* window = widget->window();
    const QImage image = window->grab().toImage();
    const QPoint at = widget->mapTo(window, QPoint(widget->width() / 2, 3));
    return image.pixelColor(at);
}

// Restores the default theme for the tests that follow.
class ThemeManagerTest : public ::testing::Test {
protected:
    void TearDown() override { ThemeManager::apply_theme(*qApp, "litera"); }
};

}  // namespace

TEST_F(ThemeManagerTest, ListsAndDescribesTheNamedThemes)
{
    EXPECT_EQ(ThemeManager::available_themes().size(), 18u);
    EXPECT_EQ(ThemeManager::available_themes("dark").size(), 5u);
    EXPECT_EQ(ThemeManager::theme_type("vapor"), std::optional<std::string>("dark"));
    EXPECT_EQ(ThemeManager::theme_type("litera"), std::optional<std::string>("light"));
    EXPECT_FALSE(ThemeManager::theme_type("nope"));
    EXPECT_EQ(ThemeManager::colors("darkly")->bg, QColor("#222222"));
    EXPECT_EQ(ThemeManager::current_theme(), "litera");
}

TEST_F(ThemeManagerTest, EveryThemeAppliesAndUnknownNamesChangeNothing)
{
    for (const std::string& name : ThemeManager::available_themes()) {
        ASSERT_TRUE(ThemeManager::apply_theme(*qApp, name)) << name;
        EXPECT_EQ(ThemeManager::current_theme(), name);
        EXPECT_EQ(qApp->palette().color(QPalette::Window), ThemeManager::colors(name)->bg) << name;
        EXPECT_EQ(qApp->palette().color(QPalette::Base), ThemeManager::colors(name)->inputbg) << name;
    }
    test::LogCapture log;
    EXPECT_FALSE(ThemeManager::apply_theme(*qApp, "cerulean"));
    EXPECT_EQ(ThemeManager::current_theme(), "vapor");
    EXPECT_EQ(log.count(QtWarningMsg, "Unknown theme"), 1u);
}

TEST_F(ThemeManagerTest, StyleNamesDrawInTheThemeColours)
{
    ASSERT_TRUE(ThemeManager::apply_theme(*qApp, "flatly"));
    const ThemeColors c = *ThemeManager::colors("flatly");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* plain = new QPushButton("Plain", &window);
    auto* success = new QPushButton("Guardar", &window);
    auto* outline = new QPushButton("Cancelar", &window);
    auto* inverse = new QLabel("Merovan", &window);
    auto* frame = new QWidget(&window);
    frame->setMinimumSize(40, 20);
    for (QWidget* w : std::initializer_list<QWidget*>{plain, success, outline, inverse, frame})
        layout->addWidget(w);
    EXPECT_TRUE(ThemeManager::apply_style(success, "success.TButton"));
    EXPECT_TRUE(ThemeManager::apply_style(outline, "danger-outline"));
    EXPECT_TRUE(ThemeManager::apply_style(inverse, "inverse-primary"));
    EXPECT_TRUE(ThemeManager::apply_style(frame, "warning.TFrame"));
    window.show();

    EXPECT_EQ(centre_colour(plain), c.primary);  // buttons are primary by default
    EXPECT_EQ(centre_colour(success), c.success);
    EXPECT_EQ(centre_colour(outline), c.bg);
    EXPECT_EQ(centre_colour(inverse), c.primary);
    EXPECT_EQ(centre_colour(frame), c.warning);
    EXPECT_EQ(ThemeManager::style_of(success), "success");
    EXPECT_EQ(ThemeManager::style_of(inverse), "primary-inverse");

    // Switching the theme recolours styled widgets.
    ASSERT_TRUE(ThemeManager::apply_theme(*qApp, "cyborg"));
    EXPECT_EQ(centre_colour(success), ThemeManager::colors("cyborg")->success);

    // A name that does not parse is refused; an empty one restores the plain look.
    EXPECT_FALSE(ThemeManager::apply_style(success, "succes.TButton"));
    EXPECT_EQ(ThemeManager::style_of(success), "success");
    EXPECT_TRUE(ThemeManager::apply_style(success, ""));
    EXPECT_EQ(centre_colour(success), ThemeManager::colors("cyborg")->primary);
}

TEST_F(ThemeManagerTest, AppliesToOneWidgetAlone)
{
    QWidget panel;
    ASSERT_TRUE(ThemeManager::apply_theme(&panel, "solar"));
    EXPECT_EQ(panel.palette().color(QPalette::Window), ThemeManager::colors("solar")->bg);
    EXPECT_EQ(ThemeManager::current_theme(), "litera");  // the application keeps its theme
    EXPECT_FALSE(ThemeManager::apply_theme(&panel, "unknown"));
}

// A hovered outline button fills with its colour and writes its text in the
// colour drawn on it; the pointer may rest on it while the window appears
// (no motion, so the toolkit only knows the pointer is over it).
TEST_F(ThemeManagerTest, AnOutlineButtonKeepsItsTextReadableWhenThePointerRestsOnIt)
{
    ThemeManager::apply_theme(*qApp, "litera");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton("Registrarse", &window);
    ThemeManager::apply_style(button, "secondary-outline");
    layout->addWidget(button);
    window.resize(300, 80);
    window.show();
    button->setAttribute(Qt::WA_UnderMouse, true);
    const QImage image = button->grab().toImage();
    const QColor fill = image.pixelColor(4, image.height() / 2);
    int text_pixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() / 4; x < 3 * image.width() / 4; ++x)
            if (image.pixelColor(x, y) != fill)
                ++text_pixels;
    EXPECT_GT(text_pixels, 20) << "fill " << fill.name().toStdString();
}

// The toolkit's own tool buttons (those of the file chooser) draw their icons
// inside the theme's padding.
TEST_F(ThemeManagerTest, TheFileChoosersToolButtonsShowTheirIcons)
{
    ThemeManager::apply_theme(*qApp, "litera");
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    for (const char* name : {"listModeButton", "detailModeButton", "newFolderButton"}) {
        auto* b = dialog.findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(b) << name;
        const QImage image = b->grab().toImage();
        const QColor fill = image.pixelColor(4, image.height() / 2);
        int icon_pixels = 0;
        for (int y = 4; y < image.height() - 4; ++y)
            for (int x = 4; x < image.width() - 4; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 60)
                    ++icon_pixels;
            }
        EXPECT_GT(icon_pixels, 12) << name << " draws no icon on " << image.width() << "x" << image.height();
    }
}
