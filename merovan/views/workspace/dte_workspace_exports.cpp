/*
 * Reads the DTEs of the chosen month or year and writes them out as files, an Excel sheet or
 * metadata JSON. An extraction enters at _extract_period, which settles the name, gathers
 * documents or rows and hands them to one of the two _execute methods; these ask for a target,
 * write, and open the result. The period comes from the state shared with DteWorkspaceOperations,
 * so a period must be chosen there first. A dismissed file or folder dialog ends the export
 * without a message, while a failed write is reported and nothing is opened.
 */
#include "merovan/views/workspace/dte_workspace_exports.h"

#include <QFileInfo>

#include <filesystem>

#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/models/dte/dte_category.h"
#include "merovan/models/dte/dte_metadata_export_model.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "merovan/models/workspace/dte_period_folders.h"
#include "merovan/models/workspace/dte_table_model.h"
#include "merovan/models/workspace/workspace_export_names.h"
#include "merovan/session.h"
#include "merovan/utils/base/path_utils.h"
#include "merovan/views/workspace/dte_workspace_ui.h"

namespace merovan {

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

// Only a reference is kept, so the operations object must outlive this one.
DteWorkspaceExports::DteWorkspaceExports(DteWorkspaceOperations& operations) : operations_(operations) {}

// Defined here because the header only forward-declares DteMetadataExportModel, and the unique_ptr
// needs the complete type to delete it.
DteWorkspaceExports::~DteWorkspaceExports() = default;

// ---------------------------------------------------------------------------------------
// Metadata

DteMetadataExportModel& DteWorkspaceExports::metadata_export_model()
{
    // Built on first use and then kept, so later calls return the same model, with the translation
    // lookup and business id of the first call.
    if (!metadata_model_)
        metadata_model_ = std::make_unique<DteMetadataExportModel>(
            operations_.session().model_context(), operations_.translations()->lookup(), operations_.business_id());
    return *metadata_model_;
}

DteWorkspaceOperations::PeriodListing DteWorkspaceExports::metadata_periods()
{
    DteWorkspaceOperations::PeriodListing out;
    DteMetadataExportModel& model = metadata_export_model();
    // The order of the listing is the order in which the model gives the years; nothing is sorted
    // here.
    for (const std::string& y : model.get_available_years())
        out.emplace_back(y, model.get_year_months(y));
    return out;
}

void DteWorkspaceExports::_export_year_metadata(DteMetadataExportModel& model, const std::string& y)
{
    DteWorkspaceUi& ui = operations_.ui();
    // The proposed name uses the display id of the business, whereas the model itself was built
    // with the internal business id.
    const auto path =
        ui.ask_save_file(text("export_metadata") + QStringLiteral(" - ") + text("year") + QLatin1Char(' ') + qs(y),
                         qs(WorkspaceExportNames::metadata_year_file(operations_.display_business_id(), y)),
                         QStringLiteral("JSON files (*.json);;All files (*.*)"), QStringLiteral("json"));
    if (!path)
        return;
    const Status result = model.export_year_metadata(y, PathUtils::from_qstring(*path), true);
    if (!result) {
        ui.show_error(QStringLiteral("Error"), qs(result.message()));
        return;
    }
    ui.show_info(text("export_successful"), text("successfully_exported_metadata"));
    // Opens the folder that holds the new file, not the JSON file itself.
    ui.open_with_default_application(QFileInfo(*path).absolutePath());
}

void DteWorkspaceExports::_export_month_metadata(DteMetadataExportModel& model, const std::string& y,
                                                 const std::string& m)
{
    DteWorkspaceUi& ui = operations_.ui();
    // Same course as the year's export, with the period shown as year and month, for example
    // "2024-05" for year 2024 and month 05.
    const auto path =
        ui.ask_save_file(text("export_metadata") + QStringLiteral(" - ") + qs(y + "-" + m),
                         qs(WorkspaceExportNames::metadata_month_file(operations_.display_business_id(), y, m)),
                         QStringLiteral("JSON files (*.json);;All files (*.*)"), QStringLiteral("json"));
    if (!path)
        return;
    const Status result = model.export_month_metadata(y, m, PathUtils::from_qstring(*path), true);
    if (!result) {
        ui.show_error(QStringLiteral("\u274C Error"), qs(result.message()));
        return;
    }
    ui.show_info(text("export_successful"), text("successfully_exported_metadata"));
    ui.open_with_default_application(QFileInfo(*path).absolutePath());
}

// ---------------------------------------------------------------------------------------
// DTEs of the selected period

DteDocumentsAndName DteWorkspaceExports::get_dtes(const std::optional<std::vector<std::string>>& selection,
                                                  bool validate_category, const std::vector<std::string>& wanted,
                                                  const std::optional<std::string>& category)
{
    // Unset documents mean that the read was refused and the person was told why. Set but empty
    // documents mean that the read ran and found nothing, so callers have to test for both.
    DteDocumentsAndName out;
    if (!operations_.validation_file_year())
        return out;
    const DteWorkspaceState& st = operations_.state();
    JsonReaderDteController& controller = operations_.json_reader_dte_controller();
    const std::string& legal_name = operations_.business().name_legal;
    // Wanted categories take precedence over the selection, the focused category and
    // validate_category. This path shows no message for an empty result, and the documents follow
    // the order of the categories given.
    if (!wanted.empty()) {
        std::vector<Json> documents;
        for (const std::string& c : wanted) {
            std::vector<Json> part = controller.load(st.year, st.month, c, false).dtes;
            documents.insert(documents.end(), std::make_move_iterator(part.begin()),
                             std::make_move_iterator(part.end()));
        }
        out.documents = std::move(documents);
        // The name carries the label of the first wanted category only, even when several tables
        // were joined.
        out.name = WorkspaceExportNames::month_name(
            legal_name, operations_.category_label(wanted.front()).toStdString(), st.year, st.month);
        return out;
    }
    // A selection is enough without a category. The read is refused only when both are absent and
    // the caller asked for the check.
    if (!selection && validate_category && !category) {
        operations_.ui().show_error(QStringLiteral("Error"), text("no_category_selected"));
        return out;
    }
    // A missing selection becomes an empty code list, so load sees no difference between no
    // selection and a selection without entries.
    std::vector<Json> documents =
        controller.load(st.year, st.month, category, false, selection.value_or(std::vector<std::string>())).dtes;
    if (documents.empty() && validate_category) {
        operations_.ui().show_error(QStringLiteral("Error"), text("no_dtes_in_selected_category"));
        return out;
    }
    // Without validate_category an empty result also arrives here and is returned together with a
    // name.
    out.documents = std::move(documents);
    out.name = WorkspaceExportNames::month_name(
        legal_name, category ? operations_.category_label(*category).toStdString() : std::string(), st.year, st.month);
    return out;
}

std::vector<Json> DteWorkspaceExports::_get_month_documents(const std::string& category,
                                                            const std::optional<std::vector<std::string>>& selection,
                                                            const std::optional<std::string>& focused_category)
{
    // With a selection the codes are looked up in the focused category's table and the category
    // argument is not used. Without one the category is read whole as the single wanted table, and
    // the focused category has no effect.
    DteDocumentsAndName found = selection ? get_dtes(selection, false, {}, focused_category)
                                          : get_dtes(std::nullopt, false, {category}, focused_category);
    // A refused read becomes an empty list, so _extract_period needs only one test for emptiness.
    return found.documents.value_or(std::vector<Json>());
}

std::vector<Json> DteWorkspaceExports::_get_year_documents(const std::string& category) const
{
    std::vector<Json> out;
    const std::string& y = operations_.state().year;
    for (const std::string& file :
         DtePeriodFolders::period_files(operations_.dtes_folder() / PathUtils::from_utf8(y))) {
        // The month is the two characters at offset 9 of the period file's name. This depends on
        // the fixed form of the names from period_files; substr would throw on a name of fewer
        // than nine characters.
        const std::string m = file.substr(9, 2);
        // The controller is asked month by month, so the documents come out in the order in which
        // period_files lists the months.
        std::vector<Json> part = operations_.json_reader_dte_controller().load(y, m, category, false).dtes;
        out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Extraction

void DteWorkspaceExports::_extract_period(const std::string& extract_type, const std::string& period_type,
                                          const std::string& category,
                                          const std::optional<std::vector<std::string>>& selection,
                                          const std::optional<std::string>& focused_category,
                                          const MonthRows& month_rows)
{
    const DteWorkspaceState& st = operations_.state();
    // Any period type other than "month" is handled as a year.
    const bool by_month = period_type == "month";
    const QString label = by_month ? qs(st.year + "-" + st.month) : qs(st.year);
    const std::string category_text = operations_.category_label(category).toStdString();
    const std::string& legal_name = operations_.business().name_legal;
    const std::string name = by_month ? WorkspaceExportNames::month_name(legal_name, category_text, st.year, st.month)
                                      : WorkspaceExportNames::year_name(legal_name, category_text, st.year);
    DteWorkspaceUi& ui = operations_.ui();
    // Any extract type other than "dtes" continues to the Excel part below.
    if (extract_type == "dtes") {
        const std::vector<Json> documents =
            by_month ? _get_month_documents(category, selection, focused_category) : _get_year_documents(category);
        if (documents.empty()) {
            ui.show_info(QStringLiteral("Info"), text("no_dtes_for_extraction"));
            return;
        }
        // The folder name comes from DteCategory and not from the translated label, so it does not
        // change with the language. An unknown category gives an empty folder name.
        _execute_dtes_extraction(documents, name, label, period_type,
                                 std::string(DteCategory::category_name(category).value_or("")));
        return;
    }
    std::vector<DteTableRow> rows;
    if (by_month) {
        // The callback is called only for a month's Excel sheet, so the other extractions do not
        // pay for gathering the table's rows. Unset rows leave the list empty and end in the
        // notice below.
        DteTableData data = month_rows();
        if (data.rows)
            rows = std::move(*data.rows);
    } else {
        const std::vector<Json> documents = _get_year_documents(category);
        if (documents.empty()) {
            ui.show_info(QStringLiteral("Info"), text("no_dtes_for_extraction"));
            return;
        }
        // The last argument leaves out the meta columns, and the empty one is the period, which a
        // whole year's rows do not share. Rows are moved out of the temporary result to avoid
        // copying them.
        for (DteTablePendingRow& row : DteTableModel::_documents_to_treeview_format(documents, category, {}, true))
            rows.push_back(std::move(row.row));
    }
    if (rows.empty()) {
        ui.show_info(QStringLiteral("Info"), text("no_dtes_for_extraction"));
        return;
    }
    _execute_excel_extraction(rows, name, label, category);
}

void DteWorkspaceExports::_execute_dtes_extraction(const std::vector<Json>& documents, const std::string& name,
                                                   const QString& period_label, const std::string& period_type,
                                                   const std::string& category_folder)
{
    DteWorkspaceUi& ui = operations_.ui();
    const auto folder = ui.ask_folder(text("extract") + QStringLiteral(" DTEs - ") + period_label);
    if (!folder)
        return;
    // The files go into a subfolder named after the export, so the chosen folder itself is not
    // filled with them.
    const fs::path target = PathUtils::from_qstring(*folder) / PathUtils::from_utf8(name);
    const DteWorkspaceState& st = operations_.state();
    // The model is the one of the state's year and month even when a whole year is extracted; the
    // documents to write are passed in and were read beforehand.
    const Status result =
        operations_._ensure_dte_model(st.year, st.month).extract_dtes(documents, target, period_type, category_folder);
    if (!result) {
        ui.show_error(QStringLiteral("Error"), qs(result.message()));
        return;
    }
    ui.show_info(text("success"), text("dtes_extracted_successfully"));
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing; the folder is then just not
    // opened.
    if (fs::exists(target, ec))
        ui.open_with_default_application(PathUtils::to_qstring(target));
}

void DteWorkspaceExports::_execute_excel_extraction(const std::vector<DteTableRow>& rows, const std::string& name,
                                                    const QString& period_label, const std::string& category)
{
    DteWorkspaceUi& ui = operations_.ui();
    const auto path = ui.ask_save_file(text("extract") + QStringLiteral(" Excel - ") + period_label, qs(name + ".xlsx"),
                                       QStringLiteral("Excel Files (*.xlsx)"), QStringLiteral("xlsx"));
    if (!path)
        return;
    // The sheet writer takes plain cell values, so each row is flattened first, in the order of
    // the rows.
    std::vector<std::vector<DteTableValue>> values;
    values.reserve(rows.size());
    for (const DteTableRow& row : rows)
        values.push_back(row.values());
    // The header map is built for the same category that is passed to the writer, so that headings
    // and cells describe the same columns.
    const Status result = JsonReaderDteModel::extract_dtes_as_excel(
        values, DteTableRow::excel_header_map(operations_.translations()->lookup(), category),
        PathUtils::from_qstring(*path), category);
    if (!result) {
        ui.show_error(QStringLiteral("Error"), qs(result.message()));
        return;
    }
    ui.show_info(text("success"), text("dtes_excel_extracted_successfully"));
    // Unlike the metadata exports, this opens the written file itself.
    if (QFileInfo::exists(*path))
        ui.open_with_default_application(*path);
}

}  // namespace merovan
