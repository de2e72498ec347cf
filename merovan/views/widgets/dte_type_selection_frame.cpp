#include "merovan/views/widgets/dte_type_selection_frame.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

#include "merovan/models/dte/dte_catalog_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_utils.h"

namespace merovan {

namespace {

constexpr int CODE_ROLE = Qt::UserRole + 1;

}  // namespace

DteTypeSelectionFrame::DteTypeSelectionFrame(QWidget* parent, Session& session_ref,
                                             std::shared_ptr<TranslationsModel> translations, QString title_text,
                                             QString info, Options options)
    : QFrame(parent),
      session(session_ref),
      translation_model(std::move(translations)),
      title(std::move(title_text)),
      info_text(std::move(info)),
      bootstyle(options.bootstyle.isEmpty() ? QStringLiteral("primary") : options.bootstyle),
      on_change(std::move(options.on_change)),
      allow_clear_all(options.allow_clear_all)
{
    setObjectName(QStringLiteral("dte_type_selection_frame"));
    default_selection = options.default_selection && options.default_selection->is_object()
                            ? *options.default_selection
                            : DteCatalogModel::dte_types_default_selection();
    if (options.item_codes) {
        item_codes = *options.item_codes;
    } else if (!default_selection.empty()) {
        for (const auto& [code, value] : default_selection.items())
            item_codes << QString::fromStdString(code);
    } else {
        for (const CodeEntry& entry : DOC_TYPE.entries())
            item_codes << QString::fromUtf8(entry.code.data(), static_cast<qsizetype>(entry.code.size()));
    }
    selected_translation = translation_model->text("selected_option");
    not_selected_translation = QStringLiteral("No ") + selected_translation;

    FontManager& fonts = session.font_manager();
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 3);
    grid->setRowStretch(2, 1);
    grid->setRowStretch(3, 0);

    auto* title_label = new QLabel(title, this);
    title_label->setObjectName(QStringLiteral("dte_type_selection_title"));
    title_label->setFont(fonts.get_title_font());
    auto* title_box = new QVBoxLayout();
    title_box->setContentsMargins(0, 10, 0, 10);
    title_box->addWidget(title_label);
    grid->addLayout(title_box, 0, 0, 1, 2);

    _build_tree(grid);
    _build_info_frame(grid, fonts);
    _build_buttons(grid, options.action_buttons);

    load_selection(default_selection);
}

void DteTypeSelectionFrame::_build_tree(QGridLayout* grid)
{
    treeview = new QTreeWidget(this);
    treeview->setObjectName(QStringLiteral("dte_type_selection_tree"));
    treeview->setColumnCount(3);
    treeview->setHeaderLabels(
        {translation_model->text("code"), translation_model->text("type"), translation_model->text("status")});
    treeview->setRootIsDecorated(false);
    treeview->setUniformRowHeights(true);
    treeview->setSelectionMode(QAbstractItemView::NoSelection);
    treeview->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    treeview->header()->setDefaultAlignment(Qt::AlignCenter);
    treeview->header()->setSectionResizeMode(QHeaderView::Stretch);
    treeview->header()->setMinimumSectionSize(60);
    treeview->setColumnWidth(0, 120);
    treeview->setColumnWidth(1, 260);
    treeview->setColumnWidth(2, 120);
    treeview->setMinimumWidth(120 + 260 + 120 / 2);
    ThemeManager::apply_style(treeview, bootstyle.toStdString());
    treeview->viewport()->installEventFilter(this);
    auto* tree_box = new QVBoxLayout();
    tree_box->setContentsMargins(5, 10, 5, 10);
    tree_box->addWidget(treeview);
    grid->addLayout(tree_box, 1, 0, 1, 2);
}

void DteTypeSelectionFrame::_build_info_frame(QGridLayout* grid, FontManager& fonts)
{
    info_frame = new QGroupBox(translation_model->text("information"), this);
    info_frame->setObjectName(QStringLiteral("dte_type_selection_info"));
    // The theme layer's labelled frame: border and title in the style's colour, the background left alone.
    const QString info_color = WidgetUtils::style_color(QStringLiteral("info"));
    info_frame->setStyleSheet(
        QStringLiteral("QGroupBox#dte_type_selection_info { border: 1px solid %1; border-radius: 3px; "
                       "margin-top: 1.2em; padding-top: 4px; }"
                       "QGroupBox#dte_type_selection_info::title { subcontrol-origin: margin; "
                       "left: 8px; padding: 0 4px; color: %1; }")
            .arg(info_color));
    auto* info_box = new QVBoxLayout(info_frame);
    info_box->setContentsMargins(10, 10, 10, 10);
    info_label = new QLabel(info_text, info_frame);
    info_label->setObjectName(QStringLiteral("dte_type_selection_info_text"));
    info_label->setFont(fonts.get_body_font());
    info_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    info_label->setWordWrap(true);
    info_box->addWidget(info_label);
    info_frame->installEventFilter(this);
    grid->addWidget(info_frame, 2, 0, 1, 2);
}

// The given action buttons, else "select all" and (when allowed) "clear all".
void DteTypeSelectionFrame::_build_buttons(QGridLayout* grid, std::optional<std::vector<ActionButton>>& action_buttons)
{
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 10, 0, 10);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto add_button = [&](const QString& text, std::function<void()> command, const QString& style) {
        auto* button = new QPushButton(text, this);
        button->setCursor(Qt::PointingHandCursor);
        ThemeManager::apply_style(button, (style.isEmpty() ? QStringLiteral("secondary") : style).toStdString());
        connect(button, &QPushButton::clicked, this, [command = std::move(command)] {
            if (command)
                command();
        });
        buttons->addWidget(button);
    };
    if (action_buttons) {
        for (ActionButton& b : *action_buttons)
            add_button(b.text, std::move(b.command), b.bootstyle);
    } else {
        add_button(
            translation_model->text("select_all"), [this] { set_all(true); }, QStringLiteral("success"));
        if (allow_clear_all)
            add_button(
                translation_model->text("clear_all"), [this] { set_all(false); }, QStringLiteral("danger"));
    }
    buttons->addStretch(1);
    grid->addLayout(buttons, 3, 0, 1, 2);
}

DteTypeSelectionFrame::~DteTypeSelectionFrame() = default;

int DteTypeSelectionFrame::as_flag(const Json& value, int fallback)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.get<long long>() != 0 ? 1 : 0;
    if (value.is_number())
        return static_cast<long long>(value.get<double>()) != 0 ? 1 : 0;
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        long long number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error == std::errc() && end == text.data() + text.size())
            return number != 0 ? 1 : 0;
    }
    return fallback;
}

void DteTypeSelectionFrame::load_selection(const std::optional<Json>& selection)
{
    current_selection = Json::object();
    for (const auto& [code, value] : default_selection.items())
        current_selection[code] = as_flag(value, 1);
    if (selection && selection->is_object())
        for (const auto& [code, value] : selection->items())
            current_selection[code] =
                as_flag(value, JsonUtils::find(current_selection, code) ? current_selection[code].get<int>() : 0);
    _refresh_rows();
}

QTreeWidgetItem* DteTypeSelectionFrame::row_of(const QString& code) const
{
    for (int i = 0; i < treeview->topLevelItemCount(); ++i)
        if (treeview->topLevelItem(i)->data(0, CODE_ROLE).toString() == code)
            return treeview->topLevelItem(i);
    return nullptr;
}

void DteTypeSelectionFrame::_draw_row(const QString& code)
{
    const Json* value = JsonUtils::find(current_selection, code.toStdString());
    const bool selected = value && value->is_number_integer() && value->get<int>() == 1;
    const auto name = DOC_TYPE.find(code.toStdString());
    QTreeWidgetItem* row = row_of(code);
    if (!row) {
        row = new QTreeWidgetItem(treeview);
        row->setData(0, CODE_ROLE, code);
        row->setTextAlignment(2, Qt::AlignCenter);
        row->setSizeHint(0, QSize(0, treeview->fontMetrics().height() + 10));
    }
    row->setText(0, QString::fromUtf8(selected ? MARK_CHECKED : MARK_UNCHECKED) + QLatin1Char(' ') + code);
    row->setText(1, name ? QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size())) : QString());
    row->setText(2, selected ? selected_translation : not_selected_translation);
}

void DteTypeSelectionFrame::_refresh_rows()
{
    for (const QString& code : item_codes)
        _draw_row(code);
}

void DteTypeSelectionFrame::toggle_item(const QString& code)
{
    const std::string key = code.toStdString();
    int current = 1;
    if (const Json* value = JsonUtils::find(current_selection, key))
        current = as_flag(*value, 1);
    else if (const Json* fallback = JsonUtils::find(default_selection, key))
        current = as_flag(*fallback, 1);
    current_selection[key] = current == 1 ? 0 : 1;
    _draw_row(code);
    _notify();
}

void DteTypeSelectionFrame::set_all(bool selected)
{
    for (const QString& code : item_codes)
        current_selection[code.toStdString()] = selected ? 1 : 0;
    _refresh_rows();
    _notify();
}

Json DteTypeSelectionFrame::get_selection() const
{
    Json out = Json::object();
    for (const QString& code : item_codes) {
        const Json* value = JsonUtils::find(current_selection, code.toStdString());
        out[code.toStdString()] = value ? as_flag(*value, 0) : 0;
    }
    return out;
}

void DteTypeSelectionFrame::_notify()
{
    if (on_change) {
        auto callback = on_change;
        callback(get_selection());
    }
}

bool DteTypeSelectionFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (treeview && watched == treeview->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            if (QTreeWidgetItem* row = treeview->itemAt(mouse->position().toPoint()))
                toggle_item(row->data(0, CODE_ROLE).toString());
        }
    } else if (watched == info_frame && event->type() == QEvent::Resize && info_label) {
        info_label->setFixedWidth(std::max(220, info_frame->width() - 24));
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace merovan
