/*
 * Opens a real annex editor for a test and drives it as a user would. The fixture builds a request
 * and a set of seams, opens the editor with them, and finds its parts by object name so that keys,
 * clicks and pastes can be sent to them as Qt events. The seams put the fixture's own fields in
 * place of the file dialogs and the system's file opener: a test sets saved_path or opened_csv
 * before it presses a button, and reads save_proposals or opened_files afterwards. Message dialogs
 * are answered by a DialogLog for as long as it is in scope.
 */
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "merovan/models/annex/taxes_annex_metadata_model.h"
#include "merovan/models/annex/taxes_annexes_model.h"
#include "merovan/session.h"
#include "merovan/views/annex/annex_sheet_view.h"
#include "merovan/views/annex/json_reader_annexes_view.h"
#include "merovan/views/annex/sheet_table_model.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "tests/annex/annex_test_support.h"
#include "tests/support/event_waits.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_dir.h"

namespace merovan::test {

inline void settle()
{
    // Work queued during one pass may be left for the next, hence more than one. Work on another
    // thread is not waited for; that needs wait_until.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// A key pressed and released on a widget.
inline void key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
{
    // A line edit inserts the text of the event, not its key code, so a call without text suits
    // keys such as Tab or Return but types nothing.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

// Characters typed one by one.
inline void type(QWidget* widget, const QString& text)
{
    // A digit gets its own key code: '7' gives Qt::Key_0 + 7, which is Qt::Key_7. Other characters
    // go out as Key_A, because the text carries what is inserted.
    for (QChar c : text)
        key(widget, c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A, Qt::NoModifier, QString(c));
}

// Every dialog the dialog service would show, answered by a rule.
class DialogLog {
public:
    // The callback keeps the address of this object, so a log has to stay where it was built.
    explicit DialogLog(std::function<std::optional<QString>(const DialogRequest&)> rule = {})
        : rule_(std::move(rule)),
          scoped_([this](const DialogRequest& r) {
              // Recorded before the rule is asked, so requests also holds the dialogs that the
              // rule leaves unanswered.
              requests.push_back(r);
              if (rule_)
                  return rule_(r);
              // Without a rule the first button is chosen; a request that has no buttons gets no
              // answer.
              return r.buttons.isEmpty() ? std::optional<QString>() : std::optional<QString>(r.buttons.front());
          })
    {
    }
    // Titles come in the order asked, repeats included, so a test can compare the whole sequence
    // at once.
    std::vector<std::string> titles() const
    {
        std::vector<std::string> out;
        for (const DialogRequest& r : requests)
            out.push_back(r.title.toStdString());
        return out;
    }
    std::vector<DialogRequest> requests;

private:
    std::function<std::optional<QString>(const DialogRequest&)> rule_;
    // Declared last: it is built after the list and the rule that its callback uses, and destroyed
    // before them.
    ScopedDialogAnswerer scoped_;
};

// An annex editor over a real store of the fixture business, with a
// classification service on loopback, a fixed date (20/03/2025) and
// answered file dialogs.
class AnnexEditorTest : public ::testing::Test {
protected:
    TempDir dir;
    DteStoreFixture fx;
    FakeClock clock{FakeClock::from_qt(QDateTime(QDate(2025, 3, 20), QTime(12, 0)))};  // local noon
    // Needs fx and clock to be built already, so it must stay below them. It keeps a pointer to
    // clock, which the models then read as today's date.
    ModelContext context = [this] {
        ModelContext c = fx.context();
        c.clock = &clock;
        return c;
    }();
    LoopbackHttpServer service;
    QWidget workspace;
    QString saved_path;                 // what the save dialog answers
    QString opened_csv;                 // what the open dialog answers
    std::vector<QString> opened_files;  // files handed to the system
    std::vector<QString> save_proposals;

    void SetUp() override
    {
        Session::reset_for_tests(QString::fromStdString((dir / "session").string()));
    }
    void TearDown() override
    {
        // The pointer turns null once its editor is deleted, so editors that are already gone are
        // skipped.
        for (auto& editor : editors)
            if (editor)
                editor->close_window();
        // Lets the closing run its queued work while the clock, the service and the workspace
        // still exist.
        settle();
    }

    // The address is that of the loopback server, so a request meets the answers a test has
    // scripted.
    TaxesApiConfig service_config() const { return classification_service_config(service.base_url()); }
    // The lambdas read the fixture's fields when they are called, not when the seams are made, so
    // a test may change saved_path between two exports of the same editor.
    AnnexEditorSeams seams()
    {
        AnnexEditorSeams s;
        s.texts = catalogue_texts();
        s.save_file_dialog = [this](QWidget*, const QString&, const QString& proposed, const QString&) {
            save_proposals.push_back(proposed);
            return saved_path;
        };
        s.open_file_dialog = [this](QWidget*, const QString&, const QString&, const QString&) { return opened_csv; };
        s.open_file = [this](const QString& path) { opened_files.push_back(path); };
        // Replaced so that the editor's metadata model also gets the loopback configuration.
        s.metadata_model_factory = [this](const ModelContext& c, const BigInt& id) {
            return std::make_shared<TaxesAnnexMetadataModel>(c, id, service_config());
        };
        return s;
    }
    // Builds what a launch would hand to the editor. The year is fixed at 2025 and only the month
    // varies; a test changes other fields on the result before it calls open.
    AnnexEditorRequest request(const std::string& annex, const std::string& category, AnnexRows rows = {},
                               const std::string& month = "03")
    {
        AnnexEditorRequest r;
        r.annex_model = std::make_shared<TaxesAnnexesModel>(context, "2025", month, fx.business_id(), category, annex);
        r.business_id = fx.business_id();
        r.year = "2025";
        r.month = month;
        r.annex = annex;
        r.title = "Compras";
        r.theme = {{"name", "litera"}, {"style", "light"}};
        r.taxpayer_name = "Panadería La Espiga, S.A. de C.V.";
        // The headers come from the annex model, so the rows must follow its column order.
        r.preloaded_sheet_data = {r.annex_model->headers(), std::move(rows)};
        // Off here; a test of predictions turns it on and fills the preload context too.
        r.apply_predictive_preload = false;
        return r;
    }
    // The editor is listed before anything else happens to it, so TearDown closes it even when an
    // assertion ends the test early. Without seams of its own, a test gets the fixture's.
    JsonReaderAnnexesView* open(AnnexEditorRequest r, std::optional<AnnexEditorSeams> s = std::nullopt)
    {
        auto* editor = new JsonReaderAnnexesView(&workspace, Session::instance(), std::move(r), s ? *s : seams());
        editors.push_back(editor);
        settle();
        return editor;
    }
    // The editor's parts, found by their names.
    template <class T>
    static T* child(JsonReaderAnnexesView* e, const char* name)
    {
        // Searches at any depth below the editor's window. EXPECT does not end the test, so a
        // missing part is reported and null is returned.
        T* found = e->json_reader_annexes_view()->findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    static QPushButton* button(JsonReaderAnnexesView* e, const char* name) { return child<QPushButton>(e, name); }
    static AnnexSheetView* sheet(JsonReaderAnnexesView* e) { return child<AnnexSheetView>(e, "annex_sheet"); }
    static SheetTableModel* table(JsonReaderAnnexesView* e)
    {
        return qobject_cast<SheetTableModel*>(sheet(e)->model());
    }
    static SheetModel& sheet_model(JsonReaderAnnexesView* e) { return table(e)->sheet(); }
    static QUndoStack* undo_stack(JsonReaderAnnexesView* e) { return child<QUndoStack>(e, "annex_undo_stack"); }
    // The cell editor that is open, or nothing (a closed one is hidden until it goes).
    static QWidget* open_editor(JsonReaderAnnexesView* e)
    {
        for (QWidget* editor : sheet(e)->findChildren<QWidget*>(QStringLiteral("annex_cell_editor")))
            if (!editor->isHidden())
                return editor;
        return nullptr;
    }
    static QLineEdit* open_editor_line(JsonReaderAnnexesView* e)
    {
        QWidget* editor = open_editor(e);
        // A dropdown cell is edited in a combo box, whose text sits in an inner line edit; the
        // editor of a plain cell is itself the line edit. With no editor open both casts yield
        // null, and so does this method.
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            return combo->lineEdit();
        return qobject_cast<QLineEdit*>(editor);
    }
    // A prediction, export or import job is running: its progress window is up.
    static bool job_running(JsonReaderAnnexesView* e)
    {
        QWidget* window = e->json_reader_annexes_view();
        for (QDialog* progress : window->findChildren<QDialog*>(QStringLiteral("annex_progress")))
            if (progress->isVisible())
                return true;
        return false;
    }
    // Tab-separated text pasted with the keyboard where the grid's selection is.
    static void paste(JsonReaderAnnexesView* e, const QString& tsv)
    {
        // The clipboard is shared by the whole application and keeps this text after the test.
        QApplication::clipboard()->setText(tsv);
        key(sheet(e), Qt::Key_V, Qt::ControlModifier);
    }
    static QModelIndex at(JsonReaderAnnexesView* e, int row, int column) { return table(e)->index(row, column); }
    static std::string cell(JsonReaderAnnexesView* e, int row, int column) { return sheet_model(e).text(row, column); }
    static void select(JsonReaderAnnexesView* e, int row, int column)
    {
        sheet(e)->setFocus();
        // Drops any earlier selection, so what follows acts on this one cell.
        sheet(e)->selectionModel()->setCurrentIndex(at(e, row, column), QItemSelectionModel::ClearAndSelect);
        settle();
    }
    // Gives {-1, -1} when no cell is current.
    static std::pair<int, int> current(JsonReaderAnnexesView* e)
    {
        const QModelIndex i = sheet(e)->currentIndex();
        return {i.row(), i.column()};
    }
    // A left click on a cell: press and release on the grid's viewport.
    static void click(JsonReaderAnnexesView* e, int row, int column)
    {
        // A scroll area takes mouse input on its viewport, and visualRect answers in viewport
        // coordinates. The cell must be shown and scrolled into view, or the point falls outside
        // the grid.
        QWidget* viewport = sheet(e)->viewport();
        const QPointF point = sheet(e)->visualRect(at(e, row, column)).center();
        QMouseEvent press(QEvent::MouseButtonPress, point, viewport->mapToGlobal(point), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        // The second button argument tells what is still held down, hence the left button for the
        // press and none for the release.
        QMouseEvent release(QEvent::MouseButtonRelease, point, viewport->mapToGlobal(point), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
        settle();
    }

    // Weak pointers, because an editor may be deleted before the fixture is.
    std::vector<QPointer<JsonReaderAnnexesView>> editors;
};

}  // namespace merovan::test
