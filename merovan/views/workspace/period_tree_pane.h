#pragma once

#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace merovan {

class TranslationsModel;

// The period tree of the DTE workspace (the widget named "treeview_path"):
// the business node, the "DTE" folder node, a node per year with its period
// nodes, four category nodes and a month dashboard node per period, and a
// year dashboard node per year. It knows its nodes; what choosing one does
// is its window's (node_chosen). Its context menu offers the period delete,
// guarded by the typed confirmation. UI thread only.
class PeriodTreePane : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr const char* SUMMARY_MONTH_KEY = "__summary_month__";
    static constexpr const char* SUMMARY_YEAR_KEY = "__summary_year__";
    static constexpr int VALUES_ROLE = Qt::UserRole + 1;  // a node's values (QStringList)

    // What the node that has the focus stands for.
    struct Choice {
        enum class Kind { None, MonthSummary, YearSummary, Period, Category };
        Kind kind = Kind::None;
        std::string period_file;  // "dte-YYYY-MM.json" (month dashboard, period, category)
        std::string year;         // "YYYY" (year dashboard)
        std::string category;     // the category key (category node)
    };

    // categories: key -> label, in the order of every period's category nodes.
    PeriodTreePane(QWidget* parent, std::vector<std::pair<std::string, QString>> categories,
                   std::shared_ptr<TranslationsModel> translations);

    QTreeWidgetItem* root_node() const { return root_node_; }
    QTreeWidgetItem* dtes_node() const { return dtes_node_; }
    // The business node and its "DTE" folder node, both open, when the tree is empty.
    void ensure_root_nodes(const QString& display_business_id);
    // A year node per year with its period nodes and dashboard; gives the last year's node.
    QTreeWidgetItem* add_years(const std::vector<std::pair<std::string, std::vector<std::string>>>& years);
    void insert_category_nodes(QTreeWidgetItem* period_node, const QString& file_name);
    // Appends the year's dashboard node when it has none; true when it did.
    bool ensure_year_summary_node(QTreeWidgetItem* year_node, const QString& year);
    // Whether the year node has a child other than its dashboard node.
    bool has_month_nodes(QTreeWidgetItem* year_node) const;

    static QStringList node_values(const QTreeWidgetItem* node);
    static bool is_summary_node(const QTreeWidgetItem* node);
    QTreeWidgetItem* year_node(const QString& year) const;
    QTreeWidgetItem* period_node(const QString& year, const QString& file_name) const;
    bool has_period(const std::string& year, const std::string& month) const;
    // Adds the period and its year where a new opening would list them;
    // true when a node was appended.
    bool add_period(const std::string& year, const std::string& month);
    // Opens the year node and its first period node; that period's category
    // nodes, in order (none for a year without period stores).
    std::vector<QTreeWidgetItem*> open_first_period(QTreeWidgetItem* year_node);
    // Opens the business, folder, year and period nodes of a period; its node.
    QTreeWidgetItem* open_period(const std::string& year, const std::string& month);
    // Makes the node current, selected and focused without node_chosen.
    void select_node(QTreeWidgetItem* node);
    // Deletes a node without choosing another one.
    void remove_node(QTreeWidgetItem* node);
    // After a year's last period went: its dashboard node, then the year node when empty.
    void remove_emptied_year(QTreeWidgetItem* year_node);

    Choice chosen() const;
    // The category key of the focused node when it is a category node.
    std::optional<std::string> focused_category() const;

    // The menu of a period node (posted at the pointer); other nodes have none.
    void show_period_menu(const QPoint& global_position);
    // The typed confirmation of a period delete; true when confirmed.
    bool confirm_period_delete(const QString& file_name);

signals:
    // A node was chosen (selected by the user or by a program).
    void node_chosen();
    // The context-menu click (right, middle, Control with left) at that screen point.
    void context_menu_requested(const QPoint& global_position);
    void delete_period_requested(const std::string& year, const std::string& file_name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString text(const char* key) const;

    std::vector<std::pair<std::string, QString>> categories_;
    std::shared_ptr<TranslationsModel> translations_;
    QTreeWidgetItem* root_node_ = nullptr;
    QTreeWidgetItem* dtes_node_ = nullptr;
};

}  // namespace merovan
