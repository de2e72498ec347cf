/*
 * Builds the about window and the what's-new window for real and reads their public widgets. The
 * first fixture holds a root window with the test translations and a scripted dialog answer that a
 * test can change between clicks. The second opens a changelog from a JSON list under a plain
 * parent widget and collects label texts by object name. Between them, a plain test feeds the
 * splitter one mixed list; its features correspond to the cards of that window and its updates to
 * the grouped lines.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include "merovan/utils/base/app_version.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/shell/about_of_view.h"
#include "merovan/views/shell/changelog_view.h"
#include "tests/support/shell_test_base.h"

using namespace merovan;
using merovan::test::wait_until;

namespace {

class AboutWindow : public ::testing::Test, public test::ShellTestBase {
protected:
    AboutWindow() { root.translation_model = translations; }
    // The opener is static and a test's lambda captures a local QString by reference, so it is
    // cleared here before another test could call it with that local gone.
    ~AboutWindow() override { AboutOfView::set_url_opener({}); }

    RootWindowContext root;
    std::vector<DialogRequest> asked;
    QString answer = QStringLiteral("No");
    // The answerer reads asked and answer through this, so it is declared after them: members are
    // destroyed in reverse order, and it goes first.
    ScopedDialogAnswerer answerer{[this](const DialogRequest& r) -> std::optional<QString> {
        asked.push_back(r);
        return answer;
    }};
};

class WhatsNew : public ::testing::Test, public test::ShellTestBase {
protected:
    ChangelogView* open(const Json& items)
    {
        return new ChangelogView(&parent, Session::instance(), translations, "2.0.0", items);
    }
    QStringList texts(ChangelogView* view, const char* name) const
    {
        QStringList out;
        for (QLabel* label : view->window->findChildren<QLabel*>(name))
            out << label->text();
        return out;
    }
    QWidget parent;
};

}  // namespace

TEST_F(AboutWindow, ShowsTheVersionAndAsksBeforeTheUpdateCheck)
{
    int checks = 0;
    auto* about = new AboutOfView(&root, Session::instance(), [&] { ++checks; });
    QPointer<QWidget> window = about->window;
    EXPECT_EQ(window->windowTitle(), "Acerca de Merovan");
    const QSize screen = window->screen()->geometry().size();
    // Each side is the smaller of a preferred length and the screen less 100 px: a 1920x1080
    // screen gives 1050x750, an 800x600 screen gives 700x500.
    EXPECT_EQ(window->size(), QSize(std::min(1050, screen.width() - 100), std::min(750, screen.height() - 100)));
    EXPECT_EQ(about->name_label->text(), "Merovan");
    EXPECT_EQ(about->version_label->text(), QStringLiteral("v") + APP_VERSION);
    ASSERT_TRUE(about->update_link);
    EXPECT_EQ(about->update_link->text(), QStringLiteral("\u21BB Buscar actualizaciones"));
    EXPECT_EQ(about->website_button->text(), QStringLiteral("\U0001F310  Sitio web oficial"));

    about->update_link->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, DialogRequest::Kind::Question);
    EXPECT_EQ(asked[0].title, "Buscar actualizaciones");
    EXPECT_EQ(asked[0].message, "¿Deseas revisar si hay actualizaciones ahora?");
    EXPECT_EQ(checks, 0);
    // The answer is the translated button text. The question comes up again on this click, and
    // only now does the callback run, so checks goes from 0 to 1.
    answer = QStringLiteral("Sí");
    about->update_link->click();
    EXPECT_EQ(checks, 1);

    QString opened;
    AboutOfView::set_url_opener([&](const QString& url) { opened = url; });
    // Set after the window was built, so the address has to be read on the click. It is unset
    // straight afterwards because the environment is shared by the whole test process.
    qputenv("MEROVAN_WEBSITE_URL", "https://sitio.example/merovan");
    about->website_button->click();
    qunsetenv("MEROVAN_WEBSITE_URL");
    EXPECT_EQ(opened, "https://sitio.example/merovan");

    // Narrowing re-wraps the description, never below 80 px.
    window->show();
    // A minimum size could stop the window from shrinking to 90 px. The label should be 40 px
    // narrower than the inner frame; an inner frame of 90 px would give 50, so the floor of 80
    // applies.
    window->setMinimumSize(0, 0);
    window->resize(700, 750);
    ASSERT_TRUE(wait_until([&] { return about->description_label->width() == about->inner_frame->width() - 40; }));
    window->resize(90, 750);
    ASSERT_TRUE(wait_until(
        [&] { return about->description_label->width() == std::max(80, about->inner_frame->width() - 40); }));
    EXPECT_GE(about->description_label->width(), 80);

    window->close();
    ASSERT_TRUE(wait_until([&] { return window.isNull(); }));
}

TEST_F(AboutWindow, WithoutCallbackOrLogoTheRestStays)
{
    // Reset before the view is built: the third path leads to a folder without a logo, which
    // brings up the fallback symbol.
    Session::reset_for_tests(path("data"), path("home"), path("no-resources"));
    auto* about = new AboutOfView(&root, Session::instance());
    EXPECT_FALSE(about->update_link);
    EXPECT_TRUE(about->window->findChildren<QPushButton*>("about_update_link").isEmpty());
    // The fallback symbol stands in for the logo, in a 60-point font.
    ASSERT_TRUE(about->logo_label);
    EXPECT_FALSE(about->logo_label->text().isEmpty());
    EXPECT_TRUE(about->logo_label->pixmap().isNull());
    EXPECT_EQ(about->logo_label->font().pointSize(), 60);
    // The description follows the version badge directly.
    auto* column = about->inner_frame->layout();
    const int badge = column->indexOf(about->window->findChild<QFrame*>("about_version_badge"));
    const int description = column->indexOf(about->description_label);
    // Layout items without a widget, such as spacers, may stand in between; with the badge at 3
    // and the description at 5, only item 4 is looked at.
    for (int i = badge + 1; i < description; ++i)
        EXPECT_FALSE(column->itemAt(i)->widget()) << i;
}

TEST(ChangelogSplit, FeaturesByIndexUpdatesInOrder)
{
    const Json items = Json::parse(R"([
        {"description": "Dos", "feature": "Tablero", "index": 2},
        {"description": "Uno", "feature": "", "index": "1"},
        "x",
        "   ",
        {"description": "", "feature": "Vacío", "index": 0},
        {"description": "Sin índice legible", "index": "primero"},
        {"description": "Decimal", "index": 1.9},
        {"description": "Arreglo", "feature": " Importar "},
        {"description": "Nulo", "index": null},
        {"description": "Texto vacío", "index": ""},
        42
    ])");
    const auto [features, updates] = ChangelogView::split_changelog(items);
    // Of the eleven entries, four carry an index, readable or not, and become features. Four have
    // no index, a null or an empty one and become updates. Three are dropped: the blank string,
    // the empty description and the number 42.
    ASSERT_EQ(features.size(), 4u);
    EXPECT_EQ(features[0].desc, "Uno");
    EXPECT_EQ(features[0].title, "New feature");
    EXPECT_EQ(features[1].desc, "Decimal");  // index 1, after "Uno" in list order
    EXPECT_EQ(features[2].desc, "Dos");
    EXPECT_EQ(features[2].title, "Tablero");
    // Text that is no number does not turn the entry into an update; it stays a feature and sorts
    // after the readable indexes 1, 1 and 2.
    EXPECT_EQ(features[3].desc, "Sin índice legible");
    EXPECT_EQ(features[3].index, ChangelogView::UNREADABLE_INDEX);
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(updates[0].desc, "x");
    EXPECT_EQ(updates[0].feature, "");
    EXPECT_EQ(updates[1].feature, "Importar");
    EXPECT_EQ(updates[2].desc, "Nulo");
    EXPECT_EQ(updates[3].desc, "Texto vacío");
    // A plain string instead of a list gives no features rather than an error.
    EXPECT_TRUE(ChangelogView::split_changelog(Json("no list")).first.empty());
}

TEST_F(WhatsNew, AnEmptyListShowsTheGeneralHeaderAndTheOneFixedUpdate)
{
    ChangelogView* view = open(Json::array());
    EXPECT_EQ(view->window->windowTitle(), "Novedades de Merovan 2.0.0");
    const QSize screen = view->window->screen()->geometry().size();
    EXPECT_EQ(view->window->size(), QSize(std::min(900, screen.width() - 100), std::min(800, screen.height() - 100)));
    EXPECT_EQ(view->header_label->text(), "¡Descubre lo nuevo en Merovan 2.0.0!");
    EXPECT_EQ(view->subheader_label->text(), "Cambios y mejoras incluidas en esta versión:");
    EXPECT_TRUE(view->window->findChildren<QFrame*>("changelog_card").isEmpty());
    EXPECT_TRUE(view->window->findChildren<QFrame*>("changelog_separator").isEmpty());
    EXPECT_EQ(texts(view, "changelog_update"), QStringList{"No hay cambios adicionales para mostrar en esta versión."});
    EXPECT_TRUE(texts(view, "changelog_badge").isEmpty());
    EXPECT_EQ(view->release_type, "minor");

    QPointer<QWidget> window = view->window;
    view->start_button->click();
    ASSERT_TRUE(wait_until([&] { return window.isNull(); }));
}

TEST_F(WhatsNew, CardsFirstThenUpdatesGroupedByArea)
{
    ChangelogView* view = open(Json::parse(R"([
        {"description": "Segunda", "feature": "B", "index": 2},
        {"description": "Primera", "feature": "A", "index": 1},
        "x",
        {"description": "u1", "feature": "Importar"},
        {"description": "otra", "feature": "Tablero"},
        {"description": "u2", "feature": "Importar"},
        {"description": "u3", "feature": "Importar"}
    ])"));
    EXPECT_EQ(view->subheader_label->text(), "Nuevas funciones activadas en tu cuenta:");
    EXPECT_EQ(texts(view, "changelog_card_title"), (QStringList{"A", "B"}));
    EXPECT_EQ(texts(view, "changelog_card_status"), (QStringList{"Activada", "Activada"}));
    EXPECT_EQ(view->current_row, 2 + 3);  // two cards, the separator, the heading, the updates
    EXPECT_EQ(view->window->findChildren<QFrame*>("changelog_separator").size(), 1);
    // Groups in order of first appearance, each badge beside its first update.
    EXPECT_EQ(texts(view, "changelog_update"), (QStringList{"x", "u1", "u2", "u3", "otra"}));
    // Three groups give two badges, because x names no area. The badge text carries a space on
    // both sides.
    EXPECT_EQ(texts(view, "changelog_badge"), (QStringList{" Importar ", " Tablero "}));
    EXPECT_EQ(view->window->findChildren<QLabel*>("changelog_bullet").size(), 5);
    QList<int> gaps;
    for (QLabel* label : view->window->findChildren<QLabel*>("changelog_update"))
        gaps << label->property("gap_below").toInt();
    // The gap is 4 inside a group and 12 after its last line: x stands alone and gets 12, u1 and
    // u2 get 4, u3 ends its group with 12, and otra gets 12.
    EXPECT_EQ(gaps, (QList<int>{12, 4, 4, 12, 12}));
}
