/*
 * Fills the root window with a list of the user's businesses and starts the work done on them:
 * registering, editing, deleting, downloading or synchronising files from e-mail, and opening a
 * workspace. The constructor prepares settings and models, builds the widgets and then loads the
 * rows, and that order matters because loading writes into the tree. Each row carries its business
 * id as decimal text; selecting a row turns it into selected_business, which the buttons and menu
 * actions read. Child windows come from ShellWindows factories and are kept in guarded pointers,
 * so that deletion can be refused while one is at work and all can be closed together.
 */
#include "merovan/views/business/json_reader_user_business_view.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <exception>

#include "merovan/controllers/app/onboarding_controller.h"
#include "merovan/models/accounts/business_document_map.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/platform/platform_config_manager.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/app/version_file_manager.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/accessible_toast.h"

Q_LOGGING_CATEGORY(lcBusinessList, "UserBusinessView")

namespace merovan {

namespace {

// Guards the conversion of a row id to BigInt. The comparison takes ASCII digits only, so empty
// text, a minus sign, spaces and digits of other scripts all give false.
bool all_digits(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Rounds towards minus infinity, where plain C++ division rounds towards zero. With a = -5 and b =
// 2 it computes -((5 + 1) / 2) = -3, while -5 / 2 gives -2. The divisor b must be positive.
int floor_div(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Reads the bytes as UTF-8, which is what fromStdString expects, so accented names and messages
// arrive intact.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

// onboarding_ gets callbacks instead of widgets because the main frame is not built until the
// constructor body calls widgets(). The callbacks look the widgets up at the time of use.
JsonReaderUserBusinessView::JsonReaderUserBusinessView(RootWindowContext* root_window, Json user_record,
                                                       Session& session_ref)
    : QObject(root_window),
      root(root_window),
      translation_model(root_window->translation_model),
      session(session_ref),
      user_data(std::move(user_record)),
      onboarding_(
          session_ref, root_window->translation_model, [this] { return onboarding_view_widget(); },
          [this] { return onboarding_root_widget(); })
{
    download_location = q(JsonUtils::get_string(user_data, "download_location"));
    // The filters are copied, so the changes below stay in this view and do not alter user_data.
    // Anything that is not a JSON object is replaced by an empty one, which lets the keys be
    // assigned without a type error.
    const Json* filters = JsonUtils::find(user_data, "dte_filters");
    dte_filters = filters && filters->is_object() ? *filters : Json::object();
    const Json* security = JsonUtils::find(user_data, "security");
    const Json* export_plain = security ? JsonUtils::find(*security, "export_decrypted_downloads") : nullptr;
    // The value from the security section always wins over one already in dte_filters, and 0
    // stands in when that section does not give it. _active_accounts reads the key from here
    // later.
    dte_filters["export_decrypted_downloads"] = export_plain ? *export_plain : Json(0);
    if (!JsonUtils::find(dte_filters, "enable_detailed_email_logs"))
        dte_filters["enable_detailed_email_logs"] = 0;
    // Same rule as for the filters: a value that is absent or not an object becomes an empty
    // object. Only synchronisation and the DTE workspace receive it.
    const Json* processing = JsonUtils::find(user_data, "dte_processing");
    dte_processing = processing && processing->is_object() ? *processing : Json::object();
    user_id = session.user_id();
    // Clears an id that may remain on the shared root window, so the check before a deletion does
    // not match a workspace this view did not open.
    root->json_reader_dte_business_doc_id.reset();

    const std::shared_ptr<TranslationsModel> catalogue = translation_model;
    // The lambda holds its own shared pointer to the catalogue, so the models can go on
    // translating without depending on the lifetime of this view.
    const TextLookup lookup = [catalogue](std::string_view key) { return catalogue->get_translation(key); };
    json_reader_business_model = std::make_unique<JsonReaderBusinessModel>(session.model_context(), lookup);
    json_reader_user_model = std::make_unique<JsonReaderUserModel>(session.model_context(), lookup, true);

    root->setWindowTitle(translation_model->text("title_user_business"));
    _size_root_window();
    // widgets() creates the frame and the tree, canvas() then sets stretches on the frame's
    // layout, and the load inserts rows into the tree. Loading earlier would find no tree to fill.
    widgets();
    canvas();
    treeview_table_user_business_load();
    // The check is delayed so that the list can appear first. Passing this as the context object
    // cancels the call if the view is destroyed before the time is up.
    QTimer::singleShot(CHANGELOG_DELAY_MS, this, &JsonReaderUserBusinessView::check_and_show_changelog);
}

JsonReaderUserBusinessView::~JsonReaderUserBusinessView() = default;

// Answers onboarding_ through the callback given in the constructor; it has no frame to return
// before widgets() has run.
QWidget* JsonReaderUserBusinessView::onboarding_view_widget() const
{
    return main_frame;
}

QWidget* JsonReaderUserBusinessView::onboarding_root_widget() const
{
    return root;
}

// Leaves 24 pixels of width and 96 of height free, but never goes below 900 by 640. A 1440 by 900
// screen gives 1416 by 804 at x = 24 / 2 = 12 and y = 96 / 3 = 32. On an 800 by 600 screen both
// offsets come out negative and are raised to 0, so the window starts at the corner and runs past
// the far edges.
QRect JsonReaderUserBusinessView::macos_root_geometry(int sw, int sh)
{
    const int width = std::max(900, sw - 24);
    const int height = std::max(640, sh - 96);
    return {std::max(0, floor_div(sw - width, 2)), std::max(0, floor_div(sh - height, 3)), width, height};
}

void JsonReaderUserBusinessView::_size_root_window()
{
    root->set_resizable(true);
    // Changing a window flag hides a visible window in Qt, so this comes before the show calls
    // that both branches below make. The flag is touched only when set, which avoids a needless
    // hide.
    if (root->windowFlags() & Qt::WindowStaysOnTopHint)
        root->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    // Falls back from the window's own screen to the primary one, and then to a fixed 1920 by 1080
    // area when no screen is known.
    QScreen* screen = root->screen() ? root->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
    if (PlatformConfigManager::is_macos()) {
        const QRect g = macos_root_geometry(area.width(), area.height());
        // The computed rectangle is relative to a screen at the origin. Moving it by the screen's
        // top left corner keeps the window on the same monitor when that monitor is not the first.
        root->setGeometry(g.translated(area.topLeft()));
        root->show();
        return;
    }
    // The normal size is what remains when the window manager does not maximise.
    root->showNormal();
    root->setGeometry(QRect(area.topLeft() + QPoint(40, 40), QSize(1600, 900)));
    root->showMaximized();
}

void JsonReaderUserBusinessView::widgets()
{
    main_frame = new QFrame();
    main_frame->setObjectName(QStringLiteral("business_list_frame"));
    // Set on each widget, before its style: under the theme's style sheet fonts
    // do not pass from parent to child, and a font set after a style is dropped.
    const QFont body = session.font_manager().get_body_font();
    auto* grid = new QGridLayout(main_frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    grid->addWidget(_build_action_buttons(body), 0, 0);
    grid->addWidget(_build_business_tree(body), 1, 0);

    // The frame is created without a parent, and is handed to the root window only once both rows
    // of its grid are filled.
    root->place_frame(main_frame);
}

// Create, download, synchronise and the synchronisation's help.
QFrame* JsonReaderUserBusinessView::_build_action_buttons(const QFont& body)
{
    const TranslationsModel& t = *translation_model;
    buttons_frame = new QFrame(main_frame);
    buttons_frame->setObjectName(QStringLiteral("buttons_frame"));
    auto* buttons = new QGridLayout(buttons_frame);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    // Wraps each widget in a grid of its own, because the outer grid has no margins or spacing;
    // the 5 pixels on every side come from this cell.
    auto place = [&](QWidget* w, int column) {
        auto* cell = new QGridLayout();
        cell->setContentsMargins(5, 5, 5, 5);
        cell->addWidget(w);
        buttons->addLayout(cell, 0, column);
    };
    // The one button of this bar that needs no selected business, so it is not among those hidden
    // at the end of this method.
    btn_create_businesses = new QPushButton(QStringLiteral("\u2795 ") + t.text("create_businesses"), buttons_frame);
    btn_create_businesses->setObjectName(QStringLiteral("btn_create_businesses"));
    btn_create_businesses->setFont(body);
    btn_create_businesses->setCursor(Qt::PointingHandCursor);
    connect(btn_create_businesses, &QPushButton::clicked, this, &JsonReaderUserBusinessView::create_businesses);
    place(btn_create_businesses, 0);
    btn_download_json_files_email =
        new QPushButton(QStringLiteral("\U0001F4E5 ") + t.text("download_json_files_from_email"), buttons_frame);
    btn_download_json_files_email->setObjectName(QStringLiteral("btn_download_json_files_email"));
    btn_download_json_files_email->setFont(body);
    btn_download_json_files_email->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(btn_download_json_files_email, "secondary");
    connect(btn_download_json_files_email, &QPushButton::clicked, this,
            &JsonReaderUserBusinessView::download_json_files_from_email);
    place(btn_download_json_files_email, 2);
    btn_synchronize = new QPushButton(QStringLiteral("\U0001F501 ") + t.text("synchronize"), buttons_frame);
    btn_synchronize->setObjectName(QStringLiteral("btn_synchronize"));
    btn_synchronize->setFont(body);
    btn_synchronize->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(btn_synchronize, "warning");
    connect(btn_synchronize, &QPushButton::clicked, this,
            &JsonReaderUserBusinessView::synchronize_json_files_from_email);
    place(btn_synchronize, 3);
    lbl_sync_help = new QLabel(QStringLiteral(" [?] "), buttons_frame);
    lbl_sync_help->setObjectName(QStringLiteral("lbl_sync_help"));
    lbl_sync_help->setFont(body);
    ThemeManager::apply_style(lbl_sync_help, "info");
    onboarding_.attach_help_popover(lbl_sync_help, "popover_sync_help_msg", "popover_sync_help_title");
    place(lbl_sync_help, 4);
    // Column 5 holds no widget and takes all the spare width, which keeps the buttons together on
    // the left.
    buttons->setColumnStretch(5, 1);
    // No row is selected yet. set_selected_business shows these widgets once a valid row is
    // chosen.
    _set_business_actions_visible(false);
    return buttons_frame;
}

// The user's businesses: legal name, business name and number.
QTreeWidget* JsonReaderUserBusinessView::_build_business_tree(const QFont& body)
{
    const TranslationsModel& t = *translation_model;
    treeview_table_user_business = new QTreeWidget(main_frame);
    QTreeWidget* tree = treeview_table_user_business;
    tree->setObjectName(QStringLiteral("treeview_table_user_business"));
    tree->setFont(body);
    tree->header()->setFont(body);
    tree->setColumnCount(3);
    tree->setHeaderLabels({t.text("name_legal"), t.text("name_business"), t.text("business_id")});
    // The list is flat, so no space is kept for expand arrows.
    tree->setRootIsDecorated(false);
    // Lets the view measure one row and use that height for all, which speeds up long lists. It
    // holds because insert_treeview_table_user_business gives every row the same height hint.
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setAllColumnsShowFocus(true);
    QHeaderView* header = tree->header();
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setSectionsClickable(true);
    // No column is sorted after loading, so the arrow stays hidden until sort_treeview_column has
    // put the rows in order.
    header->setSortIndicatorShown(false);
    // The widths 150, 75 and 50 share the free width in that proportion.
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The third column fills what the first two leave, which is why the resize handling in
    // eventFilter sets only columns 0 and 1.
    header->setStretchLastSection(true);
    tree->setColumnWidth(0, 150);
    tree->setColumnWidth(1, 75);
    tree->setColumnWidth(2, 50);
    ThemeManager::apply_style(tree, "info");
    // Sorting is done by this class rather than by QTreeWidget's own sorting, so a click on a
    // heading goes to _on_heading_clicked.
    connect(header, &QHeaderView::sectionClicked, this, &JsonReaderUserBusinessView::_on_heading_clicked);
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &JsonReaderUserBusinessView::set_selected_business);
    // The clicked row is made current first, because open_json_reader_dte_view is called here
    // without a point and works from the selection.
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item)
            treeview_table_user_business->setCurrentItem(item);
        open_json_reader_dte_view();
    });
    // Both objects are watched because the events arrive at different places: key presses at the
    // tree, mouse presses and the resizing of the visible area at its viewport.
    tree->installEventFilter(this);
    tree->viewport()->installEventFilter(this);
    return tree;
}

// Gives all extra height to the list in row 1, while the button bar in row 0 keeps its natural
// height. It must run after widgets(); without a frame it does nothing.
void JsonReaderUserBusinessView::canvas()
{
    if (auto* grid = main_frame ? qobject_cast<QGridLayout*>(main_frame->layout()) : nullptr) {
        grid->setColumnStretch(0, 1);
        grid->setRowStretch(0, 0);
        grid->setRowStretch(1, 1);
    }
}

// The key is a translation key, not the text itself. The tip is set on the viewport, since that is
// the widget under the mouse when it rests on the rows.
void JsonReaderUserBusinessView::_set_tooltip(const char* key)
{
    tooltip_treeview = translation_model->text(key);
    if (treeview_table_user_business)
        treeview_table_user_business->viewport()->setToolTip(tooltip_treeview);
}

// The pointers are cast to QWidget because the braces need a single type. A widget that has
// already been destroyed gives null and is skipped.
void JsonReaderUserBusinessView::_set_business_actions_visible(bool visible)
{
    for (QWidget* w : {static_cast<QWidget*>(btn_download_json_files_email.data()),
                       static_cast<QWidget*>(btn_synchronize.data()), static_cast<QWidget*>(lbl_sync_help.data())})
        if (w)
            w->setVisible(visible);
}

// Covers only the two action buttons; the help label stays readable whatever their state.
void JsonReaderUserBusinessView::_set_business_actions_enabled(bool enabled)
{
    if (btn_download_json_files_email)
        btn_download_json_files_email->setEnabled(enabled);
    if (btn_synchronize)
        btn_synchronize->setEnabled(enabled);
}

// --- rows --------------------------------------------------------------------

void JsonReaderUserBusinessView::treeview_table_user_business_load()
{
    // Without a user id the vector stays empty, and the method ends in the same empty state as for
    // a user who has no businesses.
    std::vector<StoredBusiness> businesses;
    if (user_id) {
        BusinessMatchesResult result = json_reader_business_model->get_matches(*user_id);
        qCInfo(lcBusinessList).noquote() << q(result.message);
        if (result.unreadable) {
            // Not "no businesses, create one": they are there but cannot be read.
            MessageBoxUtils::show_error(QStringLiteral("Error"), q(result.message), root);
            if (result.businesses.empty())
                return;  // the readable ones are still listed
        }
        businesses = std::move(result.businesses);
    }
    if (businesses.empty()) {
        _set_tooltip("must_create_business_before_continue");
        onboarding_.show_empty_state(main_frame, treeview_table_user_business, "must_create_business_before_continue");
        return;
    }
    onboarding_.hide_empty_state(treeview_table_user_business);
    _set_tooltip("select_business");
    // Painting is held back while rows are added, so a long list is drawn once instead of row by
    // row. It has to be switched on again after the loop.
    treeview_table_user_business->setUpdatesEnabled(false);
    for (const StoredBusiness& business : businesses) {
        // A record without business information still gets a row, with empty names, so it can be
        // selected and edited or deleted by its id.
        const Json* info = JsonUtils::find(business.record, "business_information");
        const QString legal = info ? q(JsonUtils::get_string(*info, "name_legal")) : QString();
        const QString trade = info ? q(JsonUtils::get_string(*info, "name_business")) : QString();
        insert_treeview_table_user_business(legal, trade, business.business_id);
    }
    treeview_table_user_business->setUpdatesEnabled(true);
}

// Uses the same decimal text as the insertion does for its key. Returns null when the business has
// no row.
QTreeWidgetItem* JsonReaderUserBusinessView::row_of(const BigInt& business_id) const
{
    return rows_by_id_.value(q(business_id.to_string()), nullptr);
}

// Adds one row and indexes it by id, both during loading and for a single new business. An id that
// is already listed leaves the list as it is, including the names shown in the existing row.
void JsonReaderUserBusinessView::insert_treeview_table_user_business(const QString& name_legal,
                                                                     const QString& name_business,
                                                                     const BigInt& business_id)
{
    QTreeWidget* tree = treeview_table_user_business;
    if (!tree)
        return;
    const QString id = q(business_id.to_string());
    if (rows_by_id_.contains(id))
        return;
    auto* row = new QTreeWidgetItem(QStringList{name_legal, name_business, id});
    // The id is kept as data on column 0 as well as being shown in column 2, so reading a
    // selection does not depend on the displayed text or the column clicked.
    row->setData(0, ID_ROLE, id);
    for (int column = 0; column < 3; ++column)
        row->setTextAlignment(column, Qt::AlignCenter);
    // Rows with room to breathe and to aim at.
    row->setSizeHint(0, QSize(0, tree->fontMetrics().height() + 12));
    tree->addTopLevelItem(row);
    // The map only refers to the row; the tree owns it. Any removal must therefore take the entry
    // out of the map too, as delete_treeview_table_user_business does.
    rows_by_id_.insert(id, row);
    onboarding_.hide_empty_state(tree);
    _set_tooltip("select_business");
    // There may be no onboarding controller, in which case the event is simply not sent.
    if (OnboardingController* controller = onboarding_.get_onboarding_controller())
        controller->register_event("business_created", &onboarding_);
}

void JsonReaderUserBusinessView::delete_treeview_table_user_business(const BigInt& business_id)
{
    const QString id = q(business_id.to_string());
    // take() removes the map entry before the row is deleted, so no lookup can return a dangling
    // pointer. Deleting the item also takes it out of the tree.
    if (QTreeWidgetItem* row = rows_by_id_.take(id))
        delete row;
    // Deleting a row can change the selection and so selected_business. The id is cleared only if
    // it still names the deleted business; an empty value compares as different.
    if (selected_business == business_id)
        selected_business.reset();
}

// Runs on every change of selection. An empty selection clears the id, and the actions that need a
// business return early when there is none.
void JsonReaderUserBusinessView::set_selected_business()
{
    QTreeWidget* tree = treeview_table_user_business;
    const QList<QTreeWidgetItem*> selection = tree ? tree->selectedItems() : QList<QTreeWidgetItem*>();
    if (selection.isEmpty()) {
        selected_business.reset();
        return;
    }
    const QString id = selection.front()->data(0, ID_ROLE).toString();
    // The text is checked before conversion, so BigInt::from_string receives nothing but digits. A
    // malformed id is logged and counts as no selection.
    if (!all_digits(id)) {
        qCCritical(lcBusinessList).noquote() << "Unexpected treeview item id format: '" + id + "'";
        selected_business.reset();
        return;
    }
    selected_business = BigInt::from_string(id.toStdString());
    _set_business_actions_enabled(true);
    _set_business_actions_visible(true);
}

// Finds the business an action is meant for, and updates selected_business on the way. The point,
// when given, is in viewport coordinates, as itemAt expects. A point on empty space finds no row,
// so the existing selection stays in force; with no selection at all the result is empty.
std::optional<BigInt> JsonReaderUserBusinessView::_resolve_selected_business(const std::optional<QPoint>& point)
{
    QTreeWidget* tree = treeview_table_user_business;
    if (!tree)
        return std::nullopt;
    if (point) {
        if (QTreeWidgetItem* row = tree->itemAt(*point)) {
            tree->setCurrentItem(row);
            row->setSelected(true);
        }
    }
    const QList<QTreeWidgetItem*> selection = tree->selectedItems();
    if (selection.isEmpty())
        return std::nullopt;
    const QString id = selection.front()->data(0, ID_ROLE).toString();
    if (!all_digits(id)) {
        qCCritical(lcBusinessList).noquote()
            << "Unexpected treeview item id format in _resolve_selected_business: '" + id + "'";
        return std::nullopt;
    }
    selected_business = BigInt::from_string(id.toStdString());
    return selected_business;
}

// Sorts in the stored direction and then stores the opposite one for that column alone. If false
// is stored, this click sorts ascending and the next click on the same heading descending.
void JsonReaderUserBusinessView::_on_heading_clicked(int column)
{
    const bool descending = next_descending_[column];
    sort_treeview_column(column, descending);
    next_descending_[column] = !descending;
}

// Takes all rows out, sorts them by the column's text and puts the same items back, so the
// pointers in rows_by_id_ stay valid. Selection and current row are noted first, because removing
// the rows loses both.
void JsonReaderUserBusinessView::sort_treeview_column(int column, bool descending)
{
    QTreeWidget* tree = treeview_table_user_business;
    if (!tree || column < 0 || column >= tree->columnCount())
        return;
    QTreeWidgetItem* selected = tree->selectedItems().isEmpty() ? nullptr : tree->selectedItems().front();
    QTreeWidgetItem* current = tree->currentItem();
    // Keeps the passing loss of the selection from reaching set_selected_business, which would
    // clear selected_business in the middle of the sort.
    const QSignalBlocker quiet(tree);
    tree->setUpdatesEnabled(false);
    // takeChildren detaches the items without deleting them, so until addTopLevelItems they are
    // held only by these local lists.
    QList<QTreeWidgetItem*> rows = tree->invisibleRootItem()->takeChildren();
    struct Keyed {
        QString text;
        QString id;
        QTreeWidgetItem* row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(rows.size()));
    for (QTreeWidgetItem* row : rows)
        keyed.push_back({row->text(column), row->data(0, ID_ROLE).toString(), row});
    // Texts are compared character by character with case taken into account, and ids are compared
    // as text too, so \"10\" comes before \"9\". Equal texts are ordered by id; as ids are unique,
    // no two rows tie and the result is the same each time.
    std::sort(keyed.begin(), keyed.end(), [descending](const Keyed& a, const Keyed& b) {
        int order = QString::compare(a.text, b.text);
        if (order == 0)
            order = QString::compare(a.id, b.id);
        return descending ? order > 0 : order < 0;
    });
    rows.clear();
    for (const Keyed& k : keyed)
        rows << k.row;
    tree->addTopLevelItems(rows);
    // NoUpdate moves only the keyboard focus. The selection is restored separately below, since
    // the current row need not be the selected one.
    if (current)
        tree->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    if (selected)
        selected->setSelected(true);
    tree->header()->setSortIndicatorShown(true);
    tree->header()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    tree->setUpdatesEnabled(true);
}

// --- windows -----------------------------------------------------------------

bool JsonReaderUserBusinessView::_window_exists(const ShellChildWindow* window)
{
    // A null pointer counts as closed, and so does a window whose check throws, so one failing
    // window cannot stop the deletion check or the pruning of the lists.
    try {
        return window && window->window_exists();
    } catch (...) {
        return false;
    }
}

// Gathers translated names of the work in progress on one business; delete_business goes ahead
// only when the list is empty. Closed windows are dropped from the tracking lists here, so the
// lists do not need a signal when a window closes.
QStringList JsonReaderUserBusinessView::_collect_active_business_operations(const BigInt& business_id)
{
    const TranslationsModel& t = *translation_model;
    QStringList labels;
    if (_window_exists(register_business_view_instance) &&
        register_business_view_instance->business_id() == std::optional<BigInt>(business_id))
        labels << t.text("modify_business");

    // Every open workspace of the business counts, not only the one the root names.
    std::erase_if(_active_workspaces, [](const QPointer<DteWorkspaceWindow>& w) { return !_window_exists(w); });
    // The window named by the root counts as well, but only if the id stored beside it is this
    // business and the window still exists.
    bool workspace_open = root->json_reader_dte_business_doc_id == business_id && _window_exists(root->json_reader_dte);
    for (const auto& workspace : _active_workspaces)
        workspace_open = workspace_open || workspace->business_id() == business_id;
    if (workspace_open)
        labels << t.text("title_json_reader");

    // After this every remaining pointer refers to an existing window, so the loop below can use
    // them without a null check.
    std::erase_if(_active_insert_views, [](const QPointer<InsertFilesWindow>& w) { return !_window_exists(w); });
    for (const auto& view : _active_insert_views)
        if (view->business_id().value_or(BigInt(0)) == business_id)
            labels << (view->synchronizer() ? t.text("synchronize") : t.text("download_json_files_from_email"));
    // Two downloads for the same business would give the same label twice; the user sees it once.
    labels.removeDuplicates();
    return labels;
}

void JsonReaderUserBusinessView::_show_delete_blocked_message(const QStringList& labels)
{
    const TranslationsModel& t = *translation_model;
    QStringList unique = labels;
    unique.removeDuplicates();
    MessageBoxUtils::show_info(t.text("delete_business"),
                               t.text("not_allowed_during_operation") + QStringLiteral(".\n\n") +
                                   t.text("active_operations") + QStringLiteral(": ") +
                                   unique.join(QStringLiteral(", ")),
                               root);
}

// Checks for running work, asks the user, deletes the stored record and only then removes the row.
// If the model reports an error the row stays, so the list still matches what is stored.
void JsonReaderUserBusinessView::delete_business()
{
    if (!selected_business)
        return;
    // A copy is needed because selected_business can change while the dialog is open or when the
    // row is removed.
    const BigInt business_id = *selected_business;
    const QStringList active = _collect_active_business_operations(business_id);
    if (!active.isEmpty()) {
        _show_delete_blocked_message(active);
        return;
    }
    const TranslationsModel& t = *translation_model;
    if (!MessageBoxUtils::show_question_dialog(t.text("delete_business"), t.text("delete_business_confirmation"), root))
        return;
    const Status result = json_reader_business_model->delete_business(business_id);
    if (!result.is_ok()) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), q(result.message()), root);
        return;
    }
    delete_treeview_table_user_business(business_id);
    MessageBoxUtils::show_info(t.text("success"), t.text("business_deleted_successfully"), root);
    selected_business.reset();
    _set_business_actions_visible(false);
    // When the last row is gone the list returns to the same tooltip and empty state that loading
    // shows for a user without businesses.
    if (treeview_table_user_business && treeview_table_user_business->topLevelItemCount() == 0) {
        _set_tooltip("must_create_business_before_continue");
        onboarding_.show_empty_state(main_frame, treeview_table_user_business, "must_create_business_before_continue");
    }
}

// Collects what a workspace needs to know about a business. The names come from the caller, while
// the rest is read from the stored record; the result is empty if there is no such record.
std::optional<BusinessSelectedInfo> JsonReaderUserBusinessView::business_selected_info(
    const BigInt& business_id, const QString& name_legal, const QString& name_business) const
{
    const std::optional<BusinessRecord> record = json_reader_business_model->get_business(business_id);
    if (!record)
        return std::nullopt;
    BusinessSelectedInfo info;
    info.user_id = user_id.value_or(BigInt(0));
    info.name_legal = name_legal.toStdString();
    info.name_business = name_business.toStdString();
    info.business_id = business_id;
    // The id is shown unless the first document has a number. For business 42 whose first document
    // is numbered 777, display_business_id becomes 777 while business_id stays 42.
    info.display_business_id = business_id.to_string();
    const std::optional<Json> documents = JsonReaderBusinessModel::get_record_documents(*record);
    if (documents && documents->is_array() && !documents->empty()) {
        const Json& first = documents->front();
        if (const std::string number = JsonUtils::get_string(first, "document_number"); !number.empty())
            info.display_business_id = number;
        info.primary_document_type = JsonUtils::get_string(first, "document_type");
    }
    if (documents)
        info.business_documents = BusinessDocumentMap::from_documents(*documents);
    info.service_key = JsonUtils::get_string(*record, "service_key");
    return info;
}

// Opens a workspace for the row at the point, or for the selected row when no point is given.
// Every early return leaves the root window's fields untouched, so they change only once a
// workspace really exists.
void JsonReaderUserBusinessView::open_json_reader_dte_view(const std::optional<QPoint>& point)
{
    const std::optional<BigInt> business_id = _resolve_selected_business(point);
    if (!business_id)
        return;
    QTreeWidgetItem* row = row_of(*business_id);
    if (!row)
        return;
    // A record that cannot be read is told, with its file (the model logged it).
    if (const auto loaded = json_reader_business_model->load_business(*business_id); !loaded) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), q(loaded.message()), root);
        return;
    }
    const auto info = business_selected_info(*business_id, row->text(0), row->text(1));
    if (!info) {
        qCWarning(lcBusinessList).noquote() << "No record for business" << q(business_id->to_string());
        return;
    }
    // The factory can be empty when no workspace has been registered; that is logged and nothing
    // opens.
    const auto& factory = ShellWindows::dte_workspace_factory();
    if (!factory) {
        qCInfo(lcBusinessList) << "The DTE workspace is not available";
        return;
    }
    const std::optional<BusinessRecord> record = json_reader_business_model->get_business(*business_id);
    // A record without a theme passes an empty object, so the factory always receives a JSON
    // value.
    const Json* theme = record ? JsonUtils::find(*record, "theme") : nullptr;
    DteWorkspaceWindow* workspace =
        factory(root, session, *info, theme ? *theme : Json::object(), dte_filters, dte_processing);
    if (!workspace)
        return;
    // The root names only the workspace opened last, so _active_workspaces also keeps each one for
    // the deletion check and for close_windows.
    root->json_reader_dte = workspace;
    root->json_reader_dte_business_doc_id = *business_id;
    _active_workspaces.emplace_back(workspace);
    root->track_child_window(workspace);
}

// Takes two positions for the same click: global_point places the menu on the screen, while point
// is relative to the viewport and finds the row.
void JsonReaderUserBusinessView::open_business_menu(const QPoint& global_point, const std::optional<QPoint>& point)
{
    _resolve_selected_business(point);
    if (!selected_business)
        return;
    const TranslationsModel& t = *translation_model;
    // The menu deletes itself on closing, and the guarded pointer then becomes null, which delete
    // accepts. A menu that is still open is removed before the new one is built.
    delete menu.data();
    menu = new QMenu(main_frame);
    menu->setObjectName(QStringLiteral("business_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(session.font_manager().get_body_font());
    const BigInt business_id = *selected_business;
    QAction* modify = menu->addAction(QStringLiteral("\U0001F4DD ") + t.text("modify_business"));
    modify->setObjectName(QStringLiteral("modify_business"));
    // The id is captured by value, so this entry edits the business the menu was opened for. The
    // other entries read selected_business when they are triggered.
    connect(modify, &QAction::triggered, this, [this, business_id] { open_register_business_view(business_id); });
    QAction* download = menu->addAction(QStringLiteral("\U0001F4E5 ") + t.text("download_json_files_from_email"));
    download->setObjectName(QStringLiteral("download_json_files_from_email"));
    connect(download, &QAction::triggered, this, &JsonReaderUserBusinessView::download_json_files_from_email);
    QAction* sync = menu->addAction(QStringLiteral("\U0001F501 ") + t.text("synchronize"));
    sync->setObjectName(QStringLiteral("synchronize"));
    connect(sync, &QAction::triggered, this, &JsonReaderUserBusinessView::synchronize_json_files_from_email);
    QAction* remove = menu->addAction(QStringLiteral("\U0001F5D1 ") + t.text("delete_business"));
    remove->setObjectName(QStringLiteral("delete_business"));
    connect(remove, &QAction::triggered, this, &JsonReaderUserBusinessView::delete_business);
    // popup returns at once instead of waiting for a choice, so the work happens later in the
    // connected slots.
    menu->popup(global_point);
}

void JsonReaderUserBusinessView::create_businesses()
{
    delete create_menu.data();
    create_menu = new QMenu(main_frame);
    create_menu->setObjectName(QStringLiteral("create_menu"));
    create_menu->setAttribute(Qt::WA_DeleteOnClose);
    create_menu->setFont(session.font_manager().get_body_font());
    QAction* manual = create_menu->addAction(translation_model->text("create_manually"));
    manual->setObjectName(QStringLiteral("create_manually"));
    // An empty id asks the registration window for a new business, whereas the modify entry passes
    // an existing id.
    connect(manual, &QAction::triggered, this, [this] { open_register_business_view(std::nullopt); });
    create_menu->popup(btn_create_businesses->mapToGlobal(btn_create_businesses->rect().bottomLeft()));
}

// Only one registration window is open at a time. If there is one already, it is brought to the
// front whatever business was asked for, and the new request is dropped.
void JsonReaderUserBusinessView::open_register_business_view(const std::optional<BigInt>& business_id)
{
    if (_window_exists(register_business_view_instance)) {
        register_business_view_instance->bring_to_front();
        return;
    }
    const auto& factory = ShellWindows::register_business_factory();
    if (!factory) {
        qCInfo(lcBusinessList) << "The business registration window is not available";
        return;
    }
    RegisterBusinessWindow* window = factory(root, session, business_id, user_data);
    if (!window)
        return;
    register_business_view_instance = window;
    root->track_child_window(window);
}

// Turns the stored filter value into a yes or no for the model. The constructor always sets the
// key, to 0 by default, and an absent key would also count as no. Both callers treat an empty
// result as having no active accounts.
std::optional<Json> JsonReaderUserBusinessView::_active_accounts(const BigInt& business_id) const
{
    const Json* plain = JsonUtils::find(dte_filters, "export_decrypted_downloads");
    return json_reader_business_model->get_business_email_accounts(business_id, plain && JsonUtils::is_truthy(*plain));
}

// Tells the user itself when the folder cannot be used, so callers only need to return. A path
// that leads to a file rather than a folder fails as well.
bool JsonReaderUserBusinessView::_download_folder_exists()
{
    if (!download_location.isEmpty() && QFileInfo(download_location).isDir())
        return true;
    MessageBoxUtils::show_error(QStringLiteral("Error"),
                                q(TextFormatUtils::format(translation_model->get_translation("path_not_exists"),
                                                          {{"path", download_location.toStdString()}})),
                                root);
    return false;
}

// Common last step of download and synchronisation. The window is recorded in
// _active_insert_views, where it blocks deletion of its business, and handed to the root for
// tracking.
void JsonReaderUserBusinessView::_open_insert_window(InsertFilesOptions options)
{
    const auto& factory = ShellWindows::insert_files_factory();
    if (!factory) {
        qCInfo(lcBusinessList) << "The import window is not available";
        return;
    }
    InsertFilesWindow* window = factory(main_frame, session, options);
    if (!window)
        return;
    _active_insert_views.emplace_back(window);
    root->track_child_window(window);
}

// Checks the connection, the folder and the accounts in that order, and stops at the first that
// fails with its own message. Options not set here keep their defaults, which is what sets this
// import apart from a synchronisation.
void JsonReaderUserBusinessView::download_json_files_from_email()
{
    if (!selected_business)
        return;
    const BigInt business_id = *selected_business;
    const TranslationsModel& t = *translation_model;
    if (!UtilsModel::has_internet_connection()) {
        // The theme layer's plain notice: no icon and no sound.
        auto* toast = new AccessibleToast(onboarding_.toast_parent(), session, QStringLiteral("Info"),
                                          t.text("no_internet_connection"), QStringLiteral("info"),
                                          NO_INTERNET_TOAST_MS, QString());
        toast->play_sound = false;
        toast->show_toast();
        return;
    }
    if (!_download_folder_exists())
        return;
    const std::optional<Json> accounts = _active_accounts(business_id);
    if (!accounts) {
        MessageBoxUtils::show_info(t.text("no_active_emails"), t.text("no_active_emails_message"), root);
        return;
    }
    InsertFilesOptions options;
    options.from_email = true;
    options.emails_data = *accounts;
    options.business_id = business_id;
    options.download_location = download_location.toStdString();
    // A business without stored documents passes an empty array, so the map is built from a valid
    // value in either case.
    options.business_documents = BusinessDocumentMap::from_documents(
        json_reader_business_model->get_business_documents(business_id).value_or(Json::array()));
    options.dte_filters = dte_filters;
    _open_insert_window(std::move(options));
}

// Works on the accounts that get_matches_user_emails returns for the active ones, not on the
// active list itself. No window opens unless at least one account is left.
void JsonReaderUserBusinessView::synchronize_json_files_from_email()
{
    if (!selected_business)
        return;
    const BigInt business_id = *selected_business;
    const TranslationsModel& t = *translation_model;
    const std::optional<Json> accounts = _active_accounts(business_id);
    if (!accounts) {
        MessageBoxUtils::show_info(t.text("no_active_emails"), t.text("no_active_emails_message"), root);
        return;
    }
    if (!_download_folder_exists())
        return;
    BusinessDocumentMap documents = BusinessDocumentMap::from_documents(
        json_reader_business_model->get_business_documents(business_id).value_or(Json::array()));
    const std::optional<Json> user_accounts = json_reader_user_model->get_matches_user_emails(*accounts);
    if (!user_accounts || user_accounts->empty()) {
        MessageBoxUtils::show_info(t.text("no_emails_to_synchronize"), t.text("no_emails_to_synchronize_message"),
                                   root);
        return;
    }
    InsertFilesOptions options;
    options.transaction_type = "sales";
    options.from_email = true;
    options.emails_data = *user_accounts;
    // _collect_active_business_operations reads this choice back from the window to name the
    // running work as synchronisation instead of download.
    options.synchronizer = true;
    options.business_id = business_id;
    options.download_location = download_location.toStdString();
    options.update_dte_view = false;
    options.business_documents = std::move(documents);
    options.dte_filters = dte_filters;
    options.dte_processing = dte_processing;
    _open_insert_window(std::move(options));
}

// Copies the guarded pointers into a list of its own before closing anything. Closing a window may
// destroy others or change the tracking lists; the copy keeps the loop valid, and destroyed
// windows turn null and are skipped.
void JsonReaderUserBusinessView::close_windows()
{
    std::vector<QPointer<ShellChildWindow>> windows;
    if (register_business_view_instance)
        windows.emplace_back(register_business_view_instance.data());
    for (const auto& w : _active_workspaces)
        windows.emplace_back(w.data());
    for (const auto& w : _active_insert_views)
        windows.emplace_back(w.data());
    for (const auto& w : windows)
        if (w)
            w->close_window();
}

// --- what's new --------------------------------------------------------------

void JsonReaderUserBusinessView::check_and_show_changelog()
{
    // Reached from the timer set in the constructor. The data path is kept because the request is
    // both looked up and later marked as shown under it.
    const QString data_path = session.get_data_path();
    // There are three outcomes: a failed check, which is logged; success with nothing to show; and
    // success with a request. That is why the value is unwrapped twice below.
    Result<std::optional<VersionFileManager::ChangelogRequest>> pending = VersionFileManager::pending_changelog(data_path);
    if (!pending) {
        qCCritical(lcBusinessList).noquote() << q("Failed to check changelog: " + pending.message());
        return;
    }
    if (!*pending)
        return;
    VersionFileManager::ChangelogRequest& request = **pending;
    if (!root->open_changelog) {
        // The request stays for a window that can show it.
        qCInfo(lcBusinessList) << "The what's-new window is not available";
        return;
    }
    root->open_changelog(q(request.version), request.change_list, q(request.release_type));
    // Marked as shown only after the window has been asked to open. version_file is moved away
    // here, so it must come after the last use of the request's other fields.
    if (const Status shown = VersionFileManager::mark_changelog_shown(data_path, std::move(request.version_file)); !shown)
        qCCritical(lcBusinessList).noquote() << q("Failed to check changelog: " + shown.message());
}

// --- events ------------------------------------------------------------------

bool JsonReaderUserBusinessView::eventFilter(QObject* watched, QEvent* event)
{
    // The event type first: a watched widget being destroyed still sends
    // events, and reading a QPointer of its class then is undefined.
    const QEvent::Type type = event->type();
    // Only these three event types are handled below; all others go straight to the base class
    // before any guarded pointer is read.
    if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress && type != QEvent::Resize)
        return QObject::eventFilter(watched, event);
    QTreeWidget* tree = treeview_table_user_business;
    if (tree && watched == tree->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Right, middle and Ctrl with the left button all open the menu; a plain left click goes
        // on to the tree and selects as usual.
        const bool menu_click = mouse->button() == Qt::RightButton || mouse->button() == Qt::MiddleButton ||
                                (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier));
        if (menu_click) {
            open_business_menu(mouse->globalPosition().toPoint(), mouse->position().toPoint());
            // Returning true keeps the press from the tree, so the tree does not select the row
            // itself; _resolve_selected_business has already done that.
            return true;
        }
    } else if (tree && watched == tree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return is the main key and Enter the one on the number pad; both act like a double click
        // on the selected row.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            open_json_reader_dte_view();
            return true;
        }
    } else if (tree && watched == tree->viewport() && event->type() == QEvent::Resize) {
        // The columns keep the proportion 150 : 75 : 50 of the free width.
        const int width = tree->viewport()->width();
        // For a width of 1100 this gives 600 and 300, and the stretched last column takes the
        // other 200 along with any pixels lost to rounding.
        tree->setColumnWidth(0, width * 150 / 275);
        tree->setColumnWidth(1, width * 75 / 275);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace merovan
