/*
 * Drives the business list window over a real store, with the windows it opens replaced by
 * recording fakes and its dialogs answered by the fixture. A typical test registers businesses,
 * opens the list, selects a row and triggers an action, then compares what reached `dialogs` and
 * `windows`, and what the store holds, with the expected outcome. Businesses go in before the list
 * opens, because the rows are filled while it is built. The session and the connectivity probe are
 * shared by the whole process, so the fixture sets them for each test and puts them back
 * afterwards.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>

#include "merovan/controllers/app/onboarding_controller.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/store/enhanced_document_store.h"
#include "merovan/views/business/json_reader_user_business_view.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/accessible_toast.h"
#include "tests/support/local_store_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/shell_window_fakes.h"
#include "tests/views/widgets_fixture.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// One stored mail account. Callers repeat the address as the key of the surrounding object. The
// nested braces of the mailboxes build objects, not arrays: {"INBOX": {"active": 1}}.
Json account(const std::string& address, const std::string& status = "Active")
{
    return Json{{"email", address},
                {"email_provider", "Other"},
                {"authentication_method", "App Password"},
                {"app_password", "pw"},
                {"imap_server", "imap.x"},
                {"port", 993},
                {"status", status},
                {"mailboxes", {{"INBOX", {{"active", 1}}}}}};
}

// Member order matters here: the dialog answerer captures `this` and uses `dialogs` and `answer`,
// so both are declared before it and outlive it. The root window is owned here, while the list is
// only watched.
class BusinessList : public LocalStoreTest {
protected:
    // The steps depend on each other: the session must point at the data folder before its model
    // context is used, and the user must be registered before the record is read back.
    void SetUp() override
    {
        LocalStoreTest::SetUp();
        // The windows read the session: it points at the fixture's data folder.
        Session::reset_for_tests(QString::fromStdString(data_path().string()));
        // The folder has to exist because the download action stops with an error dialog when the
        // user's download location is missing.
        ASSERT_TRUE(std::filesystem::create_directories(dir.path() / "downloads"));
        // The flags given here come back in the list: `dte_filters` combines the filter flag with
        // the export flag kept under "security", and `dte_processing` is what a synchronisation
        // hands over.
        JsonReaderUserModel users(session().model_context(), text());
        ASSERT_TRUE(
            users
                .register_user(Json{{"username", "ana"},
                                    {"password", "Clave#Segura2026"},
                                    {"language", "es"},
                                    {"download_location", (dir.path() / "downloads").string()},
                                    {"dte_filters", {{"include_test_environment", 1}}},
                                    {"dte_processing", {{"use_email_date_as_reference", 1}}},
                                    {"security", {{"questions", Json::array()}, {"export_decrypted_downloads", 1}}}})
                .is_ok());
        // The id is worked out from the user name, and the record is then read from the store, so
        // the list gets the stored form and not the literal above.
        user = JsonReaderUserModel::user_id_for("ana");
        session().set_user_id(user);
        record = users.get_user(user);
        root = std::make_unique<RootWindowContext>();
        // The translations are in place before the view is built, since the tests compare its
        // texts with Spanish literals.
        root->translation_model = std::make_shared<TranslationsModel>("es", false, data_path());
        root->show();
        // Offline is the default: the probe aims at loopback port 1, where no server is started,
        // and gives up after 300 ms. A test that needs a connection starts a loopback server and
        // sets the probe to its port.
        UtilsModel::set_connectivity_probe(ConnectivityProbe{"127.0.0.1", 1, std::chrono::milliseconds(300)});
    }
    Session& session() { return Session::instance(); }
    void TearDown() override
    {
        session().set_user_id(std::nullopt);
        // This only empties the watching pointer and deletes nothing; the window itself goes with
        // the next line, while the data folder of the base fixture still exists.
        list.clear();
        root.reset();
        // The probe is static, so without this reset the next test in the process would inherit
        // this one's port and timeout.
        UtilsModel::set_connectivity_probe(ConnectivityProbe{});
        LocalStoreTest::TearDown();
    }

    // Registers one business whose document number is also its id: "2345671" is found later as
    // BigInt(2345671). A failed assertion leaves only this helper, so the calling test goes on.
    void add_business(const std::string& legal, const std::string& trade, const std::string& nrc,
                      Json accounts = Json::object(), const std::string& service_key = {})
    {
        // The explicit array keeps the single document a list of one object. The theme is the same
        // for every business and is expected back unchanged when a workspace opens.
        Json business{
            {"business_information",
             {{"name_legal", legal}, {"name_business", trade}, {"email_accounts", std::move(accounts)}}},
            {"documents",
             Json::array({{{"document_type", "Registro de IVA"}, {"document_number", nrc}, {"document_name", legal}}})},
            {"theme", {{"name", "darkly"}, {"style", "dark"}}}};
        // An empty key leaves the member out of the record altogether; the workspace request then
        // carries an empty string.
        if (!service_key.empty())
            business["service_key"] = service_key;
        ASSERT_TRUE(JsonReaderBusinessModel(session().model_context(), text()).register_business(business, nrc).ok);
    }

    // Builds the view from the record read during set up. Rows, and the dialog about a damaged
    // record, are present as soon as it returns, without a turn of the event loop.
    JsonReaderUserBusinessView* open_list()
    {
        list = new JsonReaderUserBusinessView(root.get(), record, session());
        return list;
    }
    QTreeWidget* tree() const { return list->treeview_table_user_business; }
    // The placeholder standing in for the empty list, or nothing.
    QFrame* empty_state() const { return root->findChild<QFrame*>(QStringLiteral("empty_state")); }
    // Goes through the current item, as a user's click would, so the view's own selection handling
    // runs. The id must be a decimal number, since the parsed result is dereferenced at once.
    void select(const std::string& id)
    {
        QTreeWidgetItem* row = list->row_of(*BigInt::from_string(id));
        ASSERT_TRUE(row);
        tree()->setCurrentItem(row);
    }
    // Reads the third column, which shows the id, from top to bottom, so the result reflects the
    // current sort order and not the order in the store.
    QStringList ids() const
    {
        QStringList out;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            out << tree()->topLevelItem(i)->text(2);
        return out;
    }

    // Every dialog is kept in the order it was asked, questions included, so the indexes in the
    // tests count both questions and plain messages.
    std::vector<DialogRequest> dialogs;
    // The button given to questions; other dialogs get "OK". It is read when a dialog appears, so
    // a test can change it between two calls.
    QString answer = QStringLiteral("Sí");
    ScopedDialogAnswerer answerer{[this](const DialogRequest& r) -> std::optional<QString> {
        dialogs.push_back(r);
        return r.kind == DialogRequest::Kind::Question ? answer : QStringLiteral("OK");
    }};
    // Stands in for the windows the list opens and keeps what each was asked for, which is how the
    // tests see the options handed over.
    FakeShellWindows windows;
    BigInt user;
    Json record;
    std::unique_ptr<RootWindowContext> root;
    // Becomes null by itself when the view is destroyed, so it never dangles after the root window
    // goes.
    QPointer<JsonReaderUserBusinessView> list;
};

}  // namespace

// Sorting is checked with ids of different lengths, where text order and number order disagree.
TEST_F(BusinessList, ListsTheUsersBusinessesAndSortsTheirColumnsAsText)
{
    add_business("Zeta S.A.", "Zeta", "10");
    add_business("Alfa S.A.", "Alfa", "9");
    add_business("Alfa S.A.", "Beta", "100");
    open_list();
    EXPECT_EQ(root->windowTitle(), "Empresas del Usuario");
    // No workspace has been opened yet, so the root names no business.
    EXPECT_EQ(root->json_reader_dte_business_doc_id, std::nullopt);
    EXPECT_EQ(ids(), (QStringList{"10", "9", "100"}));  // the store's order
    EXPECT_EQ(tree()->headerItem()->text(0), "Nombre Legal");
    EXPECT_EQ(list->tooltip_treeview, "Haz doble clic en una empresa para abrirla");
    EXPECT_FALSE(empty_state());
    // The third flag was not in the registered user, so it falls back to 0; the other two come
    // from different sections of the record.
    EXPECT_EQ(
        list->dte_filters,
        (Json{{"include_test_environment", 1}, {"export_decrypted_downloads", 1}, {"enable_detailed_email_logs", 0}}));

    // Ids compare as text; a first click sorts up, the next one down; ties go by id.
    tree()->header()->sectionClicked(2);
    // "10" comes before "100" because it is its prefix, and both come before "9" because '1' sorts
    // before '9'. As numbers, 9 would be first.
    EXPECT_EQ(ids(), (QStringList{"10", "100", "9"}));
    tree()->header()->sectionClicked(2);
    EXPECT_EQ(ids(), (QStringList{"9", "100", "10"}));
    tree()->header()->sectionClicked(0);
    // A click on another column starts upwards again. The two "Alfa S.A." rows stood as 9, 100
    // before it, so finding 100 first shows that the id breaks the tie and not the previous order.
    EXPECT_EQ(ids(), (QStringList{"100", "9", "10"}));
    // The selection survives a sort.
    select("9");
    list->sort_treeview_column(1, false);
    EXPECT_EQ(list->selected_business, BigInt(9));
    EXPECT_EQ(tree()->selectedItems().front()->text(2), "9");
}

// Covers the change from placeholder to table, which happens inside the insertion that the
// registration window calls.
TEST_F(BusinessList, AUserWithoutBusinessesSeesTheEmptyStateUntilTheFirstIsRegistered)
{
    open_list();
    root->resize(1000, 700);
    QFrame* empty = empty_state();
    ASSERT_TRUE(empty);
    // Visibility in Qt also depends on the parents. The root was shown during set up, so a hidden
    // tree here means the list hid it.
    EXPECT_FALSE(tree()->isVisible());
    EXPECT_EQ(empty->findChild<QLabel*>("empty_state_message")->text(), "Debes crear una empresa antes de continuar.");
    EXPECT_EQ(list->tooltip_treeview, "Debes crear una empresa antes de continuar.");
    ASSERT_TRUE(root->onboarding_controller == nullptr);

    // The registration window reports the first business.
    JsonReaderUserModel users(session().model_context(), text());
    // The controller works on the same user model and record as the test, so the flag it saves can
    // be read back through `users` below.
    auto holder = std::make_shared<OnboardingController>(session().model_context(), users, text(), record);
    root->onboarding_controller = holder;
    // The first insertion does several things at once: it adds the row, removes the placeholder,
    // shows the tree, changes the tooltip and sets the onboarding flag.
    list->insert_treeview_table_user_business("Café Río", "Río", BigInt(123));
    list->insert_treeview_table_user_business("Otro", "Otro", BigInt(123));  // the same id: unchanged
    EXPECT_EQ(ids(), (QStringList{"123"}));
    EXPECT_EQ(tree()->topLevelItem(0)->text(0), "Café Río");
    EXPECT_FALSE(empty_state());
    EXPECT_TRUE(tree()->isVisible());
    EXPECT_EQ(list->tooltip_treeview, "Haz doble clic en una empresa para abrirla");
    // Checked twice on purpose: once in the controller and once in the user record read from the
    // store, to see that the flag was also saved.
    EXPECT_TRUE(root->onboarding_controller->get_flag("has_created_business"));
    EXPECT_EQ(users.get_user(user)["onboarding"]["has_created_business"], true);
}

// The create button needs no selection, while the row actions stay hidden until a valid row is
// selected.
TEST_F(BusinessList, SelectingARowShowsItsActionsAndOddRowIdsAreRefused)
{
    add_business("Alfa S.A.", "Alfa", "2345671");
    open_list();
    EXPECT_TRUE(list->btn_create_businesses->isVisible());
    for (QWidget* w :
         {static_cast<QWidget*>(list->btn_download_json_files_email.data()),
          static_cast<QWidget*>(list->btn_synchronize.data()), static_cast<QWidget*>(list->lbl_sync_help.data())})
        EXPECT_FALSE(w->isVisible());
    select("2345671");
    EXPECT_EQ(list->selected_business, BigInt(2345671));
    EXPECT_TRUE(list->btn_download_json_files_email->isVisible());
    EXPECT_TRUE(list->btn_synchronize->isVisible());
    EXPECT_TRUE(list->lbl_sync_help->isVisible());

    LogCapture logs;
    // The tree takes ownership of this row. It is added while a valid business is selected, so the
    // empty selection below shows that the old id was dropped and not kept.
    auto* odd = new QTreeWidgetItem(QStringList{"x", "y", "z"});
    // The view takes the id from this role and not from the visible columns: the logged value is
    // '12a', although the id column shows "z".
    odd->setData(0, JsonReaderUserBusinessView::ID_ROLE, "12a");
    tree()->addTopLevelItem(odd);
    tree()->setCurrentItem(odd);
    EXPECT_FALSE(list->selected_business);
    EXPECT_TRUE(logs.contains("Unexpected treeview item id format: '12a'"));
    tree()->clearSelection();
    EXPECT_FALSE(list->selected_business);
}

// Each stage satisfies one more condition, so the message that appears tells which check stopped
// the download. The order of the stages therefore matters.
TEST_F(BusinessList, TheDownloadChecksInternetThenFolderThenAccounts)
{
    add_business("Alfa S.A.", "Alfa", "2345671", Json{{"a@example.com", account("a@example.com")}});
    add_business("Beta S.A.", "Beta", "7654321");
    open_list();
    list->download_json_files_from_email();  // nothing selected: nothing at all
    EXPECT_TRUE(dialogs.empty());

    select("2345671");
    // Still offline: the refusal is a passing notice without sound or icon, and neither a dialog
    // nor an insert window follows.
    list->download_json_files_from_email();
    auto toasts = root->findChildren<AccessibleToast*>();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0]->title, "Info");
    EXPECT_EQ(toasts[0]->message, "No hay conexión a Internet.");
    EXPECT_EQ(toasts[0]->duration, 4500);
    EXPECT_FALSE(toasts[0]->play_sound);
    EXPECT_TRUE(toasts[0]->icon.isEmpty());
    EXPECT_TRUE(windows.insert_requests.empty());
    EXPECT_TRUE(dialogs.empty());

    // The server must stay alive for the rest of the test, as the probe now connects to its port;
    // from here the internet check passes.
    LoopbackHttpServer online;
    UtilsModel::set_connectivity_probe(ConnectivityProbe{"127.0.0.1", online.port(), std::chrono::seconds(1)});
    // Kept aside because the view's own field is pointed at a missing folder, then put back so
    // that the later steps get past the folder check.
    const QString folder = list->download_location;
    list->download_location = QString::fromStdString((dir.path() / "gone").string());
    list->download_json_files_from_email();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, DialogRequest::Kind::Error);
    EXPECT_EQ(dialogs[0].message, list->download_location + " no existe");
    list->download_location = folder;

    // This business was registered without accounts, so with internet and folder in order the last
    // check is the one that refuses.
    select("7654321");
    list->download_json_files_from_email();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].title, "Sin correos activos");
    EXPECT_TRUE(windows.insert_requests.empty());

    select("2345671");
    // The last step goes through the button, which shows that it leads to the same download as the
    // direct calls above.
    list->btn_download_json_files_email->click();
    ASSERT_EQ(windows.insert_requests.size(), 1u);
    const InsertFilesOptions& options = windows.insert_requests[0];
    EXPECT_TRUE(options.from_email);
    EXPECT_FALSE(options.synchronizer);
    EXPECT_EQ(options.business_id, BigInt(2345671));
    EXPECT_EQ(options.download_location, folder.toStdString());
    EXPECT_TRUE(options.emails_data.contains("a@example.com"));  // plain downloads: keyed by address
    EXPECT_EQ(options.business_documents.entries().size(), 1u);
    EXPECT_EQ(options.dte_filters, list->dte_filters);
    // The processing settings travel only with a synchronisation; a plain download leaves them
    // unset.
    EXPECT_FALSE(options.dte_processing);
    EXPECT_EQ(windows.insert_windows[0]->window()->parentWidget(), list->main_frame);
}

// The probe keeps its offline setting from set up during the whole test, so a synchronisation that
// asked for internet would fail here.
TEST_F(BusinessList, TheSynchronisationNeedsNoInternetButAnEarlierDownload)
{
    add_business("Alfa S.A.", "Alfa", "2345671",
                 Json{{"a@example.com", account("a@example.com")}, {"b@example.com", account("b@example.com")}});
    open_list();
    select("2345671");
    list->synchronize_json_files_from_email();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Sin correos para sincronizar");
    EXPECT_EQ(dialogs[0].message, "Debes realizar al menos una descarga de correo antes de sincronizar.");

    ASSERT_TRUE(
        JsonReaderUserModel(session().model_context(), text(), true).make_match_user_email("b@example.com", user));
    list->btn_synchronize->click();
    ASSERT_EQ(windows.insert_requests.size(), 1u);
    const InsertFilesOptions& options = windows.insert_requests[0];
    EXPECT_TRUE(options.synchronizer);
    EXPECT_EQ(options.transaction_type, "sales");
    EXPECT_FALSE(options.update_dte_view);
    EXPECT_EQ(options.emails_data.size(), 1u);
    EXPECT_TRUE(options.emails_data.contains("b@example.com"));
    // Has to hold before the next line dereferences it.
    ASSERT_TRUE(options.dte_processing);
    EXPECT_EQ(*options.dte_processing, list->dte_processing);
}

// A request without an id means a new business, and one with an id means editing that business.
// Both share the same single window.
TEST_F(BusinessList, OneRegistrationWindowAtATime)
{
    add_business("Alfa S.A.", "Alfa", "2345671");
    open_list();
    list->btn_create_businesses->click();
    ASSERT_TRUE(list->create_menu);
    const auto entries = list->create_menu->actions();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]->text(), "Crear manualmente");
    entries[0]->trigger();
    ASSERT_EQ(windows.register_requests.size(), 1u);
    EXPECT_EQ(windows.register_requests[0], std::nullopt);

    // Modify from the row menu while it is open: the open one comes to the front.
    select("2345671");
    list->open_business_menu(QPoint(10, 10));
    ASSERT_TRUE(list->menu);
    // The action is found by its object name, so the test does not depend on the translated text.
    // The request count stays at 1 because no second window is made.
    list->menu->findChild<QAction*>("modify_business")->trigger();
    EXPECT_EQ(windows.register_requests.size(), 1u);
    EXPECT_TRUE(windows.registrations[0]->window()->isVisible());

    windows.registrations[0]->close_window();
    // Deferred deletions are not delivered by themselves outside a running event loop, so they are
    // sent by hand. The second pass takes those posted during the first.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Once the closed window is gone the view no longer holds it, which is what lets the next call
    // open a new one.
    EXPECT_FALSE(list->register_business_view_instance);
    list->open_register_business_view(BigInt(2345671));
    ASSERT_EQ(windows.register_requests.size(), 2u);
    EXPECT_EQ(windows.register_requests[1], BigInt(2345671));
}

TEST_F(BusinessList, TheRowMenuOpensOnRightMiddleAndControlClick)
{
    add_business("Alfa S.A.", "Alfa", "2345671");
    add_business("Beta S.A.", "Beta", "7654321");
    open_list();
    root->resize(1000, 700);
    // Lets the resized window lay itself out, so that the row rectangle read below is the final
    // one.
    QApplication::processEvents();
    // Item views receive mouse events on their viewport, and the row rectangle is in viewport
    // coordinates as well.
    QWidget* viewport = tree()->viewport();
    const QPoint second = tree()->visualItemRect(tree()->topLevelItem(1)).center();
    for (auto [button, modifiers] : {std::pair{Qt::RightButton, Qt::KeyboardModifiers(Qt::NoModifier)},
                                     std::pair{Qt::MiddleButton, Qt::KeyboardModifiers(Qt::NoModifier)},
                                     std::pair{Qt::LeftButton, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        // Clearing the selection each time means the id checked below can only come from the click
        // itself.
        tree()->clearSelection();
        // With the previous menu deleted, a menu found after the click must be a new one. In the
        // first round there is none, and deleting null does nothing.
        delete list->menu.data();
        mouse_event(viewport, QEvent::MouseButtonPress, second, button, modifiers);
        ASSERT_TRUE(list->menu) << button;
        EXPECT_EQ(list->selected_business, BigInt(7654321));
        QStringList texts;
        for (QAction* a : list->menu->actions())
            texts << a->text();
        EXPECT_EQ(texts, (QStringList{QStringLiteral("\U0001F4DD Modificar Empresa"),
                                      QStringLiteral("\U0001F4E5 Descargar JSON desde Email"),
                                      QStringLiteral("\U0001F501 Sincronizar"),
                                      QStringLiteral("\U0001F5D1 Eliminar Empresa")}));
        list->menu->close();
    }
    // Below the rows with nothing selected: no menu.
    tree()->clearSelection();
    delete list->menu.data();
    // Three pixels above the lower edge of the viewport, far below the two rows in a window 700
    // high.
    mouse_event(viewport, QEvent::MouseButtonPress, {5, viewport->height() - 3}, Qt::RightButton);
    EXPECT_FALSE(list->menu);
}

TEST_F(BusinessList, OpeningAWorkspaceHandsOverTheBusinessAndTheRootForgetsItWhenItCloses)
{
    // Only this business has a service key, so the test sees both the key handed over and the
    // empty string used when there is none.
    add_business("Alfa S.A.", "Alfa", "2345671", Json::object(), "svc-key-1");
    add_business("Beta S.A.", "Beta", "7654321");
    open_list();
    select("2345671");
    key_click(tree(), Qt::Key_Return);
    ASSERT_EQ(windows.workspace_requests.size(), 1u);
    const auto& request = windows.workspace_requests[0];
    EXPECT_EQ(request.business.business_id, BigInt(2345671));
    EXPECT_EQ(request.business.user_id, user);
    EXPECT_EQ(request.business.name_legal, "Alfa S.A.");
    EXPECT_EQ(request.business.name_business, "Alfa");
    EXPECT_EQ(request.business.display_business_id, "2345671");
    EXPECT_EQ(request.business.primary_document_type, "Registro de IVA");
    // The documents are keyed by their number, which here equals the business id.
    EXPECT_TRUE(request.business.business_documents.contains("2345671"));
    EXPECT_EQ(request.business.service_key, "svc-key-1");
    EXPECT_EQ(request.theme, (Json{{"name", "darkly"}, {"style", "dark"}}));
    EXPECT_EQ(request.dte_filters, list->dte_filters);
    EXPECT_EQ(root->json_reader_dte, windows.workspaces[0]);
    EXPECT_EQ(root->json_reader_dte_business_doc_id, BigInt(2345671));

    // A double click opens another; the root names the last one.
    root->resize(1000, 700);
    QApplication::processEvents();
    QTreeWidgetItem* beta = list->row_of(BigInt(7654321));
    // Emitting the signal with the row itself avoids depending on screen coordinates and double
    // click timing.
    emit tree()->itemDoubleClicked(beta, 0);
    ASSERT_EQ(windows.workspace_requests.size(), 2u);
    EXPECT_EQ(windows.workspace_requests[1].business.service_key, "");
    EXPECT_EQ(root->json_reader_dte, windows.workspaces[1]);

    windows.workspaces[1]->window()->close();  // its close box runs its close routine
    EXPECT_EQ(windows.closes.back(), "workspace 7654321 widgets=yes");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Only the window is forgotten: the business id stays at the last one opened. Code that asks
    // whether a workspace is open must therefore look at the window and not at the id.
    EXPECT_FALSE(root->json_reader_dte);
    EXPECT_EQ(root->json_reader_dte_business_doc_id, BigInt(7654321));
}

// A damaged business record is told with its file: the list still shows the
// other businesses, and opening one whose documents no longer decipher says
// why instead of doing nothing.
TEST_F(BusinessList, DamagedBusinessesAreToldWithTheirFile)
{
    add_business("Alfa S.A.", "Alfa", "2345671");
    add_business("Beta S.A.", "Beta", "7654321");
    const auto file = data_path() / "tenantdb.json";
    Json doc = read_json(file);
    // Text takes the place of the object, so this record cannot be read while its neighbour stays
    // intact.
    doc["_business"]["7654321"] = "Beta";
    test::write_file(file, JsonUtils::dump(doc, JsonUtils::Form::Store));
    // The file was changed behind the store's back; without this the cached document could be used
    // and the damage would go unseen.
    EnhancedDocumentStore::clear_cache();
    open_list();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, DialogRequest::Kind::Error);
    EXPECT_TRUE(dialogs[0].message.contains(QString::fromStdString(file.string()))) << dialogs[0].message.toStdString();
    EXPECT_EQ(ids(), (QStringList{"2345671"}));

    doc = read_json(file);
    std::string data = doc["_business"]["2345671"]["documents"]["data"];
    // Changes one character and keeps the length. Choosing between 'A' and 'B' by the present
    // value guarantees a real difference.
    data[5] = data[5] == 'A' ? 'B' : 'A';
    doc["_business"]["2345671"]["documents"]["data"] = data;
    test::write_file(file, JsonUtils::dump(doc, JsonUtils::Form::Store));
    EnhancedDocumentStore::clear_cache();
    // The row is still there from before the damage, so the failure appears only when the business
    // is opened.
    select("2345671");
    key_click(tree(), Qt::Key_Return);
    EXPECT_TRUE(windows.workspace_requests.empty());
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].kind, DialogRequest::Kind::Error);
    EXPECT_TRUE(dialogs[1].message.contains(QString::fromStdString(file.string())));
}

// Goes through the whole deletion: refused while windows are open, declined, then confirmed.
TEST_F(BusinessList, ABusinessInUseIsNotDeleted)
{
    add_business("Alfa S.A.", "Alfa", "2345671", Json{{"a@example.com", account("a@example.com")}});
    add_business("Beta S.A.", "Beta", "7654321");
    open_list();
    // Its workspace, then another business's: the first still counts.
    select("2345671");
    list->open_json_reader_dte_view();
    select("7654321");
    list->open_json_reader_dte_view();
    // The id is passed explicitly, so the window edits this business although the other one is
    // selected.
    list->open_register_business_view(BigInt(2345671));
    // The downloads need the connection, and the account match further down is what lets the
    // synchronisation through.
    LoopbackHttpServer online;
    UtilsModel::set_connectivity_probe(ConnectivityProbe{"127.0.0.1", online.port(), std::chrono::seconds(1)});
    ASSERT_TRUE(
        JsonReaderUserModel(session().model_context(), text(), true).make_match_user_email("a@example.com", user));
    select("2345671");
    // Two downloads and one synchronisation give three windows, but the refusal names the download
    // once: repeated operations are not listed twice.
    list->download_json_files_from_email();
    list->synchronize_json_files_from_email();
    list->download_json_files_from_email();
    ASSERT_EQ(windows.insert_windows.size(), 3u);

    list->delete_business();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Eliminar Empresa");
    EXPECT_EQ(dialogs[0].message,
              "No se puede eliminar la empresa mientras hay operaciones en curso.\n\nOperaciones activas: "
              "Modificar Empresa, Lector JSON, Descargar JSON desde Email, Sincronizar");

    for (const auto& w : windows.insert_windows)
        w->close_window();
    windows.registrations[0]->close_window();
    // Only the first workspace is closed; the one of the other business stays open for the check
    // that it does not block this deletion.
    windows.workspaces[0]->close_window();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(list->_collect_active_business_operations(BigInt(2345671)).isEmpty());
    EXPECT_TRUE(list->_active_insert_views.empty());  // closed ones are dropped
    // The open workspace of the other business blocks only that one.
    EXPECT_EQ(list->_collect_active_business_operations(BigInt(7654321)), QStringList{"Lector JSON"});

    // Asked first: no leaves everything as it was.
    answer = "No";
    list->delete_business();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].kind, DialogRequest::Kind::Question);
    EXPECT_EQ(dialogs[1].message,
              "¿Estás seguro de que deseas eliminar esta empresa? Esta acción no se puede deshacer.");
    EXPECT_TRUE(list->json_reader_business_model->get_business(BigInt(2345671)));
    EXPECT_TRUE(list->row_of(BigInt(2345671)));

    answer = QStringLiteral("Sí");
    list->delete_business();
    // Four in all: the refusal, the question answered no, the question answered yes, and the
    // success message.
    ASSERT_EQ(dialogs.size(), 4u);
    EXPECT_EQ(dialogs[3].title, "Éxito");
    EXPECT_EQ(dialogs[3].message, "Empresa eliminada con éxito");
    // A new model reads the store, so the result does not rest on what the list's own model may
    // still hold.
    EXPECT_FALSE(JsonReaderBusinessModel(session().model_context(), text()).get_business(BigInt(2345671)));
    EXPECT_FALSE(list->row_of(BigInt(2345671)));
    EXPECT_FALSE(list->selected_business);
    EXPECT_FALSE(list->btn_download_json_files_email->isVisible());
    EXPECT_FALSE(list->lbl_sync_help->isVisible());
}

TEST_F(BusinessList, WhatsNewOpensOnceForTheInstalledReleaseAndClearsTheRequest)
{
    struct Opened {
        QString version;
        Json change_log;
        QString release_type;
    };
    std::vector<Opened> opened;
    root->open_changelog = [&](const QString& version, const Json& change_log, const QString& release_type) {
        opened.push_back({version, change_log, release_type});
    };
    // Written before the list opens, because building the list is what schedules the delayed check
    // of this file.
    const auto version_json = dir.path() / "version.json";
    write_file(
        version_json,
        R"({"version": "1.2.0", "show_changelog": true, "release_type": "major", "translations_version": "1.2.0"})");
    open_list();
    EXPECT_TRUE(opened.empty());  // one second after the list is built
    ASSERT_TRUE(wait_until([&] { return !opened.empty(); }));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].version, "1.2.0");
    EXPECT_EQ(opened[0].release_type, "major");
    // There is no changelog.json yet, so the window opens with an empty list of changes.
    EXPECT_EQ(opened[0].change_log, Json::array());
    // Rewritten whole with the flag off; the other members keep their order.
    EXPECT_EQ(read_file(version_json),
              "{\n    \"version\": \"1.2.0\",\n    \"show_changelog\": false,\n"
              "    \"release_type\": \"major\",\n    \"translations_version\": \"1.2.0\"\n}");

    // With the flag off nothing opens and the file stays as it is.
    const std::string before = read_file(version_json);
    // Called directly, the check runs at once without the one second delay, so the count can be
    // compared on the next line.
    list->check_and_show_changelog();
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(read_file(version_json), before);

    // The first release not older than the installed one gives its list.
    write_file(version_json, R"({"version": "1.2.0", "show_changelog": true})");
    // With 1.2.0 installed, 1.1.0 is older and skipped, 1.2.1 is newer but not an object and is
    // passed over, and 1.3.0 is taken. 1.4.0 also qualifies but comes later.
    write_file(dir.path() / "changelog.json",
               R"({"1.1.0": {"release_type": "minor", "change_log": ["viejo"]},
                   "1.2.1": "not an object",
                   "1.3.0": {"release_type": "major", "change_log": ["Arreglo", {"description": "Nuevo", "index": 1}, 7]},
                   "1.4.0": {"change_log": ["después"]}})");
    list->check_and_show_changelog();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].version, "1.3.0");
    EXPECT_EQ(opened[1].release_type, "major");
    // Plain text is wrapped as a description, objects pass through with their other members, and
    // the number 7 is dropped.
    EXPECT_EQ(opened[1].change_log,
              (Json::array({{{"description", "Arreglo"}}, {{"description", "Nuevo"}, {"index", 1}}})));

    // Without a window to show it the request stays for later.
    root->open_changelog = nullptr;
    write_file(version_json, R"({"version": "1.2.0", "show_changelog": true})");
    list->check_and_show_changelog();
    // The flag is still on and the text is unchanged, so the notice can be shown at a later check.
    EXPECT_EQ(read_file(version_json), R"({"version": "1.2.0", "show_changelog": true})");

    // A file that does not parse is logged and changes nothing.
    write_file(version_json, "{not json");
    LogCapture logs;
    list->check_and_show_changelog();
    EXPECT_TRUE(logs.contains("Failed to check changelog: "));
    EXPECT_EQ(read_file(version_json), "{not json");
}
