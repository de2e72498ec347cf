#include "tests/support/dte_store_fixture.h"

#include <cstdio>
#include <stdexcept>

#include "merovan/models/dte/document_manager.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/dte/purchase_history_cache.h"

namespace merovan::test {

DteStoreFixture::DteStoreFixture()
{
    std::filesystem::create_directories(data_path());
    context_.data_folder = data_path();
    PurchaseHistoryCache::instance().clear();
    // Registered as the business window does, by a signed-in user.
    context_.set_user_id(BigInt(7u));
    BusinessRecord record = {
        {"business_information", {{"name_legal", "Panadería La Espiga, S.A. de C.V."}, {"name_business", "La Espiga"}}},
        {"documents", documents_list()}};
    const auto registered = JsonReaderBusinessModel(context_, {}).register_business(record, NRC);
    if (!registered.ok)
        throw std::runtime_error("cannot register the business: " + registered.message);
}

DteStoreFixture::~DteStoreFixture()
{
    PurchaseHistoryCache::instance().clear();
}

Json DteStoreFixture::documents_list()
{
    return Json::array({
        {{"document_type", "Registro de IVA"}, {"document_number", NRC}, {"document_name", "Panadería La Espiga"}},
        {{"document_type", "36"}, {"document_number", NIT}, {"document_name", "Panadería La Espiga"}},
    });
}

BusinessDocumentMap DteStoreFixture::documents()
{
    return BusinessDocumentMap::from_documents(documents_list());
}

Json DteStoreFixture::delivered(const std::string& name)
{
    return load_delivered_fixture(std::filesystem::path(name).stem().string());
}

std::string DteStoreFixture::code_for(int n)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-0000-4000-8000-%012X", 0x10000000u + static_cast<unsigned>(n),
                  static_cast<unsigned>(n));
    return buf;
}

std::string DteStoreFixture::id_for(int n)
{
    return DocumentManager::guuid_as_int(code_for(n))->to_string();
}

Json DteStoreFixture::variant(Json dte, int n, const std::string& fec_emi)
{
    dte["identificacion"]["codigoGeneracion"] = code_for(n);
    if (!fec_emi.empty())
        dte["identificacion"]["fecEmi"] = fec_emi;
    return dte;
}

}  // namespace merovan::test
