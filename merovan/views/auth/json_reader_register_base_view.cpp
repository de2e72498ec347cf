/*
 * Builds and drives a registration window: a tree navigator on the left, the current page on the
 * right and a bar of buttons below it. A click on a node is looked up in form_mapping or parsed as
 * an account or rule id, and show_form() puts the page in place and marks its node. create_form()
 * turns field definitions into widgets that are later reached by field name. The Next button has
 * no layout cell; changes of page, bar or content schedule timed tries that measure the page and
 * move the button. The location lists are redrawn from location_cascade, which holds the choices.
 * build_frame() comes before the page and tree calls, as these use main_frame and the navigator.
 */
#include "merovan/views/auth/json_reader_register_base_view.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

#include "merovan/models/catalogue/catalogos.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/widgets/custom_calendar_popup.h"
#include "merovan/views/widgets/date_entry_autofill.h"
#include "merovan/views/widgets/enhanced_date_entry.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_text.h"
#include "merovan/views/widgets/widget_utils.h"

Q_LOGGING_CATEGORY(lcRegisterBase, "json_reader_register_base_view")

namespace merovan {

using widget_text::chars;
using widget_text::q;

namespace {

// The data role under which a tree item carries its node id. It lies above Qt::UserRole, so it
// cannot collide with Qt's own roles.
constexpr int NODE_ID_ROLE = Qt::UserRole + 7;

// Calls fn for the events of one widget; goes with the widget or when deleted.
class EventWatch : public QObject {
public:
    EventWatch(QWidget* watched, std::function<void(QEvent*)> fn) : QObject(watched), fn_(std::move(fn))
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The result is false in every case: the watch observes, and the event still reaches the
        // widget.
        if (watched == parent())
            fn_(event);
        return false;
    }

private:
    std::function<void(QEvent*)> fn_;
};

}  // namespace

// For a date field this is the line edit inside the date widget. An unknown name, a destroyed
// widget or a combobox gives null.
QLineEdit* JsonReaderRegisterBaseView::Form::entry(const QString& name) const
{
    const auto it = widgets.find(name);
    if (it == widgets.end() || !it->second)
        return nullptr;
    if (auto* line = qobject_cast<QLineEdit*>(it->second.data()))
        return line;
    if (auto* date = qobject_cast<EnhancedDateEntry*>(it->second.data()))
        return date->entry;
    return nullptr;
}

QComboBox* JsonReaderRegisterBaseView::Form::combobox(const QString& name) const
{
    const auto it = widgets.find(name);
    // qobject_cast of a null pointer is null, so a widget that is already gone needs no check of
    // its own.
    return it == widgets.end() ? nullptr : qobject_cast<QComboBox*>(it->second.data());
}

// An unknown name gives the same empty string as a field left blank.
QString JsonReaderRegisterBaseView::Form::text(const QString& name) const
{
    if (QLineEdit* line = entry(name))
        return line->text();
    if (QComboBox* box = combobox(name))
        return box->currentText();
    return {};
}

void JsonReaderRegisterBaseView::Form::set_text(const QString& name, const QString& value) const
{
    if (QLineEdit* line = entry(name)) {
        line->setText(value);
    } else if (QComboBox* box = combobox(name)) {
        // In a fixed list a value that is not among the choices leaves the present selection as it
        // is; an editable list takes it as typed text.
        const int index = box->findText(value);
        if (index >= 0)
            box->setCurrentIndex(index);
        else if (box->isEditable())
            box->setEditText(value);
    }
}

// No widgets are made here. main_frame and the navigator stay unset until build_frame() runs.
JsonReaderRegisterBaseView::JsonReaderRegisterBaseView(QWidget* host) : root(host)
{
    form_mapping[QStringLiteral("location")] = [this] { set_location_form(); };
    // A shown page whose scrolling content changes size moves Next along.
    geometry_.set_content_resized([this](QWidget* page) {
        // Other pages can resize while they are not the active one; they must not move the button.
        if (page == _active_form_widget.data())
            _schedule_next_button_position(10);
    });
}

JsonReaderRegisterBaseView::~JsonReaderRegisterBaseView()
{
    // These watches belong to the page's widgets, which can outlive the view, and their callbacks
    // hold this, so they are deleted here.
    _unbind_active_form_tracking();
}

QString JsonReaderRegisterBaseView::tr_key(std::string_view key, std::string_view fallback) const
{
    // Without a catalogue the key itself is shown; the fallback is used only when there is one to
    // ask.
    return translation_model ? translation_model->text(key, fallback) : q(key);
}

void JsonReaderRegisterBaseView::show_error(const QString& message) const
{
    MessageBoxUtils::show_error(QStringLiteral("Error"), message, root ? root->window() : nullptr);
}

void JsonReaderRegisterBaseView::build_frame()
{
    // widgets() first, because canvas() reads the layouts it creates and dereferences main_frame.
    widgets();
    canvas();
    if (location_form.frame)
        location_form.frame->hide();
}

void JsonReaderRegisterBaseView::_place_main_frame(QFrame* frame)
{
    // A grid the host already has is reused; otherwise it gets one without margins. canvas() later
    // stretches cell 0,0, where the frame goes.
    auto* grid = qobject_cast<QGridLayout*>(root->layout());
    if (!grid) {
        grid = new QGridLayout(root);
        grid->setContentsMargins(0, 0, 0, 0);
    }
    grid->addWidget(frame, 0, 0);
}

void JsonReaderRegisterBaseView::widgets()
{
    main_frame = new QFrame();
    main_frame->setObjectName(QStringLiteral("register_main_frame"));
    auto* grid = new QGridLayout(main_frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    _place_main_frame(main_frame);

    treeview_assistant = new QTreeWidget(main_frame);
    treeview_assistant->setObjectName(QStringLiteral("treeview_assistant"));
    treeview_assistant->setHeaderHidden(true);
    treeview_assistant->setSelectionMode(QAbstractItemView::SingleSelection);
    treeview_assistant->setColumnCount(1);
    // Top nodes start at the left edge and groups stay open, as the column's
    // sizing (20 pixels per level) reckons.
    treeview_assistant->setRootIsDecorated(false);
    treeview_assistant->setItemsExpandable(false);
    // The session may be null; the widgets then keep the default font.
    if (session)
        treeview_assistant->setFont(session->font_manager().get_body_font());
    WidgetUtils::style_navigator(treeview_assistant, QStringLiteral("primary"));
    // The navigator covers both rows of column 0. Row 0 of column 1 stays free for the page that
    // show_form() adds, and row 1 takes the bar.
    grid->addWidget(treeview_assistant, 0, 0, 2, 1);
    // main_frame is the context of these connections, so they end when the frame is destroyed.
    QObject::connect(treeview_assistant, &QTreeWidget::itemClicked, main_frame,
                     [this](QTreeWidgetItem* item) { treeview_assistant_click(node_id(item)); });
    QObject::connect(treeview_assistant, &QTreeWidget::itemDoubleClicked, main_frame,
                     [this](QTreeWidgetItem* item) { treeview_assistant_double_left_click(node_id(item)); });

    frame_external_buttons = new QFrame(main_frame);
    frame_external_buttons->setObjectName(QStringLiteral("frame_external_buttons"));
    auto* bar = new QGridLayout(frame_external_buttons);
    bar->setContentsMargins(5, 5, 5, 5);
    button_exit = new QPushButton(tr_key("exit"), frame_external_buttons);
    button_exit->setObjectName(QStringLiteral("button_exit"));
    ThemeManager::apply_style(button_exit, "secondary");
    button_save = new QPushButton(tr_key("save_changes"), frame_external_buttons);
    button_save->setObjectName(QStringLiteral("button_save"));
    for (QPushButton* button : {button_exit.data(), button_save.data()}) {
        button->setCursor(Qt::PointingHandCursor);
        // Room around the text: a hint of 80 by 24 becomes at least 100 by 34.
        button->setMinimumHeight(button->sizeHint().height() + 10);
        button->setMinimumWidth(button->sizeHint().width() + 20);
    }
    bar->addWidget(button_exit, 0, 0, Qt::AlignBottom | Qt::AlignRight);
    bar->addWidget(button_save, 0, 1, Qt::AlignBottom | Qt::AlignRight);
    // The empty third column takes the spare width, which keeps Exit and Save together at the
    // left.
    bar->setColumnStretch(2, 1);
    QObject::connect(button_exit, &QPushButton::clicked, main_frame, [this] { exit(); });
    QObject::connect(button_save, &QPushButton::clicked, main_frame, [this] { register_(); });
    grid->addWidget(frame_external_buttons, 1, 1);
    // The position of Next is clamped to the bar's width, so it is worked out again when the bar
    // is resized.
    new EventWatch(frame_external_buttons, [this](QEvent* e) {
        if (e->type() == QEvent::Resize)
            _schedule_next_button_position(10);
    });

    // Placed by coordinates inside the bar, never by its grid.
    button_next = new QPushButton(tr_key("next"), frame_external_buttons);
    button_next->setObjectName(QStringLiteral("button_next"));
    ThemeManager::apply_style(button_next, "primary");
    button_next->setCursor(Qt::PointingHandCursor);
    // No layout sizes this button, so it gets its size here; _update_next_button_position() reads
    // that width and gives up when it is below 2.
    button_next->resize(button_next->sizeHint().width() + 20, button_next->sizeHint().height() + 10);
    button_next->hide();
    // Connected once. The command is looked up at the click, so each page can replace it without
    // touching the connection.
    QObject::connect(button_next, &QPushButton::clicked, main_frame, [this] {
        if (next_command_)
            next_command_();
    });
}

void JsonReaderRegisterBaseView::canvas()
{
    if (auto* grid = qobject_cast<QGridLayout*>(root->layout())) {
        grid->setRowStretch(0, 1);
        grid->setColumnStretch(0, 1);
    }
    if (auto* grid = qobject_cast<QGridLayout*>(main_frame->layout())) {
        // The navigator and the bar keep their own size; the page in row 0, column 1 takes the
        // rest.
        grid->setColumnStretch(0, 0);
        grid->setColumnStretch(1, 1);
        grid->setRowStretch(0, 1);
        grid->setRowStretch(1, 0);
    }
}

void JsonReaderRegisterBaseView::schedule_treeview_autosize()
{
    geometry_.schedule_treeview_column_autosize(treeview_assistant, 0, 0, true,
                                                BaseGeometryMixin::TREEVIEW_MAX_WIDTH_ASSISTANT, true);
}

// --- forms

QWidget* JsonReaderRegisterBaseView::_make_field_widget(const FieldDefinition& def, QWidget* parent)
{
    // A date widget reads day/month/year, in the catalogue's language or in "es" when there is no
    // catalogue.
    if (def.type == QLatin1String("date")) {
        EnhancedDateEntry::Options options;
        options.width = 15;
        options.dateformat = QStringLiteral("%d/%m/%Y");
        auto* date = new EnhancedDateEntry(parent,
                                           translation_model ? q(translation_model->language()) : QStringLiteral("es"),
                                           QString(), options, session);
        setup_date_entry_autofill(date->entry);
        // A date chosen in the widget goes through the autofill check on the inner entry. The date
        // widget is the context, so the captured entry is not used after it is gone.
        QObject::connect(date, &EnhancedDateEntry::date_entry_selected, date,
                         [entry = date->entry] { DateEntryAutofill::check(entry); });
        return date;
    }
    if (def.type == QLatin1String("combobox")) {
        auto* box = new QComboBox(parent);
        box->addItems(def.values);
        // The state "normal" lets the user type a value; any other state allows only the listed
        // ones.
        box->setEditable(def.state == QLatin1String("normal"));
        // addItems() selects the first item of an empty list, so the selection is removed
        // afterwards. The field then reads as blank until something is chosen.
        box->setCurrentIndex(-1);
        box->setMinimumWidth(chars(box, def.width));
        return box;
    }
    auto* entry = new QLineEdit(parent);
    // A phone field is 20 characters wide whatever its definition says.
    const int width = def.type == QLatin1String("phone") ? 20 : def.width;
    entry->setMinimumWidth(chars(entry, width));
    // Only the first character of show is used, as its Unicode number: "*" puts 42 in the style
    // sheet.
    if (!def.show.isEmpty()) {
        entry->setEchoMode(QLineEdit::Password);
        entry->setStyleSheet(
            QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(def.show.at(0).unicode()));
    }
    return entry;
}

QLineEdit* JsonReaderRegisterBaseView::_make_suggested_email_field(const FieldDefinition& def, QWidget* cell_parent,
                                                                   QGridLayout* cell, FontManager* fonts)
{
    // The entry and its buttons share row 0 of the cell and the suggestion goes in row 1. The cell
    // must exist, which create_form() ensures by making one whenever there is a suggestion.
    auto* holder = new QWidget(cell_parent);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(2);
    auto* entry = new QLineEdit(holder);
    entry->setMinimumWidth(chars(entry, def.width));
    line->addWidget(entry);
    for (const auto& [text, fn] : std::vector<std::pair<QString, std::function<void(QLineEdit*)>>>{
             {QStringLiteral("@"), [](QLineEdit* e) { insert_at_cursor(e, QStringLiteral("@")); }},
             {QStringLiteral("\U0001F4CB"), &paste_to_entry}}) {
        auto* button = new QPushButton(text, holder);
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 4px; }"));
        // At least 34 pixels, or three characters where the font is wider than that.
        button->setFixedWidth(std::max(chars(button, 3), 34));
        // The typing goes on in the entry after "@" or a paste.
        button->setFocusPolicy(Qt::NoFocus);
        // The function is copied into the lambda, since the vector it comes from ends with the
        // loop while the button lives on.
        QObject::connect(button, &QPushButton::clicked, button, [fn = fn, entry] { fn(entry); });
        line->addWidget(button);
    }
    line->addStretch(1);
    cell->addWidget(holder, 0, 0);
    if (fonts)
        entry->setFont(fonts->get_body_font());
    _add_suggestion_label(cell_parent, def.suggestion, 1);
    return entry;
}

JsonReaderRegisterBaseView::Form JsonReaderRegisterBaseView::create_form(
    const QString& title, const std::vector<FieldDefinition>& definitions, const QStringList& disabled,
    Qt::Alignment alignment)
{
    // Row 0 is the title and the fields follow from row 1 in the order of the definitions. The
    // form comes back hidden, not yet in the main grid; show_form() does both.
    Form form;
    form.frame = new QFrame(main_frame);
    form.frame->hide();
    auto* grid = new QGridLayout(form.frame);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setColumnMinimumWidth(0, 150);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 0);
    grid->setColumnStretch(3, 0);

    FontManager* fonts = session ? &session->font_manager() : nullptr;
    auto* heading = new QLabel(title, form.frame);
    heading->setObjectName(QStringLiteral("form_title"));
    if (fonts)
        heading->setFont(fonts->get_title_font());
    heading->setContentsMargins(0, 10, 0, 10);
    grid->addWidget(heading, 0, 0, 1, 4);

    int row = 1;
    for (const FieldDefinition& def : definitions) {
        auto* label = new QLabel(def.label + (def.required ? QStringLiteral(" (*)") : QString()), form.frame);
        if (fonts)
            label->setFont(fonts->get_label_font());
        grid->addWidget(label, row, 0);

        QWidget* cell_parent = form.frame;
        QGridLayout* cell = nullptr;
        // A field with a suggestion gets a small grid of its own, so that the hint sits right
        // under the widget and the two still take one row of the form.
        if (!def.suggestion.isEmpty()) {
            auto* container = new QWidget(form.frame);
            cell = new QGridLayout(container);
            cell->setContentsMargins(0, 0, 0, 0);
            grid->addWidget(container, row, 1, alignment);
            cell_parent = container;
        }
        // E-mail fields leave the loop early: their helpers place the widgets and set the font
        // themselves. What is stored under the name is the line edit, not the holder with the
        // buttons, so Form::text() can read it.
        if (def.type == QLatin1String("email")) {
            form.widgets[def.var_name] = def.suggestion.isEmpty()
                                             ? _add_email_entry_with_buttons(form.frame, row, alignment)
                                             : _make_suggested_email_field(def, cell_parent, cell, fonts);
            ++row;
            continue;
        }
        QWidget* widget = _make_field_widget(def, cell_parent);
        if (fonts)
            widget->setFont(fonts->get_body_font());
        if (cell) {
            cell->addWidget(widget, 0, 0);
            _add_suggestion_label(cell_parent, def.suggestion, 1);
        } else {
            grid->addWidget(widget, row, 1, alignment);
        }
        form.widgets[def.var_name] = widget;
        ++row;
    }
    // The row after the last field takes the spare height. With three fields they fill rows 1 to 3
    // and row 4 stretches.
    grid->setRowStretch(row, 1);
    // Names that match no field are passed over.
    for (const QString& name : disabled)
        if (auto it = form.widgets.find(name); it != form.widgets.end() && it->second)
            it->second->setEnabled(false);
    // Each entry and list by a stable name after its field (entry_names,
    // combobox_department), for whatever finds it by name; a page may rename it.
    for (const auto& [name, widget] : form.widgets) {
        if (!widget || !widget->objectName().isEmpty())
            continue;
        if (qobject_cast<QLineEdit*>(widget.data()))
            widget->setObjectName(QStringLiteral("entry_") + name);
        else if (qobject_cast<QComboBox*>(widget.data()))
            widget->setObjectName(QStringLiteral("combobox_") + name);
    }
    return form;
}

QLineEdit* JsonReaderRegisterBaseView::create_entry_with_buttons(
    QWidget* parent, const QString& show, int width,
    const std::vector<std::pair<QString, std::function<void(QLineEdit*)>>>& buttons, int row, Qt::Alignment alignment)
{
    // The caller gets the inner entry back, while the holder around it goes into column 1 of the
    // parent's grid. A parent without a grid still owns the holder, but the caller has to place
    // it.
    auto* holder = new QWidget(parent);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(5, 5, 5, 5);
    line->setSpacing(2);
    auto* entry = new QLineEdit(holder);
    entry->setMinimumWidth(chars(entry, width));
    if (session)
        entry->setFont(session->font_manager().get_body_font());
    if (!show.isEmpty()) {
        entry->setEchoMode(QLineEdit::Password);
        entry->setStyleSheet(
            QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(show.at(0).unicode()));
    }
    line->addWidget(entry, 1);
    for (const auto& [text, fn] : buttons) {
        auto* button = new QPushButton(text, holder);
        // Narrow, but wide enough for "@" and the clipboard sign with the theme's padding.
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 4px; }"));
        button->setFixedWidth(std::max(chars(button, 2), 34));
        // The buttons never take the focus, so the cursor stays in the entry and the next key
        // continues there.
        button->setFocusPolicy(Qt::NoFocus);
        // An empty function is allowed; its button then does nothing.
        QObject::connect(button, &QPushButton::clicked, button, [fn = fn, entry] {
            if (fn)
                fn(entry);
        });
        line->addWidget(button);
    }
    if (auto* grid = qobject_cast<QGridLayout*>(parent->layout()))
        grid->addWidget(holder, row, 1, alignment);
    return entry;
}

QLineEdit* JsonReaderRegisterBaseView::_add_email_entry_with_buttons(QWidget* parent, int row, Qt::Alignment alignment)
{
    return create_entry_with_buttons(
        parent, QString(), 40,
        {{QStringLiteral("@"), [](QLineEdit* e) { insert_at_cursor(e, QStringLiteral("@")); }},
         {QStringLiteral("\U0001F4CB"), &paste_to_entry}},
        row, alignment);
}

QLabel* JsonReaderRegisterBaseView::_add_suggestion_label(QWidget* parent, const QString& text, int row)
{
    auto* label = new QLabel(QStringLiteral("\U0001F4A1 ") + text, parent);
    // Plain text keeps Qt from reading characters such as "<" in a suggestion as markup.
    label->setTextFormat(Qt::PlainText);
    if (session)
        label->setFont(session->font_manager().get_body_font());
    ThemeManager::apply_style(label, "info");
    label->setContentsMargins(0, 2, 0, 0);
    // Wrapped at a fixed width that keeps room for every line.
    WidgetUtils::wrap_label(label, 560);
    // Column 0, row as given: parent is expected to be the field's own small container, not the
    // whole form, where column 0 holds the labels.
    if (auto* grid = qobject_cast<QGridLayout*>(parent->layout()))
        grid->addWidget(label, row, 0, Qt::AlignLeft);
    return label;
}

// QLineEdit::insert replaces selected text, so "@" typed by button acts like the key.
void JsonReaderRegisterBaseView::insert_at_cursor(QLineEdit* entry, const QString& text)
{
    if (entry)
        entry->insert(text);
}

void JsonReaderRegisterBaseView::paste_to_entry(QLineEdit* entry)
{
    const QClipboard* clipboard = QApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    // Inserting an empty string would still delete the selected text, so an empty clipboard must
    // leave the entry alone.
    if (entry && !text.isEmpty())
        entry->insert(text);
}

void JsonReaderRegisterBaseView::setup_date_entry_autofill(QLineEdit* entry)
{
    // The same pattern as the date widget gets in _make_field_widget(); the two must change
    // together.
    DateEntryAutofill::setup_date_entry_autofill(entry, std::nullopt, QStringLiteral("%d/%m/%Y"));
}

// --- pages

void JsonReaderRegisterBaseView::hide_all_forms()
{
    // This also cancels a pending placement and drops the watches on the page being left.
    hide_next_button();
    if (location_form.frame)
        location_form.frame->hide();
    // The node is unmarked but selection keeps its id; show_form() replaces it later.
    if (selection && treeview_assistant)
        if (QTreeWidgetItem* item = tree_item(*selection))
            item->setSelected(false);
}

void JsonReaderRegisterBaseView::show_form(QWidget* form, const QString& node_id)
{
    // Everything is hidden before the new page is recorded, while selection still names the old
    // node to unmark. A null form therefore leaves the window without a page.
    hide_all_forms();
    if (!form)
        return;
    _active_form_widget = form;
    // A page is added to the grid the first time only; later visits find it there and just show
    // it.
    if (auto* grid = qobject_cast<QGridLayout*>(main_frame->layout()); grid && grid->indexOf(form) < 0)
        grid->addWidget(form, 0, 1);
    form->show();
    form->raise();
    // Lays the window out now instead of at the next event, so the page has its real size when it
    // is measured.
    if (auto* layout = main_frame->layout())
        layout->activate();
    _bind_active_form_tracking(form);
    _schedule_next_button_position(10);
    // A second pass once the event loop runs. The form is the timer's context, so nothing is
    // called if it has been destroyed by then.
    QTimer::singleShot(0, form, [form] {
        if (form->layout())
            form->layout()->activate();
    });
    selection = node_id;
    if (QTreeWidgetItem* item = tree_item(node_id)) {
        // setCurrentItem() does not emit itemClicked, so marking the node does not lead back into
        // treeview_assistant_click().
        treeview_assistant->setCurrentItem(item);
        item->setSelected(true);
        treeview_assistant->setFocus();
    } else {
        // The page stays visible and selection is set even when no node has this id; only the mark
        // in the navigator is left out.
        qCWarning(lcRegisterBase).noquote() << QStringLiteral("show_form called with missing treeview iid: %1").arg(node_id);
    }
}

void JsonReaderRegisterBaseView::set_location_form()
{
    // The constructor maps the "location" node to this method before any form exists, so an early
    // call is logged and ignored.
    if (!location_form.frame) {
        qCWarning(lcRegisterBase) << "set_location_form called before location_form was initialized";
        return;
    }
    hide_all_forms();
    show_form(location_form.frame, QStringLiteral("location"));
}

// --- the Next button

void JsonReaderRegisterBaseView::set_next_button_command(std::function<void()> command)
{
    // Call this after show_form(), not before: showing a page goes through hide_next_button(),
    // which switches the button off again.
    _next_button_active = true;
    next_command_ = std::move(command);
    _schedule_next_button_position(10);
}

void JsonReaderRegisterBaseView::hide_next_button()
{
    _next_button_active = false;
    _is_positioning_next_button = false;
    _unbind_active_form_tracking();
    // A try still waiting is stopped, or it would run after the page has gone.
    if (_next_button_position_job) {
        _next_button_position_job->stop();
        _next_button_position_job->deleteLater();
    }
    _next_button_position_job = nullptr;
    if (button_next)
        button_next->hide();
}

void JsonReaderRegisterBaseView::_schedule_next_button_position(int attempts, int delay_ms)
{
    if (!_next_button_active || !main_frame)
        return;
    // At most one try is pending. A burst of resize events thus ends in one placement, and each
    // new request starts over with its full number of attempts.
    if (_next_button_position_job) {
        _next_button_position_job->stop();
        _next_button_position_job->deleteLater();
        _next_button_position_job = nullptr;
    }
    _next_button_try(0, attempts, delay_ms);
}

void JsonReaderRegisterBaseView::_next_button_try(int interval_ms, int attempts_left, int delay_ms)
{
    // One try when the event loop is idle, then retries `delay_ms` apart.
    auto* timer = new QTimer(main_frame);
    timer->setSingleShot(true);
    timer->setInterval(interval_ms);
    // Remembered so that hide_next_button() or a newer request can cancel it.
    _next_button_position_job = timer;
    QObject::connect(timer, &QTimer::timeout, main_frame, [this, timer, attempts_left, delay_ms] {
        // Cleared only if it is still this timer, so a newer one is not forgotten.
        if (_next_button_position_job == timer)
            _next_button_position_job = nullptr;
        timer->deleteLater();
        // A failed try uses up one attempt. Starting with 10 there are at most 11 tries: the first
        // at once and ten more delay_ms apart. They also stop as soon as the button is switched
        // off.
        if (!_update_next_button_position() && _next_button_active && attempts_left > 0)
            _next_button_try(delay_ms, attempts_left - 1, delay_ms);
    });
    timer->start();
}

int JsonReaderRegisterBaseView::_content_right_edge(const QWidget* widget)
{
    // What the widgets ask for, not the cells a stretching layout gives them:
    // a label across the form reaches only as far as its text.
    int edge = widget->sizeHint().width();
    // Positions are relative to the parent, so each level adds its own x. A child at 150 asking
    // for 200 reaches 350; if it holds a widget at 210 asking for 180, that one reaches 390 inside
    // it and 540 here, and 540 wins.
    for (const QObject* object : widget->children()) {
        const auto* child = qobject_cast<const QWidget*>(object);
        // isHidden() is true only for a widget hidden itself, not for one whose parent is not
        // shown yet. Windows such as popups take no room on the page.
        if (!child || child->isWindow() || child->isHidden())
            continue;
        edge = std::max(edge, child->x() + child->sizeHint().width());
        // For a child without widgets the recursion would only return its size hint again, which
        // is already counted.
        bool has_children = false;
        for (const QObject* grandchild : child->children())
            if (qobject_cast<const QWidget*>(grandchild)) {
                has_children = true;
                break;
            }
        if (has_children)
            edge = std::max(edge, child->x() + _content_right_edge(child));
    }
    return edge;
}

QWidget* JsonReaderRegisterBaseView::_measurement_widget() const
{
    QWidget* form = _active_form_widget.data();
    if (!form)
        return nullptr;
    // On a scrolling page the inner frame holds the fields, so it is measured in place of the page
    // around it.
    for (const auto& [key, container] : geometry_._scrollable_containers())
        if (container.parent == form && container.inner_frame)
            return container.inner_frame.data();
    return form;
}

bool JsonReaderRegisterBaseView::_update_next_button_position()
{
    // False means not placed, and _next_button_try() then tries again while attempts are left;
    // true ends the tries.
    if (!_next_button_active || _is_positioning_next_button)
        return false;
    QWidget* form = _active_form_widget.data();
    QWidget* bar = frame_external_buttons.data();
    if (!form || !bar || !button_next || !form->isVisible() || !bar->isVisible())
        return false;
    const int bar_width = bar->width();
    const int button_width = button_next->width();
    // A width below 2 is taken as a bar or button that has not been laid out yet.
    if (bar_width < 2 || button_width < 2)
        return false;
    QWidget* measure = _measurement_widget();
    if (!measure || !measure->isVisible())
        return false;
    _is_positioning_next_button = true;
    // The page and the bar share column 1 of the main grid, so an x measured in the page can be
    // used in the bar as it is.
    const int right = _content_right_edge(measure);
    bool placed = false;
    // Content narrower than the button counts as not ready, and a later try measures again.
    if (right >= button_width) {
        // The button ends one gap short of the content's right edge. If the gap were 10, content
        // reaching 600 and a button of 100 would give x = 490, and a bar only 400 wide would hold
        // it back to 290.
        int x = right - button_width - NEXT_BUTTON_GAP;
        // The inner max keeps the upper limit from going below 0 in a narrow bar; std::clamp is
        // undefined when its limits are reversed.
        x = std::clamp(x, 0, std::max(0, bar_width - button_width - NEXT_BUTTON_GAP));
        // Centred in the bar's height less 20, but never above its top: a bar of 60 and a button
        // of 34 give h = 40 and y = 3, a bar of 44 gives y = 0.
        const int h = std::max(button_next->height(), bar->height() - 20);
        const int y = std::max(0, (h - button_next->height()) / 2);
        button_next->move(x, y);
        button_next->show();
        button_next->raise();
        placed = true;
    }
    _is_positioning_next_button = false;
    return placed;
}

void JsonReaderRegisterBaseView::_bind_active_form_tracking(QWidget* form)
{
    // The old watches go first, so one resize does not schedule a placement for a page no longer
    // shown.
    _unbind_active_form_tracking();
    auto watch = [this](QWidget* widget) {
        _active_form_bindings.emplace_back(new EventWatch(widget, [this](QEvent* e) {
            if (e->type() == QEvent::Resize || e->type() == QEvent::Show)
                _schedule_next_button_position(10);
        }));
    };
    watch(form);
    // The inner frame of a scrolling page can change size while the page does not, so it gets a
    // watch too.
    if (QWidget* measure = _measurement_widget(); measure && measure != form)
        watch(measure);
}

void JsonReaderRegisterBaseView::_unbind_active_form_tracking()
{
    // A watch dies with its widget and its QPointer is then null, which delete accepts.
    for (const QPointer<QObject>& binding : _active_form_bindings)
        delete binding.data();
    _active_form_bindings.clear();
}

// --- navigator

QTreeWidgetItem* JsonReaderRegisterBaseView::add_tree_node(const QString& id, const QString& text,
                                                           const QString& parent_id, int index)
{
    auto* item = new QTreeWidgetItem();
    item->setText(0, text);
    item->setData(0, NODE_ID_ROLE, id);
    // An empty or unknown parent id puts the node at the top level.
    QTreeWidgetItem* parent = parent_id.isEmpty() ? nullptr : tree_item(parent_id);
    if (parent) {
        // A negative index, or one past the end, appends: under a parent with three children, 0 to
        // 3 insert and 4 is added last.
        if (index < 0 || index > parent->childCount())
            parent->addChild(item);
        else
            parent->insertChild(index, item);
        parent->setExpanded(true);
    } else if (index < 0 || index > treeview_assistant->topLevelItemCount()) {
        treeview_assistant->addTopLevelItem(item);
    } else {
        treeview_assistant->insertTopLevelItem(index, item);
    }
    // A node without an id cannot be found again by tree_item(). Adding an id a second time makes
    // it point to the newer item.
    if (!id.isEmpty())
        items_[id] = item;
    // Expanding has no effect on an item outside a tree, so this waits until the item has been
    // inserted.
    item->setExpanded(true);
    return item;
}

QTreeWidgetItem* JsonReaderRegisterBaseView::tree_item(const QString& id) const
{
    const auto it = items_.find(id);
    // The map holds plain pointers, so nodes with an id must be removed through remove_tree_node()
    // to keep it true.
    return it == items_.end() ? nullptr : it->second;
}

QString JsonReaderRegisterBaseView::node_id(const QTreeWidgetItem* item) const
{
    // No item gives an empty id, which treeview_assistant_click() ignores.
    return item ? item->data(0, NODE_ID_ROLE).toString() : QString();
}

void JsonReaderRegisterBaseView::remove_tree_node(const QString& id)
{
    QTreeWidgetItem* item = tree_item(id);
    if (!item)
        return;
    // Forget the ids of the node and of everything under it.
    std::vector<QTreeWidgetItem*> pending{item};
    while (!pending.empty()) {
        QTreeWidgetItem* current = pending.back();
        pending.pop_back();
        items_.erase(node_id(current));
        for (int i = 0; i < current->childCount(); ++i)
            pending.push_back(current->child(i));
    }
    // Deleting the item takes it out of the tree together with all its children, which is why
    // their ids had to be erased while they could still be read.
    delete item;
}

void JsonReaderRegisterBaseView::treeview_assistant_click(const QString& id)
{
    if (id.isEmpty())
        return;
    // Set before any handler runs, because _handle_rule_selection() takes the node id from here.
    selection = id;
    // Fixed pages are matched by their whole id first; only what is left is parsed.
    if (const auto it = form_mapping.find(id); it != form_mapping.end()) {
        it->second();
        return;
    }
    // Account and rule ids carry an e-mail address, so an id without "@" has no page here and the
    // click ends.
    if (!id.contains(QLatin1Char('@')))
        return;
    const WizardNode node = parse_iid(id.toStdString());
    if (node.type != WizardNode::Type::Account && node.type != WizardNode::Type::Rule)
        return;
    // The open account form is written back before another node's values
    // are loaded into it (edits survive a visit to a rule of the same account too).
    if (current_email_selected())
        _save_current_email_data();
    // The address becomes the selected one even if no account is stored for it; the form is loaded
    // only when there is one.
    set_email_selected(node.email);
    if (!has_email_account(node.email))
        return;
    set_email_account_form(node.email, false);
    if (node.type == WizardNode::Type::Account)
        _handle_account_selection(node.email);
    else
        _handle_rule_selection(node.rule_id, node.email);
}

void JsonReaderRegisterBaseView::_handle_rule_selection(const std::string& rule_id, const std::string& address)
{
    const QString node = selection.value_or(QString());
    // Three rules have a page. Any other id changes nothing, though the account's form has been
    // loaded by then.
    if (rule_id == WizardNodeIds::MAILBOXES_SELECTION_RULE)
        set_mailboxes_selection_rule_form(node, address);
    else if (rule_id == WizardNodeIds::DTE_TYPES_PURCHASES)
        set_dte_types_selection_rule_form(node, address, "purchases");
    else if (rule_id == WizardNodeIds::DTE_TYPES_SALES)
        set_dte_types_selection_rule_form(node, address, "sales");
}

void JsonReaderRegisterBaseView::treeview_assistant_double_left_click(const QString& id)
{
    // Nodes without an entry in form_mapping_actions ignore the double click.
    const auto it = form_mapping_actions.find(id);
    if (it == form_mapping_actions.end())
        return;
    it->second();
    if (label_btn_delete_email_account)
        label_btn_delete_email_account->hide();
}

// --- checks

bool JsonReaderRegisterBaseView::validate_numeric_input(const QString& text, bool zero_allowed, bool empty_allowed)
{
    if (text.isEmpty())
        return empty_allowed;
    // Compared with "0" to "9" directly, so digits of other scripts fail, as do signs, spaces and
    // decimal points.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    if (zero_allowed)
        return true;
    // Leading zeros do not matter here: "007" is 7 and passes, "000" is 0 and fails.
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return !ok || value > 0;  // digits too many for a number are still above 0
}

void JsonReaderRegisterBaseView::clear_fields()
{
    for (const char* name : {"address"})
        location_form.set_text(QString::fromLatin1(name), QString());
    // Before the cascade is set up there are no lists to reset, and only the address is cleared.
    if (location_cascade.is_set_up()) {
        location_cascade.select_country("");
        _render_location();
    }
}

// --- location

std::vector<JsonReaderRegisterBaseView::FieldDefinition> JsonReaderRegisterBaseView::location_entry_definitions() const
{
    QStringList countries;
    for (std::string_view name : Catalogos::PAISES)
        countries << q(name);
    std::vector<FieldDefinition> defs;
    FieldDefinition country(tr_key("country"), QStringLiteral("country"), QStringLiteral("combobox"));
    country.values = countries;
    defs.push_back(country);
    // These three lists start without values; _render_location() fills them from the cascade once
    // a country is known.
    for (const char* level : {"department", "municipality", "district"})
        defs.emplace_back(tr_key(level), QString::fromLatin1(level), QStringLiteral("combobox"));
    defs.emplace_back(tr_key("address"), QStringLiteral("address"));
    return defs;
}

void JsonReaderRegisterBaseView::_setup_location_comboboxes(const Form& form)
{
    // The names must match those in location_entry_definitions(). A form without a country list
    // gets no cascade at all, while any of the lower three may be missing.
    combobox_country = form.combobox(QStringLiteral("country"));
    combobox_department = form.combobox(QStringLiteral("department"));
    combobox_municipality = form.combobox(QStringLiteral("municipality"));
    combobox_district = form.combobox(QStringLiteral("district"));
    if (!combobox_country)
        return;
    for (QComboBox* box : {combobox_country.data(), combobox_department.data(), combobox_municipality.data(),
                           combobox_district.data()})
        if (box)
            box->setEditable(false);
    // Starts from a fresh cascade, so choices made in an earlier form do not carry over.
    location_cascade = LocationCascade();
    location_cascade.select_country(combobox_country->currentText().toStdString(), false);
    location_cascade.setup();
    // activated comes from the user's choice and not from setCurrentIndex(), so redrawing the
    // lists does not call back into the cascade.
    QObject::connect(combobox_country, &QComboBox::activated, combobox_country, [this](int) {
        location_cascade.select_country(combobox_country->currentText().toStdString(), true);
        _render_location();
    });
    if (combobox_department)
        QObject::connect(combobox_department, &QComboBox::activated, combobox_department, [this](int) {
            location_cascade.select_department(combobox_department->currentText().toStdString(), true);
            _render_location();
        });
    if (combobox_municipality)
        QObject::connect(combobox_municipality, &QComboBox::activated, combobox_municipality, [this](int) {
            location_cascade.select_municipality(combobox_municipality->currentText().toStdString(), true);
            _render_location();
        });
    if (combobox_district)
        QObject::connect(combobox_district, &QComboBox::activated, combobox_district, [this](int) {
            // The district is the last level, with no list below it to refill, so nothing is
            // redrawn.
            location_cascade.select_district(combobox_district->currentText().toStdString());
        });
    _render_location();
}

void JsonReaderRegisterBaseView::_render_location()
{
    auto fill = [](QComboBox* box, const std::vector<std::string>& choices, const std::string& value, bool enabled) {
        if (!box)
            return;
        // Clearing and refilling would otherwise emit index changes for states that are only
        // passing.
        const QSignalBlocker block(box);
        box->clear();
        for (const std::string& choice : choices)
            box->addItem(QString::fromStdString(choice));
        // Adding the first item selects it, so an empty value has to be set back to no selection.
        // A value missing from the choices ends the same way, as findText() returns -1.
        box->setCurrentIndex(value.empty() ? -1 : box->findText(QString::fromStdString(value)));
        box->setEnabled(enabled);
    };
    if (combobox_country) {
        const QSignalBlocker block(combobox_country);
        const QString country = QString::fromStdString(location_cascade.country());
        int index = combobox_country->findText(country);
        // A country outside the list, such as one from loaded data, is appended so that it can be
        // shown: in a list of five it becomes index 5. An empty country just clears the selection.
        if (index < 0 && !country.isEmpty()) {
            combobox_country->addItem(country);
            index = combobox_country->count() - 1;
        }
        combobox_country->setCurrentIndex(index);
    }
    // The three lower lists are enabled or disabled together, whether or not they have choices.
    const bool enabled = location_cascade.territory_enabled();
    fill(combobox_department, location_cascade.department().choices, location_cascade.department().value, enabled);
    fill(combobox_municipality, location_cascade.municipality().choices, location_cascade.municipality().value, enabled);
    fill(combobox_district, location_cascade.district().choices, location_cascade.district().value, enabled);
}

void JsonReaderRegisterBaseView::apply_location_data(const Json& payload)
{
    // An empty payload, or one that is not an object, leaves the present location untouched.
    if (!payload.is_object() || payload.empty())
        return;
    // The cascade takes in the levels and returns the address, which is kept in the form's own
    // field; the lists are redrawn after that.
    const std::string address = location_cascade.apply_location_data(payload);
    location_form.set_text(QStringLiteral("address"), QString::fromStdString(address));
    _render_location();
}

Json JsonReaderRegisterBaseView::get_location_payload() const
{
    // The address is read from the field at the time of the call, or is empty when the form has
    // not been built; the levels come from the cascade, not from the lists.
    const QString address = location_form.frame ? location_form.text(QStringLiteral("address")) : QString();
    return location_cascade.get_location_payload(address.toStdString());
}

}  // namespace merovan
