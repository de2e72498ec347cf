#include "tests/annex/annex_test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "merovan/controllers/dte/json_reader_dte_controller.h"
#include "merovan/models/catalogue/translations_model.h"

namespace merovan::test {

Json annex_fixture(const std::string& relative_name)
{
    const auto path = std::filesystem::path(MEROVAN_TEST_DATA_DIR) / "dte" / (relative_name + ".json");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto dte = JsonUtils::parse(text.str());
    if (!dte)
        throw std::runtime_error("cannot read fixture " + path.string());
    return std::move(*dte);
}

void store_dtes(const DteStoreFixture& fx, std::vector<Json> dtes)
{
    JsonReaderDteController controller(fx.context(), fx.business_id(), spanish_texts());
    std::vector<DteControllerBatchItem> items;
    for (Json& dte : dtes) {
        DteControllerBatchItem item;
        item.codigo_generacion = dte["identificacion"]["codigoGeneracion"];
        item.tipo_dte = dte["identificacion"]["tipoDte"];
        item.document = std::move(dte);
        items.push_back(std::move(item));
    }
    const auto outcome = controller.insert_batch(items);
    if (!outcome.ok)
        throw std::runtime_error("cannot store the DTEs: " + outcome.message);
    for (const auto& [code, result] : outcome.results)
        if (result.status != "SUCCESS")
            throw std::runtime_error("DTE " + code + " not stored: " + result.status + " " + result.message);
}

TextLookup spanish_texts()
{
    return [](std::string_view key) {
        const Json& texts = TranslationsModel::builtin_catalogue()["es"];
        auto it = texts.find(std::string(key));
        return it == texts.end() ? std::string(key) : it->get<std::string>();
    };
}

std::string tagged(const AnnexCell& cell)
{
    if (const auto* s = std::get_if<std::string>(&cell))
        return "s:" + *s;
    if (const auto* d = std::get_if<Decimal>(&cell))
        return "d:" + d->to_string();
    return "i:" + std::to_string(std::get<std::int64_t>(cell));
}

std::vector<std::string> tagged(const AnnexRow& row)
{
    std::vector<std::string> out;
    for (const AnnexCell& cell : row)
        out.push_back(tagged(cell));
    return out;
}

std::vector<std::vector<std::string>> tagged(const AnnexRows& rows)
{
    std::vector<std::vector<std::string>> out;
    for (const AnnexRow& row : rows)
        out.push_back(tagged(row));
    return out;
}

}  // namespace merovan::test
