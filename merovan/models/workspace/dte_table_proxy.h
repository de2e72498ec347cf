#pragma once

#include <QAbstractProxyModel>
#include <QVariant>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace merovan {

class DteTableModel;

// What the DTE table shows of its rows, and in which order. Rows hidden by
// the search keep their values, ids and search texts in the source model;
// here they are only left out of the visible order.
//  - New rows of a fill are shown at the end.
//  - A filter visits every row in insertion order: with an empty query all
//    rows show again in insertion order; otherwise a shown row that does not
//    match is hidden, and a hidden row that matches is shown again at the end.
//  - A sort orders the shown rows by the column's value (amounts as
//    numbers, issue dates as dates, other columns by their text), ties by
//    row id, both in the same direction; hidden rows are not moved.
// Selections and other persistent indexes follow the rows through sorting
// and filtering. UI thread only.
class DteTableProxy : public QAbstractProxyModel {
    Q_OBJECT
public:
    // The colour of a tag for a role (background, foreground), or nothing.
    using TagStyle = std::function<QVariant(const QString& tag, int role)>;

    explicit DteTableProxy(QObject* parent = nullptr);
    ~DteTableProxy() override;

    void setSourceModel(QAbstractItemModel* source) override;
    DteTableModel* table() const { return table_; }
    void set_tag_style(TagStyle style) { tag_style_ = std::move(style); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex& proxy) const override;
    QModelIndex mapFromSource(const QModelIndex& source) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // _apply_filter with the query as typed.
    void apply_filter(std::string_view query);
    // sort_treeview_column's ordering.
    void sort_by_column(int column, bool descending);

    // _visible_iids, in display order.
    std::vector<std::string> visible_ids() const;
    bool is_visible(std::string_view id) const;
    // The proxy row of an id, or -1 when hidden or unknown.
    int visible_row_of(std::string_view id) const;

private:
    void rebuild_from_source();
    void on_rows_inserted(const QModelIndex& parent, int first, int last);
    void on_rows_about_to_be_removed(const QModelIndex& parent, int first, int last);
    void on_rows_removed(const QModelIndex& parent, int first, int last);
    void on_data_changed(const QModelIndex& top_left, const QModelIndex& bottom_right, const QList<int>& roles);
    // Replaces the visible order, keeping persistent indexes on their rows.
    void set_visible(std::vector<int> rows);
    void rebuild_inverse();

    DteTableModel* table_ = nullptr;
    std::vector<int> visible_;    // source rows in display order
    std::vector<int> position_;   // source row -> proxy row, -1 when hidden
    std::vector<int> removing_;   // proxy rows of source rows about to go
    TagStyle tag_style_;
};

}  // namespace merovan
