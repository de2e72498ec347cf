#include "merovan/views/business/json_reader_register_business_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "merovan/controllers/registration/business_record_builder.h"
#include "merovan/controllers/registration/mail_oauth_sign_in.h"
#include "merovan/controllers/registration/mail_provider_settings.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/accounts/mail_account_record.h"
#include "merovan/models/catalogue/catalogos.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/utils_model.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/views/business/json_reader_user_business_view.h"
#include "merovan/views/business/oauth_sign_in_button.h"
#include "merovan/views/widgets/desktop_browser.h"
#include "merovan/views/widgets/dte_type_selection_frame.h"
#include "merovan/views/widgets/enhanced_combobox.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/password_field_helpers.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_utils.h"

Q_LOGGING_CATEGORY(lcRegisterBusiness, "json_reader_register_business_view")

namespace merovan {

namespace {

using Providers = MailProviderSettings;

const QString EACCS = QStringLiteral("EACCS");
const QString AEC = QStringLiteral("AEC");

QString q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct ServicesState {
    std::mutex mutex;
    RegisterBusinessServices services;
};

ServicesState& services_state()
{
    static ServicesState s;
    return s;
}

int chars(const QWidget* widget, int count)
{
    return widget->fontMetrics().averageCharWidth() * count + 12;
}

TextLookup lookup_of(const std::shared_ptr<TranslationsModel>& catalogue)
{
    return [catalogue](std::string_view key) { return catalogue->get_translation(key); };
}

MailEnvironment environment_of(Session& session)
{
    return MailEnvironment{session.model_context(), session.OAUTH2_CLIENTS(), session.REDIRECT_URI.toStdString(), {}};
}

QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

void JsonReaderRegisterBusinessView::set_services(RegisterBusinessServices services)
{
    std::lock_guard lock(services_state().mutex);
    services_state().services = std::move(services);
}

RegisterBusinessServices JsonReaderRegisterBusinessView::services()
{
    std::lock_guard lock(services_state().mutex);
    return services_state().services;
}

JsonReaderRegisterBusinessView::JsonReaderRegisterBusinessView(RootWindowContext* root_window, Session& session_ref,
                                                               std::optional<BigInt> id, Json user_record)
    : RegisterBusinessWindow(root_window),
      JsonReaderRegisterBaseView(nullptr),
      root_context(root_window),
      user_data(std::move(user_record)),
      business_id_(std::move(id))
{
    session = &session_ref;
    set_geometry_session(&session_ref);
    translation_model = root_window->translation_model;
    register_business_view = new QWidget(root_window, Qt::Window);
    register_business_view->setObjectName(QStringLiteral("register_business_view"));
    register_business_view->setAttribute(Qt::WA_DeleteOnClose, false);
    register_business_view->setWindowTitle(_text("title_register_business"));
    root = register_business_view;

    build_frame();
    json_reader_business_model =
        std::make_unique<JsonReaderBusinessModel>(session_ref.model_context(), lookup_of(translation_model), business_id_);

    services_ = services();
    if (!services_.sign_in) {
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
        services_.list_mailboxes = [s, catalogue](const Json& account, const std::optional<BigInt>& business) {
            return MailboxListingJob::run(environment_of(*s), lookup_of(catalogue), account, business);
        };
    }
    if (!services_.internet)
        services_.internet = [] { return UtilsModel::has_internet_connection(); };
    if (!services_.open_url)
        services_.open_url = [](const std::string& url) { return DesktopBrowser::open_url(url); };

    adopt_window(register_business_view);
    const WindowPost post = poster();
    oauth2_flow = std::make_unique<OAuthFlowController>(
        services_.sign_in, [post](std::function<void()> fn) { post(std::move(fn)); }, services_.open_url,
        services_.internet, [this](const OAuthFlowController::Outcome& outcome) { process_oauth2_response(outcome); });

    if (business_id_)
        load_data();
    schedule_treeview_autosize();
    set_business_information_form();
    set_geometry_position(register_business_view, WIDTH, HEIGHT);
    show_on_top(register_business_view);
}

JsonReaderRegisterBusinessView::~JsonReaderRegisterBusinessView() = default;

void JsonReaderRegisterBusinessView::on_close()
{
    finish_temporal_server();
    if (loading_window)
        loading_window->close();
}

void JsonReaderRegisterBusinessView::_show_key(std::string_view key, const std::vector<std::string>& positional)
{
    show_error(q(TextFormatUtils::format_positional(translation_model->get_translation(key), positional)));
}

// --- display texts

namespace {

// Whether the shown text is the key's text in either language.
bool is_text_of(const TranslationsModel& t, std::string_view key, const QString& shown)
{
    return shown == q(t.get_translation(key, "es")) || shown == q(t.get_translation(key, "en"));
}

}  // namespace

QString JsonReaderRegisterBusinessView::shown_provider(const std::string& provider) const
{
    return provider == Providers::OTHER ? _text("other") : q(provider);
}

std::string JsonReaderRegisterBusinessView::stored_provider(const QString& shown) const
{
    if (shown.isEmpty())
        return {};
    return is_text_of(*translation_model, "other", shown) ? std::string(Providers::OTHER) : shown.toStdString();
}

QString JsonReaderRegisterBusinessView::shown_method(const std::string& method) const
{
    if (method == Providers::APP_PASSWORD)
        return _text("app_password");
    return q(method);
}

std::string JsonReaderRegisterBusinessView::stored_method(const QString& shown) const
{
    if (shown.isEmpty())
        return {};
    if (shown == QLatin1String("OAuth2"))
        return std::string(Providers::OAUTH2);
    return is_text_of(*translation_model, "app_password", shown) ? std::string(Providers::APP_PASSWORD)
                                                                 : shown.toStdString();
}

QString JsonReaderRegisterBusinessView::shown_status(const std::string& status) const
{
    return status == MailAccountRecord::STATUS_ACTIVE ? _text("active") : _text("inactive");
}

std::string JsonReaderRegisterBusinessView::stored_status(const QString& shown) const
{
    if (shown.isEmpty())
        return {};
    return is_text_of(*translation_model, "active", shown) ? std::string(MailAccountRecord::STATUS_ACTIVE)
                                                           : std::string(MailAccountRecord::STATUS_INACTIVE);
}

QString JsonReaderRegisterBusinessView::shown_source(const std::string& source) const
{
    return source == "Sender" ? _text("sender") : _text("receiver");
}

std::string JsonReaderRegisterBusinessView::stored_source(const QString& shown) const
{
    return is_text_of(*translation_model, "sender", shown) ? "Sender" : "Receiver";
}

QString JsonReaderRegisterBusinessView::shown_security(const std::string& security) const
{
    return security == "NONE" ? _text("none") : q(security.empty() ? std::string("SSL") : security);
}

std::string JsonReaderRegisterBusinessView::stored_security(const QString& shown) const
{
    if (is_text_of(*translation_model, "none", shown))
        return "NONE";
    return shown.isEmpty() ? std::string("SSL") : shown.toStdString();
}

// --- building

void JsonReaderRegisterBusinessView::widgets()
{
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

    form_mapping[QStringLiteral("business_information")] = [this] { set_business_information_form(); };
    form_mapping[QStringLiteral("location")] = [this] { set_location_form(); };
    form_mapping[QStringLiteral("iva_record")] = [this] { set_record_iva_form(); };
    form_mapping[QStringLiteral("NIT")] = [this] { set_nit_form(); };
    form_mapping[QStringLiteral("DUI")] = [this] { set_dui_form(); };
    form_mapping[QStringLiteral("themes")] = [this] { set_theme_form(); };
    _build_business_information_form();
}

void JsonReaderRegisterBusinessView::_build_business_information_form()
{
    using Def = FieldDefinition;
    std::vector<Def> defs{Def(_text("name_legal"), QStringLiteral("name_legal"), QStringLiteral("entry"), true),
                          Def(_text("name_business"), QStringLiteral("name_business")),
                          Def(_text("phone_number"), QStringLiteral("phone_number"), QStringLiteral("phone")),
                          Def(_text("cellphone_number"), QStringLiteral("cellphone_number"), QStringLiteral("phone"))};
    business_information_form = create_form(_text("business_information"), defs);
    business_information_form.frame->setObjectName(QStringLiteral("business_information_form"));
    auto* grid = qobject_cast<QGridLayout*>(business_information_form.frame->layout());
    FontManager& fonts = session->font_manager();
    const int first_free = static_cast<int>(defs.size()) + 1;
    grid->setRowStretch(first_free, 0);

    auto add_label = [&](const QString& text, int row) {
        auto* label = new QLabel(text, business_information_form.frame);
        label->setFont(fonts.get_label_font());
        grid->addWidget(label, row, 0);
    };
    add_label(_text("code"), first_free);
    combobox_activity = new EnhancedCombobox(business_information_form.frame, EnhancedCombobox::DEFAULT_MAX_RESULTS,
                                             fonts.get_body_font(), [this](const Json& payload) {
                                                 const std::string label = JsonUtils::get_string(payload, "label");
                                                 entry_business_line->setText(q(label));
                                                 entry_business_line->setCursorPosition(0);
                                             });
    combobox_activity->setObjectName(QStringLiteral("combobox_activity"));
    EnhancedCombobox::Mapping activities;
    for (const auto& entry : Catalogos::ACTIVIDAD_ECONOMICA)
        activities.emplace_back(q(entry.code), q(entry.description));
    combobox_activity->set_items(activities);
    combobox_activity->setMinimumWidth(chars(combobox_activity, DEFAULT_WIDTH + 20));
    grid->addWidget(combobox_activity, first_free, 1, Qt::AlignLeft);
    QObject::connect(combobox_activity->entry, &QLineEdit::textEdited, combobox_activity, [this](const QString& text) {
        if (text.trimmed().isEmpty())
            entry_business_line->clear();
    });

    add_label(_text("business_line"), first_free + 1);
    entry_business_line = new QLineEdit(business_information_form.frame);
    entry_business_line->setObjectName(QStringLiteral("entry_business_line"));
    entry_business_line->setReadOnly(true);
    entry_business_line->setFont(fonts.get_body_font());
    entry_business_line->setMinimumWidth(chars(entry_business_line, DEFAULT_WIDTH + 20));
    grid->addWidget(entry_business_line, first_free + 1, 1, Qt::AlignLeft);

    // The classification-service key: a credential, typed masked.
    add_label(_text("service_key"), first_free + 2);
    auto* key_cell = new QWidget(business_information_form.frame);
    auto* key_grid = new QGridLayout(key_cell);
    key_grid->setContentsMargins(0, 0, 0, 0);
    entry_service_key = new QLineEdit(key_cell);
    entry_service_key->setObjectName(QStringLiteral("entry_service_key"));
    entry_service_key->setFont(fonts.get_body_font());
    entry_service_key->setEchoMode(QLineEdit::Password);
    entry_service_key->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    entry_service_key->setMinimumWidth(chars(entry_service_key, DEFAULT_WIDTH));
    auto* show = new QLabel(_text("show"), key_cell);
    show->setFont(fonts.get_font("small", "bold"));
    show->setCursor(Qt::PointingHandCursor);
    PasswordFieldHelpers::bind_click_to_toggle(entry_service_key, show, &service_key_visible_, translation_model.get());
    key_grid->addWidget(entry_service_key, 0, 0);
    key_grid->addWidget(show, 0, 1);
    _add_suggestion_label(key_cell, _text("service_key_hint"), 1);
    grid->addWidget(key_cell, first_free + 2, 1, Qt::AlignLeft);
    grid->setRowStretch(first_free + 3, 1);
}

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
    if (iva_record_form.frame)
        return;
    using Def = FieldDefinition;
    iva_record_form = create_form(_text("iva_record"), {Def(_text("iva_record"), QStringLiteral("number"), "entry", true)});
    iva_record_form.frame->setObjectName(QStringLiteral("iva_record_form"));
    nit_form = create_form(QStringLiteral("NIT"), {Def(_text("nit"), QStringLiteral("number"), "entry", true)});
    nit_form.frame->setObjectName(QStringLiteral("nit_form"));
    dui_form = create_form(QStringLiteral("DUI"), {Def(QStringLiteral("DUI"), QStringLiteral("number"))});
    dui_form.frame->setObjectName(QStringLiteral("dui_form"));
    if (business_id_)
        disable_critical_fields();
}

void JsonReaderRegisterBusinessView::_ensure_theme_form()
{
    if (theme_form.frame)
        return;
    using Def = FieldDefinition;
    Def style(_text("style"), QStringLiteral("style"), QStringLiteral("combobox"));
    style.values = {QStringLiteral("light"), QStringLiteral("dark")};
    Def theme(_text("theme"), QStringLiteral("theme"), QStringLiteral("combobox"));
    theme_form = create_form(_text("themes"), {style, theme});
    theme_form.frame->setObjectName(QStringLiteral("theme_form"));
    const auto [initial_style, initial_name] =
        BusinessRecordBuilder::initial_theme(pending_theme_name, pending_theme_style);
    QComboBox* styles = theme_form.combobox(QStringLiteral("style"));
    QComboBox* names = theme_form.combobox(QStringLiteral("theme"));
    auto fill_names = [names](const std::string& style_name, const std::string& chosen) {
        const QSignalBlocker block(names);
        names->clear();
        for (const std::string& name : BusinessRecordBuilder::themes_of(style_name))
            names->addItem(q(name));
        names->setCurrentText(q(BusinessRecordBuilder::name_for_style(style_name, chosen)));
    };
    styles->setCurrentText(q(initial_style));
    fill_names(initial_style, initial_name);
    QObject::connect(styles, &QComboBox::activated, styles, [styles, names, fill_names](int) {
        fill_names(styles->currentText().toStdString(), names->currentText().toStdString());
    });
}

// --- pages

void JsonReaderRegisterBusinessView::hide_all_forms()
{
    JsonReaderRegisterBaseView::hide_all_forms();
    for (QWidget* page :
         {static_cast<QWidget*>(business_information_form.frame.data()), static_cast<QWidget*>(iva_record_form.frame.data()),
          static_cast<QWidget*>(nit_form.frame.data()), static_cast<QWidget*>(dui_form.frame.data()),
          static_cast<QWidget*>(theme_form.frame.data()), static_cast<QWidget*>(email_account_form.data()),
          static_cast<QWidget*>(mailboxes_rule_form.data()), static_cast<QWidget*>(dte_types_purchases_form.data()),
          static_cast<QWidget*>(dte_types_sales_form.data())})
        if (page)
            page->hide();
}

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

void JsonReaderRegisterBusinessView::set_business_information_form()
{
    hide_all_forms();
    show_form(business_information_form.frame, QStringLiteral("business_information"));
    set_next_button_command([this] { set_location_form(); });
}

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
    show_form(iva_record_form.frame, QStringLiteral("iva_record"));
    set_next_button_command([this] { set_nit_form(); });
}

void JsonReaderRegisterBusinessView::set_nit_form()
{
    if (!validations_business_information())
        return;
    _ensure_document_forms();
    hide_all_forms();
    show_form(nit_form.frame, QStringLiteral("NIT"));
    set_next_button_command([this] { set_dui_form(); });
}

void JsonReaderRegisterBusinessView::set_dui_form()
{
    if (!validations_business_information())
        return;
    _ensure_document_forms();
    hide_all_forms();
    show_form(dui_form.frame, QStringLiteral("DUI"));
    set_next_button_command([this] { set_first_item_email_accounts(); });
}

void JsonReaderRegisterBusinessView::set_first_item_email_accounts()
{
    if (!validations_business_information() || !validations_documents())
        return;
    if (!editor.nodes().empty())
        JsonReaderRegisterBaseView::treeview_assistant_click(q(editor.nodes().front()));
    else
        set_register_email_account_form();
}

void JsonReaderRegisterBusinessView::set_theme_form()
{
    if (!validations_business_information() || !validations_documents() || !validations_emails())
        return;
    _ensure_theme_form();
    hide_all_forms();
    show_form(theme_form.frame, QStringLiteral("themes"));
    hide_next_button();
}

// --- checks

bool JsonReaderRegisterBusinessView::validations_business_information()
{
    if (business_information_form.text(QStringLiteral("name_legal")).trimmed().isEmpty()) {
        _show_key("name_legal_required");
        return false;
    }
    return true;
}

bool JsonReaderRegisterBusinessView::validations_documents()
{
    _ensure_document_forms();
    std::string nrc = iva_record_form.text(QStringLiteral("number")).toStdString();
    std::string nit = nit_form.text(QStringLiteral("number")).toStdString();
    std::string dui = dui_form.text(QStringLiteral("number")).toStdString();
    const auto check = BusinessRecordBuilder::check_documents(nrc, nit, dui);
    // The cleaned numbers go back into their fields.
    iva_record_form.set_text(QStringLiteral("number"), q(nrc));
    nit_form.set_text(QStringLiteral("number"), q(nit));
    dui_form.set_text(QStringLiteral("number"), q(dui));
    if (!check.refusal)
        return true;
    if (check.refusal->key == "invalid_id_format")
        show_error(q(TextFormatUtils::format(translation_model->get_translation("invalid_id_format"),
                                             {{"ID", check.id_name}})));
    else
        _show_key(check.refusal->key);
    return false;
}

bool JsonReaderRegisterBusinessView::validations_emails()
{
    QString lines;
    for (const std::string& address : editor.accounts_without_active_mailbox())
        lines += q(TextFormatUtils::format(
                     translation_model->get_translation("at_least_one_active_mailbox_is_required_for_email"),
                     {{"email", address}})) +
                 QLatin1Char('\n');
    if (lines.isEmpty())
        return true;
    show_error(lines);
    return false;
}

bool JsonReaderRegisterBusinessView::validate_save()
{
    return validations_business_information() && validations_documents() && validations_emails();
}

void JsonReaderRegisterBusinessView::disable_critical_fields()
{
    if (QLineEdit* legal = business_information_form.entry(QStringLiteral("name_legal")))
        legal->setReadOnly(true);
    for (const Form* form : {&iva_record_form, &nit_form})
        if (QLineEdit* number = form->entry(QStringLiteral("number")))
            number->setReadOnly(true);
}

// --- data

Json JsonReaderRegisterBusinessView::create_dict()
{
    BusinessForm form;
    const Form& info = business_information_form;
    form.name_legal = info.text(QStringLiteral("name_legal")).toStdString();
    form.name_business = info.text(QStringLiteral("name_business")).toStdString();
    form.phone_number = info.text(QStringLiteral("phone_number")).toStdString();
    form.cellphone_number = info.text(QStringLiteral("cellphone_number")).toStdString();
    const QString typed_code = combobox_activity->get_value();
    if (typed_code.isEmpty()) {
        form.business_line = entry_business_line->text().toStdString();
    } else if (const std::optional<Json> resolved = combobox_activity->normalize_current_input()) {
        form.economic_activity_code = JsonUtils::get_string(*resolved, "key");
        form.business_line = JsonUtils::get_string(*resolved, "label");
        entry_business_line->setText(q(form.business_line));
    } else {
        combobox_activity->clear();
        entry_business_line->clear();
    }
    _ensure_location_form();
    form.location = get_location_payload();
    _ensure_document_forms();
    form.nrc = iva_record_form.text(QStringLiteral("number")).toStdString();
    form.nit = nit_form.text(QStringLiteral("number")).toStdString();
    form.dui = dui_form.text(QStringLiteral("number")).toStdString();
    if (theme_form.frame) {
        form.theme_style = theme_form.text(QStringLiteral("style")).toStdString();
        form.theme_name = theme_form.text(QStringLiteral("theme")).toStdString();
    } else {
        form.theme_style = pending_theme_style;
        form.theme_name = pending_theme_name;
    }
    form.service_key = entry_service_key->text().toStdString();
    form.email_accounts = editor.email_accounts();
    return BusinessRecordBuilder::create_dict(form);
}

void JsonReaderRegisterBusinessView::load_data()
{
    const std::optional<Json> stored = json_reader_business_model->get_business(*business_id_);
    if (!stored)
        return;
    _ensure_location_form();
    _ensure_document_forms();
    _ensure_email_account_form();
    if (const Json* location = JsonUtils::find(*stored, "location"); location && location->is_object())
        apply_location_data(*location);
    const Json* information = JsonUtils::find(*stored, "business_information");
    const Json info = information && information->is_object() ? *information : Json::object();
    for (const char* name : {"name_legal", "name_business", "phone_number", "cellphone_number"})
        business_information_form.set_text(QString::fromLatin1(name), q(JsonUtils::get_string(info, name)));
    const auto [code, description] = BusinessRecordBuilder::loaded_activity(
        JsonUtils::get_string(info, "economic_activity_code"), JsonUtils::get_string(info, "business_line"));
    combobox_activity->set_value(q(code));
    entry_business_line->setText(q(description));
    entry_business_line->setCursorPosition(0);
    if (const Json* documents = JsonUtils::find(*stored, "documents"); documents && documents->is_array())
        for (const Json& document : *documents) {
            const std::string type = JsonUtils::get_string(document, "document_type");
            const QString number = q(JsonUtils::get_string(document, "document_number"));
            if (type == BusinessRecordBuilder::NRC_TYPE)
                iva_record_form.set_text(QStringLiteral("number"), number);
            else if (type == BusinessRecordBuilder::NIT_TYPE)
                nit_form.set_text(QStringLiteral("number"), number);
            else if (type == BusinessRecordBuilder::DUI_TYPE)
                dui_form.set_text(QStringLiteral("number"), number);
        }
    if (const Json* accounts = JsonUtils::find(info, "email_accounts"); accounts && accounts->is_object())
        for (const auto& [address, account] : accounts->items()) {
            Json record = account;
            if (!record.contains("email"))
                record["email"] = address;
            editor.enter_stored(record);
            treeview_add_email_account(MailAccountEditor::clean_address(JsonUtils::get_string(record, "email")));
        }
    if (const Json* theme = JsonUtils::find(*stored, "theme"); theme && theme->is_object()) {
        pending_theme_name = JsonUtils::get_string(*theme, "name");
        pending_theme_style = JsonUtils::get_string(*theme, "style", "light");
    }
    entry_service_key->setText(q(JsonUtils::get_string(*stored, "service_key")));
    disable_critical_fields();
}

void JsonReaderRegisterBusinessView::register_()
{
    if (!update_selected_email_account())
        qCInfo(lcRegisterBusiness) << "The open account form was not folded into the table";
    if (!validate_save())
        return;
    const Json record = create_dict();
    const std::string document = BusinessRecordBuilder::business_document(
        iva_record_form.text(QStringLiteral("number")).toStdString(), nit_form.text(QStringLiteral("number")).toStdString(),
        dui_form.text(QStringLiteral("number")).toStdString());
    const std::optional<BigInt> before = business_id_;
    const BusinessRegistrationResult result = json_reader_business_model->register_business(record, document);
    if (!result.ok) {
        show_error(q(result.message));
        return;
    }
    const Json& information = record["business_information"];
    if (JsonReaderUserBusinessView* list = root_context->json_reader_user_business; list && result.business_id) {
        const QString legal = q(JsonUtils::get_string(information, "name_legal"));
        const QString trade = q(JsonUtils::get_string(information, "name_business"));
        if (!before) {
            list->insert_treeview_table_user_business(legal, trade, *result.business_id);
        } else if (*before != *result.business_id) {
            list->delete_treeview_table_user_business(*before);
            list->insert_treeview_table_user_business(legal, trade, *result.business_id);
        }
    }
    business_id_ = result.business_id;
    json_reader_business_model->set_business_id(business_id_);
    disable_critical_fields();
    // Renamed and deleted accounts lose the user's link only once the business is saved.
    const std::vector<std::string> removals = editor.take_link_removals();
    if (!removals.empty()) {
        JsonReaderUserModel users(session->model_context(), lookup_of(translation_model), true);
        // False also for a link that was never made; a failed write is
        // logged by the model and leaves only a stale link of the user.
        for (const std::string& address : removals)
            static_cast<void>(users.delete_email_account(address));
    }
    const std::optional<QString> pressed = MessageBoxUtils::show_parametrized_dialog(
        _text("register"), q(result.message),
        {_text("exit") + QStringLiteral(":secondary"), QStringLiteral("OK:primary")}, QStringLiteral("information"),
        register_business_view);
    if (pressed && *pressed == _text("exit"))
        exit();
}

void JsonReaderRegisterBusinessView::exit()
{
    close_window();
}

// --- the account form

void JsonReaderRegisterBusinessView::_ensure_email_account_form()
{
    if (email_account_form)
        return;
    FontManager& fonts = session->font_manager();
    email_account_form = new QFrame(main_frame);
    email_account_form->setObjectName(QStringLiteral("email_account_form"));
    email_account_form->hide();
    auto* grid = new QGridLayout(email_account_form);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setColumnMinimumWidth(0, 150);
    grid->setColumnStretch(1, 1);

    label_email_account_title = new QLabel(_text("add_email_account"), email_account_form);
    label_email_account_title->setObjectName(QStringLiteral("label_email_account_title"));
    label_email_account_title->setFont(fonts.get_title_font());
    label_email_account_title->setContentsMargins(0, 10, 0, 10);
    grid->addWidget(label_email_account_title, 0, 0, 1, 2);

    _build_account_sign_in_rows(grid, fonts);
    _build_other_server_rows(grid, fonts);
    _build_account_status_rows(grid, fonts);
    grid->setRowStretch(15, 1);
    default_values_register_email_account();
}

QLabel* JsonReaderRegisterBusinessView::_account_form_label(QGridLayout* grid, FontManager& fonts, const QString& text,
                                                            int row)
{
    auto* l = new QLabel(text, email_account_form);
    l->setFont(fonts.get_label_font());
    grid->addWidget(l, row, 0);
    return l;
}

// Rows 1 to 5: provider, address, authentication method, app password and the IMAP read warning.
void JsonReaderRegisterBusinessView::_build_account_sign_in_rows(QGridLayout* grid, FontManager& fonts)
{
    _account_form_label(grid, fonts, _text("email_provider"), 1);
    combobox_email_provider = new QComboBox(email_account_form);
    combobox_email_provider->setObjectName(QStringLiteral("combobox_email_provider"));
    combobox_email_provider->addItems(
        {QStringLiteral("Google"), QStringLiteral("Microsoft"), QStringLiteral("Yahoo"), _text("other")});
    combobox_email_provider->setCurrentIndex(-1);
    combobox_email_provider->setMinimumWidth(chars(combobox_email_provider, DEFAULT_WIDTH));
    grid->addWidget(combobox_email_provider, 1, 1, Qt::AlignLeft);
    QObject::connect(combobox_email_provider, &QComboBox::activated, combobox_email_provider,
                     [this](int) { switch_authentication_method(true); });

    _account_form_label(grid, fonts, _text("email"), 2);
    entry_email = _add_email_entry_with_buttons(email_account_form, 2);
    entry_email->setObjectName(QStringLiteral("entry_email"));
    QObject::connect(entry_email, &QLineEdit::textChanged, entry_email, [this] { on_email_change(); });

    _account_form_label(grid, fonts, _text("authentication_method"), 3);
    combobox_authentication_method = new QComboBox(email_account_form);
    combobox_authentication_method->setObjectName(QStringLiteral("combobox_authentication_method"));
    combobox_authentication_method->setMinimumWidth(chars(combobox_authentication_method, DEFAULT_WIDTH));
    combobox_authentication_method->setEnabled(false);
    grid->addWidget(combobox_authentication_method, 3, 1, Qt::AlignLeft);
    QObject::connect(combobox_authentication_method, &QComboBox::activated, combobox_authentication_method,
                     [this](int) { switch_authentication_method(false); });

    label_app_password = _account_form_label(grid, fonts, _text("app_password"), 4);
    app_password_row = new QWidget(email_account_form);
    auto* password_cell = new QGridLayout(app_password_row);
    password_cell->setContentsMargins(0, 0, 0, 0);
    entry_app_password = create_entry_with_buttons(app_password_row, QStringLiteral("*"), 40,
                                                   {{QStringLiteral("\U0001F4CB"), &paste_to_entry}}, 0);
    entry_app_password->setObjectName(QStringLiteral("entry_app_password"));
    QObject::connect(entry_app_password, &QLineEdit::textChanged, entry_app_password,
                     [this] { on_app_password_change(); });
    grid->addWidget(app_password_row, 4, 1, Qt::AlignLeft);

    // Row 5 stays empty: mail is read with BODY.PEEK and stays unread on the
    // server, so the form carries no warning that analysed mail is marked read.
}

// Rows 6 to 8, shown for the Other provider only.
void JsonReaderRegisterBusinessView::_build_other_server_rows(QGridLayout* grid, FontManager& fonts)
{
    // The Other rows share the form's grid, so their fields line up with the others.
    auto other_label = [&](const char* key, int row) {
        auto* l = new QLabel(_text(key) + QStringLiteral(" ") + q(Providers::EMAIL_PROTOCOL), email_account_form);
        l->setFont(fonts.get_label_font());
        grid->addWidget(l, row, 0);
        other_rows.emplace_back(l);
    };
    other_label("imap_server", 6);
    entry_imap_server = create_entry_with_buttons(email_account_form, QString(), 35,
                                                  {{QStringLiteral("\U0001F4CB"), &paste_to_entry}}, 6);
    entry_imap_server->setObjectName(QStringLiteral("entry_imap_server"));
    other_rows.emplace_back(entry_imap_server->parentWidget());
    other_label("security_type", 7);
    combobox_security_type = new QComboBox(email_account_form);
    combobox_security_type->setObjectName(QStringLiteral("combobox_security_type"));
    combobox_security_type->addItems({QStringLiteral("SSL"), QStringLiteral("STARTTLS"), _text("none")});
    grid->addWidget(combobox_security_type, 7, 1, Qt::AlignLeft);
    other_rows.emplace_back(combobox_security_type);
    QObject::connect(combobox_security_type, &QComboBox::activated, combobox_security_type,
                     [this](int) { on_security_type_selected(); });
    other_label("port", 8);
    entry_port = create_entry_with_buttons(email_account_form, QString(), 35,
                                           {{QStringLiteral("\U0001F4CB"), &paste_to_entry}}, 8);
    entry_port->setObjectName(QStringLiteral("entry_port"));
    entry_port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), entry_port));
    entry_port->setText(QStringLiteral("993"));
    other_rows.emplace_back(entry_port->parentWidget());
    previous_security_ = combobox_security_type->currentText();
    _set_other_rows_visible(false);
}

// Rows 9 to 14: status, the indication, the mailboxes and the form's buttons.
void JsonReaderRegisterBusinessView::_build_account_status_rows(QGridLayout* grid, FontManager& fonts)
{
    _account_form_label(grid, fonts, _text("status"), 9);
    combobox_status = new QComboBox(email_account_form);
    combobox_status->setObjectName(QStringLiteral("combobox_status"));
    combobox_status->addItems({_text("active"), _text("inactive")});
    grid->addWidget(combobox_status, 9, 1, Qt::AlignLeft);

    auto* info = new QFrame(email_account_form);
    info->setObjectName(QStringLiteral("email_account_indication"));
    WidgetUtils::style_labelled_frame(info, QStringLiteral("info"), true);
    auto* info_box = new QHBoxLayout(info);
    auto* info_text = plain_label(QStringLiteral("\u2139\uFE0F  ") + _text("email_account_indication"), info);
    info_text->setWordWrap(true);
    ThemeManager::apply_style(info_text, "info");
    info_text->setMinimumWidth(480);
    info_box->addWidget(info_text);
    grid->addWidget(info, 10, 0, 1, 2);

    auto mailbox_row = [&](const char* key, int row, QPointer<QCheckBox>& check, QPointer<QComboBox>& source) {
        check = new QCheckBox(_text(key), email_account_form);
        check->setObjectName(QStringLiteral("check_%1").arg(QString::fromLatin1(key)));
        check->setFont(fonts.get_body_font());
        grid->addWidget(check, row, 0);
        source = new QComboBox(email_account_form);
        source->setObjectName(QStringLiteral("combobox_source_%1").arg(QString::fromLatin1(key)));
        source->addItems({_text("sender"), _text("receiver")});
        grid->addWidget(source, row, 1, Qt::AlignLeft);
        QObject::connect(check, &QCheckBox::clicked, check, [this] { validate_checkboxes_mailbox(); });
    };
    mailbox_row("inbox", 11, check_inbox, combobox_source_inbox);
    mailbox_row("sent", 12, check_sent, combobox_source_sent);

    button_add_email = new QPushButton(_text("add"), email_account_form);
    button_add_email->setObjectName(QStringLiteral("button_add_email"));
    ThemeManager::apply_style(button_add_email, "primary");
    QObject::connect(button_add_email, &QPushButton::clicked, button_add_email, [this] { add_email_account(); });
    grid->addWidget(button_add_email, 13, 1, Qt::AlignLeft);
    label_btn_delete_email_account = new QLabel(_text("delete_email"), email_account_form);
    label_btn_delete_email_account->setObjectName(QStringLiteral("label_btn_delete_email_account"));
    label_btn_delete_email_account->setFont(fonts.get_link_font());
    label_btn_delete_email_account->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(label_btn_delete_email_account, "danger");
    WidgetUtils::on_left_click(label_btn_delete_email_account, [this] { delete_email_account(); });
    grid->addWidget(label_btn_delete_email_account, 14, 1, Qt::AlignLeft);
}

bool JsonReaderRegisterBusinessView::_is_adding() const
{
    return !editor.selected();
}

void JsonReaderRegisterBusinessView::_set_other_rows_visible(bool visible)
{
    for (const QPointer<QWidget>& widget : other_rows)
        if (widget)
            widget->setVisible(visible);
}

void JsonReaderRegisterBusinessView::_set_password_row_visible(bool visible)
{
    label_app_password->setVisible(visible);
    app_password_row->setVisible(visible);
}

void JsonReaderRegisterBusinessView::_remove_oauth_button()
{
    if (canvas_btn_oauth2) {
        canvas_btn_oauth2->hide();
        canvas_btn_oauth2->deleteLater();
    }
    canvas_btn_oauth2 = nullptr;
}

void JsonReaderRegisterBusinessView::default_values_register_email_account()
{
    _ensure_email_account_form();
    const QSignalBlocker b1(entry_email);
    const QSignalBlocker b2(entry_app_password);
    write_account_form(MailAccountEditor::add_defaults());
    combobox_authentication_method->clear();
    combobox_authentication_method->setEnabled(false);
    _set_password_row_visible(false);
    _remove_oauth_button();
    _set_other_rows_visible(false);
}

MailAccountForm JsonReaderRegisterBusinessView::read_account_form() const
{
    MailAccountForm form;
    form.provider = stored_provider(combobox_email_provider->currentText());
    form.address = entry_email->text().toStdString();
    form.app_password = entry_app_password->text().toStdString();
    form.method = stored_method(combobox_authentication_method->currentText());
    form.status = stored_status(combobox_status->currentText());
    form.inbox = check_inbox->isChecked();
    form.inbox_source = stored_source(combobox_source_inbox->currentText());
    form.sent = check_sent->isChecked();
    form.sent_source = stored_source(combobox_source_sent->currentText());
    form.has_other_fields = form.provider == Providers::OTHER;
    form.server = entry_imap_server->text().toStdString();
    form.port = entry_port->text().toStdString();
    form.security = stored_security(combobox_security_type->currentText());
    return form;
}

void JsonReaderRegisterBusinessView::write_account_form(const MailAccountForm& form)
{
    const QSignalBlocker b1(entry_email);
    const QSignalBlocker b2(entry_app_password);
    combobox_email_provider->setCurrentIndex(
        form.provider.empty() ? -1 : combobox_email_provider->findText(shown_provider(form.provider)));
    entry_email->setText(q(form.address));
    entry_app_password->setText(q(form.app_password));
    check_inbox->setChecked(form.inbox);
    combobox_source_inbox->setCurrentText(shown_source(form.inbox_source));
    check_sent->setChecked(form.sent);
    combobox_source_sent->setCurrentText(shown_source(form.sent_source));
    entry_imap_server->setText(q(form.server));
    entry_port->setText(q(form.port));
    combobox_security_type->setCurrentText(shown_security(form.security));
    previous_security_ = combobox_security_type->currentText();
    if (!form.provider.empty()) {
        // The provider switch lays the form out, keeping the record's method.
        combobox_authentication_method->clear();
        for (const std::string& method : Providers::auth_methods(form.provider))
            combobox_authentication_method->addItem(shown_method(method));
        combobox_authentication_method->setCurrentText(shown_method(form.method.empty()
                                                                         ? Providers::default_auth_method(form.provider)
                                                                         : form.method));
        switch_authentication_method(true);
    }
    combobox_status->setCurrentText(shown_status(form.status));
}

void JsonReaderRegisterBusinessView::switch_authentication_method(bool from_provider_list)
{
    const std::string provider = stored_provider(combobox_email_provider->currentText());
    if (from_provider_list) {
        combobox_authentication_method->setEnabled(true);
        const QString chosen = combobox_authentication_method->currentText();
        combobox_authentication_method->clear();
        for (const std::string& method : Providers::auth_methods(provider))
            combobox_authentication_method->addItem(shown_method(method));
        const int keep = combobox_authentication_method->findText(chosen);
        combobox_authentication_method->setCurrentIndex(keep >= 0 ? keep : 0);
        if (provider == Providers::OTHER) {
            _remove_oauth_button();
            _set_password_row_visible(true);
            _set_other_rows_visible(true);
            entry_app_password->setToolTip(_text("app_password_tooltip_other_email_provider"));
        } else {
            _set_password_row_visible(false);
            _remove_oauth_button();
            _set_other_rows_visible(false);
            entry_app_password->setToolTip(_text("application_password_instruction"));
            const std::string method = stored_method(combobox_authentication_method->currentText());
            if (method == Providers::APP_PASSWORD)
                _set_password_row_visible(true);
            else if (method == Providers::OAUTH2)
                _handle_oauth2_authentication();
        }
    } else {
        const std::string method = stored_method(combobox_authentication_method->currentText());
        if (method == Providers::APP_PASSWORD) {
            _remove_oauth_button();
            _set_password_row_visible(true);
        } else if (method == Providers::OAUTH2) {
            _handle_oauth2_authentication();
        } else {
            _remove_oauth_button();
            _set_password_row_visible(false);
        }
    }
    _schedule_next_button_position(10);
}

void JsonReaderRegisterBusinessView::on_email_change()
{
    const std::string chosen = stored_provider(combobox_email_provider->currentText());
    const std::optional<std::string> detected =
        editor.detect_provider(entry_email->text().toStdString(), chosen);
    if (!detected)
        return;
    combobox_email_provider->setCurrentText(shown_provider(*detected));
    combobox_authentication_method->clear();
    combobox_authentication_method->addItem(shown_method(Providers::default_auth_method(*detected)));
    switch_authentication_method(true);
}

void JsonReaderRegisterBusinessView::on_app_password_change()
{
    if (const auto status = MailAccountEditor::status_from_password(entry_app_password->text().toStdString()))
        combobox_status->setCurrentText(shown_status(*status));
}

void JsonReaderRegisterBusinessView::on_security_type_selected()
{
    const QString chosen = combobox_security_type->currentText();
    // Without TLS the password crosses the network in the clear: only on purpose.
    if (stored_security(chosen) == "NONE" && previous_security_ != chosen &&
        !MessageBoxUtils::show_question_dialog(_text("confirm"), _text("security_none_confirmation"),
                                               register_business_view)) {
        combobox_security_type->setCurrentText(previous_security_);
        return;
    }
    previous_security_ = chosen;
    if (const auto port = Providers::default_port(stored_security(chosen)))
        entry_port->setText(q(*port));
}

void JsonReaderRegisterBusinessView::validate_checkboxes_mailbox()
{
    if (!editor.selected())
        return;
    const bool inbox = editor.set_default_mailbox_flags(check_inbox->isChecked(), check_sent->isChecked());
    check_inbox->setChecked(inbox);
}

void JsonReaderRegisterBusinessView::treeview_add_email_account(const std::string& address, int index)
{
    const QString id = q(address);
    if (tree_item(id))
        return;
    QTreeWidgetItem* group = tree_item(EACCS);
    const int before_add = group ? group->childCount() - 1 : -1;
    add_tree_node(id, id, EACCS, index < 0 ? before_add : std::min(index, before_add));
    const QString rules = q(iid_group(address, WizardNodeIds::DOWNLOAD_RULES));
    add_tree_node(rules, _text("download_rules"), id);
    add_tree_node(q(iid_rule(address, WizardNodeIds::DOWNLOAD_RULES, WizardNodeIds::MAILBOXES_SELECTION_RULE)),
                  _text("mailbox_selection"), rules);
    for (const auto& [key, rule] : {std::pair{"purchases", WizardNodeIds::DTE_TYPES_PURCHASES},
                                    std::pair{"sales", WizardNodeIds::DTE_TYPES_SALES}}) {
        QString scope = _text(key);
        if (!scope.isEmpty())
            scope[0] = scope[0].toUpper();
        add_tree_node(q(iid_rule(address, WizardNodeIds::DOWNLOAD_RULES, rule)),
                      q(TextFormatUtils::format(translation_model->get_translation("dte_types_selection"),
                                                {{"scope", scope.toStdString()}})),
                      rules);
    }
    schedule_treeview_autosize();
}

void JsonReaderRegisterBusinessView::_show_email_account_form(bool adding, const QString& node)
{
    label_email_account_title->setText(adding ? _text("add_email_account") : _text("email_account"));
    label_email_account_title->setFont(adding ? session->font_manager().get_title_font()
                                              : session->font_manager().get_font("xxlarge", "bold", "normal", true));
    button_add_email->setVisible(adding);
    label_btn_delete_email_account->setVisible(!adding);
    hide_all_forms();
    show_form(email_account_form, node);
    if (adding) {
        set_next_button_command([this] { set_theme_form(); });
        return;
    }
    const std::vector<std::string>& nodes = editor.nodes();
    const auto it = std::find(nodes.begin(), nodes.end(), editor.selected().value_or(std::string()));
    if (it != nodes.end() && std::next(it) != nodes.end()) {
        const QString next = q(*std::next(it));
        set_next_button_command([this, next] { JsonReaderRegisterBaseView::treeview_assistant_click(next); });
    } else {
        set_next_button_command([this] { set_register_email_account_form(); });
    }
}

void JsonReaderRegisterBusinessView::set_register_email_account_form()
{
    if (!update_selected_email_account())
        return;
    if (!validations_business_information() || !validations_documents())
        return;
    _ensure_email_account_form();
    editor.select(std::nullopt);
    combobox_email_provider->setEnabled(true);
    default_values_register_email_account();
    _show_email_account_form(true, AEC);
}

void JsonReaderRegisterBusinessView::set_email_account_form(const std::string& address, bool show)
{
    _ensure_email_account_form();
    write_account_form(editor.form_of(address));
    if (show)
        _show_email_account_form(false, q(address));
}

void JsonReaderRegisterBusinessView::_handle_account_selection(const std::string& address)
{
    const Json* account = editor.account(address);
    if (!account)
        return;
    _ensure_email_account_form();
    // A signed-in account keeps its provider.
    combobox_email_provider->setEnabled(!JsonUtils::has_text(*account, "access_token"));
    combobox_authentication_method->setEnabled(true);
    set_email_account_form(address, true);
}

void JsonReaderRegisterBusinessView::_save_current_email_data()
{
    if (email_account_form)
        editor.save_back(read_account_form());
}

void JsonReaderRegisterBusinessView::_post_save_account_nodes(const MailAccountEdit& edit)
{
    if (edit.added) {
        treeview_add_email_account(edit.address);
    } else if (!edit.renamed_from.empty()) {
        QTreeWidgetItem* old_item = tree_item(q(edit.renamed_from));
        const int index = old_item && old_item->parent() ? old_item->parent()->indexOfChild(old_item) : -1;
        remove_tree_node(q(edit.renamed_from));
        treeview_add_email_account(edit.address, index);
    }
    if (QTreeWidgetItem* item = tree_item(q(edit.address))) {
        treeview_assistant->setCurrentItem(item);
        selection = q(edit.address);
    }
}

void JsonReaderRegisterBusinessView::add_email_account()
{
    const MailAccountEdit edit = editor.add(read_account_form());
    if (!edit.ok) {
        _show_key(edit.message_key);
        return;
    }
    treeview_add_email_account(edit.address);
    if (QTreeWidgetItem* item = tree_item(q(edit.address)))
        treeview_assistant->setCurrentItem(item);
    // The form goes back to adding; the new account is edited from its node.
    editor.select(std::nullopt);
    default_values_register_email_account();
}

bool JsonReaderRegisterBusinessView::update_selected_email_account()
{
    if (!email_account_form)
        return true;
    const MailAccountForm form = read_account_form();
    const MailAccountEdit edit = editor.fold(form, true);
    if (!edit.ok) {
        _show_key(edit.message_key);
        return false;
    }
    if (!edit.address.empty()) {
        const QSignalBlocker block(entry_email);
        entry_email->setText(q(edit.address));
    }
    if (edit.added || !edit.renamed_from.empty()) {
        _post_save_account_nodes(edit);
        button_add_email->hide();
        label_btn_delete_email_account->show();
    }
    return true;
}

void JsonReaderRegisterBusinessView::delete_email_account()
{
    const std::optional<std::string> address = editor.selected();
    if (!address)
        return;
    if (!MessageBoxUtils::show_question_dialog(_text("confirm"), _text("delete_email_account_confirmation"),
                                               register_business_view))
        return;
    editor.remove(*address);
    remove_tree_node(q(*address));
    {
        const QSignalBlocker block(entry_email);
        entry_email->clear();
    }
    register_();
    if (!window_exists())
        return;
    default_values_register_email_account();
    button_add_email->show();
    label_btn_delete_email_account->hide();
    combobox_email_provider->setEnabled(true);
}

// --- OAuth2

std::string JsonReaderRegisterBusinessView::_theme_style() const
{
    return ThemeManager::theme_type(ThemeManager::current_theme()).value_or("light");
}

void JsonReaderRegisterBusinessView::_handle_oauth2_authentication()
{
    const std::string provider = stored_provider(combobox_email_provider->currentText());
    if (provider.empty()) {
        _show_key("email_provider_required");
        combobox_authentication_method->setCurrentIndex(-1);
        return;
    }
    _set_password_row_visible(false);
    _remove_oauth_button();
    const QString text = _text("sign_in_with") + QStringLiteral(" ") + q(provider);
    canvas_btn_oauth2 = new OAuthSignInButton(q(provider), text, q(_theme_style()), session->IMAGES_PATH,
                                              email_account_form);
    canvas_btn_oauth2->setFixedHeight(std::max(combobox_authentication_method->sizeHint().height(), 34));
    canvas_btn_oauth2->setMinimumWidth(chars(canvas_btn_oauth2, 34));
    const QString provider_name = q(provider);
    canvas_btn_oauth2->on_click = [this, provider_name] { open_authorization_url(provider_name); };
    if (auto* grid = qobject_cast<QGridLayout*>(email_account_form->layout()))
        grid->addWidget(canvas_btn_oauth2, 4, 1, Qt::AlignLeft);
    canvas_btn_oauth2->show();
}

void JsonReaderRegisterBusinessView::open_authorization_url(const QString& provider)
{
    if (const std::optional<std::string> refusal =
            oauth2_flow->start(provider.toStdString(), entry_email->text().toStdString()))
        _show_key(*refusal);
}

void JsonReaderRegisterBusinessView::process_oauth2_response(const OAuthFlowController::Outcome& outcome)
{
    using Kind = OAuthFlowController::Outcome::Kind;
    if (outcome.kind == Kind::Cancelled)
        return;
    bring_to_front();
    // The form shows the flow's account: the one edited, or the address typed to add it.
    const bool form_shows_account =
        email_account_form && (editor.selected() ? *editor.selected() == outcome.account
                                                 : MailAccountEditor::clean_address(entry_email->text().toStdString()) ==
                                                       outcome.account);
    if (outcome.kind != Kind::Success) {
        // Shown as it came: the receiver's and the provider's texts are never rich text.
        MessageBoxUtils::show_error(QStringLiteral("Error"), q(outcome.message), register_business_view);
        if (outcome.kind == Kind::Failed && form_shows_account)
            combobox_status->setCurrentText(shown_status(std::string(MailAccountRecord::STATUS_INACTIVE)));
        if (outcome.kind == Kind::Failed)
            qCWarning(lcRegisterBusiness) << "Error in process_oauth2_response: the token exchange or check failed";
        return;
    }
    MessageBoxUtils::show_info(_text("success"), _text("successfully_authenticated"), register_business_view);
    editor.apply_sign_in_tokens(outcome.account, outcome.tokens);
    if (form_shows_account)
        combobox_status->setCurrentText(shown_status(std::string(MailAccountRecord::STATUS_ACTIVE)));
    register_();
}

void JsonReaderRegisterBusinessView::finish_temporal_server()
{
    if (oauth2_flow)
        oauth2_flow->stop();
}

// --- download rules

void JsonReaderRegisterBusinessView::_ensure_rule_forms()
{
    if (mailboxes_rule_form)
        return;
    FontManager& fonts = session->font_manager();
    _build_mailboxes_rule_form(fonts);
    _build_dte_type_forms();
}

// The mailboxes of the selected account: the list with its refresh, the summary and select/clear all.
void JsonReaderRegisterBusinessView::_build_mailboxes_rule_form(FontManager& fonts)
{
    mailboxes_rule_form = new QFrame(main_frame);
    mailboxes_rule_form->setObjectName(QStringLiteral("mailboxes_rule_form"));
    mailboxes_rule_form->hide();
    auto* grid = new QGridLayout(mailboxes_rule_form);
    grid->setContentsMargins(5, 5, 5, 5);
    auto* header = new QWidget(mailboxes_rule_form);
    auto* header_line = new QHBoxLayout(header);
    header_line->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(_text("mailboxes_selection"), header);
    title->setFont(fonts.get_title_font());
    header_line->addWidget(title, 1);
    button_refresh_mailboxes = new QPushButton(QStringLiteral("\U0001F504 ") + _text("refresh"), header);
    button_refresh_mailboxes->setObjectName(QStringLiteral("button_refresh_mailboxes"));
    ThemeManager::apply_style(button_refresh_mailboxes, "info");
    QObject::connect(button_refresh_mailboxes, &QPushButton::clicked, button_refresh_mailboxes,
                     [this] { on_refresh_mailboxes_button_clicked(); });
    header_line->addWidget(button_refresh_mailboxes);
    grid->addWidget(header, 0, 0, 1, 2);

    treeview_mailboxes = new QTreeWidget(mailboxes_rule_form);
    treeview_mailboxes->setObjectName(QStringLiteral("treeview_mailboxes"));
    treeview_mailboxes->setColumnCount(2);
    treeview_mailboxes->setHeaderLabels({_text("mailbox"), _text("status")});
    treeview_mailboxes->setRootIsDecorated(false);
    treeview_mailboxes->setFont(fonts.get_body_font());
    treeview_mailboxes->header()->setDefaultAlignment(Qt::AlignCenter);
    treeview_mailboxes->header()->setSectionsClickable(true);
    treeview_mailboxes->header()->setStretchLastSection(true);
    treeview_mailboxes->setColumnWidth(0, 360);
    QObject::connect(treeview_mailboxes->header(), &QHeaderView::sectionClicked, treeview_mailboxes,
                     [this](int column) { sort_mailboxes_treeview(column); });
    QObject::connect(treeview_mailboxes, &QTreeWidget::itemClicked, treeview_mailboxes,
                     [this](QTreeWidgetItem* item) { toggle_mailbox_selection(item->data(0, Qt::UserRole).toString()); });
    grid->addWidget(treeview_mailboxes, 1, 0, 1, 2);
    grid->setRowStretch(1, 3);

    auto* summary = new QGroupBox(_text("selection_summary"), mailboxes_rule_form);
    auto* summary_box = new QVBoxLayout(summary);
    text_mailboxes_summary = new QPlainTextEdit(summary);
    text_mailboxes_summary->setObjectName(QStringLiteral("text_mailboxes_summary"));
    text_mailboxes_summary->setReadOnly(true);
    text_mailboxes_summary->setFont(fonts.get_body_font());
    text_mailboxes_summary->setFixedHeight(text_mailboxes_summary->fontMetrics().lineSpacing() * 5 + 12);
    summary_box->addWidget(text_mailboxes_summary);
    grid->addWidget(summary, 2, 0, 1, 2);
    grid->setRowStretch(2, 1);
    auto* select_all = new QPushButton(_text("select_all"), mailboxes_rule_form);
    select_all->setObjectName(QStringLiteral("button_select_all_mailboxes"));
    ThemeManager::apply_style(select_all, "success");
    QObject::connect(select_all, &QPushButton::clicked, select_all, [this] { select_all_mailboxes(); });
    auto* clear_all = new QPushButton(_text("clear_all"), mailboxes_rule_form);
    clear_all->setObjectName(QStringLiteral("button_clear_all_mailboxes"));
    ThemeManager::apply_style(clear_all, "danger");
    QObject::connect(clear_all, &QPushButton::clicked, clear_all, [this] { clear_all_mailboxes(); });
    grid->addWidget(select_all, 3, 0, Qt::AlignLeft);
    grid->addWidget(clear_all, 3, 1, Qt::AlignLeft);
}

// The two DTE-type pages of the selected account, purchases and sales.
void JsonReaderRegisterBusinessView::_build_dte_type_forms()
{
    auto scope_title = [this](const char* icon, const char* key) {
        QString scope = _text(key);
        if (!scope.isEmpty())
            scope[0] = scope[0].toUpper();
        return QString::fromUtf8(icon) + QStringLiteral(" ") +
               q(TextFormatUtils::format(translation_model->get_translation("dte_types_selection"),
                                         {{"scope", scope.toStdString()}}));
    };
    DteTypeSelectionFrame::Options purchases;
    purchases.bootstyle = QStringLiteral("primary");
    purchases.on_change = [this](const Json& selection) {
        if (editor.selected())
            editor.set_dte_type_selection(*editor.selected(), MailAccountEditor::PURCHASES, selection);
    };
    dte_types_purchases_form =
        new DteTypeSelectionFrame(main_frame, *session, translation_model, scope_title("\U0001F4E5", "purchases"),
                                  _text("toggle_dte_download_instruction_purchases"), purchases);
    dte_types_purchases_form->setObjectName(QStringLiteral("dte_types_purchases_form"));
    dte_types_purchases_form->hide();
    DteTypeSelectionFrame::Options sales;
    sales.bootstyle = QStringLiteral("success");
    sales.on_change = [this](const Json& selection) {
        if (editor.selected())
            editor.set_dte_type_selection(*editor.selected(), MailAccountEditor::SALES, selection);
    };
    dte_types_sales_form = new DteTypeSelectionFrame(main_frame, *session, translation_model,
                                                     scope_title("\U0001F4E4", "sales"),
                                                     _text("toggle_dte_download_instruction_sales"), sales);
    dte_types_sales_form->setObjectName(QStringLiteral("dte_types_sales_form"));
    dte_types_sales_form->hide();
}

bool JsonReaderRegisterBusinessView::validations_set_mailboxes(const std::string& address)
{
    const Json* account = editor.account(address);
    if (!account)
        return false;
    if (!JsonUtils::has_text(*account, "email_provider")) {
        _show_key("email_provider_not_found");
        return false;
    }
    if (JsonUtils::get_string(*account, "status") != MailAccountRecord::STATUS_ACTIVE) {
        _show_key("email_account_inactive");
        return false;
    }
    if (!JsonUtils::has_text(*account, "app_password") && !JsonUtils::has_text(*account, "access_token")) {
        _show_key("missing_email_account_credentials");
        return false;
    }
    if (!services_.internet()) {
        _show_key("no_internet_connection");
        button_refresh_mailboxes->setEnabled(true);
        return false;
    }
    return true;
}

void JsonReaderRegisterBusinessView::set_mailboxes_selection_rule_form(const QString& node, const std::string&)
{
    _ensure_rule_forms();
    hide_all_forms();
    show_form(mailboxes_rule_form, node);
    hide_next_button();
    const std::optional<std::string> address = editor.selected();
    // The rows shown are always the selected account's own.
    populate_treeview_mailboxes_selection_rule();
    update_summary_mailboxes_selection_rule();
    if (!address || !editor.account(*address)) {
        show_error(q(TextFormatUtils::format(translation_model->get_translation("email_account_not_found"),
                                             {{"email", address.value_or(std::string())}})));
        return;
    }
    if (!validations_set_mailboxes(*address))
        return;
    if (!editor.needs_server_listing(*address))
        return;
    refresh_mailboxes(*address);
}

void JsonReaderRegisterBusinessView::on_refresh_mailboxes_button_clicked()
{
    const std::optional<std::string> address = editor.selected();
    if (!address || !editor.account(*address)) {
        show_error(q(TextFormatUtils::format(translation_model->get_translation("email_account_not_found"),
                                             {{"email", address.value_or(std::string())}})));
        return;
    }
    if (validations_set_mailboxes(*address))
        refresh_mailboxes(*address);
}

void JsonReaderRegisterBusinessView::_set_navigator_enabled(bool enabled)
{
    treeview_assistant->setEnabled(enabled);
}

void JsonReaderRegisterBusinessView::refresh_mailboxes(const std::string& address)
{
    const Json* record = editor.account(address);
    if (!record || listing_running_)
        return;
    listing_running_ = true;
    button_refresh_mailboxes->setEnabled(false);
    _set_navigator_enabled(false);
    loading_window = new QDialog(register_business_view);
    loading_window->setObjectName(QStringLiteral("loading_window"));
    loading_window->setWindowTitle(_text("loading"));
    loading_window->setModal(true);
    loading_window->setAttribute(Qt::WA_DeleteOnClose);
    auto* box = new QVBoxLayout(loading_window);
    box->addWidget(plain_label(_text("loading_mailboxes"), loading_window), 0, Qt::AlignCenter);
    loading_window->resize(300, 100);
    loading_window->show();
    loading_window->raise();

    const Json account = *record;
    const std::optional<BigInt> business = business_id_;
    auto lister = services_.list_mailboxes;
    const WindowPost post = poster();
    WorkerRegistry::instance().start("mailbox_listing", [this, post, lister, account, business, address](std::stop_token) {
        // The listing job answers every failure in its result.
        MailboxListing listing = lister(account, business);
        post([this, address, listing = std::move(listing)] { _finish_listing(address, listing); });
    });
}

void JsonReaderRegisterBusinessView::_finish_listing(const std::string& address, const MailboxListing& listing)
{
    listing_running_ = false;
    if (loading_window)
        loading_window->close();
    button_refresh_mailboxes->setEnabled(true);
    _set_navigator_enabled(true);
    if (!listing.ok) {
        // The failure in the session's language, then the client's or the
        // server's words as its detail (shown as plain text).
        const QString detail = q(listing.message);
        const QString shown = listing.error_key.empty()
                                  ? detail
                                  : _text(listing.error_key.c_str()) + QStringLiteral("\n\n") +
                                        _text("technical_detail") + QStringLiteral(": ") + detail;
        MessageBoxUtils::show_error(QStringLiteral("Error"), shown, register_business_view);
        return;
    }
    editor.merge_server_mailboxes(address, listing.mailboxes);
    // A renewal during the listing: the copy takes it, so a save does not write the old token back.
    if (listing.refreshed_tokens)
        editor.apply_refreshed_tokens(address, *listing.refreshed_tokens);
    populate_treeview_mailboxes_selection_rule();
    update_summary_mailboxes_selection_rule();
}

void JsonReaderRegisterBusinessView::populate_treeview_mailboxes_selection_rule()
{
    if (!treeview_mailboxes)
        return;
    treeview_mailboxes->clear();
    const std::optional<std::string> address = editor.selected();
    if (!address)
        return;
    const QString selected_text = _text("selected_option");
    for (const MailboxRuleRow& row :
         editor.mailbox_rows(*address, _text("inbox").toStdString(), _text("sent").toStdString())) {
        auto* item = new QTreeWidgetItem(treeview_mailboxes);
        item->setText(0, QString::fromUtf8(row.active ? "\u2705 " : "\U0001F532 ") + q(row.shown));
        item->setText(1, row.active ? selected_text : QStringLiteral("No ") + selected_text);
        item->setData(0, Qt::UserRole, q(row.key));
    }
    if (mailbox_sort_column >= 0) {
        const bool reverse = mailbox_sort_reverse;
        const int column = mailbox_sort_column;
        mailbox_sort_column = -1;
        sort_mailboxes_treeview(column);
        if (mailbox_sort_reverse != reverse)
            sort_mailboxes_treeview(column);
    }
}

void JsonReaderRegisterBusinessView::sort_mailboxes_treeview(int column)
{
    if (column == mailbox_sort_column) {
        mailbox_sort_reverse = !mailbox_sort_reverse;
    } else {
        mailbox_sort_column = column;
        mailbox_sort_reverse = false;
    }
    auto key_of = [column](const QTreeWidgetItem* item) {
        if (column == 1)
            return item->text(1);
        // The mailbox's name without its mark.
        const QString text = item->text(0);
        const int blank = text.indexOf(QLatin1Char(' '));
        return (blank < 0 ? text : text.mid(blank + 1)).trimmed();
    };
    std::vector<QTreeWidgetItem*> items;
    while (treeview_mailboxes->topLevelItemCount() > 0)
        items.push_back(treeview_mailboxes->takeTopLevelItem(0));
    std::stable_sort(items.begin(), items.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        const int order = QString::compare(key_of(a), key_of(b), Qt::CaseSensitive);
        return mailbox_sort_reverse ? order > 0 : order < 0;
    });
    for (QTreeWidgetItem* item : items)
        treeview_mailboxes->addTopLevelItem(item);
    const QString arrow = mailbox_sort_reverse ? QStringLiteral(" \u25BC") : QStringLiteral(" \u25B2");
    treeview_mailboxes->setHeaderLabels({_text("mailbox") + (column == 0 ? arrow : QString()),
                                         _text("status") + (column == 1 ? arrow : QString())});
}

void JsonReaderRegisterBusinessView::toggle_mailbox_selection(const QString& key)
{
    const std::optional<std::string> address = editor.selected();
    if (!address)
        return;
    const std::optional<int> value = editor.toggle_mailbox(*address, key.toStdString());
    if (!value)
        return;
    // The inbox and sent rows and the form's boxes go together.
    if (key == QLatin1String("INBOX") && check_inbox)
        check_inbox->setChecked(*value == 1);
    if (key == QLatin1String("SENT") && check_sent)
        check_sent->setChecked(*value == 1);
    for (int i = 0; i < treeview_mailboxes->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = treeview_mailboxes->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toString() != key)
            continue;
        QString text = item->text(0);
        const int blank = text.indexOf(QLatin1Char(' '));
        const QString name = blank < 0 ? text : text.mid(blank + 1);
        item->setText(0, QString::fromUtf8(*value ? "\u2705 " : "\U0001F532 ") + name);
        item->setText(1, *value ? _text("selected_option") : QStringLiteral("No ") + _text("selected_option"));
    }
    update_summary_mailboxes_selection_rule();
}

void JsonReaderRegisterBusinessView::select_all_mailboxes()
{
    const std::optional<std::string> address = editor.selected();
    if (!address)
        return;
    for (const MailboxRuleRow& row : editor.mailbox_rows(*address, "", ""))
        if (!row.active)
            toggle_mailbox_selection(q(row.key));
}

void JsonReaderRegisterBusinessView::clear_all_mailboxes()
{
    const std::optional<std::string> address = editor.selected();
    if (!address)
        return;
    for (const MailboxRuleRow& row : editor.mailbox_rows(*address, "", ""))
        if (row.active)
            toggle_mailbox_selection(q(row.key));
}

void JsonReaderRegisterBusinessView::update_summary_mailboxes_selection_rule()
{
    if (!text_mailboxes_summary)
        return;
    const std::optional<std::string> address = editor.selected();
    text_mailboxes_summary->setPlainText(
        address ? q(editor.mailbox_summary(*address, _text("inbox").toStdString(), _text("sent").toStdString(),
                                           _text("selected_mailboxes_count").toStdString()))
                : QString());
}

QString JsonReaderRegisterBusinessView::_mailbox_key_of(const QString& shown) const
{
    if (shown == _text("inbox"))
        return QStringLiteral("INBOX");
    if (shown == _text("sent"))
        return QStringLiteral("SENT");
    return shown;
}

void JsonReaderRegisterBusinessView::set_dte_types_selection_rule_form(const QString& node, const std::string& address,
                                                                       const std::string& scope)
{
    _ensure_rule_forms();
    if (editor.selected() != address) {
        qCInfo(lcRegisterBusiness) << "The DTE-type rule is not of the selected account";
        return;
    }
    DteTypeSelectionFrame* frame = scope == MailAccountEditor::SALES ? dte_types_sales_form.data()
                                                                     : dte_types_purchases_form.data();
    hide_all_forms();
    show_form(frame, node);
    hide_next_button();
    frame->load_selection(editor.dte_type_selection(address, scope));
}

}  // namespace merovan
