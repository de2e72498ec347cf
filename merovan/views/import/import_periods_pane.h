#pragma once

#include <QDate>
#include <QFrame>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

#include "merovan/controllers/import/import_job_runner.h"
#include "merovan/controllers/import/import_period_planner.h"
#include "merovan/models/dte/download_tree_selection.h"
#include "merovan/utils/base/json_utils.h"

class QComboBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace merovan {

class EnhancedDateEntry;
class Session;
class TranslationsModel;

// The period selection of the import window's mail modes: the period option
// with its two dates (this frame, in the action bar), and the downloads tree
// of the accounts' year and month folders (placed beside the results table)
// through which a job runs for one account, year or month. The period
// option, the validated dates and the clicked tree node make a mail job's
// request. UI thread only.
class ImportPeriodsPane : public QFrame {
    Q_OBJECT
public:
    static constexpr int TREEVIEW_FILTER_MAX_WIDTH = 420;

    // accounts: the window's accounts (stored key -> MailAccountRecord), in order.
    ImportPeriodsPane(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> catalogue,
                      std::shared_ptr<const ImportPeriodPlanner> planner, Json accounts, bool synchronization);

    // The downloads tree, made inside `parent` (where it is placed); this pane fills it and reads its clicks.
    QTreeWidget* make_downloads_tree(QWidget* parent);

    // --- The downloads tree
    void treeview_filter_emails_downloaded();
    void treeview_filter_set_selected(QTreeWidgetItem* item);
    const std::optional<DownloadTreeSelection>& selection() const { return item_treeview_email_selected_; }

    // --- The period
    PeriodOption period_option() const;
    void set_period_option(PeriodOption option);
    void _on_period_selected();
    bool _validate_selected_date_range();
    void _prepare_forced_custom_sync_range(const std::string& target);
    // What a mail job on the target runs over (after the validation).
    MailJobRequest job_request(const std::string& target) const;

signals:
    // A node of the downloads tree was clicked and is now the selection.
    void node_selected();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _apply_period_defaults(const ImportPeriodPlanner::FilterDefaults& defaults);
    void _show_date_fields(bool shown);

    Session& session_;
    std::shared_ptr<TranslationsModel> catalogue_;
    std::shared_ptr<const ImportPeriodPlanner> planner_;
    Json accounts_;
    bool synchronization_;
    QPointer<QComboBox> period_combo_;
    QPointer<QLabel> lbl_from_;
    QPointer<QLabel> lbl_to_;
    QPointer<EnhancedDateEntry> start_date_entry_;
    QPointer<EnhancedDateEntry> end_date_entry_;
    QPointer<QTreeWidget> downloads_tree_;
    std::optional<DownloadTreeSelection> item_treeview_email_selected_;
    PeriodRange selected_dates_;
    QDate default_start_date_;
    QDate default_end_date_;
};

}  // namespace merovan
