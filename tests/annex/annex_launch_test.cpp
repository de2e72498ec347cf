/*
 * Drives the annex launch from the menu call to the request for an editor, over a real DTE store,
 * with the workspace, the dialogs and the editor replaced by recording fakes and the
 * classification service by a local HTTP server. A test fills the store, calls generate_annex or
 * generate_invalidated_annex, and, where data has to load, runs the event loop through settle
 * until a fake has recorded an outcome. The assertions then read the fakes and the server's
 * request count. The fakes only accumulate, so a test that launches twice and waits each time has
 * to clear the earlier outcome first.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/annex/annex_launch_controller.h"
#include "merovan/models/annex/annexes_metadata_store.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/dte/json_reader_dte_model.h"
#include "tests/annex/annex_test_support.h"
#include "tests/support/event_waits.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// The workspace as the launch sees it, over a real store.
class FakeWorkspace : public AnnexLaunchWorkspace {
public:
    // Keeps only a reference to the fixture, which must therefore outlive it; in AnnexLaunch, fx
    // is declared before workspace for that reason.
    explicit FakeWorkspace(const DteStoreFixture& fx) : fx_(fx), users_(fx.context(), catalogue_texts()) {}

    std::optional<std::string> file_year() const override { return file_year_; }
    // Counts the calls, so a test can tell that the launch stopped at the month check.
    void validation_file_year() override { ++month_checks; }
    ModelContext model_context() const override { return fx_.context(); }
    TextLookup translation_model() const override { return catalogue_texts(); }
    BigInt business_id() const override { return fx_.business_id(); }
    BusinessDocumentMap business_documents() const override { return documents; }
    std::string business_name_legal() const override { return "Panadería La Espiga, S.A. de C.V."; }
    // What the business list hands to the workspace: the key of the stored record.
    std::string service_key() const override
    {
        // Read from the store at every call, so a key saved after the workspace was built is still
        // seen. A business without a record yields an empty key.
        const auto record = JsonReaderBusinessModel(fx_.context(), {}).get_business(fx_.business_id());
        return record ? JsonUtils::get_string(*record, "service_key") : std::string();
    }
    Json theme() const override { return {{"name", "litera"}}; }
    JsonReaderUserModel& json_reader_user_model() override { return users_; }
    JsonReaderDteModel& _ensure_dte_model(const std::string& year, const std::string& month) override
    {
        // One model is kept and replaced only when the year or month differs, which ends the life
        // of any reference handed out before. The documents are passed at creation only: changing
        // them for the same month does not build a new model.
        if (!dte_model_ || dte_model_->year() != year || dte_model_->month() != month)
            dte_model_ = std::make_unique<JsonReaderDteModel>(fx_.context(), year, month, fx_.business_id(), documents);
        return *dte_model_;
    }
    void user_record_updated(const UserRecord& record) override { updated_records.push_back(record); }

    // Selects March 2025 until a test says otherwise; an empty optional stands for no month
    // selected. "dte-2024-01.json", for example, leads to a request whose year is 2024.
    std::optional<std::string> file_year_ = "dte-2025-03.json";
    BusinessDocumentMap documents = DteStoreFixture::documents();
    int month_checks = 0;
    std::vector<UserRecord> updated_records;

private:
    const DteStoreFixture& fx_;
    JsonReaderUserModel users_;
    std::unique_ptr<JsonReaderDteModel> dte_model_;
};

// Records every call and answers at once from answer_yes and dialog_answer, so no dialog ever
// blocks the event loop. Set the answers before launching.
class FakeUi : public AnnexLaunchUi {
public:
    void show_annex_loading_overlay(const QString& title, const QString& message) override
    {
        ++overlays_shown;
        overlay_texts = {title, message};
    }
    void hide_annex_loading_overlay() override { ++overlays_hidden; }
    bool ask_question(const QString& title, const QString& message, const QString& no, const QString& yes) override
    {
        // Stored in the order of the parameters, with the "no" label before the "yes" label; the
        // expected lists in the tests depend on it.
        questions.push_back({title, message, no, yes});
        return answer_yes;
    }
    void show_error(const QString& title, const QString& message) override { errors.push_back({title, message}); }
    PredictivePreloadAnswer show_predictive_preload_dialog(const PredictivePreloadDialogTexts& texts) override
    {
        dialogs.push_back(texts);
        return dialog_answer;
    }

    int overlays_shown = 0, overlays_hidden = 0;
    QStringList overlay_texts;
    std::vector<QStringList> questions;
    std::vector<QStringList> errors;
    std::vector<PredictivePreloadDialogTexts> dialogs;
    bool answer_yes = true;
    // The first value is whether to apply the predictions, the second whether the "don't ask
    // again" box is ticked. The default applies them and saves nothing.
    PredictivePreloadAnswer dialog_answer{true, false};
};

// Takes over each request whole, so its annex model and sheet data can still be examined after the
// launch has finished.
class FakeOpener : public AnnexEditorOpener {
public:
    void open_annex_editor(AnnexEditorRequest request) override { requests.push_back(std::move(request)); }
    std::vector<AnnexEditorRequest> requests;
};

class AnnexLaunch : public ::testing::Test {
protected:
    // The order of these members matters: launch holds on to the workspace, the UI and the opener,
    // and its factory uses the server and the counter. Declared last, it is built after all of
    // them and destroyed before them.
    DteStoreFixture fx;
    FakeWorkspace workspace{fx};
    FakeUi ui;
    FakeOpener opener;
    LoopbackHttpServer service;
    int clients_made = 0;
    std::unique_ptr<AnnexLaunchController> launch = make_launch();

    std::unique_ptr<AnnexLaunchController> make_launch()
    {
        auto l = std::make_unique<AnnexLaunchController>(workspace, ui, opener);
        // Points the metadata client at the loopback server instead of the configured service.
        // Counting here shows whether a client was made at all, which is a stricter check than
        // counting requests.
        l->set_metadata_model_factory([this](const ModelContext& context, const BigInt& business_id) {
            ++clients_made;
            TaxesApiConfig c = classification_service_config(service.base_url());
            c.headers = {{"x-api-key", "k"}};
            return std::make_unique<TaxesAnnexMetadataModel>(context, business_id, c);
        });
        return l;
    }
    // Runs the UI thread's events until the launch has ended one way or
    // another (the default limit only guards against a hang).
    bool settle(int ms = HANG_GUARD_MS)
    {
        // Looks only at whether something is recorded, not at when, so an outcome left from an
        // earlier launch ends the wait immediately. The result is false when the time runs out
        // first.
        return wait_until([&] { return !opener.requests.empty() || !ui.errors.empty() || !ui.questions.empty(); }, ms);
    }
    void set_service_key(const std::string& key)
    {
        // Starts from the stored record so that its other fields survive the registration. The
        // business must already exist, because the result is dereferenced unchecked.
        BusinessRecord record = *JsonReaderBusinessModel(fx.context(), {}).get_business(fx.business_id());
        record["service_key"] = key;
        // A failed ASSERT in a helper returns from the helper only; the calling test goes on with
        // the failure recorded.
        ASSERT_TRUE(JsonReaderBusinessModel(fx.context(), {}, fx.business_id())
                        .register_business(record, DteStoreFixture::NRC)
                        .ok);
    }
    // Five purchases from five suppliers (NRC 1000001 to 1000005).
    void store_purchases_from_five_suppliers(const std::string& date = "2025-03-14")
    {
        // The date decides the month the DTEs belong to, so a test that passes another one must
        // also move file_year_: 2024-01-14 goes with dte-2024-01.json.
        std::vector<Json> dtes;
        for (int i = 1; i <= 5; ++i) {
            Json d = dte_fixture("delivered/03_credito_fiscal", 100 + i, date);
            d["emisor"]["nrc"] = std::to_string(1000000 + i);
            dtes.push_back(std::move(d));
        }
        file_dtes(fx, std::move(dtes));
    }
    void count_locally(std::vector<std::string> codes, const std::string& provider = "1000002")
    {
        // Feeds one purchases row through the real counting code instead of writing the counts by
        // hand. The supplier goes in cell 4 and the codes from cell 16 on, so {"1", "2", "5", "3"}
        // fills cells 16 to 19 and the 5 becomes doc_sector. With 23 cells, at most seven codes
        // fit.
        TaxesAnnexesModel m(fx.context(), "2025", "03", fx.business_id(), "_purchases", "_purchases");
        AnnexRow row(23, AnnexCell(std::string()));
        row[4] = provider;
        for (std::size_t i = 0; i < codes.size(); ++i)
            row[16 + i] = codes[i];
        ASSERT_TRUE(m.update_annexes_metadata({row}));
    }
    void save_preference(bool dont_ask, bool apply)
    {
        // dont_ask_again decides whether the dialog is skipped, and only then does auto_apply
        // stand in for the answer. With false and true the dialog is still shown.
        Json prompt = {{"dont_ask_again", dont_ask}, {"auto_apply", apply}};
        Json record = {{"username", "ana"}, {"dte_preferences", {{"annexes_predictive_preload_prompt", prompt}}}};
        ASSERT_TRUE(workspace.json_reader_user_model().update_user(record).is_ok());
    }
};

TEST_F(AnnexLaunch, NoMonthSelectedShowsOnlyTheMonthCheck)
{
    workspace.file_year_.reset();
    launch->generate_annex("_purchases", "_purchases", "Compras");
    launch->generate_invalidated_annex();
    // One check from each of the two entry points; neither goes on to the overlay.
    EXPECT_EQ(workspace.month_checks, 2);
    EXPECT_EQ(ui.overlays_shown, 0);
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_TRUE(opener.requests.empty());
}

TEST_F(AnnexLaunch, AnEmptyPeriodOffersTheBlankEditor)
{
    // Nothing is filed in this test, so the question comes during the call itself and no wait is
    // needed. Refusing it must leave the opener untouched.
    ui.answer_yes = false;
    launch->generate_annex("_purchases", "_purchases", "Compras");
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0], (QStringList{"Información",
                                            "No se detectaron datos válidos para este anexo. ¿Desea abrir el editor "
                                            "en blanco para ingresarlos manualmente?",
                                            "No", "Sí"}));
    EXPECT_TRUE(opener.requests.empty());

    ui.answer_yes = true;
    // The last argument is the consumer sales mode, which has to reach the model handed to the
    // editor.
    launch->generate_annex("_consumer_sales", "_consumer_sales", "Ventas Consumidor", "detailed");
    ASSERT_EQ(opener.requests.size(), 1u);
    const AnnexEditorRequest& r = opener.requests[0];
    EXPECT_EQ(r.title, "Ventas Consumidor");
    // A blank editor still needs its columns, so the headers come even though there are no rows.
    EXPECT_EQ(r.preloaded_sheet_data.headers.size(), 23u);
    EXPECT_TRUE(r.preloaded_sheet_data.rows.empty());
    EXPECT_EQ(r.apply_predictive_preload, false);
    EXPECT_FALSE(r.predictive_preload_context.has_candidates);
    EXPECT_EQ(r.annex_model->consumer_sales_mode(), "detailed");
    EXPECT_EQ(ui.overlays_shown, 0);
}

TEST_F(AnnexLaunch, InvalidatedAnnexTakesTheBusinessesOwnInvalidatedDtes)
{
    Json sale = dte_fixture("annex/03_venta_contribuyente");     // issued under the business's NRC and NIT
    Json purchase = dte_fixture("delivered/03_credito_fiscal");  // from a supplier
    file_dtes(fx, {sale, purchase});
    JsonReaderDteController controller(fx.context(), fx.business_id(), catalogue_texts());
    // Both DTEs are invalidated, each in its own category, so that what keeps the purchase out of
    // the annex is its issuer and not its status.
    for (const char* category : {"_sales_contributor", "_purchases"}) {
        auto stored = controller.load("2025", "03", std::string(category), false);
        ASSERT_EQ(stored.dtes.size(), 1u);
        const std::string code = stored.dtes[0]["identificacion"]["codigoGeneracion"];
        ASSERT_TRUE(controller
                        .update_status(std::string(category), "2025", "03", stored.dtes[0], code,
                                       {{"status", "invalidated"}, {"invalidacion", {{"motivo", "x"}}}})
                        .is_ok());
    }
    launch->generate_invalidated_annex();
    ASSERT_TRUE(settle());
    ASSERT_EQ(opener.requests.size(), 1u);
    EXPECT_EQ(opener.requests[0].title, "Documentos Invalidados");
    EXPECT_EQ(opener.requests[0].annex, "_invalidated_documents");
    ASSERT_EQ(opener.requests[0].preloaded_sheet_data.rows.size(), 1u);
    EXPECT_EQ(AnnexCellUtils::text(opener.requests[0].preloaded_sheet_data.rows[0][9]),
              "D185FD5DF5BBE6A7092D4A77D6688241");
    // Shown and hidden once each: the overlay must not outlive the load.
    EXPECT_EQ(ui.overlays_shown, 1);
    EXPECT_EQ(ui.overlays_hidden, 1);
    EXPECT_EQ(ui.overlay_texts, (QStringList{"Merovan", "⚡ Analizando contribuyentes..."}));

    // A business known only by its DUI takes every invalidated DTE of the month.
    opener.requests.clear();
    workspace.documents = BusinessDocumentMap{{"045678901", "13"}};
    launch->generate_invalidated_annex();
    ASSERT_TRUE(settle());
    ASSERT_EQ(opener.requests.size(), 1u);
    // The sale and the supplier's purchase, which the first launch left out.
    EXPECT_EQ(opener.requests[0].preloaded_sheet_data.rows.size(), 2u);
}

TEST_F(AnnexLaunch, BeforeTheLimitNothingIsPredicted)
{
    // With a key saved and five suppliers to look up, the period alone can be what prevents a
    // prediction.
    set_service_key("clave");
    store_purchases_from_five_suppliers("2024-01-14");
    workspace.file_year_ = "dte-2024-01.json";
    launch->generate_annex("_purchases", "_purchases", "Compras");
    ASSERT_TRUE(settle());
    ASSERT_EQ(opener.requests.size(), 1u);
    const AnnexEditorRequest& r = opener.requests[0];
    EXPECT_EQ(r.year, "2024");
    EXPECT_EQ(AnnexCellUtils::text(r.preloaded_sheet_data.rows[0][16]), "0");
    EXPECT_EQ(r.apply_predictive_preload, false);
    EXPECT_TRUE(r.predictive_preload_context.provider_ids.empty());
    // Not even a client is made, so the limit is applied before the service comes into play.
    EXPECT_EQ(clients_made, 0);
    EXPECT_EQ(service.request_count(), 0u);
    EXPECT_TRUE(ui.dialogs.empty());
}

TEST_F(AnnexLaunch, LocalCountsComeFirstAndTheServiceIsNotAsked)
{
    // The key makes the service available, so the absence of requests below is owed to the local
    // counts.
    set_service_key("clave");
    store_purchases_from_five_suppliers();
    count_locally({"1", "2", "5", "3"});
    // A stored prediction whose codes are all 0 is not usable.
    ASSERT_TRUE(AnnexesMetadataStore(AnnexesMetadataStore::path_for(fx.context(), fx.business_id()))
                    .add_counts("_purchases",
                                {"doc_operation_type", "doc_classification", "doc_sector", "doc_cost_type"},
                                {{1000003, {{"0-0-0-0", 4}}}}));
    launch->generate_annex("_purchases", "_purchases", "Compras");
    ASSERT_TRUE(settle());
    ASSERT_EQ(opener.requests.size(), 1u);
    const PredictivePreloadContext& c = opener.requests[0].predictive_preload_context;
    // Every supplier of the sheet is listed, with or without a prediction. One usable local
    // prediction, for 1000002, is enough to skip the service, although the other four suppliers
    // have none.
    EXPECT_EQ(c.provider_ids, (std::set<ProviderId>{1000001, 1000002, 1000003, 1000004, 1000005}));
    ASSERT_EQ(c.local_predictions.size(), 1u);
    EXPECT_EQ(c.local_predictions.at(1000002)["doc_sector"], 5);
    EXPECT_TRUE(c.api_predictions.empty());
    EXPECT_TRUE(c.has_candidates);
    EXPECT_EQ(service.request_count(), 0u);
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].title, "Confirmar");
    // This is the fake dialog's default answer, passed on to the editor.
    EXPECT_EQ(opener.requests[0].apply_predictive_preload, true);
    EXPECT_EQ(opener.requests[0].service_key, "clave");
}

TEST_F(AnnexLaunch, WithoutLocalCountsOrKeyTheEditorOpensWithoutPredictions)
{
    // Neither source can give a candidate here, and without candidates there is nothing to ask the
    // user about.
    store_purchases_from_five_suppliers();
    launch->generate_annex("_purchases", "_purchases", "Compras");
    ASSERT_TRUE(settle());
    ASSERT_EQ(opener.requests.size(), 1u);
    EXPECT_FALSE(opener.requests[0].predictive_preload_context.has_candidates);
    EXPECT_EQ(opener.requests[0].apply_predictive_preload, false);
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(AnnexLaunch, TheServiceFillsWhatTheLocalCountsLack)
{
    set_service_key("clave");
    store_purchases_from_five_suppliers();
    // A prediction of the service whose codes are all 0 is no candidate.
    service.on("GET", "/desktop/isr/classifications/clave/2345678", ScriptedResponse::json(R"([
        {"id": 1, "taxpayer_id": "a", "tax_id": "1000001", "transaction_type": "PURCHASE", "sector_code": "2"},
        {"id": 2, "taxpayer_id": "b", "tax_id": "1000004", "transaction_type": "PURCHASE", "cost_type_code": "5"},
        {"id": 3, "taxpayer_id": "c", "tax_id": "1000005", "transaction_type": "PURCHASE", "sector_code": "0"}])"));
    // Any purchase lookup gets a 404, so the predictions found below can come only from the list
    // above.
    service.on("POST", "/desktop/isr/classifications/purchase", ScriptedResponse::json(R"({"detail": "none"})", 404));
    ui.dialog_answer = {false, false};
    launch->generate_annex("_purchases", "_purchases", "Compras");
    ASSERT_TRUE(settle());
    ASSERT_EQ(opener.requests.size(), 1u);
    const PredictivePreloadContext& c = opener.requests[0].predictive_preload_context;
    EXPECT_TRUE(c.local_predictions.empty());
    // Three entries were sent, but the one for 1000005 carries only a sector of 0 and drops out. A
    // single code other than 0 is enough for the other two.
    EXPECT_EQ(c.api_predictions.size(), 2u);
    EXPECT_TRUE(c.api_predictions.count(1000001) && c.api_predictions.count(1000004));
    EXPECT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(opener.requests[0].apply_predictive_preload, false);
    EXPECT_TRUE(workspace.updated_records.empty());  // the box was not ticked
}

TEST_F(AnnexLaunch, TheSavedPreferenceAnswersAndAClosedDialogSavesNo)
{
    store_purchases_from_five_suppliers();
    count_locally({"1", "2", "5", "3"});
    save_preference(true, false);
    launch->generate_annex("_purchases", "_purchases", "Compras");
    ASSERT_TRUE(settle());
    // There are candidates, since supplier 1000002 was counted locally; only the saved preference
    // keeps the dialog away.
    EXPECT_TRUE(ui.dialogs.empty());
    ASSERT_EQ(opener.requests.size(), 1u);
    EXPECT_EQ(opener.requests[0].apply_predictive_preload, false);

    // Asked again once the preference is gone; closed with the box ticked.
    save_preference(false, true);
    // Without this, settle would return on the first launch's request, before the second had
    // finished.
    opener.requests.clear();
    // Not applying, with the box ticked. The saved auto_apply is true at this point, so finding
    // false afterwards proves that the answer was written.
    ui.dialog_answer = {false, true};
    launch->generate_annex("_purchases", "_purchases", "Compras");
    ASSERT_TRUE(settle());
    ASSERT_EQ(ui.dialogs.size(), 1u);
    const UserRecord stored = workspace.json_reader_user_model().get_user(*fx.context().user_id());
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(JsonUtils::dump(stored["dte_preferences"], JsonUtils::Form::Compact),
              R"({"annexes_predictive_preload_prompt":{"dont_ask_again":true,"auto_apply":false}})");
    EXPECT_EQ(stored["username"], "ana");  // the rest of the record stays
    // Only the ticked dialog is reported to the workspace; the launch answered by the saved
    // preference changes no record and reports none.
    ASSERT_EQ(workspace.updated_records.size(), 1u);
    EXPECT_EQ(workspace.updated_records[0]["dte_preferences"], stored["dte_preferences"]);
}

TEST_F(AnnexLaunch, AFailedLoadShowsTheCriteriaMessageNamingTheDteAndField)
{
    Json broken = dte_fixture("delivered/03_credito_fiscal");
    // The colon between hour and minutes is missing, so the time cannot be read. The store still
    // accepts the DTE, and the failure shows only when the annex is prepared.
    broken["identificacion"]["horEmi"] = "1719:25";
    file_dtes(fx, {broken});
    LogCapture log;
    launch->generate_annex("_purchases", "_purchases", "Compras");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(opener.requests.empty());
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0][0], "Error");
    EXPECT_EQ(ui.errors[0][1].toStdString(),
              catalogue_texts()("annex_criteria_not_met_details") + "\n\nDTE " +
                  broken["identificacion"]["codigoGeneracion"].get<std::string>() +
                  ": el campo identificacion.horEmi falta o no se puede leer.");
    // A failed load must take the overlay down too, or it would stay over the workspace.
    EXPECT_EQ(ui.overlays_hidden, 1);
    EXPECT_EQ(log.count(QtCriticalMsg, "Error preparing annex data:"), 1u);
}

TEST_F(AnnexLaunch, AResultArrivingAfterTheWorkspaceClosedIsDropped)
{
    store_purchases_from_five_suppliers();
    launch->generate_annex("_purchases", "_purchases", "Compras");
    // Closed before the event loop has run again, so the result can only arrive afterwards, during
    // settle.
    launch->mark_workspace_closed();
    // Here the wait is expected to run out, hence one second instead of the long default limit.
    EXPECT_FALSE(settle(1000));
    EXPECT_TRUE(opener.requests.empty());
    EXPECT_TRUE(ui.errors.empty());

    // The controller itself gone (the workspace window destroyed) while loading.
    launch = make_launch();
    // This needs a new controller because the previous one is already marked closed. It is
    // destroyed with the load under way, and the late result must neither reach it nor open an
    // editor.
    launch->generate_annex("_purchases", "_purchases", "Compras");
    launch.reset();
    EXPECT_FALSE(settle(1000));
    EXPECT_TRUE(opener.requests.empty());
}

}  // namespace
