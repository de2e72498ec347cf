#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/controllers/registration/location_cascade.h"
#include "merovan/controllers/registration/wizard_node_ids.h"
#include "merovan/utils/base/json_utils.h"
#include "merovan/views/widgets/base_geometry_mixin.h"

class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace merovan {

class FontManager;
class Session;
class TranslationsModel;

// The common frame of the two registration wizards (the user's sign-up and
// profile, the business registration): a navigator on the left whose nodes
// name the pages (and, in the business wizard, its mail accounts and their
// download rules), the page of the selected node on the right, a button bar
// with Exit and Save, and a Next button placed freely in the bar so that its
// right side stands 5 pixels left of the page's content. It also supplies the
// form builder, the location page with its cascade, the mail-account node
// ids and the dispatch of navigator clicks. UI thread only.
//
// A subclass sets session and translation_model, then calls build_frame()
// (widgets() and canvas(), which it overrides calling the base first).
class JsonReaderRegisterBaseView {
public:
    static constexpr std::string_view IID_SEP = WizardNodeIds::IID_SEP;
    static constexpr std::string_view IID_GRP = WizardNodeIds::IID_GRP;
    static constexpr std::string_view IID_RUL = WizardNodeIds::IID_RUL;
    static constexpr int DEFAULT_WIDTH = 40;
    static constexpr int NEXT_BUTTON_GAP = 5;

    // One field of create_form, in display order.
    struct FieldDefinition {
        FieldDefinition(QString label_ = {}, QString var_name_ = {}, QString type_ = QStringLiteral("entry"),
                        bool required_ = false)
            : label(std::move(label_)), var_name(std::move(var_name_)), type(std::move(type_)), required(required_)
        {
        }
        QString label;
        QString var_name;
        QString type = QStringLiteral("entry");  // "entry", "date", "phone", "combobox", "email"
        QString show;                            // a masking character for a plain entry
        bool required = false;
        int width = DEFAULT_WIDTH;
        QString suggestion;
        QStringList values;
        QString state = QStringLiteral("readonly");
    };
    // A built form: its frame and its field widgets by var_name (a
    // QLineEdit, a QComboBox, or the date field).
    struct Form {
        QPointer<QFrame> frame;
        std::map<QString, QPointer<QWidget>> widgets;
        QLineEdit* entry(const QString& name) const;
        QComboBox* combobox(const QString& name) const;
        // The field's text (a date field's entry, a drop-down's current text).
        QString text(const QString& name) const;
        void set_text(const QString& name, const QString& value) const;
    };

    explicit JsonReaderRegisterBaseView(QWidget* host);
    virtual ~JsonReaderRegisterBaseView();
    JsonReaderRegisterBaseView(const JsonReaderRegisterBaseView&) = delete;
    JsonReaderRegisterBaseView& operator=(const JsonReaderRegisterBaseView&) = delete;

    // The wizard's size and place, its navigator's sizing and its pages'
    // scrolling areas (the pages' content keeps Next beside them).
    BaseGeometryMixin& geometry() { return geometry_; }

    // Builds the frame: widgets(), canvas(), then hides the location form.
    void build_frame();
    virtual void widgets();
    virtual void canvas();
    // Sizes the navigator's column to its texts once the event loop is free.
    void schedule_treeview_autosize();

    // --- forms
    Form create_form(const QString& title, const std::vector<FieldDefinition>& definitions,
                     const QStringList& disabled = {}, Qt::Alignment alignment = Qt::AlignLeft);
    // An entry with narrow buttons ({text, fn(entry)}) in column 1 of the row.
    QLineEdit* create_entry_with_buttons(QWidget* parent, const QString& show, int width,
                                         const std::vector<std::pair<QString, std::function<void(QLineEdit*)>>>& buttons,
                                         int row, Qt::Alignment alignment = Qt::AlignLeft);
    QLineEdit* _add_email_entry_with_buttons(QWidget* parent, int row, Qt::Alignment alignment = Qt::AlignLeft);
    QLabel* _add_suggestion_label(QWidget* parent, const QString& text, int row = 1);
    static void paste_to_entry(QLineEdit* entry);
    static void insert_at_cursor(QLineEdit* entry, const QString& text);
    void setup_date_entry_autofill(QLineEdit* entry);

    // --- pages
    virtual void hide_all_forms();
    void show_form(QWidget* form, const QString& node_id);
    virtual void set_location_form();

    // --- the Next button
    void set_next_button_command(std::function<void()> command);
    void hide_next_button();
    void _schedule_next_button_position(int attempts, int delay_ms = 35);
    bool _update_next_button_position();
    bool next_button_wanted() const { return _next_button_active; }

    // --- navigator nodes
    static std::string iid_email(std::string_view address) { return WizardNodeIds::iid_email(address); }
    static std::string iid_group(std::string_view address, std::string_view kind)
    {
        return WizardNodeIds::iid_group(address, kind);
    }
    static std::string iid_rule(std::string_view address, std::string_view kind, std::string_view rule)
    {
        return WizardNodeIds::iid_rule(address, kind, rule);
    }
    static WizardNode parse_iid(std::string_view id) { return WizardNodeIds::parse_iid(id); }
    // A node of the navigator (a child of `parent_id`, or a top node), or its item.
    QTreeWidgetItem* add_tree_node(const QString& id, const QString& text, const QString& parent_id = {},
                                   int index = -1);
    QTreeWidgetItem* tree_item(const QString& id) const;
    QString node_id(const QTreeWidgetItem* item) const;
    void remove_tree_node(const QString& id);
    // The dispatch of a click (or of Next) on a node; the subclass may refine it.
    virtual void treeview_assistant_click(const QString& node_id);
    virtual void treeview_assistant_double_left_click(const QString& node_id);

    // --- checks and the subclass's operations
    static bool validate_numeric_input(const QString& text, bool zero_allowed = true, bool empty_allowed = true);
    virtual void clear_fields();
    virtual bool validate_save() { return true; }
    virtual void load_data() {}
    virtual void register_() {}
    virtual void exit() {}

    // --- the location page (the cascade of El Salvador's territory)
    std::vector<FieldDefinition> location_entry_definitions() const;
    void _setup_location_comboboxes(const Form& form);
    void apply_location_data(const Json& payload);
    Json get_location_payload() const;
    void _render_location();
    static std::string _build_code_label(std::string_view code, std::string_view name)
    {
        return LocationCascade::build_code_label(code, name);
    }

    QWidget* root = nullptr;
    Session* session = nullptr;
    std::shared_ptr<TranslationsModel> translation_model;
    std::optional<QString> selection;
    std::map<QString, std::function<void()>> form_mapping;
    std::map<QString, std::function<void()>> form_mapping_actions;

    QPointer<QFrame> main_frame;
    QPointer<QTreeWidget> treeview_assistant;
    QPointer<QFrame> frame_external_buttons;
    QPointer<QPushButton> button_exit;
    QPointer<QPushButton> button_save;
    QPointer<QPushButton> button_next;
    QPointer<QLabel> label_btn_delete_email_account;

    Form location_form;
    LocationCascade location_cascade;
    QPointer<QComboBox> combobox_country;
    QPointer<QComboBox> combobox_department;
    QPointer<QComboBox> combobox_municipality;
    QPointer<QComboBox> combobox_district;

    bool _next_button_active = false;
    bool _is_positioning_next_button = false;
    QPointer<QWidget> _active_form_widget;
    QPointer<QTimer> _next_button_position_job;

protected:
    // Where the main frame goes: the host's grid cell (0, 0) by default.
    virtual void _place_main_frame(QFrame* frame);
    // The text of a catalogue key.
    QString tr_key(std::string_view key, std::string_view fallback = {}) const;
    // A modal error box titled "Error" over the host window.
    void show_error(const QString& message) const;

    // The mail-account side of the dispatch (the business wizard has it).
    virtual bool has_email_account(const std::string& /*address*/) const { return false; }
    virtual std::optional<std::string> current_email_selected() const { return std::nullopt; }
    virtual void set_email_selected(const std::string& /*address*/) {}
    virtual void _save_current_email_data() {}
    virtual void set_email_account_form(const std::string& /*address*/, bool /*show*/) {}
    virtual void _handle_account_selection(const std::string& /*address*/) {}
    virtual void set_mailboxes_selection_rule_form(const QString& /*node*/, const std::string& /*address*/) {}
    virtual void set_dte_types_selection_rule_form(const QString& /*node*/, const std::string& /*address*/,
                                                   const std::string& /*scope*/)
    {
    }
    void _handle_rule_selection(const std::string& rule_id, const std::string& address);

private:
    void _next_button_try(int interval_ms, int attempts_left, int delay_ms);
    void _bind_active_form_tracking(QWidget* form);
    void _unbind_active_form_tracking();
    QWidget* _measurement_widget() const;
    static int _content_right_edge(const QWidget* widget);
    // The input of one create_form field (date, list or line entry; not e-mail).
    QWidget* _make_field_widget(const FieldDefinition& def, QWidget* parent);
    // An e-mail entry with its "@" and paste buttons above the field's suggestion.
    QLineEdit* _make_suggested_email_field(const FieldDefinition& def, QWidget* cell_parent, QGridLayout* cell,
                                           FontManager* fonts);

    BaseGeometryMixin geometry_;
    std::function<void()> next_command_;
    std::map<QString, QTreeWidgetItem*> items_;
    std::vector<QPointer<QObject>> _active_form_bindings;
    std::unique_ptr<QObject> events_;
};

}  // namespace merovan
