/*
 * Checks how a DTE is sorted into a category from its type and from the side on which the business
 * appears. A business is known by a map of its document numbers, passed directly or read from its
 * record, and these are compared with the numbers of both parties after cleaning. The matched side
 * gives the direction, and the type together with the kind of number matched gives the category.
 * Where neither party matches, both results are empty. The DTEs are small hand-made objects,
 * except where a test needs the fixture's samples and business record.
 */
#include <gtest/gtest.h>

#include "merovan/models/dte/json_reader_dte_model.h"
#include "tests/support/dte_store_fixture.h"

using namespace merovan;
using merovan::test::DteStoreFixture;

namespace {

Json party(std::initializer_list<std::pair<const char*, const char*>> members)
{
    Json p = Json::object();
    for (const auto& [k, v] : members)
        p[k] = v;
    return p;
}

// A null party leaves its member out altogether, which differs from a party without numbers. The
// parties are taken by value so that they can be moved in.
Json dte_of(const std::string& type, Json emisor, Json receptor)
{
    Json dte = {{"identificacion", {{"tipoDte", type}, {"codigoGeneracion", DteStoreFixture::code_for(1)}}}};
    if (!emisor.is_null())
        dte["emisor"] = std::move(emisor);
    if (!receptor.is_null())
        dte["receptor"] = std::move(receptor);
    return dte;
}

// Neither number may occur in a map used here, or the expected side of a match would change.
const Json kOther = party({{"nit", "06140101901012"}, {"nrc", "1234567"}});
// The nit is a filler that matches nothing, so a match can come from the NRC alone.
const Json kBusinessByNrc = party({{"nit", "99999999999999"}, {"nrc", "2345678"}});

}  // namespace

// The outcome table: business as receiver by NRC, as receiver by its DUI, as issuer.
TEST(DteClassification, CategoryByTypeAndMatchedParty)
{
    const BusinessDocumentMap by_nrc = DteStoreFixture::documents();
    // The same receiver role is tried with a DUI, because the kind of number matched changes the
    // result for some types.
    const BusinessDocumentMap by_dui{{"04567890-1", "13"}};
    const Json receiver_dui = party({{"numDocumento", "04567890-1"}});
    struct Case {
        const char* type;
        const char* received;
        const char* received_dui;
        const char* issued;
    };
    // A type 03 received under the NRC is a purchase, but under the DUI it is an other purchase.
    // Type 01 is an other purchase either way, and type 11 issued by the business is a consumer
    // sale. The unknown type 99 falls to other purchases even when the business issued it.
    const Case cases[] = {
        {"03", "PURCHASES", "OTHER_PURCHASES", "SALES_CONTRIBUTOR"},
        {"05", "PURCHASES", "OTHER_PURCHASES", "SALES_CONTRIBUTOR"},
        {"09", "PURCHASES", "OTHER_PURCHASES", "SALES_CONTRIBUTOR"},
        {"11", "PURCHASES", "OTHER_PURCHASES", "CONSUMER_SALES"},
        {"01", "OTHER_PURCHASES", "OTHER_PURCHASES", "CONSUMER_SALES"},
        {"04", "OTHER_PURCHASES", "OTHER_PURCHASES", "SALES_CONTRIBUTOR"},
        {"99", "OTHER_PURCHASES", "OTHER_PURCHASES", "OTHER_PURCHASES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A map is passed, so the business id 1 needs no record behind it and the record source
        // can stay empty.
        EXPECT_EQ(JsonReaderDteModel::get_category(dte_of(c.type, kOther, kBusinessByNrc), BigInt(1), {}, &by_nrc),
                  c.received);
        EXPECT_EQ(JsonReaderDteModel::get_category(dte_of(c.type, kOther, receiver_dui), BigInt(1), {}, &by_dui),
                  c.received_dui);
        EXPECT_EQ(JsonReaderDteModel::get_category(dte_of(c.type, kBusinessByNrc, kOther), BigInt(1), {}, &by_nrc),
                  c.issued);
    }
}

TEST(DteClassification, PartiesOfExcludedSubjectAndDonationTypes)
{
    const BusinessDocumentMap map{{"06142301001018", "36"}, {"034567891", "13"}};
    // 14 issued by the business; 14 whose excluded subject is the business (hyphenated number).
    Json issued14 = {{"identificacion", {{"tipoDte", "14"}}},
                     {"emisor", {{"nit", "06142301001018"}}},
                     {"sujetoExcluido", {{"numDocumento", "99-1"}}}};
    // The hyphen matters: 03456789-1 has to match the map's 034567891.
    Json received14 = {{"identificacion", {{"tipoDte", "14"}}},
                       {"emisor", {{"nit", "1"}}},
                       {"sujetoExcluido", {{"numDocumento", "03456789-1"}}}};
    EXPECT_EQ(JsonReaderDteModel::get_category(issued14, BigInt(1), {}, &map), "OTHER_PURCHASES");
    EXPECT_EQ(JsonReaderDteModel::get_category(received14, BigInt(1), {}, &map), "OTHER_PURCHASES");
    // Type 14 has the same category on either side, so the direction has to be checked by itself
    // to show that the receiver was recognised.
    EXPECT_EQ(JsonReaderDteModel::get_document_direction(received14, map.numbers()), "purchases");
    // 15: donatario is the issuer side, donante the receiver side.
    Json as_donatario = {{"identificacion", {{"tipoDte", "15"}}},
                         {"donatario", {{"nit", "06142301001018"}}},
                         {"donante", {{"nit", "1"}}}};
    Json as_donante = {{"identificacion", {{"tipoDte", "15"}}},
                       {"donatario", {{"nit", "1"}}},
                       {"donante", {{"nit", "0614-230100-101-8"}}}};
    EXPECT_EQ(JsonReaderDteModel::get_document_direction(as_donatario, map.numbers()), "sales");
    EXPECT_EQ(JsonReaderDteModel::get_document_direction(as_donante, map.numbers()), "purchases");
    EXPECT_EQ(JsonReaderDteModel::get_category(as_donatario, BigInt(1), {}, &map), "OTHER_PURCHASES");
    EXPECT_EQ(JsonReaderDteModel::get_category(as_donante, BigInt(1), {}, &map), "OTHER_PURCHASES");

    // The number of the excluded subject arrives as the receiver's document with its hyphen
    // removed, and nit stays empty instead of taking it over.
    const auto parties = JsonReaderDteModel::get_dte_party_documents(received14);
    EXPECT_FALSE(parties.receptor->nit.has_value());
    EXPECT_EQ(parties.receptor->document, "034567891");
}

TEST(DteClassification, ReceiverWithoutNitMatchesByItsDocumentAndBothPartiesMeansPurchase)
{
    // The map writes the number with a hyphen and the DTE adds a space. They match because both
    // are ignored: each reduces to 045678901.
    const BusinessDocumentMap map{{"04567890-1", "13"}};
    Json received = dte_of("01", kOther, party({{"numDocumento", "0456 7890-1"}}));
    EXPECT_EQ(JsonReaderDteModel::get_category(received, BigInt(1), {}, &map), "OTHER_PURCHASES");

    const BusinessDocumentMap both_map = DteStoreFixture::documents();
    // With the business on both sides the receiver side wins, so a DTE to oneself counts once, as
    // a purchase.
    Json self = dte_of("03", kBusinessByNrc, kBusinessByNrc);
    EXPECT_EQ(JsonReaderDteModel::get_document_direction(self, both_map.numbers()), "purchases");
    EXPECT_EQ(JsonReaderDteModel::get_category(self, BigInt(1), {}, &both_map), "PURCHASES");

    // No match gives no category at all. The fallback to other purchases, as for type 99 above,
    // needs a matched party first.
    Json foreign = dte_of("03", kOther, party({{"nit", "1"}, {"nrc", "2"}}));
    EXPECT_FALSE(JsonReaderDteModel::get_document_direction(foreign, both_map.numbers()));
    EXPECT_FALSE(JsonReaderDteModel::get_category(foreign, BigInt(1), {}, &both_map));
}

// Without a map the business record of the data folder decides.
TEST(DteClassification, WithoutMapTheBusinessRecordIsRead)
{
    DteStoreFixture fx;
    const Json purchase = DteStoreFixture::delivered("03_credito_fiscal.json");
    const BusinessDocumentSource records = business_document_source(fx.context());
    EXPECT_EQ(JsonReaderDteModel::get_category(purchase, fx.business_id(), records), "PURCHASES");
    // Another business id gives no category for the same DTE, so the result depends on whose
    // record is read.
    EXPECT_FALSE(JsonReaderDteModel::get_category(purchase, BigInt(424242u), records));
    JsonReaderDteModel store(fx.context(), "2025", "03", fx.business_id());
    EXPECT_EQ(store.classify(DteStoreFixture::delivered("07_retencion.json")), "SALES_CONTRIBUTOR");
    EXPECT_EQ(store.classify(DteStoreFixture::delivered("11_exportacion.json")), "CONSUMER_SALES");
    EXPECT_EQ(store.classify(DteStoreFixture::delivered("14_sujeto_excluido.json")), "OTHER_PURCHASES");
    EXPECT_EQ(store.classify(DteStoreFixture::delivered("15_donacion.json")), "OTHER_PURCHASES");
    // Callers have to expect an empty result here too, not just from the static function.
    EXPECT_FALSE(store.classify(DteStoreFixture::delivered("01_factura.json")));
}

// The input order is 13, 37, NRC, 36 and the result is NRC, 36, 13, 37. Entries are pairs of
// number and type, and the numbers lose spaces and hyphens: 234567-8 becomes 2345678, and "X 1"
// becomes "X1".
TEST(DteClassification, BusinessDocumentMapKeepsTheFixedOrderAndCleanNumbers)
{
    const Json documents = Json::array({{{"document_type", "13"}, {"document_number", "04567890-1"}},
                                        {{"document_type", "37"}, {"document_number", "X 1"}},
                                        {{"document_type", "Registro de IVA"}, {"document_number", "234567-8"}},
                                        {{"document_type", "36"}, {"document_number", "0614-230100-101-8"}}});
    const BusinessDocumentMap map = BusinessDocumentMap::from_documents(documents);
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map.entries()[0], (std::pair<std::string, std::string>{"2345678", "Registro de IVA"}));
    EXPECT_EQ(map.entries()[1].first, "06142301001018");
    EXPECT_EQ(map.entries()[2].first, "045678901");
    EXPECT_EQ(map.entries()[3], (std::pair<std::string, std::string>{"X1", "37"}));
}
