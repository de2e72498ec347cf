#include "merovan/views/annex/json_reader_annexes_view.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "merovan/models/annex/annex_csv_import.h"
#include "merovan/models/annex/taxes_annex_metadata_model.h"
#include "merovan/models/annex/taxes_annexes_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/base/taxes_annexes_date_format.h"
#include "merovan/utils/base/text_format_utils.h"
#include "merovan/utils/base/worker_registry.h"
#include "merovan/utils/platform/desktop_file_utils.h"
#include "merovan/views/annex/annex_sheet_view.h"
#include "merovan/views/annex/sheet_item_delegate.h"
#include "merovan/views/annex/sheet_table_model.h"
#include "merovan/views/annex/sheet_undo_commands.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/platform_keyboard_manager.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_annexes_view")

const QString kProgressTitle = QStringLiteral("Merovan");
constexpr int kExpandRows = SheetModel::AUTO_EXPAND_ROWS;

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string s(const QString& text)
{
    return text.toStdString();
}

std::string fmt(const QString& text, TextFormatUtils::NamedValues values)
{
    return TextFormatUtils::format(s(text), values);
}

QString join_rows(const std::vector<int>& rows)
{
    QStringList parts;
    for (int r : rows)
        parts << QString::number(r + 1);
    return parts.join(QStringLiteral(", "));
}

// The catalogue of the root window the editor was opened from, else the
// built-in Spanish texts.
TextLookup find_texts(QWidget* root)
{
    for (QWidget* w = root; w; w = w->parentWidget())
        if (auto* context = qobject_cast<RootWindowContext*>(w); context && context->translation_model) {
            std::shared_ptr<TranslationsModel> model = context->translation_model;
            return [model](std::string_view key) { return model->get_translation(key); };
        }
    return [](std::string_view key) {
        const Json& texts = TranslationsModel::builtin_catalogue()["es"];
        const auto it = texts.find(std::string(key));
        return it == texts.end() ? std::string(key) : it->get<std::string>();
    };
}

bool is_navigation_key(int key)
{
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Backspace:
    case Qt::Key_Escape:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

bool printable(const QKeyEvent* key)
{
    const QString t = key->text();
    return !t.isEmpty() && t.at(0).isPrint();
}

bool plain(const QKeyEvent* key)
{
    return (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The cursor just after the n-th digit of the text (start for none, end past the last).
int cursor_from_digit_count(const QString& text, int digits)
{
    if (digits <= 0)
        return 0;
    int seen = 0;
    for (int i = 0; i < text.size(); ++i)
        if (text.at(i).isDigit() && ++seen == digits)
            return i + 1;
    return static_cast<int>(text.size());
}

}  // namespace

JsonReaderAnnexesView::JsonReaderAnnexesView(QWidget* root, Session& session_, AnnexEditorRequest request,
                                             AnnexEditorSeams seams)
    : BaseGeometryMixin(&session_),
      session(session_),
      annex_model(std::move(request.annex_model)),
      business_id(std::move(request.business_id)),
      year(std::move(request.year)),
      month(std::move(request.month)),
      annex(std::move(request.annex)),
      title(std::move(request.title)),
      service_key(std::move(request.service_key)),
      apply_predictive_preload(request.apply_predictive_preload),
      predictive_preload_context(std::move(request.predictive_preload_context)),
      taxpayer_name(std::move(request.taxpayer_name)),
      theme(std::move(request.theme)),
      seams_(std::move(seams)),
      predictions_(annex, annex_model ? annex_model->business_provider_id() : 0, taxpayer_name)
{
    if (!annex_model || request.preloaded_sheet_data.headers.empty())
        throw std::invalid_argument("JsonReaderAnnexesView requires preloaded_sheet_data");
    preloaded_sheet_data_ = std::move(request.preloaded_sheet_data);
    category = annex_model->category();
    types_annex = AnnexKindTable::document_types(annex);
    texts_ = seams_.texts ? seams_.texts : find_texts(root);
    if (!seams_.open_file)
        seams_.open_file = [](const QString& path) { DesktopFileUtils::open_file(path); };
    if (!seams_.metadata_model_factory)
        seams_.metadata_model_factory = [](const ModelContext& context, const BigInt& id) {
            return std::make_shared<TaxesAnnexMetadataModel>(context, id);
        };
    if (!seams_.fill_predictions)
        seams_.fill_predictions = [](const AnnexSheetPredictions& p, AnnexRows rows,
                                     const AnnexSheetPredictions::Job& job, const TaxesAnnexMetadataModel& metadata) {
            return p.fill_rows(std::move(rows), job, metadata);
        };
    annexes_metadata_model = seams_.metadata_model_factory(annex_model->context(), business_id);
    sheet_model_ = std::make_unique<SheetModel>(annex, category, preloaded_sheet_data_->headers,
                                                annex_model->context().clock);
    build_widgets(root);
    sheet_load_data();
}

JsonReaderAnnexesView::~JsonReaderAnnexesView()
{
    hide_progress_window(progress_);
    // The table model goes with the window; the sheet outlives neither.
    if (table_model_)
        sheet_model_->set_listener(nullptr);
}

void JsonReaderAnnexesView::on_close()
{
    hide_progress_window(progress_);
    progress_ = {};
}

QString JsonReaderAnnexesView::text(std::string_view key) const
{
    return q(texts_(key));
}

void JsonReaderAnnexesView::later(std::function<void()> fn)
{
    // Once idle, and only while the window is open: its widgets go before this object does.
    QTimer::singleShot(0, this, [this, fn = std::move(fn)] {
        if (window())
            fn();
    });
}

QLineEdit* JsonReaderAnnexesView::open_editor_line() const
{
    if (auto* combo = qobject_cast<QComboBox*>(open_editor_.data()))
        return combo->lineEdit();
    return qobject_cast<QLineEdit*>(open_editor_.data());
}

// --- Widgets ---------------------------------------------------------------------

void JsonReaderAnnexesView::build_widgets(QWidget* root)
{
    auto* window = new QWidget(root, Qt::Window);
    window->setObjectName(QStringLiteral("json_reader_annexes_view"));
    window->setWindowTitle(text("f07_tax_annexes"));
    adopt_window(window);

    auto* grid = new QGridLayout(window);
    grid->setContentsMargins(8, 8, 8, 8);
    for (int c = 0; c < 3; ++c)
        grid->setColumnStretch(c, 1);

    auto* header = new QWidget(window);
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(5, 5, 5, 5);
    title_label_ = new QLabel(q(title + " | " + year + "-" + month + " | (" + business_id.to_string() + ")"), header);
    title_label_->setObjectName(QStringLiteral("annex_title"));
    title_label_->setFont(session.font_manager().get_font("xxlarge"));
    title_label_->setAlignment(Qt::AlignCenter);
    header_layout->addWidget(title_label_);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(5, 5, 5, 5);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    auto add_button = [&](const QString& label, const char* style, bool last = false) {
        auto* b = new QPushButton(label, header);
        if (style)
            ThemeManager::apply_style(b, style);
        buttons->addWidget(b);
        buttons->addSpacing(last ? 5 : 10);
        return b;
    };
    btn_generate_csv_ = add_button(text("generate") + QStringLiteral(" CSV"), nullptr);
    btn_generate_excel_ = add_button(text("generate") + QStringLiteral(" Excel"), nullptr);
    btn_load_csv_ = add_button(text("load_csv"), "info");
    btn_add_row_ = add_button(text("add_row_button"), "success");
    btn_remove_row_ = add_button(text("remove_row_button"), "danger");
    btn_help_ = add_button(QStringLiteral("ℹ️"), "warning", true);
    btn_help_->setFixedWidth(btn_help_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 3 + 24);
    buttons->addStretch(1);
    header_layout->addLayout(buttons);
    grid->addWidget(header, 0, 0, 1, 3);

    sheet_ = new AnnexSheetView(*this, window);
    sheet_->setObjectName(QStringLiteral("annex_sheet"));
    table_model_ = new SheetTableModel(*sheet_model_, sheet_);
    table_model_->set_commit_handler(
        [this](int row, int column, const QString& value) { return commit_cell_edit(row, column, value); });
    sheet_->setModel(table_model_);
    delegate_ = new SheetItemDelegate(*sheet_model_, *this, sheet_);
    sheet_->setItemDelegate(delegate_);
    undo_stack_ = new QUndoStack(this);
    grid->addWidget(sheet_, 1, 0, 1, 3);
    grid->setRowStretch(1, 1);
    apply_grid_theme();

    connect(sheet_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { on_current_changed(current); });
    connect(btn_generate_csv_, &QPushButton::clicked, this, [this] { generate_annexes("csv"); });
    connect(btn_generate_excel_, &QPushButton::clicked, this, [this] { generate_annexes("xlsx"); });
    connect(btn_load_csv_, &QPushButton::clicked, this, [this] { load_csv_annex(); });
    connect(btn_add_row_, &QPushButton::clicked, this, [this] { add_new_row(); });
    connect(btn_remove_row_, &QPushButton::clicked, this, [this] { remove_selected_rows(); });
    connect(btn_help_, &QPushButton::clicked, this, [this] { show_sheet_help(); });

    try {
        set_geometry_position(window, "full");
    } catch (const std::exception& ex) {
        qCWarning(lc).noquote() << "The annex editor could not be placed:" << QString::fromUtf8(ex.what());
        window->resize(1200, 800);
        window->show();
    }
}

void JsonReaderAnnexesView::apply_grid_theme()
{
    const Json* style = JsonUtils::find(theme, "style");
    const Json* name = JsonUtils::find(theme, "name");
    if (const Json* nested = JsonUtils::find(theme, "theme"); nested && nested->is_object()) {
        style = JsonUtils::find(*nested, "style");
        name = JsonUtils::find(*nested, "name");
    }
    const bool dark = style && style->is_string() && style->get<std::string>() == "dark";
    std::string grid_theme;
    if (dark) {
        grid_theme = "darkly";
        if (name && name->is_string() && ThemeManager::theme_type(name->get<std::string>()) == "dark")
            grid_theme = name->get<std::string>();
        ThemeManager::apply_theme(sheet_, grid_theme);
    }
    const ThemeColors colors = dark ? ThemeManager::colors(grid_theme).value_or(ThemeManager::current_colors())
                                    : ThemeManager::current_colors();
    sheet_->setProperty("annex_dark", dark);
    // Locked cells a shade off the cells' own background, lighter on a dark grid.
    const QColor base = sheet_->palette().color(QPalette::Base);
    const QColor text = sheet_->palette().color(QPalette::Text);
    table_model_->set_read_only_colors(dark ? mix_colors(text, base, 0.12) : mix_colors(colors.secondary, base, 0.22),
                                       text);
}

// --- Loading and rows ------------------------------------------------------------

void JsonReaderAnnexesView::sheet_load_data()
{
    AnnexRows rows = std::move(preloaded_sheet_data_->rows);
    preloaded_sheet_data_.reset();
    if (std::optional<AnnexRows> now = apply_predictive_metadata(std::move(rows)))
        _apply_sheet_data(std::move(*now));
}

SheetModel::ApplyReport JsonReaderAnnexesView::_apply_sheet_data(AnnexRows rows)
{
    if (open_editor_)
        sheet_->cancel_editor(open_editor_);
    undo_stack_->clear();  // the steps refer to rows that are gone
    const SheetModel::ApplyReport report = sheet_model_->apply_sheet_data(std::move(rows));
    sheet_->horizontalHeader()->setVisible(true);
    for (int c = 0; c < sheet_model_->column_count(); ++c) {
        sheet_->setColumnWidth(c, sheet_model_->column_width(c));
        sheet_->setColumnHidden(c, sheet_model_->is_hidden_column(c));
    }
    if (report.started_empty)
        later([this] {
            if (sheet_model_->row_count() > 0)
                _select_and_see_cell(0, 0);
        });
    return report;
}

void JsonReaderAnnexesView::add_new_row()
{
    try {
        commit_open_editor();
        const int row = sheet_model_->append_rows(1, true);
        later([this, row] {
            if (row < sheet_model_->row_count())
                _select_and_see_cell(row, 0);
        });
    } catch (const std::exception& ex) {
        qCCritical(lc).noquote() << "Error adding new row: " + QString::fromUtf8(ex.what());
    }
}

std::vector<int> JsonReaderAnnexesView::selected_rows() const
{
    std::set<int> rows;
    for (const QModelIndex& index : sheet_->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

void JsonReaderAnnexesView::remove_selected_rows()
{
    try {
        commit_open_editor();
        std::vector<int> rows = selected_rows();
        if (rows.empty() && sheet_->currentIndex().isValid())
            rows.push_back(sheet_->currentIndex().row());
        if (rows.empty()) {
            MessageBoxUtils::show_warning(text("delete_row_title"), text("delete_row_select_warning"), window());
            return;
        }
        undo_stack_->push(SheetRowsCommand::remove(*sheet_model_, rows, text("delete_rows")));
    } catch (const std::exception& ex) {
        qCCritical(lc).noquote() << "Error removing rows:" << QString::fromUtf8(ex.what());
    }
}

void JsonReaderAnnexesView::_check_and_expand_rows(std::optional<int> row)
{
    if (skip_next_auto_expansion_) {
        skip_next_auto_expansion_ = false;
        return;
    }
    int current = -1;
    if (row)
        current = *row;
    else if (sheet_->currentIndex().isValid())
        current = sheet_->currentIndex().row();
    else if (const auto rows = selected_rows(); !rows.empty())
        current = rows.back();
    if (current < 0 || current != sheet_model_->row_count() - 1)
        return;
    sheet_model_->append_rows(kExpandRows);
    qCDebug(lc) << "Sheet expanded by" << kExpandRows << "rows to" << sheet_model_->row_count();
}

void JsonReaderAnnexesView::on_current_changed(const QModelIndex& current)
{
    if (selecting_ || !current.isValid())
        return;
    _check_and_expand_rows(current.row());
}

QString JsonReaderAnnexesView::sheet_help_text() const
{
    const QString m = PlatformKeyboardManager::get_modifier_symbol();
    auto t = [this](const char* key) { return text(key); };
    const QString item = QStringLiteral("• ");
    QStringList lines = {
        t("editor_features"),
        QString(),
        QStringLiteral("📋 ") + t("navigation") + QStringLiteral(":"),
        item + t("arrows_navigate_cells"),
        item + QStringLiteral("Tab / Enter: ") + t("next_cell") + QStringLiteral(" | Shift+Tab: ") + t("previous_cell"),
        item + m + QStringLiteral("+↓: ") + t("ctrl_down_add_5_rows"),
        item + t("down_last_row_appends"),
        QString(),
        QStringLiteral("✂️ ") + t("copy_paste") + QStringLiteral(":"),
        item + m + QStringLiteral("+C / ") + m + QStringLiteral("+V: ") + t("copy_selected_cells") +
            QStringLiteral(" / ") + t("paste_multiple_cells"),
        item + m + QStringLiteral("+X: ") + t("cut"),
        item + m + QStringLiteral("+Z: ") + t("undo") + QStringLiteral(" | ") + m + QStringLiteral("+Y: ") + t("redo"),
        QString(),
        QStringLiteral("🎯 ") + t("selection") + QStringLiteral(":"),
        item + t("click_drag_select_range"),
        item + m + QStringLiteral("+") + t("click") + QStringLiteral(": ") + t("select_multiple_cells"),
        item + m + QStringLiteral("+A: ") + t("select_all"),
        QString(),
        QStringLiteral("⚙️ ") + t("editing") + QStringLiteral(":"),
        item + t("single_click_select_edit"),
        item + QStringLiteral("Esc: ") + t("cancel_edit"),
        item + t("dropdown_up_down_cycle"),
        item + t("dropdown_type_to_search"),
        QString(),
        QStringLiteral("➕ ") + t("add_delete_rows_section") + QStringLiteral(":"),
        item + t("add_row_button_hint"),
        item + t("down_last_row_appends"),
        item + t("right_click_row_insert_delete"),
        QString(),
        QStringLiteral("💾 ") + t("data") + QStringLiteral(":"),
        QStringLiteral("⚠️ ") + t("changes_not_auto_saved"),
        QStringLiteral("✅ ") + t("use_export_buttons"),
        QString(),
        QStringLiteral("📝 ") + t("physical_documents_section") + QStringLiteral(":"),
        item + t("physical_docs_classes_1_3"),
        item + t("physical_docs_auto_validation"),
        item + t("physical_docs_class_4_dte"),
    };
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            lines[i] = QString(8, QLatin1Char(' ')) + lines[i];
    return lines.join(QLatin1Char('\n'));
}

void JsonReaderAnnexesView::show_sheet_help()
{
    QDialog dialog(window());
    dialog.setObjectName(QStringLiteral("annex_help"));
    dialog.setWindowTitle(text("help"));
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* help = new QTextEdit(&dialog);
    help->setReadOnly(true);
    help->setLineWrapMode(QTextEdit::WidgetWidth);
    help->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    help->setPlainText(sheet_help_text());
    layout->addWidget(help, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ThemeManager::apply_style(ok, "primary");
    ok->setMinimumWidth(ok->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10 + 16);
    ok->setDefault(true);
    row->addWidget(ok);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    try {
        set_geometry_position(&dialog, HELP_WIDTH, HELP_HEIGHT);
    } catch (const std::exception&) {
        dialog.resize(HELP_WIDTH, HELP_HEIGHT);
    }
    ok->setFocus();
    dialog.exec();  // Escape and Return close it too
}

// --- Editing and navigation ------------------------------------------------------

void JsonReaderAnnexesView::push_cell_edits(SheetEdits values, std::set<SheetCellRef> replaced, const QString& label)
{
    undo_stack_->push(new SheetCellsCommand(
        *sheet_model_, std::move(values), std::move(replaced),
        [this](SheetEdits& edited, const std::set<SheetCellRef>& dates) { validate_edits(edited, dates); }, label));
}

bool JsonReaderAnnexesView::commit_cell_edit(int row, int column, const QString& value)
{
    if (row < 0 || row >= sheet_model_->row_count() || column < 0 || column >= sheet_model_->column_count())
        return false;
    const SheetModel::EditCoercion coerced = sheet_model_->coerce_edit(row, column, s(value));
    if (!coerced.value)
        return false;  // refused: the cell keeps its value
    if (AnnexCellUtils::text(*coerced.value) != sheet_model_->text(row, column) || coerced.date_replaced) {
        std::set<SheetCellRef> replaced;
        if (coerced.date_replaced)
            replaced.insert({row, column});
        push_cell_edits({{{row, column}, *coerced.value}}, std::move(replaced), text("editing"));
    }
    _navigate_down_after_edit(row, column);
    _check_and_expand_rows(row);
    return true;
}

void JsonReaderAnnexesView::_navigate_down_after_edit(int row, int column)
{
    if (skip_next_move_down_) {
        skip_next_move_down_ = false;
        editing_cell_.reset();
        return;
    }
    try {
        const SheetCellRef cell = editing_cell_.value_or(SheetCellRef{row, column});
        editing_cell_.reset();
        if (_is_last_cell(cell.row, cell.column)) {
            const int row = sheet_model_->append_rows(1);
            skip_next_auto_expansion_ = true;
            later([this, cell, row] {
                const QModelIndex current = sheet_->currentIndex();
                if (current.isValid() && (current.row() != cell.row || current.column() != cell.column))
                    return;  // the click that ended the edit chose another cell
                if (row < sheet_model_->row_count())
                    _select_and_see_cell(row, 0);
            });
            return;
        }
        if (cell.row + 1 >= sheet_model_->row_count())
            return;
        skip_next_auto_expansion_ = true;
        // After the editor has closed; a click elsewhere (the commit's cause) wins.
        later([this, cell] {
            const QModelIndex current = sheet_->currentIndex();
            if (current.isValid() && (current.row() != cell.row || current.column() != cell.column))
                return;
            select_cell(cell.row + 1, cell.column, true, false);
            schedule_focus_restore();
        });
    } catch (const std::exception& ex) {
        qCDebug(lc).noquote() << "Error navigating down after edit: " + QString::fromUtf8(ex.what());
    }
}

void JsonReaderAnnexesView::commit_open_editor()
{
    if (!open_editor_)
        return;
    skip_next_move_down_ = true;
    skip_next_auto_expansion_ = true;
    sheet_->commit_and_close(open_editor_);
    // A refused value runs no commit handlers: nothing may linger.
    skip_next_move_down_ = false;
    skip_next_auto_expansion_ = false;
}

std::optional<SheetCellRef> JsonReaderAnnexesView::_get_active_cell_coords() const
{
    if (open_editor_ && editing_cell_)
        return editing_cell_;
    const QModelIndex current = sheet_->currentIndex();
    if (current.isValid())
        return SheetCellRef{current.row(), current.column()};
    return std::nullopt;
}

bool JsonReaderAnnexesView::_is_last_cell(int row, int column) const
{
    if (row != sheet_model_->row_count() - 1)
        return false;
    int last = sheet_model_->column_count() - 1;
    for (int c = sheet_model_->column_count() - 1; c >= 0; --c)
        if (!sheet_->isColumnHidden(c)) {
            last = c;
            break;
        }
    return column >= last;
}

void JsonReaderAnnexesView::select_cell(int row, int column, bool keep_horizontal, bool keep_vertical)
{
    if (row < 0 || row >= sheet_model_->row_count() || column < 0 || column >= sheet_model_->column_count())
        return;
    const int h = sheet_->horizontalScrollBar()->value();
    const int v = sheet_->verticalScrollBar()->value();
    const QModelIndex index = table_model_->index(row, column);
    selecting_ = true;
    sheet_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    selecting_ = false;
    sheet_->scrollTo(index);
    if (keep_horizontal)
        sheet_->horizontalScrollBar()->setValue(h);
    if (keep_vertical)
        sheet_->verticalScrollBar()->setValue(v);
}

void JsonReaderAnnexesView::_select_and_see_cell(int row, int column)
{
    select_cell(row, column);
    last_clicked_cell_ = SheetCellRef{row, column};
    schedule_focus_restore();
}

void JsonReaderAnnexesView::schedule_focus_restore()
{
    later([this] { _restore_sheet_focus(); });
}

void JsonReaderAnnexesView::_restore_sheet_focus()
{
    if (!sheet_ || !window())
        return;
    sheet_->setFocus();
    QWidget* focus = QApplication::focusWidget();
    if (open_editor_ && focus && (focus == open_editor_ || open_editor_->isAncestorOf(focus)))
        sheet_->setFocus();
    focus = QApplication::focusWidget();
    if (focus != sheet_ && focus != sheet_->viewport())
        sheet_->viewport()->setFocus();
}

void JsonReaderAnnexesView::_move_to_next_visible_cell(int row, int column)
{
    std::vector<int> visible;
    for (int c = 0; c < sheet_model_->column_count(); ++c)
        if (!sheet_->isColumnHidden(c))
            visible.push_back(c);
    if (visible.empty())
        return;
    const auto it = std::find(visible.begin(), visible.end(), column);
    if (it == visible.end()) {
        _select_and_see_cell(row, visible.front());
    } else if (std::next(it) != visible.end()) {
        _select_and_see_cell(row, *std::next(it));
    } else if (row + 1 < sheet_model_->row_count()) {
        _select_and_see_cell(row + 1, visible.front());
    } else {
        _append_row_and_focus_first_cell();
    }
}

void JsonReaderAnnexesView::_append_row_and_focus_first_cell()
{
    const int row = sheet_model_->append_rows(1);
    skip_next_auto_expansion_ = true;
    // Later: this may run inside an editor's commit.
    later([this, row] {
        if (row < sheet_model_->row_count())
            _select_and_see_cell(row, 0);
    });
}

void JsonReaderAnnexesView::_handle_tab_navigation()
{
    std::optional<SheetCellRef> cell = open_editor_ ? editing_cell_ : std::nullopt;
    if (!open_editor_)
        editing_cell_.reset();
    if (!cell)
        cell = _get_active_cell_coords();
    if (!cell)
        return;
    const bool last = _is_last_cell(cell->row, cell->column);
    commit_open_editor();
    if (last)
        _append_row_and_focus_first_cell();
    else
        _move_to_next_visible_cell(cell->row, cell->column);
}

void JsonReaderAnnexesView::_handle_shift_tab_navigation()
{
    commit_open_editor();
    const QModelIndex current = sheet_->currentIndex();
    if (!current.isValid())
        return;
    const int column = std::max(0, current.column() - 1);
    select_cell(current.row(), column, false, true);
    last_clicked_cell_ = SheetCellRef{current.row(), column};
    schedule_focus_restore();
}

bool JsonReaderAnnexesView::_is_dropdown_editor_focused() const
{
    if (!open_editor_)
        return false;
    QWidget* focus = QApplication::focusWidget();
    return focus && (focus == open_editor_ || open_editor_->isAncestorOf(focus));
}

bool JsonReaderAnnexesView::_focus_open_dropdown_editor(int row, int column)
{
    try {
        if (open_editor_ && editing_cell_ && editing_cell_->row == row && editing_cell_->column == column) {
            if (QLineEdit* line = open_editor_line())
                line->setFocus();
            return true;
        }
        commit_open_editor();
        select_cell(row, column);
        sheet_->setFocus();
        if (!sheet_->open_editor(table_model_->index(row, column)) || !open_editor_)
            return false;
        if (QLineEdit* line = open_editor_line())
            line->setFocus();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void JsonReaderAnnexesView::_cycle_dropdown_editor_value(int step)
{
    QLineEdit* line = open_editor_line();
    if (!line || !editing_cell_)
        return;
    const int column = editing_cell_->column;
    QString current = line->text().trimmed();
    if (current.isEmpty())
        current = q(sheet_model_->text(editing_cell_->row, column)).trimmed();
    const std::optional<std::string> next = sheet_model_->cycle_option(column, s(current), step);
    if (!next)
        return;
    line->setText(q(*next));
    line->selectAll();
    try {
        if (auto* combo = qobject_cast<QComboBox*>(open_editor_.data()); combo && combo->view()->isVisible())
            combo->view()->setCurrentIndex(combo->model()->index(combo->findText(q(*next)), 0));
    } catch (const std::exception& ex) {
        qCDebug(lc).noquote() << "Drop-down list not updated:" << QString::fromUtf8(ex.what());
    }
}

bool JsonReaderAnnexesView::_handle_down_arrow_navigation()
{
    const auto cell = _get_active_cell_coords();
    if (!cell)
        return false;
    if (sheet_model_->is_dropdown_column(cell->column) && !sheet_model_->is_read_only(cell->row, cell->column)) {
        if (!_is_dropdown_editor_focused() && !_focus_open_dropdown_editor(cell->row, cell->column))
            return true;
        _cycle_dropdown_editor_value(+1);
        return true;
    }
    if (cell->row < sheet_model_->row_count() - 1) {
        if (!open_editor_)
            return false;  // the grid's own move
        commit_open_editor();
        _select_and_see_cell(cell->row + 1, cell->column);
        return true;
    }
    commit_open_editor();
    _append_row_and_focus_first_cell();
    return true;
}

bool JsonReaderAnnexesView::_handle_up_arrow_navigation()
{
    const auto cell = _get_active_cell_coords();
    if (!cell)
        return false;
    if (!sheet_model_->is_dropdown_column(cell->column) || sheet_model_->is_read_only(cell->row, cell->column)) {
        if (!open_editor_)
            return false;
        commit_open_editor();
        if (cell->row > 0)
            _select_and_see_cell(cell->row - 1, cell->column);
        return true;
    }
    if (!_is_dropdown_editor_focused() && !_focus_open_dropdown_editor(cell->row, cell->column))
        return true;
    _cycle_dropdown_editor_value(-1);
    return true;
}

std::optional<bool> JsonReaderAnnexesView::_handle_navigation_key(int key)
{
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        _handle_tab_navigation();
        return true;
    case Qt::Key_Down:
        return _handle_down_arrow_navigation();
    case Qt::Key_Up:
        return _handle_up_arrow_navigation();
    case Qt::Key_Left:
        return _handle_left_arrow_navigation();
    case Qt::Key_Right:
        return _handle_right_arrow_navigation();
    default:
        return std::nullopt;
    }
}

bool JsonReaderAnnexesView::_handle_left_arrow_navigation()
{
    return _step_to_visible_column(-1);
}

bool JsonReaderAnnexesView::_handle_right_arrow_navigation()
{
    return _step_to_visible_column(+1);
}

bool JsonReaderAnnexesView::_step_to_visible_column(int step)
{
    const auto cell = _get_active_cell_coords();
    if (!cell || !sheet_model_->is_dropdown_column(cell->column))
        return false;
    commit_open_editor();
    const int columns = sheet_model_->column_count();
    int target = step < 0 ? std::max(0, cell->column + step) : std::min(columns - 1, cell->column + step);
    if (!sheet_->isColumnHidden(cell->column)) {
        target = cell->column;
        for (int c = cell->column + step; c >= 0 && c < columns; c += step)
            if (!sheet_->isColumnHidden(c)) {
                target = c;
                break;
            }
    }
    _select_and_see_cell(cell->row, target);
    return true;
}

void JsonReaderAnnexesView::_handle_ctrl_down_arrow()
{
    commit_open_editor();
    const QModelIndex current = sheet_->currentIndex();
    if (!current.isValid())
        return;
    const int h = sheet_->horizontalScrollBar()->value();
    const int first = sheet_model_->append_rows(kExpandRows);
    sheet_->scrollTo(table_model_->index(first, current.column()), QAbstractItemView::PositionAtBottom);
    sheet_->horizontalScrollBar()->setValue(h);
}

bool JsonReaderAnnexesView::_handle_dropdown_type_to_search(const QString& typed)
{
    const auto cell = _get_active_cell_coords();
    if (!cell || !sheet_model_->is_dropdown_column(cell->column) ||
        sheet_model_->is_read_only(cell->row, cell->column))
        return false;
    if (!_focus_open_dropdown_editor(cell->row, cell->column))
        return true;
    QLineEdit* line = open_editor_line();
    if (!line)
        return true;
    line->setText(typed);
    line->setCursorPosition(static_cast<int>(typed.size()));
    if (auto* combo = qobject_cast<QComboBox*>(open_editor_.data()); combo && combo->completer()) {
        combo->completer()->setCompletionPrefix(typed);
        combo->completer()->complete();
    }
    return true;
}

// --- Editors ---------------------------------------------------------------------

QString JsonReaderAnnexesView::begin_edit_text(int row, int column)
{
    return q(sheet_model_->begin_edit_text(row, column));
}

void JsonReaderAnnexesView::editor_opened(QWidget* editor, int row, int column)
{
    open_editor_ = editor;
    editing_cell_ = SheetCellRef{row, column};
    QPointer<QWidget> guard(editor);
    const bool dropdown = sheet_model_->is_dropdown_column(column);
    later([this, guard, dropdown] {
        if (!guard || guard != open_editor_)
            return;
        QLineEdit* line = open_editor_line();
        if (!line)
            return;
        line->setTextMargins(2, 3, 2, 3);
        if (dropdown) {
            line->setFocus();
            line->selectAll();
        }
    });
}

void JsonReaderAnnexesView::editor_closed(QWidget* editor)
{
    if (editor == open_editor_)
        open_editor_.clear();
}

bool JsonReaderAnnexesView::restrict_date_keypress(QLineEdit* line, QKeyEvent* key) const
{
    if (is_navigation_key(key->key()) || (key->modifiers() & Qt::ControlModifier) || key->text().isEmpty())
        return false;
    const QChar c = key->text().at(0);
    if (!c.isDigit() && c != QLatin1Char('/'))
        return true;
    if (line->hasSelectedText())
        return false;
    const QString t = line->text();
    if (t.size() >= 10 || TaxesAnnexesDateFormat::is_valid_format(t))
        return true;
    return c.isDigit() && TaxesAnnexesDateFormat::count_digits(t) >= 8;
}

void JsonReaderAnnexesView::autocomplete_date_editor_value(QLineEdit* line, int digits_before_cursor,
                                                           int slashes_before)
{
    const QString before = line->text();
    const QString after = q(SheetModel::normalize_date_input(s(before)));
    if (after == before)
        return;
    line->setText(after);
    if (after.endsWith(QLatin1Char('/')) || after.count(QLatin1Char('/')) > slashes_before || after.size() == 10)
        line->setCursorPosition(static_cast<int>(after.size()));
    else
        line->setCursorPosition(cursor_from_digit_count(after, digits_before_cursor));
}

bool JsonReaderAnnexesView::restrict_dgii_keypress(QLineEdit* line, QKeyEvent* key) const
{
    if (!editing_cell_)
        return false;
    const auto info = sheet_model_->dgii_field_info(editing_cell_->row, editing_cell_->column);
    if (!info || is_navigation_key(key->key()) || (key->modifiers() & Qt::ControlModifier) || !printable(key))
        return false;
    if (info->digits_only && !key->text().at(0).isDigit())
        return true;
    return info->max_length > 0 && !line->hasSelectedText() && line->text().size() >= info->max_length;
}

bool JsonReaderAnnexesView::editor_event(QWidget* editor, QObject* watched, QEvent* event)
{
    if (editor != open_editor_ || !editing_cell_)
        return false;
    const int column = editing_cell_->column;
    QLineEdit* line = open_editor_line();

    // The completer's list: picking with Return, Enter or Tab moves on like the text field does.
    if (auto* combo = qobject_cast<QComboBox*>(editor); combo && combo->completer() &&
                                                        watched == combo->completer()->popup()) {
        if (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            // The list is wider than the cell, and the completer places it by
            // the cell on every keystroke: keep it on the screen.
            QPointer<QAbstractItemView> popup = combo->completer()->popup();
            QTimer::singleShot(0, popup, [popup] {
                if (!popup || !popup->isVisible() || !popup->screen())
                    return;
                const QRect area = popup->screen()->availableGeometry();
                QRect g = popup->geometry();
                if (g.right() > area.right())
                    g.moveRight(area.right());
                if (g.left() < area.left())
                    g.moveLeft(area.left());
                if (g != popup->geometry())
                    popup->move(g.topLeft());
            });
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Tab)
            return false;
        QAbstractItemView* popup = combo->completer()->popup();
        if (const QModelIndex picked = popup->currentIndex(); picked.isValid() && line)
            line->setText(picked.data().toString());
        popup->hide();
        _handle_tab_navigation();
        return true;
    }
    if (watched != line)
        return false;

    if (event->type() == QEvent::KeyRelease && sheet_model_->is_date_column(column)) {
        autocomplete_date_editor_value(line, pending_digits_, pending_slashes_);
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Backtab) {
        _handle_shift_tab_navigation();
        return true;
    }
    if (plain(key))
        if (const std::optional<bool> handled = _handle_navigation_key(key->key()))
            return *handled;
    if (sheet_model_->is_date_column(column)) {
        if (restrict_date_keypress(line, key))
            return true;
        pending_digits_ = TaxesAnnexesDateFormat::count_digits(line->text().left(line->cursorPosition()));
        if (key->text().size() == 1 && key->text().at(0).isDigit())
            ++pending_digits_;
        pending_slashes_ = static_cast<int>(line->text().count(QLatin1Char('/')));
        return false;
    }
    return restrict_dgii_keypress(line, key);
}

// --- The grid's keys, clicks and menu ----------------------------------------------

bool JsonReaderAnnexesView::sheet_key_pressed(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy_selection();
        return true;
    }
    if (event->matches(QKeySequence::Cut)) {
        cut_selection();
        return true;
    }
    if (event->matches(QKeySequence::Paste)) {
        paste_from_clipboard();
        return true;
    }
    if (event->matches(QKeySequence::Undo)) {
        undo_stack_->undo();
        return true;
    }
    if (event->matches(QKeySequence::Redo) ||
        (event->key() == Qt::Key_Y && (event->modifiers() & Qt::ControlModifier))) {
        undo_stack_->redo();
        return true;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        sheet_->selectAll();
        return true;
    }
    const int key = event->key();
    if (key == Qt::Key_Backtab) {
        _handle_shift_tab_navigation();
        return true;
    }
    if (key == Qt::Key_Down && (event->modifiers() & Qt::ControlModifier)) {
        _handle_ctrl_down_arrow();
        return true;
    }
    if (!plain(event))
        return false;
    if (const std::optional<bool> handled = _handle_navigation_key(key))
        return *handled;
    if (is_navigation_key(key) || !printable(event))
        return false;
    return _handle_dropdown_type_to_search(event->text());
}

void JsonReaderAnnexesView::sheet_key_released(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up)
        _check_and_expand_rows();
}

void JsonReaderAnnexesView::sheet_mouse_released(QMouseEvent* event)
{
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
        last_clicked_cell_.reset();
        return;
    }
    const QModelIndex current = sheet_->currentIndex();
    if (open_editor_ || !current.isValid()) {
        if (!current.isValid())
            last_clicked_cell_.reset();
        return;
    }
    const QModelIndex under = sheet_->indexAt(event->position().toPoint());
    if (!under.isValid() || under != current)
        return;
    const SheetCellRef cell{current.row(), current.column()};
    auto open = [this, cell](bool select_all) {
        later([this, cell, select_all] {
            sheet_->setFocus();
            if (open_editor_)
                commit_open_editor();
            if (!sheet_->open_editor(table_model_->index(cell.row, cell.column)))
                return;
            if (QLineEdit* line = open_editor_line(); line && select_all) {
                line->setFocus();
                line->selectAll();
            }
        });
    };
    if (sheet_model_->is_numeric_dropdown_column(cell.column)) {
        last_clicked_cell_.reset();
        open(true);
    } else if (last_clicked_cell_ != cell) {
        last_clicked_cell_ = cell;
        schedule_focus_restore();
    } else {
        last_clicked_cell_.reset();
        open(false);
    }
}

void JsonReaderAnnexesView::sheet_context_menu(const QPoint& viewport_point, const QPoint& global_point)
{
    commit_open_editor();
    const QModelIndex at = sheet_->indexAt(viewport_point);
    if (at.isValid() && !sheet_->selectionModel()->isSelected(at))
        select_cell(at.row(), at.column());
    const int row = at.isValid() ? at.row() : sheet_->currentIndex().row();
    QMenu menu(sheet_);
    menu.addAction(text("cut"), [this] { cut_selection(); });
    menu.addAction(text("copy"), [this] { copy_selection(); });
    menu.addAction(text("paste"), [this] { paste_from_clipboard(); });
    menu.addSeparator();
    QAction* above = menu.addAction(text("insert_row_above"), [this, row] {
        undo_stack_->push(SheetRowsCommand::insert(*sheet_model_, row, 1, text("insert_row_above")));
    });
    QAction* below = menu.addAction(text("insert_row_below"), [this, row] {
        undo_stack_->push(SheetRowsCommand::insert(*sheet_model_, row + 1, 1, text("insert_row_below")));
    });
    QAction* remove = menu.addAction(text("delete_rows"), [this] { remove_selected_rows(); });
    above->setEnabled(row >= 0);
    below->setEnabled(row >= 0);
    remove->setEnabled(row >= 0);
    menu.exec(global_point);
}

// --- Clipboard -------------------------------------------------------------------

std::vector<std::vector<QString>> JsonReaderAnnexesView::parse_tsv(const QString& text)
{
    std::vector<std::vector<QString>> rows(1);
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    cell += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
        } else if (c == QLatin1Char('"') && cell.isEmpty()) {
            quoted = true;
        } else if (c == QLatin1Char('\t')) {
            rows.back().push_back(cell);
            cell.clear();
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            rows.back().push_back(cell);
            cell.clear();
            rows.emplace_back();
        } else {
            cell += c;
        }
    }
    rows.back().push_back(cell);
    // A final line break ends the last row rather than adding an empty one.
    if (rows.size() > 1 && rows.back().size() == 1 && rows.back()[0].isEmpty())
        rows.pop_back();
    return rows;
}

QString JsonReaderAnnexesView::to_tsv(const std::vector<std::vector<QString>>& cells)
{
    QStringList lines;
    for (const auto& row : cells) {
        QStringList parts;
        for (const QString& cell : row) {
            if (cell.contains(QLatin1Char('\t')) || cell.contains(QLatin1Char('\n')) ||
                cell.contains(QLatin1Char('"'))) {
                QString quoted = cell;
                quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
                parts << QLatin1Char('"') + quoted + QLatin1Char('"');
            } else {
                parts << cell;
            }
        }
        lines << parts.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void JsonReaderAnnexesView::copy_selection()
{
    const QModelIndexList selected = sheet_->selectionModel()->selectedIndexes();
    QModelIndexList cells = selected;
    if (cells.isEmpty() && sheet_->currentIndex().isValid())
        cells << sheet_->currentIndex();
    if (cells.isEmpty())
        return;
    int r0 = cells.front().row(), r1 = r0, c0 = cells.front().column(), c1 = c0;
    for (const QModelIndex& i : cells) {
        r0 = std::min(r0, i.row());
        r1 = std::max(r1, i.row());
        c0 = std::min(c0, i.column());
        c1 = std::max(c1, i.column());
    }
    std::vector<std::vector<QString>> rows;
    for (int r = r0; r <= r1; ++r) {
        std::vector<QString> row;
        for (int c = c0; c <= c1; ++c)
            if (!sheet_->isColumnHidden(c))
                row.push_back(SheetTableModel::cell_text(sheet_model_->cell(r, c)));
        rows.push_back(std::move(row));
    }
    QApplication::clipboard()->setText(to_tsv(rows));
}

void JsonReaderAnnexesView::cut_selection()
{
    commit_open_editor();
    copy_selection();
    SheetEdits values;
    std::set<SheetCellRef> replaced;
    QModelIndexList cells = sheet_->selectionModel()->selectedIndexes();
    if (cells.isEmpty() && sheet_->currentIndex().isValid())
        cells << sheet_->currentIndex();
    for (const QModelIndex& i : cells) {
        if (sheet_model_->is_read_only(i.row(), i.column()) || sheet_->isColumnHidden(i.column()))
            continue;
        const auto coerced = sheet_model_->coerce_edit(i.row(), i.column(), std::string());
        if (coerced.value)
            values[{i.row(), i.column()}] = *coerced.value;
    }
    if (!values.empty())
        push_cell_edits(std::move(values), std::move(replaced), text("cut"));
}

void JsonReaderAnnexesView::paste_from_clipboard()
{
    paste_text(QApplication::clipboard()->text());
}

void JsonReaderAnnexesView::paste_text(const QString& tsv)
{
    commit_open_editor();
    if (tsv.isEmpty())
        return;
    const auto data = parse_tsv(tsv);
    const QModelIndexList selected = sheet_->selectionModel()->selectedIndexes();
    int top = -1, left = -1, bottom = -1, right = -1;
    for (const QModelIndex& i : selected) {
        top = top < 0 ? i.row() : std::min(top, i.row());
        left = left < 0 ? i.column() : std::min(left, i.column());
        bottom = std::max(bottom, i.row());
        right = std::max(right, i.column());
    }
    if (top < 0) {
        const QModelIndex current = sheet_->currentIndex();
        if (!current.isValid())
            return;
        top = bottom = current.row();
        left = right = current.column();
    }
    // One value fills the whole selection; a block lands at its top left.
    const bool fill = data.size() == 1 && data[0].size() == 1;
    const int rows = fill ? bottom - top + 1 : static_cast<int>(data.size());
    // Visible columns from the left edge, so a block copied here comes back in place.
    std::vector<int> columns;
    for (int c = left; c < sheet_model_->column_count(); ++c)
        if (!sheet_->isColumnHidden(c))
            columns.push_back(c);
    if (top + rows > sheet_model_->row_count())
        sheet_model_->append_rows(top + rows - sheet_model_->row_count());

    SheetEdits raw;
    for (int r = 0; r < rows; ++r) {
        const auto& line = fill ? data[0] : data[static_cast<std::size_t>(r)];
        const int width = fill ? right - left + 1 : static_cast<int>(line.size());
        for (int k = 0; k < width && k < static_cast<int>(columns.size()); ++k) {
            const QString& value = fill ? line[0] : line[static_cast<std::size_t>(k)];
            raw[{top + r, columns[static_cast<std::size_t>(k)]}] = s(value);
        }
    }
    SheetEdits values;
    std::set<SheetCellRef> replaced;
    for (const auto& [ref, value] : raw) {
        if (sheet_model_->is_read_only(ref.row, ref.column))
            continue;
        const auto coerced = sheet_model_->coerce_edit(ref.row, ref.column, std::get<std::string>(value), &raw);
        if (!coerced.value)
            continue;  // refused values leave their cells as they were
        values[ref] = *coerced.value;
        if (coerced.date_replaced)
            replaced.insert(ref);
    }
    if (values.empty())
        return;
    int first_row = values.begin()->first.row, last_row = first_row;
    int first_column = values.begin()->first.column, last_column = first_column;
    for (const auto& [ref, value] : values) {
        last_row = std::max(last_row, ref.row);
        first_column = std::min(first_column, ref.column);
        last_column = std::max(last_column, ref.column);
    }
    push_cell_edits(std::move(values), std::move(replaced), text("paste"));
    selecting_ = true;
    sheet_->selectionModel()->select(QItemSelection(table_model_->index(first_row, first_column),
                                                    table_model_->index(last_row, last_column)),
                                     QItemSelectionModel::ClearAndSelect);
    selecting_ = false;
}

// --- Edit pass -------------------------------------------------------------------

void JsonReaderAnnexesView::validate_edits(SheetEdits& edited, const std::set<SheetCellRef>& replaced_dates)
{
    const SheetModel::EditPassResult result = sheet_model_->validate_edits(edited, replaced_dates);
    if (!result.invalid_date_rows.empty()) {
        // After the commit that ran the pass: a modal box must not take the focus from an open editor.
        const std::vector<int> rows = result.invalid_date_rows;
        later([this, rows] { show_invalid_dates(rows); });
    }
}

void JsonReaderAnnexesView::show_invalid_dates(const std::vector<int>& rows)
{
    const std::string message =
        fmt(text("invalid_date_message"), {{"rows", s(join_rows(rows))},
                                           {"date_format", s(text("invalid_date_format_hint"))},
                                           {"example", s(sheet_model_->today_text())}});
    MessageBoxUtils::show_warning(text("invalid_date_title"), q(message), window());
}

// --- Predictions -----------------------------------------------------------------

std::optional<AnnexRows> JsonReaderAnnexesView::apply_predictive_metadata(AnnexRows rows)
{
    if (!annex_model->should_apply_predictive_metadata() || !predictions_.has_classification_columns())
        return rows;
    const PredictivePreloadContext& context = predictive_preload_context;
    const bool has_context = !context.annex.empty() || context.has_candidates || !context.provider_ids.empty() ||
                             !context.local_predictions.empty() || !context.api_predictions.empty();
    AnnexSheetPredictions::Job job;
    if (has_context) {
        if (!context.has_candidates)
            return rows;
        job.local = !context.local_predictions.empty();
    } else {
        job.local = predictions_.has_predictive_data_available(rows, *annexes_metadata_model);
        if (!job.local && service_key.empty())
            return rows;
    }
    if (apply_predictive_preload == false)
        return rows;
    job.local_predictions = context.local_predictions;
    job.api_predictions = context.api_predictions;
    job.provider_ids.assign(context.provider_ids.begin(), context.provider_ids.end());
    job.prepared = has_context;
    job.service_key = service_key;
    _start_predictions_async(std::move(rows), std::move(job));
    return std::nullopt;
}

void JsonReaderAnnexesView::start_job()
{
    ++jobs_running_;
}

void JsonReaderAnnexesView::end_job()
{
    jobs_running_ = std::max(0, jobs_running_ - 1);
}

void JsonReaderAnnexesView::_start_predictions_async(AnnexRows rows, AnnexSheetPredictions::Job job)
{
    // The grid stays empty until the rows come back.
    sheet_->horizontalHeader()->setVisible(false);
    _show_io_loading_overlay(text("analyzing_taxpayers"));
    start_job();
    WorkerRegistry::instance().start(
        "annex_predictions",
        [post = poster(), predictions = predictions_, metadata = annexes_metadata_model, rows = std::move(rows),
         job = std::move(job), fill = seams_.fill_predictions, this](std::stop_token) mutable {
            Result<AnnexRows> filled = fill(predictions, rows, job, *metadata);
            AnnexRows result;
            if (filled) {
                result = std::move(filled).value();
            } else {
                // The rows come back as they were, so the window closes and the sheet fills.
                qCCritical(lc).noquote() << "Predictions failed:" << QString::fromStdString(filled.message());
                result = std::move(rows);
            }
            post([this, result = std::move(result)]() mutable { _on_predictions_done(std::move(result)); });
        });
}

void JsonReaderAnnexesView::_on_predictions_done(AnnexRows rows)
{
    end_job();
    _hide_io_loading_overlay();
    _apply_sheet_data(std::move(rows));
}

void JsonReaderAnnexesView::_post_classifications_to_api(AnnexRows rows)
{
    if (!predictions_.has_classification_columns())
        return;
    WorkerRegistry::instance().start(
        "annex_classification_post",
        [predictions = predictions_, metadata = annexes_metadata_model, key = service_key, annex = annex,
         year = year, month = month, rows = std::move(rows)](std::stop_token) {
            const auto entries = predictions.build_post_entries(rows);
            // Best effort in the background: the model logs a post that fails.
            static_cast<void>(metadata->post_classifications_for_providers(
                key, annex, entries, TaxesAnnexMetadataModel::APP_TYPE, TaxesAnnexMetadataModel::BATCH_THRESHOLD, year,
                month));
        });
}

// --- Export ----------------------------------------------------------------------

bool JsonReaderAnnexesView::ask(const std::string& title, const std::string& message)
{
    return MessageBoxUtils::show_question_dialog(
        q(title), q(message), window(), 120, true,
        [this](QWidget* dialog) {
            try {
                set_geometry_position(dialog, QUESTION_WIDTH, QUESTION_HEIGHT);
            } catch (const std::exception&) {
                dialog->resize(QUESTION_WIDTH, QUESTION_HEIGHT);
            }
        },
        text("yes"), text("no"));
}

void JsonReaderAnnexesView::error(const std::string& title, const std::string& message)
{
    MessageBoxUtils::show_error(q(title), q(message), window());
}

void JsonReaderAnnexesView::warning(const std::string& title, const std::string& message)
{
    MessageBoxUtils::show_warning(q(title), q(message), window());
}

QString JsonReaderAnnexesView::annex_file_name(const std::string& file_type) const
{
    const AnnexSideMapping* side = AnnexKindTable::find_side(annex, category);
    const std::string base = side ? side->name_file : annex;
    return q(base + "_" + year + "_" + (month.size() < 2 ? "0" + month : month) + "." + file_type);
}

void JsonReaderAnnexesView::generate_annexes(const std::string& file_type)
{
    commit_open_editor();
    AnnexExportPipeline pipeline(*sheet_model_, texts_, *this);
    std::optional<AnnexRows> rows = pipeline.generate_rows(file_type);
    if (!rows)
        return;
    const QString upper = q(file_type).toUpper();
    const QString filter = upper + QStringLiteral(" files (*.") + q(file_type) + QStringLiteral(");;All files (*.*)");
    const QString proposed = QDir(session.OS_DOCUMENTS_PATH).filePath(annex_file_name(file_type));
    QString path;
    if (seams_.save_file_dialog) {
        path = seams_.save_file_dialog(window(), text("save_file"), proposed, filter);
    } else {
        QFileDialog dialog(window(), text("save_file"), proposed, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(q(file_type));
        dialog.selectFile(annex_file_name(file_type));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().front();
    }
    if (path.isEmpty())
        return;
    _start_generate_annex_async(std::move(*rows), file_type, std::filesystem::path(path.toStdString()));
}

void JsonReaderAnnexesView::_start_generate_annex_async(AnnexRows rows, std::string file_type,
                                                        std::filesystem::path path)
{
    _show_io_loading_overlay(text("io_loading_generate_start"));
    start_job();
    const QString write = text("io_loading_generate_write");
    const QString metadata = text("io_loading_generate_metadata");
    const QString finish = text("io_loading_generate_finish");
    WorkerRegistry::instance().start(
        "annex_export",
        [this, post = poster(), model = annex_model, headers = sheet_model_->headers(), rows = std::move(rows),
         file_type = std::move(file_type), path = std::move(path), write, metadata, finish](std::stop_token) mutable {
            auto say = [post, this](const QString& m) { post([this, m] { _update_io_loading_overlay_message(m); }); };
            bool success = false;
            std::optional<std::filesystem::path> written;
            // The writer logs and answers its failures (a file not written).
            say(write);
            const AnnexFileResult result = model->generate_file_annex(rows, file_type, path, headers);
            if (result.written) {
                success = true;
                written = result.path;
                say(metadata);
                // The learnt classifications are a help for later months:
                // the file is written either way; the model logs a failure.
                static_cast<void>(model->update_annexes_metadata(rows));
            }
            say(finish);
            post([this, success, written, rows = std::move(rows)]() mutable {
                _on_generate_annex_done(success, written, std::move(rows), {});
            });
        });
}

void JsonReaderAnnexesView::_on_generate_annex_done(bool success, std::optional<std::filesystem::path> path,
                                                    AnnexRows rows, std::string error_text)
{
    end_job();
    _hide_io_loading_overlay();
    if (!success) {
        QString message = text("file_generation_error");
        if (!error_text.empty())
            message += QStringLiteral("\n\n") + q(error_text);
        MessageBoxUtils::show_error(QStringLiteral("Error"), message, window());
        return;
    }
    _post_classifications_to_api(std::move(rows));
    MessageBoxUtils::show_info(QStringLiteral("Info"), text("file_generation_successful"), window());
    if (path) {
        try {
            seams_.open_file(QString::fromStdString(path->string()));
        } catch (const std::exception& ex) {
            qCWarning(lc).noquote() << "The annex file could not be opened:" << QString::fromUtf8(ex.what());
        }
    }
}

// --- CSV import ------------------------------------------------------------------

void JsonReaderAnnexesView::load_csv_annex()
{
    commit_open_editor();
    const QString filter = QStringLiteral("CSV files (*.csv);;All files (*.*)");
    QString path;
    if (seams_.open_file_dialog)
        path = seams_.open_file_dialog(window(), text("csv_import_select_file"), session.OS_DOCUMENTS_PATH, filter);
    else
        path = QFileDialog::getOpenFileName(window(), text("csv_import_select_file"), session.OS_DOCUMENTS_PATH,
                                            filter);
    if (path.isEmpty())
        return;
    _start_csv_load_async(std::filesystem::path(path.toStdString()));
}

void JsonReaderAnnexesView::_start_csv_load_async(std::filesystem::path path)
{
    _show_io_loading_overlay(text("io_loading_csv_start"));
    start_job();
    auto import = std::make_shared<AnnexCsvImport>(*sheet_model_, texts_);
    const QString reading = text("io_loading_csv_read_file");
    const QString preparing = text("io_loading_csv_prepare");
    WorkerRegistry::instance().start(
        "annex_csv_import", [this, post = poster(), import, path = std::move(path), reading, preparing](std::stop_token) {
            auto say = [post, this](const QString& m) { post([this, m] { _update_io_loading_overlay_message(m); }); };
            std::optional<AnnexCsvImport::Imported> rows;
            std::optional<std::string> failure;
            say(reading);
            Result<AnnexCsvImport::Imported> read =
                import->read_csv_for_annex(path, [&](const std::string& m) { say(q(m)); });
            if (read) {
                rows = std::move(read).value();
                say(preparing);
            } else {
                failure = read.message();
            }
            post([this, rows = std::move(rows), failure]() mutable { _on_csv_load_done(std::move(rows), failure); });
        });
}

void JsonReaderAnnexesView::_on_csv_load_done(std::optional<AnnexCsvImport::Imported> rows,
                                              std::optional<std::string> failure)
{
    end_job();
    _hide_io_loading_overlay();
    if (!rows) {
        MessageBoxUtils::show_error(text("csv_import_title"),
                                    text("csv_import_invalid_format") + QStringLiteral("\n\n") + q(failure.value_or("")),
                                    window());
        return;
    }
    _process_loaded_csv_rows(std::move(*rows));
}

void JsonReaderAnnexesView::_process_loaded_csv_rows(AnnexCsvImport::Imported csv)
{
    AnnexRows imported;
    for (AnnexRow& row : csv.rows)
        if (!sheet_model_->is_row_empty(row))
            imported.push_back(std::move(row));
    AnnexRows().swap(csv.rows);
    if (imported.empty()) {
        MessageBoxUtils::show_warning(text("csv_import_title"), text("file_generation_failed_no_data"), window());
        return;
    }
    AnnexRows current = sheet_model_->non_empty_rows();
    const QString message = text("csv_rows") + QStringLiteral(": ") + QString::number(imported.size()) +
                            QStringLiteral("\n") + text("current_rows") + QStringLiteral(": ") +
                            QString::number(current.size()) + QStringLiteral("\n\n") + text("replace_all") +
                            QStringLiteral(": ") + text("csv_import_mode_overwrite") + QStringLiteral("\n") +
                            text("combine") + QStringLiteral(": ") + text("csv_import_mode_combine") +
                            QStringLiteral("\n\n") + text("select_option");
    const std::optional<QString> answer = MessageBoxUtils::show_parametrized_dialog(
        text("csv_import_title"), message,
        {text("cancel") + QStringLiteral(":secondary"), text("replace_all") + QStringLiteral(":danger"),
         text("combine") + QStringLiteral(":primary")},
        QStringLiteral("question"), window(), 95);

    AnnexRows next;
    QString mode;
    std::size_t added = 0;
    std::size_t ignored = 0;
    if (answer == text("replace_all")) {
        added = imported.size();
        next = std::move(imported);
        mode = text("csv_import_overwrite_info");
    } else if (answer == text("combine")) {
        AnnexCsvImport import(*sheet_model_, texts_);
        AnnexCsvImport::MergeResult merged =
            import.merge_csv_with_current_rows(std::move(current), std::move(imported));
        next = std::move(merged.rows);
        added = merged.added;
        ignored = merged.ignored;
        mode = text("csv_import_passive_merge_info");
    } else {
        return;  // cancelled: the sheet stays as it was
    }

    AnnexRows kept;
    for (AnnexRow& row : next)
        if (!sheet_model_->is_row_empty(row))
            kept.push_back(std::move(row));
    sheet_model_->ensure_annex_number_for_rows(kept);
    if (kept.empty()) {
        MessageBoxUtils::show_warning(text("csv_import_title"), text("file_generation_failed_no_data"), window());
        return;
    }
    const SheetModel::ApplyReport report = _apply_sheet_data(std::move(kept));
    // Nothing the file held changes silently: replaced dates and unreadable amounts are named.
    if (!report.replaced_date_rows.empty())
        show_invalid_dates(report.replaced_date_rows);
    // Amounts are named by the CSV's rows, as the import's other messages are.
    if (!csv.invalid_amounts.empty()) {
        std::vector<int> amount_rows;
        for (const SheetCellRef& ref : csv.invalid_amounts)
            if (amount_rows.empty() || amount_rows.back() != ref.row)
                amount_rows.push_back(ref.row);
        MessageBoxUtils::show_warning(text("csv_import_title"),
                                      q(fmt(text("csv_import_invalid_amounts"), {{"rows", s(join_rows(amount_rows))}})),
                                      window());
    }
    QString success = text("csv_import_success") + QStringLiteral("\n\n") + mode + QStringLiteral("\n\n") +
                      text("csv_import_rows_added") + QStringLiteral(": ") + QString::number(added);
    if (ignored > 0)
        success += QStringLiteral("\n") + text("csv_import_duplicates_ignored") + QStringLiteral(": ") +
                   QString::number(ignored);
    MessageBoxUtils::show_info(text("csv_import_title"), success, window());
    MessageBoxUtils::show_info(text("csv_import_title"), text("csv_import_non_persistent_notice"), window());
}

// --- Progress window -------------------------------------------------------------

void JsonReaderAnnexesView::_show_io_loading_overlay(const QString& message)
{
    hide_progress_window(progress_);
    QWidget* parent = window();
    if (!parent)
        return;
    progress_ = show_progress_window(parent, kProgressTitle, message, session, seams_.tagline);
}

void JsonReaderAnnexesView::_update_io_loading_overlay_message(const QString& message)
{
    if (QThread::currentThread() != thread()) {
        poster()([this, message] { _update_io_loading_overlay_message(message); });
        return;
    }
    if (progress_.window && progress_.label)
        progress_.label->setText(message);
}

void JsonReaderAnnexesView::_hide_io_loading_overlay()
{
    hide_progress_window(progress_);
    progress_ = {};
}

}  // namespace merovan
