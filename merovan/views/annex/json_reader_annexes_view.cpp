#include "merovan/views/annex/json_reader_annexes_view.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QStringList>
#include <QThread>

#include <stdexcept>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/utils/platform/desktop_file_utils.h"
#include "merovan/views/annex/annex_header_pane.h"
#include "merovan/views/annex/annex_help_dialog.h"
#include "merovan/views/annex/annex_sheet_navigator.h"
#include "merovan/views/annex/annex_sheet_pane.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/root_window_context.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "json_reader_annexes_view")

const QString kProgressTitle = QStringLiteral("Merovan");

QString q(const std::string& s)
{
    return QString::fromStdString(s);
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

}  // namespace

JsonReaderAnnexesView::JsonReaderAnnexesView(QWidget* root, Session& session, AnnexEditorRequest request,
                                             AnnexEditorSeams seams)
    : session_(session), seams_(std::move(seams)), geometry_(&session)
{
    texts_ = seams_.texts ? seams_.texts : find_texts(root);
    if (!seams_.open_file)
        seams_.open_file = [](const QString& path) { DesktopFileUtils::open_file(path); };
    AnnexEditorUi& ui = *this;
    controller_ = std::make_unique<AnnexEditorController>(
        std::move(request), texts_, ui, [post = poster()](std::function<void()> fn) { post(std::move(fn)); },
        AnnexEditorController::Seams{seams_.metadata_model_factory, seams_.fill_predictions});
    build_widgets(root);
    sheet_load_data();
}

JsonReaderAnnexesView::~JsonReaderAnnexesView()
{
    BaseGeometryMixin::hide_progress_window(progress_);
    // The table model goes with the window; the sheet outlives neither.
    controller_->sheet_model().set_listener(nullptr);
}

void JsonReaderAnnexesView::on_close()
{
    BaseGeometryMixin::hide_progress_window(progress_);
    progress_ = {};
}

QString JsonReaderAnnexesView::text(std::string_view key) const
{
    return q(texts_(key));
}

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
    header_pane_ = new AnnexHeaderPane(q(controller_->header_title()), session_.font_manager().get_font("xxlarge"),
                                       texts_, window);
    grid->addWidget(header_pane_, 0, 0, 1, 3);
    sheet_pane_ = new AnnexSheetPane(controller_->sheet_model(), texts_, controller_->theme(), poster(), window);
    grid->addWidget(sheet_pane_, 1, 0, 1, 3);
    grid->setRowStretch(1, 1);

    connect(header_pane_, &AnnexHeaderPane::generate_requested, this,
            [this](const QString& file_type) { generate_annexes(file_type.toStdString()); });
    connect(header_pane_, &AnnexHeaderPane::load_csv_requested, this, [this] { load_csv_annex(); });
    connect(header_pane_, &AnnexHeaderPane::add_row_requested, this, [this] { add_new_row(); });
    connect(header_pane_, &AnnexHeaderPane::remove_row_requested, this, [this] { remove_selected_rows(); });
    connect(header_pane_, &AnnexHeaderPane::help_requested, this, [this] { show_sheet_help(); });

    try {
        geometry_.set_geometry_position(window, "full");
    } catch (const std::exception& ex) {
        qCWarning(lc).noquote() << "The annex editor could not be placed:" << QString::fromUtf8(ex.what());
        window->resize(1200, 800);
        window->show();
    }
}

// --- Loading and rows ------------------------------------------------------------

void JsonReaderAnnexesView::sheet_load_data()
{
    controller_->sheet_load_data();
}

SheetModel::ApplyReport JsonReaderAnnexesView::_apply_sheet_data(AnnexRows rows)
{
    return sheet_pane_->_apply_sheet_data(std::move(rows));
}

void JsonReaderAnnexesView::add_new_row()
{
    sheet_pane_->add_new_row();
}

void JsonReaderAnnexesView::remove_selected_rows()
{
    sheet_pane_->remove_selected_rows();
}

void JsonReaderAnnexesView::_check_and_expand_rows(std::optional<int> row)
{
    sheet_pane_->_check_and_expand_rows(row);
}

void JsonReaderAnnexesView::show_sheet_help()
{
    AnnexHelpDialog dialog(texts_, window());
    try {
        geometry_.set_geometry_position(&dialog, AnnexHelpDialog::HELP_WIDTH, AnnexHelpDialog::HELP_HEIGHT);
    } catch (const std::exception&) {
        dialog.resize(AnnexHelpDialog::HELP_WIDTH, AnnexHelpDialog::HELP_HEIGHT);
    }
    dialog.exec();  // Escape and Return close it too
}

// --- Editing and navigation ------------------------------------------------------

void JsonReaderAnnexesView::_navigate_down_after_edit(int row, int column)
{
    sheet_pane_->navigator()._navigate_down_after_edit(row, column);
}

void JsonReaderAnnexesView::_handle_tab_navigation()
{
    sheet_pane_->navigator()._handle_tab_navigation();
}

void JsonReaderAnnexesView::_handle_shift_tab_navigation()
{
    sheet_pane_->navigator()._handle_shift_tab_navigation();
}

bool JsonReaderAnnexesView::_handle_down_arrow_navigation()
{
    return sheet_pane_->navigator()._handle_down_arrow_navigation();
}

bool JsonReaderAnnexesView::_handle_up_arrow_navigation()
{
    return sheet_pane_->navigator()._handle_up_arrow_navigation();
}

bool JsonReaderAnnexesView::_handle_left_arrow_navigation()
{
    return sheet_pane_->navigator()._handle_left_arrow_navigation();
}

bool JsonReaderAnnexesView::_handle_right_arrow_navigation()
{
    return sheet_pane_->navigator()._handle_right_arrow_navigation();
}

void JsonReaderAnnexesView::_handle_ctrl_down_arrow()
{
    sheet_pane_->navigator()._handle_ctrl_down_arrow();
}

bool JsonReaderAnnexesView::_handle_dropdown_type_to_search(const QString& typed)
{
    return sheet_pane_->navigator()._handle_dropdown_type_to_search(typed);
}

std::optional<SheetCellRef> JsonReaderAnnexesView::_get_active_cell_coords() const
{
    return sheet_pane_->navigator()._get_active_cell_coords();
}

bool JsonReaderAnnexesView::_is_last_cell(int row, int column) const
{
    return sheet_pane_->navigator()._is_last_cell(row, column);
}

void JsonReaderAnnexesView::_select_and_see_cell(int row, int column)
{
    sheet_pane_->navigator()._select_and_see_cell(row, column);
}

void JsonReaderAnnexesView::_move_to_next_visible_cell(int row, int column)
{
    sheet_pane_->navigator()._move_to_next_visible_cell(row, column);
}

void JsonReaderAnnexesView::_append_row_and_focus_first_cell()
{
    sheet_pane_->navigator()._append_row_and_focus_first_cell();
}

void JsonReaderAnnexesView::_restore_sheet_focus()
{
    sheet_pane_->navigator()._restore_sheet_focus();
}

bool JsonReaderAnnexesView::_focus_open_dropdown_editor(int row, int column)
{
    return sheet_pane_->navigator()._focus_open_dropdown_editor(row, column);
}

void JsonReaderAnnexesView::_cycle_dropdown_editor_value(int step)
{
    sheet_pane_->navigator()._cycle_dropdown_editor_value(step);
}

bool JsonReaderAnnexesView::_is_dropdown_editor_focused() const
{
    return sheet_pane_->navigator()._is_dropdown_editor_focused();
}

void JsonReaderAnnexesView::validate_edits(SheetEdits& edited, const std::set<SheetCellRef>& replaced_dates)
{
    sheet_pane_->validate_edits(edited, replaced_dates);
}

// --- Predictions, export and CSV import: the controller's jobs ---------------------

std::optional<AnnexRows> JsonReaderAnnexesView::apply_predictive_metadata(AnnexRows rows)
{
    return controller_->apply_predictive_metadata(std::move(rows));
}

void JsonReaderAnnexesView::_start_predictions_async(AnnexRows rows, AnnexSheetPredictions::Job job)
{
    controller_->_start_predictions_async(std::move(rows), std::move(job));
}

void JsonReaderAnnexesView::_on_predictions_done(AnnexRows rows)
{
    controller_->_on_predictions_done(std::move(rows));
}

void JsonReaderAnnexesView::_post_classifications_to_api(AnnexRows rows)
{
    controller_->_post_classifications_to_api(std::move(rows));
}

void JsonReaderAnnexesView::generate_annexes(const std::string& file_type)
{
    sheet_pane_->navigator().commit_open_editor();
    controller_->generate_annexes(file_type);
}

void JsonReaderAnnexesView::_start_generate_annex_async(AnnexRows rows, std::string file_type,
                                                        std::filesystem::path path)
{
    controller_->_start_generate_annex_async(std::move(rows), std::move(file_type), std::move(path));
}

void JsonReaderAnnexesView::_on_generate_annex_done(bool success, std::optional<std::filesystem::path> path,
                                                    AnnexRows rows, std::string error_text)
{
    controller_->_on_generate_annex_done(success, std::move(path), std::move(rows), std::move(error_text));
}

void JsonReaderAnnexesView::load_csv_annex()
{
    sheet_pane_->navigator().commit_open_editor();
    controller_->load_csv_annex();
}

void JsonReaderAnnexesView::_start_csv_load_async(std::filesystem::path path)
{
    controller_->_start_csv_load_async(std::move(path));
}

void JsonReaderAnnexesView::_on_csv_load_done(std::optional<AnnexCsvImport::Imported> rows,
                                              std::optional<std::string> failure)
{
    controller_->_on_csv_load_done(std::move(rows), std::move(failure));
}

void JsonReaderAnnexesView::_process_loaded_csv_rows(AnnexCsvImport::Imported rows)
{
    controller_->_process_loaded_csv_rows(std::move(rows));
}

// --- Progress window -------------------------------------------------------------

void JsonReaderAnnexesView::_show_io_loading_overlay(const QString& message)
{
    BaseGeometryMixin::hide_progress_window(progress_);
    QWidget* parent = window();
    if (!parent)
        return;
    progress_ = geometry_.show_progress_window(parent, kProgressTitle, message, session_, seams_.tagline);
    if (progress_.window)
        progress_.window->setObjectName(QStringLiteral("annex_progress"));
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
    BaseGeometryMixin::hide_progress_window(progress_);
    progress_ = {};
}

// --- What the controller's jobs ask of the window -----------------------------------

bool JsonReaderAnnexesView::ask(const std::string& title, const std::string& message)
{
    return MessageBoxUtils::show_question_dialog(
        q(title), q(message), window(), 120, true,
        [this](QWidget* dialog) {
            try {
                geometry_.set_geometry_position(dialog, QUESTION_WIDTH, QUESTION_HEIGHT);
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

void JsonReaderAnnexesView::info(const std::string& title, const std::string& message)
{
    MessageBoxUtils::show_info(q(title), q(message), window());
}

std::optional<std::string> JsonReaderAnnexesView::choose(const std::string& title, const std::string& message,
                                                         const std::vector<std::string>& buttons, int width)
{
    QStringList labels;
    for (const std::string& b : buttons)
        labels << q(b);
    const std::optional<QString> answer = MessageBoxUtils::show_parametrized_dialog(
        q(title), q(message), labels, QStringLiteral("question"), window(), width);
    if (!answer)
        return std::nullopt;
    return answer->toStdString();
}

void JsonReaderAnnexesView::show_progress(const std::string& message)
{
    _show_io_loading_overlay(q(message));
}

void JsonReaderAnnexesView::update_progress(const std::string& message)
{
    _update_io_loading_overlay_message(q(message));
}

void JsonReaderAnnexesView::hide_progress()
{
    _hide_io_loading_overlay();
}

void JsonReaderAnnexesView::sheet_waiting()
{
    sheet_pane_->show_waiting();
}

SheetModel::ApplyReport JsonReaderAnnexesView::apply_rows(AnnexRows rows)
{
    return _apply_sheet_data(std::move(rows));
}

void JsonReaderAnnexesView::show_invalid_dates(const std::vector<int>& rows)
{
    sheet_pane_->show_invalid_dates(rows);
}

std::optional<std::filesystem::path> JsonReaderAnnexesView::save_file_path(const std::string& file_type,
                                                                           const std::string& file_name)
{
    const QString upper = q(file_type).toUpper();
    const QString filter = upper + QStringLiteral(" files (*.") + q(file_type) + QStringLiteral(");;All files (*.*)");
    const QString proposed = QDir(session_.OS_DOCUMENTS_PATH).filePath(q(file_name));
    QString path;
    if (seams_.save_file_dialog) {
        path = seams_.save_file_dialog(window(), text("save_file"), proposed, filter);
    } else {
        QFileDialog dialog(window(), text("save_file"), proposed, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(q(file_type));
        dialog.selectFile(q(file_name));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().front();
    }
    if (path.isEmpty())
        return std::nullopt;
    return std::filesystem::path(path.toStdString());
}

std::optional<std::filesystem::path> JsonReaderAnnexesView::open_csv_path()
{
    const QString filter = QStringLiteral("CSV files (*.csv);;All files (*.*)");
    QString path;
    if (seams_.open_file_dialog)
        path = seams_.open_file_dialog(window(), text("csv_import_select_file"), session_.OS_DOCUMENTS_PATH, filter);
    else
        path =
            QFileDialog::getOpenFileName(window(), text("csv_import_select_file"), session_.OS_DOCUMENTS_PATH, filter);
    if (path.isEmpty())
        return std::nullopt;
    return std::filesystem::path(path.toStdString());
}

void JsonReaderAnnexesView::open_file(const std::filesystem::path& path)
{
    try {
        seams_.open_file(QString::fromStdString(path.string()));
    } catch (const std::exception& ex) {
        qCWarning(lc).noquote() << "The annex file could not be opened:" << QString::fromUtf8(ex.what());
    }
}

}  // namespace merovan
