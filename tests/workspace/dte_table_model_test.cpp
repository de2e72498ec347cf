#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>

#include "merovan/models/workspace/dte_table_model.h"
#include "merovan/models/workspace/dte_table_proxy.h"
#include "merovan/utils/base/utils_model.h"
#include "tests/support/dte_filing.h"
#include "tests/support/event_waits.h"

using namespace merovan;
using namespace merovan::test;

namespace {

// A row of 20 values whose id is its generation code.
DteTablePendingRow row(const std::string& id, const std::string& total, const std::string& name = "Cliente",
                       const std::string& status = "No Consultado", std::string tag = {})
{
    std::vector<DteTableValue> values(20, std::string());
    values[COL_DTE_TYPE] = std::string("03");
    values[COL_GENERATION_CODE] = id;
    values[COL_NAME_LEGAL] = name;
    values[COL_TOTAL] = std::string(total);
    values[COL_STATUS] = status;
    return {DteTableRow(std::move(values)), std::move(tag), id};
}

std::vector<DteTablePendingRow> rows(int n)
{
    std::vector<DteTablePendingRow> out;
    for (int i = 0; i < n; ++i)
        out.push_back(row(DteStoreFixture::code_for(i), std::to_string(i) + ".00"));
    return out;
}

std::vector<std::string> column(const DteTableProxy& proxy, std::size_t col)
{
    std::vector<std::string> out;
    for (int r = 0; r < proxy.rowCount(); ++r)
        out.push_back(proxy.index(r, static_cast<int>(col)).data().toString().toStdString());
    return out;
}

class TableTest : public ::testing::Test {
protected:
    void SetUp() override { proxy.setSourceModel(&model); }
    DteTableModel model;
    DteTableProxy proxy;
};

}  // namespace

TEST_F(TableTest, FillsInBatchesOf150TheFirstAtOnceAndCancelsAnOlderFill)
{
    std::vector<qint64> inserted_at;
    QElapsedTimer clock;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { inserted_at.push_back(clock.elapsed()); });
    bool complete = false;
    QObject::connect(&model, &DteTableModel::batch_load_complete, [&] { complete = true; });
    clock.start();
    model._start_batch_load(rows(400));
    EXPECT_EQ(proxy.rowCount(), 150);  // inside the call
    EXPECT_FALSE(complete);
    ASSERT_TRUE(wait_until([&] { return complete; }));
    EXPECT_EQ(proxy.rowCount(), 400);
    ASSERT_EQ(inserted_at.size(), 3u);  // 150, 150, 100
    EXPECT_GE(inserted_at[1] - inserted_at[0], DteTableModel::BATCH_INTERVAL_MS - 1);
    EXPECT_GE(inserted_at[2] - inserted_at[1], DteTableModel::BATCH_INTERVAL_MS - 1);

    // A new fill after the first tick: the old rows never appear.
    complete = false;
    model._start_batch_load(rows(400));
    EXPECT_EQ(model.rowCount(), 150);
    auto other = rows(3);
    other.push_back(row(DteStoreFixture::code_for(1), "9.99"));  // a second row with one id
    model._start_batch_load(std::move(other));
    ASSERT_TRUE(wait_until([&] { return complete; }));
    run_events_for(50);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.values_of(DteStoreFixture::code_for(1))->at(COL_TOTAL), "1.00");  // the first one
}

TEST_F(TableTest, RowsDecipheredLaterJoinTheFillInOrderAndCompleteIt)
{
    bool complete = false;
    QObject::connect(&model, &DteTableModel::batch_load_complete, [&] { complete = true; });
    auto all = rows(320);
    std::vector<DteTablePendingRow> head(all.begin(), all.begin() + 150);
    model._start_batch_load(std::move(head), true);
    const int generation = model.fill_generation();
    EXPECT_EQ(model.rowCount(), 150);
    run_events_for(30);
    EXPECT_FALSE(complete);  // waiting for the rest
    EXPECT_TRUE(model.batch_load_pending());
    model._append_batch_rows(std::vector<DteTablePendingRow>(all.begin() + 150, all.begin() + 200), false);
    model._append_batch_rows(std::vector<DteTablePendingRow>(all.begin() + 200, all.end()), true);
    ASSERT_TRUE(wait_until([&] { return complete; }));
    EXPECT_EQ(model.all_ids(), [&] {
        std::vector<std::string> ids;
        for (const auto& r : rows(320))
            ids.push_back(r.id);
        return ids;
    }());
    // A new fill: rows meant for the old one are turned away by their generation.
    model._start_batch_load(rows(2));
    EXPECT_NE(model.fill_generation(), generation);
    model._append_batch_rows(rows(5), true);  // no fill waits for more
    run_events_for(30);
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(TableTest, SortsShownRowsByValueAndTheFilterBringsRowsBackInInsertionOrder)
{
    std::vector<DteTablePendingRow> data = {row("00000000-0000-4000-8000-00000000000C", "100.00", "Alfa"),
                                            row("00000000-0000-4000-8000-00000000000A", "20.00", "Beta"),
                                            row("00000000-0000-4000-8000-00000000000B", "20.00", "Gamma Alfa")};
    model._start_batch_load(std::move(data));
    ASSERT_EQ(proxy.rowCount(), 3);

    // Amounts by their value (as text "100.00" would come first); equal totals by id, in the same direction.
    proxy.sort_by_column(COL_TOTAL, false);
    EXPECT_EQ(column(proxy, COL_NAME_LEGAL), (std::vector<std::string>{"Beta", "Gamma Alfa", "Alfa"}));
    proxy.sort_by_column(COL_TOTAL, true);
    EXPECT_EQ(column(proxy, COL_NAME_LEGAL), (std::vector<std::string>{"Alfa", "Gamma Alfa", "Beta"}));

    // A selection follows its row through a sort and a filter.
    QItemSelectionModel selection(&proxy);
    selection.select(proxy.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    proxy.apply_filter("  ALFA ");
    EXPECT_EQ(column(proxy, COL_NAME_LEGAL), (std::vector<std::string>{"Alfa", "Gamma Alfa"}));
    EXPECT_TRUE(selection.selectedRows().isEmpty());  // Beta is hidden, not deleted
    EXPECT_TRUE(model.has_row("00000000-0000-4000-8000-00000000000A"));

    // A sort leaves hidden rows where they are; clearing the query restores insertion order.
    proxy.sort_by_column(COL_NAME_LEGAL, false);
    EXPECT_EQ(column(proxy, COL_NAME_LEGAL), (std::vector<std::string>{"Alfa", "Gamma Alfa"}));
    proxy.apply_filter("");
    EXPECT_EQ(column(proxy, COL_NAME_LEGAL), (std::vector<std::string>{"Alfa", "Beta", "Gamma Alfa"}));

    // A generation code typed without its hyphens, in any case.
    proxy.apply_filter("00000000000040008000-00000000000b");
    EXPECT_EQ(proxy.visible_ids(), (std::vector<std::string>{"00000000-0000-4000-8000-00000000000B"}));
    // Shown rows that still match keep their place; hidden matches follow at the end.
    proxy.apply_filter("");
    proxy.sort_by_column(COL_NAME_LEGAL, true);
    proxy.apply_filter("gamma");
    proxy.apply_filter("alfa");
    EXPECT_EQ(column(proxy, COL_NAME_LEGAL), (std::vector<std::string>{"Gamma Alfa", "Alfa"}));
}

// Amounts and issue dates order by value in every column that holds them; a
// cell that does not read as one sorts first, as an empty text does.
TEST_F(TableTest, AmountAndDateColumnsSortByValue)
{
    struct Case {
        std::size_t column;
        std::vector<std::string> cells;   // in insertion order, rows "1", "2", ...
        std::vector<std::string> upward;  // the ids, ascending
    };
    const Case cases[] = {
        {COL_TOTAL, {"113.00", "26.54", "9.99", "1000.00"}, {"3", "2", "1", "4"}},
        {COL_NET_AMOUNT, {"-5.00", "0.00", "-12.50"}, {"3", "1", "2"}},
        {COL_VAT, {"1.30", "", "0.13"}, {"2", "3", "1"}},
        {COL_OTHER_TAXES, {"2.00", "n/d", "10.00"}, {"2", "1", "3"}},
        {COL_ISSUE_DATE, {"2025-03-10", "2024-12-31", "2025-03-09", ""}, {"4", "2", "3", "1"}},
        {COL_NAME_LEGAL, {"beta", "Alfa", "alfa"}, {"2", "3", "1"}},  // text: plain order
    };
    for (const Case& c : cases) {
        std::vector<DteTablePendingRow> data;
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            std::vector<DteTableValue> values(20, std::string());
            values[c.column] = c.cells[i];
            data.push_back({DteTableRow(std::move(values)), {}, std::to_string(i + 1)});
        }
        model._start_batch_load(std::move(data));
        proxy.sort_by_column(static_cast<int>(c.column), false);
        EXPECT_EQ(proxy.visible_ids(), c.upward) << c.column;
        proxy.sort_by_column(static_cast<int>(c.column), true);
        EXPECT_EQ(proxy.visible_ids(), std::vector<std::string>(c.upward.rbegin(), c.upward.rend())) << c.column;
    }
}

TEST_F(TableTest, UpdatesRemovesAndSearchesRowsByTheirCurrentValues)
{
    model._start_batch_load({row("A", "1.00"), row("B", "2.00"), row("C", "3.00")});
    model.update_row("B", "rejected", "Rechazado por el MH");
    EXPECT_EQ(model.tag_at(model.row_of("B")), "error");
    EXPECT_EQ(model.values_of("B")->at(COL_STATUS), "Rechazado por el MH");
    proxy.apply_filter("rechazado");
    EXPECT_EQ(proxy.visible_ids(), std::vector<std::string>{"B"});
    model.update_row("B", "adjusted", "Ajustado");
    EXPECT_EQ(model.tag_at(model.row_of("B")), "warning");
    model.update_row("B", "waiting");  // no colour, the text stays
    EXPECT_EQ(model.tag_at(model.row_of("B")), "waiting");
    EXPECT_EQ(model.values_of("B")->at(COL_STATUS), "Ajustado");
    model.update_row("Z", "success", "x");  // not held: ignored
    EXPECT_FALSE(model.has_row("Z"));

    proxy.apply_filter("");
    EXPECT_TRUE(model.remove_row("B"));
    EXPECT_FALSE(model.remove_row("B"));
    EXPECT_EQ(proxy.visible_ids(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(model.all_ids(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(model.search_texts().size(), 2u);
    EXPECT_EQ(model.values_of("C")->at(COL_TOTAL), "3.00");
}

TEST(DteTableRows, BuildsRowsOfStoredDtesByCategoryWithTheirColourTags)
{
    Json purchase = dte_fixture("delivered/03_credito_fiscal", 1);
    Json adjusted = dte_fixture("delivered/03_credito_fiscal", 2);
    adjusted["_merovan"] = {{"mh_status", {{"status", "adjusted"}, {"details", "Ajustado"}}}};
    Json rejected = dte_fixture("delivered/05_nota_credito", 3);
    rejected["_merovan"] = {{"mh_status", {{"status", "rejected"}, {"details", "Rechazado"}}}};
    const Json excluded = dte_fixture("delivered/14_sujeto_excluido", 4);

    const auto by_category =
        DteTableModel::_documents_to_treeview_format({purchase, adjusted, rejected, excluded}, "_purchases", "2025-03");
    ASSERT_EQ(by_category.size(), 4u);
    EXPECT_EQ(by_category[0].tag, "");
    EXPECT_EQ(by_category[0].row.text(COL_STATUS), "No Consultado");
    EXPECT_EQ(by_category[0].row.text(COL_NAME_LEGAL), "Distribuidora El Roble, S.A. de C.V.");  // the issuer
    EXPECT_EQ(by_category[0].row.size(), 21u);
    EXPECT_EQ(by_category[1].tag, "warning");
    EXPECT_EQ(by_category[2].tag, "error");
    EXPECT_EQ(by_category[3].row.text(COL_NAME_LEGAL), "María Hernández");  // sujetoExcluido everywhere
    EXPECT_EQ(by_category[0].row.text(COL_CURRENT_PERIOD), "2025-03");

    // A whole period: no category value, the receiver as counterpart.
    const auto whole = DteTableModel::_documents_to_treeview_format({purchase, excluded}, "", "2025-03");
    EXPECT_EQ(whole[0].row.text(COL_CATEGORY), "");
    EXPECT_EQ(whole[0].row.text(COL_NAME_LEGAL), "Panadería La Espiga, S.A. de C.V.");
    EXPECT_EQ(whole[1].row.text(COL_NAME_LEGAL), "María Hernández");
    EXPECT_EQ(whole[0].row.size(), 20u);

    // Without the meta values: 17, or 18 with the purchase's item descriptions.
    const auto exported = DteTableModel::_documents_to_treeview_format({purchase}, "_purchases", "2025-03", true);
    EXPECT_EQ(exported[0].row.size(), 18u);
    EXPECT_EQ(exported[0].row.text(17), UtilsModel::extract_item_descriptions(purchase["cuerpoDocumento"]));
    EXPECT_FALSE(exported[0].row.text(17).empty());
}
