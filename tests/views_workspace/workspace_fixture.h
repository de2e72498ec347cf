/*
 * Lets a test drive the workspace window and then look at both sides of the result: the widgets,
 * found by object name or type, and the store, read back through new controllers and models on the
 * same folder. The widget helpers go through `view`, so open() has to come before them. Message
 * boxes, file dialogs and process starts are recorded in vectors; `answer` and `file_answer` can
 * be changed between steps. The session and the process runner are shared by the whole process, so
 * the constructor sets them and the destructor replaces them.
 */
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/workspace/dte_table_model.h"
#include "merovan/models/workspace/dte_table_proxy.h"
#include "merovan/session.h"
#include "merovan/utils/platform/atomic_file.h"
#include "merovan/utils/platform/process_runner.h"
#include "merovan/views/widgets/file_dialog_utils.h"
#include "merovan/views/widgets/json_reader_search_view.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/workspace/dte_summary_panel.h"
#include "merovan/views/workspace/dte_table_pane.h"
#include "merovan/views/workspace/json_reader_dte_view.h"
#include "merovan/views/workspace/pdf_view.h"
#include "merovan/views/workspace/period_tree_pane.h"
#include "tests/support/dte_filing.h"
#include "tests/support/shell_window_fakes.h"
#include "tests/views/widgets_fixture.h"

namespace merovan::test {

// A workspace over a real store: the business of the DTE fixtures, DTEs
// filed through the store's controller, the session on the same data
// folder, message boxes and file dialogs answered by the test, and no
// process started to open files.
class WorkspaceTest : public ::testing::Test {
protected:
    WorkspaceTest()
    {
        // The session is pointed at the fixture's folder before anything asks for it, so the
        // window and the store helpers work on the same files. `fx` already exists here, as
        // members are built before this body runs.
        Session::reset_for_tests(QString::fromStdString(fx.data_path().string()));
        session().set_user_id(BigInt(7u));
        translations = std::make_shared<TranslationsModel>("es", false, fx.data_path());
        (void)translations->set_all_translations();
        root = std::make_unique<RootWindowContext>();
        root->translation_model = translations;
        // The runner is global and this lambda holds `this`, so the destructor must take it out
        // again. It reports a started process with exit code 0, so callers go on as if the file
        // had opened.
        ProcessRunner::set_runner_for_tests([this](const QString& program, const QStringList& arguments) {
            opened.push_back(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
            ProcessRunner::Result r;
            r.started = true;
            r.exit_code = 0;
            return r;
        });
    }
    ~WorkspaceTest() override
    {
        // `view` is a QPointer and turns null when the window has been deleted, so a test may
        // close the window itself.
        if (view) {
            view->close_window();
            // Gives the closing window time to handle its events before the root context it was
            // built on is released.
            run_events_for(20);
        }
        root.reset();
        // Drops the lambda that refers to this fixture; a later call would otherwise write into a
        // destroyed `opened`.
        ProcessRunner::set_runner_for_tests({});
        session().set_user_id(std::nullopt);
        // Moves the session to a sibling folder, so it no longer refers to this test's store once
        // the fixture is gone.
        Session::reset_for_tests(QString::fromStdString((fx.data_path().parent_path() / "after").string()));
    }

    Session& session() { return Session::instance(); }

    BusinessSelectedInfo business() const
    {
        BusinessSelectedInfo info;
        // The same user as the session set in the constructor.
        info.user_id = BigInt(7u);
        info.name_legal = "Panadería La Espiga, S.A. de C.V.";
        info.name_business = "La Espiga";
        info.business_id = fx.business_id();
        info.display_business_id = DteStoreFixture::NRC;
        info.primary_document_type = "Registro de IVA";
        info.business_documents = DteStoreFixture::documents();
        return info;
    }

    JsonReaderDteView* open(BusinessSelectedInfo info)
    {
        view = new JsonReaderDteView(root.get(), session(), std::move(info), Json{{"name", "litera"}},
                                     Json::object(), dte_processing);
        return view;
    }
    JsonReaderDteView* open() { return open(business()); }

    // Files DTEs (purchases of the business by default fixture).
    void file(std::vector<Json> dtes) { file_dtes(fx, std::move(dtes)); }
    // The number decides the generation code, the one code(n) returns. Documents in one test need
    // different numbers to be told apart.
    static Json purchase(int n, const std::string& date) { return dte_fixture("delivered/03_credito_fiscal", n, date); }
    static Json sale(int n, const std::string& date) { return dte_fixture("annex/03_venta_contribuyente", n, date); }
    static std::string code(int n) { return DteStoreFixture::code_for(n); }

    // The DTEs stored in a month (a category table or the whole month).
    std::vector<std::string> stored(const std::string& y, const std::string& m, const std::string& table = {}) const
    {
        // A new controller for each call reads what is on disk, independent of what the window has
        // loaded.
        JsonReaderDteController controller(fx.context(), fx.business_id(), catalogue_texts());
        std::vector<std::string> out;
        // An empty name becomes "no category", which loads the whole month.
        for (const Json& dte : controller.load(y, m, table.empty() ? std::optional<std::string>() : table, false).dtes)
            out.push_back(dte["identificacion"]["codigoGeneracion"].get<std::string>());
        return out;
    }
    std::optional<Json> stored_dte(const std::string& y, const std::string& m, const std::string& code) const
    {
        // Gives nothing when the code is not filed in that month, so it can also tell where a DTE
        // is not.
        JsonReaderDteModel model(fx.context(), y, m, fx.business_id(), DteStoreFixture::documents());
        return model.get_document(code);
    }
    // Stores a PDF for a filed DTE.
    void store_pdf(const std::string& y, const std::string& m, const std::string& code, const std::string& bytes)
    {
        const auto source = fx.data_path().parent_path() / (code + ".pdf");
        // The stream is a temporary: it is closed at the end of this statement, so the file is
        // complete before set_pdf reads it.
        std::ofstream(source, std::ios::binary) << bytes;
        JsonReaderDteModel model(fx.context(), y, m, fx.business_id(), DteStoreFixture::documents());
        const auto dte = model.get_document(code);
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with the
        // failure recorded.
        ASSERT_TRUE(dte);
        ASSERT_TRUE(model.set_pdf(source, *dte, code));
    }

    // The window's widgets, found by their object names as a journey through
    // the real windows finds them.
    QMainWindow* window() const { return view->json_reader_dte_modal(); }
    template <typename T>
    T* named(const char* name) const
    {
        // Null when no child has both this name and this type.
        return window()->findChild<T*>(QString::fromLatin1(name));
    }
    PeriodTreePane* tree() const { return named<PeriodTreePane>("treeview_path"); }
    DteTablePane* table() const { return named<DteTablePane>("treeview_json_table"); }
    // `rows` is the table's model and `shown` the proxy over it. Row numbers differ between the
    // two once rows are filtered or sorted, so an index must come from the one it is used with.
    DteTableModel* rows() const { return table()->rows(); }
    DteTableProxy* shown() const { return table()->shown(); }
    QPlainTextEdit* text_panel() const { return named<QPlainTextEdit>("text_panel_dte"); }
    QWidget* content_pane() const { return named<QWidget>("dte_content_pane"); }
    QPushButton* button(const char* name) const { return named<QPushButton>(name); }
    QMenu* export_menu() const { return named<QMenu>("menu_export_metadata"); }
    QTimer* search_timer() const { return window()->findChild<QTimer*>(QStringLiteral("search_timer")); }
    JsonReaderSearchView* search_bar() const { return window()->findChild<JsonReaderSearchView*>(); }
    QLineEdit* search_entry() const { return named<QLineEdit>("search_dialog_entry"); }
    PdfView* pdf_viewer() const { return window()->findChild<PdfView*>(); }
    DteSummaryPanel* summary_panel() const { return window()->findChild<DteSummaryPanel*>(); }
    // The open move dialog, or nothing.
    QDialog* move_dialog() const
    {
        // Several dialogs of that name may be children of the window, closed ones included, so
        // only a visible one counts as open.
        for (QDialog* d : window()->findChildren<QDialog*>(QStringLiteral("dte_move_view")))
            if (d->isVisible())
                return d;
        return nullptr;
    }
    QComboBox* move_list(const char* name) const
    {
        return move_dialog() ? move_dialog()->findChild<QComboBox*>(QString::fromLatin1(name)) : nullptr;
    }
    // Needs an open move dialog; tests assert move_dialog() or read its lists first.
    void confirm_move() const { move_dialog()->findChild<QPushButton*>(QStringLiteral("move_confirm"))->click(); }
    const DteWorkspaceState& state() const { return view->state(); }

    // Tree nodes by their texts.
    QTreeWidgetItem* root_node() const { return tree()->root_node(); }
    QTreeWidgetItem* dtes_node() const { return tree()->dtes_node(); }
    QTreeWidgetItem* node(const QString& year, const QString& file = {}, const QString& child = {}) const
    {
        // Goes down one level per given text, for example "2025", "dte-2025-03.json", "Compras". A
        // level that is missing makes the result null, which tests use to check that a node is
        // gone.
        QTreeWidgetItem* item = tree()->year_node(year);
        if (item && !file.isEmpty())
            item = tree()->period_node(year, file);
        if (item && !child.isEmpty()) {
            QTreeWidgetItem* found = nullptr;
            for (int i = 0; i < item->childCount(); ++i)
                if (item->child(i)->text(0) == child)
                    found = item->child(i);
            item = found;
        }
        return item;
    }
    QStringList children(QTreeWidgetItem* item) const
    {
        QStringList out;
        for (int i = 0; item && i < item->childCount(); ++i)
            out << item->child(i)->text(0);
        return out;
    }
    // Chooses a node as a click does: focus, selection, the tree's selection handler.
    void choose(QTreeWidgetItem* item)
    {
        tree()->select_node(item);
        // The handler is called explicitly, so the table is loaded for the node by the time this
        // returns.
        view->treeview_path_select_database();
    }
    // Selects table rows by id, as clicks do.
    void select_rows(const std::vector<std::string>& ids)
    {
        QItemSelection selection;
        for (const std::string& id : ids) {
            // Takes the row in the proxy, so the id must be among the rows now shown, not filtered
            // out.
            const int row = shown()->visible_row_of(id);
            selection.select(shown()->index(row, 0), shown()->index(row, 16));
        }
        // All rows go in with one call that replaces the old selection, so the view sees one
        // change to the full set instead of one per row.
        table()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The last popup menu of the workspace with that name, and its action names.
    QMenu* menu(const char* name) const
    {
        // Menus shown earlier can still be children of the window, so the newest one is taken from
        // the end of the list.
        const auto menus = window()->findChildren<QMenu*>(QString::fromLatin1(name));
        return menus.isEmpty() ? nullptr : menus.back();
    }
    // A null menu gives an empty list, and separators are left out, so a test compares entries
    // only.
    static QStringList actions(QMenu* m)
    {
        QStringList out;
        for (QAction* a : m ? m->actions() : QList<QAction*>())
            if (!a->isSeparator())
                out << a->objectName();
        return out;
    }
    static QAction* action(QMenu* m, const char* name)
    {
        for (QAction* a : m ? m->actions() : QList<QAction*>())
            if (a->objectName() == QLatin1String(name))
                return a;
        return nullptr;
    }
    void close_menus() const
    {
        for (QMenu* m : window()->findChildren<QMenu*>())
            if (m->isVisible())
                m->close();
    }

    // First of the members, so it is built before and destroyed after everything that uses its
    // folder.
    DteStoreFixture fx;
    // Handed over in open(), so a test that needs other values sets them before that call.
    Json dte_processing = {{"query_interval_range", {0, 0}}};
    std::shared_ptr<TranslationsModel> translations;
    std::unique_ptr<RootWindowContext> root;
    FakeShellWindows windows;
    QPointer<JsonReaderDteView> view;
    std::vector<QString> opened;
    std::vector<DialogRequest> dialogs;
    QString answer = QStringLiteral("Sí");
    // Reads `answer` when a question comes, so a test can switch from "Sí" to "No" between two
    // calls. Boxes of other kinds get OK. Declared after the members it uses, so it is destroyed
    // before them.
    ScopedDialogAnswerer answerer{[this](const DialogRequest& r) -> std::optional<QString> {
        dialogs.push_back(r);
        return r.kind == DialogRequest::Kind::Question ? std::optional<QString>(answer) : QStringLiteral("OK");
    }};
    std::vector<FileDialogRequest> file_requests;
    // Empty until a test sets it, and then used for every later file dialog, to save or to open,
    // until it is changed.
    std::optional<QString> file_answer;
    ScopedFileDialogAnswerer file_answerer{[this](const FileDialogRequest& r) {
        file_requests.push_back(r);
        return file_answer;
    }};
};

}  // namespace merovan::test
