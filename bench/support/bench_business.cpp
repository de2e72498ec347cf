/*
 * Gives a benchmark a known starting state: a folder that exists, a context pointing at it,
 * emptied process-wide caches and one business. The order matters, since registration works
 * through the context and needs its folder and user set first.
 */
#include "bench/support/bench_business.h"

#include "bench/support/bench_require.h"

#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/dte/purchase_history_cache.h"
#include "merovan/utils/store/enhanced_document_store.h"

namespace merovan::bench {

void BenchBusiness::register_in(ModelContext& context, const std::filesystem::path& data)
{
    std::filesystem::create_directories(data);
    context.data_folder = data;
    PurchaseHistoryCache::instance().clear();
    EnhancedDocumentStore::clear_cache();
    context.set_user_id(BigInt(7u));
    const BusinessRecord record = {
        {"business_information", {{"name_legal", "Panadería La Espiga"}}},
        {"documents", Json::array({{{"document_type", "Registro de IVA"}, {"document_number", "2345678"}},
                                   {{"document_type", "36"}, {"document_number", "06142301001018"}}})}};
    // The number is that of the first document above; a failed registration ends the program here.
    require(JsonReaderBusinessModel(context, {}).register_business(record, "2345678"));
}

}  // namespace merovan::bench
