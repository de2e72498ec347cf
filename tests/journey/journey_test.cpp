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
#include <QImage>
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
#include "merovan/views/annex/annex_sheet_view.h"
#include "merovan/views/business/json_reader_register_business_view.h"
#include "merovan/views/import/import_job_presenter.h"
#include "merovan/views/import/json_reader_insert_files_view.h"
#include "merovan/views/program/program_windows.h"
#include "merovan/views/shell/about_of_view.h"
#include "merovan/views/shell/merovan_app.h"
#include "merovan/views/shell/merovan_main_app.h"
#include "merovan/views/widgets/custom_calendar_popup.h"
#include "merovan/views/widgets/enhanced_combobox.h"
#include "merovan/views/widgets/enhanced_date_entry.h"
#include "merovan/views/widgets/json_reader_search_view.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/workspace/dte_summary_panel.h"
#include "merovan/views/workspace/json_reader_dte_view.h"
#include "merovan/views/workspace/pdf_view.h"
#include "tests/journey/journey_hands.h"
#include "tests/journey/journey_inspector.h"
#include "tests/journey/journey_world.h"

namespace merovan::journey {

namespace {

// The one account of the journey: sign_up_account creates it, the logins and recovery_start type
// it, and profile_to_english expects the profile to show it.
constexpr const char* USER = "ana.lopez";
// Typed twice at the sign-up and again in log_in and log_in_after_language. It has to meet the
// program's password rules, because sign_up_account expects a check mark before the text of each
// rule.
constexpr const char* PASSWORD = "Kd9#tq2vLm!x";
// Set in recovery_new_password and used in log_in_again. It differs from PASSWORD, so a login with
// it shows that the recovery really stored the change.
constexpr const char* NEW_PASSWORD = "Vr7$mq4Nzp!w";
// The position ties an answer to its question: ANSWERS[i] goes into answer_entry_i at the sign-up
// and again in recovery_questions. Reordering the questions in one of the two steps without the
// other would have the recovery refuse the answers.
const char* const ANSWERS[3] = {"la profesora marta de contabilidad", "despacho central de san salvador",
                                "firulais el perro de la casa"};
// A question that is typed, not picked from the list. recovery_questions looks for exactly this
// text on the second card and puts it among the allowed texts, since it stays Spanish in the
// English session.
constexpr const char* OWN_QUESTION = "\u00bfC\u00f3mo se llamaba mi primera mascota?";
constexpr const char* THIRD_QUESTION = "\u00bfEn qu\u00e9 ciudad naci\u00f3 mi abuela materna?";

// The constants above hold UTF-8 bytes, so they have to be read as UTF-8 for the accents and the
// opening question marks to arrive whole.
QString q(const char* text)
{
    return QString::fromUtf8(text);
}

QString output_folder()
{
    // An unset variable and an empty one both read as an empty array, and both lead to the folder
    // "journey" under the current directory. The value is a path from the environment, hence the
    // local 8-bit reading.
    const QByteArray named = qgetenv("MEROVAN_JOURNEY_OUTPUT");
    return named.isEmpty() ? QDir::current().filePath(QStringLiteral("journey")) : QString::fromLocal8Bit(named);
}

// A widget (or action) by its object name under a scope, as a person finds
// it by what it is: the one shown when several carry the name (a page built
// anew leaves the old one until it is deleted), else the first.
template <typename T = QWidget>
T* named(const QObject* scope, const char* name)
{
    // A missing scope gives nothing instead of a crash, so the lookups can be chained:
    // login("entry_username") is null when there is no login frame.
    if (!scope)
        return nullptr;
    // The search goes through the whole tree under the scope, not just the direct children, and
    // the name has to match exactly.
    const QList<T*> all = scope->findChildren<T*>(QString::fromLatin1(name));
    for (T* one : all)
        if (one->isVisible())
            return one;
    // With none on show this hands back a hidden object. A caller that needs the widget on the
    // screen has to test it with shown() or use shown_named().
    return all.isEmpty() ? nullptr : all.front();
}

// Qt's own text of a button, in the session's language as its translations give it.
QString qt_text(const char* context, const char* source)
{
    // translate() gives the source text back when no translation is found, so the same call serves
    // the English session too.
    return plain_label(QCoreApplication::translate(context, source));
}
QString ok_text()
{
    // Looked up anew at each call: the session changes its language in the middle of the journey,
    // and a kept text would then name a button that is no longer there.
    return qt_text("QPlatformTheme", "OK");
}

template <typename T>
bool shown(const T* widget)
{
    // Null counts as not shown, so the result of a lookup can go straight in. Visible is meant in
    // Qt's sense: a widget covered by another window still counts.
    return widget && widget->isVisible();
}

// The (first) object of the type under the scope, or nothing.
template <typename T>
T* child(const QObject* scope)
{
    // No visible object is preferred here, unlike in named(). A null result therefore says that
    // the object is gone from the scope, not just hidden, and steps such as log_out wait for
    // exactly that with main_app() == nullptr.
    return scope ? scope->findChild<T*>() : nullptr;
}

// A window (or frame) under the scope by its object name while it is on show, else nothing.
template <typename T = QWidget>
T* shown_named(const QObject* scope, const char* name)
{
    // Hidden and deleted look the same to the caller, so a step can wait for a window to close by
    // waiting for null, whichever of the two the program does.
    T* found = named<T>(scope, name);
    return shown(found) ? found : nullptr;
}

}  // namespace

// Runs the steps in order and checks the screen after them. A step works through hands_ and leaves
// in expect_ the window it ends on; the runner then holds the screen against expect_, language_
// and allowed_. The steps share one process and one set of data, and each begins where the one
// before it ended, so they can't be reordered or run alone.
class Journey {
public:
    // The catalogue is read here, once, so the program must have written translations.json before
    // a Journey is made: the test calls app.start() first, and start_up stops the journey if the
    // texts did not load. The world and the app are kept as references and must outlive this
    // object.
    Journey(JourneyWorld& world, MerovanApp& app)
        : world_(world), app_(app), catalogue_(QDir(world.data_folder()).filePath(QStringLiteral("translations.json")))
    {
        // Creates missing parent folders too. The pictures are saved straight into this folder,
        // and saving does not create it.
        QDir().mkpath(output_folder());
        // The variable counts as set with whatever text it holds, so "0" turns the pictures on as
        // well.
        every_shot_ = !qEnvironmentVariableIsEmpty("MEROVAN_JOURNEY_SHOTS");
        // A shorter journey while a step is being looked at.
        stop_after_ = qEnvironmentVariableIntValue("MEROVAN_JOURNEY_STOP_AFTER");
        // A window no step expected fails the step instead of holding the journey.
        hands_.on_unanswered_modal([this](QWidget* modal) {
            // A failure that does not end the step: the window is named with its message and its
            // buttons, then closed below, and the journey goes on to show what else goes wrong.
            ADD_FAILURE() << "[" << current_ << "] modal window: \"" << modal->windowTitle().toStdString()
                          << "\" opened and nobody expected it: " << message_of(modal).toStdString() << " ("
                          << Hands::button_texts(modal).join(QStringLiteral(", ")).toStdString() << ")";
            // Taken before the window is closed, or the picture would not show it.
            screenshot(QStringLiteral("unexpected-window"));
            // reject() ends a dialog's own event loop as if the person had cancelled, which lets
            // the click that opened it return. A modal widget that is no dialog has no such call
            // and is closed.
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        });
    }

    // The order is part of the test. synchronise relies on the business that download selected,
    // workspace_move on the purchases that workspace_status opened, and recovery_questions on the
    // answer that recovery_start left typed but not sent. With MEROVAN_JOURNEY_STOP_AFTER=6 the
    // journey ends after the sign-up's location page.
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
        // From this step on language_ is "en", and the steps below look up their expected texts in
        // English. A step that needs the Spanish session belongs above it.
        step("profile: the language becomes English, and the logout it brings", &Journey::profile_to_english);
        step("login (English) after the language change: the business list alone", &Journey::log_in_after_language);
        step("logout (English) to the recovery", &Journey::log_out);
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
        // number_ counts the steps already run. With a limit of 3 the fourth call finds 3 >= 3 and
        // returns, as do the calls after it. An unset or unreadable variable reads as 0, which
        // means no limit.
        if (stopped_ || (stop_after_ > 0 && number_ >= stop_after_))
            return;
        ++number_;
        current_ = name;
        // Starts without an expectation, so a step that names no window is not held against the
        // window of the step before it.
        expect_ = {};
        shots_in_step_ = 0;
        // The test's failures add up over the whole journey. The difference from this count tells
        // whether this step added one.
        const int failures_before = failure_count();
        std::printf("[journey] %02d %s\n", number_, name);
        // Without the flush a hang or a crash could leave the step's name in the buffer, and the
        // output would end on an earlier step.
        std::fflush(stdout);
        {
            // Puts the step's name on the failures recorded inside this block, those from the
            // handlers of modal windows and from the checks included.
            SCOPED_TRACE(std::string("journey step ") + std::to_string(number_) + ": " + name);
            (this->*fn)();
            // An ASSERT only returns from the function it stands in, so the runner has to ask for
            // it here. After a fatal failure the later steps would start from a screen they don't
            // expect: they are skipped, and this step's own checks are left out too.
            if (::testing::Test::HasFatalFailure()) {
                stopped_ = true;
            } else {
                // Steps with plain EXPECT failures still come here. The checks go first because
                // they judge the screen as the step left it, and the click then tries whether that
                // window takes input.
                check_now();
                probe_click();
            }
        }
        // Compared after the checks and the click, so a failure found by them gets its picture as
        // well. A step without failures is shot only when pictures of the whole journey were asked
        // for, and then without a suffix.
        if (failure_count() > failures_before || every_shot_)
            screenshot(failure_count() > failures_before ? "failed" : "");
    }

    // The checks after a step, also run inside a step before it closes the
    // window it looked at.
    void check_now(const char* shot_name = nullptr)
    {
        // The picture comes before the checks, so it shows the same screen they judge. The runner
        // passes no name and takes its own picture at the end of the step.
        if (shot_name)
            shot(shot_name);
        // A failing check does not hold back the next one: each hands back its lines, and report()
        // records them without leaving the step. One run thus shows all that is wrong with the
        // screen.
        report(inspector().no_modal_window(expect_), "modal window");
        report(inspector().title_and_size(expect_), "title and size");
        report(one_view_in_root(), "overlap");
        report(inspector().glyphs(), "glyphs");
        // With no window given, the texts of the visible windows are read together. language_ must
        // therefore already be the language the screen shows, and allowed_ must hold the stored
        // texts that may stay in the other one.
        report(inspector().language(language_, nullptr, allowed_), "language");
    }

    // The root window shows one view at a time: of the frames in its content
    // cell (splash, login, recovery, sign-up or profile, business list) only
    // the raised one is shown.
    std::vector<std::string> one_view_in_root() const
    {
        // Stays empty, which means passed, when the root window is gone or hidden: there is then
        // no stack of views to judge.
        std::vector<std::string> out;
        QWidget* content = root() ? root()->content() : nullptr;
        if (!content || !root()->isVisible())
            return out;
        QStringList shown_frames;
        // Just the direct children of the content cell count as views. A deeper search would take
        // the frames inside a view for views of their own.
        for (QWidget* frame : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (frame->isVisible())
                shown_frames << (frame->objectName().isEmpty() ? QString::fromLatin1(frame->metaObject()->className())
                                                               : frame->objectName());
        // None or one is fine. If login_frame and business_list_frame were both shown, the line
        // would say 2 views and name the two, which tells which view was not taken down.
        if (shown_frames.size() > 1)
            out.push_back("the root window shows " + std::to_string(shown_frames.size()) + " views at once: " +
                          shown_frames.join(QStringLiteral(", ")).toStdString());
        return out;
    }

    // Counts the failed results of the running test, fatal or not. Results of other kinds are in
    // the same list, hence the failed() test. With 4 before a step and 6 after it, two belong to
    // that step.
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
        // One failure for each line, so that a screen with three faulty texts is reported as three
        // and not as the first alone.
        for (const std::string& failure : failures)
            ADD_FAILURE() << "[" << current_ << "] " << check << ": " << failure;
    }

    // The next click reaches the window: a press on a plain label of it.
    void probe_click()
    {
        // Without an expected window there is nothing to aim at, and under a modal window that was
        // left open on purpose the click could not arrive.
        if (!expect_.window || expect_.modal_left_open)
            return;
        QWidget* window = expect_.window();
        if (!window)
            return;
        // The expectation may name a widget inside a window, so the search for a label starts at
        // its top-level window.
        window = window->window();
        QLabel* target = nullptr;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            // The label must do nothing when pressed, or the probe would change the screen the
            // next step starts from. Left out are labels with another cursor than the arrow, those
            // that open links and those with a question mark, and also short or covered ones,
            // which make a poor target.
            if (!label->isVisible() || label->visibleRegion().isEmpty() || label->cursor().shape() != Qt::ArrowCursor ||
                label->text().size() < 6 || label->text().contains(QLatin1Char('?')) || label->openExternalLinks())
                continue;
            target = label;
            break;
        }
        // A window without such a label is not probed, and that is no failure.
        if (!target)
            return;
        if (!hands_.click(target))
            ADD_FAILURE() << "[" << current_ << "] modal window: a click on \"" << target->text().toStdString()
                          << "\" of \"" << window->windowTitle().toStdString() << "\" does not reach it";
    }

    // The screen as a person sees it, beside the test's output: always for a
    // failing step, and for every step (and every window a step answers)
    // when MEROVAN_JOURNEY_SHOTS is set.
    void screenshot(const QString& suffix)
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        // The number is padded to two digits so the files sort in the order of the steps, and runs
        // of other characters than letters and digits become one dash. Step 8, "login: the
        // business list", gives 08-login-the-business-list.png, and with the suffix
        // 08-login-the-business-list-failed.png. A dash left at the end, as after "(STARTTLS)", is
        // dropped.
        QString name = QStringLiteral("%1/%2-%3")
                           .arg(output_folder())
                           .arg(number_, 2, 10, QLatin1Char('0'))
                           .arg(QString::fromUtf8(current_)
                                    .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"))
                                    .remove(QRegularExpression(QStringLiteral("-$"))));
        if (!suffix.isEmpty())
            name += QStringLiteral("-") + suffix;
        name += QStringLiteral(".png");
        // grabWindow(0) takes the whole screen, so windows lying over the program's own are in the
        // picture too. The path is printed just for a failed step, and just when the file was
        // really saved.
        if (screen && screen->grabWindow(0).save(name) && suffix == QLatin1String("failed"))
            std::printf("[journey] step %02d failed; the screen is in %s\n", number_, name.toLocal8Bit().constData());
    }
    // A shot in the middle of a step, when every step is shot.
    void shot(const char* what)
    {
        // The running number keeps several pictures of one step apart: two modal windows in a step
        // give "window-1" and "window-2", where a fixed name would leave only the second file.
        if (every_shot_)
            screenshot(QString::fromLatin1(what) + QStringLiteral("-") + QString::number(++shots_in_step_));
    }

    // Made anew for each check, as it holds nothing but a reference to catalogue_.
    Inspector inspector() const { return Inspector(catalogue_); }

    // The checks of a modal window while it is open (its own texts).
    void inspect_modal(QWidget* modal)
    {
        // Called by the handlers before they press a button, since the window and its texts are
        // gone afterwards. The two checks are limited to the modal window; what lies behind it is
        // judged at the end of the step.
        shot("window");
        report(inspector().glyphs(modal), "glyphs (modal window)");
        report(inspector().language(language_, modal, allowed_), "language (modal window)");
    }

    // Answers the next modal window with a button, after its checks; the
    // message it shows must hold the given text.
    void answer_next(const QString& button, const QString& message_holds = {})
    {
        // Has to be armed before the click that opens the window: a dialog run with exec() keeps
        // that click from returning until it is answered. The button and the message are captured
        // by value, because the handler runs after this function has returned.
        hands_.on_next_modal([this, button, message_holds](QWidget* modal) {
            inspect_modal(modal);
            // An empty text means that the caller doesn't care what the window says, as in
            // business_save. Otherwise one label that contains the text is enough.
            if (!message_holds.isEmpty()) {
                bool found = false;
                for (QLabel* label : modal->findChildren<QLabel*>())
                    found = found || label->text().contains(message_holds);
                EXPECT_TRUE(found) << "[" << current_ << "] the window \"" << modal->windowTitle().toStdString()
                                   << "\" does not say \"" << message_holds.toStdString() << "\"";
            }
            // A missing button is reported together with the buttons the window does have, and a
            // dialog is then rejected so that the journey does not wait on it.
            if (!hands_.press(modal, button)) {
                ADD_FAILURE() << "[" << current_ << "] the window \"" << modal->windowTitle().toStdString()
                              << "\" has no button \"" << button.toStdString() << "\" (it has: "
                              << Hands::button_texts(modal).join(QStringLiteral(", ")).toStdString() << ")";
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
            }
        });
    }

    // Takes a function and not a pointer, because the window is looked up when the checks run,
    // after the step has returned, and may have been rebuilt or closed by then. The size in pixels
    // is given along with Size::Fixed; the other callers leave it empty.
    void expect_window(std::function<QWidget*()> window, const QString& title, StepWindow::Size size,
                       QSize fixed = {})
    {
        expect_.window = std::move(window);
        expect_.title = title;
        expect_.size = size;
        expect_.fixed = fixed;
    }

    // Follows language_, so one and the same step can run in both sessions, and a text looked up
    // after the language change comes from the English column.
    QString text(const char* key) const { return catalogue_.text(language_, QString::fromLatin1(key)); }
    RootWindowContext* root() const { return app_.root; }

    // --- the windows and their widgets, by object name -------------------------

    QFrame* login_frame() const { return named<QFrame>(root(), "login_frame"); }
    template <typename T = QWidget>
    T* login(const char* name) const
    {
        // Searching under the login frame keeps this field apart from those of the sign-up and the
        // recovery, which also have an entry_username.
        return named<T>(login_frame(), name);
    }
    bool login_shown() const { return shown(login_frame()); }

    // The sign-up and profile window: the wizard's frame drawn into the root window.
    QFrame* sign_up() const
    {
        // Null both before the wizard opens and after it closes. sign_up_font_and_save waits for
        // that null to know that the sign-up is over.
        if (!root())
            return nullptr;
        // The name alone does not settle it: the frame must also lie in the root window itself,
        // not in a separate window under it, be on show and hold the account form.
        for (QFrame* frame : root()->findChildren<QFrame*>(QStringLiteral("register_main_frame")))
            if (frame->window() == root() && frame->isVisible() && frame->findChild<QFrame*>(QStringLiteral("account_form")))
                return frame;
        return nullptr;
    }
    template <typename T = QWidget>
    T* sign_up_widget(const char* name) const
    {
        return named<T>(sign_up(), name);
    }

    QFrame* recovery() const { return shown_named<QFrame>(root(), "forgot_password_frame"); }
    template <typename T = QWidget>
    T* recovery_widget(const char* name) const
    {
        return named<T>(recovery(), name);
    }
    // The recovery screen on show: "username", "captcha", "questions", "reset".
    QString recovery_screen() const
    {
        // Tries the frames in the order of the recovery and names the first one on show. With the
        // recovery closed the lookups give null, shown() is false for each, and the result is
        // empty, so the steps can compare it in a wait without a test of their own.
        for (const auto& [name, screen] : {std::pair{"frame_username", "username"}, std::pair{"frame_captcha", "captcha"},
                                           std::pair{"frame_security_questions", "questions"},
                                           std::pair{"frame_reset_password", "reset"}})
            if (shown(recovery_widget<QFrame>(name)))
                return QString::fromLatin1(screen);
        return {};
    }

    // Next, in a wizard's button bar.
    void click_next(QWidget* wizard)
    {
        // Serves the sign-up wizard and the business wizard, which both call the button
        // button_next. The ASSERTs leave just this helper: the calling step runs on until its own
        // wait fails, and the runner then ends the journey.
        auto* next = named<QPushButton>(wizard, "button_next");
        ASSERT_TRUE(shown(next)) << "no \"" << text("next").toStdString() << "\" on the page";
        ASSERT_TRUE(hands_.click(next)) << "\"" << text("next").toStdString() << "\" does not take the click";
    }

    // --- the steps -----------------------------------------------------------

    void start_up()
    {
        // Checked before anything else, because the titles, messages and button texts that the
        // later steps compare come from this catalogue.
        ASSERT_TRUE(catalogue_.loaded()) << "the catalogue was not written into the data folder";
        // The splash comes first and the program is still loading, hence the longer limit of a
        // minute.
        ASSERT_TRUE(Hands::wait_until([&] { return root() && root()->isVisible() && login_shown(); }, 60s))
            << "no login view after the splash";
        // A visible window is not yet on the screen. isExposed() turns true when the window system
        // really shows it, and clicks and pictures make sense only from then on.
        ASSERT_TRUE(Hands::wait_until([&] { return root()->windowHandle() && root()->windowHandle()->isExposed(); }));
        Hands::pause(1200ms);  // the login is brought to the front for a second
        EXPECT_EQ(QApplication::focusWidget(), login("entry_username")) << "the user name has no focus";
        // 600 by 280 is the login as it opens at the start and after a logout. After the sign-up
        // and after the recovery the steps expect 600 by 300.
        expect_window([this] { return root(); }, text("title_login"), StepWindow::Size::Fixed, QSize(600, 280));
    }

    void sign_up_account()
    {
        // button_signin opens the sign-up. The login itself is sent with Return in the password
        // field, as log_in does.
        ASSERT_TRUE(hands_.click(login("button_signin")));
        // The login has an entry_username too. Looking under sign_up() makes sure that the wait
        // ends on the wizard's field.
        ASSERT_TRUE(Hands::wait_until([&] { return shown(sign_up_widget<QLineEdit>("entry_username")); }))
            << "no sign-up window";
        Hands::pause(500ms);  // the window manager's answer to the maximise
        hands_.type_into(sign_up_widget("entry_username"), q(USER));
        hands_.type_into(sign_up_widget("entry_password"), q(PASSWORD));
        hands_.type_into(sign_up_widget("entry_confirm_password"), q(PASSWORD));
        // The rules are read after both passwords are typed, when their marks have to show that
        // the password meets them.
        auto* requirements = sign_up_widget<QFrame>("requirements_frame");
        ASSERT_TRUE(requirements) << "no password rules";
        const QList<QLabel*> rules = requirements->findChildren<QLabel*>();
        // The loop below passes over an empty list without a failure, so the list is tested first.
        EXPECT_FALSE(rules.isEmpty());
        for (QLabel* rule : rules)
            EXPECT_TRUE(rule->text().startsWith(QString::fromUtf8("\u2705"))) << rule->text().toStdString();
        // The wizard offers Spanish by itself, which is the language the journey starts in and the
        // one language_ is set to.
        EXPECT_EQ(sign_up_widget<QComboBox>("combobox_language")->currentText(), QStringLiteral("Espa\u00f1ol"));
        expect_window([this] { return root(); }, text("title_register_user"), StepWindow::Size::Maximised);
    }

    void sign_up_questions()
    {
        // Leaves the account page. The wizard may refuse to go on if a field were wrong, and the
        // wait below would then report that the next page is missing.
        click_next(sign_up());
        ASSERT_TRUE(Hands::wait_until([&] { return shown(sign_up_widget("security_questions_form")); }))
            << "no security questions page";
        Hands::pause(200ms);
        EXPECT_EQ(QApplication::focusWidget(), sign_up_widget("answer_entry_0")) << "the first answer has no cursor";
        // The three questions are set in three ways: the first is picked from the list, the second
        // is typed after picking "other...", and the third goes straight into its own entry.
        // recovery_questions later has to find them as they were set here.
        ASSERT_TRUE(hands_.choose(sign_up_widget<QComboBox>("question_combobox_0"),
                                  text("security_question_influential_teacher")));
        // Picking "other..." comes first, then the same box takes the person's own question as
        // typed text.
        ASSERT_TRUE(hands_.choose(sign_up_widget<QComboBox>("question_combobox_1"), text("other") + QStringLiteral("...")));
        hands_.type_into(sign_up_widget("question_combobox_1"), q(OWN_QUESTION));
        hands_.type_into(sign_up_widget("question_entry_2"), q(THIRD_QUESTION));
        // The name is built for each round. The byte array it points into lives until the call is
        // over, which is long enough for the lookup.
        for (int i = 0; i < 3; ++i)
            hands_.type_into(sign_up_widget(QStringLiteral("answer_entry_%1").arg(i).toLatin1().constData()), q(ANSWERS[i]));
        expect_window([this] { return root(); }, text("title_register_user"), StepWindow::Size::Maximised);
    }

    void sign_up_download_folder()
    {
        click_next(sign_up());
        ASSERT_TRUE(Hands::wait_until([&] { return shown(sign_up_widget("download_settings_form")); }))
            << "no download page";
        auto* browse = sign_up_widget<QPushButton>("button_browse_download_location");
        ASSERT_TRUE(shown(browse)) << "no folder button";
        // Copied into the handler, which runs while the click on the folder button is still under
        // way.
        const QString chosen = world_.home_folder();
        // The chooser is modal, so its handler is armed before the click. An ASSERT in here leaves
        // just the handler, yet it counts as fatal and ends the journey after this step.
        hands_.on_next_modal([this, chosen](QWidget* modal) {
            inspect_modal(modal);
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_TRUE(dialog) << "the folder button opened " << modal->metaObject()->className();
            // fileNameEdit is the name that Qt's own file dialog gives its path field. A chooser
            // of the desktop would have no such child, and the ASSERT below would say so.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            hands_.type_into(name, chosen);
            hands_.key(name, Qt::Key_Return);
            // Return may already have closed the chooser. The button is pressed only if the
            // chooser is still there.
            if (dialog->isVisible())
                hands_.press(dialog, qt_text("QFileDialog", "&Choose"));
        });
        ASSERT_TRUE(hands_.click(browse));
        EXPECT_TRUE(hands_.modals_handled()) << "no folder chooser";
        // The program adds a folder of its own to the choice: picking the home folder gives the
        // path of Downloads inside it.
        EXPECT_EQ(sign_up_widget<QLineEdit>("entry_download_location")->text(),
                  QDir(chosen).filePath(QStringLiteral("Downloads")));
        expect_window([this] { return root(); }, text("title_register_user"), StepWindow::Size::Maximised);
    }

    void sign_up_personal_data()
    {
        // From here the wizard's pages follow the same pattern: Next, a wait for the new page's
        // form, then the typing. The wait is needed because the click returns before the page is
        // sure to be on show.
        click_next(sign_up());
        ASSERT_TRUE(Hands::wait_until([&] { return shown(sign_up_widget("personal_data_form")); }))
            << "no personal data page";
        hands_.type_into(sign_up_widget("entry_names"), QStringLiteral("Ana"));
        hands_.type_into(sign_up_widget("entry_surnames"), QStringLiteral("L\u00f3pez"));
        hands_.type_into(sign_up_widget("entry_cellphone_number"), QStringLiteral("7777-1234"));
        hands_.type_into(sign_up_widget("entry_email"), QStringLiteral("ana@laespiga.example"));
        expect_window([this] { return root(); }, text("title_register_user"), StepWindow::Size::Maximised);
    }

    void sign_up_location()
    {
        click_next(sign_up());
        // Filled inside the wait below, so that after it the pointer is the very box that was
        // found on show.
        QComboBox* department = nullptr;
        ASSERT_TRUE(Hands::wait_until([&] {
            department = named<QComboBox>(sign_up_widget("location_form"), "combobox_department");
            return shown(department);
        })) << "no location page";
        ASSERT_TRUE(hands_.choose(department, QStringLiteral("02")));
        auto* municipality = named<QComboBox>(sign_up_widget("location_form"), "combobox_municipality");
        ASSERT_TRUE(municipality);
        // The municipalities depend on the department and arrive after the choice. Waiting for
        // more than one entry also makes sure that the entry at index 1, picked next, exists.
        ASSERT_TRUE(Hands::wait_until([&] { return municipality->count() > 1; }, 30s));
        ASSERT_TRUE(hands_.choose(municipality, municipality->itemText(1)));
        expect_window([this] { return root(); }, text("title_register_user"), StepWindow::Size::Maximised);
    }

    void sign_up_font_and_save()
    {
        click_next(sign_up());
        ASSERT_TRUE(Hands::wait_until([&] { return shown(sign_up_widget("button_font")); })) << "no font page";
        // Opening the chooser and leaving it is the test here: its texts and glyphs are checked,
        // and the choice is then cancelled.
        hands_.on_next_modal([this](QWidget* modal) {
            inspect_modal(modal);
            auto* dialog = qobject_cast<QFontDialog*>(modal);
            ASSERT_TRUE(dialog) << "the font button opened " << modal->metaObject()->className();
            // The font of the session stays.
            if (!hands_.press(dialog, qt_text("QPlatformTheme", "Cancel")))
                dialog->reject();
        });
        ASSERT_TRUE(hands_.click(sign_up_widget("button_font")));
        EXPECT_TRUE(hands_.modals_handled()) << "no font chooser";
        // Armed after the font chooser is done with and before the save, so that this answer meets
        // the save's message. The message must contain the catalogue's text for a registered user,
        // or the step fails.
        answer_next(ok_text(), text("user_registered_successfully"));
        ASSERT_TRUE(hands_.click(sign_up_widget("button_save")));
        EXPECT_TRUE(hands_.modals_handled()) << "no message after the save";
        // Both halves are needed: the wizard has to be gone and the login has to be back. The next
        // step types into the login at once.
        ASSERT_TRUE(Hands::wait_until([&] { return sign_up() == nullptr && login_shown(); }))
            << "no login after the sign-up";
        // The login's size comes back through the window manager.
        EXPECT_TRUE(Hands::wait_until([&] { return root()->size() == QSize(600, 300); }))
            << root()->width() << "x" << root()->height();
        // The login comes back 20 pixels higher than at the start, 600 by 300 against 600 by 280.
        // The recovery leads to the same size.
        expect_window([this] { return root(); }, text("title_login"), StepWindow::Size::Fixed, QSize(600, 300));
    }

    void log_in()
    {
        // This login goes by the keyboard alone after the first field: Return in the user name
        // leads to the password, and Return there signs in. The later logins click into both
        // fields instead.
        hands_.type_into(login("entry_username"), q(USER));
        hands_.key(login("entry_username"), Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), login("entry_password")) << "Enter does not lead to the password";
        hands_.type(login("entry_password"), q(PASSWORD));
        hands_.key(login("entry_password"), Qt::Key_Return);
        // business_list() is null until the list is on show, so this wait also covers a login that
        // was refused, where the list does not come.
        ASSERT_TRUE(Hands::wait_until([&] { return business_list() != nullptr; })) << "no business list after the login";
        // Time for the window manager to maximise the window before its size is judged.
        Hands::pause(800ms);
        expect_window([this] { return root(); }, text("title_user_business"), StepWindow::Size::Maximised);
    }

    // --- the business list and the registration window --------------------------

    QFrame* business_list() const { return shown_named<QFrame>(root(), "business_list_frame"); }
    // Null while the list is not on show, since the lookup starts at business_list(). Steps that
    // run after a window was closed therefore test it before use.
    QTreeWidget* business_tree() const { return named<QTreeWidget>(business_list(), "treeview_table_user_business"); }
    template <typename T = QWidget>
    T* business_list_widget(const char* name) const
    {
        return named<T>(business_list(), name);
    }
    // A window of its own on the screen, yet an object below the root window, which is why the
    // lookup starts there.
    QWidget* business_window() const { return shown_named<QWidget>(root(), "register_business_view"); }
    template <typename T = QWidget>
    T* business_widget(const char* name) const
    {
        return named<T>(business_window(), name);
    }
    // The wizard's navigator nodes are named by the view.
    JsonReaderRegisterBusinessView* business_view() const { return child<JsonReaderRegisterBusinessView>(root()); }
    // Called at the end of each step of this wizard, because the runner clears the expectation
    // before a step. The size comes from the view's own constants, so a change of them needs no
    // edit here.
    void expect_business_window()
    {
        expect_window([this] { return business_window(); }, text("title_register_business"), StepWindow::Size::Fixed,
                      QSize(JsonReaderRegisterBusinessView::WIDTH, JsonReaderRegisterBusinessView::HEIGHT));
    }

    void business_identity()
    {
        auto* create = business_list_widget<QPushButton>("btn_create_businesses");
        ASSERT_TRUE(shown(create));
        ASSERT_TRUE(hands_.click(create));
        QMenu* menu = nullptr;
        // The menu is looked up again at each try, since it may not exist before the click.
        ASSERT_TRUE(Hands::wait_until([&] {
            menu = named<QMenu>(root(), "create_menu");
            return shown(menu);
        }, 30s)) << "no menu under \"" << plain_label(create->text()).toStdString() << "\"";
        ASSERT_TRUE(hands_.pick_in_menu(menu, named<QAction>(menu, "create_manually")));
        // Waits for the window to be exposed and not just created, so that the typing below
        // reaches it.
        ASSERT_TRUE(Hands::wait_until([&] { return business_window() && business_window()->windowHandle() &&
                                                   business_window()->windowHandle()->isExposed(); }))
            << "no business registration window";
        hands_.type_into(business_widget("entry_name_legal"), QStringLiteral("Panader\u00eda La Espiga, S.A. de C.V."));
        hands_.type_into(business_widget("entry_name_business"), QStringLiteral("La Espiga"));
        hands_.type_into(business_widget("entry_phone_number"), QStringLiteral("2222-3333"));
        // The economic activity, found by typing part of it.
        auto* activity = business_widget<EnhancedCombobox>("combobox_activity");
        // The box is a composite: the typing goes to its inner entry, and both have to exist.
        ASSERT_TRUE(activity && activity->entry);
        hands_.type_into(activity->entry, QStringLiteral("panader"));
        // The suggestions come some time after the typing. Down and Return sent too early would
        // have no list to act on.
        ASSERT_TRUE(Hands::wait_until([&] { return activity->suggestions_visible(); }, 30s))
            << "no suggestions for the activity";
        // Down moves to a suggestion and Return takes it. That it was taken shows in another
        // field, entry_business_line, which is filled from the activity, so the step watches that
        // one.
        hands_.key(activity->entry, Qt::Key_Down);
        hands_.key(activity->entry, Qt::Key_Return);
        EXPECT_TRUE(Hands::wait_until([&] { return !business_widget<QLineEdit>("entry_business_line")->text().isEmpty(); }, 30s))
            << "the activity was not taken";
        expect_business_window();
    }

    void business_documents()
    {
        QWidget* window = business_window();
        ASSERT_TRUE(window);
        // The location page is passed through without typing: the first Next brings it up, the
        // second leaves it for the NRC page.
        click_next(window);  // location
        click_next(window);  // NRC
        ASSERT_TRUE(Hands::wait_until([&] { return shown(business_widget("iva_record_form")); })) << "no NRC page";
        // The numbers come from JourneyWorld, as do the mails of the journey, so business and
        // documents are kept in one place.
        hands_.type_into(business_widget("entry_iva_record"), QString::fromLatin1(JourneyWorld::NRC));
        click_next(window);  // NIT
        ASSERT_TRUE(Hands::wait_until([&] { return shown(business_widget("nit_form")); })) << "no NIT page";
        hands_.type_into(business_widget("entry_nit"), QString::fromLatin1(JourneyWorld::NIT));
        click_next(window);  // DUI
        ASSERT_TRUE(Hands::wait_until([&] { return shown(business_widget("dui_form")); })) << "no DUI page";
        // The step ends on the DUI page with nothing typed there. business_mail_account goes on
        // from it with Next.
        expect_business_window();
    }

    void business_mail_account()
    {
        click_next(business_window());  // the account form
        ASSERT_TRUE(Hands::wait_until([&] { return shown(business_widget("entry_email")); })) << "no account form";
        hands_.type_into(business_widget("entry_email"), QString::fromLatin1(JourneyWorld::ADDRESS));
        auto* provider = business_widget<QComboBox>("combobox_email_provider");
        ASSERT_TRUE(provider);
        // The server's rows are needed for a provider that is not in the list. "Other" is chosen
        // only when it is not the current entry, and the wait further down makes sure that the
        // rows have come.
        if (provider->currentText() != text("other")) {
            ASSERT_TRUE(hands_.choose(provider, text("other")));
        }
        hands_.type_into(business_widget("entry_app_password"), QString::fromLatin1(JourneyWorld::MAIL_PASSWORD));
        ASSERT_TRUE(Hands::wait_until([&] { return shown(business_widget("entry_imap_server")); }, 30s)) << "no server rows";
        // The mail server runs on this machine, on a port the world hands out, so the port has to
        // be typed and can't be left at a default.
        hands_.type_into(business_widget("entry_imap_server"), QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(hands_.choose(business_widget<QComboBox>("combobox_security_type"), QStringLiteral("STARTTLS")));
        hands_.type_into(business_widget("entry_port"), QString::number(world_.imap_port()));
        // A click turns a box over, so one that is already checked is left alone: clicking it
        // would drop that mailbox. A box that does not exist is passed over.
        for (const char* mailbox : {"check_inbox", "check_sent"})
            if (auto* check = business_widget<QCheckBox>(mailbox); check && !check->isChecked())
                hands_.click(check);
        // Mail stays unread (the download reads without marking): no text says otherwise.
        const QString read_warning = Catalogue::normal(text("imap_read_warning"));
        // Both texts are compared in their normal form, so that marks or folded blanks don't hide
        // a match. Labels that are not on show may hold the warning without a failure.
        for (QLabel* label : business_window()->findChildren<QLabel*>())
            EXPECT_FALSE(shown(label) && Catalogue::normal(label->text()).contains(read_warning))
                << "the account form warns that analysed mail is marked as read, which the download does not do";
        ASSERT_TRUE(hands_.click(business_widget("button_add_email")));
        // The navigator files the account under its address. Its node appearing is the sign that
        // the account was accepted, and business_mailboxes opens a rule below it.
        ASSERT_TRUE(Hands::wait_until([&] { return business_view()->tree_item(QString::fromLatin1(JourneyWorld::ADDRESS)) != nullptr; }, 30s))
            << "the account is not in the navigator";
        expect_business_window();
    }

    void business_mailboxes()
    {
        JsonReaderRegisterBusinessView* view = business_view();
        // The node's key is the account's address followed by the path of the rule, joined with
        // "::". It has to match the view's own way of naming its nodes.
        const QString rule = QString::fromLatin1(JourneyWorld::ADDRESS) + QStringLiteral("::RUL::DOWNLOAD_RULES::MAILBOXES_SELECTION_RULE");
        QTreeWidgetItem* node = view->tree_item(rule);
        ASSERT_TRUE(node) << "no mailbox rule under the account";
        ASSERT_TRUE(hands_.click_item(business_widget<QTreeWidget>("treeview_assistant"), node));
        ASSERT_TRUE(Hands::wait_until([&] { return shown(business_widget("mailboxes_rule_form")); }, 30s))
            << "no mailbox page";
        auto* mailboxes = business_widget<QTreeWidget>("treeview_mailboxes");
        ASSERT_TRUE(mailboxes);
        // The view may have fetched the list by itself when the page opened. The refresh is
        // pressed only while the list is empty, which avoids a second listing over the first.
        if (mailboxes->topLevelItemCount() == 0) {
            ASSERT_TRUE(hands_.click(business_widget("button_refresh_mailboxes")));
        }
        // The names come from the server over the network, hence the longer limit. Three rows are
        // the least the journey's mail account must show.
        ASSERT_TRUE(Hands::wait_until([&] { return mailboxes->topLevelItemCount() >= 3; }, 90s))
            << "the mailboxes of the Dovecot were not listed";
        // The loading window has to be gone, as the next click goes to a row that it could cover.
        EXPECT_TRUE(Hands::wait_until([&] { return !shown(named<QWidget>(root(), "loading_window")); }, 30s))
            << "the listing's loading window stays";
        // The inbox holds the purchases, the sent mail the sales: both are read.
        QTreeWidgetItem* sent = nullptr;
        QStringList names;
        // One pass gathers the names for the failure messages and finds the sent mailbox. The
        // row's text is searched and not compared whole, since it may carry more than the name,
        // such as a check mark.
        for (int i = 0; i < mailboxes->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = mailboxes->topLevelItem(i);
            names << row->text(0);
            if (row->text(0).contains(text("sent")))
                sent = row;
        }
        EXPECT_TRUE(names.join(QLatin1Char('|')).contains(QStringLiteral("Facturas"))) << names.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(sent) << "no sent mailbox among " << names.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(hands_.click_item(mailboxes, sent));
        // The selection may show in either of two places: as the word in the second column or as a
        // check mark before the name. One of them is enough.
        EXPECT_TRUE(Hands::wait_until([&] { return sent->text(1) == text("selected_option") || sent->text(0).startsWith(QString::fromUtf8("\u2705")); }, 30s))
            << "the sent mailbox is not selected: " << sent->text(0).toStdString() << " " << sent->text(1).toStdString();
        Hands::pause(300ms);
        expect_business_window();
    }

    void business_save()
    {
        // The message after the save is left with the button that carries the catalogue's "exit"
        // text. What it says is not tested; the row in the list below is the proof of the save.
        answer_next(text("exit"));
        ASSERT_TRUE(hands_.click(business_widget("button_save")));
        EXPECT_TRUE(hands_.modals_handled()) << "no message after the save";
        ASSERT_TRUE(Hands::wait_until([&] { return business_window() == nullptr; }))
            << "the registration window stays open";
        // Exactly one row: the data folder started without a business, so a second row would mean
        // that the save was stored twice.
        ASSERT_TRUE(Hands::wait_until([&] { return business_tree() && business_tree()->topLevelItemCount() == 1; }, 30s))
            << "the business is not in the list";
        expect_window([this] { return root(); }, text("title_user_business"), StepWindow::Size::Maximised);
    }

    // --- the import window ---------------------------------------------------------

    JsonReaderInsertFilesView* import_view() const { return child<JsonReaderInsertFilesView>(root()); }
    // The window while it is on show, where import_view() above gives the object behind it whether
    // shown or not. Closing has to end both, and close_import_window waits for the two of them.
    QWidget* import_window() const { return shown_named<QWidget>(root(), "insert_json_files_modal"); }
    template <typename T = QWidget>
    T* import_widget(const char* name) const
    {
        return named<T>(import_window(), name);
    }
    void expect_import_window()
    {
        // Set again inside download_close and synchronise, because these call check_now() before
        // they close the window.
        expect_window([this] { return import_window(); }, text("title_insert_json_panel"), StepWindow::Size::Fixed,
                      QSize(JsonReaderInsertFilesView::WINDOW_WIDTH, JsonReaderInsertFilesView::WINDOW_HEIGHT));
    }
    // Selects the business in the list as a person does: a click on its row.
    void select_business()
    {
        // Needed before the import buttons of the list are used. synchronise leaves it out and
        // works on the row that download selected.
        QTreeWidget* tree = business_tree();
        ASSERT_TRUE(tree && tree->topLevelItemCount() > 0);
        ASSERT_TRUE(hands_.click_item(tree, tree->topLevelItem(0)));
    }
    // Waits for the import window's job to end and says what it found.
    void wait_for_job(int expected_success)
    {
        JsonReaderInsertFilesView* view = import_view();
        ASSERT_TRUE(view);
        auto* presenter = view->findChild<ImportJobPresenter*>(QStringLiteral("import_job_presenter"));
        ASSERT_TRUE(presenter);
        // Read when a message is built, so it shows the console as it stands then. The last 1500
        // characters keep the failure readable, and a console that is gone gives an empty text.
        auto console = [&] {
            auto* text_view = import_widget<QPlainTextEdit>("console");
            return text_view ? text_view->toPlainText().right(1500).toStdString() : std::string();
        };
        // Three signs together mark the end: the worker has stopped, the button to leave is
        // enabled, and enough items were counted. The count keeps a look taken before the worker
        // has begun, when nothing runs either, from passing for the end.
        ASSERT_TRUE(Hands::wait_until([&] {
            auto* complete = import_widget<QPushButton>("btn_complete");
            return !view->worker_running() && complete && complete->isEnabled() &&
                   presenter->counts().total() >= expected_success;
        }, 300s))
            << "the job did not end: " << presenter->counts().success << " stored, " << presenter->counts().error
            << " errors, " << presenter->counts().discarded << " discarded; console: " << console();
        Hands::pause(500ms);
        // Having ended is not yet having succeeded: the wait above asks for the total, this line
        // for the stored items alone, and for exactly as many as expected.
        EXPECT_EQ(presenter->counts().success, expected_success)
            << presenter->counts().error << " errors, " << presenter->counts().discarded << " discarded; console: "
            << console();
    }
    // Shared by the download and the synchronisation, which use the same window and differ in the
    // button that opens it.
    void open_import_window(const char* button_name)
    {
        auto* button = business_list_widget<QPushButton>(button_name);
        ASSERT_TRUE(Hands::wait_until([&] { return shown(button); }, 30s)) << "no " << button_name << " for the selected business";
        ASSERT_TRUE(hands_.click(button));
        ASSERT_TRUE(Hands::wait_until([&] { return import_window() && import_window()->windowHandle() &&
                                                   import_window()->windowHandle()->isExposed(); }))
            << "no import window";
    }
    void close_import_window()
    {
        ASSERT_TRUE(hands_.click(import_widget("btn_complete")));
        // The view has to be deleted and not just hidden: import_view() takes the object by its
        // type, and in the next step it could hand back the old view with the old counts.
        ASSERT_TRUE(Hands::wait_until([&] { return import_window() == nullptr && import_view() == nullptr; }))
            << "the import window stays";
    }

    void download()
    {
        // The journey needs mail of March 2025 only, so the period is typed by hand as a custom
        // one, from the first to the last day of the month.
        select_business();
        open_import_window("btn_download_json_files_email");
        ASSERT_TRUE(hands_.choose(import_widget<QComboBox>("period_combo"), text("custom_period")));
        auto* start = import_widget<EnhancedDateEntry>("start_date_entry");
        auto* end = import_widget<EnhancedDateEntry>("end_date_entry");
        ASSERT_TRUE(start && end);
        hands_.type_into(start->entry, QStringLiteral("01/03/2025"));
        // Tab leaves the field, which is when an entry can take over or rewrite its date. The two
        // EXPECTs below check that both dates are still as typed after that.
        hands_.key(start->entry, Qt::Key_Tab);
        hands_.type_into(end->entry, QStringLiteral("31/03/2025"));
        hands_.key(end->entry, Qt::Key_Tab);
        EXPECT_EQ(start->entry->text(), QStringLiteral("01/03/2025"));
        EXPECT_EQ(end->entry->text(), QStringLiteral("31/03/2025"));
        ASSERT_TRUE(hands_.click(import_widget("btn_start")));
        // The world knows how many DTEs it mailed, and the job has to store that number. A mailbox
        // left out in the business steps would show here as a smaller count.
        wait_for_job(static_cast<int>(world_.dtes().size()));
        // The window stays open on purpose: download_close reads its tree before it closes it.
        expect_import_window();
    }

    void download_close()
    {
        ASSERT_TRUE(import_window());
        // The tree shows the download folder: the account, its year and month.
        auto* tree = import_widget<QTreeWidget>("downloads_tree");
        QStringList nodes;
        // Joins the names from the top of the tree down. A node "03" below "2025" gives a path
        // ending in "2025/03", which is what the step looks for, so the month has to lie under its
        // year and not just somewhere in the tree.
        std::function<void(QTreeWidgetItem*, const QString&)> walk = [&](QTreeWidgetItem* item, const QString& path) {
            const QString here = path.isEmpty() ? item->text(0) : path + QStringLiteral("/") + item->text(0);
            nodes << here;
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), here);
        };
        // Without a tree the loop does nothing, the list stays empty, and the EXPECT below reports
        // it instead of a crash.
        for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
            walk(tree->topLevelItem(i), {});
        EXPECT_TRUE(nodes.join(QLatin1Char('|')).contains(QStringLiteral("2025/03")))
            << "the downloads tree does not show the downloaded month: [" << nodes.join(QStringLiteral(", ")).toStdString() << "]";
        // The runner checks only what a step leaves behind. This window closes within the step, so
        // it is described and checked here first, and the list gets its own expectation after the
        // closing.
        expect_import_window();
        check_now("downloads-tree");
        close_import_window();
        expect_window([this] { return root(); }, text("title_user_business"), StepWindow::Size::Maximised);
    }

    void synchronise()
    {
        // The business is still selected from the download, so no row is clicked before the
        // button.
        open_import_window("btn_synchronize");
        ASSERT_TRUE(hands_.click(import_widget("btn_start")));
        // The same number as in the download: each DTE that was fetched has to reach the store.
        wait_for_job(static_cast<int>(world_.dtes().size()));
        expect_import_window();
        check_now("stored");
        close_import_window();
        expect_window([this] { return root(); }, text("title_user_business"), StepWindow::Size::Maximised);
    }

    // --- the workspace ---------------------------------------------------------------

    JsonReaderDteView* workspace() const { return child<JsonReaderDteView>(root()); }
    QWidget* workspace_window() const { return shown_named<QWidget>(root(), "json_reader_dte_modal"); }
    template <typename T = QWidget>
    T* ws_widget(const char* name) const
    {
        return named<T>(workspace_window(), name);
    }
    QPushButton* ws_button(const char* name) const { return ws_widget<QPushButton>(name); }
    QTreeWidget* period_tree() const { return ws_widget<QTreeWidget>("treeview_path"); }
    QTableView* dte_table() const { return ws_widget<QTableView>("treeview_json_table"); }
    PdfView* pdf_viewer() const { return child<PdfView>(workspace_window()); }
    bool pdf_shown() const
    {
        // A frame on show is not enough, as it could be blank: the viewer must also hold an image
        // of the page.
        PdfView* pdf = pdf_viewer();
        return pdf && shown(pdf->frame()) && pdf->has_image();
    }
    bool search_shown() const { return shown(ws_widget("search_frame")); }
    void expect_workspace()
    {
        // The workspace is maximised, so no size in pixels is given. Each step that ends in it
        // calls this, since the expectation is cleared between the steps.
        expect_window([this] { return workspace_window(); }, text("title_json_reader"), StepWindow::Size::Maximised);
    }
    // Gives the first child whose text holds the given one in whatever place, because a node may
    // show more than its name. A missing parent gives nothing. An empty text matches the first
    // child, so the caller's catalogue key has to exist.
    static QTreeWidgetItem* child_named(QTreeWidgetItem* parent, const QString& starts)
    {
        for (int i = 0; parent && i < parent->childCount(); ++i)
            if (parent->child(i)->text(0).startsWith(starts) || parent->child(i)->text(0).contains(starts))
                return parent->child(i);
        return nullptr;
    }
    // For the failure messages: one line for each node, indented by two blanks for each level, so
    // that a month file two levels down stands behind four blanks. A missing tree gives an empty
    // text.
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
        ASSERT_TRUE(business_tree());
        // The last argument makes it a double click, which opens the workspace; the single click
        // of select_business only selects the row.
        ASSERT_TRUE(hands_.click_item(business_tree(), business_tree()->topLevelItem(0), Qt::LeftButton, true));
        ASSERT_TRUE(Hands::wait_until([&] { return workspace_window() && workspace_window()->isVisible(); }))
            << "no workspace after a double click on the business";
        ASSERT_TRUE(Hands::wait_until([&] { return workspace_window()->windowHandle()->isExposed(); }));
        Hands::pause(1500ms);
        // Printed on a good run too. When a later step does not find a node, the output shows what
        // the tree held at the start.
        std::printf("[journey] the period tree:\n%s\n", describe_tree(period_tree()).toLocal8Bit().constData());
        expect_workspace();
    }

    void workspace_month()
    {
        // The business, its DTEs, the year, the month file with its
        // categories and its summary, and the year's summary after its months.
        QTreeWidgetItem* month = month_node(QStringLiteral("dte-2025-03.json"));
        ASSERT_TRUE(month) << describe_tree(period_tree()).toStdString();
        workspace_sales_view();
        QTableView* table = dte_table();
        int sales = 0;
        // The expected number is worked out from what was mailed: the sales whose type is not
        // "01". Adding a mail to the world moves the expectation with it.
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
        // Labels count only when they are shown and not empty; the long text fields are taken as
        // they are. With two labels "A" and "B" the result is "A | B".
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
        // The checks and the note in seen_ come before a button is pressed, because the window and
        // its texts are gone after that.
        inspect_modal(modal);
        // Kept as "title: texts". The steps later search seen() for a word of the message, so a
        // text from the title counts as well as one from the body.
        const QString what = modal->windowTitle() + QStringLiteral(": ") + message_of(modal);
        seen_.push_back(what);
        if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
            auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name) {
                hands_.type_into(name, path);
                hands_.key(name, Qt::Key_Return);
            }
            // Which of the three buttons exists depends on what the chooser was opened for. Return
            // may have closed it already, so visibility is tested again before each press.
            for (const QString& accept : {qt_text("QFileDialog", "&Choose"), qt_text("QFileDialog", "&Save"),
                                          qt_text("QFileDialog", "&Open")})
                if (chooser->isVisible() && Hands::button(chooser, accept))
                    hands_.press(chooser, accept);
            if (chooser->isVisible()) {
                // An existing file: the chooser asks whether to replace it.
                if (QWidget* again = QApplication::activeModalWidget(); again && again != chooser)
                    hands_.press(again, qt_text("QPlatformTheme", "&Yes")) || hands_.press(again, text("yes"));
            }
            // The last way out for a chooser that is still open. The call goes through QDialog
            // because accept() is public there and protected in QFileDialog.
            if (chooser->isVisible())
                static_cast<QDialog*>(chooser)->accept();
            return;
        }
        // Records the failure and then goes on to the buttons below, so that the error window is
        // closed and the step can end.
        if (modal->windowTitle() == QLatin1String("Error"))
            ADD_FAILURE() << "[" << current_ << "] an error: " << what.toStdString();
        // Yes is tried before OK, so a question is agreed to. press() tells whether the button was
        // there, and the first that was ends the handling.
        if (hands_.press(modal, text("yes")) || hands_.press(modal, ok_text()))
            return;
        // A window with neither button is left by its last one, and a dialog without buttons is
        // rejected. The journey is not held up by a window of an unknown kind.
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
        // Emptied for each run, so that seen() tells of the windows of this action alone and an
        // earlier success message can't stand in for a missing one.
        seen_.clear();
        // One handler answers one window, so `windows` is the most that the action may open. One
        // more goes to the handler set in the constructor and fails the step. The path is copied,
        // as the handlers run later.
        for (int i = 0; i < windows; ++i)
            hands_.on_next_modal([this, path](QWidget* modal) { proceed(modal, path); });
        // Runs after the handlers are armed, since a modal window may open inside the action and
        // hold it until it is answered.
        action();
        const bool ok = Hands::wait_until(done, bound);
        // Leaves the handlers armed a moment longer, for a window that comes just after the
        // condition holds.
        Hands::pause(300ms);
        // A handler left armed would answer a window of a later step, and a window that nobody
        // expected would pass unnoticed.
        hands_.forget_modal_handlers();
        return ok;
    }
    QString seen() const { return QStringList(seen_.begin(), seen_.end()).join(QStringLiteral(" || ")); }

    // Goes down the tree and stops at the first node with exactly this text. Needs the workspace
    // open. The item belongs to the tree, so a step looks it up again after the tree may have
    // changed, as workspace_move does, instead of keeping the pointer.
    QTreeWidgetItem* month_node(const QString& file) const
    {
        QTreeWidget* tree = period_tree();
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
    // Opens one category below a month: finds the month's node, then the child with the
    // catalogue's text for the key, clicks it and waits for rows. Needs a category that has at
    // least one DTE, because an empty one would run into the time limit.
    void open_category(const QString& month_file, const char* category_key)
    {
        QTreeWidgetItem* month = month_node(month_file);
        ASSERT_TRUE(month) << describe_tree(period_tree()).toStdString();
        QTreeWidgetItem* category = child_named(month, text(category_key));
        ASSERT_TRUE(category) << "no " << category_key << " under " << month_file.toStdString();
        ASSERT_TRUE(hands_.click_item(period_tree(), category));
        ASSERT_TRUE(Hands::wait_until([&] { return dte_table()->model() &&
                                                   dte_table()->model()->rowCount() > 0; }, 30s))
            << "no rows for " << category_key;
        Hands::pause(500ms);
    }
    int column_of(QTableView* table, const QString& heading) const
    {
        // The heading is trimmed before it is compared, so blanks around it don't matter. -1 means
        // that there is no such column, which workspace_sort tests before it uses the number.
        for (int c = 0; c < table->model()->columnCount(); ++c)
            if (table->model()->headerData(c, Qt::Horizontal).toString().trimmed() == heading)
                return c;
        return -1;
    }
    int row_of_code(QTableView* table, const std::string& code) const
    {
        // Searches each cell for the exact code, so it need not know in which column the code
        // stands. The row is that of the model's present order: after a sort it has to be asked
        // for again. -1 means not found.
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
        // Measured with the header's own font, or the widths would not fit what is drawn.
        const QFontMetrics metrics(header->font());
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c))
                continue;
            const QString heading = table->model()->headerData(c, Qt::Horizontal).toString();
            // The text's width plus 8 pixels for the margins. A heading of 52 pixels needs 60: a
            // column of 55 fails unless a tooltip carries the text, and a column of 60 passes.
            const int needed = metrics.horizontalAdvance(heading) + 8;
            const bool tip = !table->model()->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty();
            if (header->sectionSize(c) < needed && !tip)
                ADD_FAILURE() << "[" << current_ << "] the heading \"" << heading.toStdString() << "\" is cut: "
                              << header->sectionSize(c) << " px for " << needed << " px, and no tooltip";
        }
    }

    void workspace_sales_view()
    {
        // Leaves the table on the sales to taxpayers, which the steps for sorting, content and
        // search then work on without choosing a category again.
        open_category(QStringLiteral("dte-2025-03.json"), "sales_contributor");
    }

    void workspace_sort()
    {
        QTableView* table = dte_table();
        const int total = column_of(table, text("total"));
        ASSERT_GE(total, 0) << "no Total column";
        QHeaderView* header = table->horizontalHeader();
        auto amounts = [&] {
            std::vector<double> out;
            // Read as a person sees them, with the comma of the thousands taken out: "1,250.00"
            // becomes 1250. Without that the text would not convert and would count as 0.
            for (int r = 0; r < table->model()->rowCount(); ++r)
                out.push_back(table->model()->index(r, total).data().toString().remove(QLatin1Char(',')).toDouble());
            return out;
        };
        // Two clicks, so that the order after the first and the order after the second are both
        // judged.
        for (int round = 0; round < 2; ++round) {
            // The place is worked out in the header's viewport, at the middle of the column. That
            // keeps the click away from the edges, where a press would change the width instead of
            // sorting.
            ASSERT_TRUE(hands_.click(header->viewport(), QPoint(header->sectionViewportPosition(total) + header->sectionSize(total) / 2,
                                                                header->height() / 2)));
            Hands::pause(600ms);
            const std::vector<double> shown = amounts();
            // Either direction will do, as long as it goes by amount. Sorted as text, 20, 30 and
            // 100 would stand as 100.00, 20.00, 30.00, which is neither rising nor falling, and
            // the step fails.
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
        QTableView* table = dte_table();
        // Taken by its place in the world's list, so the order of that list matters here. It has
        // to be one of the sales now in the table.
        const std::string code = world_.dtes()[3].code;  // the sale to a taxpayer
        // Looked up by its code because the sort of the step before has changed the rows.
        const int row = row_of_code(table, code);
        ASSERT_GE(row, 0) << "the sale " << code << " is not in the table";
        // Clicks a cell a third of the way across the table, which is sure to be on the screen
        // however far the columns are scrolled. columnAt() gives -1 where there is no column, and
        // that becomes column 0.
        ASSERT_TRUE(hands_.click_index(table, table->model()->index(row, std::max(0, table->columnAt(table->viewport()->width() / 3)))));
        Hands::pause(500ms);
        // The button turns the panel on and off, so it is pressed only while the JSON is not on
        // show. Pressing it with the panel open would hide it.
        if (ws_button("btn_show_hide") && ws_button("btn_show_hide")->isVisible() &&
            !(ws_widget<QPlainTextEdit>("text_panel_dte") && ws_widget<QPlainTextEdit>("text_panel_dte")->isVisible())) {
            ASSERT_TRUE(hands_.click(ws_button("btn_show_hide")));
        }
        // Waits for the code inside the text and not just for the panel, since the panel could
        // still be empty or show another DTE.
        ASSERT_TRUE(Hands::wait_until([&] { return ws_widget<QPlainTextEdit>("text_panel_dte") && ws_widget<QPlainTextEdit>("text_panel_dte")->isVisible() &&
                                                   ws_widget<QPlainTextEdit>("text_panel_dte")->toPlainText().contains(QString::fromStdString(code)); }, 30s))
            << "the DTE's JSON is not shown";
        // Switches the panel from the JSON to the PDF. pdf_shown() below then asks for a drawn
        // page and not for the frame alone.
        if (ws_button("btn_toggle") && ws_button("btn_toggle")->isVisible()) {
            ASSERT_TRUE(hands_.click(ws_button("btn_toggle")));
        }
        EXPECT_TRUE(Hands::wait_until([&] { return pdf_shown(); }, 30s))
            << "the DTE's PDF is not shown";
        Hands::pause(800ms);
        expect_workspace();
    }

    void workspace_search()
    {
        // The step before left the PDF on show. The panel is turned back to the JSON, which is
        // where this step later reads the DTE that was found.
        if (ws_button("btn_toggle") && pdf_viewer() && shown(pdf_viewer()->frame()))
            hands_.click(ws_button("btn_toggle"));
        ASSERT_TRUE(hands_.click(ws_button("btn_search")));
        ASSERT_TRUE(Hands::wait_until([&] { return search_shown(); }, 30s))
            << "no search bar";
        const std::string code = world_.dtes()[4].code;  // the sale for a third party
        // The first eight characters of the code are typed. They have to be unlike those of the
        // other sales in the table, since the search must leave exactly one row.
        hands_.type(ws_widget("search_dialog_entry"), QString::fromStdString(code.substr(0, 8)));
        QTableView* table = dte_table();
        // The search hides rows and does not take them out of the model, so rowCount() would stay
        // the same. Only the rows that are not hidden are counted.
        auto shown_rows = [&] {
            std::vector<int> rows;
            for (int r = 0; r < table->model()->rowCount(); ++r)
                if (!table->isRowHidden(r))
                    rows.push_back(r);
            return rows;
        };
        // The table filters as the person types; Return then shows the first DTE found.
        ASSERT_TRUE(Hands::wait_until([&] {
            const std::vector<int> rows = shown_rows();
            // One row left is not enough: it also has to be the row with the full code.
            return rows.size() == 1 && row_of_code(table, code) == rows.front();
        }, 30s)) << "the search does not show the DTE " << code << " alone";
        hands_.key(ws_widget("search_dialog_entry"), Qt::Key_Return);
        EXPECT_TRUE(Hands::wait_until([&] {
            auto* json = ws_widget<QPlainTextEdit>("text_panel_dte");
            return shown(json) && json->toPlainText().contains(QString::fromStdString(code));
        }, 30s)) << "Return in the search does not show the DTE found";
        shot("found");
        hands_.key(ws_widget("search_dialog_entry"), Qt::Key_Escape);
        expect_workspace();
    }

    void workspace_dashboard()
    {
        // The search bar may still be open after the Escape of the step before. It is closed only
        // if it is there.
        if (search_shown() && shown(ws_widget("search_close")))
            hands_.click(ws_widget("search_close"));
        QTreeWidgetItem* month = month_node(QStringLiteral("dte-2025-03.json"));
        ASSERT_TRUE(month);
        // Looked for below the month, because the year has a summary node of its own with the same
        // text.
        QTreeWidgetItem* summary = child_named(month, text("summary"));
        ASSERT_TRUE(summary) << "no summary under the month";
        ASSERT_TRUE(hands_.click_item(period_tree(), summary));
        EXPECT_TRUE(Hands::wait_until([&] { return shown(ws_widget("dte_summary_panel")); }, 30s))
            << "no dashboard";
        Hands::pause(2000ms);
        expect_workspace();
    }

    void workspace_status()
    {
        open_category(QStringLiteral("dte-2025-03.json"), "purchases");
        QTableView* table = dte_table();
        // Taken before the menu is used. A higher count afterwards is the proof that the program
        // really asked the service, whatever its windows say.
        const std::size_t before = world_.status_queries();
        // The row menu acts on the selection: the row is clicked first, in a
        // column on the screen.
        const int column = std::max(0, table->columnAt(table->viewport()->width() / 3));
        // The left click selects the row, and the right click on the same cell then opens the menu
        // for it.
        ASSERT_TRUE(hands_.click_index(table, table->model()->index(0, column)));
        Hands::pause(300ms);
        ASSERT_TRUE(hands_.click_index(table, table->model()->index(0, column), Qt::RightButton));
        QMenu* menu = nullptr;
        ASSERT_TRUE(Hands::wait_until([&] {
            menu = named<QMenu>(workspace_window(), "row_menu");
            return menu && menu->isVisible();
        }, 30s)) << "no row menu; selected rows: "
                << (table->selectionModel() ? table->selectionModel()->selectedRows().size() : -1) << ", popup: "
                << (QApplication::activePopupWidget() ? QApplication::activePopupWidget()->objectName().toStdString() : "none")
                << ", clicks reached: " << hands_.last_click_reached();
        QAction* check = menu->findChild<QAction*>(QStringLiteral("row_check_status"));
        // The query ends in a window with the answer. run_through answers it and waits until the
        // service has been asked and no modal window is open any more.
        ASSERT_TRUE(run_through([&] { hands_.pick_in_menu(menu, check); },
                                [&] { return world_.status_queries() > before && hands_.pending_modals() < 6 &&
                                             !QApplication::activeModalWidget(); }, {}, 3, 90s))
            << "the status query did not end: " << seen().toStdString();
        // The state the service gave has to reach the person: it is looked for in the texts of the
        // windows that were answered.
        EXPECT_TRUE(seen().contains(QStringLiteral("Transmitido"))) << seen().toStdString();
        expect_workspace();
    }

    void workspace_move()
    {
        // Works on the purchases that workspace_status opened; no category is chosen here.
        QTableView* table = dte_table();
        // The row menu acts on the selection: the row is clicked first, in a
        // column on the screen.
        const int column = std::max(0, table->columnAt(table->viewport()->width() / 3));
        ASSERT_TRUE(hands_.click_index(table, table->model()->index(0, column)));
        Hands::pause(300ms);
        ASSERT_TRUE(hands_.click_index(table, table->model()->index(0, column), Qt::RightButton));
        QMenu* menu = nullptr;
        ASSERT_TRUE(Hands::wait_until([&] {
            menu = named<QMenu>(workspace_window(), "row_menu");
            return menu && menu->isVisible();
        }, 30s)) << "no row menu";
        ASSERT_TRUE(hands_.pick_in_menu(menu, menu->findChild<QAction*>(QStringLiteral("row_move"))));
        QWidget* dialog = nullptr;
        ASSERT_TRUE(Hands::wait_until([&] {
            // The window is found and driven directly, not through a handler for modal windows, so
            // it has to be waited for until it is exposed.
            dialog = named<QWidget>(workspace_window(), "dte_move_view");
            return dialog && dialog->isVisible() && dialog->windowHandle() && dialog->windowHandle()->isExposed();
        }, 30s)) << "no move window";
        auto* years = dialog->findChild<QComboBox*>(QStringLiteral("move_year"));
        auto* months = dialog->findChild<QComboBox*>(QStringLiteral("move_month"));
        ASSERT_TRUE(years && months);
        // The year is chosen only if another one is set.
        if (years->currentText() != QStringLiteral("2025")) {
            ASSERT_TRUE(hands_.choose(years, QStringLiteral("2025")));
        }
        ASSERT_TRUE(hands_.choose(months, QStringLiteral("04"))) << "no April among the months";
        shot("move");
        // The window closes within this step, so the runner would not see it. Its glyphs and its
        // language are checked here, before the confirmation.
        report(inspector().glyphs(dialog), "glyphs (move window)");
        report(inspector().language(language_, dialog), "language (move window)");
        auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("move_confirm"));
        // The move is proved by the tree: a file for April has to appear, which did not exist
        // before since the whole mail is from March.
        ASSERT_TRUE(run_through([&] { hands_.click(confirm); }, [&] { return month_node(QStringLiteral("dte-2025-04.json")) != nullptr &&
                                                                             !QApplication::activeModalWidget(); },
                                {}, 3, 30s))
            << "the DTE was not moved: " << seen().toStdString() << "\n" << describe_tree(period_tree()).toStdString();
        // The year lists its months first, in order, and its summary last.
        QTreeWidgetItem* april = month_node(QStringLiteral("dte-2025-04.json"));
        // Looked at from April's parent, so it is the year that holds both months. There must be
        // at least three nodes, with March before April and the summary at the end. A month added
        // simply at the end would stand after the summary and fail.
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
        // The table still shows the purchases from the move, so the sales are opened again before
        // the export.
        open_category(QStringLiteral("dte-2025-03.json"), "sales_contributor");
        // The table's own buttons come back with the DTE's panel hidden.
        if (!ws_button("btn_extract_excel")->isVisible() && ws_button("btn_show_hide") && ws_button("btn_show_hide")->isVisible())
            hands_.click(ws_button("btn_show_hide"));
        ASSERT_TRUE(Hands::wait_until([&] { return ws_button("btn_extract_excel")->isVisible(); }, 30s)) << "no Excel button";
        ASSERT_TRUE(hands_.click(ws_button("btn_extract_excel")));
        QMenu* menu = nullptr;
        ASSERT_TRUE(Hands::wait_until([&] {
            menu = named<QMenu>(workspace_window(), "extract_menu");
            return menu && menu->isVisible();
        }, 30s)) << "no export menu";
        const QString file = QDir(world_.export_folder()).filePath(QStringLiteral("ventas-marzo.xlsx"));
        // The path goes to run_through, which types it into the file chooser. The file itself is
        // the proof: the wait ends when it exists and no modal window is left.
        ASSERT_TRUE(run_through([&] { hands_.pick_in_menu(menu, menu->findChild<QAction*>(QStringLiteral("extract_month"))); },
                                [&] { return QFileInfo::exists(file) && !QApplication::activeModalWidget(); }, file, 4, 30s))
            << "no Excel file: " << seen().toStdString();
        expect_workspace();
    }

    // The annex editor: a window of its own (a child window of the workspace)
    // whose heading begins with the annex's title.
    QWidget* annex_window(const QString& title) const
    {
        // Editors of several annexes carry the same object name, so the heading decides. It has to
        // be the title itself or the title followed by " |". A longer title that merely begins
        // with the same words does not match.
        for (QWidget* window : root()->findChildren<QWidget*>(QStringLiteral("json_reader_annexes_view"))) {
            if (!shown(window))
                continue;
            auto* heading = named<QLabel>(window, "annex_title");
            if (heading && (heading->text() == title || heading->text().startsWith(title + QStringLiteral(" |"))))
                return window;
        }
        return nullptr;
    }
    static AnnexSheetView* annex_sheet(QWidget* editor) { return named<AnnexSheetView>(editor, "annex_sheet"); }
    // Goes through the menu to one annex, answers the windows of the launch, and then tries the
    // workspace and the editor with real clicks, since a progress window that stays modal would
    // block them without being seen. It ends with the editor in front as the expected window.
    void open_annex(const char* submenu_key, const char* entry_name, const QString& title)
    {
        ASSERT_TRUE(hands_.click(ws_button("btn_annex")));
        QMenu* menu = nullptr;
        ASSERT_TRUE(Hands::wait_until([&] {
            menu = named<QMenu>(workspace_window(), "annex_menu");
            return menu && menu->isVisible();
        }, 30s)) << "no annex menu";
        QMenu* sub = menu->findChild<QMenu*>(QString::fromLatin1(submenu_key));
        ASSERT_TRUE(sub);
        // The submenu is opened through its own entry in the parent menu, and its entry is picked
        // after that, in the order a person would have to follow.
        ASSERT_TRUE(hands_.pick_in_menu(menu, sub->menuAction()));
        ASSERT_TRUE(run_through([&] { hands_.pick_in_menu(sub, sub->findChild<QAction*>(QString::fromLatin1(entry_name))); },
                                [&] { return annex_window(title) != nullptr && !QApplication::activeModalWidget(); }, {}, 3, 90s))
            << "the annex editor did not open: " << seen().toStdString();
        Hands::pause(1000ms);
        // The workspace takes clicks again after the progress window.
        QWidget* workspace_label = ws_widget<QLabel>("workspace_title");
        EXPECT_TRUE(hands_.click(workspace_label)) << "after the annex launch the workspace does not take a click";
        // Clicks the month's node, so the workspace is tried in two places: a plain label and the
        // tree.
        EXPECT_TRUE(hands_.click_item(period_tree(), month_node(QStringLiteral("dte-2025-03.json"))))
            << "after the annex launch the period tree does not take a click";
        QWidget* editor = annex_window(title);
        ASSERT_TRUE(editor);
        // Back to the editor, as a person clicks into it.
        ASSERT_TRUE(hands_.click(annex_sheet(editor)->viewport(), QPoint(40, 200)))
            << "the editor does not take a click";
        // The clicks above brought the workspace forward. The editor is raised and made active
        // again, because it is the window the next step types into.
        editor->raise();
        editor->activateWindow();
        Hands::pause(500ms);
        // Kept in a member because the function handed to expect_window runs after this one has
        // returned. The later steps also find the editor by it.
        annex_title_ = title;
        expect_window([this] { return annex_window(annex_title_); }, text("f07_tax_annexes"), StepWindow::Size::Maximised);
    }

    void annex_purchases()
    {
        open_category(QStringLiteral("dte-2025-03.json"), "purchases");
        // The annex button is not on show while the DTE's panel is, so the panel is hidden first.
        if (!ws_button("btn_annex")->isVisible() && ws_button("btn_show_hide") && ws_button("btn_show_hide")->isVisible())
            hands_.click(ws_button("btn_show_hide"));
        open_annex("annex_purchases", "annex_purchases_purchases", text("purchases"));
    }

    void annex_edit_and_export()
    {
        QWidget* editor = annex_window(annex_title_);
        ASSERT_TRUE(editor);
        AnnexSheetView* sheet = annex_sheet(editor);
        QAbstractItemModel* model = sheet->model();
        ASSERT_TRUE(model && model->rowCount() > 0);
        // The classification of the first DTE row, as a person completes it:
        // the purchases annex's drop-down columns Q to T (operation,
        // classification, sector, cost), each from its list.
        int edited = 0;
        // The columns count from 0, so A is 0 and Q to T are 16 to 19. A sheet with fewer columns
        // ends the loop early.
        for (int c = 16; c <= 19 && c < model->columnCount(); ++c) {
            const QModelIndex index = model->index(0, c);
            // A column that can't be edited or is hidden is passed over. The test after the loop
            // makes sure that not all four were.
            if (!(model->flags(index) & Qt::ItemIsEditable) || sheet->isColumnHidden(c))
                continue;
            // A click selects the cell; the edit key opens its list.
            ASSERT_TRUE(hands_.click_index(sheet, index));
            Hands::pause(700ms);
            // The first click after an edit may not make the cell the current one. F2 acts on the
            // current cell, so the click is repeated when another cell still holds that place.
            if (sheet->currentIndex() != index) {
                ASSERT_TRUE(hands_.click_index(sheet, index));
            }
            hands_.key(sheet, Qt::Key_F2);
            // Hides the outer `editor` within the loop: here it is the drop-down of the cell,
            // while the export below needs the annex window again.
            QComboBox* editor = nullptr;
            Hands::wait_until([&] {
                // A cell's editor is a child of the table's viewport. Only the one on show counts,
                // since an earlier cell's may still be waiting to be deleted.
                for (QComboBox* combo : sheet->viewport()->findChildren<QComboBox*>())
                    if (combo->isVisible())
                        editor = combo;
                return editor != nullptr;
            }, 30s);
            ASSERT_TRUE(editor) << "no drop-down editor in column " << c;
            // The second entry is picked, so the list must hold at least two.
            ASSERT_GT(editor->count(), 1);
            ASSERT_TRUE(hands_.choose(editor, editor->itemText(1)));
            // Return hands the choice to the model. The cell's text is then read from the model
            // and not from the drop-down, which would show the choice in either case.
            hands_.key(editor->lineEdit(), Qt::Key_Return);
            Hands::pause(300ms);
            EXPECT_FALSE(model->index(0, c).data().toString().trimmed().isEmpty()) << "column " << c << " stays empty";
            ++edited;
        }
        EXPECT_GE(edited, 1) << "no drop-down cell to complete";
        for (const char* type : {"csv", "xlsx"}) {
            const QString file = QDir(world_.export_folder()).filePath(QStringLiteral("anexo-compras.") + QString::fromLatin1(type));
            // The two types are compared as text: `type` is a plain pointer, and == on pointers
            // would compare addresses.
            auto* button = named<QPushButton>(editor, QLatin1String(type) == QLatin1String("csv") ? "btn_generate_csv" : "btn_generate_excel");
            ASSERT_TRUE(button) << "no export button for " << type;
            // The path ends in the type, so the two runs write two files, and the second can't
            // pass on the file of the first.
            EXPECT_TRUE(run_through([&] { hands_.click(button); },
                                    [&] { return QFileInfo::exists(file) && !QApplication::activeModalWidget() && hands_.pending_modals() < 6; },
                                    file, 6, 60s))
                << "no " << type << " file: " << seen().toStdString();
            // The file alone is not enough: the person must also have been told. seen() holds the
            // windows of this export only.
            EXPECT_TRUE(seen().contains(text("file_generation_successful"))) << seen().toStdString();
        }
        // The editor and the workspace take clicks after the export's progress window.
        EXPECT_TRUE(hands_.click_index(sheet, model->index(0, std::max(0, sheet->columnAt(sheet->viewport()->width() / 3)))))
            << "after the export the editor does not take a click";
        expect_window([this] { return annex_window(annex_title_); }, text("f07_tax_annexes"), StepWindow::Size::Maximised);
    }

    void annex_sales()
    {
        // annex_title_ still names the purchases here. It changes when open_annex has opened the
        // new editor.
        if (QWidget* editor = annex_window(annex_title_))
            editor->close();
        ASSERT_TRUE(Hands::wait_until([&] { return annex_window(annex_title_) == nullptr; }, 30s)) << "the editor stays";
        // The editor is a child window of the workspace. Closing it must not take the workspace
        // along.
        ASSERT_TRUE(workspace_window()) << "the workspace closed with the editor";
        workspace_window()->raise();
        workspace_window()->activateWindow();
        open_category(QStringLiteral("dte-2025-03.json"), "sales_contributor");
        open_annex("annex_sales", "annex_sales_contributor", text("sales_contributor"));
        QWidget* editor = annex_window(annex_title_);
        ASSERT_TRUE(editor);
        // An upper limit is not set; the sheet has to have a row for each of at least three sales.
        EXPECT_GE(annex_sheet(editor)->model()->rowCount(), 3) << "the sales annex lacks the month's sales";
    }

    MerovanMainApp* main_app() const { return child<MerovanMainApp>(root()); }
    QWidget* about_window() const { return shown_named<QWidget>(root(), "about_of_window"); }

    void about_and_update()
    {
        // The editor is closed before the workspace it belongs to. The wait below asks for both to
        // be gone, so that the root window's menu bar can be reached.
        if (QWidget* editor = annex_window(annex_title_))
            editor->close();
        if (QWidget* w = workspace_window())
            w->close();
        ASSERT_TRUE(Hands::wait_until([&] { return workspace_window() == nullptr && annex_window(annex_title_) == nullptr; }, 30s))
            << "the workspace does not close";
        MerovanMainApp* main = main_app();
        ASSERT_TRUE(main);
        // The entry is looked up by its object name, which stays the same in both languages.
        QAction* about = named<QAction>(main->help_menu, "about_of");
        ASSERT_TRUE(hands_.pick_menu(root()->menuBar(), main->help_menu, about));
        ASSERT_TRUE(Hands::wait_until([&] {
            return about_window() && about_window()->windowHandle() && about_window()->windowHandle()->isExposed();
        }, 30s)) << "no About window";
        Hands::pause(500ms);
        auto* update = named<QPushButton>(about_window(), "about_update_link");
        ASSERT_TRUE(update);
        // Counted before the click, like the status queries: the update check must really reach
        // the service, and must then show a window.
        const std::size_t before = world_.services().request_count();
        ASSERT_TRUE(run_through([&] { hands_.click(update); },
                                [&] { return world_.services().request_count() > before && !seen_.empty() &&
                                             !QApplication::activeModalWidget(); }, {}, 2, 60s))
            << "the update check did not answer: " << seen().toStdString();
        EXPECT_TRUE(seen().contains(text("updates_title"))) << seen().toStdString();
        // The message about the update is answered by then. About itself stays open as the window
        // to judge, and profile_to_english closes it.
        expect_window([this] { return about_window(); }, text("about_of"), StepWindow::Size::Fixed,
                      QSize(AboutOfView::WIDTH, AboutOfView::HEIGHT));
    }

    void profile_to_english()
    {
        if (QWidget* about = about_window())
            about->close();
        ASSERT_TRUE(Hands::wait_until([&] { return about_window() == nullptr; }, 30s)) << "the About window stays";
        MerovanMainApp* main = main_app();
        ASSERT_TRUE(main);
        ASSERT_TRUE(hands_.pick_menu(root()->menuBar(), main->file_menu, named<QAction>(main->file_menu, "user_config")));
        // The profile uses the frame of the sign-up wizard, so the same lookups serve both.
        ASSERT_TRUE(Hands::wait_until([&] { return shown(sign_up_widget("combobox_language")); }, 30s))
            << "no profile window";
        Hands::pause(800ms);
        auto* user = sign_up_widget<QLineEdit>("entry_username");
        ASSERT_TRUE(user);
        EXPECT_EQ(user->text(), q(USER));
        // This is what sets the profile apart from a sign-up: the user name is shown but can't be
        // changed.
        EXPECT_TRUE(user->isReadOnly());
        // The window as it opens: the profile of the signed-in user.
        report(inspector().title_and_size({[this] { return root(); }, text("title_register_user"), StepWindow::Size::Maximised, {}, false}),
               "title and size (profile)");
        shot("profile");
        ASSERT_TRUE(hands_.choose(sign_up_widget<QComboBox>("combobox_language"), QStringLiteral("English")));
        // Two messages: the save, then the restart, already in the new language.
        seen_.clear();
        // The handlers are used in the order they are armed. The first message still comes in
        // Spanish; the second handler changes language_ before proceed() looks at its window, so
        // that the check and the button's text are already English.
        hands_.on_next_modal([this](QWidget* modal) { proceed(modal, {}); });
        hands_.on_next_modal([this](QWidget* modal) {
            language_ = QStringLiteral("en");
            proceed(modal, {});
        });
        ASSERT_TRUE(hands_.click(sign_up_widget("button_save")));
        // The language change brings a logout: the main application object has to be gone from the
        // root window, the login shown and the last message closed.
        ASSERT_TRUE(Hands::wait_until([&] { return main_app() == nullptr && login_shown() && !QApplication::activeModalWidget(); }, 30s))
            << "no return to the login: " << seen().toStdString();
        hands_.forget_modal_handlers();
        // Asked for in Spanish by name, because text() would by now look in the English column.
        EXPECT_TRUE(seen().contains(catalogue_.text(QStringLiteral("es"), QStringLiteral("user_update_success")))) << seen().toStdString();
        // Set once more for the case that the second message did not come. The checks of this step
        // look at an English login either way.
        language_ = QStringLiteral("en");
        Hands::pause(800ms);
        EXPECT_EQ(QApplication::focusWidget(), login("entry_username")) << "the user name has no focus after the logout";
        expect_login_alone();
        expect_window([this] { return root(); }, text("login"), StepWindow::Size::Fixed, QSize(600, 280));
    }

    // The pixels of a widget's middle half, as the screen shows it, that are
    // not its background (the colour at its left edge): its text.
    static int text_pixels_on_screen(QWidget* widget)
    {
        // Without a screen, or without a picture further down, the count is 0, which the caller's
        // limit turns into a failure.
        QScreen* screen = widget->screen();
        if (!screen)
            return 0;
        // grabWindow() counts from the corner of the screen, while mapToGlobal() counts over all
        // screens together. The screen's own offset is taken off.
        const QPoint at = widget->mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
        const QImage image = screen->grabWindow(0, at.x(), at.y(), widget->width(), widget->height()).toImage();
        if (image.isNull())
            return 0;
        // Taken 4 pixels in from the left edge at half the height, where a button shows its fill
        // and not its text.
        const QColor fill = image.pixelColor(4, image.height() / 2);
        int count = 0;
        for (int y = 2; y < image.height() - 2; ++y)
            for (int x = image.width() / 4; x < 3 * image.width() / 4; ++x) {
                const QColor c = image.pixelColor(x, y);
                // The differences of red, green and blue are added up. 30 + 20 + 15 = 65 counts as
                // text, 20 + 20 + 20 = 60 does not, so small shades of the fill are left out.
                if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 60)
                    ++count;
            }
        return count;
    }

    // After a logout the login is all the root window holds: nothing of the
    // business list, the menu, the profile or the recovery is left behind,
    // drawn or hidden under it.
    void expect_login_alone()
    {
        // Hidden leftovers fail too, which one_view_in_root() would not notice as it looks at
        // shown frames only. Frames in windows of their own are passed over.
        for (const char* name : {"business_list_frame", "register_main_frame", "forgot_password_frame"}) {
            for (QWidget* left : root()->findChildren<QWidget*>(QString::fromLatin1(name)))
                if (left->window() == root())
                    ADD_FAILURE() << "[" << current_ << "] " << name << " is left in the root window beside the login"
                                  << (left->isVisible() ? " (shown)" : " (hidden)");
        }
        if (root()->menuWidget() && root()->menuWidget()->isVisible())
            ADD_FAILURE() << "[" << current_ << "] the menu bar is left over the login";
        EXPECT_TRUE(shown(login_frame())) << "no login frame";
    }

    static int captcha_answer_of(const QString& question)
    {
        // Reads a number, a sign and a number out of the question, whatever words stand around
        // them: "7 + 5" gives 12, "9 - 4" gives 5. The signs other than plus and minus multiply,
        // so "3 × 4" gives 12.
        const QRegularExpression arithmetic(QStringLiteral("(\\d+)\\s*([-+\u00d7x*])\\s*(\\d+)"));
        const QRegularExpressionMatch m = arithmetic.match(question);
        // -1 stands for a question that could not be read. The caller stops on a value below 0.
        if (!m.hasMatch())
            return -1;
        const int a = m.captured(1).toInt(), b = m.captured(3).toInt();
        const QString op = m.captured(2);
        return op == QLatin1String("+") ? a + b : op == QLatin1String("-") ? a - b : a * b;
    }

    void recovery_start()
    {
        ASSERT_TRUE(hands_.click(login("label_forgot_password")));
        ASSERT_TRUE(Hands::wait_until([&] { return shown(recovery_widget("entry_username")); }, 30s))
            << "no recovery window";
        Hands::pause(500ms);
        QWidget* user = recovery_widget("entry_username");
        EXPECT_EQ(QApplication::focusWidget(), user);
        hands_.type(user, q(USER));
        hands_.key(user, Qt::Key_Return);
        // Return in the user name leads to the arithmetic question. The screen's name is compared,
        // since the frames of the recovery lie in the same window.
        ASSERT_TRUE(Hands::wait_until([&] { return recovery_screen() == QLatin1String("captcha"); }, 30s));
        const int answer = captcha_answer_of(recovery_widget<QLabel>("label_captcha_question")->text());
        ASSERT_GE(answer, 0) << recovery_widget<QLabel>("label_captcha_question")->text().toStdString();
        // The keyboard is in the answer field already.
        auto* entry = recovery_widget<QLineEdit>("entry_captcha_answer");
        hands_.type(entry, QString::number(answer));
        EXPECT_EQ(entry->text(), QString::number(answer));
        // The answer stays typed and is not sent, so the checks after the step see the page with
        // the question. recovery_questions sends it with Return.
        expect_window([this] { return root(); }, text("password_recovery"), StepWindow::Size::Fixed, QSize(925, 780));
    }

    void recovery_questions()
    {
        // The questions are shown as the user chose them at the sign-up, in Spanish.
        allowed_ = {catalogue_.text(QStringLiteral("es"), QStringLiteral("security_question_influential_teacher")),
                    q(OWN_QUESTION), q(THIRD_QUESTION)};
        hands_.key(recovery_widget("entry_captcha_answer"), Qt::Key_Return);
        ASSERT_TRUE(Hands::wait_until([&] { return recovery_screen() == QLatin1String("questions"); }, 30s));
        Hands::pause(500ms);
        QWidget* questions = recovery_widget("frame_security_questions");
        // The cards are counted apart from the answers: three must be on show, one for each
        // question of the sign-up.
        int cards = 0;
        for (QWidget* card : questions->findChildren<QGroupBox*>())
            if (card->objectName().startsWith(QLatin1String("question_card_")) && shown(card))
                ++cards;
        ASSERT_EQ(cards, 3) << "not one card per question";
        for (int i = 0; i < 3; ++i) {
            auto* entry = named<QLineEdit>(questions, QStringLiteral("answer_entry_%1").arg(i).toLatin1().constData());
            ASSERT_TRUE(entry) << "no answer " << i;
            // Visible is not enough, as an entry can be scrolled out of sight or covered. Its
            // visible region must not be empty either.
            EXPECT_TRUE(entry->isVisible() && !entry->visibleRegion().isEmpty()) << "answer " << i << " is not on the screen";
            hands_.type_into(entry, q(ANSWERS[i]));
        }
        // The cards count from 0, so this is the second question, the one that was typed at the
        // sign-up instead of being picked.
        auto* question = named<QGroupBox>(questions, "question_card_1");
        ASSERT_TRUE(question);
        bool own = false;
        for (QLabel* label : question->findChildren<QLabel*>())
            own = own || label->text() == q(OWN_QUESTION);
        EXPECT_TRUE(own) << "the second card does not ask the user's own question";
        expect_window([this] { return root(); }, text("password_recovery"), StepWindow::Size::Fixed, QSize(925, 780));
    }

    void recovery_new_password()
    {
        ASSERT_TRUE(hands_.click(recovery_widget("button_submit_answers")));
        // The page for the new password comes only if the three answers were accepted, so this
        // wait is the test of them.
        ASSERT_TRUE(Hands::wait_until([&] { return recovery_screen() == QLatin1String("reset"); }, 30s))
            << "the answers were refused";
        Hands::pause(300ms);
        hands_.type(recovery_widget("entry_new_password"), q(NEW_PASSWORD));
        hands_.type_into(recovery_widget("entry_confirm_password"), q(NEW_PASSWORD));
        // The success box is titled "Éxito" in both languages.
        allowed_.insert(QStringLiteral("\u00c9xito"));
        // Has a handler of its own instead of answer_next(), because here the window's title is
        // tested and not its message.
        hands_.on_next_modal([this](QWidget* modal) {
            inspect_modal(modal);
            EXPECT_EQ(modal->windowTitle(), QStringLiteral("\u00c9xito"));
            hands_.press(modal, ok_text());
        });
        // This button is found by its text within the frame, not by an object name.
        ASSERT_TRUE(hands_.press(recovery_widget("frame_reset_password"), text("save_changes")));
        EXPECT_TRUE(hands_.modals_handled()) << "no message after the new password";
        ASSERT_TRUE(Hands::wait_until([&] { return recovery() == nullptr && login_shown(); }, 30s));
        // The login comes back through the window manager as after the sign-up, and to the same
        // 600 by 300.
        EXPECT_TRUE(Hands::wait_until([&] { return root()->size() == QSize(600, 300); }))
            << root()->width() << "x" << root()->height();
        expect_window([this] { return root(); }, text("title_login"), StepWindow::Size::Fixed, QSize(600, 300));
    }

    // Signed in again right after the language change: the business list
    // is all the root window shows (nothing of the login drawn over it), in
    // English.
    void log_in_after_language()
    {
        hands_.type_into(login("entry_username"), q(USER));
        hands_.type_into(login("entry_password"), q(PASSWORD));
        hands_.key(login("entry_password"), Qt::Key_Return);
        // The tree can only be found while the business list is on show, so this one test covers
        // both.
        ASSERT_TRUE(Hands::wait_until([&] { return shown(business_tree()); }, 30s)) << "the login does not sign in";
        Hands::pause(1000ms);
        EXPECT_FALSE(shown(login_frame())) << "the login frame is shown over the business list";
        // What the screen shows of the root window is what the business list
        // draws, once the screen has caught up (a loaded machine is slow to).
        double share = 0;
        // Keeps the last measured share for the lines below. The result of the wait is not used:
        // the EXPECT that follows judges the share and puts it into its message.
        Hands::wait_until([&] { return (share = share_on_screen(root())) >= 0.98; }, 20s);
        // 0.98 leaves room for small differences in the drawing. The message shows whole percents,
        // so 0.914 reads as 91.
        EXPECT_GE(share, 0.98) << "only " << static_cast<int>(share * 100)
                               << " % of the business list is on the screen as it draws itself";
        // The business was saved before the language change and has to be there after it.
        EXPECT_EQ(business_tree()->topLevelItemCount(), 1);
        expect_window([this] { return root(); }, text("title_user_business"), StepWindow::Size::Maximised);
    }

    void log_in_again()
    {
        hands_.type_into(login("entry_username"), q(USER));
        // Only the new password can pass here if the recovery stored it, and the business list is
        // the proof that it did.
        hands_.type_into(login("entry_password"), q(NEW_PASSWORD));
        hands_.key(login("entry_password"), Qt::Key_Return);
        ASSERT_TRUE(Hands::wait_until([&] { return shown(business_tree()); }, 30s)) << "the new password does not sign in";
        Hands::pause(1000ms);
        EXPECT_EQ(business_tree()->topLevelItemCount(), 1);
        expect_window([this] { return root(); }, text("title_user_business"), StepWindow::Size::Maximised);
    }

    void log_out()
    {
        // Run twice, before the recovery and at the end of the journey. It needs a signed-in
        // session: main_app() is null without one.
        MerovanMainApp* main = main_app();
        ASSERT_TRUE(main);
        ASSERT_TRUE(hands_.pick_menu(root()->menuBar(), main->file_menu, named<QAction>(main->file_menu, "exit")));
        // The main application object has to be deleted, not just its views hidden, before the
        // login counts as the only thing left.
        ASSERT_TRUE(Hands::wait_until([&] { return main_app() == nullptr && login_shown(); }, 30s));
        Hands::pause(800ms);
        EXPECT_EQ(QApplication::focusWidget(), login("entry_username")) << "the user name has no focus after the logout";
        // A widget can have the focus and still get no keys from the window system. One typed
        // letter that arrives shows that the keyboard works without a click.
        hands_.type(login("entry_username"), QStringLiteral("x"));
        EXPECT_EQ(login<QLineEdit>("entry_username")->text(), QStringLiteral("x")) << "the keys do not reach the user name";
        EXPECT_TRUE(login<QLineEdit>("entry_password")->text().isEmpty());
        // "Sign In" keeps its text under the pointer, as the screen shows it.
        auto* sign_in = login<QPushButton>("button_signin");
        ASSERT_TRUE(sign_in);
        // The pointer has to be on the button before the picture is taken, since the hovered look
        // is the one in question.
        EXPECT_TRUE(hands_.hover(sign_in)) << "the pointer does not reach \"" << sign_in->text().toStdString() << "\"";
        Hands::pause(300ms);
        shot("sign-in-hovered");
        // Counts the pixels on the screen and not the button's text, which would still be set if
        // it were drawn in the colour of its background.
        EXPECT_GT(text_pixels_on_screen(sign_in), 20) << "\"" << sign_in->text().toStdString() << "\" loses its text while hovered";
        expect_login_alone();
        expect_window([this] { return root(); }, text("login"), StepWindow::Size::Fixed, QSize(600, 280));
    }

    // Belongs to the test, which makes it before the Journey; it gives the folders, the mails and
    // the counters of the services.
    JourneyWorld& world_;
    MerovanApp& app_;
    // Holds both languages at once, so the change of the session's language needs no second
    // reading. Inspector keeps a reference to it.
    Catalogue catalogue_;
    // The handlers it keeps capture `this`, so they must not outlive the Journey. As a member it
    // goes together with it.
    Hands hands_;
    // What the running step has to leave on the screen. Cleared before a step and read by the
    // checks and by probe_click().
    StepWindow expect_;
    // Empty until recovery_questions fills it. It is not cleared between steps, so the texts stay
    // allowed until the end of the journey.
    QSet<QString> allowed_;
    // The windows that proceed() has answered, in order. run_through() empties it, and so does
    // profile_to_english, which arms its handlers itself.
    std::vector<QString> seen_;
    // The title of the annex opened last. It still names the old one while annex_sales closes it.
    QString annex_title_;
    // The language the screen should be in, as the catalogue names it. It is changed in
    // profile_to_english alone.
    QString language_ = QStringLiteral("es");
    // Points at the text literal given to step() and is not a copy, so a name passed in must live
    // as long as the journey.
    const char* current_ = "";
    int number_ = 0;
    // Set by a fatal failure and not taken back: the steps after it are passed over without a
    // number or a line of output.
    bool stopped_ = false;
    bool every_shot_ = false;
    int shots_in_step_ = 0;
    int stop_after_ = 0;
};

// The order of making and ending is what matters here. The world comes first, since the log and
// the session need its folders; the program runs in an inner block; the workers are joined after
// that, and the log closes last.
TEST(Journey, TheWholeJobThroughTheWindowsOfOneProcess)
{
    JourneyWorld world;
    ASSERT_TRUE(LogManager::configure(QString::fromStdString((world.root() / "log").string())));
    std::printf("[journey] the program's log: %s\n", LogManager::current_file().toLocal8Bit().constData());
    // Points the session at the world's folders before the program starts, so that the journey
    // works on data of its own.
    Session::reset_for_tests(world.data_folder(), world.home_folder());
    // The path is fixed when the test is built. A library that does not load stops the test before
    // a window opens.
    ASSERT_TRUE(TessarinManager::load_from(QStringLiteral(MEROVAN_BINARY_DIR "/bin/tessarin")))
        << "the service configuration library does not load";
    ProgramWindows::install();
    {
        // The block ends the program's objects before the workers are joined. The Journey is made
        // after the app and so goes before it, as it holds a reference to it.
        MerovanApp app;
        // Comes before the Journey is made, because the constructor reads the catalogue that the
        // program writes into the data folder.
        app.start();
        Journey journey(world, app);
        journey.run();
        // The root window may already be gone by now, so it is tested first. It is deleted while
        // the app still exists.
        if (app.root)
            delete app.root.data();
    }
    (void)WorkerRegistry::instance().stop_and_join(WorkerRegistry::EXIT_JOIN_BOUND);
    // Last of all, so that what the ending workers write still reaches the log.
    LogManager::shutdown();
}

}  // namespace merovan::journey

int main(int argc, char** argv)
{
    // The journey needs a window system and a window manager: modality,
    // maximising, focus and glyphs only show there.
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY")) {
        // Says how to run the test and ends with an error code: on another platform the journey
        // would fail for reasons of the window system, and a silent pass would hide that nothing
        // was tested.
        std::fprintf(stderr,
                     "The journey test drives the windows on an X display with a window manager: run it through "
                     "scripts/test (Xvfb and openbox), or set DISPLAY and QT_QPA_PLATFORM=xcb.\n");
        return 1;
    }
    merovan::HttpClient::global_init();
    // Takes Qt's own options out of the arguments, so that GoogleTest, started after it, sees only
    // the rest.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Merovan"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
