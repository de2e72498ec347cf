#pragma once

#include <QString>
#include <QKeyEvent>
#include <QPointer>
#include <QTableView>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merovan/views/widgets/json_reader_search_view.h"

namespace merovan {

class DteTableModel;
class DteTableProxy;
class Session;
class TranslationsModel;

// The DTE table of the workspace (the widget named "treeview_json_table"):
// one row per DTE over a DteTableModel (every row of the current fill) and a
// DteTableProxy (the rows shown, in display order). Two column modes whose
// widths fit the table's width, headings that sort, row colours by status,
// the live search (its bar placed in the pane's parent, above the table, and
// its debounce, the timer named "search_timer") and the row menu. What a row
// does is its window's: the pane says what was asked (signals). UI thread only.
class DteTablePane : public QTableView {
    Q_OBJECT
public:
    static constexpr int SEARCH_DEBOUNCE_MS = 300;

    DteTablePane(QWidget* parent, const std::vector<QString>& headers, std::shared_ptr<TranslationsModel> translations);

    DteTableModel* rows() const { return table_model_; }
    DteTableProxy* shown() const { return table_proxy_; }

    // "compact" hides the columns the JSON view leaves out; "detailed" shows them all.
    void set_mode(const QString& mode);
    const std::string& mode() const { return mode_; }
    // The widths of the shown columns for the mode and the table's width.
    void fit_columns();
    // The four row colours, from the current theme.
    void configure_tags();

    int shown_row_count() const;
    // The ids the table shows, in display order.
    std::vector<std::string> visible_ids() const;
    bool is_shown(const std::string& id) const;
    // The selected rows' ids, in display order.
    std::vector<std::string> selected_ids() const;
    // Selects the shown row (alone), makes it current and scrolls it into view.
    void select_row(const std::string& id);
    // Cancels a pending fill and removes every row, the registry and the search texts.
    void clear_rows();
    void cancel_fill();

    // The search bar, made on first use and shown (its entry focused).
    void toggle_search_panel(Session& session);
    JsonReaderSearchView* search_bar() const { return search_view_; }
    // A key released in the bar: the filter runs once the typing pauses.
    void _on_search_key_release(QKeyEvent* event, bool force_reset = false);
    // Return in the bar: the first shown row is chosen.
    void _on_search_enter();
    // The bar closed: every row back.
    void _on_search_close();
    // Hides the rows that do not match the bar's query (all shown without one).
    void _apply_filter();
    void cancel_filter();

    // The row menu of the selection (the shown DTE's adjustments offered when it is adjusted).
    void show_row_menu(const QPoint& global_position, bool shown_dte_adjusted);

signals:
    void rows_selected();
    void context_menu_requested(const QPoint& global_position);
    // The entries of the row menu.
    void open_file_requested(const std::string& generation_code);
    void copy_file_name_requested(const std::string& generation_code);
    void status_query_requested(const std::string& generation_code, const std::vector<std::string>& values);
    void move_requested(const std::string& generation_code, const std::vector<std::string>& values);
    void adjustments_requested();
    void extract_selected_requested(const std::string& extract_type, const std::string& category,
                                    const std::vector<std::string>& ids);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString text(const char* key) const;

    std::shared_ptr<TranslationsModel> translations_;
    DteTableModel* table_model_ = nullptr;
    DteTableProxy* table_proxy_ = nullptr;
    QTimer* search_timer_ = nullptr;
    QPointer<JsonReaderSearchView> search_view_;
    std::string mode_ = "detailed";
};

}  // namespace merovan
