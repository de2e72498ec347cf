#pragma once

#include <filesystem>
#include <string>

#include "merovan/models/accounts/business_document_map.h"
#include "merovan/models/context/model_context.h"
#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_utils.h"
#include "tests/support/download_tree_generator.h"
#include "tests/support/temp_dir.h"

namespace merovan::test {

// A fresh data folder with one registered business, "Panadería La Espiga"
// (NRC 2345678, NIT 06142301001018), the business of the DTE fixtures: a
// model context points at it, the purchase-history cache starts empty.
class DteStoreFixture {
public:
    static constexpr const char* NRC = FIXTURE_NRC;
    static constexpr const char* NIT = FIXTURE_NIT;

    DteStoreFixture();
    ~DteStoreFixture();

    const ModelContext& context() const { return context_; }
    std::filesystem::path data_path() const { return dir_ / "data"; }
    BigInt business_id() const { return BigInt(2345678u); }
    std::filesystem::path dtes_folder() const { return data_path() / "2345678" / "DTES"; }
    static BusinessDocumentMap documents();
    // The `documents` list of the business record.
    static Json documents_list();

    // A delivered fixture of tests/data/dte/delivered ("03_credito_fiscal.json").
    static Json delivered(const std::string& name);
    // The DTE with the generation code of n and, when given, another issue date.
    static Json variant(Json dte, int n, const std::string& fec_emi = {});
    static std::string code_for(int n);
    // The document id (in the store's tables) of code_for(n).
    static std::string id_for(int n);

private:
    TempDir dir_;
    ModelContext context_;
};

}  // namespace merovan::test
