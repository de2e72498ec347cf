/*
 * Runs the multi-page form in which a user is created or the signed-in one is edited. The page
 * setters after the account page first run the checks of earlier pages, then build their page if
 * needed, hide the rest and set what the next button leads to. Values travel from the built panes
 * through form_values(), which lays them over the presenter's values, into the checks and into the
 * record that register_() saves. Leaving goes through _exit(), which closes this window and then
 * brings back either the login view or the business list. Font and language are applied last, from
 * the values the presenter keeps after the window has closed.
 */
#include "merovan/views/auth/json_reader_register_user_view.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFrame>
#include <QLineEdit>
#include <QTimer>

#include <mutex>

#include "merovan/controllers/app/onboarding_controller.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/views/auth/account_settings_pane.h"
#include "merovan/views/auth/download_settings_pane.h"
#include "merovan/views/auth/font_settings_pane.h"
#include "merovan/views/auth/json_reader_login_view.h"
#include "merovan/views/auth/personal_data_pane.h"
#include "merovan/views/widgets/main_window_host.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/widget_text.h"

namespace merovan {

using widget_text::q;

namespace {

// One set of choosers serves the whole process, not one window. The mutex guards both function
// objects; an empty one means that Qt's own dialog is used.
struct Choosers {
    std::mutex mutex;
    JsonReaderRegisterUserView::FolderChooser folder;
    JsonReaderRegisterUserView::FontChooser font;
};

// The static is built on the first call, and C++ makes that initialisation thread-safe, so a
// chooser can be set before a window exists.
Choosers& choosers()
{
    static Choosers c;
    return c;
}

// The lambda holds its own shared_ptr, so the catalogue lives at least as long as the lookup. With
// a null catalogue the key itself is returned as the text.
TextLookup lookup_of(const std::shared_ptr<TranslationsModel>& catalogue)
{
    return [catalogue](std::string_view key) { return catalogue ? catalogue->get_translation(key) : std::string(key); };
}

// The data folder's parent (a trailing separator names no folder).
QString data_parent()
{
    // With "/srv/app/data/", cleanPath() gives "/srv/app/data" and cdUp() then "/srv/app". cdUp()
    // leaves the folder unchanged if the parent does not exist.
    QDir folder(QDir::cleanPath(DATA_PATH()));
    folder.cdUp();
    return folder.absolutePath();
}

}  // namespace

// Takes effect at the next browse, because browse_download_location() copies the chooser each
// time. An empty function brings back Qt's dialog.
void JsonReaderRegisterUserView::set_folder_chooser(FolderChooser chooser)
{
    std::lock_guard lock(choosers().mutex);
    choosers().folder = std::move(chooser);
}

void JsonReaderRegisterUserView::set_font_chooser(FontChooser chooser)
{
    std::lock_guard lock(choosers().mutex);
    choosers().font = std::move(chooser);
}

QString JsonReaderRegisterUserView::default_download_location()
{
    // Builds the path only and creates no folder: a data folder "/srv/app/data" gives
    // "/srv/app/Downloads".
    return QDir(data_parent()).filePath(QStringLiteral("Downloads"));
}

// root_window and its translation model must be non-null, since the initialiser list already reads
// the language through them. main_application may be null, and the methods that use it test for
// that.
JsonReaderRegisterUserView::JsonReaderRegisterUserView(RootWindowContext* root_window, Session& session_ref,
                                                       MainWindowHost* main_application)
    : RegisterUserWindow(root_window),
      JsonReaderRegisterBaseView(root_window),
      root_context_(root_window),
      main_app_(main_application),
      password_validator_(lookup_of(root_window->translation_model)),
      presenter_(session_ref.model_context(), lookup_of(root_window->translation_model), session_ref.user_id(),
                 default_download_location().toStdString(), root_window->translation_model->language())
{
    // These are set before build_frame() because widgets() reads the session, the translation
    // model and the presenter.
    session = &session_ref;
    geometry().set_geometry_session(&session_ref);
    translation_model = root_window->translation_model;
    // The examples and the custom option go to the security questions pane and, through
    // form_values(), to the presenter, so both work from the same translated text.
    question_texts_.predefined = {tr_key("security_question_influential_teacher"),
                                  tr_key("security_question_first_firm")};
    question_texts_.custom_option = tr_key("other") + QStringLiteral("...");
    question_texts_.examples = {tr_key("security_question_example_0"), tr_key("security_question_example_1"),
                                tr_key("security_question_example_2")};

    build_frame();
    root_context_->setWindowTitle(tr_key("title_register_user"));
    // The root window's close box leaves this window, not the program.
    root_close_watch_ = new RootCloseWatch(root_context_, [this] { exit(); });
    root_context_->set_resizable(true);
    geometry().set_geometry_position(root_context_, "full");

    // The keys are the node ids added in widgets() and the names given to show_form(), so a new
    // page needs the same id in all three places. The entries call the page setters, so a jump
    // through this map passes the same checks as the next button.
    form_mapping[QStringLiteral("account")] = [this] { set_account_form(); };
    form_mapping[QStringLiteral("security_questions")] = [this] { set_security_questions_form(); };
    form_mapping[QStringLiteral("download_settings")] = [this] { set_download_settings_form(); };
    form_mapping[QStringLiteral("personal_data")] = [this] { set_personal_data_form(); };
    form_mapping[QStringLiteral("location")] = [this] { set_location_form(); };
    form_mapping[QStringLiteral("font_settings")] = [this] { set_font_settings_form(); };

    adopt_window(main_frame);
    // Both branches end on the account page, as load_data() calls set_account_form() itself once
    // the stored values are shown.
    if (profile_mode())
        load_data();
    else
        set_account_form();
    schedule_treeview_autosize();
}

JsonReaderRegisterUserView::~JsonReaderRegisterUserView()
{
    // on_close() may have deleted the watch already. The QPointer is null by then, and deleting
    // null does nothing.
    delete root_close_watch_.data();
}

void JsonReaderRegisterUserView::_place_main_frame(QFrame* frame)
{
    root_context_->place_frame(frame);
}

void JsonReaderRegisterUserView::on_close()
{
    // Once the watch is gone, the root window's close box no longer leads to this window's exit().
    delete root_close_watch_.data();
}

// --- building

void JsonReaderRegisterUserView::widgets()
{
    JsonReaderRegisterBaseView::widgets();
    // Each pair is a node id and the translation key of its text. They differ only for the first,
    // where the id "account" shows the text of "account_settings".
    for (const auto& [id, text] : {std::pair{"account", "account_settings"},
                                   std::pair{"security_questions", "security_questions"},
                                   std::pair{"download_settings", "download_settings"},
                                   std::pair{"personal_data", "personal_data"}, std::pair{"location", "location"},
                                   std::pair{"font_settings", "font_settings"}})
        add_tree_node(QString::fromLatin1(id), tr_key(text));
    // load_data() and the two pause range handlers use this pane without a null test, so it has to
    // be built here and not on a first visit.
    account_pane_ = new AccountSettingsPane(*this, session->font_manager(), translation_model, mode(),
                                            password_validator_, presenter_.values(), main_frame);
}

PasswordValidator::Context JsonReaderRegisterUserView::get_context_data() const
{
    // Prefers the name being typed and falls back on the presenter's when there is no pane. That
    // includes a call made from the pane's own constructor, because account_pane_ is assigned only
    // after it returns.
    return UserRegistrationRules::get_context_data(account_pane_ ? account_pane_->username().toStdString()
                                                                 : presenter_.values().username);
}

void JsonReaderRegisterUserView::on_min_change()
{
    account_pane_->on_min_change();
}

void JsonReaderRegisterUserView::on_max_change()
{
    account_pane_->on_max_change();
}

void JsonReaderRegisterUserView::_on_question_selected(int index)
{
    // The pane exists only after its page was first needed; until then a choice has nothing to act
    // on and is dropped.
    if (security_questions_pane_)
        security_questions_pane_->_on_question_selected(index);
}

void JsonReaderRegisterUserView::_ensure_security_questions_form_created()
{
    // Repeated calls keep the existing pane and what was typed in it. A new pane starts from the
    // presenter's current questions, so values loaded earlier appear on the first visit.
    if (security_questions_pane_)
        return;
    security_questions_pane_ = new SecurityQuestionsPane(*this, session->font_manager(), translation_model, mode(),
                                                         question_texts_, presenter_.values().questions, main_frame);
}

void JsonReaderRegisterUserView::_ensure_download_settings_form_created()
{
    if (download_settings_pane_)
        return;
    download_settings_pane_ =
        new DownloadSettingsPane(session->font_manager(), translation_model, presenter_.values(), main_frame);
    // The pane only asks; this window does the choosing. With the pane as context object, the
    // connection ends when the pane is destroyed.
    QObject::connect(download_settings_pane_, &DownloadSettingsPane::browse_requested, download_settings_pane_,
                     [this] { browse_download_location(); });
}

void JsonReaderRegisterUserView::_ensure_personal_data_form_created()
{
    if (personal_data_pane_)
        return;
    personal_data_pane_ = new PersonalDataPane(*this, translation_model, presenter_.values(), main_frame);
}

void JsonReaderRegisterUserView::_ensure_location_form_created()
{
    if (location_form.frame)
        return;
    location_form = create_form(tr_key("location"), location_entry_definitions());
    location_form.frame->setObjectName(QStringLiteral("location_form"));
    // The form stays hidden while its boxes are set up and set_location_form() puts pending data
    // into it; show_form() then brings it up.
    location_form.frame->hide();
    _setup_location_comboboxes(location_form);
}

void JsonReaderRegisterUserView::_ensure_font_settings_form_created()
{
    if (font_settings_pane_)
        return;
    font_settings_pane_ = new FontSettingsPane(session->font_manager(), translation_model, main_frame);
    QObject::connect(font_settings_pane_, &FontSettingsPane::font_requested, font_settings_pane_,
                     [this] { open_font_dialog(); });
}

// --- pages

void JsonReaderRegisterUserView::hide_all_forms()
{
    JsonReaderRegisterBaseView::hide_all_forms();
    // The casts give the panes one common pointer type, which the braced list needs. Panes not
    // built yet are null and are skipped.
    for (QWidget* page :
         {static_cast<QWidget*>(account_pane_.data()), static_cast<QWidget*>(security_questions_pane_.data()),
          static_cast<QWidget*>(download_settings_pane_.data()), static_cast<QWidget*>(personal_data_pane_.data()),
          static_cast<QWidget*>(font_settings_pane_.data())})
        if (page)
            page->hide();
}

void JsonReaderRegisterUserView::set_account_form()
{
    // No check guards this page, so it can be returned to even while its own fields are refused.
    hide_all_forms();
    show_form(account_pane_, QStringLiteral("account"));
    set_next_button_command([this] { set_security_questions_form(); });
}

void JsonReaderRegisterUserView::set_security_questions_form()
{
    // A refusal returns before anything is hidden, so the current page stays up with its input
    // intact. The later page setters work in the same way.
    if (!validations_account())
        return;
    _ensure_security_questions_form_created();
    hide_all_forms();
    show_form(security_questions_pane_, QStringLiteral("security_questions"));
    // A zero timer fires once control is back in the event loop, after the page has been shown.
    // The pane as context cancels the call if it is destroyed first, and the captured QPointer is
    // tested as well.
    QTimer::singleShot(0, security_questions_pane_, [pane = security_questions_pane_] {
        if (pane)
            pane->focus_first_answer();
    });
    set_next_button_command([this] { set_download_settings_form(); });
}

void JsonReaderRegisterUserView::set_download_settings_form()
{
    if (!validations_account() || !validations_security_questions())
        return;
    _ensure_download_settings_form_created();
    hide_all_forms();
    show_form(download_settings_pane_, QStringLiteral("download_settings"));
    set_next_button_command([this] { set_personal_data_form(); });
}

void JsonReaderRegisterUserView::set_personal_data_form()
{
    // The download folder just left is not checked here; validation_download_location() runs only
    // as part of validate_save().
    if (!validations_account() || !validations_security_questions())
        return;
    _ensure_personal_data_form_created();
    hide_all_forms();
    show_form(personal_data_pane_, QStringLiteral("personal_data"));
    set_next_button_command([this] { set_location_form(); });
}

void JsonReaderRegisterUserView::set_location_form()
{
    if (!validations_account() || !validations_security_questions() || !validations_personal_data())
        return;
    _ensure_location_form_created();
    // The location fields do not exist before the form is built, so a location held by the
    // presenter can be filled in only now. An empty optional leaves the form as it is.
    if (const std::optional<Json> pending = presenter_.take_pending_location())
        apply_location_data(*pending);
    hide_all_forms();
    show_form(location_form.frame, QStringLiteral("location"));
    set_next_button_command([this] { set_font_settings_form(); });
}

void JsonReaderRegisterUserView::set_font_settings_form()
{
    if (!validations_account() || !validations_security_questions() || !validations_personal_data())
        return;
    _ensure_font_settings_form_created();
    hide_all_forms();
    show_form(font_settings_pane_, QStringLiteral("font_settings"));
    // This is the last page, so there is no following setter to give to the button.
    hide_next_button();
}

// --- checks

void JsonReaderRegisterUserView::_show_refusal(const FormRefusal& refusal)
{
    // The positional values are put into the translated text first, then the detail is added:
    // "Invalid name" with the detail "too short" becomes "Invalid name: too short".
    std::string text = TextFormatUtils::format_positional(translation_model->get_translation(refusal.key),
                                                          refusal.positional);
    if (!refusal.detail.empty())
        text += ": " + refusal.detail;
    show_error(q(text));
}

bool JsonReaderRegisterUserView::validations_account()
{
    // The check reads what the fields hold now, not what was last stored. An empty optional means
    // that nothing was refused.
    if (auto refusal = presenter_.validations_account(form_values(), password_validator_)) {
        _show_refusal(*refusal);
        return false;
    }
    return true;
}

bool JsonReaderRegisterUserView::validations_security_questions()
{
    // There are three outcomes: a refusal with its message, a demand for new answers, or a pass.
    // Only the last returns true.
    const auto check = presenter_.validations_security_questions(form_values());
    if (check.refusal) {
        _show_refusal(*check.refusal);
        return false;
    }
    if (check.renew_answers) {
        MessageBoxUtils::show_warning(tr_key("security_update_required_title"),
                                      tr_key("security_update_required_description"), root_context_);
        // The check can ask for new answers before this page was ever visited, because
        // form_values() works without the pane. The pane is therefore built first, then the
        // answers are renewed in both the pane and the presenter.
        _ensure_security_questions_form_created();
        security_questions_pane_->clear_answers();
        presenter_.renew_answers();
        hide_all_forms();
        // The page is shown directly, since set_security_questions_form() would give it a next
        // button. Returning false stops the calling setter, so this page stays up in place of the
        // requested one.
        show_form(security_questions_pane_, QStringLiteral("security_questions"));
        hide_next_button();
        return false;
    }
    return true;
}

bool JsonReaderRegisterUserView::validations_personal_data()
{
    if (auto refusal = presenter_.validations_personal_data(form_values())) {
        _show_refusal(*refusal);
        return false;
    }
    return true;
}

bool JsonReaderRegisterUserView::validation_download_location()
{
    if (auto refusal = presenter_.validation_download_location(form_values())) {
        _show_refusal(*refusal);
        return false;
    }
    return true;
}

bool JsonReaderRegisterUserView::validate_save()
{
    // The && chain stops at the first failure, so one attempt to save shows at most one failing
    // check's message. A wrong download folder is reported only when the other three checks pass.
    return validations_account() && validations_security_questions() && validations_personal_data() &&
           validation_download_location();
}

// --- data

UserForm JsonReaderRegisterUserView::form_values() const
{
    // Starts from a copy of the presenter's values, so pages not built yet still supply theirs;
    // each built pane then writes its own fields over the copy.
    UserForm form = presenter_.values();
    if (account_pane_)
        account_pane_->read_into(form);
    if (download_settings_pane_)
        download_settings_pane_->read_into(form);
    if (personal_data_pane_)
        personal_data_pane_->read_into(form);
    if (location_form.frame)
        form.location = get_location_payload();
    else
        form.location.reset();
    if (security_questions_pane_)
        security_questions_pane_->read_into(form);
    // The count matches the three examples set in the constructor; a change in their number has to
    // be made in both places.
    for (int i = 0; i < 3; ++i)
        form.question_examples[static_cast<std::size_t>(i)] = question_texts_.examples.value(i).toStdString();
    form.custom_question_option = question_texts_.custom_option.toStdString();
    return form;
}

void JsonReaderRegisterUserView::load_data()
{
    presenter_.load();
    // The account pane was built before the load and must be refreshed by hand. The other panes
    // take the loaded values when they are built.
    account_pane_->show_values(presenter_.values());
    set_account_form();
}

Json JsonReaderRegisterUserView::create_dict()
{
    FontManager& fonts = session->font_manager();
    // The record carries the time of the call and the font manager's base font. register_()
    // therefore calls this once and uses the same record for the save and for the main window.
    return presenter_.create_dict(form_values(), QDateTime::currentDateTimeUtc(), fonts.get_base_family(),
                                  fonts.get_base_size(), session->DEFAULT_THEME);
}

void JsonReaderRegisterUserView::register_()
{
    if (!validate_save())
        return;
    // Copied before clear_fields() empties the inputs, because the download location and the
    // assistant switch are still needed after the save.
    const UserForm values = form_values();
    const Json record = create_dict();
    const Status result = presenter_.save(record);
    // On failure the window stays open with its fields untouched, so saving can be tried again.
    if (!result.is_ok()) {
        show_error(q(result.message()));
        return;
    }
    MessageBoxUtils::show_info(tr_key("register"), q(result.message()), root_context_);
    if (profile_mode()) {
        // The running main window takes the new settings from the saved record, which must hold
        // "dte_filters" and the two "dte_processing" entries read here.
        if (main_app_)
            main_app_->apply_user_settings(q(values.download_location), record["dte_filters"],
                                           Json{{"use_email_date_as_reference",
                                                 record["dte_processing"]["use_email_date_as_reference"]},
                                                {"query_interval_range", record["dte_processing"]["query_interval_range"]}});
        if (root_context_->onboarding_controller)
            root_context_->onboarding_controller->set_assistant_mode_enabled(values.assistant_mode_enabled);
    }
    // The order matters. clear_fields() first hands the values to the presenter, from which the
    // font and language steps read after the window has closed. _exit(true) still reads the filter
    // switches from the forms, so clearing must leave those alone. The language step comes last
    // because it may log the user out.
    clear_fields();
    _exit(true);
    if (profile_mode()) {
        apply_font_settings();
        language_changed();
    }
}

void JsonReaderRegisterUserView::exit()
{
    _exit(false);
}

void JsonReaderRegisterUserView::_exit(bool after_save)
{
    // Makes a second call harmless, for instance when the window was already closed by a save.
    if (!window_exists())
        return;
    // Read before close_window(): the panes may be gone afterwards, and form_values() would then
    // give only the presenter's values.
    const UserForm values = form_values();
    close_window();
    // A profile window without a main window has no business list to go back to, so it ends at the
    // login view like a sign-up.
    if (!profile_mode() || !main_app_) {
        root_context_->setWindowTitle(tr_key("title_login"));
        // Only a hidden, minimised or maximised window is restored: a restore of a
        // normal one brings its old size back later, over the login's.
        if (!root_context_->isVisible() || root_context_->isMinimized() || root_context_->isMaximized())
            root_context_->showNormal();
        // Resizing is allowed while the login's 600 by 300 geometry is set, and locked again
        // afterwards.
        root_context_->set_resizable(true);
        geometry().set_geometry_position(root_context_, 600, 300);
        root_context_->set_resizable(false);
        // The login view or its frame may be absent; the root window then only gets the title and
        // geometry.
        if (JsonReaderLoginView* login = root_context_->json_reader_login_view; login && login->frame) {
            root_context_->raise_frame(login->frame);
            if (login->entry_username)
                login->entry_username->setFocus();
        }
        return;
    }
    main_app_->show_business_list();
    // Leaving without a save must not pass unsaved switches on. The first four go over as 1 or 0,
    // while the email log switch is passed as it is held.
    if (after_save)
        main_app_->replace_dte_filters(Json{{"include_test_environment", values.include_test_environment ? 1 : 0},
                                            {"include_unsigned", values.include_unsigned ? 1 : 0},
                                            {"include_without_reception_stamp",
                                             values.include_without_reception_stamp ? 1 : 0},
                                            {"export_decrypted_downloads", values.export_decrypted ? 1 : 0},
                                            {"enable_detailed_email_logs", values.enable_detailed_email_logs}});
}

void JsonReaderRegisterUserView::language_changed()
{
    const std::string chosen = presenter_.values().language;
    // No choice, or the language already in use, needs neither the message nor the logout.
    if (chosen.empty() || chosen == translation_model->language())
        return;
    translation_model->set_language(chosen);
    MessageBoxUtils::show_info(QStringLiteral("Info"), tr_key("language_change_restart_info"), root_context_);
    if (main_app_)
        main_app_->logout();
}

void JsonReaderRegisterUserView::clear_fields()
{
    // The values that a following step still reads are kept aside first.
    presenter_.keep_values(form_values());
    JsonReaderRegisterBaseView::clear_fields();
    // form_values() above must run before these calls, otherwise the presenter would keep the
    // emptied fields.
    if (account_pane_)
        account_pane_->clear_credentials();
    if (personal_data_pane_)
        personal_data_pane_->clear();
}

// --- choosers

void JsonReaderRegisterUserView::browse_download_location()
{
    QString start = download_settings_pane_ ? download_settings_pane_->download_location() : QString();
    // A folder that does not exist yet, such as a default "Downloads" never created, makes the
    // dialog start in the data folder's parent.
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = data_parent();
    FolderChooser chooser;
    {
        // The chooser is copied under the lock and called outside it. A dialog can stay open for
        // long, and a chooser that itself called set_folder_chooser() would otherwise block on
        // this non-recursive mutex.
        std::lock_guard lock(choosers().mutex);
        chooser = choosers().folder;
    }
    std::optional<QString> chosen;
    if (chooser) {
        chosen = chooser(root_context_, start);
    } else {
        const QString picked = QFileDialog::getExistingDirectory(root_context_, tr_key("download_location"), start);
        if (!picked.isEmpty())
            chosen = picked;
    }
    // A chooser may cancel with an empty optional or with an empty path; both leave the field
    // unchanged.
    if (!chosen || chosen->isEmpty())
        return;
    // cleanPath() drops a trailing separator, so "/srv/Downloads/" passes the ending test and
    // stays "/srv/Downloads", while "/srv/files" becomes "/srv/files/Downloads". The test is
    // case-sensitive.
    QString folder = QDir::cleanPath(*chosen);
    if (!folder.endsWith(QStringLiteral("Downloads")))
        folder = QDir(folder).filePath(QStringLiteral("Downloads"));
    _ensure_download_settings_form_created();
    download_settings_pane_->set_download_location(folder);
}

void JsonReaderRegisterUserView::open_font_dialog()
{
    FontChooser chooser;
    {
        std::lock_guard lock(choosers().mutex);
        chooser = choosers().font;
    }
    const UserForm& values = presenter_.values();
    // The dialog opens on the body font, with the family and size held by the presenter laid over
    // it separately. An empty family or a size of zero or less leaves that part of the body font.
    QFont initial = session->font_manager().get_body_font();
    if (!values.font_family.empty())
        initial.setFamily(q(values.font_family));
    if (values.font_size > 0)
        initial.setPointSize(values.font_size);
    std::optional<QFont> chosen;
    if (chooser) {
        chosen = chooser(font_settings_pane_, initial, tr_key("font_settings"));
    } else {
        bool ok = false;
        const QFont picked = QFontDialog::getFont(&ok, initial, font_settings_pane_, tr_key("font_settings"));
        if (ok)
            chosen = picked;
    }
    if (!chosen)
        return;
    // The choice is only handed to the presenter here; the main window gets it from
    // apply_font_settings() after a save. pointSize() is -1 for a font sized in pixels, which the
    // tests for a positive size treat as no size.
    presenter_.set_font(chosen->family().toStdString(), chosen->pointSize());
}

void JsonReaderRegisterUserView::apply_font_settings()
{
    const UserForm& values = presenter_.values();
    // Family and size are applied together or not at all. "Serif" with 12 is sent as a "font"
    // object holding that family and size; "Serif" with 0 sends nothing.
    if (values.font_family.empty() || values.font_size <= 0 || !main_app_)
        return;
    main_app_->set_font(Json{{"font", {{"family", values.font_family}, {"size", values.font_size}}}});
}

}  // namespace merovan
