/*
 * Runs the window that registers or edits a business: a navigation tree on one side and, for each
 * node, a page that is built when first needed. The pages hold what the user types, while
 * registration_ and its account editor hold the mail accounts, apply the rules and load and save
 * the record. An open account form is folded into the editor before the window leaves it or saves,
 * and create_dict then gathers the pages and the editor's accounts into one record. Signing in and
 * listing mailboxes finish later, and their results come back through callbacks that update the
 * editor first and the widgets after it. The selected account in the editor is the shared state
 * that the rule pages and the mailbox code work on.
 */
#include "merovan/views/business/json_reader_register_business_view.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QTreeWidget>

#include <algorithm>
#include <mutex>

#include "merovan/controllers/registration/business_record_builder.h"
#include "merovan/controllers/registration/mail_oauth_sign_in.h"
#include "merovan/models/accounts/mail_account_record.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/views/business/business_document_pane.h"
#include "merovan/views/business/business_information_pane.h"
#include "merovan/views/business/business_theme_pane.h"
#include "merovan/views/business/email_account_pane.h"
#include "merovan/views/business/json_reader_user_business_view.h"
#include "merovan/views/business/mailbox_rule_pane.h"
#include "merovan/views/widgets/desktop_browser.h"
#include "merovan/views/widgets/dte_type_selection_frame.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/widget_text.h"

Q_LOGGING_CATEGORY(lcRegisterBusiness, "json_reader_register_business_view")

namespace merovan {

using widget_text::q;

namespace {

// Tree ids of the accounts group and of its child that opens an empty account form. Account nodes
// use their address as id and sit under the same group.
const QString EACCS = QStringLiteral("EACCS");
const QString AEC = QStringLiteral("AEC");

// The replaceable services together with the mutex that guards them.
struct ServicesState {
    std::mutex mutex;
    RegisterBusinessServices services;
};

// A local static is built on first use, and that is thread-safe, so the order in which other
// globals are initialised does not matter.
ServicesState& services_state()
{
    static ServicesState s;
    return s;
}

// The returned function holds a share of the catalogue, so it stays usable after the window that
// made it is gone.
TextLookup lookup_of(const std::shared_ptr<TranslationsModel>& catalogue)
{
    return [catalogue](std::string_view key) { return catalogue->get_translation(key); };
}

// Built anew for each sign-in or listing, so each one gets the session's values of that moment.
MailEnvironment environment_of(Session& session)
{
    return MailEnvironment{session.model_context(), session.OAUTH2_CLIENTS(), session.REDIRECT_URI.toStdString(), {}};
}

// The DTE-type scope as its rule node and page title name it ("Compras", "Ventas").
QString scope_text(const TranslationsModel& catalogue, std::string_view key)
{
    // The guard is needed because an empty translation has no first character to raise.
    QString scope = catalogue.text(key);
    if (!scope.isEmpty())
        scope[0] = scope[0].toUpper();
    return q(TextFormatUtils::format(catalogue.get_translation("dte_types_selection"), {{"scope", scope.toStdString()}}));
}

}  // namespace

// Replaces the whole set. A window takes its copy while it is constructed, so a change made here
// reaches just the windows opened afterwards.
void JsonReaderRegisterBusinessView::set_services(RegisterBusinessServices services)
{
    std::lock_guard lock(services_state().mutex);
    services_state().services = std::move(services);
}

// Returns a copy made under the lock, so the caller can use it without holding the mutex.
RegisterBusinessServices JsonReaderRegisterBusinessView::services()
{
    std::lock_guard lock(services_state().mutex);
    return services_state().services;
}

// Without an id the window opens for a new business; with one, the stored record is loaded before
// anything is shown. The root window is dereferenced at once and must not be null.
JsonReaderRegisterBusinessView::JsonReaderRegisterBusinessView(RootWindowContext* root_window, Session& session_ref,
                                                               std::optional<BigInt> id, Json user_record)
    : RegisterBusinessWindow(root_window),
      JsonReaderRegisterBaseView(nullptr),
      root_context_(root_window),
      user_data_(std::move(user_record)),
      registration_(session_ref.model_context(), lookup_of(root_window->translation_model), std::move(id))
{
    // The session and the translations are set before anything is built, because _text and the
    // panes read them.
    session = &session_ref;
    geometry().set_geometry_session(&session_ref);
    translation_model = root_window->translation_model;
    register_business_view_ = new QWidget(root_window, Qt::Window);
    register_business_view_->setObjectName(QStringLiteral("register_business_view"));
    // Closing the window must not destroy the widget, since this object still holds it and uses
    // it.
    register_business_view_->setAttribute(Qt::WA_DeleteOnClose, false);
    register_business_view_->setWindowTitle(_text("title_register_business"));
    root = register_business_view_;

    build_frame();
    // Has to come before the sign-in controller is made, which takes its functions from services_.
    _take_services(session_ref);
    adopt_window(register_business_view_);
    // The controller receives this function to deliver its work to the window, rather than calling
    // into the widgets directly.
    const WindowPost post = poster();
    oauth2_flow_ = std::make_unique<OAuthFlowController>(
        services_.sign_in, [post](std::function<void()> fn) { post(std::move(fn)); }, services_.open_url,
        services_.internet, [this](const OAuthFlowController::Outcome& outcome) { process_oauth2_response(outcome); });

    // A damaged record is told, never shown as an empty form that a save would write over it.
    if (registration_.business_id() && !_load_stored(root_window)) {
        // Leaves before any page is chosen or the window is placed and shown; _load_stored has
        // already told the user why.
        close_window();
        return;
    }
    schedule_treeview_autosize();
    set_business_information_form();
    geometry().set_geometry_position(register_business_view_, WIDTH, HEIGHT);
    BaseGeometryMixin::show_on_top(register_business_view_);
}

JsonReaderRegisterBusinessView::~JsonReaderRegisterBusinessView() = default;

// Fills in the real implementation only where nothing was supplied, so one service can be replaced
// while the rest keep their defaults.
void JsonReaderRegisterBusinessView::_take_services(Session& session_ref)
{
    services_ = services();
    if (!services_.sign_in) {
        // The lambdas capture the session pointer and the catalogue instead of this, so they do
        // not depend on the window. The session has to outlive them.
        Session* s = &session_ref;
        auto catalogue = translation_model;
        services_.sign_in = [s, catalogue](const std::string& provider) -> std::unique_ptr<OAuthSignIn> {
            return MailOAuthSignIn::for_provider(environment_of(*s), provider, lookup_of(catalogue),
                                                 s->ICON_PHOTO_PATH());
        };
    }
    if (!services_.list_mailboxes) {
        Session* s = &session_ref;
        auto catalogue = translation_model;
        // This one is called on a worker thread by refresh_mailboxes, so it must not touch
        // widgets.
        services_.list_mailboxes = [s, catalogue](const Json& account, const std::optional<BigInt>& business) {
            return MailboxListingJob::run(environment_of(*s), lookup_of(catalogue), account, business);
        };
    }
    if (!services_.internet)
        services_.internet = [] { return UtilsModel::has_internet_connection(); };
    if (!services_.open_url)
        services_.open_url = [](const std::string& url) { return DesktopBrowser::open_url(url); };
}

// Ends a sign-in that is still waiting and closes the loading window, which would otherwise
// outlast the window it belongs to.
void JsonReaderRegisterBusinessView::on_close()
{
    finish_temporal_server();
    if (mailboxes_rule_pane_)
        mailboxes_rule_pane_->close_loading_window();
}

// Takes a catalogue key, not a text; the values fill the placeholders of the translation in order.
void JsonReaderRegisterBusinessView::_show_key(std::string_view key, const std::vector<std::string>& positional)
{
    show_error(q(TextFormatUtils::format_positional(translation_model->get_translation(key), positional)));
}

// Without an address the placeholder is filled with an empty text.
void JsonReaderRegisterBusinessView::_show_account_not_found(const std::optional<std::string>& address)
{
    show_error(q(TextFormatUtils::format(translation_model->get_translation("email_account_not_found"),
                                         {{"email", address.value_or(std::string())}})));
}

// --- building

void JsonReaderRegisterBusinessView::widgets()
{
    // The base builds its part first, since the nodes and the first page are added to it. Below,
    // each group is added before its children, because a child names its parent by id.
    JsonReaderRegisterBaseView::widgets();
    add_tree_node(QStringLiteral("GRP_BUSINESS"), _text("business"));
    add_tree_node(QStringLiteral("business_information"), _text("business_information"), QStringLiteral("GRP_BUSINESS"));
    add_tree_node(QStringLiteral("location"), _text("location"), QStringLiteral("GRP_BUSINESS"));
    add_tree_node(QStringLiteral("GRP_DOCUMENTS"), _text("documents"));
    add_tree_node(QStringLiteral("iva_record"), _text("iva_record"), QStringLiteral("GRP_DOCUMENTS"));
    add_tree_node(QStringLiteral("NIT"), _text("nit"), QStringLiteral("GRP_DOCUMENTS"));
    add_tree_node(QStringLiteral("DUI"), QStringLiteral("DUI"), QStringLiteral("GRP_DOCUMENTS"));
    add_tree_node(EACCS, _text("email_accounts"));
    add_tree_node(AEC, _text("add_email_account"), EACCS);
    add_tree_node(QStringLiteral("themes"), _text("themes"));

    // Maps a node id to the function that opens its page. The accounts group and its add node are
    // missing here because treeview_assistant_click handles them itself.
    form_mapping[QStringLiteral("business_information")] = [this] { set_business_information_form(); };
    form_mapping[QStringLiteral("location")] = [this] { set_location_form(); };
    form_mapping[QStringLiteral("iva_record")] = [this] { set_record_iva_form(); };
    form_mapping[QStringLiteral("NIT")] = [this] { set_nit_form(); };
    form_mapping[QStringLiteral("DUI")] = [this] { set_dui_form(); };
    form_mapping[QStringLiteral("themes")] = [this] { set_theme_form(); };
    // The one page built at once: it is shown first, and its legal name is checked before nearly
    // every other page opens.
    business_information_pane_ = new BusinessInformationPane(*this, *session, translation_model, main_frame);
}

// The _ensure functions build a page once and return at once afterwards, so any code that needs a
// page can call them freely.
void JsonReaderRegisterBusinessView::_ensure_location_form()
{
    if (location_form.frame)
        return;
    location_form = create_form(_text("location"), location_entry_definitions());
    location_form.frame->setObjectName(QStringLiteral("location_form"));
    location_form.frame->hide();
    _setup_location_comboboxes(location_form);
}

void JsonReaderRegisterBusinessView::_ensure_document_forms()
{
    // The three document pages are always made together, so testing the first one is enough.
    if (iva_record_pane_)
        return;
    iva_record_pane_ = new BusinessDocumentPane(*this, _text("iva_record"), _text("iva_record"), true,
                                                QStringLiteral("iva_record_form"), QStringLiteral("entry_iva_record"),
                                                main_frame);
    nit_pane_ = new BusinessDocumentPane(*this, QStringLiteral("NIT"), _text("nit"), true, QStringLiteral("nit_form"),
                                         QStringLiteral("entry_nit"), main_frame);
    dui_pane_ = new BusinessDocumentPane(*this, QStringLiteral("DUI"), QStringLiteral("DUI"), false,
                                         QStringLiteral("dui_form"), QStringLiteral("entry_dui"), main_frame);
    // disable_critical_fields skips pages that do not exist yet, so for a stored business it has
    // to run again once they do.
    if (business_id())
        disable_critical_fields();
}

void JsonReaderRegisterBusinessView::_ensure_theme_form()
{
    if (theme_pane_)
        return;
    // The page opens on the theme kept from the stored record. From then on create_dict reads the
    // page and no longer the pending values.
    theme_pane_ = new BusinessThemePane(*this, _text("themes"), _text("style"), _text("theme"), pending_theme_name_,
                                        pending_theme_style_, main_frame);
}

void JsonReaderRegisterBusinessView::_ensure_email_account_form()
{
    if (email_account_pane_)
        return;
    email_account_pane_ = new EmailAccountPane(*this, *session, translation_model, main_frame);
    // The base view keeps its own pointer to the delete link, which belongs to the pane.
    label_btn_delete_email_account = email_account_pane_->delete_link();
    EmailAccountPane* pane = email_account_pane_;
    // The pane is also the context object of these connections, so they end when it is destroyed.
    QObject::connect(pane, &EmailAccountPane::address_edited, pane, [this] { on_email_change(); });
    QObject::connect(pane, &EmailAccountPane::mailbox_boxes_clicked, pane, [this] { validate_checkboxes_mailbox(); });
    QObject::connect(pane, &EmailAccountPane::add_requested, pane, [this] { add_email_account(); });
    QObject::connect(pane, &EmailAccountPane::delete_requested, pane, [this] { delete_email_account(); });
    QObject::connect(pane, &EmailAccountPane::sign_in_requested, pane,
                     [this](const QString& provider) { open_authorization_url(provider); });
}

void JsonReaderRegisterBusinessView::_ensure_rule_forms()
{
    // The mailbox page stands for all three rule pages, since the two document-type pages are
    // built along with it.
    if (mailboxes_rule_pane_)
        return;
    mailboxes_rule_pane_ = new MailboxRulePane(*session, translation_model, main_frame);
    MailboxRulePane* pane = mailboxes_rule_pane_;
    QObject::connect(pane, &MailboxRulePane::refresh_requested, pane, [this] { on_refresh_mailboxes_button_clicked(); });
    QObject::connect(pane, &MailboxRulePane::mailbox_clicked, pane,
                     [this](const QString& key) { toggle_mailbox_selection(key); });
    QObject::connect(pane, &MailboxRulePane::select_all_requested, pane, [this] { select_all_mailboxes(); });
    QObject::connect(pane, &MailboxRulePane::clear_all_requested, pane, [this] { clear_all_mailboxes(); });
    _build_dte_type_forms();
}

// The two DTE-type pages of the selected account, purchases and sales.
void JsonReaderRegisterBusinessView::_build_dte_type_forms()
{
    // The scope is captured as a view, not as a copy of its text, so it must come from a constant
    // that outlives the frame.
    auto make = [this](const char* icon, const char* scope_key, const char* instruction, const char* style,
                       std::string_view scope, const char* name) {
        DteTypeSelectionFrame::Options options;
        options.bootstyle = QString::fromLatin1(style);
        // The change goes to the account selected when it happens, not to one fixed at
        // construction. That lets all accounts share these two pages, and
        // set_dte_types_selection_rule_form makes sure the right one is selected.
        options.on_change = [this, scope](const Json& selection) {
            if (editor().selected())
                editor().set_dte_type_selection(*editor().selected(), scope, selection);
        };
        auto* frame = new DteTypeSelectionFrame(main_frame, *session, translation_model,
                                                QString::fromUtf8(icon) + QStringLiteral(" ") +
                                                    scope_text(*translation_model, scope_key),
                                                _text(instruction), options);
        frame->setObjectName(QString::fromLatin1(name));
        frame->hide();
        return frame;
    };
    dte_types_purchases_form_ = make("\U0001F4E5", "purchases", "toggle_dte_download_instruction_purchases", "primary",
                                     MailAccountEditor::PURCHASES, "dte_types_purchases_form");
    dte_types_sales_form_ = make("\U0001F4E4", "sales", "toggle_dte_download_instruction_sales", "success",
                                 MailAccountEditor::SALES, "dte_types_sales_form");
}

// --- pages

void JsonReaderRegisterBusinessView::hide_all_forms()
{
    JsonReaderRegisterBaseView::hide_all_forms();
    // The casts give the guarded pointers of different types one common type for the list. Pages
    // not built yet are null and are skipped.
    for (QWidget* page : {static_cast<QWidget*>(business_information_pane_.data()),
                          static_cast<QWidget*>(iva_record_pane_.data()), static_cast<QWidget*>(nit_pane_.data()),
                          static_cast<QWidget*>(dui_pane_.data()), static_cast<QWidget*>(theme_pane_.data()),
                          static_cast<QWidget*>(email_account_pane_.data()),
                          static_cast<QWidget*>(mailboxes_rule_pane_.data()),
                          static_cast<QWidget*>(dte_types_purchases_form_.data()),
                          static_cast<QWidget*>(dte_types_sales_form_.data())})
        if (page)
            page->hide();
}

// Intercepts the accounts group and its children without an @, which means the add node; both open
// an empty account form. Account nodes have an @ in their id and go on to the base class with all
// the others.
void JsonReaderRegisterBusinessView::treeview_assistant_click(const QString& id)
{
    if (id == EACCS) {
        selection = id;
        set_register_email_account_form();
        return;
    }
    if (QTreeWidgetItem* item = tree_item(id); item && item->parent() && node_id(item->parent()) == EACCS &&
                                               !id.contains(QLatin1Char('@'))) {
        selection = id;
        set_register_email_account_form();
        return;
    }
    JsonReaderRegisterBaseView::treeview_assistant_click(id);
}

// Makes no check, so the user can always get back to the page where the required name is entered.
void JsonReaderRegisterBusinessView::set_business_information_form()
{
    hide_all_forms();
    show_form(business_information_pane_, QStringLiteral("business_information"));
    set_next_button_command([this] { set_location_form(); });
}

// The check comes before hide_all_forms, so a refusal leaves the current page in place. The next
// button then leads on to the tax record, and each later page sets the following step in the same
// way.
void JsonReaderRegisterBusinessView::set_location_form()
{
    if (!validations_business_information())
        return;
    _ensure_location_form();
    hide_all_forms();
    show_form(location_form.frame, QStringLiteral("location"));
    set_next_button_command([this] { set_record_iva_form(); });
}

void JsonReaderRegisterBusinessView::set_record_iva_form()
{
    if (!validations_business_information())
        return;
    _ensure_document_forms();
    hide_all_forms();
    show_form(iva_record_pane_, QStringLiteral("iva_record"));
    set_next_button_command([this] { set_nit_form(); });
}

void JsonReaderRegisterBusinessView::set_nit_form()
{
    if (!validations_business_information())
        return;
    _ensure_document_forms();
    hide_all_forms();
    show_form(nit_pane_, QStringLiteral("NIT"));
    set_next_button_command([this] { set_dui_form(); });
}

void JsonReaderRegisterBusinessView::set_dui_form()
{
    if (!validations_business_information())
        return;
    _ensure_document_forms();
    hide_all_forms();
    show_form(dui_pane_, QStringLiteral("DUI"));
    // Does not name a page, because the next step depends on whether the business already has
    // accounts.
    set_next_button_command([this] { set_first_item_email_accounts(); });
}

// Opens the first account, or the empty form when there is none. The document numbers are checked
// from here on, as all three pages have been passed by now.
void JsonReaderRegisterBusinessView::set_first_item_email_accounts()
{
    if (!validations_business_information() || !validations_documents())
        return;
    if (!editor().nodes().empty())
        JsonReaderRegisterBaseView::treeview_assistant_click(q(editor().nodes().front()));
    else
        set_register_email_account_form();
}

// The last step of the wizard, so it requires all three checks and hides the next button.
void JsonReaderRegisterBusinessView::set_theme_form()
{
    if (!validations_business_information() || !validations_documents() || !validations_emails())
        return;
    _ensure_theme_form();
    hide_all_forms();
    show_form(theme_pane_, QStringLiteral("themes"));
    hide_next_button();
}

// --- checks

bool JsonReaderRegisterBusinessView::validations_business_information()
{
    // A name made of spaces alone counts as missing.
    if (business_information_pane_->name_legal().trimmed().isEmpty()) {
        _show_key("name_legal_required");
        return false;
    }
    return true;
}

bool JsonReaderRegisterBusinessView::validations_documents()
{
    // The pages may never have been opened, but their numbers are needed, so they are built here
    // if necessary.
    _ensure_document_forms();
    std::string nrc = iva_record_pane_->number().toStdString();
    std::string nit = nit_pane_->number().toStdString();
    std::string dui = dui_pane_->number().toStdString();
    // The call may also rewrite the three strings, which is why they are local variables and not
    // constants.
    const std::optional<std::string> refusal = registration_.documents_refusal(nrc, nit, dui);
    // The cleaned numbers go back into their fields.
    iva_record_pane_->set_number(q(nrc));
    nit_pane_->set_number(q(nit));
    dui_pane_->set_number(q(dui));
    if (refusal)
        show_error(q(*refusal));
    return !refusal;
}

bool JsonReaderRegisterBusinessView::validations_emails()
{
    const std::optional<std::string> refusal = registration_.mailboxes_refusal();
    if (refusal)
        show_error(q(*refusal));
    return !refusal;
}

// Stops at the first check that fails, so the user sees one message at a time.
bool JsonReaderRegisterBusinessView::validate_save()
{
    return validations_business_information() && validations_documents() && validations_emails();
}

// Locks the legal name and the first two document numbers once a business is stored; the DUI stays
// editable. Pages not built yet are locked by _ensure_document_forms later.
void JsonReaderRegisterBusinessView::disable_critical_fields()
{
    business_information_pane_->set_legal_name_read_only();
    for (BusinessDocumentPane* pane : {iva_record_pane_.data(), nit_pane_.data()})
        if (pane)
            pane->set_read_only(true);
}

// --- data

Json JsonReaderRegisterBusinessView::create_dict()
{
    BusinessForm form;
    business_information_pane_->read_into(form);
    // Builds the location page even if the user never opened it, since the payload is read from
    // its fields.
    _ensure_location_form();
    form.location = get_location_payload();
    _ensure_document_forms();
    form.nrc = iva_record_pane_->number().toStdString();
    form.nit = nit_pane_->number().toStdString();
    form.dui = dui_pane_->number().toStdString();
    // Without a theme page the user cannot have changed the theme, so the pending values are saved
    // back as they were loaded.
    if (theme_pane_) {
        form.theme_style = theme_pane_->style().toStdString();
        form.theme_name = theme_pane_->name().toStdString();
    } else {
        form.theme_style = pending_theme_style_;
        form.theme_name = pending_theme_name_;
    }
    // Accounts come from the editor and not from the open form, so the form has to be folded in
    // first, as register_ does.
    form.email_accounts = editor().email_accounts();
    return BusinessRecordBuilder::create_dict(form);
}

void JsonReaderRegisterBusinessView::load_data()
{
    static_cast<void>(_load_stored(register_business_view_));
}

// Returns false only when loading failed, after showing the reason on the given parent. Finding no
// record is a success and leaves the forms empty.
bool JsonReaderRegisterBusinessView::_load_stored(QWidget* parent)
{
    const Result<std::optional<BusinessForm>> loaded = registration_.load();
    if (!loaded) {
        MessageBoxUtils::show_error(QStringLiteral("Error"), q(loaded.message()), parent);
        return false;
    }
    if (!*loaded)
        return true;
    const BusinessForm& stored = **loaded;
    // The pages are built before the values are set, because the values have nowhere else to wait.
    _ensure_location_form();
    _ensure_document_forms();
    _ensure_email_account_form();
    // An empty location is not applied, so the lists keep their initial choice.
    if (!stored.location.empty())
        apply_location_data(stored.location);
    business_information_pane_->show_values(stored);
    iva_record_pane_->set_number(q(stored.nrc));
    nit_pane_->set_number(q(stored.nit));
    dui_pane_->set_number(q(stored.dui));
    for (const std::string& address : editor().nodes())
        treeview_add_email_account(address);
    // The theme page is built when first opened, so its values are kept here until then.
    pending_theme_name_ = stored.theme_name;
    pending_theme_style_ = stored.theme_style;
    disable_critical_fields();
    return true;
}

// Saves the whole business: it folds the open account form, checks everything, stores the record,
// updates the list and asks whether to stay. It also runs after an account is deleted or signed
// in, so those changes are stored at once.
void JsonReaderRegisterBusinessView::register_()
{
    // A refused fold has already shown its message and does not stop the save; the record then
    // carries the accounts as the editor has them.
    if (!update_selected_email_account())
        qCInfo(lcRegisterBusiness) << "The open account form was not folded into the table";
    if (!validate_save())
        return;
    const Json record = create_dict();
    // Read after validate_save, which has put the cleaned numbers back into the fields.
    const std::string document = BusinessRecordBuilder::business_document(
        iva_record_pane_->number().toStdString(), nit_pane_->number().toStdString(), dui_pane_->number().toStdString());
    const BusinessSaveResult saved = registration_.save(record, document);
    if (!saved.ok) {
        show_error(q(saved.message));
        return;
    }
    _update_business_list(saved, record);
    // A new business becomes a stored one with this save, so its identifying fields are locked
    // from now on.
    disable_critical_fields();
    const std::optional<QString> pressed = MessageBoxUtils::show_parametrized_dialog(
        _text("register"), q(saved.message),
        {_text("exit") + QStringLiteral(":secondary"), QStringLiteral("OK:primary")}, QStringLiteral("information"),
        register_business_view_);
    // The answer is the button's label without its style suffix, or nothing if none was pressed.
    // The window may be closed after this call, so a caller must check before it touches the
    // pages.
    if (pressed && *pressed == _text("exit"))
        exit();
}

// A new business gets its row; a renumbered one's row is replaced; one that kept its id keeps its row.
void JsonReaderRegisterBusinessView::_update_business_list(const BusinessSaveResult& saved, const Json& record)
{
    // Without an open list, or without an id from the save, there is no row to update.
    JsonReaderUserBusinessView* list = root_context_->json_reader_user_business;
    if (!list || !saved.business_id)
        return;
    const Json& information = record["business_information"];
    const QString legal = q(JsonUtils::get_string(information, "name_legal"));
    const QString trade = q(JsonUtils::get_string(information, "name_business"));
    if (!saved.previous_id) {
        // With no previous id a row is added. If the id went from 7 to 9, row 7 is removed and row
        // 9 added; if it stayed 7, neither happens.
        list->insert_treeview_table_user_business(legal, trade, *saved.business_id);
    } else if (*saved.previous_id != *saved.business_id) {
        list->delete_treeview_table_user_business(*saved.previous_id);
        list->insert_treeview_table_user_business(legal, trade, *saved.business_id);
    }
}

void JsonReaderRegisterBusinessView::exit()
{
    close_window();
}

// --- the account form

void JsonReaderRegisterBusinessView::default_values_register_email_account()
{
    _ensure_email_account_form();
    email_account_pane_->reset_to_add_defaults();
}

void JsonReaderRegisterBusinessView::switch_authentication_method(bool from_provider_list)
{
    _ensure_email_account_form();
    email_account_pane_->switch_authentication_method(from_provider_list);
}

// Called for each edit of the address. choose_provider does not change the address, so this does
// not trigger itself.
void JsonReaderRegisterBusinessView::on_email_change()
{
    if (!email_account_pane_)
        return;
    // The provider already chosen is passed along, so the editor can weigh it; no result means the
    // form stays as it is.
    const std::optional<std::string> detected = editor().detect_provider(
        email_account_pane_->address().toStdString(), email_account_pane_->provider());
    if (detected)
        email_account_pane_->choose_provider(*detected);
}

void JsonReaderRegisterBusinessView::on_app_password_change()
{
    _ensure_email_account_form();
    email_account_pane_->on_app_password_change();
}

void JsonReaderRegisterBusinessView::on_security_type_selected()
{
    _ensure_email_account_form();
    email_account_pane_->on_security_type_selected();
}

// While an account is being added none is selected, so the boxes are simply read with the form
// later.
void JsonReaderRegisterBusinessView::validate_checkboxes_mailbox()
{
    if (!editor().selected() || !email_account_pane_)
        return;
    // The editor decides the final state of the inbox box, which may differ from what was clicked,
    // and the result is written back to it.
    const bool inbox = editor().set_default_mailbox_flags(email_account_pane_->inbox_checked(),
                                                          email_account_pane_->sent_checked());
    email_account_pane_->set_inbox_checked(inbox);
}

// Adds an account node with its download rules below it: mailbox selection, purchases and sales.
// An address already in the tree is left alone.
void JsonReaderRegisterBusinessView::treeview_add_email_account(const std::string& address, int index)
{
    const QString id = q(address);
    if (tree_item(id))
        return;
    QTreeWidgetItem* group = tree_item(EACCS);
    // The add node is the group's last child, and accounts go in front of it. With two accounts
    // the group has three children, so a new one goes to position 2.
    const int before_add = group ? group->childCount() - 1 : -1;
    // A negative index means the end of the accounts, and a larger one is held in front of the add
    // node: with before_add at 2, index 1 stays 1 and index 5 becomes 2.
    add_tree_node(id, id, EACCS, index < 0 ? before_add : std::min(index, before_add));
    // The ids of the rule nodes are made from the address, so a renamed account needs its whole
    // branch rebuilt.
    const QString rules = q(iid_group(address, WizardNodeIds::DOWNLOAD_RULES));
    add_tree_node(rules, _text("download_rules"), id);
    add_tree_node(q(iid_rule(address, WizardNodeIds::DOWNLOAD_RULES, WizardNodeIds::MAILBOXES_SELECTION_RULE)),
                  _text("mailbox_selection"), rules);
    for (const auto& [key, rule] : {std::pair{"purchases", WizardNodeIds::DTE_TYPES_PURCHASES},
                                    std::pair{"sales", WizardNodeIds::DTE_TYPES_SALES}})
        add_tree_node(q(iid_rule(address, WizardNodeIds::DOWNLOAD_RULES, rule)), scope_text(*translation_model, key),
                      rules);
    schedule_treeview_autosize();
}

// Expects the pane to exist and, when editing, the account to be selected already, since the next
// button is worked out from it.
void JsonReaderRegisterBusinessView::_show_email_account_form(bool adding, const QString& node)
{
    email_account_pane_->set_mode(adding);
    hide_all_forms();
    show_form(email_account_pane_, node);
    if (adding) {
        set_next_button_command([this] { set_theme_form(); });
        return;
    }
    const std::vector<std::string>& nodes = editor().nodes();
    const auto it = std::find(nodes.begin(), nodes.end(), editor().selected().value_or(std::string()));
    // The next button walks through the accounts in order and then opens the empty form. With
    // accounts A, B and C, B leads to C, and C leads to the empty form.
    if (it != nodes.end() && std::next(it) != nodes.end()) {
        // The address is copied into the handler, because the node list may change before the
        // button is pressed.
        const QString next = q(*std::next(it));
        set_next_button_command([this, next] { JsonReaderRegisterBaseView::treeview_assistant_click(next); });
    } else {
        set_next_button_command([this] { set_register_email_account_form(); });
    }
}

void JsonReaderRegisterBusinessView::set_register_email_account_form()
{
    // The account still open is folded in first; if it is refused, the user stays on it and
    // nothing is lost.
    if (!update_selected_email_account())
        return;
    if (!validations_business_information() || !validations_documents())
        return;
    _ensure_email_account_form();
    // The selection is cleared before the form is emptied, so that a later fold cannot take the
    // empty form for the old account's data.
    editor().select(std::nullopt);
    // A signed-in account may have locked the provider list, and reset_to_add_defaults does not
    // unlock it.
    email_account_pane_->set_provider_enabled(true);
    default_values_register_email_account();
    _show_email_account_form(true, AEC);
}

// Fills the form from the editor; show is false when the page on screen should not change.
void JsonReaderRegisterBusinessView::set_email_account_form(const std::string& address, bool show)
{
    _ensure_email_account_form();
    email_account_pane_->write(editor().form_of(address));
    if (show)
        _show_email_account_form(false, q(address));
}

void JsonReaderRegisterBusinessView::_handle_account_selection(const std::string& address)
{
    // The pointer refers to the editor's own entry and is used here only before anything is
    // edited.
    const Json* account = editor().account(address);
    if (!account)
        return;
    _ensure_email_account_form();
    // A signed-in account keeps its provider.
    email_account_pane_->set_provider_enabled(!JsonUtils::has_text(*account, "access_token"));
    // The add defaults leave the method list disabled, and write enables it only for a record that
    // has a provider.
    email_account_pane_->set_method_enabled(true);
    set_email_account_form(address, true);
}

// Hands the open form to the editor without reporting anything; update_selected_email_account is
// the path that shows refusals.
void JsonReaderRegisterBusinessView::_save_current_email_data()
{
    if (email_account_pane_)
        editor().save_back(email_account_pane_->read());
}

// Brings the tree in line with an edit the editor has accepted, and selects the account's node.
void JsonReaderRegisterBusinessView::_post_save_account_nodes(const MailAccountEdit& edit)
{
    if (edit.added) {
        treeview_add_email_account(edit.address);
    } else if (!edit.renamed_from.empty()) {
        QTreeWidgetItem* old_item = tree_item(q(edit.renamed_from));
        // The position is read before the old node is removed, so the renamed account returns to
        // the same place. If the old node is not found, -1 puts it after the other accounts.
        const int index = old_item && old_item->parent() ? old_item->parent()->indexOfChild(old_item) : -1;
        remove_tree_node(q(edit.renamed_from));
        treeview_add_email_account(edit.address, index);
    }
    if (QTreeWidgetItem* item = tree_item(q(edit.address))) {
        treeview_assistant->setCurrentItem(item);
        // After a rename the old id no longer exists in the tree, so the remembered selection has
        // to move to the new one.
        selection = q(edit.address);
    }
}

// Adds the account to the editor and the tree. It reaches the stored record through create_dict,
// when register_ runs.
void JsonReaderRegisterBusinessView::add_email_account()
{
    _ensure_email_account_form();
    const MailAccountEdit edit = editor().add(email_account_pane_->read());
    if (!edit.ok) {
        // A refusal leaves the form as typed, so the user can correct it.
        _show_key(edit.message_key);
        return;
    }
    treeview_add_email_account(edit.address);
    if (QTreeWidgetItem* item = tree_item(q(edit.address)))
        treeview_assistant->setCurrentItem(item);
    // The form goes back to adding; the new account is edited from its node.
    editor().select(std::nullopt);
    default_values_register_email_account();
}

// Folds the open form into the editor and returns false, after a message, when the editor refuses
// it. Callers about to leave the form use that to stay. If the form was never built there is
// nothing to fold, which counts as success.
bool JsonReaderRegisterBusinessView::update_selected_email_account()
{
    if (!email_account_pane_)
        return true;
    const MailAccountEdit edit = editor().fold(email_account_pane_->read(), true);
    if (!edit.ok) {
        _show_key(edit.message_key);
        return false;
    }
    // Shows the address as the editor stored it; an empty one means there is nothing to show.
    if (!edit.address.empty())
        email_account_pane_->set_address(q(edit.address));
    // Only a new or renamed account changes the tree. The form then belongs to an existing
    // account, so the delete link replaces the add button.
    if (edit.added || !edit.renamed_from.empty()) {
        _post_save_account_nodes(edit);
        email_account_pane_->show_add_button(false);
    }
    return true;
}

// Deletes the selected account after a confirmation and saves straight away, since the removal is
// not meant to wait for a later save.
void JsonReaderRegisterBusinessView::delete_email_account()
{
    const std::optional<std::string> address = editor().selected();
    if (!address)
        return;
    if (!MessageBoxUtils::show_question_dialog(_text("confirm"), _text("delete_email_account_confirmation"),
                                               register_business_view_))
        return;
    _ensure_email_account_form();
    editor().remove(*address);
    remove_tree_node(q(*address));
    // register_ begins by folding the open form, so the address is emptied first; otherwise the
    // deleted account's address would be read from it again.
    email_account_pane_->set_address(QString());
    register_();
    // The user may have chosen to exit in the dialog of register_, and then there is no form left
    // to reset.
    if (!window_exists())
        return;
    default_values_register_email_account();
    email_account_pane_->show_add_button(true);
    email_account_pane_->set_provider_enabled(true);
}

// --- OAuth2

void JsonReaderRegisterBusinessView::_handle_oauth2_authentication()
{
    _ensure_email_account_form();
    email_account_pane_->show_sign_in_button();
}

// Starts the sign-in with the address in the form. A refusal comes back at once as a message key;
// the outcome itself arrives later in process_oauth2_response.
void JsonReaderRegisterBusinessView::open_authorization_url(const QString& provider)
{
    _ensure_email_account_form();
    if (const std::optional<std::string> refusal =
            oauth2_flow_->start(provider.toStdString(), email_account_pane_->address().toStdString()))
        _show_key(*refusal);
}

void JsonReaderRegisterBusinessView::process_oauth2_response(const OAuthFlowController::Outcome& outcome)
{
    using Kind = OAuthFlowController::Outcome::Kind;
    // A cancelled sign-in changes nothing and needs no message.
    if (outcome.kind == Kind::Cancelled)
        return;
    // The sign-in took place in the browser, so the window is raised before its message appears.
    bring_to_front();
    // The form shows the flow's account: the one edited, or the address typed to add it.
    const bool form_shows_account =
        email_account_pane_ &&
        (editor().selected() ? *editor().selected() == outcome.account
                             : MailAccountEditor::clean_address(email_account_pane_->address().toStdString()) ==
                                   outcome.account);
    if (outcome.kind != Kind::Success) {
        // Shown as it came: the receiver's and the provider's texts are never rich text.
        MessageBoxUtils::show_error(QStringLiteral("Error"), q(outcome.message), register_business_view_);
        // Only a failed sign-in marks the account inactive, and only if the form still shows that
        // account. Other unsuccessful outcomes just show their message.
        if (outcome.kind == Kind::Failed && form_shows_account)
            email_account_pane_->set_status(MailAccountRecord::STATUS_INACTIVE);
        if (outcome.kind == Kind::Failed)
            qCWarning(lcRegisterBusiness) << "Error in process_oauth2_response: the token exchange or check failed";
        return;
    }
    MessageBoxUtils::show_info(_text("success"), _text("successfully_authenticated"), register_business_view_);
    // The tokens go to the account the sign-in was started for, even if the user has moved to
    // another one meanwhile.
    editor().apply_sign_in_tokens(outcome.account, outcome.tokens);
    // The status has to be set before register_, because the fold there reads it from the form and
    // would store the old one.
    if (form_shows_account)
        email_account_pane_->set_status(MailAccountRecord::STATUS_ACTIVE);
    register_();
}

// The controller may not exist yet when the window closes, hence the check.
void JsonReaderRegisterBusinessView::finish_temporal_server()
{
    if (oauth2_flow_)
        oauth2_flow_->stop();
}

// --- download rules

bool JsonReaderRegisterBusinessView::validations_set_mailboxes(const std::string& address)
{
    // An unknown account is refused without a message here; callers that want to report it check
    // beforehand.
    if (!editor().account(address))
        return false;
    if (const std::optional<std::string> refusal = editor().listing_refusal(address)) {
        _show_key(*refusal);
        return false;
    }
    // The connection is tested last, after the checks that need no network.
    if (!services_.internet()) {
        _show_key("no_internet_connection");
        // The button is made usable again, so the user can retry once the connection is back.
        if (mailboxes_rule_pane_)
            mailboxes_rule_pane_->set_refresh_enabled(true);
        return false;
    }
    return true;
}

void JsonReaderRegisterBusinessView::set_mailboxes_selection_rule_form(const QString& node, const std::string&)
{
    // The page appears first with the rows already known, so a refusal or a failed listing still
    // leaves something to look at.
    _ensure_rule_forms();
    hide_all_forms();
    show_form(mailboxes_rule_pane_, node);
    hide_next_button();
    const std::optional<std::string> address = editor().selected();
    // The rows shown are always the selected account's own.
    populate_treeview_mailboxes_selection_rule();
    update_summary_mailboxes_selection_rule();
    if (!address || !editor().account(*address)) {
        _show_account_not_found(address);
        return;
    }
    if (!validations_set_mailboxes(*address))
        return;
    // The server is asked only when the editor says the account needs it; the refresh button skips
    // this test and always asks.
    if (!editor().needs_server_listing(*address))
        return;
    refresh_mailboxes(*address);
}

void JsonReaderRegisterBusinessView::on_refresh_mailboxes_button_clicked()
{
    const std::optional<std::string> address = editor().selected();
    if (!address || !editor().account(*address)) {
        _show_account_not_found(address);
        return;
    }
    if (validations_set_mailboxes(*address))
        refresh_mailboxes(*address);
}

void JsonReaderRegisterBusinessView::_set_navigator_enabled(bool enabled)
{
    treeview_assistant->setEnabled(enabled);
}

// Lists the account's mailboxes on a worker and returns at once; _finish_listing takes over when
// the answer is in. The flag keeps a second listing from starting before that.
void JsonReaderRegisterBusinessView::refresh_mailboxes(const std::string& address)
{
    const Json* record = editor().account(address);
    if (!record || listing_running_)
        return;
    _ensure_rule_forms();
    listing_running_ = true;
    mailboxes_rule_pane_->set_refresh_enabled(false);
    // With the navigator disabled, the user cannot move to another account while the answer for
    // this one is on its way.
    _set_navigator_enabled(false);
    mailboxes_rule_pane_->show_loading_window(_text("loading"), _text("loading_mailboxes"));

    // The worker gets copies of the account, the business id and the function, because record
    // points into the editor's data, which belongs to the window's thread.
    const Json account = *record;
    const std::optional<BigInt> business = business_id();
    auto lister = services_.list_mailboxes;
    const WindowPost post = poster();
    WorkerRegistry::instance().start("mailbox_listing", [this, post, lister, account, business, address](std::stop_token) {
        // The listing job answers every failure in its result.
        MailboxListing listing = lister(account, business);
        // Widgets may only be used on the window's thread, so the result is posted there rather
        // than handled on the worker.
        post([this, address, listing = std::move(listing)] { _finish_listing(address, listing); });
    });
}

void JsonReaderRegisterBusinessView::_finish_listing(const std::string& address, const MailboxListing& listing)
{
    // Everything refresh_mailboxes locked is released before the result is looked at, so a failed
    // listing cannot leave the window blocked.
    listing_running_ = false;
    mailboxes_rule_pane_->close_loading_window();
    mailboxes_rule_pane_->set_refresh_enabled(true);
    _set_navigator_enabled(true);
    if (!listing.ok) {
        // Shown as plain text: the client's and the server's words are never rich text.
        MessageBoxUtils::show_error(QStringLiteral("Error"), q(registration_.listing_failure_text(listing)),
                                    register_business_view_);
        return;
    }
    // A failed listing has returned by now, so the mailboxes already stored are replaced only by a
    // good answer.
    registration_.apply_listing(address, listing);
    populate_treeview_mailboxes_selection_rule();
    update_summary_mailboxes_selection_rule();
}

// Shows the rows of the selected account, or none when no account is selected. The translated
// names are passed in for the inbox and sent rows.
void JsonReaderRegisterBusinessView::populate_treeview_mailboxes_selection_rule()
{
    if (!mailboxes_rule_pane_)
        return;
    const std::optional<std::string> address = editor().selected();
    if (!address) {
        mailboxes_rule_pane_->clear_rows();
        return;
    }
    mailboxes_rule_pane_->show_rows(
        editor().mailbox_rows(*address, _text("inbox").toStdString(), _text("sent").toStdString()));
}

void JsonReaderRegisterBusinessView::sort_mailboxes_treeview(int column)
{
    _ensure_rule_forms();
    mailboxes_rule_pane_->sort_by(column);
}

// Flips one mailbox in the editor and then shows the result. If the editor returns no value,
// nothing was changed and the widgets stay as they are.
void JsonReaderRegisterBusinessView::toggle_mailbox_selection(const QString& key)
{
    const std::optional<std::string> address = editor().selected();
    if (!address)
        return;
    const std::optional<int> value = editor().toggle_mailbox(*address, key.toStdString());
    if (!value)
        return;
    // The inbox and sent rows and the form's boxes go together.
    if (email_account_pane_ && key == QLatin1String("INBOX"))
        email_account_pane_->set_inbox_checked(*value == 1);
    // The box is checked only for the value 1, while the row below counts as active for anything
    // but 0. Setting the box sends no click, so validate_checkboxes_mailbox does not run.
    if (email_account_pane_ && key == QLatin1String("SENT"))
        email_account_pane_->set_sent_checked(*value == 1);
    if (mailboxes_rule_pane_)
        mailboxes_rule_pane_->show_row_state(key, *value != 0);
    update_summary_mailboxes_selection_rule();
}

// Toggles only the inactive rows, since toggling an active one would switch it off. Each goes
// through toggle_mailbox_selection, so the form's boxes and the summary follow.
void JsonReaderRegisterBusinessView::select_all_mailboxes()
{
    const std::optional<std::string> address = editor().selected();
    if (!address)
        return;
    // Only the key and the state of the rows are used, so the shown names are left empty.
    for (const MailboxRuleRow& row : editor().mailbox_rows(*address, "", ""))
        if (!row.active)
            toggle_mailbox_selection(q(row.key));
}

void JsonReaderRegisterBusinessView::clear_all_mailboxes()
{
    const std::optional<std::string> address = editor().selected();
    if (!address)
        return;
    // The counterpart of select_all_mailboxes: here the active rows are toggled and the inactive
    // ones left alone.
    for (const MailboxRuleRow& row : editor().mailbox_rows(*address, "", ""))
        if (row.active)
            toggle_mailbox_selection(q(row.key));
}

// Recomputes the line from the editor each time, and clears it when no account is selected.
void JsonReaderRegisterBusinessView::update_summary_mailboxes_selection_rule()
{
    if (!mailboxes_rule_pane_)
        return;
    const std::optional<std::string> address = editor().selected();
    mailboxes_rule_pane_->set_summary(
        address ? q(editor().mailbox_summary(*address, _text("inbox").toStdString(), _text("sent").toStdString(),
                                             _text("selected_mailboxes_count").toStdString()))
                : QString());
}

void JsonReaderRegisterBusinessView::set_dte_types_selection_rule_form(const QString& node, const std::string& address,
                                                                       const std::string& scope)
{
    _ensure_rule_forms();
    // The page writes its changes to the selected account, so showing another account's types
    // would store them in the wrong place. With no selection the comparison also fails and the
    // page stays closed.
    if (editor().selected() != address) {
        qCInfo(lcRegisterBusiness) << "The DTE-type rule is not of the selected account";
        return;
    }
    // Any scope other than sales opens the purchases page.
    DteTypeSelectionFrame* frame = scope == MailAccountEditor::SALES ? dte_types_sales_form_.data()
                                                                     : dte_types_purchases_form_.data();
    hide_all_forms();
    show_form(frame, node);
    hide_next_button();
    // The frame is shared by all accounts, so it is loaded with this account's selection on each
    // opening.
    frame->load_selection(editor().dte_type_selection(address, scope));
}

}  // namespace merovan
