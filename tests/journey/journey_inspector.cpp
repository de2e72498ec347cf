/*
 * Reads the texts and windows a person can see now and compares them with what a step of a journey
 * expects. visible_texts walks the shown windows and gives each text with its font, its place and
 * whether it is data; glyphs and language both work on that list. For language, a Catalogue first
 * sorts the translations into texts that occur in one language alone, because a text shared by
 * both proves nothing. The window checks look at the modal window, the title, the size and the
 * pixels on the screen. Each check returns lines for a report, and an empty list means it found
 * nothing.
 */
#include "tests/journey/journey_inspector.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QTabBar>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "tests/journey/journey_hands.h"

namespace merovan::journey {

namespace {

std::string s(const QString& text)
{
    return text.toStdString();
}

// Longer texts are cut to 67 characters and three dots, so an excerpt has at most 70.
QString excerpt(const QString& text)
{
    QString one = text.simplified();
    return one.size() > 70 ? one.left(67) + QStringLiteral("...") : one;
}

// Builds the place named in a report from the class, the object name and the window's title, such
// as: QLabel total in "Ventas". The title is left out for a window itself.
QString describe(const QWidget* widget)
{
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        name += QStringLiteral(" ") + widget->objectName();
    const QWidget* top = widget->window();
    if (top && top != widget && !top->windowTitle().isEmpty())
        name += QStringLiteral(" in \"") + top->windowTitle() + QStringLiteral("\"");
    return name;
}

QString plain(const QLabel* label)
{
    const QString text = label->text();
    // Follows QLabel's own rule: with AutoText the label guesses whether its text is markup.
    // Markup is turned into plain text so that tags are not checked as words.
    if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
        return QTextDocumentFragment::fromHtml(text).toPlainText();
    return text;
}

// A file or folder name, shown as it is.
bool is_path(const QString& text)
{
    const QString t = text.trimmed();
    // A path with a space in it is not recognised and is treated like any other text.
    return !t.contains(QLatin1Char(' ')) && (t.startsWith(QLatin1Char('/')) || t.contains(QLatin1String(":\\")));
}

void add(std::vector<VisibleText>& out, const QString& text, const QFont& font, const QWidget* where,
         bool data = false)
{
    // Blank texts are dropped here, so callers need not test for them. The data mark comes from
    // the caller or from the text being a path; language then does not look for single foreign
    // words in it.
    if (!text.trimmed().isEmpty())
        out.push_back({text, font, describe(where), data || is_path(text)});
}

void index_text(std::vector<VisibleText>& out, QAbstractItemView* view, const QModelIndex& index)
{
    const QVariant display = index.data(Qt::DisplayRole);
    if (!display.isValid())
        return;
    const QVariant font = index.data(Qt::FontRole);
    // A cell's own font goes before the view's, because the glyph check must ask the font the cell
    // is drawn with. Cells always count as data.
    add(out, display.toString(), font.isValid() ? font.value<QFont>() : view->font(), view, true);
}

// Gathers the cells inside the viewport only, so a long model costs no more than what is shown.
// Tables are read as a block of rows and columns, lists and trees by walking down from the top.
void view_texts(std::vector<VisibleText>& out, QAbstractItemView* view)
{
    QAbstractItemModel* model = view->model();
    if (!model)
        return;
    const QRect port = view->viewport()->rect();
    auto on_screen = [&](const QModelIndex& index) { return view->visualRect(index).intersects(port); };
    if (auto* table = qobject_cast<QTableView*>(view)) {
        int first_row = table->rowAt(0), last_row = table->rowAt(port.height() - 1);
        int first_col = table->columnAt(0), last_col = table->columnAt(port.width() - 1);
        // No row or column at the top left corner means there is nothing to read.
        if (first_row < 0 || first_col < 0)
            return;
        // rowAt gives -1 below the last row. A table of 5 rows in a tall viewport therefore ends
        // at row 4, the model's last; the columns work the same way.
        if (last_row < 0)
            last_row = model->rowCount() - 1;
        if (last_col < 0)
            last_col = model->columnCount() - 1;
        for (int r = first_row; r <= last_row; ++r)
            for (int c = first_col; c <= last_col; ++c)
                if (!table->isRowHidden(r) && !table->isColumnHidden(c))
                    index_text(out, view, model->index(r, c));
        return;
    }
    // Starts from the item just inside the top left corner. With no item there the index is
    // invalid and the loop does not run.
    QModelIndex index = view->indexAt(QPoint(2, 2));
    auto* tree = qobject_cast<QTreeView*>(view);
    // The guard ends the walk after 500 rows even if the view never reports one past the bottom.
    for (int guard = 0; index.isValid() && guard < 500; ++guard) {
        if (view->visualRect(index).top() > port.bottom())
            break;
        const int columns = model->columnCount(index.parent());
        for (int c = 0; c < columns; ++c) {
            if (tree && tree->isColumnHidden(c))
                continue;
            const QModelIndex cell = index.siblingAtColumn(c);
            if (on_screen(cell))
                index_text(out, view, cell);
        }
        // indexBelow goes into open branches and out of them again, which a step to the next
        // sibling would not do. Other views have no branches, so the next row is enough.
        index = tree ? tree->indexBelow(index) : index.siblingAtRow(index.row() + 1);
    }
}

void header_texts(std::vector<VisibleText>& out, QHeaderView* header)
{
    QAbstractItemModel* model = header->model();
    if (!model || header->isHidden())
        return;
    const int count = header->count();
    for (int section = 0; section < count; ++section) {
        if (header->isSectionHidden(section) || header->sectionSize(section) <= 0)
            continue;
        const int at = header->sectionViewportPosition(section);
        // Leaves out sections scrolled away at either end. One at -120 with a size of 100 ends at
        // -20 and is skipped; one at -50 ends at 50 and is read.
        if (at > (header->orientation() == Qt::Horizontal ? header->width() : header->height()) ||
            at + header->sectionSize(section) < 0)
            continue;
        add(out, model->headerData(section, header->orientation(), Qt::DisplayRole).toString(), header->font(),
            header);
    }
}

// A document shown as it is (a DTE's JSON), not a text of the program.
bool is_document(const QString& text)
{
    const QString start = text.trimmed().left(1);
    return start == QLatin1String("{") || start == QLatin1String("[");
}

bool on_screen(const QWidget* widget)
{
    // isVisible stays true for a widget scrolled out of its parent's area; the empty visible
    // region tells that nothing of it can be seen.
    return widget->isVisible() && !widget->visibleRegion().isEmpty();
}

// Fixed parts of a text with "{...}" placeholders.
QStringList fixed_parts(const QString& text)
{
    // "Se leyeron {count} archivos" gives "Se leyeron" and "archivos". The parts are normalised
    // like the shown texts they are later searched in.
    static const QRegularExpression placeholder(QStringLiteral("\\{[^}]*\\}"));
    QStringList out;
    for (const QString& part : text.split(placeholder))
        if (!part.trimmed().isEmpty())
            out << Catalogue::normal(part);
    return out;
}

int words(const QString& text)
{
    return static_cast<int>(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
}

// Qt's own English texts of the dialogs the program opens (file and font
// choosers, standard buttons), which a Spanish session must not show.
const QStringList& qt_english()
{
    static const QStringList texts = {
        QStringLiteral("Find Directory"), QStringLiteral("Look in"),    QStringLiteral("Directory"),
        QStringLiteral("File name"),      QStringLiteral("Files of type"), QStringLiteral("Choose"),
        QStringLiteral("Cancel"),         QStringLiteral("Open"),       QStringLiteral("Save"),
        QStringLiteral("Save As"),        QStringLiteral("Yes"),        QStringLiteral("Select Font"),
        QStringLiteral("Font style"),     QStringLiteral("Effects"),    QStringLiteral("Strikeout"),
        QStringLiteral("Underline"),      QStringLiteral("Sample"),     QStringLiteral("Writing System"),
        QStringLiteral("Back"),           QStringLiteral("Forward"),    QStringLiteral("Parent Directory"),
        QStringLiteral("Create New Folder"), QStringLiteral("Detail View"), QStringLiteral("List View"),
        QStringLiteral("Apply"),          QStringLiteral("Close"),      QStringLiteral("Discard"),
        QStringLiteral("Restore Defaults"), QStringLiteral("Help"), QStringLiteral("Folder"), QStringLiteral("Drive")};
    return texts;
}

// Names of languages, shown as they are in every language.
bool is_language_name(const QString& text)
{
    return text == QLatin1String("English") || text == QStringLiteral("Espa\u00f1ol");
}

}  // namespace

// Brings a catalogue text and a shown text to one form, without accelerators, leading marks, extra
// spaces and closing marks. The loop repeats until no tail is left, because they can stand in any
// order: "Archivo:..." loses the dots in the first round and the colon in the second, giving
// "Archivo".
QString Catalogue::normal(const QString& text)
{
    QString out = plain_label(text).simplified();
    for (bool changed = true; changed;) {
        changed = false;
        for (const QString& tail : {QStringLiteral("(*)"), QStringLiteral(":"), QStringLiteral("..."),
                                    QStringLiteral("\u2026")}) {
            if (out.endsWith(tail)) {
                out.chop(tail.size());
                out = out.trimmed();
                changed = true;
            }
        }
    }
    return out;
}

// Loads both columns, then works out which texts tell the languages apart. A file that cannot be
// opened leaves the catalogue empty, and language then has nothing to search for. Missing keys in
// the JSON give empty objects and so empty columns.
Catalogue::Catalogue(const QString& translations_json)
{
    QFile file(translations_json);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonObject all = QJsonDocument::fromJson(file.readAll()).object();
    // The program keeps its catalogue as a document-store file: the one
    // document of the default table holds the two columns.
    if (all.contains(QStringLiteral("_default")))
        all = all.value(QStringLiteral("_default")).toObject().value(QStringLiteral("1")).toObject();
    const QJsonObject es = all.value(QStringLiteral("es")).toObject();
    for (auto it = es.begin(); it != es.end(); ++it)
        spanish_.insert(it.key(), it.value().toString());
    const QJsonObject en = all.value(QStringLiteral("en")).toObject();
    for (auto it = en.begin(); it != en.end(); ++it)
        english_.insert(it.key(), it.value().toString());

    // Both sets must be complete before the sorting below, since each column is compared with all
    // texts of the other.
    QSet<QString> spanish_texts, english_texts;
    for (const QString& v : spanish_)
        spanish_texts.insert(normal(v));
    for (const QString& v : english_)
        english_texts.insert(normal(v));
    // Qt's texts count as English unless the Spanish column has the same text.
    for (const QString& v : qt_english())
        if (!spanish_texts.contains(v))
            english_texts.insert(v);
    // Splits one column into whole texts and patterns that occur in this language alone; what the
    // other language has too is left out.
    auto sort = [](const QHash<QString, QString>& column, const QSet<QString>& other_texts, QSet<QString>& only,
                   std::vector<QStringList>& patterns) {
        for (const QString& v : column) {
            if (v.contains(QLatin1Char('{'))) {
                QStringList parts;
                // A text with placeholders never appears as written, so just its fixed parts can
                // be found. From "No se pudo abrir {file}: error" the part "No se pudo abrir" is
                // kept and "error" dropped: parts under three words turn up in too many other
                // texts.
                for (const QString& part : fixed_parts(v))
                    if (words(part) >= 3 && !other_texts.contains(part))
                        parts << part;
                if (!parts.isEmpty())
                    patterns.push_back(parts);
                continue;
            }
            const QString n = normal(v);
            // One character says nothing about the language, and a text in both columns would be
            // flagged in a session where it is right.
            if (n.size() >= 2 && !other_texts.contains(n) && !is_language_name(n))
                only.insert(n);
        }
    };
    sort(spanish_, english_texts, only_spanish_, spanish_patterns_);
    sort(english_, spanish_texts, only_english_, english_patterns_);
    // These texts are not in the English column, so sort has not seen them and they are added by
    // hand.
    for (const QString& v : qt_english())
        if (!spanish_texts.contains(v))
            only_english_.insert(v);
}

const QSet<QString>& Catalogue::only_in(const QString& language) const
{
    // Any language other than "es" is answered with the English set.
    return language == QLatin1String("es") ? only_spanish_ : only_english_;
}

const std::vector<QStringList>& Catalogue::patterns_of(const QString& language) const
{
    return language == QLatin1String("es") ? spanish_patterns_ : english_patterns_;
}

QString Catalogue::text(const QString& language, const QString& key) const
{
    // A key the column does not have gives an empty text, not an error.
    return (language == QLatin1String("es") ? spanish_ : english_).value(key);
}

// Gives the texts of all shown windows, or of only_window alone. That has to be a top-level
// window: it is compared with the top-level widgets, so a child gives an empty list. The type
// tests below run from first to last, and their order matters where one Qt class derives from
// another.
std::vector<VisibleText> visible_texts(const QWidget* only_window)
{
    std::vector<VisibleText> out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || top->isMinimized() || (only_window && top != only_window))
            continue;
        QList<QWidget*> widgets = top->findChildren<QWidget*>();
        // findChildren leaves out the widget it is called on, and an open menu is a top-level
        // window itself.
        widgets.prepend(top);
        for (QWidget* w : widgets) {
            if (!on_screen(w))
                continue;
            if (auto* label = qobject_cast<QLabel*>(w)) {
                add(out, plain(label), label->font(), label);
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                add(out, button->text(), button->font(), button);
            } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
                add(out, box->title(), box->font(), box);
            } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
                // Hidden input such as a password is not read. What stands in the field is data,
                // while the placeholder shown in an empty field is the program's own text and is
                // checked in full.
                if (line->echoMode() == QLineEdit::Normal)
                    add(out, line->text().isEmpty() ? line->placeholderText() : line->text(), line->font(), line,
                        !line->text().isEmpty());
            } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                // The text of an editable combo box is found through its inner line edit, which is
                // a child widget of its own.
                if (!combo->isEditable())
                    add(out, combo->currentText(), combo->font(), combo);
            } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
                for (int i = 0; i < tabs->count(); ++i)
                    add(out, tabs->tabText(i), tabs->font(), tabs);
            } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
                for (QAction* a : bar->actions())
                    if (a->isVisible() && !a->isSeparator())
                        add(out, a->text(), bar->font(), bar);
            } else if (auto* menu = qobject_cast<QMenu*>(w)) {
                for (QAction* a : menu->actions())
                    if (a->isVisible() && !a->isSeparator())
                        add(out, a->text(), menu->font(), menu);
            } else if (auto* plain_edit = qobject_cast<QPlainTextEdit*>(w)) {
                // The first 20000 characters are enough for the checks and keep a long log from
                // slowing them. Text the user can edit, or a JSON document, counts as data.
                const QString all = plain_edit->toPlainText().left(20000);
                add(out, all, plain_edit->font(), plain_edit, !plain_edit->isReadOnly() || is_document(all));
            } else if (auto* rich = qobject_cast<QTextEdit*>(w)) {
                const QString all = rich->toPlainText().left(20000);
                add(out, all, rich->font(), rich, !rich->isReadOnly() || is_document(all));
            } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
                // QHeaderView is itself a QAbstractItemView, so it has to be tested before the
                // views, or its titles would be looked for as cells.
                header_texts(out, header);
            } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
                view_texts(out, view);
            }
        }
    }
    return out;
}

// Returns each character of the text that the font cannot show, once, in the order of appearance;
// an empty result means the font has them all.
QString missing_glyphs(const QString& text, const QFont& font)
{
    const QFontMetrics metrics(font);
    QString missing;
    // toUcs4 joins surrogate pairs, so a symbol above U+FFFF is asked for as one character and not
    // as two halves.
    for (const char32_t code : text.toUcs4()) {
        const auto category = QChar::category(code);
        // Spaces, control and format characters and combining marks are left out, since a font may
        // lack a glyph for them without a gap being seen.
        if (QChar::isSpace(code) || category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || code == 0xFFFC)
            continue;
        if (!metrics.inFontUcs4(code)) {
            const QString one = QString::fromUcs4(&code, 1);
            if (!missing.contains(one))
                missing += one;
        }
    }
    return missing;
}

std::vector<std::string> Inspector::no_modal_window(const StepWindow& expect) const
{
    std::vector<std::string> out;
    // The title and the buttons go into the line so that the report tells which question was left
    // unanswered.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && !expect.modal_left_open)
        out.push_back("a modal window is left open: " + s(describe(modal)) + " \"" + s(modal->windowTitle()) +
                      "\" with " + s(Hands::button_texts(modal).join(QStringLiteral(", "))));
    return out;
}

// Tells how much of a window is really seen, from 0 to 1. It compares what the window draws by
// itself with what the screen shows at that place; another window on top makes the pixels differ.
double share_on_screen(QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen || !window->isVisible())
        return 0;
    const QImage own = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The grab counts from the corner of this screen, while mapToGlobal counts over all screens,
    // so the screen's own corner is taken off.
    const QPoint at = window->mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
    const QImage seen =
        screen->grabWindow(0, at.x(), at.y(), own.width(), own.height()).toImage().convertToFormat(QImage::Format_RGB32);
    // Pictures of different sizes cannot be compared pixel by pixel and count as not seen.
    if (own.isNull() || seen.size() != own.size())
        return 0;
    int same = 0, all = 0;
    // Every seventh pixel each way is enough: a window of 1400x700 gives 200 by 100 samples. A
    // colour channel may differ by up to 8, so 200 against 208 is still the same and 209 is not.
    for (int y = 0; y < own.height(); y += 7) {
        for (int x = 0; x < own.width(); x += 7) {
            const QRgb a = own.pixel(x, y), b = seen.pixel(x, y);
            ++all;
            if (std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 && std::abs(qBlue(a) - qBlue(b)) <= 8)
                ++same;
        }
    }
    return all ? static_cast<double>(same) / all : 0;
}

std::vector<std::string> Inspector::title_and_size(const StepWindow& expect) const
{
    std::vector<std::string> out;
    // A step without a window function has no window to check, which differs from one whose
    // function returns null: that is reported.
    if (!expect.window)
        return out;
    QWidget* window = expect.window();
    if (!window) {
        out.push_back("the step's window is not open");
        return out;
    }
    // The step may name any widget; title, size and state are those of the window it belongs to.
    window = window->window();
    if (!window->isVisible())
        out.push_back("the step's window \"" + s(window->windowTitle()) + "\" is not shown");
    if (window->windowTitle() != expect.title)
        out.push_back("the window's title is \"" + s(window->windowTitle()) + "\", not \"" + s(expect.title) + "\"");
    const QSize size = window->size();
    if (expect.size == StepWindow::Size::Fixed && size != expect.fixed)
        out.push_back("the window is " + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                      ", not " + std::to_string(expect.fixed.width()) + "x" + std::to_string(expect.fixed.height()));
    // What the window draws is what the screen shows there: no other window
    // lies over it (a toast or a tooltip may cover a corner).
    if (window->isVisible() && !expect.modal_left_open) {
        // The screen catches up with a window that was just uncovered (a
        // message gone, the window manager's turn) only once the X server and
        // the program have drawn again: a loaded machine takes its time.
        double share = 0;
        // The lambda also keeps the last share for the message. A fifth of the window may be
        // covered; a share of 0.755 is reported as 75 %, as the cast cuts off the rest.
        Hands::wait_until([&] { return (share = share_on_screen(window)) >= 0.8; }, std::chrono::seconds(20));
        if (share < 0.8)
            out.push_back("the window \"" + s(window->windowTitle()) + "\" is under another window: " +
                          std::to_string(static_cast<int>(share * 100)) + " % of it is on the screen");
    }
    if (expect.size == StepWindow::Size::Maximised) {
        const QRect available = window->screen() ? window->screen()->availableGeometry() : QRect();
        const QRect frame = window->frameGeometry();
        // The frame may miss 8 pixels each way: with 1920x1040 available, 1912x1032 still fills
        // it. State and size are both needed, and "(asked for)" marks a window that has the
        // maximised state but does not fill the screen.
        const bool fills = frame.width() >= available.width() - 8 && frame.height() >= available.height() - 8;
        if (!window->isMaximized() || !fills)
            out.push_back("the window is not maximised: " + std::to_string(frame.width()) + "x" +
                          std::to_string(frame.height()) + " at " + std::to_string(frame.x()) + "," +
                          std::to_string(frame.y()) + (window->isMaximized() ? " (asked for)" : "") +
                          " on a screen of " + std::to_string(available.width()) + "x" +
                          std::to_string(available.height()));
    }
    return out;
}

// Reports texts with characters their font lacks, with the code of each, since the character
// itself may not be readable in the report either.
std::vector<std::string> Inspector::glyphs(const QWidget* only_window) const
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const VisibleText& t : visible_texts(only_window)) {
        const QString missing = missing_glyphs(t.text, t.font);
        if (missing.isEmpty())
            continue;
        QString codes;
        // At least four hexadecimal digits, filled with zeros: "ñ" is written as U+00F1.
        for (const char32_t code : missing.toUcs4())
            codes += QStringLiteral(" U+%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0')).toUpper();
        const std::string line = s(t.where) + ": \"" + s(excerpt(t.text)) + "\" has no glyph for" + s(codes) +
                                 " in " + s(t.font.family());
        // The same line from several widgets is reported once, at its first place in the list.
        if (seen.insert(line).second)
            out.push_back(line);
    }
    return out;
}

// Looks for texts of the other language in the session's windows. A text in allowed is skipped
// just when it is equal to the shown one, before anything is normalised.
std::vector<std::string> Inspector::language(const QString& session_language, const QWidget* only_window,
                                             const QSet<QString>& allowed) const
{
    // A session in any language but "es" is searched for Spanish.
    const QString other = session_language == QLatin1String("es") ? QStringLiteral("en") : QStringLiteral("es");
    const QSet<QString>& foreign = catalogue_.only_in(other);
    const std::vector<QStringList>& patterns = catalogue_.patterns_of(other);
    std::vector<QString> phrases;
    std::vector<std::pair<QString, QRegularExpression>> single_words;
    for (const QString& text : foreign) {
        // Texts of three words or more are searched inside longer ones. Single words need five
        // letters and a capital, to keep short or common ones from matching by chance. Texts of
        // two words are found only when they are the whole piece.
        if (words(text) >= 3)
            phrases.push_back(text);
        else if (words(text) == 1 && text.size() >= 5 && text[0].isUpper())
            single_words.emplace_back(text, QRegularExpression(QStringLiteral("(^|[^\\p{L}])") +
                                                               QRegularExpression::escape(text) +
                                                               QStringLiteral("(e?s)?($|[^\\p{L}])")));
    }
    std::vector<std::string> out;
    std::set<std::string> seen;
    auto flag = [&](const QString& where, const QString& text, const QString& found) {
        const std::string line = s(where) + ": \"" + s(excerpt(text)) + "\" shows \"" + s(found) + "\"";
        if (seen.insert(line).second)
            out.push_back(line);
    };
    auto look = [&](const QString& where, const QString& text, bool data_view) {
        if (allowed.contains(text))
            return;
        QStringList pieces = text.split(QLatin1Char('\n'));
        // Each line is tested alone, and so is the whole text, whose line breaks normal turns into
        // spaces: a sentence broken over two lines is still found. A text of one line is tested
        // twice, and seen removes the double.
        pieces << text;
        for (const QString& piece : pieces) {
            const QString n = Catalogue::normal(piece);
            if (n.isEmpty())
                continue;
            // A whole match says enough, so the piece is not searched for its parts as well.
            if (foreign.contains(n)) {
                flag(where, text, n);
                continue;
            }
            for (const QString& phrase : phrases)
                if (n.contains(phrase))
                    flag(where, text, phrase);
            for (const QStringList& parts : patterns)
                if (std::all_of(parts.begin(), parts.end(), [&](const QString& p) { return n.contains(p); }))
                    flag(where, text, parts.join(QStringLiteral(" ... ")));
            // One foreign word in data may be a name or a value, so data is held only to the
            // longer matches above.
            if (data_view)
                continue;
            for (const auto& [word, whole] : single_words)
                if (n.contains(whole))
                    flag(where, text, word);
        }
    };
    for (const VisibleText& t : visible_texts(only_window))
        look(t.where, t.text, t.data);
    // Window titles belong to no widget's text, so visible_texts does not give them and they are
    // looked at here, under the same choice of windows.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && !top->isMinimized() && (!only_window || top == only_window))
            look(QStringLiteral("the title of a window"), top->windowTitle(), false);
    return out;
}

}  // namespace merovan::journey
