#pragma once

#include <QFont>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace merovan::journey {

// One text a person can read on the screen, with the font it is drawn in.
struct VisibleText {
    QString text;
    QFont font;
    QString where;      // the widget: class and object name, the window's title
    bool data = false;  // what a person typed or a document holds (entries, text views, table cells)
};

// The texts of every visible window: labels, buttons, titles of frames and
// windows, entries, drop-downs, menus, tabs, the visible rows and headings
// of lists, trees and tables, and text views.
std::vector<VisibleText> visible_texts(const QWidget* only_window = nullptr);

// The catalogue's texts by language, and Qt's own English words that a
// Spanish session must not show either (dialog titles and buttons of the
// toolkit's file, font and message dialogs).
class Catalogue {
public:
    // The catalogue file the program wrote into its data folder.
    explicit Catalogue(const QString& translations_json);
    bool loaded() const { return !spanish_.isEmpty() && !english_.isEmpty(); }
    // Texts of one language that the other language's column does not hold.
    const QSet<QString>& only_in(const QString& language) const;
    // The language's texts that carry placeholders, as their fixed parts.
    const std::vector<QStringList>& patterns_of(const QString& language) const;
    // The catalogue's text of a key in a language ("" when missing).
    QString text(const QString& language, const QString& key) const;

    // A text as compared: its marks, "(*)" and a closing ":" removed, blanks folded.
    static QString normal(const QString& text);

private:
    QHash<QString, QString> spanish_, english_;
    QSet<QString> only_spanish_, only_english_;
    std::vector<QStringList> spanish_patterns_, english_patterns_;
};

// What a step leaves on the screen.
struct StepWindow {
    std::function<QWidget*()> window;  // the step's window (nothing: no window check)
    QString title;                     // exact
    enum class Size { Any, Maximised, Fixed } size = Size::Any;
    QSize fixed;
    bool modal_left_open = false;  // the step ends inside a modal window on purpose
};

// The four checks after a step; each failure is one line naming what failed.
class Inspector {
public:
    explicit Inspector(const Catalogue& catalogue) : catalogue_(catalogue) {}

    std::vector<std::string> no_modal_window(const StepWindow& expect) const;
    std::vector<std::string> title_and_size(const StepWindow& expect) const;
    // Every character of every visible text has a glyph in the text's font
    // (or in the fonts the toolkit falls back on for it).
    std::vector<std::string> glyphs(const QWidget* only_window = nullptr) const;
    // No text of the other language's column of the catalogue is visible.
    // Texts in `allowed` are data shown as they were stored (a security
    // question kept in the language it was chosen in).
    std::vector<std::string> language(const QString& session_language, const QWidget* only_window = nullptr,
                                      const QSet<QString>& allowed = {}) const;

private:
    const Catalogue& catalogue_;
};

// The share of the window's pixels that the screen shows as the window
// draws them (1: nothing lies over it).
double share_on_screen(QWidget* window);

// The code points of a text that its font cannot draw (blanks, joiners and
// variation selectors aside).
QString missing_glyphs(const QString& text, const QFont& font);

}  // namespace merovan::journey
