#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <vector>

#include "merovan/views/widgets/enhanced_combobox.h"
#include "tests/views/widgets_fixture.h"

using merovan::EnhancedCombobox;
using merovan::Json;
using namespace merovan::test;

namespace {

const EnhancedCombobox::Mapping ACTIVITIES = {
    {"01111", "Cultivo de cereales excepto arroz y para forrajes"},
    {"01112", "Cultivo de legumbres"},
};

class Combobox : public WidgetTest {
protected:
    Combobox()
    {
        window.resize(500, 300);
        box = new EnhancedCombobox(&window, EnhancedCombobox::DEFAULT_MAX_RESULTS, std::nullopt,
                                   [this](const Json& payload) { choices.push_back(payload); });
        box->set_items(ACTIVITIES);
        box->setGeometry(10, 10, 480, 250);
        window.show();
        window.activateWindow();
    }

    // Types the text as the user does: the entry changes, then a key is released.
    void type(const QString& text, int key = Qt::Key_A)
    {
        box->entry->setText(text);
        send_key(box->entry, key, QEvent::KeyRelease);
    }

    QWidget window;
    EnhancedCombobox* box = nullptr;
    std::vector<Json> choices;
};

}  // namespace

TEST_F(Combobox, ContainedQueriesLeadInItemOrderAndAChoiceWritesTheKey)
{
    for (const QString& query : {QStringLiteral("cultivo"), QStringLiteral("011")}) {
        const auto ranked = box->_rank_options(query);
        ASSERT_EQ(ranked.size(), 2u) << query.toStdString();
        EXPECT_EQ(ranked[0], (std::pair<int, double>{0, 1.0}));
        EXPECT_EQ(ranked[1], (std::pair<int, double>{1, 1.0}));
    }
    // The search runs once the user has paused for the debounce delay (less
    // some 5 % by which Qt's coarse timers may fire early); a slow machine
    // only makes the pause longer.
    QElapsedTimer typed;
    typed.start();
    type("cultivo");
    EXPECT_FALSE(box->suggestions_visible());
    ASSERT_TRUE(wait_until([&] { return box->suggestions_visible(); }));
    EXPECT_GE(typed.elapsed(), EnhancedCombobox::SEARCH_DELAY_MS * 9 / 10);
    EXPECT_EQ(box->shown_suggestions(),
              (QStringList{"01111 Cultivo de cereales excepto arroz y para forrajes", "01112 Cultivo de legumbres"}));

    // Down moves into the list; Return chooses its first row.
    box->entry->setFocus();
    key_click(box->entry, Qt::Key_Down);
    EXPECT_EQ(box->suggestions_tree->currentItem(), box->suggestions_tree->topLevelItem(0));
    key_click(box->suggestions_tree, Qt::Key_Return);
    EXPECT_EQ(box->entry->text(), "01111");
    EXPECT_FALSE(box->suggestions_visible());
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0], (Json{{"key", "01111"},
                                {"label", "Cultivo de cereales excepto arroz y para forrajes"},
                                {"display", "01111 Cultivo de cereales excepto arroz y para forrajes"}}));
    EXPECT_EQ(box->selected_payload, choices[0]);

    // Right after a choice a click in the entry opens nothing.
    click(box->entry);
    EXPECT_FALSE(box->suggestions_visible());
}

TEST_F(Combobox, KeysThatDoNotSearchAndTextsThatHideTheList)
{
    type("legumbres");
    ASSERT_TRUE(wait_until([&] { return box->suggestions_visible(); }));
    type("legumbres", Qt::Key_Escape);  // hides, keeps the text
    EXPECT_FALSE(box->suggestions_visible());
    EXPECT_EQ(box->entry->text(), "legumbres");
    for (int key : {Qt::Key_Left, Qt::Key_Return, Qt::Key_Tab}) {
        type("legumbres", key);
        run_events_for(EnhancedCombobox::SEARCH_DELAY_MS + 100);
        EXPECT_FALSE(box->suggestions_visible()) << key;
    }
    type(",.;");  // punctuation only: nothing to rank
    run_events_for(EnhancedCombobox::SEARCH_DELAY_MS + 100);
    EXPECT_FALSE(box->suggestions_visible());
    EXPECT_TRUE(box->_rank_options(",.;").empty());

    type("cult");
    ASSERT_TRUE(wait_until([&] { return box->suggestions_visible(); }));
    type("   ");  // blanks: hidden at once, and the pending search is dropped
    EXPECT_FALSE(box->suggestions_visible());

    // Up on the first row goes back to the entry.
    type("cultivo");
    ASSERT_TRUE(wait_until([&] { return box->suggestions_visible(); }));
    box->entry->setFocus();
    key_click(box->entry, Qt::Key_Down);
    ASSERT_TRUE(wait_until([&] { return box->suggestions_tree->hasFocus(); }));
    key_click(box->suggestions_tree, Qt::Key_Up);
    ASSERT_TRUE(wait_until([&] { return box->entry->hasFocus(); }));
    EXPECT_EQ(box->entry->cursorPosition(), box->entry->text().size());

    // Focus leaving the widget hides the list a little later.
    auto* other = new QLineEdit(&window);
    other->setGeometry(10, 270, 100, 20);
    other->show();
    other->setFocus();
    ASSERT_TRUE(wait_until([&] { return !box->suggestions_visible(); }));
}

TEST_F(Combobox, ResolvesTextsInItsOrderOfRules)
{
    struct Case {
        QString text;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"01112 Cultivo de legumbres", "01112"},  // a suggestion text
        {" 01112 ", "01112"},                     // a key
        {"cultivo de LEGUMBRES", "01112"},        // equal once normalised
        {QStringLiteral("Cultívo de legumbres!"), "01112"},
        {"legumbres cultivo", "01112"},  // the best ranked item, 0.80
        {"frutas tropicales", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto payload = box->_resolve_payload(c.text);
        if (!c.key) {
            EXPECT_FALSE(payload) << c.text.toStdString();
            continue;
        }
        ASSERT_TRUE(payload) << c.text.toStdString();
        EXPECT_EQ((*payload)["key"], *c.key) << c.text.toStdString();
    }

    box->set_value(QStringLiteral("CULTIVO DE LEGUMBRES"));
    const auto payload = box->normalize_current_input();
    ASSERT_TRUE(payload);
    EXPECT_EQ(box->entry->text(), "01112");
    EXPECT_EQ(box->selected_payload, payload);

    box->set_value("frutas tropicales");
    EXPECT_FALSE(box->normalize_current_input());
    EXPECT_EQ(box->entry->text(), "frutas tropicales");
    EXPECT_EQ(box->selected_payload, payload);  // unchanged

    // A free text chosen without a match reaches the callback as it is.
    box->entry->setFocus();
    key_click(box->suggestions_tree, Qt::Key_Return);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0], (Json{{"value", "frutas tropicales"}}));
    EXPECT_FALSE(box->selected_payload);
}

TEST_F(Combobox, ListsAtMostMaxResultsAndTheButtonTogglesTheFullList)
{
    QStringList many;
    for (int i = 0; i < 150; ++i)
        many << QStringLiteral("Servicio %1 de limpieza").arg(i);
    box->set_items(many);
    EXPECT_EQ(box->_rank_options("limpieza").size(), 100u);
    box->_run_search("limpieza");
    EXPECT_EQ(box->shown_suggestions().size(), 100);
    EXPECT_EQ(box->shown_suggestions().front(), "Servicio 0 de limpieza");

    click(box->dropdown_button);
    EXPECT_FALSE(box->suggestions_visible());  // it was shown: the button hides it
    click(box->dropdown_button);
    EXPECT_TRUE(box->suggestions_visible());
    EXPECT_EQ(box->shown_suggestions().size(), 100);
    EXPECT_EQ(box->shown_suggestions()[99], "Servicio 99 de limpieza");

    // A plain list resolves any text to itself.
    box->set_items(QStringList{"uno", "dos"});
    EXPECT_EQ(box->_resolve_payload(" tres "), (Json{{"value", "tres"}}));
}
