/*
 * Lets the user choose what a mail job covers: a period option with two dates, and optionally one
 * account, year or month clicked in a tree of downloaded folders. The planner supplies the
 * defaults, the folder names and the forced ranges; the code here shows them and holds the choice.
 * A request is put together from the combo's text, selected_dates_ and the remembered tree node,
 * so the validation or the forced range has to run before job_request for the dates to be current.
 * The tree is made on demand inside another widget, and its clicks come back through an event
 * filter.
 */
#include "merovan/views/import/import_periods_pane.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/platform/platform_config_manager.h"
#include "merovan/views/import/import_window_types.h"
#include "merovan/views/widgets/base_geometry_mixin.h"
#include "merovan/views/widgets/custom_calendar_popup.h"
#include "merovan/views/widgets/date_entry_autofill.h"
#include "merovan/views/widgets/enhanced_date_entry.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

ImportPeriodsPane::ImportPeriodsPane(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> catalogue,
                                     std::shared_ptr<const ImportPeriodPlanner> planner, Json accounts,
                                     bool synchronization)
    : QFrame(parent),
      session_(session),
      catalogue_(std::move(catalogue)),
      planner_(std::move(planner)),
      accounts_(std::move(accounts)),
      synchronization_(synchronization)
{
    const TranslationsModel& t = *catalogue_;
    setObjectName(QStringLiteral("filter_frame"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 0, 0);
    row->addWidget(new QLabel(t.text("period") + QStringLiteral(":"), this));
    period_combo_ = new QComboBox(this);
    period_combo_->setObjectName(QStringLiteral("period_combo"));
    period_combo_->setEditable(false);
    period_combo_->setMinimumContentsLength(20);
    period_combo_->setToolTip(t.text("period_auto_mode_tooltip"));
    row->addWidget(period_combo_);
    const QString language = q(t.language());
    EnhancedDateEntry::Options date_options;
    date_options.dateformat = DateEntryAssist::DEFAULT_FORMAT;
    date_options.width = 12;
    lbl_from_ = new QLabel(t.text("from_date"), this);
    row->addWidget(lbl_from_);
    start_date_entry_ = new EnhancedDateEntry(this, language, QString(), date_options, &session_);
    start_date_entry_->setObjectName(QStringLiteral("start_date_entry"));
    row->addWidget(start_date_entry_);
    lbl_to_ = new QLabel(t.text("to_date"), this);
    row->addWidget(lbl_to_);
    end_date_entry_ = new EnhancedDateEntry(this, language, QString(), date_options, &session_);
    end_date_entry_->setObjectName(QStringLiteral("end_date_entry"));
    row->addWidget(end_date_entry_);
    connect(start_date_entry_, &EnhancedDateEntry::date_entry_selected, this,
            [this] { DateEntryAutofill::check(start_date_entry_->entry); });
    connect(end_date_entry_, &EnhancedDateEntry::date_entry_selected, this,
            [this] { DateEntryAutofill::check(end_date_entry_->entry); });

    // The defaults go in before the combo's signal is connected. _apply_period_defaults ends with
    // its own call of _on_period_selected, so the date fields already have the right visibility by
    // then.
    _apply_period_defaults(planner_->filter_defaults(synchronization_));
    connect(period_combo_, &QComboBox::currentIndexChanged, this, [this] { _on_period_selected(); });
}

void ImportPeriodsPane::_apply_period_defaults(const ImportPeriodPlanner::FilterDefaults& defaults)
{
    const TranslationsModel& t = *catalogue_;
    {
        // clear and the first addItem both move the current index, so the combo's signals are held
        // back while the list is half filled. The one call of _on_period_selected at the end works
        // on the finished list.
        const QSignalBlocker block(period_combo_);
        period_combo_->clear();
        for (PeriodOption option : defaults.options)
            period_combo_->addItem(t.text(ImportPeriodPlanner::option_key(option)));
        // The combo is not editable, so setCurrentText selects the item with this text and does
        // nothing when the list lacks it. The chosen option must therefore be among
        // defaults.options, or the first item stays current.
        period_combo_->setCurrentText(t.text(ImportPeriodPlanner::option_key(defaults.chosen)));
    }
    // Kept beyond this call: the validation hands these dates on as the fallback for the two
    // entries.
    default_start_date_ = defaults.start;
    default_end_date_ = defaults.end;
    start_date_entry_->set_date(default_start_date_);
    end_date_entry_->set_date(default_end_date_);
    DateEntryAutofill::setup_date_entry_autofill(start_date_entry_->entry, QDateTime(default_start_date_, QTime(0, 0)));
    DateEntryAutofill::setup_date_entry_autofill(end_date_entry_->entry, QDateTime(default_end_date_, QTime(0, 0)));
    _on_period_selected();
}

// Until this has run downloads_tree_ is null and a request to fill the tree returns at once.
// `parent` owns the tree; the QPointer clears itself when the tree is destroyed, which is what the
// other methods test for.
QTreeWidget* ImportPeriodsPane::make_downloads_tree(QWidget* parent)
{
    downloads_tree_ = new QTreeWidget(parent);
    downloads_tree_->setObjectName(QStringLiteral("downloads_tree"));
    downloads_tree_->setHeaderHidden(true);
    downloads_tree_->setColumnCount(1);
    downloads_tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    ThemeManager::apply_style(downloads_tree_, "primary");
    // Mouse events of a scroll area arrive at its viewport, so the filter has to sit there and not
    // on the tree itself.
    downloads_tree_->viewport()->installEventFilter(this);
    return downloads_tree_;
}

// --- The downloads tree ---------------------------------------------------------------------

void ImportPeriodsPane::treeview_filter_emails_downloaded()
{
    if (!downloads_tree_)
        return;
    // This deletes the items, which is why the selection is remembered as text parts and not as an
    // item pointer.
    downloads_tree_->clear();
    // Without the key enciphered account folders cannot be read: the tree
    // stays empty, as for a download folder without accounts.
    auto unreadable = [](const Status& why) {
        qCWarning(lcInsertFiles).noquote() << "The downloaded accounts cannot be listed:" << q(why.message());
    };
    const Result<std::map<std::string, std::string>> listed = planner_->get_emails_dict();
    if (!listed) {
        unreadable(listed.status());
        return;
    }
    const std::map<std::string, std::string>& folders = *listed;
    if (folders.empty())
        return;
    // The loop runs over the accounts, in their order, and not over the folders: a folder that
    // belongs to none of them gets no node.
    for (const auto& [key, account] : accounts_.items()) {
        const Result<std::optional<std::string>> named = planner_->account_folder(key, account, folders);
        // The address is asked for only when the account has a folder. Without one, an empty
        // string stands in as a success, so the account is passed over below without a warning.
        const Result<std::string> deciphered =
            named && *named ? planner_->account_address(key, account) : Result<std::string>(std::string());
        // A failure costs only this account its node; the remaining accounts are still listed.
        if (!named || !deciphered) {
            unreadable(named ? deciphered.status() : named.status());
            continue;
        }
        if (!*named)
            continue;
        const std::string& folder = **named;
        const QString address = q(*deciphered);
        auto* node = new QTreeWidgetItem(downloads_tree_, QStringList{address});
        // The user role holds the whole path joined with underscores, while the text shows only
        // the last part: month 03 under 2024 shows 03 and carries the address followed by
        // _2024_03. The click handling and the search for the earlier node below both go by the
        // texts.
        node->setData(0, Qt::UserRole, address);
        const QString account_folder = planner_->folder_path(folder);
        for (const QString& year : UtilsModel::list_year_dirs(account_folder)) {
            auto* year_node = new QTreeWidgetItem(node, QStringList{year});
            year_node->setData(0, Qt::UserRole, address + QStringLiteral("_") + year);
            for (const QString& month : UtilsModel::list_month_dirs(QDir(account_folder).filePath(year))) {
                auto* month_node = new QTreeWidgetItem(year_node, QStringList{month});
                month_node->setData(0, Qt::UserRole,
                                    address + QStringLiteral("_") + year + QStringLiteral("_") + month);
            }
        }
        node->setExpanded(true);
    }
    // A refill keeps the node the user clicked, when it is still there.
    if (item_treeview_email_selected_) {
        QTreeWidgetItem* found = nullptr;
        QTreeWidgetItem* level = downloads_tree_->invisibleRootItem();
        // Goes one level down for each part: the address among the top nodes, then 2024 under it,
        // then 03 under that. found is reset at every level, so a vanished month gives null and
        // not its year, and a null level makes the remaining rounds find nothing.
        for (const std::string& part : item_treeview_email_selected_->parts()) {
            found = nullptr;
            for (int i = 0; level && i < level->childCount(); ++i)
                if (level->child(i)->text(0) == q(part))
                    found = level->child(i);
            level = found;
        }
        if (found) {
            // Only the highlight is restored here. The stored selection already names this node,
            // so there is no change for the tree to announce.
            const QSignalBlocker quiet(downloads_tree_);
            downloads_tree_->setCurrentItem(found);
        }
    }
    // The column is as wide as its content up to the cap of 420: a measured 250 stays 250, a
    // measured 600 becomes 420. The early returns above leave the width as it was.
    const int width =
        std::min(BaseGeometryMixin::measure_treeview_column(downloads_tree_, 0, PlatformConfigManager::current_os()),
                 TREEVIEW_FILTER_MAX_WIDTH);
    downloads_tree_->setColumnWidth(0, width);
    // Room for the frame and a vertical scroll bar beside the column.
    downloads_tree_->setFixedWidth(width + 2 * downloads_tree_->frameWidth() +
                                   downloads_tree_->verticalScrollBar()->sizeHint().width());
}

// Takes the clicked node as the new selection and announces it. A null item, as for a click in an
// empty tree, changes nothing.
void ImportPeriodsPane::treeview_filter_set_selected(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // Walks from the item up to its top node and puts each text in front, so a month yields
    // address, year, month. The number of texts then tells the level: one for an account, two for
    // a year, three for a month.
    std::vector<QString> texts;
    for (QTreeWidgetItem* i = item; i; i = i->parent())
        texts.insert(texts.begin(), i->text(0));
    std::optional<DownloadTreeSelection> selection;
    if (texts.size() == 1)
        selection = DownloadTreeSelection::from_parts(texts[0].toStdString());
    else if (texts.size() == 2)
        selection = DownloadTreeSelection::from_parts(texts[0].toStdString(), texts[1].toStdString());
    else if (texts.size() == 3)
        selection =
            DownloadTreeSelection::from_parts(texts[0].toStdString(), texts[1].toStdString(), texts[2].toStdString());
    // Without a usable selection the previous one stays and no signal goes out.
    if (!selection)
        return;
    item_treeview_email_selected_ = selection;
    emit node_selected();
}

bool ImportPeriodsPane::eventFilter(QObject* watched, QEvent* event)
{
    // The event type first: a watched widget being destroyed still sends
    // events, and reading a QPointer of its class then is undefined.
    if (event->type() != QEvent::MouseButtonRelease)
        return QFrame::eventFilter(watched, event);
    if (downloads_tree_ && watched == downloads_tree_->viewport()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The filter sees the release before the tree does, so the current item is read on the
        // next turn of the event loop, when the tree has handled the click. The tree may be gone
        // by then, hence the second test.
        if (mouse->button() == Qt::LeftButton)
            QTimer::singleShot(0, this, [this] {
                if (downloads_tree_)
                    treeview_filter_set_selected(downloads_tree_->currentItem());
            });
        // False passes the release on to the tree, which still needs it for its own handling.
        return false;
    }
    return QFrame::eventFilter(watched, event);
}

// --- The period -----------------------------------------------------------------------------

PeriodOption ImportPeriodsPane::period_option() const
{
    // The option is compared by its displayed text.
    const QString text = period_combo_->currentText();
    // The index found here is cast to the enum, so OPTION_KEYS must list its keys in the order of
    // the PeriodOption values. If two options had the same translation, the first would be
    // returned.
    for (std::size_t i = 0; i < ImportPeriodPlanner::OPTION_KEYS.size(); ++i)
        if (catalogue_->text(ImportPeriodPlanner::OPTION_KEYS[i]) == text)
            return static_cast<PeriodOption>(i);
    // A text that matches no option counts as a custom period, so the date fields are shown and
    // their dates are used.
    return PeriodOption::custom_period;
}

void ImportPeriodsPane::set_period_option(PeriodOption option)
{
    const QString text = catalogue_->text(ImportPeriodPlanner::option_key(option));
    // An option the defaults did not offer is added first, because the combo would ignore an
    // unknown text.
    if (period_combo_->findText(text) < 0)
        period_combo_->addItem(text);
    period_combo_->setCurrentText(text);
    // Called directly because the combo sends no index change when the option was already the
    // current one.
    _on_period_selected();
}

void ImportPeriodsPane::_show_date_fields(bool shown)
{
    for (QWidget* w : {static_cast<QWidget*>(lbl_from_.data()), static_cast<QWidget*>(start_date_entry_.data()),
                       static_cast<QWidget*>(lbl_to_.data()), static_cast<QWidget*>(end_date_entry_.data())})
        if (w)
            w->setVisible(shown);
}

void ImportPeriodsPane::_on_period_selected()
{
    _show_date_fields(period_option() == PeriodOption::custom_period);
}

// Turns the period choice into selected_dates_, which job_request passes on. For any option but
// the custom one the dates are emptied, so an earlier custom range does not end up in the next
// request.
bool ImportPeriodsPane::_validate_selected_date_range()
{
    if (period_option() != PeriodOption::custom_period) {
        selected_dates_ = {};
        return true;
    }
    const QDate start = DateEntryAutofill::coerce_date_entry_or_default(start_date_entry_->entry,
                                                                        QDateTime(default_start_date_, QTime(0, 0)))
                            .date();
    const QDate end = DateEntryAutofill::coerce_date_entry_or_default(end_date_entry_->entry,
                                                                      QDateTime(default_end_date_, QTime(0, 0)))
                          .date();
    // Equal dates pass, as a range of one day. A reversed range leaves selected_dates_ as it was,
    // so the caller must not go on to job_request after false.
    if (start > end) {
        MessageBoxUtils::show_error(catalogue_->text("invalid_date_range_title"),
                                    catalogue_->text("invalid_date_range_message"), window());
        return false;
    }
    selected_dates_ = {start, end};
    return true;
}

// For a synchronization, lets the planner impose a custom range on the target. When it gives none,
// the user's own period stays untouched.
void ImportPeriodsPane::_prepare_forced_custom_sync_range(const std::string& target)
{
    if (!synchronization_)
        return;
    const auto range =
        planner_->forced_custom_range(target, target == "selected" ? item_treeview_email_selected_ : std::nullopt);
    if (!range)
        return;
    // The forced dates also replace the defaults, so a validation that runs afterwards falls back
    // on them and not on the dates the pane opened with.
    default_start_date_ = range->first;
    default_end_date_ = range->second;
    selected_dates_ = {range->first, range->second};
    set_period_option(PeriodOption::custom_period);
    start_date_entry_->set_date(range->first);
    end_date_entry_->set_date(range->second);
    DateEntryAutofill::setup_date_entry_autofill(start_date_entry_->entry, QDateTime(range->first, QTime(0, 0)));
    DateEntryAutofill::setup_date_entry_autofill(end_date_entry_->entry, QDateTime(range->second, QTime(0, 0)));
    _show_date_fields(true);
}

// The tree node goes along only for the target "selected". For another target a node clicked
// earlier stays remembered but does not narrow the job.
MailJobRequest ImportPeriodsPane::job_request(const std::string& target) const
{
    return MailJobRequest{target, target == "selected" ? item_treeview_email_selected_ : std::nullopt, period_option(),
                          selected_dates_};
}

}  // namespace merovan
