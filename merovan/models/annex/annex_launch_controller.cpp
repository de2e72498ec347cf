#include "merovan/models/annex/annex_launch_controller.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

#include "merovan/models/dte/json_reader_dte_model.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "annex_launch")

constexpr std::string_view kPreferenceKey = "annexes_predictive_preload_prompt";

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Runs fn on the UI thread later. Posted to the application, which outlives
// every window; fn itself checks whether its window is still there.
void post_to_ui(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

}  // namespace

AnnexLaunchController::AnnexLaunchController(AnnexLaunchWorkspace& workspace, AnnexLaunchUi& ui,
                                             AnnexEditorOpener& opener, QObject* parent)
    : QObject(parent), workspace_(workspace), ui_(ui), opener_(opener)
{
}

AnnexLaunchController::~AnnexLaunchController()
{
    mark_workspace_closed();
}

void AnnexLaunchController::mark_workspace_closed()
{
    open_->store(false);
}

AnnexLaunchController::MetadataModelFactory AnnexLaunchController::default_metadata_model_factory()
{
    return [](const ModelContext& context, const BigInt& business_id) {
        return std::make_unique<TaxesAnnexMetadataModel>(context, business_id);
    };
}

std::string AnnexLaunchController::text(std::string_view key) const
{
    const TextLookup lookup = workspace_.translation_model();
    return lookup ? lookup(key) : std::string(key);
}

std::optional<std::pair<std::string, std::string>> AnnexLaunchController::selected_period()
{
    const std::optional<std::string> file_year = workspace_.file_year();
    if (file_year && !file_year->empty()) {
        // "dte-2025-03.json": the second and third hyphen-separated parts, the
        // month cut to two characters.
        std::vector<std::string> parts;
        std::size_t at = 0;
        for (;;) {
            const std::size_t end = file_year->find('-', at);
            parts.push_back(file_year->substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        if (parts.size() >= 3 && !parts[1].empty() && parts[2].size() >= 2)
            return std::pair(parts[1], parts[2].substr(0, 2));
    }
    workspace_.validation_file_year();
    return std::nullopt;
}

void AnnexLaunchController::generate_annex(const std::string& category, const std::string& annex,
                                           const std::string& title, std::optional<std::string> consumer_sales_mode)
{
    const auto period = selected_period();
    if (!period)
        return;
    const auto& [year, month] = *period;
    auto model =
        std::make_shared<TaxesAnnexesModel>(workspace_.model_context(), year, month, workspace_.business_id(), category,
                                            annex, std::move(consumer_sales_mode), workspace_.translation_model());
    if (!model->get_documents(category)) {
        const Result<AnnexSheetData> empty = model->load();
        _ask_to_open_empty_annex_editor(model, year, month, annex, title, empty ? empty->headers : model->headers());
        return;
    }
    _open_annex_view_async(std::move(model), year, month, annex, title);
}

void AnnexLaunchController::generate_invalidated_annex()
{
    const auto period = selected_period();
    if (!period)
        return;
    const auto& [year, month] = *period;
    JsonReaderDteModel& dte_model = workspace_._ensure_dte_model(year, month);
    // The business's own documents: its NRC and NIT. Without either the set
    // is empty and every invalidated DTE of the month is taken.
    std::unordered_set<std::string> exclusive;
    const BusinessDocumentMap documents = workspace_.business_documents();
    for (const auto& [number, type] : documents.entries())
        if (type == BusinessDocumentMap::TYPE_NRC || type == BusinessDocumentMap::TYPE_NIT)
            exclusive.insert(number);
    std::vector<Json> invalidated = dte_model.get_documents(std::nullopt, std::nullopt, true, exclusive);
    auto model = std::make_shared<TaxesAnnexesModel>(workspace_.model_context(), year, month, workspace_.business_id(),
                                                     std::string(annex_categories::SALES_CONTRIBUTOR),
                                                     std::string(annex_keys::INVALIDATED), std::nullopt,
                                                     workspace_.translation_model());
    const std::string title = text("invalidated_documents");
    const std::string annex(annex_keys::INVALIDATED);
    if (invalidated.empty()) {
        const Result<AnnexSheetData> empty = model->load();
        _ask_to_open_empty_annex_editor(model, year, month, annex, title, empty ? empty->headers : model->headers());
        return;
    }
    model->set_annex_data(std::move(invalidated));
    _open_annex_view_async(std::move(model), year, month, annex, title);
}

void AnnexLaunchController::_ask_to_open_empty_annex_editor(std::shared_ptr<TaxesAnnexesModel> model,
                                                            const std::string& year, const std::string& month,
                                                            const std::string& annex, const std::string& title,
                                                            const AnnexHeaders& headers)
{
    if (ui_.ask_question(q(text("information")), q(text("empty_annex_editor_confirm")), q(text("no")), q(text("yes"))))
        _open_empty_annex_editor(std::move(model), year, month, annex, title, headers);
}

void AnnexLaunchController::_open_empty_annex_editor(std::shared_ptr<TaxesAnnexesModel> model, const std::string& year,
                                                     const std::string& month, const std::string& annex,
                                                     const std::string& title, const AnnexHeaders& headers)
{
    AnnexEditorRequest request = editor_request(std::move(model), year, month, annex, title);
    request.preloaded_sheet_data = {headers, {}};
    request.apply_predictive_preload = false;
    request.predictive_preload_context.annex = annex;
    opener_.open_annex_editor(std::move(request));
}

AnnexEditorRequest AnnexLaunchController::editor_request(std::shared_ptr<TaxesAnnexesModel> model,
                                                         const std::string& year, const std::string& month,
                                                         const std::string& annex, const std::string& title) const
{
    AnnexEditorRequest request;
    request.annex_model = std::move(model);
    request.business_id = workspace_.business_id();
    request.year = year;
    request.month = month;
    request.annex = annex;
    request.title = title;
    request.theme = workspace_.theme();
    request.taxpayer_name = workspace_.business_name_legal();
    request.service_key = workspace_.service_key();
    return request;
}

void AnnexLaunchController::_show_annex_loading_overlay()
{
    ui_.show_annex_loading_overlay(QStringLiteral("Merovan"), q(text("analyzing_taxpayers")));
}

void AnnexLaunchController::_hide_annex_loading_overlay()
{
    ui_.hide_annex_loading_overlay();
}

void AnnexLaunchController::_open_annex_view_async(std::shared_ptr<TaxesAnnexesModel> model, const std::string& year,
                                                   const std::string& month, const std::string& annex,
                                                   const std::string& title)
{
    _show_annex_loading_overlay();
    // Everything the worker needs is copied here, on the UI thread; the worker
    // reads no field of the workspace or of this controller.
    const std::shared_ptr<std::atomic<bool>> open = open_;
    const QPointer<AnnexLaunchController> self(this);
    const std::string service_key = workspace_.service_key();
    const MetadataModelFactory factory = metadata_factory_;
    TaxesAnnexesModel& loading = *model;

    auto on_success = [open, self, model, year, month, annex, title, service_key, factory](AnnexSheetData sheet) {
        if (!open->load())
            return;  // the workspace was closed: no editor, no message
        PredictivePreloadContext context;
        try {
            context = _build_predictive_preload_context(*model, sheet, service_key, factory);
        } catch (const std::exception& ex) {
            const Status failure = Status::failure("annex_context", ex.what());
            post_to_ui([open, self, failure] {
                if (open->load() && self)
                    self->_on_annex_data_error(failure);
            });
            return;
        }
        post_to_ui([open, self, model, year, month, annex, title, sheet = std::move(sheet),
                    context = std::move(context)]() mutable {
            if (open->load() && self)
                self->_on_annex_data_ready(model, year, month, annex, title, std::move(sheet), std::move(context));
        });
    };
    auto on_error = [open, self](const Status& failure) {
        if (!open->load())
            return;
        post_to_ui([open, self, failure] {
            if (open->load() && self)
                self->_on_annex_data_error(failure);
        });
    };
    loading.load_async(std::move(on_success), std::move(on_error));
}

void AnnexLaunchController::_on_annex_data_ready(std::shared_ptr<TaxesAnnexesModel> model, const std::string& year,
                                                 const std::string& month, const std::string& annex,
                                                 const std::string& title, AnnexSheetData sheet,
                                                 PredictivePreloadContext context)
{
    _hide_annex_loading_overlay();
    if (sheet.rows.empty()) {
        _ask_to_open_empty_annex_editor(std::move(model), year, month, annex, title, sheet.headers);
        return;
    }
    const bool apply = _resolve_predictive_preload_choice(*model, context);
    AnnexEditorRequest request = editor_request(std::move(model), year, month, annex, title);
    request.preloaded_sheet_data = std::move(sheet);
    request.apply_predictive_preload = apply;
    request.predictive_preload_context = std::move(context);
    opener_.open_annex_editor(std::move(request));
}

void AnnexLaunchController::_on_annex_data_error(const Status& failure)
{
    _hide_annex_loading_overlay();
    qCCritical(lc).noquote() << "Error preparing annex data:" << q(failure.message());
    QString message = q(text("annex_criteria_not_met_details"));
    if (failure.code() == TaxesAnnexesModel::DTE_FIELD_FAILURE)
        message += QStringLiteral("\n\n") + q(failure.message());
    ui_.show_error(QStringLiteral("Error"), message);
}

// --- Predictions -------------------------------------------------------------------

bool AnnexLaunchController::_should_offer_predictive_preload(const TaxesAnnexesModel& model)
{
    return model.should_apply_predictive_metadata();
}

std::set<ProviderId> AnnexLaunchController::_collect_provider_ids_for_annex(const TaxesAnnexesModel& model,
                                                                            const AnnexRows& rows)
{
    std::set<ProviderId> ids;
    const AnnexMetaColumns* columns = TaxesAnnexesModel::ANNEXES_META_COLUMN_MAP(model.annex());
    if (!columns)
        return ids;
    if (!columns->provider_index) {
        if (const ProviderId id = model.business_provider_id())
            ids.insert(id);
        return ids;
    }
    const auto index = static_cast<std::size_t>(*columns->provider_index);
    for (const AnnexRow& row : rows) {
        if (row.size() <= index)
            continue;
        if (const ProviderId id = TaxesAnnexesModel::_to_provider_id(row[index]))
            ids.insert(id);
    }
    return ids;
}

bool AnnexLaunchController::_prediction_has_values_for_annex(const ClassificationPrediction& prediction,
                                                             const std::string& annex)
{
    return AnnexClassification::is_usable_prediction(prediction, annex);
}

PredictivePreloadContext AnnexLaunchController::_build_predictive_preload_context(const TaxesAnnexesModel& model,
                                                                                  const AnnexSheetData& sheet,
                                                                                  const std::string& service_key,
                                                                                  const MetadataModelFactory& factory)
{
    PredictivePreloadContext context;
    context.annex = model.annex();
    if (!_should_offer_predictive_preload(model))
        return context;
    context.provider_ids = _collect_provider_ids_for_annex(model, sheet.rows);
    if (context.provider_ids.empty())
        return context;
    const std::vector<ProviderId> ids(context.provider_ids.begin(), context.provider_ids.end());
    const std::unique_ptr<TaxesAnnexMetadataModel> metadata = factory(model.context(), model.business_id());

    try {
        for (auto& [id, prediction] : metadata->get_all_most_frequent_for_providers(ids, model.annex()))
            if (_prediction_has_values_for_annex(prediction, model.annex()))
                context.local_predictions[id] = std::move(prediction);
        if (!context.local_predictions.empty()) {
            context.has_candidates = true;
            return context;  // the service is not asked
        }
    } catch (const std::exception& ex) {
        qCCritical(lc).noquote() << "Error checking local predictive metadata:" << ex.what();
    }

    if (service_key.empty())
        return context;
    try {
        for (auto& [id, prediction] : metadata->get_api_predictions_for_providers(service_key, model.annex(), ids))
            if (_prediction_has_values_for_annex(prediction, model.annex()))
                context.api_predictions[id] = std::move(prediction);
        context.has_candidates = !context.api_predictions.empty();
    } catch (const std::exception& ex) {
        qCCritical(lc).noquote() << "Error checking API predictive metadata:" << ex.what();
    }
    return context;
}

bool AnnexLaunchController::_resolve_predictive_preload_choice(const TaxesAnnexesModel& model,
                                                               const PredictivePreloadContext& context)
{
    if (!_should_offer_predictive_preload(model))
        return false;
    if (!_has_predictive_preload_candidates(context))
        return false;
    if (const std::optional<bool> saved = _get_saved_predictive_preload_preference())
        return *saved;
    const PredictivePreloadAnswer answer = _show_predictive_preload_dialog();
    if (answer.dont_ask_again)
        _save_predictive_preload_preference(answer.apply);
    return answer.apply;
}

std::optional<bool> AnnexLaunchController::_get_saved_predictive_preload_preference()
{
    try {
        const std::optional<BigInt> user = workspace_.model_context().user_id();
        if (!user)
            return std::nullopt;
        const UserRecord record = workspace_.json_reader_user_model().get_user(*user);
        const Json* preferences = JsonUtils::find(record, "dte_preferences");
        const Json* prompt = preferences ? JsonUtils::find(*preferences, kPreferenceKey) : nullptr;
        if (!prompt || !prompt->is_object())
            return std::nullopt;
        const Json* dont_ask = JsonUtils::find(*prompt, "dont_ask_again");
        if (!dont_ask || !dont_ask->is_boolean() || !dont_ask->get<bool>())
            return std::nullopt;
        const Json* auto_apply = JsonUtils::find(*prompt, "auto_apply");
        return auto_apply ? JsonUtils::is_truthy(*auto_apply) : true;
    } catch (const std::exception& ex) {
        qCCritical(lc).noquote() << "Error reading predictive preload preference: " << ex.what();
        return std::nullopt;
    }
}

void AnnexLaunchController::_save_predictive_preload_preference(bool apply)
{
    try {
        const std::optional<BigInt> user = workspace_.model_context().user_id();
        if (!user)
            return;
        JsonReaderUserModel& users = workspace_.json_reader_user_model();
        UserRecord record = users.get_user(*user);
        if (record.empty())
            return;
        Json preferences = Json::object();
        if (const Json* stored = JsonUtils::find(record, "dte_preferences"); stored && stored->is_object())
            preferences = *stored;
        preferences[std::string(kPreferenceKey)] = Json{{"dont_ask_again", true}, {"auto_apply", apply}};
        // Only the preferences go back: the other members stay as stored.
        const Status saved = users.update_user(Json{{"dte_preferences", preferences}});
        if (!saved.is_ok()) {
            qCCritical(lc).noquote() << "Error saving predictive preload preference: " << q(saved.message());
            return;
        }
        record["dte_preferences"] = std::move(preferences);
        workspace_.user_record_updated(record);
    } catch (const std::exception& ex) {
        qCCritical(lc).noquote() << "Error saving predictive preload preference: " << ex.what();
    }
}

PredictivePreloadAnswer AnnexLaunchController::_show_predictive_preload_dialog()
{
    return ui_.show_predictive_preload_dialog({q(text("confirm")), q(text("annexes_predictive_preload_message")),
                                               q(text("annexes_predictive_preload_dont_ask_again")), q(text("no")),
                                               q(text("yes"))});
}

}  // namespace merovan
