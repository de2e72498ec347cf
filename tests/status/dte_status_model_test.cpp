/*
 * Runs DteStatusModel against an HTTP server on the loopback interface and checks the request it
 * sends, the record it makes of each answer, the pause between queries and the batch stream.
 * Single queries go through fetch_status; batches go through fetch_all_statuses_iterator, whose
 * items are pulled one at a time. FakeTime takes the place of clock, sleep and random draw, so
 * pauses of seconds pass at once and can be compared exactly. Catalogue texts come from a local
 * function that mostly returns the key, which lets the expectations name keys instead of wording.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stop_token>
#include <thread>

#include "merovan/models/dte/dte_status_model.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_dir.h"

using namespace merovan;
using namespace std::chrono_literals;
using test::FakeClock;
using test::LoopbackHttpServer;
using test::RecordedRequest;
using test::ScriptedResponse;

namespace {

constexpr const char* kPath = "/prod/consultas/publica/simple/1";
constexpr const char* kCode = "B4452CEE-A94C-ACF4-5B9B-438003F7D87B";
const std::string kStamp = "2025746487E39BFDBA21EB33FCC117A81AF68E53";

// Catalogue texts: the key itself, except the two texts with placeholders.
std::string text(std::string_view key)
{
    // These two keep their placeholders so that the tests can see the substitution: with "En
    // proceso" the second becomes "Estado desconocido: En proceso".
    if (key == "extended_details_delay")
        return "Debes esperar {seconds}s antes de realizar nuevas solicitudes.";
    if (key == "details_unknown_status")
        return "Estado desconocido: {status_doc}";
    return std::string(key);
}

// A clock that moves only when the stream sleeps or the test says so.
struct FakeTime {
    FakeClock clock;
    // Each duration the model asked to sleep, in order; an empty list proves that it never slept.
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::pair<int, int>> draws;
    int drawn = -1;  // -1: the range's minimum

    // The result points at clock and captures this, so a FakeTime must stay in place and outlive
    // the model that uses it. The tests declare it before the model for that reason.
    DteStatusSeams seams()
    {
        return DteStatusSeams{
            &clock,
            [this](std::chrono::milliseconds d, std::stop_token stop) {
                // The clock moves by the whole duration, so the pause is over when the call
                // returns. The result is false if a stop was requested, which tells the stream
                // that the sleep did not end normally.
                sleeps.push_back(d);
                clock.advance(d);
                return !stop.stop_requested();
            },
            [this](int low, int high) {
                // Records the bounds as the model passes them, which shows whether a reversed
                // range was put in order first. A drawn value of zero or more is returned without
                // checking it against the bounds.
                draws.emplace_back(low, high);
                return drawn < 0 ? low : drawn;
            },
        };
    }
};

DteStatusServiceSettings settings_for(const LoopbackHttpServer& server)
{
    DteStatusServiceSettings s;
    // The base address is plain http, which the model accepts for the loopback host; other http
    // addresses are refused, as the address test shows.
    s.base_address = server.base_url();
    s.referer = server.url("/consultaPublica");
    s.total_timeout = 5s;
    return s;
}

std::unique_ptr<DteStatusModel> model_for(const LoopbackHttpServer& server, std::pair<int, int> range,
                                          FakeTime* time = nullptr)
{
    // Without a FakeTime the default seams are used, which means the real clock, sleep and random
    // source.
    return std::make_unique<DteStatusModel>(&text, BigInt(2345678), settings_for(server), range,
                                            time ? time->seams() : DteStatusSeams{});
}

// Builds a row of 20 empty texts and fills in the columns that the batch reads or copies into its
// items. An empty stamp makes the record carry selloRecepcion; with a stamp the record leaves it
// out.
DteTableRow row(const std::string& code, const std::string& stamp = kStamp)
{
    std::vector<DteTableValue> values(20, std::string());
    values[COL_GENERATION_CODE] = code;
    values[COL_ISSUE_DATE] = std::string("2025-03-14");
    values[COL_CATEGORY] = std::string("_purchases");
    values[COL_CURRENT_PERIOD] = std::string("2025-03");
    values[COL_RECEPTION_STAMP] = stamp;
    return DteTableRow(std::move(values));
}

// Pulls until the stream ends. The model works only while next() runs, so the order of items is
// also the order in which queries and sleeps took place.
std::vector<Json> drain(Generator<Json> stream)
{
    std::vector<Json> items;
    while (auto item = stream.next())
        items.push_back(std::move(*item));
    return items;
}

std::vector<std::string> statuses(const std::vector<Json>& items)
{
    std::vector<std::string> out;
    for (const Json& item : items)
        out.push_back(item["mh_status"]["status"]);
    return out;
}

}  // namespace

TEST(DteStatusQuery, SendsTheQueryAsTheServiceExpectsIt)
{
    LoopbackHttpServer server;
    ScriptedResponse answer = ScriptedResponse::json(
        R"({"estadoDoc": "Transmitido Satisfactoriamente", "descripcionEstado": "RECIBIDO", "selloVal": ")" + kStamp +
        R"("})");
    // The body is compressed only if the request announces gzip, so the record below also proves
    // that the client unpacked it.
    answer.gzip_when_accepted = true;
    server.on("GET", kPath, answer);
    auto model = model_for(server, {0, 0});

    // The code holds characters that have a meaning in a query string: the space must become +, &
    // becomes %26, = becomes %3D, / becomes %2F and é becomes the two UTF-8 bytes %C3%A9. No stamp
    // is passed, so the record includes selloRecepcion.
    const Json record = model->fetch_status("A B&C=D/é", "2025-03-14");
    EXPECT_EQ(record, Json({{"status", "success"},
                            {"details", "Transmitido Satisfactoriamente"},
                            {"extended_details", "RECIBIDO"},
                            {"selloRecepcion", kStamp}}));

    ASSERT_EQ(server.request_count(), 1u);
    const RecordedRequest req = server.last_request();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, kPath);
    // Checks the encoding and the order of the fields; the decoded comparison below would not
    // notice another valid encoding.
    EXPECT_EQ(req.raw_query, "codigoGeneracion=A+B%26C%3DD%2F%C3%A9&fechaEmi=2025-03-14&ambiente=01");
    EXPECT_EQ(req.query,
              (HttpFields{{"codigoGeneracion", "A B&C=D/é"}, {"fechaEmi", "2025-03-14"}, {"ambiente", "01"}}));
    EXPECT_TRUE(req.body.empty());
    EXPECT_EQ(req.header("accept"), "application/json, text/plain, */*");
    EXPECT_EQ(req.header("referer"), server.url("/consultaPublica"));
    EXPECT_EQ(req.header("sec-ch-ua"), "\"Chromium\";v=\"140\", \"Not=A?Brand\";v=\"24\"");
    EXPECT_EQ(req.header("sec-ch-ua-platform"), "\"Windows\"");
    EXPECT_EQ(req.header("sec-fetch-site"), "same-origin");
    EXPECT_EQ(req.header("x-kl-saas-ajax-request"), "Ajax_Request");
    // value_or turns a missing header into an empty text, so the check fails with a message
    // instead of reading an empty optional.
    EXPECT_NE(req.header("user-agent").value_or("").find("Chrome/140.0.0.0"), std::string::npos);
    // Compression is announced by the client that decodes it (the gzip answer above read back).
    EXPECT_NE(req.header("accept-encoding").value_or("").find("gzip"), std::string::npos);
}

TEST(DteStatusQuery, AnswersBecomeRecords)
{
    struct Case {
        std::string name;
        ScriptedResponse response;
        // The stamp already known for the document. When it is given, the record has no
        // selloRecepcion; when it is empty, a recognised status adds the key even if the answer
        // has no stamp.
        std::string stamp;
        Json expected;
    };
    const Json invalidacion = {{"fecha", "2025-03-20"}, {"motivo", "Error en monto"}};
    // The expected records show three groups. A known estadoDoc maps to its status and keeps the
    // non-empty observaciones, invalidacion and ajustes. An unknown or empty one becomes "error",
    // and with an empty one the selloVal "x" is ignored. An HTTP error or a body that is not a
    // JSON object becomes "failed" with _local set; the 500 case shows that a readable body does
    // not change that.
    const std::vector<Case> cases = {
        {"success without description",
         ScriptedResponse::json(R"({"estadoDoc": "Transmitido Satisfactoriamente"})"),
         kStamp,
         {{"status", "success"}, {"details", "Transmitido Satisfactoriamente"}, {"extended_details", ""}}},
        {"invalidated keeps its object, empty members are left out",
         ScriptedResponse::json(R"({"estadoDoc": "Invalidado", "descripcionEstado": "ANULADO", "observaciones": [],
             "invalidacion": {"fecha": "2025-03-20", "motivo": "Error en monto"}, "ajustes": {}})"),
         kStamp,
         {{"status", "invalidated"},
          {"details", "Invalidado"},
          {"extended_details", "ANULADO"},
          {"invalidacion", invalidacion}}},
        {"rejected keeps its observations",
         ScriptedResponse::json(
             R"({"estadoDoc": "Rechazado", "observaciones": ["NIT no existe"], "invalidacion": null})"),
         kStamp,
         {{"status", "rejected"},
          {"details", "Rechazado"},
          {"extended_details", ""},
          {"observaciones", Json::array({"NIT no existe"})}}},
        {"adjustments are carried",
         ScriptedResponse::json(R"({"estadoDoc": "Transmitido Satisfactoriamente", "ajustes": [{"tipDteRef": "05"}]})"),
         kStamp,
         {{"status", "success"},
          {"details", "Transmitido Satisfactoriamente"},
          {"extended_details", ""},
          {"ajustes", Json::array({Json{{"tipDteRef", "05"}}})}}},
        {"no stamp known and none in the answer",
         ScriptedResponse::json(R"({"estadoDoc": "Error", "descripcionEstado": "Documento con error"})"),
         "",
         {{"status", "error"},
          {"details", "Error"},
          {"extended_details", "Documento con error"},
          {"selloRecepcion", ""}}},
        {"unknown status text",
         ScriptedResponse::json(R"({"estadoDoc": "En proceso"})"),
         kStamp,
         {{"status", "error"},
          {"details", "Estado desconocido: En proceso"},
          {"extended_details", "extended_details_unknown_status"}}},
        {"status compared exactly",
         ScriptedResponse::json(R"({"estadoDoc": "rechazado"})"),
         kStamp,
         {{"status", "error"},
          {"details", "Estado desconocido: rechazado"},
          {"extended_details", "extended_details_unknown_status"}}},
        {"no status",
         ScriptedResponse::json(R"({"estadoDoc": "", "selloVal": "x"})"),
         "",
         {{"status", "error"}, {"details", "details_no_status"}, {"extended_details", "extended_details_no_status"}}},
        {"server error",
         ScriptedResponse::json(R"({"estadoDoc": "Error"})", 500),
         kStamp,
         {{"status", "failed"},
          {"details", "details_request_failed"},
          {"extended_details", "extended_details_request_failed"},
          {"_local", true}}},
        {"not json",
         ScriptedResponse::text("<html>mantenimiento</html>"),
         kStamp,
         {{"status", "failed"},
          {"details", "details_invalid_json"},
          {"extended_details", "extended_details_invalid_json"},
          {"_local", true}}},
        {"json but not an object",
         ScriptedResponse::json(R"(["Transmitido Satisfactoriamente"])"),
         kStamp,
         {{"status", "failed"},
          {"details", "details_invalid_json"},
          {"extended_details", "extended_details_invalid_json"},
          {"_local", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        server.on("GET", kPath, c.response);
        auto model = model_for(server, {0, 0});
        // A new capture for each case keeps the count of critical messages separate.
        test::LogCapture log;
        const Json record = model->fetch_status(kCode, "2025-03-14", "01", c.stamp);
        EXPECT_EQ(record, c.expected) << record.dump();
        // Among these cases local and failed coincide, but not in general: the "waiting" record
        // and the batch's final "error" after three failures are local as well.
        EXPECT_EQ(DteStatusModel::is_local_record(record), record["status"] == "failed");
        if (record["status"] == "failed") {
            EXPECT_EQ(log.count(QtCriticalMsg), 1u);
        }
    }
}

TEST(DteStatusQuery, TimeoutsAndRefusedConnectionsFailLocallyAndStartThePause)
{
    test::LogCapture log;
    {
        LoopbackHttpServer server;
        ScriptedResponse slow = ScriptedResponse::json(R"({"estadoDoc": "Error"})");
        // The answer comes after 3 s but the client gives up after 300 ms, so the timeout is
        // certain to come first.
        slow.delay = 3s;
        server.on("GET", kPath, slow);
        DteStatusServiceSettings s = settings_for(server);
        s.total_timeout = 300ms;
        FakeTime time;
        DteStatusModel model(&text, BigInt(1), s, {5, 5}, time.seams());
        const Json record = model.fetch_status(kCode, "2025-03-14");
        EXPECT_EQ(record["status"], "failed");
        EXPECT_EQ(record["details"], "details_request_timeout");
        EXPECT_TRUE(model.delay().active);
        // The fake clock does not move by itself, so the pause still shows its full 5 seconds
        // however long the request really took.
        EXPECT_EQ(model.delay().seconds, 5);
    }
    EXPECT_EQ(log.count(QtCriticalMsg, "Request timeout: "), 1u);

    std::string closed_base;
    {
        // Starting a server and destroying it yields an address on which nothing listens any more,
        // so the connection is refused.
        LoopbackHttpServer gone;
        closed_base = gone.base_url();
    }
    DteStatusServiceSettings s;
    s.base_address = closed_base;
    s.referer = closed_base + "/consultaPublica";
    DteStatusModel model(&text, BigInt(1), s, {0, 0});
    const Json record = model.fetch_status(kCode, "2025-03-14");
    EXPECT_EQ(record["status"], "failed");
    EXPECT_EQ(record["details"], "details_connection_error");
    // The capture spans both parts of the test; the prefix separates this failure from the timeout
    // logged before.
    EXPECT_EQ(log.count(QtCriticalMsg, "Connection error: "), 1u);
}

// An address that is missing or not https is no failed request: every query
// says the service is not configured, the log says why once, nothing is
// sent and no pause starts; a batch gives each row that answer once.
TEST(DteStatusQuery, AnAddressThatCannotBeUsedIsAClearErrorLoggedOnce)
{
    // Gives a usable address for the cases in which only the other setting is bad, and its request
    // count shows at the end that nothing was sent.
    LoopbackHttpServer server;
    server.on("GET", kPath, ScriptedResponse::json(R"({"estadoDoc": "Transmitido Satisfactoriamente"})"));
    const DteStatusServiceSettings good = settings_for(server);
    struct Case {
        const char* name;
        std::string base;
        std::string referer;
        const char* logged;
    } cases[] = {
        {"nothing configured", "", "", "no address of the status query service"},
        {"plain http", "http://admin.factura.example", "https://admin.factura.example/consultaPublica", "not an https"},
        {"other scheme", "ftp://127.0.0.1", good.referer, "not an https"},
        {"look-alike loopback", "http://127.0.0.1.evil.example", good.referer, "not an https"},
        {"no query page", good.base_address, "", "no address of the public query page"},
        {"plain http page", good.base_address, "http://admin.factura.example/consultaPublica", "not an https"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DteStatusServiceSettings s = good;
        s.base_address = c.base;
        s.referer = c.referer;
        test::LogCapture log;
        FakeTime time;
        DteStatusModel model(&text, BigInt(1), s, {5, 5}, time.seams());
        // The second round must give the same record but no second log line.
        for (int i = 0; i < 2; ++i) {
            const Json record = model.fetch_status(kCode, "2025-03-14");
            EXPECT_EQ(record["status"], "failed");
            EXPECT_EQ(record["details"], "details_service_address_invalid");
            EXPECT_EQ(record["extended_details"], "extended_details_service_address_invalid");
            EXPECT_FALSE(model.delay().active);
        }
        auto stream = model.fetch_all_statuses_iterator({row(kCode), row(kCode)});
        // This local list hides the helper function of the same name, so the items are collected
        // by hand.
        std::vector<std::string> statuses;
        while (auto item = stream.next())
            statuses.push_back((*item)["mh_status"]["status"]);
        // Each row fails once, without the three attempts that a failed request gets, and no
        // "waiting" item stands between the rows because no pause has begun.
        EXPECT_EQ(statuses, (std::vector<std::string>{"failed", "failed", "finished"}));
        EXPECT_TRUE(time.sleeps.empty());
        // Two single queries and two rows have used this model by now, yet the message was logged
        // only once.
        EXPECT_EQ(log.count(QtCriticalMsg, "The status query cannot be sent"), 1u);
        EXPECT_EQ(log.count(QtCriticalMsg, c.logged), 1u);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(DteStatusPause, QueriesDuringThePauseAreAnsweredLocally)
{
    LoopbackHttpServer server;
    server.on("GET", kPath, ScriptedResponse::json(R"({"estadoDoc": "Transmitido Satisfactoriamente"})"));
    FakeTime time;
    auto model = model_for(server, {5, 5}, &time);

    EXPECT_EQ(model->fetch_status(kCode, "2025-03-14")["status"], "success");
    // After 1.5 s of the 5 s pause, 3.5 s remain; the record rounds them up to 4.
    time.clock.advance(1500ms);
    const Json waiting = model->fetch_status(kCode, "2025-03-14");
    EXPECT_EQ(waiting, Json({{"status", "waiting"},
                             {"details", "details_delay"},
                             {"extended_details", "Debes esperar 4s antes de realizar nuevas solicitudes."},
                             {"seconds_remaining", 4},
                             {"_local", true}}));
    EXPECT_EQ(server.request_count(), 1u);
    // A refused query does not restart the pause.
    time.clock.advance(3500ms);
    // Now 1.5 + 3.5 = 5 s have passed, exactly the length of the pause, and the query goes
    // through. Had the refused query restarted it, 1.5 s would still remain.
    EXPECT_EQ(model->fetch_status(kCode, "2025-03-14")["status"], "success");
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_TRUE(time.draws.empty());  // (5, 5) needs no draw

    // An HTTP failure is followed by the pause all the same.
    LoopbackHttpServer failing;
    failing.on("GET", kPath, ScriptedResponse::text("down", 503));
    // The pause belongs to one model: this one may query at once although the first has just begun
    // a new pause on the same clock.
    auto other = model_for(failing, {5, 5}, &time);
    EXPECT_EQ(other->fetch_status(kCode, "2025-03-14")["status"], "failed");
    EXPECT_EQ(other->fetch_status(kCode, "2025-03-14")["status"], "waiting");
    EXPECT_EQ(failing.request_count(), 1u);
}

TEST(DteStatusPause, RangeIsDrawnInclusiveSwappedWhenReversedAndZeroLetsThrough)
{
    LoopbackHttpServer server;
    server.on("GET", kPath, ScriptedResponse::json(R"({"estadoDoc": "Error"})"));
    FakeTime time;
    // A value inside the range but at neither end, so the 7 seconds below can only come from the
    // draw.
    time.drawn = 7;
    auto reversed = model_for(server, {10, 5}, &time);
    EXPECT_EQ(reversed->delay_range(), (std::pair<int, int>{5, 10}));
    reversed->fetch_status(kCode, "2025-03-14");
    EXPECT_EQ(time.draws, (std::vector<std::pair<int, int>>{{5, 10}}));
    EXPECT_EQ(reversed->delay().seconds, 7);

    auto immediate = model_for(server, {0, 0}, &time);
    immediate->fetch_status(kCode, "2025-03-14");
    // "error" is the mapped answer of the server; a pause would have given "waiting" instead.
    EXPECT_EQ(immediate->fetch_status(kCode, "2025-03-14")["status"], "error");
    // One request came from the reversed model and two from the immediate one.
    EXPECT_EQ(server.request_count(), 3u);

    // The real clock and random source: a (0, 0) range never waits.
    DteStatusModel real(&text, BigInt(1), settings_for(server), {0, 0});
    real.fetch_status(kCode, "2025-03-14");
    EXPECT_EQ(real.fetch_status(kCode, "2025-03-14")["status"], "error");
}

TEST(DteStatusBatch, SuccessfulRowsAlternateWithWaitingItems)
{
    LoopbackHttpServer server;
    server.on("GET", kPath, ScriptedResponse::json(R"({"estadoDoc": "Transmitido Satisfactoriamente"})"));
    FakeTime time;
    auto model = model_for(server, {5, 5}, &time);
    // After A the 5 s pause is running, so the stream first yields a "waiting" item for B, sleeps,
    // and then queries B. The same happens before C. After the last row it finishes without
    // waiting, which is why three rows cause only two sleeps.
    const auto items = drain(model->fetch_all_statuses_iterator({row("A"), row("B"), row("C")}));
    EXPECT_EQ(statuses(items),
              (std::vector<std::string>{"success", "waiting", "success", "waiting", "success", "finished"}));
    EXPECT_EQ(server.request_count(), 3u);
    EXPECT_EQ(time.sleeps, (std::vector<std::chrono::milliseconds>{5000ms, 5000ms}));
    // The mh_status part is compared with itself, so this checks only the other fields: a waiting
    // item carries the data of the row that comes next, here B.
    EXPECT_EQ(items[1], Json({{"mh_status", items[1]["mh_status"]},
                              {"retries", 0},
                              {"codigo_generacion", "B"},
                              {"category", "_purchases"},
                              {"issue_date", "2025-03-14"},
                              {"current_period", "2025-03"}}));
    // The closing item belongs to no row and therefore has no code, category or retries.
    EXPECT_EQ(items.back(), Json({{"mh_status",
                                   {{"status", "finished"},
                                    {"details", "details_all_documents_processed"},
                                    {"extended_details", "extended_details_all_documents_processed"}}}}));
    // Rows with a stamp never ask for it.
    EXPECT_FALSE(items[0]["mh_status"].contains("selloRecepcion"));
    // The third request is for C, so the waiting items sent nothing and the rows kept their order.
    EXPECT_EQ(server.requests()[2].query[0].second, "C");
}

TEST(DteStatusBatch, GivesUpOnADteAfterThreeFailuresAndGoesOn)
{
    LoopbackHttpServer server;
    // The first query field is the generation code, so the handler can fail one document and
    // answer the other.
    server.on("GET", kPath, [](const RecordedRequest& req) {
        if (req.query[0].second == "BAD")
            return ScriptedResponse::text("busy", 500);
        return ScriptedResponse::json(R"({"estadoDoc": "Rechazado", "selloVal": "S"})");
    });
    FakeTime time;
    auto model = model_for(server, {2, 2}, &time);
    const auto items = drain(model->fetch_all_statuses_iterator({row("BAD"), row("GOOD", "")}));
    // BAD is tried three times, with retries counting 0, 1, 2, and then gets a final local
    // "error". The sleeps between its attempts yield no "waiting" item; only the pause before the
    // next row does.
    EXPECT_EQ(statuses(items),
              (std::vector<std::string>{"failed", "failed", "failed", "error", "waiting", "rejected", "finished"}));
    EXPECT_EQ(items[0]["retries"], 0);
    EXPECT_EQ(items[1]["retries"], 1);
    EXPECT_EQ(items[2]["retries"], 2);
    const Json& gave_up = items[3];
    EXPECT_FALSE(gave_up.contains("retries"));
    EXPECT_EQ(gave_up["codigo_generacion"], "BAD");
    EXPECT_EQ(gave_up["mh_status"]["details"], "details_max_retries_exceeded");
    EXPECT_TRUE(DteStatusModel::is_local_record(gave_up["mh_status"]));
    EXPECT_FALSE(DteStatusModel::is_local_record(items[5]["mh_status"]));
    // GOOD was built with an empty stamp, so the selloVal of the answer is taken over as
    // selloRecepcion.
    EXPECT_EQ(items[5]["mh_status"]["selloRecepcion"], "S");
    // Three attempts for BAD and one for GOOD; the final "error" item sends nothing.
    EXPECT_EQ(server.request_count(), 4u);
    // After each failure the whole new pause; after the give-up the rest of it.
    EXPECT_EQ(time.sleeps, (std::vector<std::chrono::milliseconds>{2000ms, 2000ms, 2000ms}));
}

TEST(DteStatusBatch, EmptyBatchAndStopRequest)
{
    LoopbackHttpServer server;
    server.on("GET", kPath, ScriptedResponse::json(R"({"estadoDoc": "Transmitido Satisfactoriamente"})"));
    FakeTime time;
    auto model = model_for(server, {5, 5}, &time);
    // An empty batch still yields the closing item, so a consumer can rely on "finished" unless it
    // requests a stop.
    EXPECT_EQ(statuses(drain(model->fetch_all_statuses_iterator({}))), std::vector<std::string>{"finished"});

    std::stop_source stop;
    auto stream = model->fetch_all_statuses_iterator({row("A"), row("B")}, stop.get_token());
    ASSERT_TRUE(stream.next());
    stop.request_stop();
    // After a stop the stream just ends: there is neither a "waiting" nor a "finished" item, and B
    // is not queried.
    EXPECT_FALSE(stream.next());
    EXPECT_EQ(server.request_count(), 1u);

    // A consumer that stops pulling sends nothing more.
    auto abandoned = model->fetch_all_statuses_iterator({row("C"), row("D")});
    // The query for A began a 5 s pause; moving on by 10 s ends it, so the first item of the new
    // stream is C's answer and not a wait.
    time.clock.advance(10s);
    ASSERT_TRUE(abandoned.next());
    // One request for A and one for C. D would be queried only by further calls of next().
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(DteStatusBatch, RealSleepWakesOnStop)
{
    LoopbackHttpServer server;
    server.on("GET", kPath, ScriptedResponse::text("down", 500));
    // A pause far longer than the test may take: ending well before it is the stop.
    DteStatusModel model(&text, BigInt(1), settings_for(server), {1800, 1800});
    std::stop_source stop;
    auto stream = model.fetch_all_statuses_iterator({row("A")}, stop.get_token());
    ASSERT_TRUE(stream.next());  // failed, pause of 30 minutes begins
    // Declared after stop, the thread is joined before the stop source it refers to is destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    // This call blocks in the real sleep until the other thread requests the stop, then ends the
    // stream without a retry.
    EXPECT_FALSE(stream.next());
    // The limit is far above the 200 ms delay, to tolerate a slow machine, and far below the 30
    // minutes of an uninterrupted pause.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2min);
}

TEST(DteStatusModel, StatusSets)
{
    // "error" is deliberately checked as absent below: it is neither protected nor among the
    // statuses that need attention, while "waiting" is among the latter.
    for (const char* s : {"success", "adjusted", "rejected", "invalidated"})
        EXPECT_TRUE(DteStatusModel::PROTECTED_MH_STATUSES.contains(s));
    EXPECT_FALSE(DteStatusModel::PROTECTED_MH_STATUSES.contains("error"));
    EXPECT_TRUE(DteStatusModel::ERROR_MH_STATUSES.contains("failed"));
    EXPECT_TRUE(DteStatusModel::NEEDS_ATTENTION_STATUSES.contains("waiting"));
    EXPECT_FALSE(DteStatusModel::NEEDS_ATTENTION_STATUSES.contains("error"));
    EXPECT_EQ(DteStatusModel::map_status("Invalidado"), "invalidated");
    // The match is case-sensitive, and a text without a match gives an empty result rather than a
    // default status.
    EXPECT_FALSE(DteStatusModel::map_status("INVALIDADO"));
}
