#pragma once

#include <QFont>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/base/suggestion_matcher.h"

class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace merovan {

// A text entry with a live, ranked suggestion list below it, for picking one
// item of a long list by typing any part of it, with or without accents and
// punctuation. Over a map of keys to labels each suggestion reads "key
// label" and a choice puts the key into the entry. UI thread only.
//
// A choice's payload: {"key", "label", "display"} for a map item, {"value"}
// for a list item, or {"value": the entry text} when nothing resolves.
class EnhancedCombobox : public QFrame {
    Q_OBJECT
public:
    using OnSelect = std::function<void(const Json& payload)>;
    using Mapping = std::vector<std::pair<QString, QString>>;  // key -> label, in order

    static constexpr int DEFAULT_MAX_RESULTS = 100;
    static constexpr int SEARCH_DELAY_MS = 500;
    static constexpr int JUST_SELECTED_MS = 500;
    static constexpr int HIDE_DELAY_MS = 150;
    static constexpr double RESOLVE_MIN_SCORE = 0.45;
    static constexpr int VISIBLE_ROWS = 6;

    explicit EnhancedCombobox(QWidget* parent = nullptr, int max_results = DEFAULT_MAX_RESULTS,
                              std::optional<QFont> font = std::nullopt, OnSelect on_select = {});
    ~EnhancedCombobox() override;

    // Replaces the items; a list already shown is not refreshed.
    void set_items(const QStringList& items);
    void set_items(const Mapping& mapping);

    // The entry text without surrounding blanks.
    QString get_value() const;
    // Writes the text without searching; selected_payload stays.
    void set_value(const QString& text);
    // Cancels a pending search, empties the entry, forgets the last choice, hides the list.
    void clear();
    // Resolves the entry text; on success writes the key (map) or value
    // (list) into the entry, keeps the payload as selected_payload and returns it.
    std::optional<Json> normalize_current_input();

    // (item index, score) of the items that score above 0, best first, equal
    // scores in item order; at most max_results of them.
    std::vector<std::pair<int, double>> _rank_options(const QString& query) const;
    // The resolution order: exact suggestion text, exact key, equal normalised
    // text (suggestion, label or key), best ranked item scoring RESOLVE_MIN_SCORE or more.
    std::optional<Json> _resolve_payload(const QString& text) const;
    // The debounced search as it runs when the delay ends.
    void _run_search(const QString& text);

    bool suggestions_visible() const;
    // The rows of the suggestion list as shown.
    QStringList shown_suggestions() const;

    QStringList items;
    bool _is_mapping = false;
    QHash<QString, std::pair<QString, QString>> _display_to_pair;
    std::vector<SuggestionMatcher::Prepared> _normalized_cache;  // one per item
    int max_results;
    OnSelect on_select;
    std::optional<Json> selected_payload;
    bool _updating = false;
    bool _just_selected = false;

    QPointer<QLineEdit> entry;
    QPointer<QPushButton> dropdown_button;
    QPointer<QFrame> suggestions_frame;
    QPointer<QTreeWidget> suggestions_tree;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _rebuild_caches();
    void _on_key_release(int key);
    void _on_entry_click();
    void _on_dropdown();
    void _on_select();
    void _schedule_hide();
    bool _focus_inside() const;
    void _fill(const std::vector<int>& indices);
    void _fill_first_items();
    int _row_height() const;
    void _show_suggestions();
    void _hide_suggestions();
    void _write_entry(const QString& text);
    Json _payload_of(int index) const;

    QTimer* search_timer_ = nullptr;
    QTimer* hide_timer_ = nullptr;
    QTimer* just_selected_timer_ = nullptr;
    QString pending_query_;
};

}  // namespace merovan
