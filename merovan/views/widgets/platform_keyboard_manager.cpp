/*
 * Turns Qt key, wheel and mouse input into shortcuts, scroll steps and yes/no answers without
 * keeping any state. The overloads that take an event pull out the plain values and pass them to
 * the variants that take those values, so the rules live in one place and can be tried without
 * building events.
 */
#include "merovan/views/widgets/platform_keyboard_manager.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace merovan {

QKeySequence PlatformKeyboardManager::get_platform_shortcut_sequence(Qt::Key key)
{
    return QKeySequence(QKeyCombination(Qt::ControlModifier, key));
}

QString PlatformKeyboardManager::get_modifier_symbol(Os os)
{
    return os == Os::MacOS ? QString::fromUtf8("\u2318") : QStringLiteral("Ctrl");
}

QString PlatformKeyboardManager::get_search_shortcut_display(Os os)
{
    return get_modifier_symbol(os) + QStringLiteral("+F");
}

QList<QKeySequence> PlatformKeyboardManager::get_zoom_in_shortcut_sequences()
{
    // Equal is listed because on many layouts plus is Shift with that key, so zooming works
    // without Shift; the keypad's key carries its own modifier and needs its own entry.
    return {
        QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_Plus)),
        QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_Equal)),
        QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus)),
    };
}

QList<QKeySequence> PlatformKeyboardManager::get_zoom_out_shortcut_sequences()
{
    return {
        QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_Minus)),
        QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_Underscore)),
        QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus)),
    };
}

int PlatformKeyboardManager::get_scroll_units_from_delta(int delta, int step)
{
    if (step <= 0)
        step = 1;
    // Only the sign of the delta counts: with step 3, both 120 and 240 give -3.
    if (delta > 0)
        return -step;
    if (delta < 0)
        return step;
    return 0;
}

int PlatformKeyboardManager::get_scroll_units_from_event(const QWheelEvent& event, int step)
{
    const QPoint delta = event.angleDelta();
    // The vertical turn wins; the horizontal one is used when there is none, so a delta of x 120,
    // y 0 with step 1 gives -1.
    return get_scroll_units_from_delta(delta.y() != 0 ? delta.y() : delta.x(), step);
}

bool PlatformKeyboardManager::is_zoom_scroll(Qt::KeyboardModifiers modifiers)
{
    return modifiers.testFlag(Qt::ControlModifier);
}

bool PlatformKeyboardManager::is_zoom_scroll(const QWheelEvent& event)
{
    return is_zoom_scroll(event.modifiers());
}

bool PlatformKeyboardManager::is_context_menu_click(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, Os os)
{
    if (button == Qt::RightButton || button == Qt::MiddleButton)
        return true;
    // On macOS Qt's ControlModifier is the Command key, so testing it there would open menus on
    // Command-click.
    const Qt::KeyboardModifier control = os == Os::MacOS ? Qt::MetaModifier : Qt::ControlModifier;
    return button == Qt::LeftButton && modifiers.testFlag(control);
}

bool PlatformKeyboardManager::is_context_menu_event(const QMouseEvent& event)
{
    return is_context_menu_click(event.button(), event.modifiers());
}

}  // namespace merovan
