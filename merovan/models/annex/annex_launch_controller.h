#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merovan/models/annex/annex_editor_opener.h"
#include "merovan/models/annex/annex_launch_ui.h"
#include "merovan/models/annex/annex_launch_workspace.h"
#include "merovan/models/annex/predictive_preload_context.h"
#include "merovan/models/annex/taxes_annex_metadata_model.h"
#include "merovan/models/annex/taxes_annexes_model.h"
#include "merovan/utils/base/status.h"

namespace merovan {

// The workspace's annex menu without its widgets: builds the annex model of
// the chosen kind for the selected month, offers an empty editor when the
// month has no DTE for it, otherwise loads the rows on a worker under the
// progress window, prepares the predictions on the same worker, lets the
// user choose (once, or for good) whether they fill the sheet, and hands
// everything to the editor.
//
// Lives on the UI thread and belongs to the workspace: when the workspace
// closes (mark_workspace_closed, or the controller's end) a load that is
// still running is not cancelled, but its result is dropped. The worker only
// reads an atomic flag; its result reaches the UI thread as a queued call
// that checks the controller is still there before it runs.
class AnnexLaunchController : public QObject {
    Q_OBJECT

public:
    using MetadataModelFactory =
        std::function<std::unique_ptr<TaxesAnnexMetadataModel>(const ModelContext& context, const BigInt& business_id)>;

    AnnexLaunchController(AnnexLaunchWorkspace& workspace, AnnexLaunchUi& ui, AnnexEditorOpener& opener,
                          QObject* parent = nullptr);
    ~AnnexLaunchController() override;

    // The menu's entries.
    void generate_annex(const std::string& category, const std::string& annex, const std::string& title,
                        std::optional<std::string> consumer_sales_mode = std::nullopt);
    void generate_invalidated_annex();

    void mark_workspace_closed();
    bool is_workspace_open() const { return open_->load(); }
    // Test seam: how the worker makes its service client.
    void set_metadata_model_factory(MetadataModelFactory factory) { metadata_factory_ = std::move(factory); }

    // --- Parts of the opening, reachable for tests --------------------------------
    void _open_annex_view_async(std::shared_ptr<TaxesAnnexesModel> model, const std::string& year,
                                const std::string& month, const std::string& annex, const std::string& title);
    void _on_annex_data_ready(std::shared_ptr<TaxesAnnexesModel> model, const std::string& year,
                              const std::string& month, const std::string& annex, const std::string& title,
                              AnnexSheetData sheet, PredictivePreloadContext context);
    void _on_annex_data_error(const Status& failure);
    void _ask_to_open_empty_annex_editor(std::shared_ptr<TaxesAnnexesModel> model, const std::string& year,
                                         const std::string& month, const std::string& annex, const std::string& title,
                                         const AnnexHeaders& headers);
    void _open_empty_annex_editor(std::shared_ptr<TaxesAnnexesModel> model, const std::string& year,
                                  const std::string& month, const std::string& annex, const std::string& title,
                                  const AnnexHeaders& headers);
    void _show_annex_loading_overlay();
    void _hide_annex_loading_overlay();

    // Runs on the load's worker; reads nothing of the workspace.
    static PredictivePreloadContext _build_predictive_preload_context(const TaxesAnnexesModel& model,
                                                                      const AnnexSheetData& sheet,
                                                                      const std::string& service_key,
                                                                      const MetadataModelFactory& factory);
    static bool _should_offer_predictive_preload(const TaxesAnnexesModel& model);
    static std::set<ProviderId> _collect_provider_ids_for_annex(const TaxesAnnexesModel& model, const AnnexRows& rows);
    static bool _prediction_has_values_for_annex(const ClassificationPrediction& prediction, const std::string& annex);

    bool _resolve_predictive_preload_choice(const TaxesAnnexesModel& model, const PredictivePreloadContext& context);
    static bool _has_predictive_preload_candidates(const PredictivePreloadContext& context)
    {
        return context.has_candidates;
    }
    // The saved auto_apply, or nothing when the user is to be asked.
    std::optional<bool> _get_saved_predictive_preload_preference();
    void _save_predictive_preload_preference(bool apply);
    PredictivePreloadAnswer _show_predictive_preload_dialog();

    static MetadataModelFactory default_metadata_model_factory();

private:
    std::string text(std::string_view key) const;
    // Year and month of the selected month file, or nothing (the month check shown).
    std::optional<std::pair<std::string, std::string>> selected_period();
    // The editor's request for the month's annex, with the workspace's
    // business, theme and service key; the caller adds the sheet.
    AnnexEditorRequest editor_request(std::shared_ptr<TaxesAnnexesModel> model, const std::string& year,
                                      const std::string& month, const std::string& annex,
                                      const std::string& title) const;

    AnnexLaunchWorkspace& workspace_;
    AnnexLaunchUi& ui_;
    AnnexEditorOpener& opener_;
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
    MetadataModelFactory metadata_factory_ = default_metadata_model_factory();
};

}  // namespace merovan
