#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merovan/utils/base/json_utils.h"
#include "merovan/views/workspace/dte_workspace_operations.h"

namespace merovan {

class DteMetadataExportModel;

// The DTEs of a period read for an export or a period delete, and the export name.
struct DteDocumentsAndName {
    std::optional<std::vector<Json>> documents;
    std::optional<std::string> name;
};

// The workspace's exports, without widgets: the metadata export of a year or
// a month, the reading of a period's DTEs, and the extraction of a
// category's DTEs as JSON and PDF files or of its rows as an Excel sheet. It
// asks and reports through the window's dialogs and works on the selected
// period of the workspace's operations. UI thread only.
class DteWorkspaceExports {
public:
    explicit DteWorkspaceExports(DteWorkspaceOperations& operations);
    ~DteWorkspaceExports();
    DteWorkspaceExports(const DteWorkspaceExports&) = delete;
    DteWorkspaceExports& operator=(const DteWorkspaceExports&) = delete;

    // --- Metadata ----------------------------------------------------------------------
    DteMetadataExportModel& metadata_export_model();
    // Every year with period stores (newest first) and its months.
    DteWorkspaceOperations::PeriodListing metadata_periods();
    void _export_year_metadata(DteMetadataExportModel& model, const std::string& year);
    void _export_month_metadata(DteMetadataExportModel& model, const std::string& year, const std::string& month);

    // --- DTEs of the selected period ---------------------------------------------------
    // With categories: those tables joined. Otherwise the focused category's
    // table (the default table without one), restricted to a selection; a
    // missing period, category or DTE is said.
    DteDocumentsAndName get_dtes(const std::optional<std::vector<std::string>>& selected_items, bool validate_category,
                                 const std::vector<std::string>& categories,
                                 const std::optional<std::string>& focused_category);
    std::vector<Json> _get_month_documents(const std::string& category,
                                           const std::optional<std::vector<std::string>>& selected_items,
                                           const std::optional<std::string>& focused_category);
    std::vector<Json> _get_year_documents(const std::string& category) const;

    // --- Extraction --------------------------------------------------------------------
    // The month's rows of an Excel extraction (what the table shows, or the selection).
    using MonthRows = std::function<DteTableData()>;
    void _extract_period(const std::string& extract_type, const std::string& period_type, const std::string& category,
                         const std::optional<std::vector<std::string>>& selected_items,
                         const std::optional<std::string>& focused_category, const MonthRows& month_rows);
    void _execute_dtes_extraction(const std::vector<Json>& documents, const std::string& name,
                                  const QString& period_label, const std::string& period_type,
                                  const std::string& category_folder);
    void _execute_excel_extraction(const std::vector<DteTableRow>& rows, const std::string& name,
                                   const QString& period_label, const std::string& category);

private:
    QString text(const char* key) const { return operations_.text(key); }

    DteWorkspaceOperations& operations_;
    std::unique_ptr<DteMetadataExportModel> metadata_model_;
};

}  // namespace merovan
