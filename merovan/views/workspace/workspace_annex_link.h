#pragma once

#include <QPointer>

#include "merovan/models/annex/annex_editor_opener.h"
#include "merovan/models/annex/annex_launch_workspace.h"

namespace merovan {

class DteWorkspaceOperations;
class JsonReaderDteView;
class RootWindowContext;

// What the annex launch reads of the workspace that opened it, and the
// hand-over to the annex editor window (AnnexEditorWindows' factory). Holds
// the workspace by a guarded pointer; the launch drops its results once the
// workspace is closed (AnnexLaunchController::mark_workspace_closed).
class WorkspaceAnnexLink : public AnnexLaunchWorkspace, public AnnexEditorOpener {
public:
    WorkspaceAnnexLink(JsonReaderDteView& workspace, DteWorkspaceOperations& operations, RootWindowContext* root);

    std::optional<std::string> file_year() const override;
    void validation_file_year() override;
    ModelContext model_context() const override;
    TextLookup translation_model() const override;
    BigInt business_id() const override;
    BusinessDocumentMap business_documents() const override;
    std::string business_name_legal() const override;
    std::string service_key() const override;
    Json theme() const override;
    JsonReaderUserModel& json_reader_user_model() override;
    JsonReaderDteModel& _ensure_dte_model(const std::string& year, const std::string& month) override;
    void user_record_updated(const UserRecord& record) override;

    void open_annex_editor(AnnexEditorRequest request) override;

private:
    JsonReaderDteView& workspace_;
    DteWorkspaceOperations& operations_;
    RootWindowContext* root_ = nullptr;
    // When the business list is gone (it never is while a workspace is open).
    std::unique_ptr<JsonReaderUserModel> fallback_users_;
};

}  // namespace merovan
