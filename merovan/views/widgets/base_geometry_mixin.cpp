/*
 * Sizes, places and maximises windows, and gives other views shared help with progress dialogs,
 * tree columns and scroll areas. Window placement goes through pure calculations that turn a
 * screen size and options into a geometry, which is then applied to the top-level window with the
 * screen's origin added. Each placement raises a counter stored on the window, so delayed maximise
 * checks can tell that they are outdated. Column sizing and tree tooltips run from timers owned by
 * the tree. Callbacks that use this object hold a weak reference to its life token and do nothing
 * once it has gone.
 */
#include "merovan/views/widgets/base_geometry_mixin.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "merovan/session.h"
#include "merovan/views/widgets/icon_utils.h"
#include "merovan/views/widgets/theme_manager.h"

Q_LOGGING_CATEGORY(lcGeometry, "base_geometry_mixin")

namespace merovan {

namespace {

using Os = PlatformConfigManager::Os;

// Rounds towards minus infinity, where the plain C++ division rounds towards zero: for -3 and 2
// the quotient is -1 with a remainder, the signs differ, and the result becomes -2. Negative
// values arise when a window is larger than its screen. The divisor must not be 0.
int floor_div(int a, int b)
{
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The returned text is the key into the inner map of a size preset, so it must match the keys
// there letter for letter. Upper bounds are inclusive: 1366 falls in the first bucket, 1367 and
// 1600 in the second, 1601 in the third.
const char* bucket_for(int screen_width)
{
    if (screen_width <= 1366)
        return "<=1366";
    if (screen_width <= 1600)
        return "<=1600";
    return ">1600";
}

// Falls back to the primary screen when there is no widget or the widget has no screen. The result
// is still null when the application has no screen at all, so callers have to check it or go
// through _get_root_window, which throws.
QScreen* screen_of(QWidget* top)
{
    QScreen* screen = top ? top->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen;
}

// Forwards the events of one object to a function.
class EventHook : public QObject {
public:
    using Fn = std::function<void(QEvent*)>;
    // The watched object becomes the parent, so the hook is destroyed with it and nobody has to
    // keep the pointer.
    EventHook(QObject* watched, QEvent::Type type, Fn fn) : QObject(watched), type_(type), fn_(std::move(fn))
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == type_)
            fn_(event);
        // False lets the event travel on to the watched object; the hook only listens.
        return false;
    }

private:
    QEvent::Type type_;
    Fn fn_;
};

constexpr const char* TOOLTIP_OBJECT = "merovan_treeview_tooltips";

// Counts the placements of a window, so that a deferred step of an earlier
// placement (the maximise fallback) does not undo a later one.
constexpr const char* PLACEMENT_PROPERTY = "merovan_placement";

// A window without the property reads as 0, so its first placement gets number 1. Only equality
// with a remembered number matters, so raising the counter twice for one request, as the "full"
// preset does, is harmless.
quint64 next_placement(QWidget* top)
{
    const quint64 placement = top->property(PLACEMENT_PROPERTY).toULongLong() + 1;
    top->setProperty(PLACEMENT_PROPERTY, placement);
    return placement;
}

quint64 current_placement(const QWidget* top)
{
    return top->property(PLACEMENT_PROPERTY).toULongLong();
}

// The truncation tooltips of one tree.
class TreeTooltipController : public QObject {
public:
    // Owned by the tree and found again by its object name, which is how a second controller on
    // the same tree is prevented. It filters the viewport, not the tree, because an item view
    // receives its mouse events there; tracking is needed to get moves without a pressed button.
    TreeTooltipController(QTreeView* tree, int delay_ms) : QObject(tree), tree_(tree)
    {
        setObjectName(QString::fromLatin1(TOOLTIP_OBJECT));
        timer_.setSingleShot(true);
        timer_.setInterval(std::max(0, delay_ms));
        connect(&timer_, &QTimer::timeout, this, [this] { show_tip(); });
        tree->viewport()->setMouseTracking(true);
        tree->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
            case QEvent::MouseMove:
                on_motion(static_cast<QMouseEvent*>(event));
                break;
            case QEvent::Leave:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
                // Forgetting the row as well lets the next move inside the same row start a new
                // wait.
                hide_tip(true);
                break;
            default:
                break;
        }
        return false;
    }

private:
    // Works per row: whichever column the pointer is over, the text and cell of column 0 decide.
    // Moves within the current row return early, so they neither restart the delay nor move the
    // tip. Entering another row or the empty area drops the old tip first.
    void on_motion(QMouseEvent* event)
    {
        const QModelIndex at = tree_->indexAt(event->position().toPoint());
        // A persistent index follows its row when the model inserts or removes others and turns
        // invalid when the row itself goes, which a plain index kept between events would not do.
        const QPersistentModelIndex row(at.isValid() ? at.siblingAtColumn(0) : QModelIndex());
        if (row == current_)
            return;
        hide_tip(false);
        current_ = row;
        if (!row.isValid())
            return;
        const QString text = row.data(Qt::DisplayRole).toString();
        if (text.isEmpty())
            return;
        const QRect cell = tree_->visualRect(row);
        const bool visible = cell.isValid() && tree_->viewport()->rect().intersects(cell);
        const int text_width = QFontMetrics(tree_->font()).horizontalAdvance(text);
        if (!BaseGeometryMixin::treeview_tooltip_needed(text_width, cell.width(), visible))
            return;
        text_ = text;
        // Remembered now because the timer fires later without an event; the tip therefore appears
        // where the pointer entered the row.
        pointer_ = event->globalPosition().toPoint();
        timer_.start();
    }

    void show_tip()
    {
        if (tip_ || text_.isEmpty())
            return;
        tip_ = new QLabel(text_, tree_, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        tip_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        ThemeManager::apply_style(tip_, "inverse-secondary");
        tip_->setContentsMargins(6, 4, 6, 4);
        tip_->adjustSize();
        // The offset keeps the tip out from under the pointer, where it would itself cause a Leave
        // on the viewport and be hidden again.
        tip_->move(pointer_ + QPoint(15, 15));
        tip_->show();
    }

    void hide_tip(bool forget_row)
    {
        timer_.stop();
        // The guarded pointer becomes null on deletion, so show_tip can use it to tell whether a
        // tip is up, and deleting when there is none does nothing.
        delete tip_.data();
        if (forget_row)
            current_ = QPersistentModelIndex();
    }

    QTreeView* tree_;
    QTimer timer_;
    QPointer<QLabel> tip_;
    QPersistentModelIndex current_;
    QString text_;
    QPoint pointer_;
};

}  // namespace

// Each entry holds the share of the screen's width, the share of its height, then the least width
// and height in pixels. Each preset here has all three buckets, and compute_geometry relies on
// "medium" being complete as its last resort. The table is built on the first call and shared
// afterwards.
const SizePresets& BaseGeometryMixin::DEFAULT_SIZE_PRESETS()
{
    static const SizePresets presets = {
        {"small",
         {{"<=1366", {0.65, 0.75, 850, 550}}, {"<=1600", {0.60, 0.70, 900, 600}}, {">1600", {0.50, 0.65, 950, 650}}}},
        {"medium",
         {{"<=1366", {0.70, 0.80, 900, 600}}, {"<=1600", {0.68, 0.75, 1000, 650}}, {">1600", {0.60, 0.70, 1100, 700}}}},
        {"large",
         {{"<=1366", {0.80, 0.85, 1000, 650}},
          {"<=1600", {0.75, 0.80, 1100, 700}},
          {">1600", {0.70, 0.75, 1200, 750}}}},
        {"wide",
         {{"<=1366", {0.85, 0.70, 1150, 500}},
          {"<=1600", {0.80, 0.65, 1280, 550}},
          {">1600", {0.75, 0.60, 1440, 600}}}},
    };
    return presets;
}

// The session may be null: window icons are then skipped and the measuring font comes from the
// application.
BaseGeometryMixin::BaseGeometryMixin(Session* session) : session_(session) {}

BaseGeometryMixin::~BaseGeometryMixin()
{
    // The timers belong to their trees, which can outlive this object, so pending sizings are
    // cancelled here. Entries whose tree has already gone hold null, and deleting null does
    // nothing.
    for (auto& [key, timer] : autosize_jobs_)
        delete timer.data();
}

// Pure calculation in coordinates relative to the screen's top left corner; the caller adds the
// screen's origin. The current position is used only for an axis that is neither centred nor
// given.
BaseGeometryMixin::Geometry BaseGeometryMixin::compute_geometry(int sw, int sh, const GeometryOptions& options,
                                                                int current_x, int current_y)
{
    const int mw = options.safe_margin_width.value_or(SAFE_MARGIN_WIDTH);
    const int mh = options.safe_margin_height.value_or(SAFE_MARGIN_HEIGHT);
    const int cap_w = sw - mw;
    const int cap_h = sh - mh;

    const SizePresets& presets = options.size_presets ? *options.size_presets : DEFAULT_SIZE_PRESETS();
    const char* bucket = bucket_for(sw);
    auto find_config = [bucket](const SizePresets& table, std::string_view name) -> const SizeConfig* {
        const auto preset = table.find(name);
        if (preset == table.end())
            return nullptr;
        const auto entry = preset->second.find(bucket);
        return entry == preset->second.end() ? nullptr : &entry->second;
    };
    // The lookup falls back in steps: the asked preset, "medium" of the same table, then "medium"
    // of the built-in table. A caller's table may thus lack presets or buckets, and the pointer is
    // set by the time it is used below.
    const SizeConfig* config = find_config(presets, options.size_preset);
    if (!config)
        config = find_config(presets, "medium");
    if (!config)
        config = find_config(DEFAULT_SIZE_PRESETS(), "medium");

    const int computed_w = static_cast<int>(sw * config->width_pct);
    const int computed_h = static_cast<int>(sh * config->height_pct);
    Geometry g;
    // A given width is only capped, while a preset width is capped first and then raised to the
    // preset's least width, so that minimum outranks the margin. For "medium" on a 1366 px wide
    // screen, 1366 * 0.70 gives 956; with a cap of 1300 the result is 956, with a cap of 800 it is
    // 900. The height follows the same rule.
    g.width = options.width ? std::min(*options.width, cap_w) : std::max(config->min_w, std::min(computed_w, cap_w));
    g.height = options.height ? std::min(*options.height, cap_h) : std::max(config->min_h, std::min(computed_h, cap_h));

    // Giving either coordinate turns centring off for both axes; the other one then keeps the
    // window's current value.
    if (options.center && !options.pos_x && !options.pos_y) {
        g.x = std::max(0, floor_div(sw - g.width, 2));
        // A quarter of the height margin lifts the window above the exact middle. With a screen
        // height of 1080, a window height of 700 and a margin of 80, this is 190 - 20 = 170. The
        // outer limit keeps the title bar from going above the screen.
        g.y = std::max(0, floor_div(sh - g.height, 2) - floor_div(mh, 4));
    } else {
        g.x = options.pos_x ? std::max(0, *options.pos_x) : current_x;
        g.y = options.pos_y ? std::max(0, *options.pos_y) : current_y;
    }

    if (options.width || options.height) {
        // A window given its size cannot be made smaller than it.
        g.min_width = std::min(g.width, cap_w);
        g.min_height = std::min(g.height, cap_h);
    } else {
        // The limit never exceeds the size just chosen, which matters because Qt would enlarge a
        // window that is below its minimum.
        g.min_width = std::min(config->min_w, g.width);
        g.min_height = std::min(config->min_h, g.height);
    }
    return g;
}

// Size of a window that should nearly fill the screen: the screen less the margins, but not below
// the fixed minimum, even on a smaller screen. Margins passed in replace the platform's own. A
// third of the free height goes above the window, so 90 px left over puts it at y = 30.
BaseGeometryMixin::Geometry BaseGeometryMixin::compute_maximized_geometry(int sw, int sh, Os os,
                                                                          std::optional<int> margin_width,
                                                                          std::optional<int> margin_height)
{
    const bool mac = os == Os::MacOS;
    const int mw = margin_width.value_or(mac ? MACOS_MAXIMIZE_MARGIN_WIDTH : SAFE_MARGIN_WIDTH);
    const int mh = margin_height.value_or(mac ? MACOS_MAXIMIZE_MARGIN_HEIGHT : SAFE_MARGIN_HEIGHT);
    Geometry g;
    g.width = std::max(MAXIMIZE_MIN_WIDTH, sw - mw);
    g.height = std::max(MAXIMIZE_MIN_HEIGHT, sh - mh);
    g.x = std::max(0, floor_div(sw - g.width, 2));
    g.y = std::max(0, floor_div(sh - g.height, 3));
    g.min_width = MAXIMIZE_MIN_WIDTH;
    g.min_height = MAXIMIZE_MIN_HEIGHT;
    return g;
}

// Resolves any child widget to its top-level window. Throws std::runtime_error for a null widget
// or when no screen can be found, so code behind it can use the window and its screen without
// further checks.
QWidget* BaseGeometryMixin::_get_root_window(QWidget* window)
{
    QWidget* top = window ? window->window() : nullptr;
    if (!top || !screen_of(top))
        throw std::runtime_error("No root window that knows the screen size");
    return top;
}

void BaseGeometryMixin::apply_window_icon(QWidget* window) const
{
    // Child widgets are skipped, since asking for their window id would needlessly give them a
    // native window of their own.
    if (!session_ || !window || !window->isWindow())
        return;
    window->winId();  // the native window that takes the icon
    IconUtils::set_window_icon(window->windowHandle(), session_->ICON_PATH());
}

void BaseGeometryMixin::set_geometry_position(QWidget* window, std::string_view size_preset)
{
    GeometryOptions options;
    options.size_preset = std::string(size_preset);
    set_geometry_position(window, options);
}

void BaseGeometryMixin::set_geometry_position(QWidget* window, int width, int height)
{
    GeometryOptions options;
    options.width = width;
    options.height = height;
    set_geometry_position(window, options);
}

void BaseGeometryMixin::set_geometry_position(QWidget* window, const GeometryOptions& options)
{
    QWidget* top = _get_root_window(window);
    // Raised before anything is moved, so a maximise check still polling from an earlier call
    // gives up instead of overriding this placement.
    next_placement(top);
    if (options.size_preset == "full") {
        apply_window_icon(top);
        _maximize_window(top, options.safe_margin_width, options.safe_margin_height);
        return;
    }
    const QRect screen = screen_of(top)->geometry();
    // Made relative to the screen, as compute_geometry expects; the origin is added back in the
    // move. On a second screen starting at x = 1920, a window at 2000 counts as 80.
    const QPoint current = top->pos() - screen.topLeft();
    const Geometry g = compute_geometry(screen.width(), screen.height(), options, current.x(), current.y());
    // Set before the resize, because Qt bounds a resize by the minimum in force: a larger one left
    // from an earlier placement would block shrinking.
    top->setMinimumSize(g.min_width, g.min_height);
    top->resize(g.width, g.height);
    top->move(screen.x() + g.x, screen.y() + g.y);
    apply_window_icon(top);
}

// On macOS the window is just given a nearly full-screen geometry. Elsewhere a real maximise is
// requested and then checked by polling, with the same kind of geometry as the fallback if the
// window manager does not comply. Null is ignored; a missing screen throws.
void BaseGeometryMixin::_maximize_window(QWidget* window, std::optional<int> margin_width,
                                         std::optional<int> margin_height)
{
    if (!window)
        return;
    QWidget* top = window->window();
    if (top->isMinimized())
        top->showNormal();
    const QRect screen = screen_of(_get_root_window(top))->geometry();
    const quint64 placement = next_placement(top);
    auto place = [&](Os os) {
        const Geometry g = compute_maximized_geometry(screen.width(), screen.height(), os, margin_width, margin_height);
        top->setMinimumSize(g.min_width, g.min_height);
        top->setGeometry(screen.x() + g.x, screen.y() + g.y, g.width, g.height);
        top->show();
    };
    if (PlatformConfigManager::is_macos()) {
        place(Os::MacOS);
        QPointer<QWidget> guard(top);
        // Raised once more on the next pass of the event loop, after the events caused by showing
        // the window have been queued.
        QTimer::singleShot(0, top, [guard] {
            if (guard)
                guard->raise();
        });
        return;
    }
    // Restored, the window has the size of the fallback; asked for at that
    // size, the maximise survives content that grows the window's minimum
    // while the window manager answers (a smaller window would be resized
    // to that minimum, and the resize would undo the maximise).
    if (!top->isMaximized()) {
        const Geometry g = compute_maximized_geometry(screen.width(), screen.height(),
                                                      PlatformConfigManager::current_os(), margin_width, margin_height);
        top->setGeometry(screen.x() + g.x, screen.y() + g.y, g.width, g.height);
    }
    top->showMaximized();
    // The requested state reads as maximised at once; whether the window
    // manager did it shows in the window's size once its answer arrived.
    QPointer<QWidget> guard(top);
    // A child of the window, so it ends with it. Otherwise each way out of the callback has to
    // schedule its deletion, or it would go on ticking.
    auto* poll = new QTimer(top);
    poll->setInterval(MAXIMIZE_POLL_MS);
    auto waited = std::make_shared<QElapsedTimer>();
    QObject::connect(poll, &QTimer::timeout, top, [guard, poll, waited, placement, margin_width, margin_height] {
        // A window placed again meanwhile (a login size handed back, a
        // restore) keeps that placement.
        if (!guard || current_placement(guard) != placement) {
            poll->deleteLater();
            return;
        }
        // The clock starts at the first tick, not at the request, so time spent before the event
        // loop runs is not counted against the window manager.
        if (!waited->isValid())
            waited->start();
        QScreen* screen = screen_of(guard);
        if (!screen || !guard->isVisible() || guard->isMinimized()) {
            poll->deleteLater();
            return;
        }
        const QSize available = screen->availableGeometry().size();
        const QSize frame = guard->frameGeometry().size();
        const int slack = SAFE_MARGIN_WIDTH / 2;  // the fallback itself stays a margin short
        // Both sides must come within half the margin of the available area, which leaves out
        // panels and docks. The fallback size stays a full margin short of the screen, so the
        // smaller tolerance helps tell a real maximise from it.
        if (frame.width() >= available.width() - slack && frame.height() >= available.height() - slack) {
            poll->deleteLater();
            return;
        }
        // Not there yet but still within the waiting time: the timer stays alive and looks again
        // at the next interval.
        if (waited->elapsed() < MAXIMIZE_CHECK_DELAY_MS)
            return;
        poll->deleteLater();
        const QRect area = screen->geometry();
        const Geometry g = compute_maximized_geometry(area.width(), area.height(), PlatformConfigManager::current_os(),
                                                      margin_width, margin_height);
        // The maximised state is cleared first, so that the geometry set below applies to a normal
        // window; the other state flags are kept.
        guard->setWindowState(guard->windowState() & ~Qt::WindowMaximized);
        guard->setMinimumSize(g.min_width, g.min_height);
        guard->setGeometry(area.x() + g.x, area.y() + g.y, g.width, g.height);
    });
    poll->start();
}

// Builds and shows the dialog and returns at once, without an event loop of its own, so the caller
// has to let events run for the bar to move. The dialog blocks the application's other windows
// until hide_progress_window is called with the returned pointers.
BaseGeometryMixin::ProgressWindow BaseGeometryMixin::show_progress_window(QWidget* parent, const QString& title,
                                                                          const QString& message, Session& session,
                                                                          const std::optional<QString>& tagline)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    IconUtils::apply_icon_to_window(dialog, session.ICON_PHOTO_PATH());
    dialog->setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(36, 24, 36, 28);
    layout->setSpacing(0);

    auto* label = new QLabel(message, dialog);
    label->setFont(session.font_manager().get_font("large"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Fits the dialog with its margins: 380 + 2 * 36 = 452 of the 460 px width set below. A change
    // to one of these numbers needs a look at the others.
    label->setFixedWidth(380);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addSpacing(6);

    if (tagline) {
        auto* tag = new QLabel(*tagline, dialog);
        tag->setFont(session.font_manager().get_font("normal"));
        tag->setAlignment(Qt::AlignCenter);
        tag->setWordWrap(true);
        ThemeManager::apply_style(tag, "info");
        layout->addWidget(tag, 0, Qt::AlignHCenter);
        layout->addSpacing(14);
    } else {
        layout->addSpacing(6);
    }

    auto* bar = new QProgressBar(dialog);
    bar->setRange(0, 0);  // indeterminate: the bar animates by itself
    bar->setTextVisible(false);
    bar->setFixedWidth(380);
    ThemeManager::apply_style(bar, "info.Striped.Horizontal.TProgressbar");
    layout->addSpacing(8);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    GeometryOptions options;
    options.width = 460;
    options.height = tagline ? 185 : 160;
    set_geometry_position(dialog, options);
    // Frozen at the size actually reached, which may be smaller than asked for when the screen's
    // cap applied.
    dialog->setFixedSize(dialog->size());
    dialog->show();
    return {dialog, label, bar};
}

// Either pointer may already be null, for instance when the dialog was destroyed with its parent;
// that part is then skipped.
void BaseGeometryMixin::hide_progress_window(const QPointer<QDialog>& window, const QPointer<QProgressBar>& bar)
{
    // A range with a real extent ends the endless animation that 0 to 0 had started.
    if (bar)
        bar->setRange(0, 1);
    if (window) {
        // Hidden while still modal: the toolkit releases the windows a modal
        // window blocks only when that window hides as a modal one (a change
        // of modality on a shown window is ignored, and the blocked windows
        // would stay deaf to the mouse for good).
        window->hide();
        // Deferred, so this may be called from a handler running inside the dialog; its label and
        // bar go with it.
        window->deleteLater();
    }
}

void BaseGeometryMixin::show_on_top(QWidget* window)
{
    if (!window)
        return;
    QPointer<QWidget> top = window->window();
    try {
        if (top->isMinimized())
            top->showNormal();
        top->show();
        // The flag is set on the native window handle, because changing window flags on a QWidget
        // hides it and would need another show. Without a handle nothing happens.
        auto set_on_top = [](QWidget* w, bool on) {
            if (QWindow* handle = w->windowHandle())
                handle->setFlag(Qt::WindowStaysOnTopHint, on);
        };
        set_on_top(top, true);
        top->raise();
        top->activateWindow();
        QTimer::singleShot(0, top, [top] {
            if (top)
                top->raise();
        });
        // Staying on top is only a push to the front: after one second the flag is taken away so
        // other windows can cover this one again.
        QTimer::singleShot(1000, top, [top, set_on_top] {
            if (top)
                set_on_top(top, false);
        });
    } catch (const std::exception&) {
        qCDebug(lcGeometry) << "show_on_top skipped: target window is no longer available.";
    }
}

// --- Tree columns ---------------------------------------------------------

int BaseGeometryMixin::measure_treeview_column(QTreeView* tree, int column, Os os)
{
    // Only column 0 carries the tree's indentation and so needs the extra room per level. Off
    // macOS, a text of 130 px two levels down counts as 130 + 2 * 20 = 170, plus 24 padding gives
    // 194. The result never falls below 150, which is also the answer for a missing tree or model.
    const bool tree_column = column == 0;
    const int indent = tree_column ? 20 : 0;
    const int padding = tree_column ? (os == Os::MacOS ? 28 : 24) : 12;
    int widest = 0;
    QAbstractItemModel* model = tree ? tree->model() : nullptr;
    if (model) {
        const QFontMetrics metrics(tree->font());
        // Visits the whole model depth first, collapsed branches included, so opening a branch
        // later does not need a wider column. The cost grows with the number of rows, one reason
        // to run it through the delayed sizing.
        std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int level) {
            const int rows = model->rowCount(parent);
            for (int row = 0; row < rows; ++row) {
                const QModelIndex cell = model->index(row, column, parent);
                const int width = metrics.horizontalAdvance(cell.data(Qt::DisplayRole).toString()) + level * indent;
                widest = std::max(widest, width);
                const QModelIndex node = model->index(row, 0, parent);
                if (model->hasChildren(node))
                    walk(node, level + 1);
            }
        };
        walk(QModelIndex(), 0);
    }
    return std::max(150, widest + padding);
}

// Prefers the tree's font, then the session's normal one, then the application's.
QFont BaseGeometryMixin::_get_treeview_measure_font(QTreeView* tree) const
{
    if (tree)
        return tree->font();
    if (session_)
        return session_->font_manager().get_font("normal");
    return QApplication::font();
}

// With return_size the column is left alone, which lets the scheduled sizing apply its limits
// before setting the width once.
int BaseGeometryMixin::autosize_treeview_column(QTreeView* tree, int column, bool return_size)
{
    const int width = measure_treeview_column(tree, column, PlatformConfigManager::current_os());
    if (!return_size && tree)
        tree->setColumnWidth(column, width);
    return width;
}

// Counts only timers that still exist; an entry whose tree was destroyed stays in the map with a
// null pointer.
std::size_t BaseGeometryMixin::_get_treeview_autosize_state() const
{
    std::size_t pending = 0;
    for (const auto& [key, timer] : autosize_jobs_)
        if (timer)
            ++pending;
    return pending;
}

// Delays the measuring so that a burst of changes leads to one sizing: each call for the same tree
// and column deletes the pending timer and starts the wait afresh, with the newest call's options.
// Different columns wait independently. A null tree is ignored, and a negative delay counts as 0.
void BaseGeometryMixin::schedule_treeview_column_autosize(QTreeView* tree, int column, std::optional<int> delay_ms,
                                                          bool grow_only, std::optional<int> max_width,
                                                          bool enable_tooltip)
{
    if (!tree)
        return;
    if (enable_tooltip)
        _enable_treeview_tooltips(tree);
    const int delay = delay_ms.value_or(PlatformConfigManager::is_macos() ? 125 : 75);
    const auto key = std::make_pair(static_cast<const QTreeView*>(tree), column);
    if (auto it = autosize_jobs_.find(key); it != autosize_jobs_.end() && it->second)
        delete it->second.data();

    auto* timer = new QTimer(tree);
    // Under this name a pending sizing can be seen on its tree (it runs when the timer fires).
    timer->setObjectName(QStringLiteral("treeview_autosize_job"));
    timer->setSingleShot(true);
    autosize_jobs_[key] = timer;
    QPointer<QTreeView> guard(tree);
    std::weak_ptr<int> host = alive_;
    QObject::connect(timer, &QTimer::timeout, tree, [this, host, guard, key, timer, column, grow_only, max_width] {
        // Deferred, since the timer is still emitting the signal that runs this code.
        timer->deleteLater();
        // Checked before the first use of a member: the tree and its timer can outlive this
        // object, and the captured pointer would then dangle.
        if (host.expired())
            return;
        if (auto it = autosize_jobs_.find(key); it != autosize_jobs_.end() && it->second == timer)
            autosize_jobs_.erase(it);
        if (!guard)
            return;
        try {
            int width = autosize_treeview_column(guard, column, true);
            // Growing comes before the cap, so the cap wins: measured 210 with a current width of
            // 260 gives 260, and a maximum of 240 brings it down to 240. A maximum of 0 or less
            // means no limit.
            if (grow_only)
                width = std::max(width, guard->columnWidth(column));
            if (max_width && *max_width > 0)
                width = std::min(width, *max_width);
            guard->setColumnWidth(column, width);
            // Keep the neighbouring panes from squeezing the tree.
            if (QWidget* parent = guard->parentWidget()) {
                // Applies only when the tree's direct parent uses a grid that holds the tree
                // itself; with other layouts just the column width is set.
                if (auto* grid = qobject_cast<QGridLayout*>(parent->layout())) {
                    const int index = grid->indexOf(guard.data());
                    if (index >= 0) {
                        int row = 0, col = 0, row_span = 0, col_span = 0;
                        grid->getItemPosition(index, &row, &col, &row_span, &col_span);
                        // The tree's frame and a shown vertical scroll bar
                        // take room beside the column's view.
                        int outer = width + 2 * guard->frameWidth();
                        if (QScrollBar* bar = guard->verticalScrollBar(); bar && bar->isVisible())
                            outer += bar->sizeHint().width();
                        grid->setColumnMinimumWidth(col, outer);
                    }
                }
            }
        } catch (const std::exception& e) {
            qCWarning(lcGeometry).noquote() << "Failed to autosize treeview column " + QString::number(column) +
                                                   " for " + guard->objectName() + ": " + e.what();
        }
    });
    timer->start(std::max(0, delay));
}

// A tip is wanted unless the cell is visible and leaves at least 40 px beside the text. In a cell
// of 200 px, a text of 160 needs none and one of 161 does.
bool BaseGeometryMixin::treeview_tooltip_needed(int text_width, int cell_width, bool cell_visible)
{
    return !(cell_visible && text_width <= cell_width - 40);
}

void BaseGeometryMixin::_enable_treeview_tooltips(QTreeView* tree, int delay_ms)
{
    // Repeated calls keep the first controller and its delay. Only direct children are searched,
    // so a tree nested inside this one does not count.
    if (!tree || tree->findChild<QObject*>(QString::fromLatin1(TOOLTIP_OBJECT), Qt::FindDirectChildrenOnly))
        return;
    new TreeTooltipController(tree, delay_ms);
}

// --- Scrollable containers --------------------------------------------------

QWidget* BaseGeometryMixin::create_scrollable_container(QWidget* parent, const std::optional<QString>& key,
                                                        std::string_view orientation)
{
    // Arguments are checked before any widget is created, so a throw leaves the parent unchanged.
    if (orientation != "vertical")
        throw std::invalid_argument("create_scrollable_container currently supports only vertical orientation");
    if (!parent)
        throw std::invalid_argument("create_scrollable_container needs a parent frame");

    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);  // the inner frame always takes the area's width
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->viewport()->setBackgroundRole(QPalette::Window);
    // Created without a parent because setWidget hands it to the scroll area, which then owns it.
    auto* inner = new QWidget();
    area->setWidget(inner);

    // An existing layout is kept: a grid takes the area in its cell 0, 0, which should be free,
    // and other layouts get it appended. Only a parent without a layout receives a new grid with
    // no margins.
    QLayout* layout = parent->layout();
    if (!layout) {
        layout = new QGridLayout(parent);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        grid->addWidget(area, 0, 0);
        grid->setRowStretch(0, 1);
        grid->setColumnStretch(0, 1);
    } else {
        layout->addWidget(area);
    }

    std::weak_ptr<int> host = alive_;
    QPointer<QWidget> parent_guard(parent);
    // Reports size changes of the content, not of the visible area. The handler is looked up at
    // each event, so it may be set or replaced after the container was made.
    new EventHook(inner, QEvent::Resize, [this, host, parent_guard](QEvent*) {
        if (host.expired() || !parent_guard)
            return;
        if (content_resized_)
            content_resized_(parent_guard.data());
    });

    // Without a key the parent's address makes the name, so a second unnamed container in the same
    // parent replaces the first one's record, as a repeated key does.
    const QString name =
        key.value_or(QStringLiteral("scrollable_") + QString::number(reinterpret_cast<quintptr>(parent), 16));
    scrollable_containers_[name] = {area, area->verticalScrollBar(), inner, parent};
    // Callers put their content into this inner widget; the scroll area around it is reached
    // through the record.
    return inner;
}

}  // namespace merovan
