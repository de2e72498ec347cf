#include <gtest/gtest.h>

#include "merovan/views/widgets/platform_keyboard_manager.h"

using merovan::PlatformKeyboardManager;
using Os = PlatformKeyboardManager::Os;

TEST(PlatformKeyboardManager, ShortcutTextsNameTheKeyOfTheSystem)
{
    EXPECT_EQ(PlatformKeyboardManager::get_search_shortcut_display(Os::Linux), "Ctrl+F");
    EXPECT_EQ(PlatformKeyboardManager::get_search_shortcut_display(Os::Windows), "Ctrl+F");
    EXPECT_EQ(PlatformKeyboardManager::get_search_shortcut_display(Os::MacOS), QString::fromUtf8("\u2318+F"));
    // Qt's Ctrl is Command on macOS, so one sequence serves every system.
    EXPECT_EQ(PlatformKeyboardManager::get_search_shortcut_sequence(), QKeySequence(QStringLiteral("Ctrl+F")));
    EXPECT_EQ(PlatformKeyboardManager::get_zoom_in_shortcut_sequences(),
              (QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl++")), QKeySequence(QStringLiteral("Ctrl+=")),
                                   QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Plus)}));
    EXPECT_EQ(PlatformKeyboardManager::get_zoom_out_shortcut_sequences().size(), 3);
}

TEST(PlatformKeyboardManager, ScrollUnitsFromWheelDeltas)
{
    const struct {
        int delta, step, units;
    } cases[] = {{120, 1, -1}, {-120, 1, 1}, {0, 1, 0}, {-120, -3, 1}, {120, 0, -1}, {240, 3, -3}};
    for (const auto& c : cases)
        EXPECT_EQ(PlatformKeyboardManager::get_scroll_units_from_delta(c.delta, c.step), c.units)
            << c.delta << " " << c.step;
}

TEST(PlatformKeyboardManager, ContextMenuClicks)
{
    for (Os os : {Os::Linux, Os::Windows, Os::MacOS}) {
        EXPECT_TRUE(PlatformKeyboardManager::is_context_menu_click(Qt::RightButton, {}, os));
        EXPECT_TRUE(PlatformKeyboardManager::is_context_menu_click(Qt::MiddleButton, {}, os));
        EXPECT_FALSE(PlatformKeyboardManager::is_context_menu_click(Qt::LeftButton, {}, os));
    }
    EXPECT_TRUE(PlatformKeyboardManager::is_context_menu_click(Qt::LeftButton, Qt::ControlModifier, Os::Linux));
    // On macOS Qt reports the physical Control key as Meta (Ctrl is Command there).
    EXPECT_TRUE(PlatformKeyboardManager::is_context_menu_click(Qt::LeftButton, Qt::MetaModifier, Os::MacOS));
    EXPECT_FALSE(PlatformKeyboardManager::is_context_menu_click(Qt::LeftButton, Qt::ControlModifier, Os::MacOS));
}
