#pragma once

#include <QFont>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "merovan/utils/platform/platform_config_manager.h"

class QDialog;
class QLabel;
class QProgressBar;
class QScrollArea;
class QScrollBar;
class QTimer;
class QTreeView;
class QWidget;

namespace merovan {

class Session;

// One preset entry for one screen-width bucket.
struct SizeConfig {
    double width_pct = 0;
    double height_pct = 0;
    int min_w = 0;
    int min_h = 0;
};
// Preset name -> bucket ("<=1366", "<=1600", ">1600") -> entry.
using SizePresets = std::map<std::string, std::map<std::string, SizeConfig>, std::less<>>;

// The geometry helper that each of the program's windows owns for its size
// and place, the standard progress window, tree-column sizing and scrollable
// containers:
//   BaseGeometryMixin geometry_{&session};
//   geometry_.set_geometry_position(window, "full");
// It holds the window's pending column sizings and its scrollable
// containers, and lets their deferred work notice that the window is gone.
// The rules themselves (compute_geometry, the progress window's closing,
// show_on_top, the tooltips) need no window and are static. UI thread only.
class BaseGeometryMixin {
public:
    static constexpr int SAFE_MARGIN_WIDTH = 100;
    static constexpr int SAFE_MARGIN_HEIGHT = 100;
    static constexpr int MACOS_MAXIMIZE_MARGIN_WIDTH = 24;
    static constexpr int MACOS_MAXIMIZE_MARGIN_HEIGHT = 96;
    static constexpr int TREEVIEW_MAX_WIDTH_ASSISTANT = 360;
    static constexpr int TREEVIEW_MAX_WIDTH_PATH = 420;
    static constexpr int MAXIMIZE_MIN_WIDTH = 900;
    static constexpr int MAXIMIZE_MIN_HEIGHT = 640;
    // How long the window manager has to maximise a window before the
    // fallback places it (it answers the request later, or not at all),
    // counted from the first turn of the event loop after the request: the
    // answer cannot be read while the window that asked is still being built.
    static constexpr int MAXIMIZE_CHECK_DELAY_MS = 1500;
    static constexpr int MAXIMIZE_POLL_MS = 50;

    static const SizePresets& DEFAULT_SIZE_PRESETS();

    // With a session, every placed window gets the platform icon.
    explicit BaseGeometryMixin(Session* session = nullptr);
    ~BaseGeometryMixin();
    BaseGeometryMixin(const BaseGeometryMixin&) = delete;
    BaseGeometryMixin& operator=(const BaseGeometryMixin&) = delete;

    struct GeometryOptions {
        std::string size_preset = "medium";  // "small", "medium", "large", "wide", "full"
        std::optional<int> width;
        std::optional<int> height;
        std::optional<int> pos_x;
        std::optional<int> pos_y;
        bool center = true;
        const SizePresets* size_presets = nullptr;  // nothing: DEFAULT_SIZE_PRESETS
        std::optional<int> safe_margin_width;
        std::optional<int> safe_margin_height;
    };
    // Sizes, places and limits the window (its top-level window). Throws
    // std::runtime_error when no screen can be found for it.
    void set_geometry_position(QWidget* window, const GeometryOptions& options);
    void set_geometry_position(QWidget* window, std::string_view size_preset = "medium");
    void set_geometry_position(QWidget* window, int width, int height);

    // The placement rules alone.
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
        int min_width = 0, min_height = 0;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };
    static Geometry compute_geometry(int screen_width, int screen_height, const GeometryOptions& options,
                                     int current_x = 0, int current_y = 0);
    // The maximised size when the window manager does not maximise (and on macOS).
    static Geometry compute_maximized_geometry(int screen_width, int screen_height, PlatformConfigManager::Os os,
                                               std::optional<int> margin_width = {},
                                               std::optional<int> margin_height = {});

    void _maximize_window(QWidget* window, std::optional<int> margin_width = {}, std::optional<int> margin_height = {});
    // The window's top-level window; throws std::runtime_error when it has no screen.
    static QWidget* _get_root_window(QWidget* window);

    // The standard modal progress window: the message in the large font, the
    // tagline below it when given, an indeterminate striped bar. Close it with
    // hide_progress_window. The label's text may change while it is open.
    struct ProgressWindow {
        QPointer<QDialog> window;
        QPointer<QLabel> label;
        QPointer<QProgressBar> bar;
    };
    ProgressWindow show_progress_window(QWidget* parent, const QString& title, const QString& message, Session& session,
                                        const std::optional<QString>& tagline = std::nullopt);
    // Stops the bar, releases the grab and destroys the window; either may be gone.
    static void hide_progress_window(const QPointer<QDialog>& window, const QPointer<QProgressBar>& bar);
    static void hide_progress_window(const ProgressWindow& progress)
    {
        hide_progress_window(progress.window, progress.bar);
    }

    // Brings the window to the front and keeps it above other windows for 1000 ms.
    static void show_on_top(QWidget* window);

    // Tree-column sizing. Column 0 is the tree column. One resize per burst:
    // a request replaces a pending one for the same tree and column; it runs
    // after the delay (default 125 ms on macOS, 75 ms elsewhere).
    void schedule_treeview_column_autosize(QTreeView* tree, int column = 0, std::optional<int> delay_ms = {},
                                           bool grow_only = false, std::optional<int> max_width = {},
                                           bool enable_tooltip = false);
    // The width of the column's widest text (20 px per level and 24 px of
    // padding for the tree column, 28 on macOS; 12 px for other columns), at
    // least 150 px. Sets the column to it unless return_size; returns it.
    int autosize_treeview_column(QTreeView* tree, int column = 0, bool return_size = false);
    static int measure_treeview_column(QTreeView* tree, int column, PlatformConfigManager::Os os);
    QFont _get_treeview_measure_font(QTreeView* tree) const;
    std::size_t _get_treeview_autosize_state() const;  // pending jobs

    // Shows the full text of a cut-off tree-column cell after the delay
    // under the pointer. Installed once per tree.
    static void _enable_treeview_tooltips(QTreeView* tree, int delay_ms = 600);
    // A cell needs its tooltip unless it is visible and the text fits with 40 px to spare.
    static bool treeview_tooltip_needed(int text_width, int cell_width, bool cell_visible);

    // Fills cell (0, 0) of the parent's grid with a vertically scrolling area
    // and returns its inner frame, which always has the area's width. Throws
    // std::invalid_argument for any orientation but "vertical".
    struct ScrollableContainer {
        QPointer<QScrollArea> canvas;
        QPointer<QScrollBar> scrollbar;
        QPointer<QWidget> inner_frame;
        QPointer<QWidget> parent;
    };
    QWidget* create_scrollable_container(QWidget* parent, const std::optional<QString>& key = std::nullopt,
                                         std::string_view orientation = "vertical");
    const std::map<QString, ScrollableContainer>& _scrollable_containers() const { return scrollable_containers_; }
    // Called with a container's parent frame when its inner frame changes
    // size (the wizards keep their Next button beside the shown form).
    using ContentResized = std::function<void(QWidget* parent)>;
    void set_content_resized(ContentResized hook) { content_resized_ = std::move(hook); }

    Session* geometry_session() const { return session_; }
    void set_geometry_session(Session* session) { session_ = session; }

private:
    void apply_window_icon(QWidget* window) const;

    Session* session_ = nullptr;
    ContentResized content_resized_;
    // Lets deferred work notice that its host is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::map<std::pair<const QTreeView*, int>, QPointer<QTimer>> autosize_jobs_;
    std::map<QString, ScrollableContainer> scrollable_containers_;
};

}  // namespace merovan
