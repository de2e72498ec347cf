#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "merovan/models/annex/annex_cell.h"
#include "merovan/models/annex/annex_export_pipeline.h"
#include "merovan/models/annex/sheet_model.h"

namespace merovan {

// What the annex editor's jobs ask of its window: the progress window, the
// grid, the file dialogs and the messages. UI thread only; every question
// and message is modal and returns once it has been answered.
class AnnexEditorUi : public AnnexExportPrompts {
public:
    // The modal progress window of a job, and its message while the job runs.
    virtual void show_progress(const std::string& message) = 0;
    virtual void update_progress(const std::string& message) = 0;
    virtual void hide_progress() = 0;
    // The grid shows no headers while a prediction job holds its rows.
    virtual void sheet_waiting() = 0;
    // The rows put into the grid with the whole configuration of the annex.
    virtual SheetModel::ApplyReport apply_rows(AnnexRows rows) = 0;
    // The warning that names the rows whose dates became today's.
    virtual void show_invalid_dates(const std::vector<int>& rows) = 0;
    virtual void info(const std::string& title, const std::string& message) = 0;
    // A message with buttons given as "Label:style", left to right: the
    // label of the button pressed, or nothing when the dialog was closed.
    virtual std::optional<std::string> choose(const std::string& title, const std::string& message,
                                              const std::vector<std::string>& buttons, int width) = 0;
    // The save dialog with the file name proposed; nothing when none was chosen.
    virtual std::optional<std::filesystem::path> save_file_path(const std::string& file_type,
                                                                const std::string& file_name) = 0;
    // The open dialog of a CSV file; nothing when none was chosen.
    virtual std::optional<std::filesystem::path> open_csv_path() = 0;
    // A written file opened with its default application.
    virtual void open_file(const std::filesystem::path& path) = 0;
};

}  // namespace merovan
