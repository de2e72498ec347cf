/*
 * Joins the panes of one business's DTE workspace window to the operations over its store. A
 * pane's signal reaches a method here, which asks operations_ to read or change the store and then
 * brings tree, table, content pane and dashboard in step with the answer. The layout follows
 * view_, so a method sets view_ before it calls place_content, while the chosen period and the
 * shown DTE live in the operations' state. Deletes and moves end in treeview_path_delete, which
 * also drops a period they left empty. Closing stops the table's pending work before the
 * operations close their stores.
 */
#include "merovan/views/workspace/json_reader_dte_view.h"

#include <QApplication>
#include <QClipboard>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QShortcut>

#include "merovan/models/annex/annex_launch_controller.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/workspace/dte_period_folders.h"
#include "merovan/models/workspace/dte_table_model.h"
#include "merovan/models/workspace/dte_table_proxy.h"
#include "merovan/session.h"
#include "merovan/views/annex/annex_launch_dialogs.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/shell_windows.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/workspace/adjustment_info_dialog.h"
#include "merovan/views/workspace/dte_content_pane.h"
#include "merovan/views/workspace/dte_copy_menu_mixin.h"
#include "merovan/views/workspace/dte_metadata_menu.h"
#include "merovan/views/workspace/dte_move_view.h"
#include "merovan/views/workspace/dte_panel_buttons.h"
#include "merovan/views/workspace/dte_summary_panel.h"
#include "merovan/views/workspace/dte_table_buttons.h"
#include "merovan/views/workspace/dte_table_pane.h"
#include "merovan/views/workspace/dte_workspace_dialogs.h"
#include "merovan/views/workspace/pdf_view.h"
#include "merovan/views/workspace/period_tree_pane.h"
#include "merovan/views/workspace/workspace_annex_link.h"

namespace merovan {

namespace {

// Messages of this window go to "DteView", apart from a PDF that cannot be displayed, which
// show_pdf logs under "root".
Q_LOGGING_CATEGORY(lcDteView, "DteView")
Q_LOGGING_CATEGORY(lcRoot, "root")

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and closing

JsonReaderDteView::JsonReaderDteView(RootWindowContext* root_window, Session& session_ref, BusinessSelectedInfo info,
                                     Json theme_record, Json filters, Json processing)
    : DteWorkspaceWindow(root_window),
      root_(root_window),
      session_(session_ref),
      translation_model_(
          root_window && root_window->translation_model
              ? root_window->translation_model
              : std::make_shared<TranslationsModel>("es", false, session_ref.model_context().data_folder)),
      geometry_(&session_ref),
      onboarding_(
          session_ref, root_window ? root_window->translation_model : nullptr,
          [this] { return onboarding_view_widget(); }, [this] { return onboarding_root_widget(); })
{
    // 1. The business's theme becomes the application's.
    const std::string theme_name = JsonUtils::get_string(theme_record, "name");
    // The name was copied out of the theme record above because the record itself is moved into
    // the operations further down. A record without a name leaves the application's present theme
    // in place.
    if (!theme_name.empty() && qApp)
        ThemeManager::apply_theme(*qApp, theme_name);

    // 2. The window.
    json_reader_dte_modal_ = new QMainWindow(root_window, Qt::Window);
    json_reader_dte_modal_->setObjectName(QStringLiteral("json_reader_dte_modal"));
    json_reader_dte_modal_->setWindowTitle(text("title_json_reader"));
    adopt_window(json_reader_dte_modal_);

    // 3. State, controller, status model, caches.
    dialogs_ = std::make_unique<DteWorkspaceDialogs>(json_reader_dte_modal_, session_);
    // The order of these objects follows what each needs: the operations take the dialogs by
    // reference, the exports and the annex link take the operations, and the launch controller
    // takes the link and the annex dialogs. The business, theme, filter and processing arguments
    // are moved from here, so later code must read them through operations_.
    operations_ =
        std::make_unique<DteWorkspaceOperations>(session_, *dialogs_, std::move(info), std::move(theme_record),
                                                 std::move(filters), std::move(processing), translation_model_);
    exports_ = std::make_unique<DteWorkspaceExports>(*operations_);
    annex_link_ = std::make_unique<WorkspaceAnnexLink>(*this, *operations_, root_);
    annex_dialogs_ = std::make_unique<AnnexLaunchDialogs>(json_reader_dte_modal_, session_, text("product_tagline"));
    // The link fills two of the controller's roles, as its first and its third argument. The
    // controller is a Qt child of this view, so Qt deletes it after the destructor's body has run.
    annex_launch_ = new AnnexLaunchController(*annex_link_, *annex_dialogs_, *annex_link_, this);

    // 4. Menu bar and widgets.
    _create_menubar();
    // Both steps before this point are needed: the title, categories and table headings come from
    // operations_, and the menu bar built just above reads its periods from exports_.
    build_widgets();

    // 5. To the front, maximised.
    try {
        geometry_.set_geometry_position(json_reader_dte_modal_, "full");
    } catch (const std::exception& e) {
        // A failed placement must not leave the user without a window, so it is logged and the
        // window is shown at its default size and position.
        qCDebug(lcDteView) << "Placing the workspace failed:" << e.what();
        json_reader_dte_modal_->show();
    }
    BaseGeometryMixin::show_on_top(json_reader_dte_modal_);

    // 6. The period tree and the first selection; 7. the column fitted shortly after.
    treeview_path_load();
    schedule_tree_autosize();
    // The parsing ahead starts last, once the tree and the first DTE are on screen. It runs on a
    // worker and gets the window's poster, by which results return to the UI thread.
    operations_->prewarm_period_stores(poster());
}

// Tells the annex launch controller that the workspace has gone even when the view is destroyed
// without passing through on_close. After a normal close the controller is told twice.
JsonReaderDteView::~JsonReaderDteView()
{
    if (annex_launch_)
        annex_launch_->mark_workspace_closed();
}

QString JsonReaderDteView::text(const char* key) const
{
    return translation_model_->text(key);
}

BigInt JsonReaderDteView::business_id() const
{
    return operations_->business_id();
}

const DteWorkspaceState& JsonReaderDteView::state() const
{
    return operations_->state();
}

QWidget* JsonReaderDteView::onboarding_view_widget() const
{
    return content_;
}

QWidget* JsonReaderDteView::onboarding_root_widget() const
{
    return root_;
}

// The annex launch is told first. Then the table's filter and its fill are cancelled, because the
// rest of a fill is deciphered on a worker and must not go on while operations_->close() lets the
// stores go. The panes are emptied last. Each pane is tested first, since closing can come when
// some are not there.
void JsonReaderDteView::on_close()
{
    if (annex_launch_)
        annex_launch_->mark_workspace_closed();
    if (table_) {
        table_->cancel_filter();
        table_->cancel_fill();
    }
    operations_->close();
    if (content_pane_)
        content_pane_->clear_pdf();
    _cleanup_move_dte_view();
    if (summary_panel_)
        summary_panel_->clear();
}

// Fits the tree's first column a little later instead of at once, so nodes added just before the
// call are counted. It is called after the first load and when treeview_path_set has added a
// period.
void JsonReaderDteView::schedule_tree_autosize()
{
    if (tree_)
        geometry_.schedule_treeview_column_autosize(tree_, 0, std::nullopt, true,
                                                    BaseGeometryMixin::TREEVIEW_MAX_WIDTH_PATH, true);
}

// Lays out the grid: the title over all three columns in row 0, the tree in column 0 beside rows 1
// to 3, the two button bars in row 1, and in row 3 the table, content or dashboard. The signals
// are connected before the table gets its first place, and the window starts in the detailed table
// view.
void JsonReaderDteView::build_widgets()
{
    content_ = new QWidget(json_reader_dte_modal_);
    content_->setObjectName(QStringLiteral("workspace_content"));
    json_reader_dte_modal_->setCentralWidget(content_);
    grid_ = new QGridLayout(content_);
    // The tree keeps its own width. The rest is shared one to three, so with 800 spare pixels
    // column 1 gets about 200 and column 2 about 600. Only row 3 grows with the height.
    grid_->setColumnStretch(0, 0);
    grid_->setColumnStretch(1, 1);
    grid_->setColumnStretch(2, 3);
    grid_->setRowStretch(3, 1);

    title_label_ = new QLabel(operations_->title_line(), content_);
    title_label_->setObjectName(QStringLiteral("workspace_title"));
    title_label_->setFont(session_.font_manager().get_font("xlarge", "bold"));
    title_label_->setAlignment(Qt::AlignCenter);
    grid_->addWidget(title_label_, 0, 0, 1, 3);

    tree_ = new PeriodTreePane(content_, operations_->categories(), translation_model_);
    grid_->addWidget(tree_, 1, 0, 3, 1);
    table_buttons_ = new DteTableButtons(content_, *translation_model_);
    grid_->addWidget(table_buttons_, 1, 1);
    panel_buttons_ = new DtePanelButtons(content_, translation_model_,
                                         [this](const std::string& key) { return operations_->category_label(key); });
    grid_->addWidget(panel_buttons_, 1, 2);

    // The table (its search bar made on first use), the JSON text and PDF, the dashboard.
    table_ = new DteTablePane(content_, operations_->headers(), translation_model_);
    content_pane_ = new DteContentPane(content_);  // placed by the first view that shows it
    summary_panel_ = new DteSummaryPanel(json_reader_dte_modal_, session_, translation_model_);
    // The frame is moved from the window to the content widget so that the grid can hold it. It
    // stays hidden and outside the grid until _show_summary_panel places it.
    summary_panel_->frame()->setParent(content_);
    summary_panel_->frame()->hide();
    connect_panes();

    // Control+F shows the search bar, the same on every platform.
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), json_reader_dte_modal_);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &JsonReaderDteView::toggle_search_panel);

    panel_buttons_->place_table_view();
    treeview_json_table_set_mode(QStringLiteral("detailed"));
}

// Binds the panes' signals to this view's methods. Lambdas stand where a signal carries fewer
// arguments than the method takes, or where a fixed choice is added: a period deleted from the
// tree needs the typed confirmation but no test of the table's rows, and a selection extracted
// from the table is taken as a month's extract.
void JsonReaderDteView::connect_panes()
{
    connect(tree_, &PeriodTreePane::node_chosen, this, &JsonReaderDteView::treeview_path_select_database);
    connect(tree_, &PeriodTreePane::context_menu_requested, this, &JsonReaderDteView::treeview_path_show_menu);
    connect(tree_, &PeriodTreePane::delete_period_requested, this,
            [this](const std::string& y, const std::string& file) { treeview_path_delete(y, file, false, true); });

    connect(table_buttons_, &DteTableButtons::insert_json_clicked, this, [this] { insert_json_files(); });
    connect(table_buttons_, &DteTableButtons::check_all_clicked, this, &JsonReaderDteView::check_all_dte_mh_statuses);
    connect(table_buttons_, &DteTableButtons::delete_clicked, this, &JsonReaderDteView::delete_document);
    connect(table_buttons_, &DteTableButtons::search_clicked, this, &JsonReaderDteView::toggle_search_panel);

    connect(panel_buttons_, &DtePanelButtons::show_hide_clicked, this, [this] {
        // Any view but the plain table counts as something to hide: from the JSON, the PDF or the
        // dashboard one click leads to the table, and the next click from there shows the DTE.
        switch_show_hide_dte(view_ == View::Table ? QStringLiteral("show_dte") : QStringLiteral("hide_dte"));
    });
    connect(panel_buttons_, &DtePanelButtons::annex_clicked, this,
            [this] { show_menu_generate_extract(panel_buttons_->annex_button()); });
    connect(panel_buttons_, &DtePanelButtons::toggle_clicked, this, &JsonReaderDteView::switch_json_pdf);
    connect(panel_buttons_, &DtePanelButtons::copy_clicked, this, &JsonReaderDteView::text_panel_dte_copy);
    connect(panel_buttons_, &DtePanelButtons::open_file_clicked, this, [this] { open_file(); });
    connect(panel_buttons_, &DtePanelButtons::extract_clicked, this,
            [this](const std::string& type) { _show_extract_menu(panel_buttons_->extract_button(type), type); });
    connect(panel_buttons_, &DtePanelButtons::insert_pdf_clicked, this, &JsonReaderDteView::insert_pdf);
    connect(panel_buttons_, &DtePanelButtons::annex_requested, this,
            [this](const std::string& category, const std::string& annex, const std::string& title,
                   const std::optional<std::string>& mode) {
                if (annex_launch_)
                    annex_launch_->generate_annex(category, annex, title, mode);
            });
    connect(panel_buttons_, &DtePanelButtons::invalidated_annex_requested, this, [this] {
        if (annex_launch_)
            annex_launch_->generate_invalidated_annex();
    });

    connect(table_, &DteTablePane::rows_selected, this, &JsonReaderDteView::treeview_json_table_select);
    connect(table_, &DteTablePane::context_menu_requested, this, &JsonReaderDteView::treeview_json_table_show_menu);
    connect(table_, &DteTablePane::open_file_requested, this, [this](const std::string& code) { open_file(code); });
    connect(table_, &DteTablePane::copy_file_name_requested, this, &JsonReaderDteView::copy_file_name);
    connect(table_, &DteTablePane::status_query_requested, this, &JsonReaderDteView::check_dte_mh_status);
    connect(table_, &DteTablePane::move_requested, this, &JsonReaderDteView::open_move_dte_modal);
    connect(table_, &DteTablePane::adjustments_requested, this, &JsonReaderDteView::show_adjustment_info_dialog);
    // The ids chosen in the table travel along as the selection, unlike the extract buttons' menu,
    // which passes none and so extracts the category's whole month or year.
    connect(table_, &DteTablePane::extract_selected_requested, this,
            [this](const std::string& type, const std::string& category, const std::vector<std::string>& ids) {
                _extract_period(type, "month", category, ids);
            });

    connect(content_pane_, &DteContentPane::copy_menu_requested, this, &JsonReaderDteView::text_panel_dte_right_click);
    // The signal is passed on only for a dashboard that was really shown; a rendering that
    // finished without being shown is not announced.
    connect(summary_panel_, &DteSummaryPanel::render_finished, this, [this](int, bool shown) {
        if (shown)
            emit summary_shown();
    });
}

// ---------------------------------------------------------------------------------------
// Views

void JsonReaderDteView::treeview_json_table_set_mode(const QString& mode)
{
    // In "compact" the table takes column 1 alone and leaves column 2 to the JSON or PDF; any
    // other mode spans both. It leaves its old cell before it gets the new span, and the columns
    // are fitted last because their room depends on that span.
    table_->set_mode(mode);
    grid_->removeWidget(table_);
    if (mode == QLatin1String("compact"))
        grid_->addWidget(table_, 3, 1);
    else
        grid_->addWidget(table_, 3, 1, 1, 2);
    table_->fit_columns();
}

void JsonReaderDteView::treeview_json_table_configure_tags()
{
    table_->configure_tags();
}

// Lays out row 3 from view_: the table alone, or the compact table beside the JSON text or the
// PDF. It does not handle the dashboard, which _show_summary_panel places itself, so callers set
// view_ to one of the other three before they call it.
void JsonReaderDteView::place_content()
{
    summary_panel_->frame()->hide();
    grid_->removeWidget(summary_panel_->frame());
    table_->show();
    if (view_ == View::Table) {
        treeview_json_table_set_mode(QStringLiteral("detailed"));
        content_pane_->set_json_visible(false);
    } else {
        treeview_json_table_set_mode(QStringLiteral("compact"));
        grid_->removeWidget(content_pane_);
        grid_->addWidget(content_pane_, 3, 2, 1, 2);
        content_pane_->set_json_visible(view_ == View::Json);
        content_pane_->set_pdf_frame_visible(view_ == View::Pdf);
    }
}

void JsonReaderDteView::hide_pdf_frame()
{
    content_pane_->hide_pdf();
}

// Enters the JSON view for "show_dte" and the table view for anything else. Both start from the
// JSON state with the dashboard and PDF put away, so a DTE shown again after the PDF was hidden
// opens as JSON. The insert button is destroyed on the way to the table because the PDF view may
// have left one.
void JsonReaderDteView::switch_show_hide_dte(const QString& state)
{
    operations_->state().state_json_pdf = "json";
    panel_buttons_->set_toggle_to_pdf(true);
    _hide_summary_panel();
    if (state == QLatin1String("show_dte")) {
        panel_buttons_->set_showing_dte(true);
        panel_buttons_->place_json_view();
        view_ = View::Json;
        hide_pdf_frame();
        place_content();
        return;
    }
    panel_buttons_->set_showing_dte(false);
    panel_buttons_->destroy_insert_pdf_button();
    panel_buttons_->place_table_view();
    view_ = View::Table;
    hide_pdf_frame();
    place_content();
}

// Toggles between the JSON and the PDF of the shown DTE; in the table and dashboard views it does
// nothing. Going to the PDF needs a shown DTE, while going back needs no check. Stored state,
// button text, button layout and view_ change together, because treeview_json_table_set later
// reads the state to decide whether a newly chosen DTE appears as a PDF.
void JsonReaderDteView::switch_json_pdf()
{
    DteWorkspaceState& st = operations_->state();
    if (view_ == View::Json) {
        if (!st.dte) {
            MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_dte_selected"), json_reader_dte_modal_);
            return;
        }
        st.state_json_pdf = "pdf";
        panel_buttons_->set_toggle_to_pdf(false);
        panel_buttons_->place_pdf_view();
        view_ = View::Pdf;
        // The frame has to exist before show_pdf, which gives up without one. The layout is placed
        // in between, so the viewer fills a frame already in its cell.
        create_frame_parent_pdf();
        place_content();
        show_pdf(st.pdf_file_path);
        return;
    }
    if (view_ == View::Pdf) {
        st.state_json_pdf = "json";
        panel_buttons_->set_toggle_to_pdf(true);
        panel_buttons_->destroy_insert_pdf_button();
        panel_buttons_->place_json_view();
        view_ = View::Json;
        hide_pdf_frame();
        place_content();
    }
}

bool JsonReaderDteView::validation_file_year()
{
    return operations_->validation_file_year();
}

JsonReaderDteModel& JsonReaderDteView::_ensure_dte_model(const std::string& y, const std::string& m)
{
    return operations_->_ensure_dte_model(y, m);
}

void JsonReaderDteView::show_menu_generate_extract(QWidget* button)
{
    panel_buttons_->show_annex_menu(button);
}

// ---------------------------------------------------------------------------------------
// Period tree

void JsonReaderDteView::treeview_path_load()
{
    // The root nodes are made whether or not there is a listing, so a new business still has its
    // tree. No listing means the store folder is empty, and the placeholder takes over. Otherwise
    // the node add_years returns decides which year's first DTE is opened.
    const auto listing = operations_->list_periods();
    tree_->ensure_root_nodes(qs(operations_->display_business_id()));
    if (!listing) {
        onboarding_.show_empty_state(content_, tree_, "empty_state_business_dte_msg", "empty_state_business_dte_title",
                                     operations_->empty_state_values());
        return;
    }
    if (QTreeWidgetItem* last_year = tree_->add_years(*listing))
        load_first_dte(last_year);
}

void JsonReaderDteView::_treeview_path_insert_category_nodes(QTreeWidgetItem* period_node, const QString& file_name)
{
    tree_->insert_category_nodes(period_node, file_name);
}

bool JsonReaderDteView::_treeview_path_ensure_year_summary_node(QTreeWidgetItem* year_node, const QString& y)
{
    return tree_->ensure_year_summary_node(year_node, y);
}

bool JsonReaderDteView::_treeview_path_has_month_nodes(QTreeWidgetItem* year_node) const
{
    return tree_->has_month_nodes(year_node);
}

// Selects a node and runs the selection's work at once, so the caller finds the table loaded on
// return. Without a node it answers true, as nothing failed to load.
bool JsonReaderDteView::select_tree_node(QTreeWidgetItem* node)
{
    if (!node)
        return true;
    tree_->select_node(node);
    return treeview_path_select_database();
}

// Categories are tried in the order the tree gives them and the walk ends at the first with rows:
// with 0, 0 and 5 DTEs, the third category stays selected and its first row is shown. If all are
// empty, the last one tried stays selected.
void JsonReaderDteView::load_first_dte(QTreeWidgetItem* year_item)
{
    // The first category with DTEs of the year's earliest period: its first row shown and selected.
    for (QTreeWidgetItem* node : tree_->open_first_period(year_item)) {
        // A period whose file does not read was told once; its other categories are not tried.
        if (!select_tree_node(node))
            return;
        if (table_->shown_row_count() == 0)
            continue;
        const auto period = DtePeriodFolders::_get_year_month_str(node->parent()->text(0).toStdString());
        // front() needs at least one visible row, which is why the empty category was skipped
        // above. The period comes from the parent because the node itself is a category.
        const std::string code = table_->visible_ids().front();
        if (period)
            treeview_json_table_set(code, period->first, period->second);
        table_->select_row(code);
        table_->setFocus(Qt::OtherFocusReason);
        return;
    }
}

// Turns the tree's chosen node into what the right side shows: a month's or year's dashboard, or
// the table of a period or category. The answer matters to load_first_dte, which stops on false;
// nodes that load no table answer true.
bool JsonReaderDteView::treeview_path_select_database()
{
    using Kind = PeriodTreePane::Choice::Kind;
    const PeriodTreePane::Choice chosen = tree_->chosen();
    DteWorkspaceState& st = operations_->state();
    switch (chosen.kind) {
        case Kind::None:
            return true;  // business, folder or year node
        case Kind::MonthSummary:
            operations_->choose_period(chosen.period_file);
            _show_summary_panel("month", st.year, st.month);
            return true;
        case Kind::YearSummary:
            st.year = chosen.year;
            _show_summary_panel("year", st.year);
            return true;
        case Kind::Period:
        case Kind::Category:
            break;
    }
    // Leaving the dashboard returns to the view the panel buttons remember. Someone who was
    // reading a DTE gets the JSON view back, also when it was the PDF, and someone who was in the
    // table gets the table.
    if (view_ == View::Dashboard) {
        _hide_summary_panel();
        view_ = panel_buttons_->showing_dte() ? View::Json : View::Table;
    }
    place_content();
    table_->clear_rows();
    operations_->choose_period(chosen.period_file);
    // An empty category stands for the whole period. The old rows were cleared before the new
    // period was chosen, so rows of two periods never stand together.
    return treeview_json_table_load_documents(chosen.kind == Kind::Category ? chosen.category : std::string());
}

void JsonReaderDteView::treeview_path_show_menu(const QPoint& global_position)
{
    tree_->show_period_menu(global_position);
}

// Answers false when the tree is gone, so callers need not test for a closed window themselves.
bool JsonReaderDteView::treeview_path_has_period(const std::string& y, const std::string& m) const
{
    return tree_ && tree_->has_period(y, m);
}

void JsonReaderDteView::treeview_path_set(const std::string& y, const std::string& m)
{
    if (tree_ && tree_->add_period(y, m))
        schedule_tree_autosize();
}

bool JsonReaderDteView::_create_custom_confirm_delete_message(const QString& file_name)
{
    return tree_->confirm_period_delete(file_name);
}

// Removes a period from the tree and the store. The user's delete comes with confirm_delete and
// asks for the typed confirmation. The automatic one, after a DTE was deleted or moved away, comes
// with validate_children and is silent: with two rows left in the table it stops at once. An empty
// table may show just one category, so the store is asked too before anything goes.
void JsonReaderDteView::treeview_path_delete(const std::string& y, const std::string& file_name, bool validate_children,
                                             bool confirm_delete)
{
    // 1. After a DTE went: nothing while the table still shows rows.
    if (validate_children && table_->shown_row_count() > 0)
        return;
    // 2. The typed confirmation.
    if (confirm_delete && !_create_custom_confirm_delete_message(qs(file_name)))
        return;
    // 3. The nodes.
    QTreeWidgetItem* year_item = tree_->year_node(qs(y));
    QTreeWidgetItem* period = tree_->period_node(qs(y), qs(file_name));
    if (!year_item || !period)
        return;
    // 4. The period being deleted is the one every later step works on.
    const auto parsed = DtePeriodFolders::_get_year_month_str(period->text(0).toStdString());
    if (!parsed)
        return;
    // The year and month are read while the node exists, because remove_node takes it away below
    // and the later steps still need them. A node text that is not a period name has already ended
    // the delete.
    const std::string period_year = parsed->first;
    const std::string period_month = parsed->second;
    operations_->state().year = period_year;
    operations_->state().month = period_month;
    // The sums are dropped before the last check and so even when the period stays. On the
    // automatic path a DTE has just left the month, which makes its old sums wrong either way.
    _invalidate_summary_cache(period_year, period_month);
    // 5 and 6: the automatic path removes only an empty period; no job may be writing the store.
    if (!operations_->period_may_go(period_year, period_month, confirm_delete))
        return;
    // 7. The node goes; 8 to 11 and 13: the store's period delete.
    tree_->remove_node(period);
    using Outcome = DteWorkspaceOperations::PeriodDeleteOutcome;
    // Stopped means the failure has been told already; the selection and the panes are then left
    // alone. The other two outcomes both mean that the period itself is deleted.
    const Outcome outcome = operations_->delete_period(period_year, period_month);
    if (outcome == Outcome::Stopped)
        return;
    // 12. The selection and the panels.
    operations_->forget_period();
    table_->clear_rows();
    _clear_shown_document();
    // 14 and 15. The period is gone whatever the year's totals file did; a
    // totals file held open elsewhere keeps its year folder, and so the
    // year's node and dashboard, as a new opening of the workspace would list them.
    operations_->report_period_deleted(confirm_delete, outcome, period_year);
    // Returning here keeps the year's node although it may have no months left, matching the
    // folder that is still on disk.
    if (outcome == Outcome::DeletedYearTotalsInUse)
        return;
    // A year left without periods goes from the tree (the store removed its files).
    if (!tree_->has_month_nodes(year_item))
        tree_->remove_emptied_year(year_item);
}

// ---------------------------------------------------------------------------------------
// DTE table

bool JsonReaderDteView::treeview_json_table_load_documents(const std::string& category)
{
    return operations_->load_documents(*table_->rows(), category);
}

// Exactly one chosen row leads to a period and is shown; several rows only become the selection,
// and the shown DTE stays. With no period selected, a single row of 2024-05 is read from that
// month, which then becomes the selected period. Whether there was one is noted beforehand, and
// the period is adopted only if a DTE is now shown.
void JsonReaderDteView::treeview_json_table_select()
{
    const std::vector<std::string> ids = table_->selected_ids();
    const bool had_period = operations_->state().file_year.has_value();
    const auto period =
        operations_->choose_rows(ids, ids.size() == 1 ? table_->rows()->values_of(ids.front()) : std::nullopt);
    if (!period)
        return;
    treeview_json_table_set(ids.front(), period->first, period->second);
    if (!had_period && operations_->state().dte)
        operations_->adopt_shown_period(period->first, period->second);
}

// Shows a DTE in the form now active: the JSON text is always renewed, and the PDF is either
// cleared or, in the PDF state, replaced by the new DTE's. Renewing the text even under the PDF
// means that toggling back needs no reading. When the DTE is not found, the panes keep what they
// had.
void JsonReaderDteView::treeview_json_table_set(const std::string& code, const std::string& y, const std::string& m)
{
    if (!operations_->show_dte(code, y, m))
        return;
    const DteWorkspaceState& st = operations_->state();
    content_pane_->set_json_text(st.dte ? qs(JsonUtils::dump_indented(*st.dte, 4)) : QString());
    if (st.state_json_pdf == "json")
        content_pane_->clear_pdf();
    else
        show_pdf(st.pdf_file_path);
}

// Sorting goes through shown(), while values and updates are looked up by id in rows(), the model
// that loading fills. A row's place on screen therefore plays no part in finding it.
void JsonReaderDteView::sort_treeview_column(int column, bool descending)
{
    table_->shown()->sort_by_column(column, descending);
}

std::optional<std::vector<std::string>> JsonReaderDteView::treeview_json_table_get_values(const std::string& id) const
{
    return table_->rows()->values_of(id);
}

// Changes a row in place by its id, so a status answer needs no reload of the period. Without a
// table there is nothing to update and the call is ignored.
void JsonReaderDteView::treeview_json_table_update_items(const std::string& row_id, const std::string& tag,
                                                         const std::string& status_text,
                                                         const std::optional<std::vector<std::string>>& values)
{
    if (table_)
        table_->rows()->update_row(row_id, tag, status_text, values);
}

// Adds what only the widgets know, the tree's focused category and the visible ids, to a request
// the operations answer from the store.
DteTableData JsonReaderDteView::treeview_json_table_get_data(bool return_abbreviated_name, bool exclude_meta_columns,
                                                             const std::optional<std::vector<std::string>>& selection,
                                                             bool validate_category)
{
    return operations_->treeview_json_table_get_data(return_abbreviated_name, exclude_meta_columns, selection,
                                                     validate_category, tree_->focused_category(),
                                                     table_->visible_ids());
}

// ---------------------------------------------------------------------------------------
// Search

void JsonReaderDteView::toggle_search_panel()
{
    table_->toggle_search_panel(session_);
}

void JsonReaderDteView::_on_search_key_release(QKeyEvent* event, bool force_reset)
{
    table_->_on_search_key_release(event, force_reset);
}

void JsonReaderDteView::_on_search_enter()
{
    table_->_on_search_enter();
}

void JsonReaderDteView::_on_search_close()
{
    table_->_on_search_close();
}

void JsonReaderDteView::_apply_filter()
{
    table_->_apply_filter();
}

// ---------------------------------------------------------------------------------------
// What the import window calls back

void JsonReaderDteView::restore_after_local_insert(const std::optional<std::pair<std::string, std::string>>& period,
                                                   const std::string& generation_code)
{
    if (!tree_)
        return;  // the window is gone
    try {
        // The placeholder may cover the tree, so it goes first. An error here is only logged,
        // because the inserted documents are already in the store and still have to be listed.
        onboarding_.hide_empty_state(tree_);
        tree_->show();
    } catch (const std::exception& e) {
        qCWarning(lcDteView) << "Error restoring parent treeview_path from empty-state:" << e.what();
    }
    if (!period)
        return;
    treeview_path_set(period->first, period->second);
    QTreeWidgetItem* month_item = tree_->open_period(period->first, period->second);
    if (!month_item)
        return;
    // Selecting the month loads its rows, which has to come before the search for the inserted
    // one. A code the table does not hold at this moment leaves the month shown without a selected
    // row.
    select_tree_node(month_item);
    if (!generation_code.empty() && table_->rows()->has_row(generation_code)) {
        table_->select_row(generation_code);
        table_->setFocus(Qt::OtherFocusReason);
    }
}

// ---------------------------------------------------------------------------------------
// Operations

void JsonReaderDteView::insert_json_files(const std::string& transaction_type)
{
    InsertFilesOptions options;
    options.transaction_type = transaction_type;
    open_import_window(std::move(options));
}

// Fills in what each use of the import window needs from this workspace; the caller has already
// set what is special to its own use, such as the transaction type or the rows to check. The
// window comes from a registered factory, and without one the request is only logged.
void JsonReaderDteView::open_import_window(InsertFilesOptions options)
{
    const auto& factory = ShellWindows::insert_files_factory();
    if (!factory) {
        qCInfo(lcDteView) << "The import window is not available";
        return;
    }
    options.business_id = operations_->business_id();
    options.update_dte_view = true;
    options.dte_filters = operations_->dte_filters();
    options.business_documents = operations_->business().business_documents;
    // Gives the import window its way back here, to restore_after_local_insert among others.
    options.workspace = this;
    factory(json_reader_dte_modal_, session_, options);
}

// The operations ask and delete, and are told whether the shown DTE's row is visible in the table.
// Only a delete that took place clears the row and the panes; a refused or failed one changes
// nothing on screen.
void JsonReaderDteView::delete_document()
{
    if (operations_->delete_shown_dte(table_->is_shown(operations_->shown_code())))
        clear_document();
}

void JsonReaderDteView::_clear_shown_document()
{
    content_pane_->clear_json();
    operations_->forget_shown();
    content_pane_->clear_pdf();
}

// Takes a DTE that has left its period off the screen, then lets its period go if that is now
// empty. Code, year and month are copied first, because _clear_shown_document forgets the state
// they come from.
void JsonReaderDteView::clear_document()
{
    const DteWorkspaceState& st = operations_->state();
    const Json* ident = st.dte ? JsonUtils::find(*st.dte, "identificacion") : nullptr;
    const std::string code = ident ? JsonUtils::get_string(*ident, "codigoGeneracion") : st.selected_item.value_or("");
    // The DTE's own period goes before the selected one, since the two can differ: for a DTE read
    // from 2024-05 the file tried is "dte-2024-05.json", whatever the tree has selected. Without a
    // shown DTE the selected period is all there is.
    const std::string y = st.dte ? st.dte_year : st.year;
    const std::string m = st.dte ? st.dte_month : st.month;
    if (!code.empty())
        table_->rows()->remove_row(code);
    _clear_shown_document();
    content_pane_->set_pdf_frame_visible(false);
    if (!y.empty() && !m.empty())
        treeview_path_delete(y, DtePeriodFolders::period_file_name(y, m), true, false);
}

void JsonReaderDteView::treeview_json_table_show_menu(const QPoint& global_position)
{
    table_->show_row_menu(global_position, operations_->shown_dte_adjusted());
}

void JsonReaderDteView::open_file(const std::optional<std::string>& generation_code)
{
    operations_->open_file(generation_code);
}

void JsonReaderDteView::copy_file_name(const std::string& generation_code)
{
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(qs(generation_code));
}

void JsonReaderDteView::create_frame_parent_pdf()
{
    content_pane_->create_frame_parent_pdf();
}

// Shows a stored PDF or, with from_insert_pdf, a file the user has just picked; the flag tells
// read_pdf which, as only the stored one has to be deciphered. With no path, a label names the DTE
// that has no PDF, and without a DTE the viewer stays empty.
void JsonReaderDteView::show_pdf(const std::optional<std::string>& path, bool from_insert_pdf)
{
    PdfView* viewer = content_pane_->prepare_pdf_viewer();
    if (!viewer)
        return;  // no PDF frame yet
    if (!path) {
        if (operations_->state().dte)
            viewer->add_not_loaded_label(text("no_pdf_file") + QLatin1Char(' ') + qs(operations_->shown_code()));
        return;
    }
    const std::optional<std::string> content = operations_->read_pdf(*path, from_insert_pdf);
    if (!content)
        return;
    // The length is passed along because PDF data may contain zero bytes, at which a plain C
    // string would end.
    viewer->show_pdf(QByteArray(content->data(), static_cast<qsizetype>(content->size())));
    // The viewer reports a file it cannot open by having no document. Its own message goes to the
    // log, and the user gets the translated one.
    if (!viewer->has_document()) {
        qCCritical(lcRoot).noquote() << QStringLiteral("Error displaying PDF: %1").arg(viewer->message_text());
        MessageBoxUtils::show_error(QStringLiteral("Error"), text("error_open_pdf"), json_reader_dte_modal_);
    }
}

void JsonReaderDteView::insert_pdf()
{
    // Without a viewer, or with one that shows no page, the operations skip the question whether
    // to replace the PDF. The chosen file is then shown from where it was picked, not from the
    // store.
    const PdfView* viewer = content_pane_->pdf_viewer();
    if (const auto chosen = operations_->insert_pdf(viewer && viewer->has_image()))
        show_pdf(chosen->toStdString(), true);
}

void JsonReaderDteView::text_panel_dte_right_click(const QPoint& global_position)
{
    post_copy_menu(global_position, nullptr);
}

void JsonReaderDteView::text_panel_dte_copy()
{
    post_copy_menu(std::nullopt, panel_buttons_->copy_button());
}

// Serves both ways to the copy menu: a right click gives the position, the copy button gives the
// anchor, and the other argument stays empty.
void JsonReaderDteView::post_copy_menu(std::optional<QPoint> global_position, QWidget* anchor)
{
    DteWorkspaceState& st = operations_->state();
    if (!st.dte) {
        MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_dte_selected"), json_reader_dte_modal_);
        return;
    }
    // The menu gets a pointer to the DTE in the state, not a copy, so that DTE must stay in place
    // while the menu uses it.
    DteCopyMenuMixin::_post_menu(DteCopyMenuMixin::_build_dte_copy_menu(json_reader_dte_modal_, *translation_model_,
                                                                        &*st.dte, content_pane_->text_panel(), true),
                                 global_position, anchor);
}

// The callback holds the generation code by reference and is valid only while this call runs. That
// fits a query which keeps its caller waiting under the progress window.
void JsonReaderDteView::check_dte_mh_status(const std::string& generation_code, const std::vector<std::string>& values)
{
    operations_->check_dte_mh_status(generation_code, values,
                                     [this, &generation_code](const std::string& status, const std::string& details) {
                                         treeview_json_table_update_items(generation_code, status, details);
                                     });
}

// Hands the table's rows to the import window, which runs the status checks. A missing period, an
// empty table, a missing category and an empty result each end it with one message.
void JsonReaderDteView::check_all_dte_mh_statuses()
{
    if (!validation_file_year())
        return;
    if (table_->shown_row_count() == 0) {
        MessageBoxUtils::show_info(QStringLiteral("Error"), text("no_dtes_in_selected_category_of_month"),
                                   json_reader_dte_modal_);
        return;
    }
    DteTableData data = treeview_json_table_get_data(false, false);
    // The marker in place of a name means no category is selected, which has been said already; a
    // second message here would repeat it.
    if (data.name == DteWorkspaceOperations::CATEGORY_NOT_SELECTED)
        return;
    if (!data.rows || data.rows->empty()) {
        MessageBoxUtils::show_info(QStringLiteral("Info"), text("no_dtes_to_check_mh_statuses"),
                                   json_reader_dte_modal_);
        return;
    }
    InsertFilesOptions options;
    options.dte_processing = operations_->dte_processing();
    options.from_check_all_dte_mh_statuses = std::move(*data.rows);
    open_import_window(std::move(options));
}

// Opens the move dialog for one purchase, one dialog at a time, and only with a period selected.
// The period passed on is shortened from the file name: "dte-2024-05.json" becomes "2024-05".
void JsonReaderDteView::open_move_dte_modal(const std::string& generation_code, const std::vector<std::string>& values)
{
    if (move_dte_view_) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), text("move_dte_single_only_error"),
                                    json_reader_dte_modal_);
        return;
    }
    const DteWorkspaceState& st = operations_->state();
    if (!st.file_year)
        return;
    // A row with fewer values than columns gives empty text for the missing ones instead of
    // reading past the end.
    auto value = [&](std::size_t column) { return column < values.size() ? values[column] : std::string(); };
    const auto period = DtePeriodFolders::_get_year_month_str(*st.file_year);
    const QString current = period ? qs(period->first + "-" + period->second) : QString();
    // The operations note the DTE and its source before the dialog opens, so a row chosen in the
    // meantime does not change what is moved. Each of the dialog's two callbacks settles this
    // note, by finish_move or cancel_move.
    operations_->begin_move(generation_code, values);
    move_dte_view_ = new DteMoveView(
        json_reader_dte_modal_, session_, translation_model_, qs(generation_code), qs(value(COL_ISSUE_DATE)), current,
        qs(value(COL_DTE_TYPE)), qs(value(COL_CONTROL_NUMBER)), qs(value(COL_TOTAL)),
        [this](bool ok, const std::vector<std::string>& destination) { _on_save_clicked_move_dte(ok, destination); },
        [this] { _on_cancel_move_dte(); });
}

// The dialog's own callbacks lead here, so the object is not deleted on the spot: deleteLater
// waits until control is back in the event loop. Clearing the pointer allows the next move and
// makes a second call harmless, as when the window closes without a dialog.
void JsonReaderDteView::_cleanup_move_dte_view()
{
    if (move_dte_view_) {
        move_dte_view_->destroy();
        move_dte_view_->deleteLater();
    }
    move_dte_view_ = nullptr;
}

void JsonReaderDteView::_on_cancel_move_dte()
{
    _cleanup_move_dte_view();
    operations_->cancel_move();
}

void JsonReaderDteView::_on_save_clicked_move_dte(bool ok, const std::vector<std::string>& destination)
{
    // The dialog goes before the move runs, so the messages about its result do not appear behind
    // it. No answer from finish_move means nothing moved, and the table stays as it is.
    _cleanup_move_dte_view();
    const std::optional<DteWorkspaceOperations::MovedDte> moved = operations_->finish_move(ok, destination);
    if (!moved)
        return;
    // The moved DTE leaves the table (and its period, when now empty).
    if (operations_->is_shown_dte(moved->generation_code)) {
        // A shown DTE needs the panes cleared too, and clear_document also removes its row and
        // tries its period. For another DTE the row and the period are enough, so the document on
        // screen stays.
        clear_document();
    } else {
        table_->rows()->remove_row(moved->generation_code);
        treeview_path_delete(moved->source_year, moved->source_period, true, false);
    }
    // The destination is read as year, then month, and gets its node if the tree lacks one. A move
    // from 2024-05 to 2024-06 can thus remove the first month's node and add the second's.
    treeview_path_set(destination[0], destination[1]);
}

void JsonReaderDteView::show_adjustment_info_dialog()
{
    DteWorkspaceState& st = operations_->state();
    if (!st.dte)
        return;
    AdjustmentInfoDialog dialog(json_reader_dte_modal_, translation_model_, &session_, &*st.dte);
    dialog.show();
}

// ---------------------------------------------------------------------------------------
// Dashboards

void JsonReaderDteView::_invalidate_summary_cache(const std::optional<std::string>& y,
                                                  const std::optional<std::string>& m)
{
    operations_->_invalidate_summary_cache(y, m);
}

// Empties the frame as well as hiding it and takes it out of the grid, since its cells are the
// ones the table and content pane use.
void JsonReaderDteView::_hide_summary_panel()
{
    if (!summary_panel_)
        return;
    summary_panel_->clear();
    summary_panel_->frame()->hide();
    grid_->removeWidget(summary_panel_->frame());
}

// Puts the dashboard where the table and the content were and fills it with a month's or a year's
// sums. The frame is shown before the sums are computed and rendered. For a year the month
// argument is not used.
void JsonReaderDteView::_show_summary_panel(const std::string& mode, const std::string& y, const std::string& m)
{
    // Back to the JSON state; the PDF, the table and the JSON text go.
    operations_->state().state_json_pdf = "json";
    panel_buttons_->set_toggle_to_pdf(true);
    // The PDF view's buttons are turned back to the JSON view's here because view_ is about to
    // lose the fact that a PDF was open. Choosing a period later leads to the JSON view, whose
    // buttons then fit.
    if (view_ == View::Pdf) {
        panel_buttons_->destroy_insert_pdf_button();
        panel_buttons_->place_json_view();
    }
    hide_pdf_frame();
    table_->hide();
    content_pane_->set_json_visible(false);
    view_ = View::Dashboard;
    grid_->removeWidget(summary_panel_->frame());
    // Row 3, columns 1 and 2, are the cells of the detailed table, so table, JSON text and PDF
    // have to be hidden first.
    grid_->addWidget(summary_panel_->frame(), 3, 1, 1, 2);
    summary_panel_->frame()->show();
    if (mode == "month") {
        const MonthSummary sums = operations_->month_summary(y, m);
        summary_panel_->render_month(y, m, 0.0, 0.0, {}, {}, sums.purchases_by_dte_type, sums.sales_by_dte_type,
                                     sums.suppliers_by_dte_type, sums.customers_by_dte_type);
        return;
    }
    const YearSummary sums = operations_->year_summary(y);
    summary_panel_->render_year(y, 0.0, 0.0, sums.monthly_data, {}, {}, Json::object(), Json::object(),
                                sums.suppliers_by_dte_type, sums.customers_by_dte_type);
}

// ---------------------------------------------------------------------------------------
// Exports

void JsonReaderDteView::_create_menubar()
{
    const QFont font = session_.font_manager().get_menu_font();
    QMenuBar* bar = json_reader_dte_modal_->menuBar();
    bar->setFont(font);
    QMenu* options = bar->addMenu(text("options"));
    options->setObjectName(QStringLiteral("menu_options"));
    options->setFont(font);
    // The menu only names a year or a month. The export model is fetched when an export is
    // requested, not when the menu is built.
    menu_export_metadata_ = new DteMetadataMenu(options, *translation_model_, font, exports_->metadata_periods());
    options->addMenu(menu_export_metadata_);
    connect(menu_export_metadata_, &DteMetadataMenu::export_year_requested, this,
            [this](const std::string& y) { _export_year_metadata(exports_->metadata_export_model(), y); });
    connect(menu_export_metadata_, &DteMetadataMenu::export_month_requested, this,
            [this](const std::string& y, const std::string& m) {
                _export_month_metadata(exports_->metadata_export_model(), y, m);
            });
}

void JsonReaderDteView::_export_year_metadata(DteMetadataExportModel& model, const std::string& y)
{
    exports_->_export_year_metadata(model, y);
}

void JsonReaderDteView::_export_month_metadata(DteMetadataExportModel& model, const std::string& y,
                                               const std::string& m)
{
    exports_->_export_month_metadata(model, y, m);
}

// The exports know no widgets, so the tree's focused category is read here at the time of the
// call, as in the other forwarding methods below.
DteDocumentsAndName JsonReaderDteView::get_dtes(const std::optional<std::vector<std::string>>& selection,
                                                bool validate_category, const std::vector<std::string>& categories)
{
    return exports_->get_dtes(selection, validate_category, categories, tree_->focused_category());
}

// Offers the month or the year as the extract's range, for example "2024-05" and "2024". A period
// and a category must both be selected, and the first one missing is said.
void JsonReaderDteView::_show_extract_menu(QWidget* button, const std::string& extract_type)
{
    if (!validation_file_year())
        return;
    const std::optional<std::string> category = tree_->focused_category();
    if (!category) {
        MessageBoxUtils::show_info(QStringLiteral("Info"), text("no_category_selected"), json_reader_dte_modal_);
        return;
    }
    const DteWorkspaceState& st = operations_->state();
    // The category and the extract type are copied into the callback, so the extract uses the
    // category focused when the menu was opened even if the tree's focus moves before the choice
    // is made.
    panel_buttons_->show_extract_menu(button, qs(st.year + "-" + st.month), qs(st.year),
                                      [this, extract_type, c = *category](const std::string& period_type) {
                                          _extract_period(extract_type, period_type, c);
                                      });
}

std::vector<Json> JsonReaderDteView::_get_month_documents(const std::string& category,
                                                          const std::optional<std::vector<std::string>>& selection)
{
    return exports_->_get_month_documents(category, selection, tree_->focused_category());
}

std::vector<Json> JsonReaderDteView::_get_year_documents(const std::string& category)
{
    return exports_->_get_year_documents(category);
}

// Runs one extract of a category's month or year, or of a selection of rows, for the buttons' menu
// and the table's menu alike. The way back passes through a guard object, so the buttons are
// enabled again after a cancel, a failure or an exception.
void JsonReaderDteView::_extract_period(const std::string& extract_type, const std::string& period_type,
                                        const std::string& category,
                                        const std::optional<std::vector<std::string>>& selection)
{
    // Both extract buttons are off for the length of one extraction.
    panel_buttons_->set_extract_enabled(false);
    struct Enable {
        // The extract can let the window close while it runs, for instance under a dialog. The
        // QPointer then turns null and the destructor leaves the deleted buttons alone.
        QPointer<DtePanelButtons> buttons;
        ~Enable()
        {
            if (buttons)
                buttons->set_extract_enabled(true);
        }
    } enable{panel_buttons_};
    // The rows come as a function, so they are read from the store only if the exports ask for
    // them. They leave out the meta columns, and the category is not checked again because it was
    // given with the request. The references it captures hold until this call returns.
    exports_->_extract_period(extract_type, period_type, category, selection, tree_->focused_category(),
                              [&] { return treeview_json_table_get_data(false, true, selection, false); });
}

void JsonReaderDteView::_execute_dtes_extraction(const std::vector<Json>& documents, const std::string& name,
                                                 const QString& period_label, const std::string& period_type,
                                                 const std::string& category_folder)
{
    exports_->_execute_dtes_extraction(documents, name, period_label, period_type, category_folder);
}

void JsonReaderDteView::_execute_excel_extraction(const std::vector<DteTableRow>& rows, const std::string& name,
                                                  const QString& period_label, const std::string& category)
{
    exports_->_execute_excel_extraction(rows, name, period_label, category);
}

}  // namespace merovan
