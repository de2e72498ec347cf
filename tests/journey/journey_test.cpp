// The whole job through the real windows of one Merovan process, on the
// window system (xcb) with a window manager, as a person does it: sign-up,
// login, a business with an IMAP account on a real Dovecot, the e-mail
// download, the synchronisation, the workspace, the annexes, About and the
// update check, the profile, logout, the password recovery and the login
// with the new password. After each step it checks that no modal window is
// left behind and the next click reaches its widget, that the window has the
// title and size its Part gives it, that every visible character has a
// glyph, and that no text of the other language's catalogue column shows.
// A failing step is named and leaves a screenshot of the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QFileDialog>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QTableView>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QAction>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "merovan/session.h"
#include "merovan/utils/app/log_manager.h"
#include "merovan/utils/app/tessarin_manager.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/utils/http/http_client.h"
#include "merovan/views/auth/json_reader_forgot_password_view.h"
#include "merovan/views/auth/json_reader_login_view.h"
#include "merovan/views/auth/json_reader_register_user_view.h"
#include "merovan/views/business/json_reader_register_business_view.h"
#include "merovan/views/business/json_reader_user_business_view.h"
#include "merovan/views/annex/annex_sheet_view.h"
#include "merovan/views/widgets/json_reader_search_view.h"
#include "merovan/views/workspace/dte_summary_panel.h"
#include "merovan/views/workspace/json_reader_dte_view.h"
#include "merovan/views/workspace/pdf_view.h"
#include "merovan/views/import/json_reader_insert_files_view.h"
#include "merovan/views/widgets/custom_calendar_popup.h"
#include "merovan/views/widgets/enhanced_date_entry.h"
#include "merovan/views/widgets/enhanced_combobox.h"
#include "merovan/views/program/program_windows.h"
#include "merovan/views/shell/about_of_view.h"
#include "merovan/views/shell/merovan_app.h"
#include "merovan/views/shell/merovan_main_app.h"
#include "merovan/views/widgets/root_window_context.h"
#include "tests/journey/journey_hands.h"
#include "tests/journey/journey_inspector.h"
#include "tests/journey/journey_world.h"

namespace merovan::journey {

namespace {

constexpr const char* USER = "ana.lopez";
constexpr const char* PASSWORD = "Kd9#tq2vLm!x";
constexpr const char* NEW_PASSWORD = "Vr7$mq4Nzp!w";
const char* const ANSWERS[3] = {"la profesora marta de contabilidad", "despacho central de san salvador",
                                "firulais el perro de la casa"};
constexpr const char* OWN_QUESTION = "\u00bfC\u00f3mo se llamaba mi primera mascota?";
constexpr const char* THIRD_QUESTION = "\u00bfEn qu\u00e9 ciudad naci\u00f3 mi abuela materna?";

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

QString output_folder()
{
    const QByteArray named = qgetenv("MEROVAN_JOURNEY_OUTPUT");
    return named.isEmpty() ? QDir::current().filePath(QStringLiteral("journey")) : QString::fromLocal8Bit(named);
}

}  // namespace

class Journey {
public:
    Journey(JourneyWorld& world, MerovanApp& app)
        : world_(world), app_(app), catalogue_(QDir(world.data_folder()).filePath(QStringLiteral("translations.json")))
    {
        QDir().mkpath(output_folder());
        every_shot_ = !qEnvironmentVariableIsEmpty("MEROVAN_JOURNEY_SHOTS");
        // A shorter journey while a step is being looked at.
        stop_after_ = qEnvironmentVariableIntValue("MEROVAN_JOURNEY_STOP_AFTER");
    }

    void run()
    {
        step("start-up: the splash hands over to the login", &Journey::start_up);
        step("sign-up: account page", &Journey::sign_up_account);
        step("sign-up: security questions", &Journey::sign_up_questions);
        step("sign-up: download folder through the folder chooser", &Journey::sign_up_download_folder);
        step("sign-up: personal data", &Journey::sign_up_personal_data);
        step("sign-up: location", &Journey::sign_up_location);
        step("sign-up: font chooser, then save", &Journey::sign_up_font_and_save);
        step("login: the business list", &Journey::log_in);
        step("business: the registration window and its identity", &Journey::business_identity);
        step("business: documents", &Journey::business_documents);
        step("business: an IMAP account on the Dovecot (STARTTLS)", &Journey::business_mail_account);
        step("business: the listing of the account's mailboxes", &Journey::business_mailboxes);
        step("business: save, and the business in the list", &Journey::business_save);
        step("download: the e-mail download of March 2025", &Journey::download);
        step("download: the downloads tree and the window closed", &Journey::download_close);
        step("synchronisation: the download folder into the store", &Journey::synchronise);
        step("workspace: the period tree", &Journey::workspace_open);
        step("workspace: the month's sales and their headings", &Journey::workspace_month);
        step("workspace: sorted by amount", &Journey::workspace_sort);
        step("workspace: a DTE's JSON and PDF", &Journey::workspace_content);
        step("workspace: the search", &Journey::workspace_search);
        step("workspace: the month dashboard", &Journey::workspace_dashboard);
        step("workspace: the status query of a purchase", &Journey::workspace_status);
        step("workspace: a purchase moved to April", &Journey::workspace_move);
        step("workspace: the month's Excel export", &Journey::workspace_export);
        step("annex: the purchases annex opens", &Journey::annex_purchases);
        step("annex: a cell edited, CSV and XLSX exported", &Journey::annex_edit_and_export);
        step("annex: the sales to taxpayers annex", &Journey::annex_sales);
        step("About, and the update check from it", &Journey::about_and_update);
        step("profile: the language becomes English, and the logout it brings", &Journey::profile_to_english);
        step("recovery (English): user name and arithmetic question", &Journey::recovery_start);
        step("recovery (English): the security questions", &Journey::recovery_questions);
        step("recovery (English): the new password", &Journey::recovery_new_password);
        step("login (English) with the new password", &Journey::log_in_again);
        step("logout (English): the keyboard in the user name", &Journey::log_out);
    }

private:
    using StepFn = void (Journey::*)();

    // --- the runner --------------------------------------------------------

    void step(const char* name, StepFn fn)
    {
        if (stopped_ || (stop_after_ > 0 && number_ >= stop_after_))
            return;
        ++number_;
        current_ = name;
        expect_ = {};
        const int failures_before = failure_count();
        std::printf("[journey] %02d %s\n", number_, name);
        std::fflush(stdout);
        {
            SCOPED_TRACE(std::string("journey step ") + std::to_string(number_) + ": " + name);
            (this->*fn)();
            if (::testing::Test::HasFatalFailure()) {
                stopped_ = true;
            } else {
                report(inspector().no_modal_window(expect_), "modal window");
                report(inspector().title_and_size(expect_), "title and size");
                report(inspector().glyphs(), "glyphs");
                report(inspector().language(language_, nullptr, allowed_), "language");
                probe_click();
            }
        }
        if (failure_count() > failures_before || every_shot_)
            screenshot(failure_count() > failures_before);
    }

    int failure_count() const
    {
        const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        int failed = 0;
        for (int i = 0; i < result->total_part_count(); ++i)
            if (result->GetTestPartResult(i).failed())
                ++failed;
        return failed;
    }

    void report(const std::vector<std::string>& failures, const char* check)
    {
        for (const std::string& failure : failures)
            ADD_FAILURE() << "[" << current_ << "] " << check << ": " << failure;
    }

    // The next click reaches the window: a press on a plain label of it.
    void probe_click()
    {
        if (!expect_.window || expect_.modal_left_open)
            return;
        QWidget* window = expect_.window();
        if (!window)
            return;
        window = window->window();
        QLabel* target = nullptr;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->visibleRegion().isEmpty() || label->cursor().shape() != Qt::ArrowCursor ||
                label->text().size() < 6 || label->text().contains(QLatin1Char('?')) || label->openExternalLinks())
                continue;
            target = label;
            break;
        }
        if (!target)
            return;
        if (!hands_.click(target))
            ADD_FAILURE() << "[" << current_ << "] modal window: a click on \"" << target->text().toStdString()
                          << "\" of \"" << window->windowTitle().toStdString() << "\" does not reach it";
    }

    void screenshot(bool failed)
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QString name = QStringLiteral("%1/%2-%3.png")
                                 .arg(output_folder())
                                 .arg(number_, 2, 10, QLatin1Char('0'))
                                 .arg(QString::fromUtf8(current_).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")),
                                                                          QStringLiteral("-")));
        if (screen && screen->grabWindow(0).save(name) && failed)
            std::printf("[journey] step %02d failed; the screen is in %s\n", number_, name.toLocal8Bit().constData());
    }

    Inspector inspector() const { return Inspector(catalogue_); }

    // The checks of a modal window while it is open (its own texts).
    void inspect_modal(QWidget* modal)
    {
        report(inspector().glyphs(modal), "glyphs (modal window)");
        report(inspector().language(language_, modal, allowed_), "language (modal window)");
    }

    // Answers the next modal window with a button, after its checks; the
    // message it shows must hold the given text.
    void answer_next(const QString& button, const QString& message_holds = {})
    {
        hands_.on_next_modal([this, button, message_holds](QWidget* modal) {
            inspect_modal(modal);
            if (!message_holds.isEmpty()) {
                bool found = false;
                for (QLabel* label : modal->findChildren<QLabel*>())
                    found = found || label->text().contains(message_holds);
                EXPECT_TRUE(found) << "[" << current_ << "] the window \"" << modal->windowTitle().toStdString()
                                   << "\" does not say \"" << message_holds.toStdString() << "\"";
            }
            if (!hands_.press(modal, button)) {
                ADD_FAILURE() << "[" << current_ << "] the window \"" << modal->windowTitle().toStdString()
                              << "\" has no button \"" << button.toStdString() << "\" (it has: "
                              << Hands::button_texts(modal).join(QStringLiteral(", ")).toStdString() << ")";
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
            }
        });
    }

    void expect_window(std::function<QWidget*()> window, const QString& title, StepWindow::Size size,
                       QSize fixed = {})
    {
        expect_.window = std::move(window);
        expect_.title = title;
        expect_.size = size;
        expect_.fixed = fixed;
    }

    QString text(const char* key) const { return catalogue_.text(language_, QString::fromLatin1(key)); }
    RootWindowContext* root() const { return app_.root; }
    JsonReaderLoginView* login_view() const { return root() ? root()->json_reader_login_view.data() : nullptr; }
    JsonReaderRegisterUserView* sign_up_view() const
    {
        return root() ? root()->findChild<JsonReaderRegisterUserView*>() : nullptr;
    }

    void click_next(JsonReaderRegisterBaseView* view)
    {
        ASSERT_TRUE(view->button_next && view->button_next->isVisible()) << "no \"Siguiente\" on the page";
        ASSERT_TRUE(hands_.click(view->button_next)) << "\"Siguiente\" does not take the click";
    }

    // --- the steps -----------------------------------------------------------

    void start_up()
    {
        ASSERT_TRUE(catalogue_.loaded()) << "the catalogue was not written into the data folder";
        ASSERT_TRUE(Hands::wait_until([&] { return login_view() && root()->isVisible(); }, 60s))
            << "no login view after the splash";
        ASSERT_TRUE(Hands::wait_until([&] { return root()->windowHandle() && root()->windowHandle()->isExposed(); }));
        Hands::pause(1200ms);  // the login is brought to the front for a second
        EXPECT_EQ(QApplication::focusWidget(), login_view()->entry_username.data()) << "the user name has no focus";
        expect_window([this] { return root(); }, text("title_login"), StepWindow::Size::Fixed, QSize(600, 280));
    }

    void sign_up_account()
    {
        ASSERT_TRUE(hands_.click(login_view()->button_signin));
        ASSERT_TRUE(Hands::wait_until([&] { return sign_up_view() != nullptr; }));
        JsonReaderRegisterUserView* view = sign_up_view();
        ASSERT_TRUE(Hands::wait_until([&] { return view->entry_username->isVisible(); }));
        Hands::pause(500ms);  // the window manager's answer to the maximise
        hands_.type_into(view->entry_username, q(USER));
        hands_.type_into(view->entry_password, q(PASSWORD));
        hands_.type_into(view->entry_confirm_password, q(PASSWORD));
        for (const auto& [rule, label] : view->requirement_labels)
            EXPECT_TRUE(label->text().startsWith(QString::fromUtf8("\u2705"))) << rule << ": " << label->text().toStdString();
        EXPECT_EQ(view->combobox_language->currentText(), QStringLiteral("Espa\u00f1ol"));
        expect_window([this] { return root(); }, text("title_register_user"), StepWindow::Size::Maximised);
    }

    void sign_up_questions()
    {
        JsonReaderRegisterUserView* view = sign_up_view();
        click_next(view);
        ASSERT_TRUE(Hands::wait_until([&] { return view->security_questions_form && view->security_questions_form->isVisible(); }));
        Hands::pause(200ms);
        EXPECT_EQ(QApplication::focusWidget(), view->answer_entries[0].data()) << "the first answer has no cursor";
        ASSERT_TRUE(hands_.choose(view->question_comboboxes[0], view->predefined_questions[0]));
        ASSERT_TRUE(hands_.choose(view->question_comboboxes[1], view->custom_question_option));
        hands_.type_into(view->question_comboboxes[1], q(OWN_QUESTION));
        hands_.type_into(view->question_fields[2], q(THIRD_QUESTION));
        for (int i = 0; i < 3; ++i)
            hands_.type_into(view->answer_entries[i], q(ANSWERS[i]));
        expect_window([this] { return root(); }, text("title_register_user"), StepWindow::Size::Maximised);
    }

    void sign_up_download_folder()
    {
        JsonReaderRegisterUserView* view = sign_up_view();
        click_next(view);
        ASSERT_TRUE(Hands::wait_until([&] { return view->download_settings_form && view->download_settings_form->isVisible(); }));
        QPushButton* browse = nullptr;
        for (QPushButton* b : view->download_settings_form->findChildren<QPushButton*>())
            if (b->isVisible())
                browse = b;
        ASSERT_TRUE(browse) << "no folder button";
        const QString chosen = world_.home_folder();
        hands_.on_next_modal([this, chosen](QWidget* modal) {
            inspect_modal(modal);
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_TRUE(dialog) << "the folder button opened " << modal->metaObject()->className();
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            hands_.type_into(name, chosen);
            hands_.key(name, Qt::Key_Return);
            if (dialog->isVisible())
                hands_.press(dialog, QStringLiteral("Choose"));
        });
        ASSERT_TRUE(hands_.click(browse));
        EXPECT_TRUE(hands_.modals_handled()) << "no folder chooser";
        EXPECT_EQ(view->entry_download_location->text(), QDir(chosen).filePath(QStringLiteral("Downloads")));
        expect_window([this] { return root(); }, text("title_register_user"), StepWindow::Size::Maximised);
    }

    void sign_up_personal_data()
    {
        JsonReaderRegisterUserView* view = sign_up_view();
        click_next(view);
        ASSERT_TRUE(Hands::wait_until([&] { return view->personal_data_form.frame && view->personal_data_form.frame->isVisible(); }));
        hands_.type_into(view->personal_data_form.widgets.at(QStringLiteral("names")), QStringLiteral("Ana"));
        hands_.type_into(view->personal_data_form.widgets.at(QStringLiteral("surnames")), QStringLiteral("L\u00f3pez"));
        hands_.type_into(view->personal_data_form.widgets.at(QStringLiteral("cellphone_number")), QStringLiteral("7777-1234"));
        hands_.type_into(view->personal_data_form.widgets.at(QStringLiteral("email")), QStringLiteral("ana@laespiga.example"));
        expect_window([this] { return root(); }, text("title_register_user"), StepWindow::Size::Maximised);
    }

    void sign_up_location()
    {
        JsonReaderRegisterUserView* view = sign_up_view();
        click_next(view);
        ASSERT_TRUE(Hands::wait_until([&] { return view->combobox_department && view->combobox_department->isVisible(); }));
        ASSERT_TRUE(hands_.choose(view->combobox_department, QStringLiteral("02")));
        ASSERT_TRUE(Hands::wait_until([&] { return view->combobox_municipality->count() > 1; }, 5s));
        ASSERT_TRUE(hands_.choose(view->combobox_municipality, view->combobox_municipality->itemText(1)));
        expect_window([this] { return root(); }, text("title_register_user"), StepWindow::Size::Maximised);
    }

    void sign_up_font_and_save()
    {
        JsonReaderRegisterUserView* view = sign_up_view();
        click_next(view);
        ASSERT_TRUE(Hands::wait_until([&] { return view->button_font && view->button_font->isVisible(); }));
        hands_.on_next_modal([this](QWidget* modal) {
            inspect_modal(modal);
            auto* dialog = qobject_cast<QFontDialog*>(modal);
            ASSERT_TRUE(dialog) << "the font button opened " << modal->metaObject()->className();
            // The font of the session stays.
            if (!hands_.press(dialog, QStringLiteral("Cancel")) && !hands_.press(dialog, text("cancel")))
                dialog->reject();
        });
        ASSERT_TRUE(hands_.click(view->button_font));
        EXPECT_TRUE(hands_.modals_handled()) << "no font chooser";
        answer_next(QStringLiteral("OK"), text("user_registered_successfully"));
        ASSERT_TRUE(hands_.click(view->button_save));
        EXPECT_TRUE(hands_.modals_handled()) << "no message after the save";
        ASSERT_TRUE(Hands::wait_until([&] { return sign_up_view() == nullptr && login_view()->frame->isVisible(); }));
        Hands::pause(500ms);
        expect_window([this] { return root(); }, text("title_login"), StepWindow::Size::Fixed, QSize(600, 300));
    }

    void log_in()
    {
        JsonReaderLoginView* login = login_view();
        hands_.type_into(login->entry_username, q(USER));
        hands_.key(login->entry_username, Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), login->entry_password.data()) << "Enter does not lead to the password";
        hands_.type(login->entry_password, q(PASSWORD));
        hands_.key(login->entry_password, Qt::Key_Return);
        ASSERT_TRUE(Hands::wait_until([&] { return root()->json_reader_user_business != nullptr; }))
            << "no business list after the login";
        Hands::pause(800ms);
        expect_window([this] { return root(); }, text("title_user_business"), StepWindow::Size::Maximised);
    }

    JsonReaderRegisterBusinessView* business_view() const
    {
        return root() ? root()->findChild<JsonReaderRegisterBusinessView*>() : nullptr;
    }
    QWidget* business_window() const
    {
        JsonReaderRegisterBusinessView* view = business_view();
        return view ? view->register_business_view.data() : nullptr;
    }
    JsonReaderUserBusinessView* business_list() const
    {
        return root() ? root()->json_reader_user_business.data() : nullptr;
    }
    void expect_business_window()
    {
        expect_window([this] { return business_window(); }, text("title_register_business"), StepWindow::Size::Fixed,
                      QSize(1200, 800));
    }

    void business_identity()
    {
        JsonReaderUserBusinessView* list = business_list();
        ASSERT_TRUE(list);
        ASSERT_TRUE(hands_.click(list->btn_create_businesses));
        ASSERT_TRUE(Hands::wait_until([&] { return list->create_menu && list->create_menu->isVisible(); }, 5s))
            << "no menu under \"Crear Empresa\"";
        ASSERT_TRUE(hands_.pick_in_menu(list->create_menu, list->create_menu->findChild<QAction*>("create_manually")));
        ASSERT_TRUE(Hands::wait_until([&] { return business_window() && business_window()->isVisible(); }))
            << "no business registration window";
        ASSERT_TRUE(Hands::wait_until([&] { return business_window()->windowHandle()->isExposed(); }));
        JsonReaderRegisterBusinessView* view = business_view();
        hands_.type_into(view->business_information_form.widgets.at(QStringLiteral("name_legal")),
                         QStringLiteral("Panader\u00eda La Espiga, S.A. de C.V."));
        hands_.type_into(view->business_information_form.widgets.at(QStringLiteral("name_business")),
                         QStringLiteral("La Espiga"));
        hands_.type_into(view->business_information_form.widgets.at(QStringLiteral("phone_number")),
                         QStringLiteral("2222-3333"));
        // The economic activity, found by typing part of it.
        hands_.type_into(view->combobox_activity->entry, QStringLiteral("panader"));
        ASSERT_TRUE(Hands::wait_until([&] { return view->combobox_activity->suggestions_visible(); }, 5s))
            << "no suggestions for the activity";
        hands_.key(view->combobox_activity->entry, Qt::Key_Down);
        hands_.key(view->combobox_activity->entry, Qt::Key_Return);
        EXPECT_TRUE(Hands::wait_until([&] { return !view->entry_business_line->text().isEmpty(); }, 5s))
            << "the activity was not taken";
        expect_business_window();
    }

    void business_documents()
    {
        JsonReaderRegisterBusinessView* view = business_view();
        click_next(view);  // location
        click_next(view);  // NRC
        ASSERT_TRUE(Hands::wait_until([&] { return view->iva_record_form.frame && view->iva_record_form.frame->isVisible(); }));
        hands_.type_into(view->iva_record_form.widgets.at(QStringLiteral("number")), QString::fromLatin1(JourneyWorld::NRC));
        click_next(view);  // NIT
        ASSERT_TRUE(Hands::wait_until([&] { return view->nit_form.frame && view->nit_form.frame->isVisible(); }));
        hands_.type_into(view->nit_form.widgets.at(QStringLiteral("number")), QString::fromLatin1(JourneyWorld::NIT));
        click_next(view);  // DUI
        ASSERT_TRUE(Hands::wait_until([&] { return view->dui_form.frame && view->dui_form.frame->isVisible(); }));
        expect_business_window();
    }

    void business_mail_account()
    {
        JsonReaderRegisterBusinessView* view = business_view();
        click_next(view);  // the account form
        ASSERT_TRUE(Hands::wait_until([&] { return view->entry_email && view->entry_email->isVisible(); }))
            << "no account form";
        hands_.type_into(view->entry_email, QString::fromLatin1(JourneyWorld::ADDRESS));
        if (view->combobox_email_provider->currentText() != text("other")) {
            ASSERT_TRUE(hands_.choose(view->combobox_email_provider, text("other")));
        }
        hands_.type_into(view->entry_app_password, QString::fromLatin1(JourneyWorld::MAIL_PASSWORD));
        ASSERT_TRUE(Hands::wait_until([&] { return view->entry_imap_server->isVisible(); }, 5s)) << "no server rows";
        hands_.type_into(view->entry_imap_server, QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(hands_.choose(view->combobox_security_type, QStringLiteral("STARTTLS")));
        hands_.type_into(view->entry_port, QString::number(world_.imap_port()));
        if (!view->check_inbox->isChecked())
            hands_.click(view->check_inbox);
        if (!view->check_sent->isChecked())
            hands_.click(view->check_sent);
        // Mail stays unread (the download reads without marking): no warning says otherwise.
        EXPECT_FALSE(view->read_warning && view->read_warning->isVisible())
            << "the account form warns that analysed mail is marked as read, which the download does not do";
        ASSERT_TRUE(hands_.click(view->button_add_email));
        ASSERT_TRUE(Hands::wait_until([&] { return view->tree_item(QString::fromLatin1(JourneyWorld::ADDRESS)) != nullptr; }, 5s))
            << "the account is not in the navigator";
        expect_business_window();
    }

    void business_mailboxes()
    {
        JsonReaderRegisterBusinessView* view = business_view();
        const QString rule = QString::fromLatin1(JourneyWorld::ADDRESS) + QStringLiteral("::RUL::DOWNLOAD_RULES::MAILBOXES_SELECTION_RULE");
        QTreeWidgetItem* node = view->tree_item(rule);
        ASSERT_TRUE(node) << "no mailbox rule under the account";
        ASSERT_TRUE(hands_.click_item(view->treeview_assistant, node));
        ASSERT_TRUE(Hands::wait_until([&] { return view->mailboxes_rule_form && view->mailboxes_rule_form->isVisible(); }, 5s))
            << "no mailbox page";
        if (view->treeview_mailboxes->topLevelItemCount() == 0) {
            ASSERT_TRUE(hands_.click(view->button_refresh_mailboxes));
        }
        ASSERT_TRUE(Hands::wait_until([&] { return view->treeview_mailboxes->topLevelItemCount() >= 3; }, 60s))
            << "the mailboxes of the Dovecot were not listed";
        EXPECT_TRUE(Hands::wait_until([&] { return !view->loading_window || !view->loading_window->isVisible(); }, 10s));
        // The inbox holds the purchases, the sent mail the sales: both are read.
        QTreeWidgetItem* sent = nullptr;
        QStringList names;
        for (int i = 0; i < view->treeview_mailboxes->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = view->treeview_mailboxes->topLevelItem(i);
            names << row->text(0);
            if (row->text(0).contains(text("sent")))
                sent = row;
        }
        EXPECT_TRUE(names.join(QLatin1Char('|')).contains(QStringLiteral("Facturas"))) << names.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(sent) << "no sent mailbox among " << names.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(hands_.click_item(view->treeview_mailboxes, sent));
        EXPECT_TRUE(Hands::wait_until([&] { return sent->text(1) == text("selected_option") || sent->text(0).startsWith(QString::fromUtf8("\u2705")); }, 5s))
            << "the sent mailbox is not selected: " << sent->text(0).toStdString() << " " << sent->text(1).toStdString();
        Hands::pause(300ms);
        expect_business_window();
    }

    void business_save()
    {
        JsonReaderRegisterBusinessView* view = business_view();
        answer_next(text("exit"));
        ASSERT_TRUE(hands_.click(view->button_save));
        EXPECT_TRUE(hands_.modals_handled()) << "no message after the save";
        ASSERT_TRUE(Hands::wait_until([&] { return business_window() == nullptr || !business_window()->isVisible(); }))
            << "the registration window stays open";
        JsonReaderUserBusinessView* list = business_list();
        ASSERT_TRUE(Hands::wait_until([&] { return list->treeview_table_user_business->topLevelItemCount() == 1; }, 5s))
            << "the business is not in the list";
        expect_window([this] { return root(); }, text("title_user_business"), StepWindow::Size::Maximised);
    }

    JsonReaderInsertFilesView* import_window() const
    {
        return root() ? root()->findChild<JsonReaderInsertFilesView*>() : nullptr;
    }
    void expect_import_window()
    {
        expect_window([this] { return import_window() ? import_window()->insert_json_files_modal() : nullptr; },
                      text("title_insert_json_panel"), StepWindow::Size::Fixed,
                      QSize(JsonReaderInsertFilesView::WINDOW_WIDTH, JsonReaderInsertFilesView::WINDOW_HEIGHT));
    }
    // Selects the business in the list as a person does: a click on its row.
    void select_business()
    {
        JsonReaderUserBusinessView* list = business_list();
        ASSERT_TRUE(list && list->treeview_table_user_business->topLevelItemCount() > 0);
        ASSERT_TRUE(hands_.click_item(list->treeview_table_user_business, list->treeview_table_user_business->topLevelItem(0)));
    }
    // Waits for the import window's job to end and says what it found.
    void wait_for_job(JsonReaderInsertFilesView* window, int expected_success)
    {
        ASSERT_TRUE(Hands::wait_until([&] { return !window->worker_running() && window->btn_complete->isEnabled() &&
                                                   window->success + window->error + window->discarded >= expected_success; },
                                      180s))
            << "the job did not end: " << window->success << " stored, " << window->error << " errors, "
            << window->discarded << " discarded; console: " << window->console->toPlainText().right(800).toStdString();
        Hands::pause(500ms);
        EXPECT_EQ(window->success, expected_success)
            << window->error << " errors, " << window->discarded << " discarded; console: "
            << window->console->toPlainText().right(1500).toStdString();
    }

    void download()
    {
        select_business();
        JsonReaderUserBusinessView* list = business_list();
        ASSERT_TRUE(Hands::wait_until([&] { return list->btn_download_json_files_email->isVisible(); }, 5s))
            << "no download button for the selected business";
        ASSERT_TRUE(hands_.click(list->btn_download_json_files_email));
        ASSERT_TRUE(Hands::wait_until([&] { return import_window() && import_window()->insert_json_files_modal() &&
                                                   import_window()->insert_json_files_modal()->isVisible(); }))
            << "no import window";
        JsonReaderInsertFilesView* window = import_window();
        ASSERT_TRUE(Hands::wait_until([&] { return window->window()->windowHandle()->isExposed(); }));
        ASSERT_TRUE(hands_.choose(window->period_combo, text("custom_period")));
        hands_.type_into(window->start_date_entry->entry, QStringLiteral("01/03/2025"));
        hands_.key(window->start_date_entry->entry, Qt::Key_Tab);
        hands_.type_into(window->end_date_entry->entry, QStringLiteral("31/03/2025"));
        hands_.key(window->end_date_entry->entry, Qt::Key_Tab);
        EXPECT_EQ(window->start_date_entry->entry->text(), QStringLiteral("01/03/2025"));
        EXPECT_EQ(window->end_date_entry->entry->text(), QStringLiteral("31/03/2025"));
        ASSERT_TRUE(hands_.click(window->btn_start));
        wait_for_job(window, static_cast<int>(world_.dtes().size()));
        expect_import_window();
    }

    void download_close()
    {
        JsonReaderInsertFilesView* window = import_window();
        ASSERT_TRUE(window);
        // The tree shows the download folder: the account, its year and month.
        QTreeWidget* tree = window->downloads_tree;
        QStringList nodes;
        std::function<void(QTreeWidgetItem*, const QString&)> walk = [&](QTreeWidgetItem* item, const QString& path) {
            const QString here = path.isEmpty() ? item->text(0) : path + QStringLiteral("/") + item->text(0);
            nodes << here;
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), here);
        };
        for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
            walk(tree->topLevelItem(i), {});
        EXPECT_TRUE(nodes.join(QLatin1Char('|')).contains(QStringLiteral("2025/03")))
            << "the downloads tree does not show the downloaded month: [" << nodes.join(QStringLiteral(", ")).toStdString() << "]";
        expect_import_window();
        report(inspector().no_modal_window(expect_), "modal window");
        report(inspector().glyphs(), "glyphs");
        report(inspector().language(language_), "language");
        ASSERT_TRUE(hands_.click(window->btn_complete));
        ASSERT_TRUE(Hands::wait_until([&] { return import_window() == nullptr; })) << "the import window stays";
        expect_window([this] { return root(); }, text("title_user_business"), StepWindow::Size::Maximised);
    }

    void synchronise()
    {
        JsonReaderUserBusinessView* list = business_list();
        ASSERT_TRUE(list->btn_synchronize->isVisible());
        ASSERT_TRUE(hands_.click(list->btn_synchronize));
        ASSERT_TRUE(Hands::wait_until([&] { return import_window() && import_window()->insert_json_files_modal() &&
                                                   import_window()->insert_json_files_modal()->isVisible(); }))
            << "no synchronisation window";
        JsonReaderInsertFilesView* window = import_window();
        ASSERT_TRUE(Hands::wait_until([&] { return window->window()->windowHandle()->isExposed(); }));
        ASSERT_TRUE(hands_.click(window->btn_start));
        wait_for_job(window, static_cast<int>(world_.dtes().size()));
        expect_import_window();
        report(inspector().no_modal_window(expect_), "modal window");
        report(inspector().glyphs(), "glyphs");
        report(inspector().language(language_), "language");
        ASSERT_TRUE(hands_.click(window->btn_complete));
        ASSERT_TRUE(Hands::wait_until([&] { return import_window() == nullptr; })) << "the window stays";
        expect_window([this] { return root(); }, text("title_user_business"), StepWindow::Size::Maximised);
    }

    JsonReaderDteView* workspace() const
    {
        return root() ? root()->findChild<JsonReaderDteView*>() : nullptr;
    }
    QWidget* workspace_window() const
    {
        JsonReaderDteView* view = workspace();
        return view ? view->json_reader_dte_modal.data() : nullptr;
    }
    void expect_workspace()
    {
        expect_window([this] { return workspace_window(); }, text("title_json_reader"), StepWindow::Size::Maximised);
    }
    static QTreeWidgetItem* child_named(QTreeWidgetItem* parent, const QString& starts)
    {
        for (int i = 0; parent && i < parent->childCount(); ++i)
            if (parent->child(i)->text(0).startsWith(starts) || parent->child(i)->text(0).contains(starts))
                return parent->child(i);
        return nullptr;
    }
    static QString describe_tree(QTreeWidget* tree)
    {
        QStringList out;
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            out << QString(depth * 2, QLatin1Char(' ')) + item->text(0);
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), depth + 1);
        };
        for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
            walk(tree->topLevelItem(i), 0);
        return out.join(QLatin1Char('\n'));
    }

    void workspace_open()
    {
        JsonReaderUserBusinessView* list = business_list();
        ASSERT_TRUE(hands_.click_item(list->treeview_table_user_business, list->treeview_table_user_business->topLevelItem(0),
                                      Qt::LeftButton, true));
        ASSERT_TRUE(Hands::wait_until([&] { return workspace_window() && workspace_window()->isVisible(); }))
            << "no workspace after a double click on the business";
        ASSERT_TRUE(Hands::wait_until([&] { return workspace_window()->windowHandle()->isExposed(); }));
        Hands::pause(1500ms);
        std::printf("[journey] the period tree:\n%s\n", describe_tree(workspace()->treeview_path).toLocal8Bit().constData());
        expect_workspace();
    }

    void workspace_month()
    {
        JsonReaderDteView* view = workspace();
        // The business, its DTEs, the year, the month file with its
        // categories and its summary, and the year's summary after its months.
        QTreeWidgetItem* month = month_node(QStringLiteral("dte-2025-03.json"));
        ASSERT_TRUE(month) << describe_tree(view->treeview_path).toStdString();
        workspace_sales_view();
        QTableView* table = view->treeview_json_table;
        int sales = 0;
        for (const MailedDte& dte : world_.dtes())
            if (dte.sale && dte.type != "01")
                ++sales;
        EXPECT_EQ(table->model()->rowCount(), sales) << "the sales to taxpayers of March";
        check_headings(table);
        expect_workspace();
    }

    // The texts of a modal window: its title and what it says.
    static QString message_of(QWidget* modal)
    {
        QStringList parts;
        for (QLabel* label : modal->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                parts << label->text();
        for (QPlainTextEdit* edit : modal->findChildren<QPlainTextEdit*>())
            parts << edit->toPlainText();
        return parts.join(QStringLiteral(" | "));
    }

    // Goes on through a window a job opens, as a person who wants the job
    // done: a file or folder chooser takes the path, a question its yes, a
    // message its OK. An error message fails the step.
    void proceed(QWidget* modal, const QString& path)
    {
        inspect_modal(modal);
        const QString what = modal->windowTitle() + QStringLiteral(": ") + message_of(modal);
        seen_.push_back(what);
        if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
            auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name) {
                hands_.type_into(name, path);
                hands_.key(name, Qt::Key_Return);
            }
            for (const QString& accept : {QStringLiteral("Choose"), QStringLiteral("Save"), QStringLiteral("Open"),
                                          text("save"), text("open"), text("choose")})
                if (chooser->isVisible() && Hands::button(chooser, accept))
                    hands_.press(chooser, accept);
            if (chooser->isVisible()) {
                // An existing file: the chooser asks whether to replace it.
                if (QWidget* again = QApplication::activeModalWidget(); again && again != chooser)
                    hands_.press(again, QStringLiteral("Yes")) || hands_.press(again, text("yes"));
            }
            if (chooser->isVisible())
                static_cast<QDialog*>(chooser)->accept();
            return;
        }
        if (modal->windowTitle() == QLatin1String("Error"))
            ADD_FAILURE() << "[" << current_ << "] an error: " << what.toStdString();
        if (hands_.press(modal, text("yes")) || hands_.press(modal, QStringLiteral("OK")))
            return;
        const QStringList buttons = Hands::button_texts(modal);
        if (!buttons.isEmpty() && hands_.press(modal, buttons.back()))
            return;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    }
    // Arms the handlers for the windows a job may open, runs the action, and
    // waits until the condition holds; the handlers left over are dropped.
    bool run_through(const std::function<void()>& action, const std::function<bool()>& done, const QString& path = {},
                     int windows = 6, std::chrono::milliseconds bound = 60s)
    {
        seen_.clear();
        for (int i = 0; i < windows; ++i)
            hands_.on_next_modal([this, path](QWidget* modal) { proceed(modal, path); });
        action();
        const bool ok = Hands::wait_until(done, bound);
        Hands::pause(300ms);
        hands_.forget_modal_handlers();
        return ok;
    }
    QString seen() const { return QStringList(seen_.begin(), seen_.end()).join(QStringLiteral(" || ")); }

    QTreeWidgetItem* month_node(const QString& file) const
    {
        QTreeWidget* tree = workspace()->treeview_path;
        QTreeWidgetItem* found = nullptr;
        std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
            if (item->text(0) == file)
                found = item;
            for (int i = 0; i < item->childCount() && !found; ++i)
                walk(item->child(i));
        };
        for (int i = 0; i < tree->topLevelItemCount() && !found; ++i)
            walk(tree->topLevelItem(i));
        return found;
    }
    void open_category(const QString& month_file, const char* category_key)
    {
        QTreeWidgetItem* month = month_node(month_file);
        ASSERT_TRUE(month) << describe_tree(workspace()->treeview_path).toStdString();
        QTreeWidgetItem* category = child_named(month, text(category_key));
        ASSERT_TRUE(category) << "no " << category_key << " under " << month_file.toStdString();
        ASSERT_TRUE(hands_.click_item(workspace()->treeview_path, category));
        ASSERT_TRUE(Hands::wait_until([&] { return workspace()->treeview_json_table->model() &&
                                                   workspace()->treeview_json_table->model()->rowCount() > 0; }, 10s))
            << "no rows for " << category_key;
        Hands::pause(500ms);
    }
    int column_of(QTableView* table, const QString& heading) const
    {
        for (int c = 0; c < table->model()->columnCount(); ++c)
            if (table->model()->headerData(c, Qt::Horizontal).toString().trimmed() == heading)
                return c;
        return -1;
    }
    int row_of_code(QTableView* table, const std::string& code) const
    {
        const QString wanted = QString::fromStdString(code);
        for (int r = 0; r < table->model()->rowCount(); ++r)
            for (int c = 0; c < table->model()->columnCount(); ++c)
                if (table->model()->index(r, c).data().toString() == wanted)
                    return r;
        return -1;
    }
    // Every heading reads whole: its column is as wide as the text, or the
    // heading carries the text as its tooltip.
    void check_headings(QTableView* table)
    {
        QHeaderView* header = table->horizontalHeader();
        const QFontMetrics metrics(header->font());
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c))
                continue;
            const QString heading = table->model()->headerData(c, Qt::Horizontal).toString();
            const int needed = metrics.horizontalAdvance(heading) + 8;
            const bool tip = !table->model()->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty();
            if (header->sectionSize(c) < needed && !tip)
                ADD_FAILURE() << "[" << current_ << "] the heading \"" << heading.toStdString() << "\" is cut: "
                              << header->sectionSize(c) << " px for " << needed << " px, and no tooltip";
        }
    }

    void workspace_sales_view()
    {
        open_category(QStringLiteral("dte-2025-03.json"), "sales_contributor");
    }

    void workspace_sort()
    {
        JsonReaderDteView* view = workspace();
        QTableView* table = view->treeview_json_table;
        const int total = column_of(table, text("total"));
        ASSERT_GE(total, 0) << "no Total column";
        QHeaderView* header = table->horizontalHeader();
        auto amounts = [&] {
            std::vector<double> out;
            for (int r = 0; r < table->model()->rowCount(); ++r)
                out.push_back(table->model()->index(r, total).data().toString().remove(QLatin1Char(',')).toDouble());
            return out;
        };
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(hands_.click(header->viewport(), QPoint(header->sectionViewportPosition(total) + header->sectionSize(total) / 2,
                                                                header->height() / 2)));
            Hands::pause(600ms);
            const std::vector<double> shown = amounts();
            const bool ascending = std::is_sorted(shown.begin(), shown.end());
            const bool descending = std::is_sorted(shown.rbegin(), shown.rend());
            QStringList texts;
            for (double a : shown)
                texts << QString::number(a, 'f', 2);
            EXPECT_TRUE(ascending || descending)
                << "a click on \"Total\" sorts the amounts as text: " << texts.join(QStringLiteral(", ")).toStdString();
        }
        expect_workspace();
    }

    void workspace_content()
    {
        JsonReaderDteView* view = workspace();
        QTableView* table = view->treeview_json_table;
        const std::string code = world_.dtes()[3].code;  // the sale to a taxpayer
        const int row = row_of_code(table, code);
        ASSERT_GE(row, 0) << "the sale " << code << " is not in the table";
        ASSERT_TRUE(hands_.click_index(table, table->model()->index(row, std::max(0, table->columnAt(table->viewport()->width() / 3)))));
        Hands::pause(500ms);
        if (view->btn_show_hide && view->btn_show_hide->isVisible() &&
            !(view->text_panel_dte && view->text_panel_dte->isVisible())) {
            ASSERT_TRUE(hands_.click(view->btn_show_hide));
        }
        ASSERT_TRUE(Hands::wait_until([&] { return view->text_panel_dte && view->text_panel_dte->isVisible() &&
                                                   view->text_panel_dte->toPlainText().contains(QString::fromStdString(code)); }, 10s))
            << "the DTE's JSON is not shown";
        if (view->btn_toggle && view->btn_toggle->isVisible()) {
            ASSERT_TRUE(hands_.click(view->btn_toggle));
        }
        EXPECT_TRUE(Hands::wait_until([&] { return view->pdf_viewer && view->pdf_viewer->frame() && view->pdf_viewer->frame()->isVisible() && view->pdf_viewer->has_image(); }, 10s))
            << "the DTE's PDF is not shown";
        Hands::pause(800ms);
        expect_workspace();
    }

    void workspace_search()
    {
        JsonReaderDteView* view = workspace();
        if (view->btn_toggle && view->pdf_viewer && view->pdf_viewer->frame() && view->pdf_viewer->frame()->isVisible())
            hands_.click(view->btn_toggle);
        ASSERT_TRUE(hands_.click(view->btn_search));
        ASSERT_TRUE(Hands::wait_until([&] { return view->search_view && view->search_view->is_shown(); }, 5s))
            << "no search bar";
        const std::string code = world_.dtes()[4].code;  // the sale for a third party
        hands_.type(view->search_view->search_dialog_entry, QString::fromStdString(code.substr(0, 8)));
        hands_.key(view->search_view->search_dialog_entry, Qt::Key_Return);
        Hands::pause(1000ms);
        QTableView* table = view->treeview_json_table;
        int shown = 0;
        bool found = false;
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            if (table->isRowHidden(r))
                continue;
            ++shown;
            found = found || row_of_code(table, code) == r;
        }
        EXPECT_TRUE(found) << "the search does not show the DTE " << code;
        const QModelIndexList selected = table->selectionModel() ? table->selectionModel()->selectedRows() : QModelIndexList();
        EXPECT_TRUE(found || !selected.isEmpty());
        hands_.key(view->search_view->search_dialog_entry, Qt::Key_Escape);
        expect_workspace();
    }

    void workspace_dashboard()
    {
        JsonReaderDteView* view = workspace();
        if (view->search_view && view->search_view->is_shown() && view->search_view->close_button)
            hands_.click(view->search_view->close_button);
        QTreeWidgetItem* month = month_node(QStringLiteral("dte-2025-03.json"));
        ASSERT_TRUE(month);
        QTreeWidgetItem* summary = child_named(month, text("summary"));
        ASSERT_TRUE(summary) << "no summary under the month";
        ASSERT_TRUE(hands_.click_item(view->treeview_path, summary));
        EXPECT_TRUE(Hands::wait_until([&] { return view->summary_panel && view->summary_panel->frame() && view->summary_panel->frame()->isVisible(); }, 15s))
            << "no dashboard";
        Hands::pause(2000ms);
        expect_workspace();
    }

    void workspace_status()
    {
        open_category(QStringLiteral("dte-2025-03.json"), "purchases");
        JsonReaderDteView* view = workspace();
        QTableView* table = view->treeview_json_table;
        const std::size_t before = world_.status_queries();
        // The row menu acts on the selection: the row is clicked first, in a
        // column on the screen.
        const int column = std::max(0, table->columnAt(table->viewport()->width() / 3));
        ASSERT_TRUE(hands_.click_index(table, table->model()->index(0, column)));
        Hands::pause(300ms);
        ASSERT_TRUE(hands_.click_index(table, table->model()->index(0, column), Qt::RightButton));
        QMenu* menu = nullptr;
        ASSERT_TRUE(Hands::wait_until([&] {
            menu = view->json_reader_dte_modal->findChild<QMenu*>(QStringLiteral("row_menu"));
            return menu && menu->isVisible();
        }, 5s)) << "no row menu; selected rows: "
                << (table->selectionModel() ? table->selectionModel()->selectedRows().size() : -1) << ", popup: "
                << (QApplication::activePopupWidget() ? QApplication::activePopupWidget()->objectName().toStdString() : "none")
                << ", clicks reached: " << hands_.last_click_reached();
        QAction* check = menu->findChild<QAction*>(QStringLiteral("row_check_status"));
        ASSERT_TRUE(run_through([&] { hands_.pick_in_menu(menu, check); },
                                [&] { return world_.status_queries() > before && hands_.pending_modals() < 6 &&
                                             !QApplication::activeModalWidget(); }, {}, 3, 90s))
            << "the status query did not end: " << seen().toStdString();
        EXPECT_TRUE(seen().contains(QStringLiteral("Transmitido"))) << seen().toStdString();
        expect_workspace();
    }

    void workspace_move()
    {
        JsonReaderDteView* view = workspace();
        QTableView* table = view->treeview_json_table;
        // The row menu acts on the selection: the row is clicked first, in a
        // column on the screen.
        const int column = std::max(0, table->columnAt(table->viewport()->width() / 3));
        ASSERT_TRUE(hands_.click_index(table, table->model()->index(0, column)));
        Hands::pause(300ms);
        ASSERT_TRUE(hands_.click_index(table, table->model()->index(0, column), Qt::RightButton));
        QMenu* menu = nullptr;
        ASSERT_TRUE(Hands::wait_until([&] {
            menu = view->json_reader_dte_modal->findChild<QMenu*>(QStringLiteral("row_menu"));
            return menu && menu->isVisible();
        }, 5s)) << "no row menu";
        ASSERT_TRUE(hands_.pick_in_menu(menu, menu->findChild<QAction*>(QStringLiteral("row_move"))));
        QWidget* dialog = nullptr;
        ASSERT_TRUE(Hands::wait_until([&] {
            dialog = view->json_reader_dte_modal->findChild<QWidget*>(QStringLiteral("dte_move_view"));
            return dialog && dialog->isVisible() && dialog->windowHandle() && dialog->windowHandle()->isExposed();
        }, 5s)) << "no move window";
        auto* years = dialog->findChild<QComboBox*>(QStringLiteral("move_year"));
        auto* months = dialog->findChild<QComboBox*>(QStringLiteral("move_month"));
        ASSERT_TRUE(years && months);
        if (years->currentText() != QStringLiteral("2025")) {
            ASSERT_TRUE(hands_.choose(years, QStringLiteral("2025")));
        }
        ASSERT_TRUE(hands_.choose(months, QStringLiteral("04"))) << "no April among the months";
        report(inspector().glyphs(dialog), "glyphs (move window)");
        report(inspector().language(language_, dialog), "language (move window)");
        auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("move_confirm"));
        ASSERT_TRUE(run_through([&] { hands_.click(confirm); }, [&] { return month_node(QStringLiteral("dte-2025-04.json")) != nullptr &&
                                                                             !QApplication::activeModalWidget(); },
                                {}, 3, 30s))
            << "the DTE was not moved: " << seen().toStdString() << "\n" << describe_tree(view->treeview_path).toStdString();
        // The year lists its months first, in order, and its summary last.
        QTreeWidgetItem* april = month_node(QStringLiteral("dte-2025-04.json"));
        QTreeWidgetItem* year = april->parent();
        QStringList order;
        for (int i = 0; i < year->childCount(); ++i)
            order << year->child(i)->text(0);
        EXPECT_TRUE(order.size() >= 3 && order.back() == text("summary") &&
                    order.indexOf(QStringLiteral("dte-2025-03.json")) < order.indexOf(QStringLiteral("dte-2025-04.json")))
            << "the year's nodes are out of order: " << order.join(QStringLiteral(", ")).toStdString();
        expect_workspace();
    }

    void workspace_export()
    {
        open_category(QStringLiteral("dte-2025-03.json"), "sales_contributor");
        JsonReaderDteView* view = workspace();
        // The table's own buttons come back with the DTE's panel hidden.
        if (!view->btn_extract_excel->isVisible() && view->btn_show_hide && view->btn_show_hide->isVisible())
            hands_.click(view->btn_show_hide);
        ASSERT_TRUE(Hands::wait_until([&] { return view->btn_extract_excel->isVisible(); }, 5s)) << "no Excel button";
        ASSERT_TRUE(hands_.click(view->btn_extract_excel));
        QMenu* menu = nullptr;
        ASSERT_TRUE(Hands::wait_until([&] {
            menu = view->json_reader_dte_modal->findChild<QMenu*>(QStringLiteral("extract_menu"));
            return menu && menu->isVisible();
        }, 5s)) << "no export menu";
        const QString file = QDir(world_.export_folder()).filePath(QStringLiteral("ventas-marzo.xlsx"));
        ASSERT_TRUE(run_through([&] { hands_.pick_in_menu(menu, menu->findChild<QAction*>(QStringLiteral("extract_month"))); },
                                [&] { return QFileInfo::exists(file) && !QApplication::activeModalWidget(); }, file, 4, 30s))
            << "no Excel file: " << seen().toStdString();
        expect_workspace();
    }

    // The annex editor: a window of its own (a child window of the workspace)
    // whose heading begins with the annex's title.
    QWidget* annex_window(const QString& title) const
    {
        for (QWidget* window : QApplication::allWidgets()) {
            if (!window->isWindow() || !window->isVisible())
                continue;
            const QList<AnnexSheetView*> sheets = window->findChildren<AnnexSheetView*>();
            if (std::none_of(sheets.begin(), sheets.end(), [&](AnnexSheetView* v) { return v->window() == window; }))
                continue;
            const QList<QLabel*> labels = window->findChildren<QLabel*>();
            if (std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
                    return l->window() == window &&
                           (l->text() == title || l->text().startsWith(title + QStringLiteral(" |")));
                }))
                return window;
        }
        return nullptr;
    }
    void open_annex(const char* submenu_key, const char* entry_name, const QString& title)
    {
        JsonReaderDteView* view = workspace();
        ASSERT_TRUE(hands_.click(view->btn_annex));
        QMenu* menu = nullptr;
        ASSERT_TRUE(Hands::wait_until([&] {
            menu = view->json_reader_dte_modal->findChild<QMenu*>(QStringLiteral("annex_menu"));
            return menu && menu->isVisible();
        }, 5s)) << "no annex menu";
        QMenu* sub = menu->findChild<QMenu*>(QString::fromLatin1(submenu_key));
        ASSERT_TRUE(sub);
        ASSERT_TRUE(hands_.pick_in_menu(menu, sub->menuAction()));
        ASSERT_TRUE(run_through([&] { hands_.pick_in_menu(sub, sub->findChild<QAction*>(QString::fromLatin1(entry_name))); },
                                [&] { return annex_window(title) != nullptr && !QApplication::activeModalWidget(); }, {}, 3, 90s))
            << "the annex editor did not open: " << seen().toStdString();
        Hands::pause(1000ms);
        // The workspace takes clicks again after the progress window.
        QWidget* workspace_label = view->title_label;
        EXPECT_TRUE(hands_.click(workspace_label)) << "after the annex launch the workspace does not take a click";
        EXPECT_TRUE(hands_.click_item(view->treeview_path, month_node(QStringLiteral("dte-2025-03.json"))))
            << "after the annex launch the period tree does not take a click";
        QWidget* editor = annex_window(title);
        ASSERT_TRUE(editor);
        // Back to the editor, as a person clicks into it.
        ASSERT_TRUE(hands_.click(editor->findChild<AnnexSheetView*>()->viewport(), QPoint(40, 200)))
            << "the editor does not take a click";
        editor->raise();
        editor->activateWindow();
        Hands::pause(500ms);
        annex_title_ = title;
        expect_window([this] { return annex_window(annex_title_); }, text("f07_tax_annexes"), StepWindow::Size::Maximised);
    }

    void annex_purchases()
    {
        open_category(QStringLiteral("dte-2025-03.json"), "purchases");
        JsonReaderDteView* view = workspace();
        if (!view->btn_annex->isVisible() && view->btn_show_hide && view->btn_show_hide->isVisible())
            hands_.click(view->btn_show_hide);
        open_annex("annex_purchases", "annex_purchases_purchases", text("purchases"));
    }

    void annex_edit_and_export()
    {
        QWidget* editor = annex_window(annex_title_);
        ASSERT_TRUE(editor);
        AnnexSheetView* sheet = editor->findChild<AnnexSheetView*>();
        QAbstractItemModel* model = sheet->model();
        ASSERT_TRUE(model && model->rowCount() > 0);
        // The classification of the first DTE row, as a person completes it:
        // the purchases annex's drop-down columns Q to T (operation,
        // classification, sector, cost), each from its list.
        int edited = 0;
        for (int c = 16; c <= 19 && c < model->columnCount(); ++c) {
            const QModelIndex index = model->index(0, c);
            if (!(model->flags(index) & Qt::ItemIsEditable) || sheet->isColumnHidden(c))
                continue;
            // A click selects the cell; the edit key opens its list.
            ASSERT_TRUE(hands_.click_index(sheet, index));
            Hands::pause(700ms);
            if (sheet->currentIndex() != index) {
                ASSERT_TRUE(hands_.click_index(sheet, index));
            }
            hands_.key(sheet, Qt::Key_F2);
            QComboBox* editor = nullptr;
            Hands::wait_until([&] {
                for (QComboBox* combo : sheet->viewport()->findChildren<QComboBox*>())
                    if (combo->isVisible())
                        editor = combo;
                return editor != nullptr;
            }, 5s);
            ASSERT_TRUE(editor) << "no drop-down editor in column " << c;
            ASSERT_GT(editor->count(), 1);
            ASSERT_TRUE(hands_.choose(editor, editor->itemText(1)));
            hands_.key(editor->lineEdit(), Qt::Key_Return);
            Hands::pause(300ms);
            EXPECT_FALSE(model->index(0, c).data().toString().trimmed().isEmpty()) << "column " << c << " stays empty";
            ++edited;
        }
        EXPECT_GE(edited, 1) << "no drop-down cell to complete";
        for (const char* type : {"csv", "xlsx"}) {
            const QString file = QDir(world_.export_folder()).filePath(QStringLiteral("anexo-compras.") + QString::fromLatin1(type));
            QAbstractButton* button = Hands::button(editor, text("generate") + (QLatin1String(type) == QLatin1String("csv") ? QStringLiteral(" CSV") : QStringLiteral(" Excel")));
            ASSERT_TRUE(button) << "no export button for " << type;
            EXPECT_TRUE(run_through([&] { hands_.click(button); },
                                    [&] { return QFileInfo::exists(file) && !QApplication::activeModalWidget() && hands_.pending_modals() < 6; },
                                    file, 6, 60s))
                << "no " << type << " file: " << seen().toStdString();
            EXPECT_TRUE(seen().contains(text("file_generation_successful"))) << seen().toStdString();
        }
        // The editor and the workspace take clicks after the export's progress window.
        EXPECT_TRUE(hands_.click_index(sheet, model->index(0, std::max(0, sheet->columnAt(sheet->viewport()->width() / 3)))))
            << "after the export the editor does not take a click";
        expect_window([this] { return annex_window(annex_title_); }, text("f07_tax_annexes"), StepWindow::Size::Maximised);
    }

    void annex_sales()
    {
        if (QWidget* editor = annex_window(annex_title_))
            editor->close();
        Hands::pause(500ms);
        ASSERT_TRUE(workspace_window()) << "the workspace closed with the editor";
        workspace_window()->raise();
        workspace_window()->activateWindow();
        open_category(QStringLiteral("dte-2025-03.json"), "sales_contributor");
        open_annex("annex_sales", "annex_sales_contributor", text("sales_contributor"));
        QWidget* editor = annex_window(annex_title_);
        ASSERT_TRUE(editor);
        AnnexSheetView* sheet = editor->findChild<AnnexSheetView*>();
        EXPECT_GE(sheet->model()->rowCount(), 3) << "the sales annex lacks the month's sales";
    }

    MerovanMainApp* main_app() const
    {
        return root() ? root()->findChild<MerovanMainApp*>() : nullptr;
    }

    void about_and_update()
    {
        if (QWidget* editor = annex_window(annex_title_))
            editor->close();
        if (QWidget* w = workspace_window())
            w->close();
        ASSERT_TRUE(Hands::wait_until([&] { return workspace_window() == nullptr || !workspace_window()->isVisible(); }, 10s))
            << "the workspace does not close";
        MerovanMainApp* main = main_app();
        ASSERT_TRUE(main);
        QAction* about = main->help_menu->findChild<QAction*>(QStringLiteral("about_of"));
        ASSERT_TRUE(hands_.pick_menu(root()->menuBar(), main->help_menu, about));
        QWidget* window = nullptr;
        ASSERT_TRUE(Hands::wait_until([&] {
            window = root()->findChild<QWidget*>(QStringLiteral("about_of_window"));
            return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
        }, 10s)) << "no About window";
        Hands::pause(500ms);
        auto* update = window->findChild<QPushButton*>(QStringLiteral("about_update_link"));
        ASSERT_TRUE(update);
        const std::size_t before = world_.services().request_count();
        ASSERT_TRUE(run_through([&] { hands_.click(update); },
                                [&] { return world_.services().request_count() > before && !seen_.empty() &&
                                             !QApplication::activeModalWidget(); }, {}, 2, 60s))
            << "the update check did not answer: " << seen().toStdString();
        EXPECT_TRUE(seen().contains(text("updates_title"))) << seen().toStdString();
        expect_window([this] { return root()->findChild<QWidget*>(QStringLiteral("about_of_window")); }, text("about_of"),
                      StepWindow::Size::Fixed, QSize(AboutOfView::WIDTH, AboutOfView::HEIGHT));
    }

    void profile_to_english()
    {
        if (QWidget* about = root()->findChild<QWidget*>(QStringLiteral("about_of_window")))
            about->close();
        Hands::pause(300ms);
        MerovanMainApp* main = main_app();
        ASSERT_TRUE(main);
        ASSERT_TRUE(hands_.pick_menu(root()->menuBar(), main->file_menu, main->file_menu->findChild<QAction*>(QStringLiteral("user_config"))));
        ASSERT_TRUE(Hands::wait_until([&] { return sign_up_view() && sign_up_view()->combobox_language->isVisible(); }, 10s))
            << "no profile window";
        JsonReaderRegisterUserView* view = sign_up_view();
        Hands::pause(800ms);
        EXPECT_EQ(view->entry_username->text(), q(USER));
        EXPECT_TRUE(view->entry_username->isReadOnly());
        // The window as it opens: the profile of the signed-in user.
        report(inspector().title_and_size({[this] { return root(); }, text("title_register_user"), StepWindow::Size::Maximised, {}, false}),
               "title and size (profile)");
        ASSERT_TRUE(hands_.choose(view->combobox_language, QStringLiteral("English")));
        // Two messages: the save, then the restart, already in the new language.
        seen_.clear();
        hands_.on_next_modal([this](QWidget* modal) { proceed(modal, {}); });
        hands_.on_next_modal([this](QWidget* modal) {
            language_ = QStringLiteral("en");
            proceed(modal, {});
        });
        ASSERT_TRUE(hands_.click(view->button_save));
        ASSERT_TRUE(Hands::wait_until([&] { return main_app() == nullptr && login_view() && login_view()->frame->isVisible() &&
                                                   !QApplication::activeModalWidget(); }, 30s))
            << "no return to the login: " << seen().toStdString();
        hands_.forget_modal_handlers();
        EXPECT_TRUE(seen().contains(catalogue_.text(QStringLiteral("es"), QStringLiteral("user_update_success")))) << seen().toStdString();
        language_ = QStringLiteral("en");
        Hands::pause(800ms);
        EXPECT_EQ(QApplication::focusWidget(), login_view()->entry_username.data()) << "the user name has no focus after the logout";
        expect_window([this] { return root(); }, text("login"), StepWindow::Size::Fixed, QSize(600, 280));
    }

    JsonReaderForgotPasswordView* recovery_view() const
    {
        return root() ? root()->findChild<JsonReaderForgotPasswordView*>() : nullptr;
    }
    static int captcha_answer_of(const QString& question)
    {
        const QRegularExpression arithmetic(QStringLiteral("(\\d+)\\s*([-+\u00d7x*])\\s*(\\d+)"));
        const QRegularExpressionMatch m = arithmetic.match(question);
        if (!m.hasMatch())
            return -1;
        const int a = m.captured(1).toInt(), b = m.captured(3).toInt();
        const QString op = m.captured(2);
        return op == QLatin1String("+") ? a + b : op == QLatin1String("-") ? a - b : a * b;
    }

    void recovery_start()
    {
        ASSERT_TRUE(hands_.click(login_view()->label_forgot_password));
        ASSERT_TRUE(Hands::wait_until([&] { return recovery_view() && recovery_view()->entry_username->isVisible(); }, 10s))
            << "no recovery window";
        JsonReaderForgotPasswordView* view = recovery_view();
        Hands::pause(500ms);
        EXPECT_EQ(QApplication::focusWidget(), view->entry_username.data());
        hands_.type(view->entry_username, q(USER));
        hands_.key(view->entry_username, Qt::Key_Return);
        ASSERT_TRUE(Hands::wait_until([&] { return view->current_screen() == QLatin1String("captcha"); }, 5s));
        const int answer = captcha_answer_of(view->label_captcha_question->text());
        ASSERT_GE(answer, 0) << view->label_captcha_question->text().toStdString();
        // The keyboard is in the answer field already.
        hands_.type(view->entry_captcha_answer, QString::number(answer));
        EXPECT_EQ(view->entry_captcha_answer->text(), QString::number(answer));
        expect_window([this] { return root(); }, text("password_recovery"), StepWindow::Size::Fixed, QSize(925, 780));
    }

    void recovery_questions()
    {
        // The questions are shown as the user chose them at the sign-up, in Spanish.
        allowed_ = {catalogue_.text(QStringLiteral("es"), QStringLiteral("security_question_influential_teacher")),
                    q(OWN_QUESTION), q(THIRD_QUESTION)};
        JsonReaderForgotPasswordView* view = recovery_view();
        hands_.key(view->entry_captcha_answer, Qt::Key_Return);
        ASSERT_TRUE(Hands::wait_until([&] { return view->current_screen() == QLatin1String("questions"); }, 5s));
        Hands::pause(500ms);
        ASSERT_EQ(view->answer_entries.size(), 3u) << "not one card per question";
        for (int i = 0; i < 3; ++i) {
            QLineEdit* entry = view->answer_entries[i];
            EXPECT_TRUE(entry->isVisible() && !entry->visibleRegion().isEmpty()) << "answer " << i << " is not on the screen";
            hands_.type_into(entry, q(ANSWERS[i]));
        }
        auto* question = view->frame_security_questions->findChild<QGroupBox*>(QStringLiteral("question_card_1"));
        ASSERT_TRUE(question);
        bool own = false;
        for (QLabel* label : question->findChildren<QLabel*>())
            own = own || label->text() == q(OWN_QUESTION);
        EXPECT_TRUE(own) << "the second card does not ask the user's own question";
        expect_window([this] { return root(); }, text("password_recovery"), StepWindow::Size::Fixed, QSize(925, 780));
    }

    void recovery_new_password()
    {
        JsonReaderForgotPasswordView* view = recovery_view();
        ASSERT_TRUE(hands_.press(view->frame_security_questions, text("submit_answers")));
        ASSERT_TRUE(Hands::wait_until([&] { return view->current_screen() == QLatin1String("reset"); }, 5s))
            << "the answers were refused";
        Hands::pause(300ms);
        hands_.type(view->entry_new_password, q(NEW_PASSWORD));
        hands_.type_into(view->entry_confirm_password, q(NEW_PASSWORD));
        // The success box is titled "Éxito" in both languages.
        hands_.on_next_modal([this](QWidget* modal) {
            report(inspector().glyphs(modal), "glyphs (modal window)");
            EXPECT_EQ(modal->windowTitle(), QStringLiteral("\u00c9xito"));
            hands_.press(modal, QStringLiteral("OK"));
        });
        ASSERT_TRUE(hands_.press(view->frame_reset_password, text("save_changes")));
        EXPECT_TRUE(hands_.modals_handled()) << "no message after the new password";
        ASSERT_TRUE(Hands::wait_until([&] { return recovery_view() == nullptr && login_view()->frame->isVisible(); }, 10s));
        Hands::pause(500ms);
        expect_window([this] { return root(); }, text("title_login"), StepWindow::Size::Fixed, QSize(600, 300));
    }

    void log_in_again()
    {
        JsonReaderLoginView* login = login_view();
        hands_.type_into(login->entry_username, q(USER));
        hands_.type_into(login->entry_password, q(NEW_PASSWORD));
        hands_.key(login->entry_password, Qt::Key_Return);
        ASSERT_TRUE(Hands::wait_until([&] { return business_list() != nullptr; }, 20s)) << "the new password does not sign in";
        Hands::pause(1000ms);
        EXPECT_EQ(business_list()->treeview_table_user_business->topLevelItemCount(), 1);
        expect_window([this] { return root(); }, text("title_user_business"), StepWindow::Size::Maximised);
    }

    void log_out()
    {
        MerovanMainApp* main = main_app();
        ASSERT_TRUE(main);
        ASSERT_TRUE(hands_.pick_menu(root()->menuBar(), main->file_menu, main->file_menu->findChild<QAction*>(QStringLiteral("exit"))));
        ASSERT_TRUE(Hands::wait_until([&] { return main_app() == nullptr && login_view()->frame->isVisible(); }, 10s));
        Hands::pause(800ms);
        EXPECT_EQ(QApplication::focusWidget(), login_view()->entry_username.data()) << "the user name has no focus after the logout";
        hands_.type(login_view()->entry_username, QStringLiteral("x"));
        EXPECT_EQ(login_view()->entry_username->text(), QStringLiteral("x")) << "the keys do not reach the user name";
        EXPECT_TRUE(login_view()->entry_password->text().isEmpty());
        expect_window([this] { return root(); }, text("login"), StepWindow::Size::Fixed, QSize(600, 280));
    }

    JourneyWorld& world_;
    MerovanApp& app_;
    Catalogue catalogue_;
    Hands hands_;
    StepWindow expect_;
    QSet<QString> allowed_;
    std::vector<QString> seen_;
    QString annex_title_;
    QString language_ = QStringLiteral("es");
    const char* current_ = "";
    int number_ = 0;
    bool stopped_ = false;
    bool every_shot_ = false;
    int stop_after_ = 0;
};

TEST(Journey, TheWholeJobThroughTheWindowsOfOneProcess)
{
    JourneyWorld world;
    ASSERT_TRUE(LogManager::configure(QString::fromStdString((world.root() / "log").string())));
    std::printf("[journey] the program's log: %s\n", LogManager::current_file().toLocal8Bit().constData());
    Session::reset_for_tests(world.data_folder(), world.home_folder());
    ASSERT_TRUE(TessarinManager::load_from(QStringLiteral(MEROVAN_BINARY_DIR "/bin/tessarin")))
        << "the service configuration library does not load";
    ProgramWindows::install();
    {
        MerovanApp app;
        app.start();
        Journey journey(world, app);
        journey.run();
        if (app.root)
            delete app.root.data();
    }
    (void)WorkerRegistry::instance().stop_and_join(WorkerRegistry::EXIT_JOIN_BOUND);
    LogManager::shutdown();
}

}  // namespace merovan::journey

int main(int argc, char** argv)
{
    // The journey needs a window system and a window manager: modality,
    // maximising, focus and glyphs only show there.
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "The journey test drives the windows on an X display with a window manager: run it through "
                     "scripts/test (Xvfb and openbox), or set DISPLAY and QT_QPA_PLATFORM=xcb.\n");
        return 1;
    }
    merovan::HttpClient::global_init();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Merovan"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
