#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <Qt>

#include "merovan/utils/platform/platform_config_manager.h"

class QMouseEvent;
class QWheelEvent;

namespace merovan {

// Keyboard shortcuts, context-menu clicks and wheel steps by platform:
// Command on macOS, Control elsewhere. Qt already maps its Ctrl modifier to
// Command on macOS, so the sequences below are right on every system; the
// texts shown to the user name the key of the system.
class PlatformKeyboardManager {
public:
    using Os = PlatformConfigManager::Os;

    // The platform modifier with the key (Ctrl+F; Command+F on macOS).
    static QKeySequence get_platform_shortcut_sequence(Qt::Key key);
    // "⌘" on macOS, "Ctrl" elsewhere.
    static QString get_modifier_symbol(Os os = PlatformConfigManager::current_os());

    static QKeySequence get_search_shortcut_sequence() { return get_platform_shortcut_sequence(Qt::Key_F); }
    // "Ctrl+F", or "⌘+F" on macOS.
    static QString get_search_shortcut_display(Os os = PlatformConfigManager::current_os());

    // The modifier with plus, equal and the keypad's plus, in this order.
    static QList<QKeySequence> get_zoom_in_shortcut_sequences();
    // The modifier with minus, underscore and the keypad's minus.
    static QList<QKeySequence> get_zoom_out_shortcut_sequences();

    // Scroll units of a wheel turn: negative is up (towards the start). A
    // step of 0 or less counts as 1; a positive delta (away from the user)
    // gives -step, a negative one +step, none 0.
    static int get_scroll_units_from_delta(int delta, int step = 1);
    static int get_scroll_units_from_event(const QWheelEvent& event, int step = 1);

    // Wheel with the platform modifier held: the zoom gesture.
    static bool is_zoom_scroll(Qt::KeyboardModifiers modifiers);
    static bool is_zoom_scroll(const QWheelEvent& event);

    // Context menus open on the right button, the middle button and the left
    // button with the Control key held (the physical Control key, which Qt
    // reports as Meta on macOS).
    static bool is_context_menu_click(Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                                      Os os = PlatformConfigManager::current_os());
    static bool is_context_menu_event(const QMouseEvent& event);
};

}  // namespace merovan
