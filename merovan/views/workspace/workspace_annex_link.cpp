#include "merovan/views/workspace/workspace_annex_link.h"

#include <QLoggingCategory>
#include <QMainWindow>

#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/annex/annex_editor_windows.h"
#include "merovan/views/business/json_reader_user_business_view.h"
#include "merovan/views/widgets/root_window_context.h"
#include "merovan/views/workspace/dte_workspace_operations.h"
#include "merovan/views/workspace/json_reader_dte_view.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "workspace_annex")

}  // namespace

WorkspaceAnnexLink::WorkspaceAnnexLink(JsonReaderDteView& workspace, DteWorkspaceOperations& operations,
                                       RootWindowContext* root)
    : workspace_(workspace), operations_(operations), root_(root)
{
}

std::optional<std::string> WorkspaceAnnexLink::file_year() const
{
    return operations_.state().file_year;
}

void WorkspaceAnnexLink::validation_file_year()
{
    workspace_.validation_file_year();
}

ModelContext WorkspaceAnnexLink::model_context() const
{
    return operations_.session().model_context();
}

TextLookup WorkspaceAnnexLink::translation_model() const
{
    return operations_.translations()->lookup();
}

BigInt WorkspaceAnnexLink::business_id() const
{
    return operations_.business_id();
}

BusinessDocumentMap WorkspaceAnnexLink::business_documents() const
{
    return operations_.business().business_documents;
}

std::string WorkspaceAnnexLink::business_name_legal() const
{
    return operations_.business().name_legal;
}

std::string WorkspaceAnnexLink::service_key() const
{
    return operations_.business().service_key;
}

Json WorkspaceAnnexLink::theme() const
{
    return operations_.theme();
}

JsonReaderUserModel& WorkspaceAnnexLink::json_reader_user_model()
{
    if (root_ && root_->json_reader_user_business &&
        root_->json_reader_user_business->json_reader_user_model)
        return *root_->json_reader_user_business->json_reader_user_model;
    if (!fallback_users_)
        fallback_users_ = std::make_unique<JsonReaderUserModel>(operations_.session().model_context(),
                                                                operations_.translations()->lookup());
    return *fallback_users_;
}

JsonReaderDteModel& WorkspaceAnnexLink::_ensure_dte_model(const std::string& year, const std::string& month)
{
    return operations_._ensure_dte_model(year, month);
}

void WorkspaceAnnexLink::user_record_updated(const UserRecord& record)
{
    if (root_ && root_->json_reader_user_business)
        root_->json_reader_user_business->user_data = record;
}

void WorkspaceAnnexLink::open_annex_editor(AnnexEditorRequest request)
{
    const auto& factory = AnnexEditorWindows::editor_factory();
    if (!factory) {
        qCInfo(lc) << "The annex editor is not available";
        return;
    }
    factory(workspace_.json_reader_dte_modal(), operations_.session(), std::move(request));
}

}  // namespace merovan
