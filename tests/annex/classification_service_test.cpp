/*
 * Runs the classification client against a loopback server and checks the requests it sends, the
 * predictions it makes of the answers and what it logs. Up to three providers are asked or posted
 * one by one, more than three in one batch, and purchases left without a private answer are asked
 * again at the public endpoints. Tests script the answers they need before calling the client,
 * then inspect the recorded requests. The remaining tests cover grouped failures, the worker pool
 * size, certificate checks and configuration from the service library.
 */
#include <gtest/gtest.h>

#include "merovan/models/annex/taxes_annex_metadata_model.h"
#include "merovan/utils/app/tessarin_manager.h"
#include "tests/annex/annex_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_certificate.h"

using namespace merovan;
using namespace merovan::test;

namespace {

const std::string KEY = "clave/servicio 7";  // a key that must be encoded as one path segment
// The slash turns into %2F and the blank into %20; a bare slash would split the key into two path
// segments.
const std::string KEY_PATH = "clave%2Fservicio%207";
const std::string API_KEY = "api-key-of-the-test";
// Must equal the fixture's business id, because the client puts that id into its paths and bodies.
const std::string COMPANY = "2345678";

// A stand-in of the classification service on loopback.
class ClassificationService : public ::testing::Test {
protected:
    DteStoreFixture fx;
    LoopbackHttpServer server;

    TaxesApiConfig config(int timeout = 15) const
    {
        TaxesApiConfig c = classification_service_config(server.base_url());
        c.timeout = timeout;
        c.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"User-Agent", "Merovan-Desktop-Client/1.0"},
                     {"x-api-key", API_KEY}};
        return c;
    }
    TaxesAnnexMetadataModel client(int timeout = 15) const
    {
        return TaxesAnnexMetadataModel(fx.context(), fx.business_id(), config(timeout));
    }
    // Uses the key unencoded, since scripted answers are matched on the decoded path. The encoded
    // form can be seen only in a request's target.
    static std::string private_path(const std::string& taxpayer, const std::string& type)
    {
        return "/desktop/isr/classification/" + KEY + "/" + COMPANY + "/" + taxpayer + "/" + type;
    }
    static std::string batch_path() { return "/desktop/isr/classifications/" + KEY + "/" + COMPANY; }
    // Counts by prefix, so the end of the prefix matters: "/desktop/isr/classification" would also
    // match the batch paths, while a trailing slash keeps them out.
    std::size_t count(const std::string& method, const std::string& path_prefix) const
    {
        std::size_t n = 0;
        // rfind with position 0 looks only at the start of the path, which makes it a prefix test.
        for (const auto& r : server.requests())
            if (r.method == method && r.path.rfind(path_prefix, 0) == 0)
                ++n;
        return n;
    }
    // A body that is not valid JSON becomes an empty Json, so the comparison fails instead of an
    // empty optional being read.
    static Json body_of(const RecordedRequest& r) { return JsonUtils::parse(r.body).value_or(Json()); }
};

TEST_F(ClassificationService, UpToThreeProvidersAreAskedOneByOneAboveThatInOneBatch)
{
    // The income type is included on purpose: it belongs to sales, so it must be missing from the
    // purchases prediction checked below.
    for (const char* id : {"1111", "2222", "3333"})
        server.on("GET", private_path(id, "PURCHASE"),
                  ScriptedResponse::json(R"({"operation_type_code": "1", "expense_classification_code": "2",
                                            "sector_code": "4", "cost_type_code": "5", "income_type_code": "9"})"));
    LogCapture log;
    const PredictionMap three = client().get_api_predictions_for_providers(KEY, "_purchases", {1111, 2222, 3333});
    ASSERT_EQ(three.size(), 3u);
    // The service's code names become the annex's own keys, and the values stay texts as they were
    // received.
    EXPECT_EQ(JsonUtils::dump(three.at(2222), JsonUtils::Form::Compact),
              R"({"doc_operation_type":"1","doc_classification":"2","doc_sector":"4","doc_cost_type":"5"})");
    // Three answers for three providers, so no public look-up follows.
    ASSERT_EQ(server.request_count(), 3u);
    // Only what all three requests have in common is checked on this one, so the order in which
    // they arrive does not matter.
    const RecordedRequest first = server.requests().front();
    EXPECT_EQ(first.method, "GET");
    EXPECT_NE(first.target.find(KEY_PATH), std::string::npos) << first.target;
    EXPECT_EQ(first.header("x-api-key"), API_KEY);
    EXPECT_EQ(first.header("Accept"), "application/json");
    EXPECT_EQ(first.header("User-Agent"), "Merovan-Desktop-Client/1.0");

    // An empty list is a valid answer that gives no predictions.
    server.on("GET", batch_path(), ScriptedResponse::json("[]"));
    // Four providers are one above the limit, which moves the look-up to the batch endpoint.
    client().get_api_predictions_for_providers(KEY, "_sales_contributor", {1, 2, 3, 4});
    EXPECT_EQ(count("GET", batch_path()), 1u);
    // The batch call carries the transaction type in the query, whereas the individual call has it
    // as the last path segment.
    EXPECT_EQ(server.last_request().query, (HttpFields{{"transaction_type", "SALE"}}));
    EXPECT_EQ(server.request_count(), 4u);  // no individual and, for sales, no public look-up

    // What crosses the wire never reaches the log: no key, no path (the host is logged).
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.message.find(KEY), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find(API_KEY), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("/desktop/isr"), std::string::npos) << record.message;
    }
}

TEST_F(ClassificationService, BatchTakesTheNewestRecordOfEachProvider)
{
    // Provider 1111 has records 3 and 9, and the higher id wins, giving sector 2. Provider 9999
    // was not asked for and is dropped, and "0614-0202-4" is matched to 61402024 through its
    // digits.
    server.on("GET", batch_path(), ScriptedResponse::json(R"([
        {"id": 3, "taxpayer_id": "a", "tax_id": "1111", "transaction_type": "PURCHASE", "sector_code": "1"},
        {"id": 9, "taxpayer_id": "a", "tax_id": "1111", "transaction_type": "PURCHASE", "sector_code": "2"},
        {"id": 5, "taxpayer_id": "b", "tax_id": "9999", "transaction_type": "PURCHASE", "sector_code": "3"},
        {"id": 7, "taxpayer_id": "c", "tax_id": "0614-0202-4", "transaction_type": "PURCHASE", "sector_code": "4"}])"));
    server.on("POST", "/desktop/isr/classifications/purchase", ScriptedResponse::json(R"({"detail": "none"})", 404));
    LogCapture log;
    const PredictionMap found =
        client().get_api_predictions_for_providers(KEY, "_purchases", {1111, 2222, 3333, 61402024});
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(found.at(1111)["doc_sector"], "2");
    EXPECT_EQ(JsonUtils::dump(found.at(61402024), JsonUtils::Form::Compact), R"({"doc_sector":"4"})");
    // The two left are asked publicly in one call, as texts; its 404 is no error.
    ASSERT_EQ(count("POST", "/desktop/isr/classifications/purchase"), 1u);
    EXPECT_EQ(JsonUtils::dump(body_of(server.last_request()), JsonUtils::Form::Compact),
              R"({"taxpayer_tax_ids":["2222","3333"]})");
    // Providers missing from the batch are not looked up one by one afterwards.
    EXPECT_EQ(count("GET", "/desktop/isr/classification/"), 0u);
    EXPECT_EQ(log.count(QtCriticalMsg), 0u);
}

TEST_F(ClassificationService, PurchasesWithoutAPrivateAnswerAreAskedPublicly)
{
    // 1111 is answered privately, while the other provider gets a 404 there and has an answer only
    // at the public endpoint.
    server.on("GET", private_path("1111", "PURCHASE"), ScriptedResponse::json(R"({"sector_code": "1"})"));
    server.on("GET", private_path("614010190101", "PURCHASE"),
              ScriptedResponse::json(R"({"detail": "not found"})", 404));
    server.on("GET", "/desktop/isr/classification/purchase/614010190101",
              ScriptedResponse::json(R"({"operation_type_code": 1, "cost_type_code": 3})"));
    // A NIT that began with 0 travels without it.
    const PredictionMap found = client().get_api_predictions_for_providers(KEY, "_purchases", {1111, 614010190101});
    EXPECT_EQ(found.size(), 2u);
    // Numbers in the answer stay numbers, so a prediction can hold either numbers or texts,
    // depending on what the service sent.
    EXPECT_EQ(JsonUtils::dump(found.at(614010190101), JsonUtils::Form::Compact),
              R"({"doc_operation_type":1,"doc_cost_type":3})");
    // Only the provider without a private answer is asked publicly; 1111 is not sent again.
    EXPECT_EQ(count("GET", "/desktop/isr/classification/purchase/"), 1u);

    // The public bulk answer may name the operation type without its suffix;
    // its provider ids are the digits of whatever text it gives.
    server.on("POST", "/desktop/isr/classifications/purchase", ScriptedResponse::json(R"({"items": [
        {"taxpayer_id": "0614-0101-9", "operation_type": "2", "sector_code": "3"},
        {"taxpayer_id": "NIT 0614.0202.4", "operation_type": "1"},
        {"taxpayer_id": "", "operation_type": "1"}], "found_count": 2, "requested_count": 3})"));
    // The item with an empty id is skipped, so two entries remain, and nothing is made up for the
    // requested "5".
    const auto bulk = client().get_classifications_from_api_public({"61401019", "61402024", "5"});
    ASSERT_TRUE(bulk);
    EXPECT_EQ(JsonUtils::dump(bulk->at(61401019), JsonUtils::Form::Compact),
              R"({"doc_operation_type":"2","doc_sector":"3"})");
    EXPECT_EQ(JsonUtils::dump(bulk->at(61402024), JsonUtils::Form::Compact), R"({"doc_operation_type":"1"})");
    EXPECT_EQ(bulk->size(), 2u);
}

TEST_F(ClassificationService, NothingIsSentWithoutAServiceKey)
{
    EXPECT_TRUE(client().get_api_predictions_for_providers("", "_purchases", {1111, 2222}).empty());
    // The entry is complete, so it is the empty key alone that makes the post fail before any
    // request.
    EXPECT_FALSE(
        client().post_classifications_for_providers("", "_purchases", {{1111, "Proveedor", {{"doc_sector", 1}}}}));
    // With a valid key but no providers the result is false as well, since nothing was posted.
    EXPECT_FALSE(client().post_classifications_for_providers(KEY, "_purchases", {}));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ClassificationService, PostsOneByOneUpToThreeProvidersAndInOneBatchAbove)
{
    server.on("POST", "/desktop/isr/classification", ScriptedResponse::json(R"({"id": 1})", 201));
    server.on("POST", "/desktop/isr/classifications", ScriptedResponse::json(R"({"created": 4})", 201));
    const std::vector<ProviderClassification> one = {
        {6140101901012,
         "Distribuidora El Roble",
         {{"doc_operation_type", 1}, {"doc_classification", 2}, {"doc_sector", 5}, {"doc_cost_type", 3}}}};
    // The number and the period after the application type have no field in the body compared
    // below.
    EXPECT_TRUE(client().post_classifications_for_providers(KEY, "_purchases", one, "MEROVAN", 3, "2025", "03"));
    ASSERT_EQ(server.request_count(), 1u);
    const RecordedRequest posted = server.last_request();
    EXPECT_EQ(posted.path, "/desktop/isr/classification");
    EXPECT_EQ(posted.header("Content-Type"), "application/json");
    // Compared as a whole, so names, order and types are all fixed: the id and the codes are
    // numbers in the entry but travel as texts, and the _purchases annex becomes PURCHASE.
    EXPECT_EQ(JsonUtils::dump(body_of(posted), JsonUtils::Form::Compact),
              R"({"serialKey":"clave/servicio 7","appType":"MEROVAN","companyTaxId":"2345678",)"
              R"("taxpayer_name":"Distribuidora El Roble","taxpayer_id":"6140101901012","transaction_type":"PURCHASE",)"
              R"("operation_type_code":"1","expense_classification_code":"2","sector_code":"5","cost_type_code":"3"})");

    // Four entries, the smallest number that goes out as a batch.
    std::vector<ProviderClassification> four;
    for (ProviderId id : {1, 2, 3, 4})
        four.push_back({id, "P" + std::to_string(id), {{"doc_operation_income_type", 1}, {"doc_income_type", 3}}});
    EXPECT_TRUE(client().post_classifications_for_providers(KEY, "_consumer_sales", four));
    // The counter still includes the single post above, so 2 means that the four entries took one
    // request.
    ASSERT_EQ(server.request_count(), 2u);
    const Json batch = body_of(server.last_request());
    EXPECT_EQ(server.last_request().path, "/desktop/isr/classifications");
    EXPECT_EQ(batch["serialKey"], KEY);
    ASSERT_EQ(batch["classification"].size(), 4u);
    // Items of a batch leave out the key, application type and company id that a single post
    // carries; the key stands once at the top of the batch.
    EXPECT_EQ(
        JsonUtils::dump(batch["classification"][3], JsonUtils::Form::Compact),
        R"({"taxpayer_name":"P4","taxpayer_id":"4","transaction_type":"SALE","operation_type_code":"1","income_type_code":"3"})");
}

TEST_F(ClassificationService, ABatchTheServiceRefusesIsNotReportedAsPosted)
{
    // The batch endpoint is the one scripted to refuse, so the list needs more than three entries
    // to reach it.
    server.on("POST", "/desktop/isr/classifications", ScriptedResponse::json(R"({"detail": "down"})", 500));
    std::vector<ProviderClassification> four;
    for (ProviderId id : {1, 2, 3, 4})
        four.push_back({id, "P" + std::to_string(id), {{"doc_operation_income_type", 1}, {"doc_income_type", 3}}});
    LogCapture log;
    EXPECT_FALSE(client().post_classifications_for_providers(KEY, "_consumer_sales", four));
    // The batch is sent once and not repeated after the 500.
    EXPECT_EQ(count("POST", "/desktop/isr/classifications"), 1u);
    EXPECT_EQ(log.count(QtInfoMsg, "posted in one batch"), 0u);
}

TEST_F(ClassificationService, FailuresAreGroupedInOneLogLine)
{
    // Three providers keep the look-up individual. The private calls give two 404s and one
    // timeout, which leaves all three for the public endpoint and its 503.
    for (const char* id : {"1", "2"})
        server.on("GET", private_path(id, "PURCHASE"), ScriptedResponse::json(R"({"detail": "not found"})", 404));
    ScriptedResponse slow = ScriptedResponse::json("{}");
    slow.delay = std::chrono::minutes(10);  // far beyond the client's one second
    server.on("GET", private_path("3", "PURCHASE"), slow);
    for (const char* id : {"1", "2", "3"})
        server.on("GET", std::string("/desktop/isr/classification/purchase/") + id,
                  ScriptedResponse::text("<html>Service Unavailable</html>", 503));
    LogCapture log;
    // The one-second timeout lets the delayed answer fail quickly, and excluded_subjects shows
    // that this annex is also asked as PURCHASE and then publicly.
    EXPECT_TRUE(client(1).get_api_predictions_for_providers(KEY, "excluded_subjects", {1, 2, 3}).empty());
    // Six failures end up in one line: events with the same call, status and detail are merged and
    // counted as 2, 1 and 3. The 503 body is not JSON, so its plain text serves as the detail.
    EXPECT_EQ(log.count(QtInfoMsg,
                        "ISR individual GET summary for annex excluded_subjects: "
                        "2x[individual_private status=404, detail=not found]; "
                        "1x[individual_private status=timeout, detail=Timeout]; "
                        "3x[individual_public status=503, detail=<html>Service Unavailable</html>]"),
              1u);
    // Without events the grouped text is empty.
    EXPECT_EQ(ServiceStatusEventList::grouped_text({}), "");
}

TEST_F(ClassificationService, ResponseDetailsAndMissingEndpoints)
{
    HttpResponse r;
    r.status = 400;
    // A detail that is an object is written out as compact JSON instead of being lost.
    r.body = R"({"detail": {"field": "sector"}})";
    EXPECT_EQ(TaxesAnnexMetadataModel::_get_response_detail(r), R"({"field":"sector"})");
    // Not valid JSON as a whole, yet the quoted value after "detail" is still found and taken
    // alone.
    r.body = R"(  error: "detail": "clave inválida" )";
    EXPECT_EQ(TaxesAnnexMetadataModel::_get_response_detail(r), "clave inválida");
    r.body = "  plain text  ";
    EXPECT_EQ(TaxesAnnexMetadataModel::_get_response_detail(r), "plain text");
    // 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD, and the
    // text stays valid for logs and JSON.
    r.body = "bad \xFF byte";
    EXPECT_EQ(TaxesAnnexMetadataModel::_get_response_detail(r), "bad \xEF\xBF\xBD byte");
    // An empty detail is left out altogether, with no dangling separator.
    EXPECT_EQ(TaxesAnnexMetadataModel::_build_api_error_context(404, ""), "status=404");

    LogCapture log;
    const TaxesAnnexMetadataModel unconfigured(fx.context(), fx.business_id(), TaxesApiConfig{});
    // Four purchase providers take the batch route, first private and then public, so each of the
    // two missing endpoints is logged once.
    EXPECT_TRUE(unconfigured.get_api_predictions_for_providers(KEY, "_purchases", {1, 2, 3, 4}).empty());
    EXPECT_EQ(log.count(QtCriticalMsg, "Missing classifications_batch endpoint in security config."), 1u);
    EXPECT_EQ(log.count(QtCriticalMsg, "Missing classifications_public_batch endpoint in security config."), 1u);
    // The caller's list collects the reasons, since the method itself returns nothing more than
    // false.
    ServiceStatusEventList events;
    EXPECT_FALSE(unconfigured.create_classification_in_api(KEY, "x", "1", "_purchases", {}, "MEROVAN", false, &events));
    EXPECT_FALSE(unconfigured.create_classification_in_api(KEY, "x", "1", "vat_perception_1_percent", {}, "MEROVAN",
                                                           false, &events));
    // The second call has an unsupported annex and a missing endpoint, but only the annex is
    // reported, so the annex is checked first.
    EXPECT_EQ(events.snapshot(),
              (std::vector<ServiceStatusEvent>{{"missing_endpoint", "classification", "individual_post"},
                                               {"invalid_annex", "vat_perception_1_percent", "individual_post"}}));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ClassificationService, PoolSizeFollowsTheWorkerBudget)
{
    // The seams replace the real processor and thread counts, which would make the expected
    // numbers depend on the machine running the test.
    TaxesAnnexMetadataSeams seams;
    seams.processor_count = [] { return 8u; };
    seams.live_thread_count = [] { return 6; };  // the caller and 5 others
    const TaxesAnnexMetadataModel model(fx.context(), fx.business_id(), config(), seams);
    // Eight processors give a base of 16, while the 64 set at the end give 32 and not the 128 that
    // the same ratio would make.
    EXPECT_EQ(model._max_io_workers_base(), 16u);
    // The calling thread is not counted as reserved: 6 live threads leave 5.
    EXPECT_EQ(model._estimated_reserved_workers(), 5u);
    // The first argument is the number of tasks, the second the reserved workers. Of the base of
    // 16, 11 are free, so 3 tasks get 3 workers and 20 tasks get 11.
    EXPECT_EQ(model._calculate_max_workers(3, 5), 3u);
    EXPECT_EQ(model._calculate_max_workers(20, 5), 11u);
    // With 30 reserved nothing is left of the 16, yet the result stops at 1 so that the work can
    // still proceed. No tasks also give 1.
    EXPECT_EQ(model._calculate_max_workers(20, 30), 1u);
    EXPECT_EQ(model._calculate_max_workers(0), 1u);
    // The third argument is an upper limit: 16 workers would be free for the 20 tasks, but only 4
    // are allowed.
    EXPECT_EQ(model._calculate_max_workers(20, 0, 4), 4u);
    seams.processor_count = [] { return 64u; };
    EXPECT_EQ(TaxesAnnexMetadataModel(fx.context(), fx.business_id(), config(), seams)._max_io_workers_base(), 32u);
}

TEST_F(ClassificationService, TheServiceCertificateIsVerified)
{
    TestCertificate certificate;
    // A second server that speaks TLS with the test certificate; the fixture's own server stays on
    // plain HTTP.
    LoopbackHttpServer https(certificate);
    https.on("GET", private_path("1111", "SALE"), ScriptedResponse::json(R"({"income_type_code": "3"})"));
    TaxesApiConfig c = config();
    // Only the address of the individual look-up moves to the TLS server; the headers and timeout
    // from config() remain. With no other endpoint present, nothing else can be called by mistake.
    c.endpoints = {{"classification", https.base_url() + "/desktop/isr/classification"}};
    // Not trusted: no answer, nothing sent over the refused connection.
    EXPECT_FALSE(TaxesAnnexMetadataModel(fx.context(), fx.business_id(), c)
                     .get_classification_from_api(KEY, "1111", "_sales_contributor"));
    EXPECT_EQ(https.request_count(), 0u);
    // Trusted through the client's own authority: answered.
    TaxesAnnexMetadataSeams seams;
    // The only difference from the refused attempt is this authority, so the answer below shows
    // that trust decides the outcome.
    seams.http.ca_bundle = certificate.certificate_path();
    EXPECT_TRUE(TaxesAnnexMetadataModel(fx.context(), fx.business_id(), c, seams)
                    .get_classification_from_api(KEY, "1111", "_sales_contributor"));
}

// The configuration as the service configuration library hands it out.
TEST_F(ClassificationService, ConfigurationComesFromTheServiceLibrary)
{
    TempDir dir;
    // The text is split in two so that the loopback server's address, known only at run time, can
    // be inserted as the development base address.
    write_file(dir / "tessarin.json",
               R"({"backend": {"production": {"base_url": "https://unused.example", "api_key": "p"},
                               "development": {"base_url": ")" +
                   server.base_url() + R"(", "api_key": "dev-key"}},
                   "oauth_clients": {"Google": {"client_id": "g", "client_secret": "s"},
                                     "Microsoft": {"client_id": "m"}, "Yahoo": {"client_id": "y"}}})");
    // The variable has to be set before the library is loaded below, so that the library finds the
    // test's file when it reads its configuration.
    qputenv("MEROVAN_TESSARIN_CONFIG", QByteArray::fromStdString((dir / "tessarin.json").string()));
    TessarinManager::reset_for_tests();
    ASSERT_TRUE(TessarinManager::load_from(QStringLiteral(MEROVAN_BINARY_DIR "/bin/tessarin")));
    server.on("GET", private_path("1111", "SALE"), ScriptedResponse::json(R"({"income_type_code": "3"})"));
    // False selects the development section, which the checks below confirm: the request reaches
    // the loopback server and carries dev-key, not the production key.
    const TaxesAnnexMetadataModel development(fx.context(), fx.business_id(), false);
    const auto found = development.get_classification_from_api(KEY, "1111", "_sales_contributor");
    // Undone before the answer is checked, because a failing ASSERT returns at once and would
    // leave the variable and the loaded library to later tests.
    qunsetenv("MEROVAN_TESSARIN_CONFIG");
    TessarinManager::reset_for_tests();
    ASSERT_TRUE(found);
    EXPECT_EQ(JsonUtils::dump(*found, JsonUtils::Form::Compact), R"({"doc_income_type":"3"})");
    EXPECT_EQ(server.last_request().header("x-api-key"), "dev-key");
    // The configuration file names no timeout, so 15 seconds is what the client uses without one.
    EXPECT_EQ(development.timeout(), 15);
}

}  // namespace
