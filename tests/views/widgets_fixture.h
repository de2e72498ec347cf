#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "tests/support/event_waits.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_dir.h"

namespace merovan::test {

// The older name of wait_until, which the workspace window's tests still use.
inline bool run_events_until(const std::function<bool()>& condition, int limit_ms = HANG_GUARD_MS)
{
    return wait_until(condition, limit_ms);
}

inline void send_key(QWidget* target, int key, QEvent::Type type, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(type, key, modifiers);
    QApplication::sendEvent(target, &event);
}

inline void key_click(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    send_key(target, key, QEvent::KeyPress, modifiers);
    send_key(target, key, QEvent::KeyRelease, modifiers);
}

inline void mouse_event(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF local(at);
    QMouseEvent event(type, local, target->mapToGlobal(local), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), modifiers);
    QApplication::sendEvent(target, &event);
}

inline void click(QWidget* target, QPoint at = {-1, -1}, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (at == QPoint(-1, -1))
        at = target->rect().center();
    mouse_event(target, QEvent::MouseButtonPress, at, button, modifiers);
    mouse_event(target, QEvent::MouseButtonRelease, at, button, modifiers);
}

// The characters of a text that the font (with the fallbacks the font
// system gives it) cannot draw, each once; blanks, line ends and the
// invisible joiners and emoji selectors are not drawn and are left out.
inline QString missing_glyphs(const QFont& font, const QString& text)
{
    const QFontMetrics metrics(font);
    QString missing;
    for (const char32_t c : text.toUcs4()) {
        const bool invisible = c <= 0x20 || c == 0xA0 || (c >= 0x200B && c <= 0x200D) || (c >= 0xFE00 && c <= 0xFE0F);
        if (invisible || metrics.inFontUcs4(c))
            continue;
        const QString character = QString::fromUcs4(&c, 1);
        if (!missing.contains(character))
            missing += character;
    }
    return missing;
}

// "text: missing" for every visible label and button text under the widget
// that has a character its own font cannot draw; empty when all can be drawn.
inline QStringList texts_without_glyphs(const QWidget* top)
{
    QStringList out;
    auto check = [&out](const QWidget* w, const QString& text) {
        if (const QString missing = missing_glyphs(w->font(), text); !missing.isEmpty())
            out << text + QStringLiteral(": ") + missing;
    };
    for (const QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(w))
            check(label, label->text());
        else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            check(button, button->text());
    }
    return out;
}

// A session over a fresh data folder with the catalogue written (Spanish).
class WidgetTest : public ::testing::Test {
protected:
    WidgetTest()
    {
        Session::reset_for_tests(QString::fromStdString((dir.path() / "data").string()));
        translations = std::make_shared<TranslationsModel>("es", false, dir.path() / "data");
        EXPECT_TRUE(translations->set_all_translations());
    }
    ~WidgetTest() override { Session::reset_for_tests(QString::fromStdString((dir.path() / "after").string())); }

    Session& session() { return Session::instance(); }

    TempDir dir;
    std::shared_ptr<TranslationsModel> translations;
};

}  // namespace merovan::test
