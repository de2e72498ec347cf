#pragma once

#include <QColor>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "merovan/utils/base/json_utils.h"
#include "merovan/views/import/import_window_types.h"
#include "merovan/views/import/table_schema.h"
#include "merovan/views/widgets/enhanced_panedwindow.h"

class QFrame;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeView;
class QVBoxLayout;

namespace merovan {

class ImportPeriodsPane;
class JsonReaderSearchView;
class ResultsTableModel;
class Session;
class StatCard;
class TranslationsModel;

// The results of the import window: a vertical split whose top holds the
// results table (beside the downloads tree in the mail modes) under the
// search bar's row, and whose bottom holds the header bar (title, progress,
// the summary toggle, Cancel) over either the console or the stat cards.
// The cards and the search bar filter the table; the split keeps its
// position as a ratio, one for the console and one for the summary, whose
// sash is locked. The rows are the presenter's model; this pane shows and
// filters them, and offers the row menu, whose entries it hands to the
// window. UI thread only.
class ImportResultsPane : public EnhancedPanedwindow {
    Q_OBJECT
public:
    using Mode = ImportWindowMode;

    static constexpr int SEARCH_DEBOUNCE_MS = 300;
    static constexpr double DEFAULT_SPLIT_RATIO = 0.45;
    static constexpr double MIN_SPLIT_RATIO = 0.1;
    static constexpr double MAX_SPLIT_RATIO = 0.9;
    static constexpr int TOP_PANE_MIN_HEIGHT = 140;
    static constexpr int CONSOLE_BOTTOM_MIN_HEIGHT = 100;
    static constexpr int SPLIT_MAX_RETRIES = 40;
    static constexpr int SPLIT_RETRY_MS = 40;
    static constexpr int SUMMARY_COMPACT_DELAY_MS = 80;
    static constexpr int SPLIT_SETTLE_MS = 120;

    // periods: where the downloads tree comes from (mail modes), else nothing.
    ImportResultsPane(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> catalogue, Mode mode,
                      ResultsTableModel* model, ImportPeriodsPane* periods);
    ~ImportResultsPane() override;

    // The split settles once the window is shown: at the next idle, then a little later.
    void start_initial_split();

    // --- The results table
    void set_table_schema(std::vector<ColumnDef> columns);
    void set_table_schema(const Json& columns);
    void apply_table_schema();
    const TableSchema& table_schema() const { return table_schema_; }
    void treeview_table_configure_tags();
    // After rows went into the model: the table at its end, the cards
    // counted, and an active filter run again.
    void after_rows_added(const ImportJobCounts& counts);
    void _update_result_labels(const ImportJobCounts& counts);
    void show_menu(const QPoint& global_point);

    // --- The bottom pane
    // Gives whether the summary is shown now.
    bool toggle_results_view(std::optional<bool> show_summary = std::nullopt);
    void append_console(const QString& text);
    void set_progress(std::optional<int> maximum, std::optional<int> value);
    void fill_progress();
    void set_cancel_enabled(bool enabled);

    // --- Filters and search
    void _on_stat_card_click(StatCard* card);
    void _apply_filters(const QString& tag, StatCard* clicked_card = nullptr, bool make_active = false);
    void _restore_original_treeview_order();
    bool _has_active_search_query() const;
    void _ensure_search_view();
    void show_search_overlay();
    void _set_search_visibility(bool available);
    void _on_search_key_release(int key, bool force_reset = false);
    void _on_search_enter();
    void _on_search_panel_close();
    void stop_search_timer();
    bool search_available() const { return search_available_; }

    // --- The split
    static double _clamp_top_ratio(double ratio);
    int _get_summary_bottom_min_height() const;
    std::optional<int> _get_target_sash_pixel(double ratio) const;
    void _apply_results_split(std::optional<double> ratio = std::nullopt, bool persist = true, bool force = false);
    void _remember_ratio_from_sash();
    void _set_drag_lock(bool locked);
    void _force_summary_compact_split();
    void _stabilize_initial_results_split();
    bool summary_layout() const { return summary_layout_; }
    double current_ratio() const { return current_ratio_; }
    double console_ratio() const { return console_ratio_; }
    int split_retries() const { return split_retries_; }

signals:
    void cancel_requested();
    void toggle_requested();
    void search_availability_changed(bool available);
    // The row menu's entries, with the chosen row's values.
    void open_file_requested(const std::string& year, const std::string& month, const std::string& generation_code,
                             const std::string& address, const std::string& status, const std::string& path);
    void copy_file_name_requested(const QString& text);
    void copy_error_requested(const QString& text);
    void error_explanation_requested(const std::string& result_code);
    void current_period_requested(const std::string& period);

private:
    void _build_tables(ImportPeriodsPane* periods);
    void _build_bottom_pane();
    void _build_header_bar(QVBoxLayout* bottom);
    void _build_stat_cards(QVBoxLayout* bottom);
    void _fit_table_columns();
    std::map<QString, std::pair<QColor, QColor>> _tag_colors() const;
    // Events of the pane, its sash and the table, through a filter object
    // of their own: the pane's own filter serves the sash's hover look.
    bool _filter_event(QObject* watched, QEvent* event);

    Session& session_;
    std::shared_ptr<TranslationsModel> catalogue_;
    Mode mode_;
    QPointer<ResultsTableModel> results_model_;
    TableSchema table_schema_;
    QObject* widget_events_ = nullptr;

    QPointer<QFrame> table_frame_;
    QPointer<QTreeView> results_table_;
    QPointer<QFrame> bottom_pane_;
    QPointer<QFrame> header_bar_;
    QPointer<QProgressBar> progress_bar_;
    QPointer<QPushButton> btn_toggle_;
    QPointer<QPushButton> btn_cancel_;
    QPointer<QFrame> cards_row_;
    QPointer<StatCard> card_success_;
    QPointer<StatCard> card_error_;
    QPointer<StatCard> card_discarded_;
    QPointer<StatCard> card_total_;
    QPointer<QPlainTextEdit> console_;
    QPointer<QMenu> row_menu_;
    QPointer<JsonReaderSearchView> search_view_;  // a child of the table frame
    QPointer<QTimer> search_timer_;

    // Filters.
    bool search_available_ = false;
    QString active_tag_;
    QPointer<StatCard> active_card_;
    // The split.
    double current_ratio_ = DEFAULT_SPLIT_RATIO;
    double console_ratio_ = DEFAULT_SPLIT_RATIO;
    bool summary_layout_ = false;
    bool drag_locked_ = false;
    bool internal_split_update_ = false;
    bool split_retry_pending_ = false;
    int split_retries_ = 0;
};

}  // namespace merovan
