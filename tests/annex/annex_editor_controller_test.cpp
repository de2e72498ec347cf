#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include "merovan/models/annex/annex_editor_controller.h"
#include "tests/annex/annex_test_support.h"
#include "tests/support/event_waits.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// The window as the editor's jobs see it: what they show, in order.
class RecordingUi : public AnnexEditorUi {
public:
    bool ask(const std::string& title, const std::string&) override
    {
        calls.push_back("ask " + title);
        return true;
    }
    void error(const std::string& title, const std::string&) override { calls.push_back("error " + title); }
    void warning(const std::string& title, const std::string&) override { calls.push_back("warning " + title); }
    void show_progress(const std::string& message) override { calls.push_back("progress " + message); }
    void update_progress(const std::string&) override {}
    void hide_progress() override { calls.push_back("hide progress"); }
    void sheet_waiting() override { calls.push_back("sheet waiting"); }
    SheetModel::ApplyReport apply_rows(AnnexRows rows) override
    {
        calls.push_back("apply " + std::to_string(rows.size()));
        applied.push_back(std::move(rows));
        return {};
    }
    void show_invalid_dates(const std::vector<int>&) override { calls.push_back("invalid dates"); }
    void info(const std::string& title, const std::string&) override { calls.push_back("info " + title); }
    std::optional<std::string> choose(const std::string& title, const std::string&, const std::vector<std::string>&,
                                      int) override
    {
        calls.push_back("choose " + title);
        return std::nullopt;
    }
    std::optional<std::filesystem::path> save_file_path(const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> open_csv_path() override { return std::nullopt; }
    void open_file(const std::filesystem::path&) override {}

    std::vector<std::string> calls;
    std::vector<AnnexRows> applied;
};

// A purchase of the supplier 1234567 whose classifications are still to choose.
AnnexRow unclassified_purchase()
{
    AnnexRow row(23, AnnexCell(std::string()));
    row[0] = std::string("05/03/2025");
    row[1] = std::string("4");
    row[2] = std::string("03");
    row[3] = std::string("DOC-1");
    row[4] = std::string("1234567");
    row[5] = std::string("Proveedor");
    return row;
}

// The first load decides once, without a widget, whether the rows go to the
// grid at once or through the prediction job under the progress window.
TEST(AnnexEditorController, TheFirstLoadPredictsOnlyWhenItApplies)
{
    struct Case {
        const char* name;
        std::string annex;
        std::string year;
        std::string month;
        bool with_context;  // the launch prepared the predictions
        bool candidates;
        std::optional<bool> apply;
        bool predicts;
    };
    const std::vector<Case> cases = {
        {"prepared and accepted", "_purchases", "2025", "03", true, true, true, true},
        {"prepared, not decided", "_purchases", "2025", "03", true, true, std::nullopt, true},
        {"declined at launch", "_purchases", "2025", "03", true, true, false, false},
        {"prepared without candidates", "_purchases", "2025", "03", true, false, true, false},
        {"before February 2024", "_purchases", "2024", "01", true, true, true, false},
        {"no classification columns", "vat_withholding_1_percent", "2025", "03", true, true, true, false},
        {"no context, no local counts, no key", "_purchases", "2025", "03", false, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DteStoreFixture fx;
        AnnexEditorRequest r;
        r.annex_model =
            std::make_shared<TaxesAnnexesModel>(fx.context(), c.year, c.month, fx.business_id(), "_purchases", c.annex);
        r.business_id = fx.business_id();
        r.year = c.year;
        r.month = c.month;
        r.annex = c.annex;
        r.title = "Compras";
        r.preloaded_sheet_data = {r.annex_model->headers(), {unclassified_purchase()}};
        r.apply_predictive_preload = c.apply;
        if (c.with_context) {
            r.predictive_preload_context.annex = c.annex;
            r.predictive_preload_context.has_candidates = c.candidates;
            r.predictive_preload_context.provider_ids = {1234567};
            if (c.candidates)
                r.predictive_preload_context.local_predictions[1234567] = {{"doc_operation_type", 1}};
        }
        RecordingUi ui;
        AnnexEditorController::Seams seams;
        seams.metadata_model_factory = [](const ModelContext& context, const BigInt& id) {
            return std::make_shared<TaxesAnnexMetadataModel>(context, id, TaxesApiConfig{});
        };
        AnnexEditorController controller(
            std::move(r), catalogue_texts(), ui,
            [](std::function<void()> fn) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
            },
            seams);
        controller.sheet_load_data();
        if (!c.predicts) {
            EXPECT_EQ(ui.calls, (std::vector<std::string>{"apply 1"}));
            ASSERT_EQ(ui.applied.size(), 1u);
            EXPECT_EQ(AnnexCellUtils::text(ui.applied[0][0][16]), "");
            continue;
        }
        EXPECT_EQ(ui.calls, (std::vector<std::string>{"sheet waiting", "progress ⚡ Analizando contribuyentes..."}));
        ASSERT_TRUE(wait_until([&] { return !ui.applied.empty(); }));
        EXPECT_EQ(ui.calls.back(), "apply 1");
        EXPECT_EQ(ui.calls[ui.calls.size() - 2], "hide progress");
        EXPECT_EQ(AnnexCellUtils::text(ui.applied[0][0][16]), "1 Gravada");
    }
}

TEST(AnnexEditorController, ARequestWithoutItsLoadedHeadersIsRefused)
{
    DteStoreFixture fx;
    AnnexEditorRequest r;
    r.annex_model =
        std::make_shared<TaxesAnnexesModel>(fx.context(), "2025", "03", fx.business_id(), "_purchases", "_purchases");
    r.annex = "_purchases";
    RecordingUi ui;
    EXPECT_THROW(AnnexEditorController(std::move(r), catalogue_texts(), ui, [](std::function<void()>) {}),
                 std::invalid_argument);
}

}  // namespace
