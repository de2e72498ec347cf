// The mail download of 2,000 messages, each with a 6 KB DTE and a 40 KB PDF,
// into an enciphered download folder, from three servers on loopback: a real
// Dovecot over TLS, and Gmail and Graph stand-ins over TLS (these run in
// this process, so their work is counted in it). Also process_dtes alone.
// Reports messages (or DTEs) per second of wall time, the processor seconds
// of this process per run, and the growth of the resident memory over a run
// for 500 and for 2,000 messages (flat: a bounded number of messages is held
// at a time). The 2,000-message IMAP run goes in turn with the plain Python
// imaplib peer, bench/plain_python_imap.py, against the same server.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_program.h"
#include "bench/support/dte_bench_fixtures.h"
#include "bench/support/free_memory.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/crypto/aes_gcm_encryption_handler.h"
#include "merovan/models/crypto/in_memory_key_provider.h"
#include "merovan/models/crypto/security_model.h"
#include "merovan/models/dte/dte_cleaner_model.h"
#include "merovan/models/mail/email_client_base.h"
#include "merovan/models/mail/file_writer_pool.h"
#include "merovan/models/mail/generic_imap_client.h"
#include "merovan/models/mail/gmail_api_client.h"
#include "merovan/models/mail/jwt_utils.h"
#include "merovan/models/mail/mail_logger.h"
#include "merovan/models/mail/microsoft_graph_client.h"
#include "merovan/utils/base/base64_utils.h"
#include "merovan/utils/http/http_client.h"
#include "tests/mail/dovecot_server.h"
#include "tests/mail/eml_builder.h"
#include "tests/support/download_tree_generator.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificate.h"

using namespace merovan;
using namespace merovan::test;
namespace fs = std::filesystem;

namespace {

// Times mail clients that fetch generated invoices and store them. One static set of messages
// fills the three servers, which are built on first use and before the timing loops that need
// them. A Bench lends a client its folders, fixed clock and key, so it has to outlive that client.
// A timed run builds a client, drains its events through stored_by and compares the number of
// successes with the number of messages; a shortfall turns the result into an error. The process's
// two child modes reuse the same server and account code without the benchmark loop.
constexpr const char* ADDRESS = "compras@laespiga.example";
constexpr int MESSAGES = 2000;

// Resident memory of this process in KiB, from the second field of statm, which counts pages. With
// 4,096-byte pages the factor is 4, so 2,560 resident pages give 10,240 KiB. Both numbers start at
// 0, so an unreadable file gives 0.
long rss_kib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// User plus system time of this process, summed over its threads. RUSAGE_SELF leaves out child
// processes, so neither Dovecot nor the Python peer adds to it. Callers take the difference of two
// readings.
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr std::int64_t MID_YEAR = 1781524800;  // 15 June 2026, in seconds since 1970

// Wall time stands still at MID_YEAR while steady time runs on. Expiry dates can therefore be set
// relative to MID_YEAR and do not pass however long the benchmark takes, and intervals measured
// with steady_now stay real.
class MidYearClock : public Clock {
public:
    time_point now() const override { return time_point(std::chrono::seconds(MID_YEAR)); }
    steady_time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

// One message's DTE and PDF: the 05 fixture (about 6 KB) under its own
// generation code, and its PDF padded to 40 KB.
struct Mail {
    std::string code;
    std::string json;
    std::string pdf;
};

// Builds the messages from one parsed fixture: dte is reused and only its generation code changes
// between rounds. The code is also given to the PDF maker, so the two attachments of a message
// belong together.
std::vector<Mail> make_mail(int count)
{
    Json dte = load_delivered_fixture("05_nota_credito");
    std::mt19937_64 rng(7);
    std::vector<Mail> out;
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // The first group is the message number, which alone keeps the codes distinct: message 0
        // starts with 00000001, message 1,999 with 000007D0. The fixed 4 and 8 give the shape of a
        // version 4 UUID. The result is 36 characters and its end mark, which fits the 40 bytes.
        char code[40];
        std::snprintf(code, sizeof code, "%08X-%04X-4%03X-8%03X-%012llX", unsigned(i + 1), unsigned(rng() & 0xFFFF),
                      unsigned(rng() & 0xFFF), unsigned(rng() & 0xFFF),
                      (unsigned long long)(rng() & 0xFFFFFFFFFFFFull));
        dte["identificacion"]["codigoGeneracion"] = code;
        std::string pdf = make_dte_pdf(code);
        // Lines starting with % are comments in PDF, so the padding adds size and no content. A
        // line has at most 63 bytes, so the loop ends between 40,960 and 41,022 bytes unless the
        // PDF was already larger.
        while (pdf.size() < 40 * 1024)
            pdf += "% " + std::to_string(rng()) + std::to_string(rng()) + std::to_string(rng()) + "\n";
        out.push_back({code, JsonUtils::dump(dte, JsonUtils::Form::Compact), std::move(pdf)});
    }
    return out;
}

const std::vector<Mail>& mail()
{
    static const std::vector<Mail> made = make_mail(MESSAGES);
    return made;
}

// A data folder, an in-memory key, and what the clients share.
struct Bench {
    TempDir data;
    TempDir downloads;
    MidYearClock clock;
    // One random key per Bench, shared by the environment and the security model in services(), so
    // that what one enciphers the other can read.
    std::shared_ptr<KeyProvider> keys =
        std::make_shared<InMemoryKeyProvider>(Base64Utils::encode(AESGCMEncryptionHandler::random_key().value()));

    // Makes a new set of services at each call, with new models and a new logger; the data folder,
    // key provider and clock are those of this Bench. The clock goes in as a plain pointer, so the
    // result must not be used after the Bench is gone.
    MailClientServices services(const MailServiceSettings& settings)
    {
        MailClientServices s;
        s.environment.context.data_folder = data.path();
        s.environment.context.key_provider = keys;
        s.environment.context.clock = &clock;
        s.environment.oauth_clients = {{"Google", OAuthClientConfig{"g", "s", "desktop", {}}},
                                       {"Microsoft", OAuthClientConfig{"m", "", "desktop", {}}}};
        s.environment.settings = settings;
        s.settings = settings;
        // Texts come back as their own keys, so no translation has to be loaded.
        s.translation_model = [](std::string_view key) { return std::string(key); };
        s.dte_cleaner = std::make_shared<DteCleanerModel>();
        s.user_model = std::make_shared<JsonReaderUserModel>(s.environment.context, s.translation_model, true);
        s.security = std::make_shared<SecurityModel>(keys);
        s.logger = std::make_shared<SimpleLogger>();
        s.time_zone = QTimeZone::utc();
        // Returns at once, so a pause that a client asks for through this hook costs no time in
        // the measurement.
        s.sleep = [](std::chrono::milliseconds) { return true; };
        return s;
    }
    // The five options are written out with 0, so a run does not depend on what a client would
    // assume for an absent one.
    static Json filters()
    {
        return Json{{"export_decrypted_downloads", 0},
                    {"include_test_environment", 0},
                    {"include_unsigned", 0},
                    {"include_without_reception_stamp", 0},
                    {"enable_detailed_email_logs", 0}};
    }
    // A new account folder for each run: removing thousands of files between
    // runs would slow the next run's file creation.
    int run = 0;
    // Counts up before use, so the first folder is account-1. It gives the path only and creates
    // nothing.
    std::string next_folder() { return (downloads.path() / ("account-" + std::to_string(++run))).string(); }
    // An account with a single active mailbox, stored in a folder of its own. Each call uses up a
    // folder number; download() then sets a new folder per run, so there the first timed run
    // writes to account-2.
    EmailAccountConfig account(const std::string& mailbox, const std::string& server_id)
    {
        EmailAccountConfig config;
        config.email_address = ADDRESS;
        config.email_folder = next_folder();
        MailboxRecord record;
        record.active = 1;
        record.server_id = server_id;
        config.mailboxes_selected = {{mailbox, record}};
        return config;
    }
    // The account of a run of 500 messages (the "Small" mailbox) or of 2,000 (INBOX).
    EmailAccountConfig sized_account(const benchmark::State& state)
    {
        const std::string mailbox = state.range(0) == 500 ? "Small" : "INBOX";
        return account(mailbox, mailbox);
    }
};

// One download by the client: the DTEs it stored.
template <typename Client>
std::size_t stored_by(Client& client)
{
    std::size_t stored = 0;
    // Created already set and passed to run() as its flag; nothing here clears it, so a download
    // is not stopped from this side.
    auto flag = std::make_shared<ThreadEvent>(true);
    for (const DownloadEvent& e : client.run(flag))
        stored += e.type == DownloadEvent::Type::processed && e.json_file_onload->status == "SUCCESS";
    return stored;
}

// Runs a client's download and checks it stored every DTE.
template <typename Client>
void download(benchmark::State& state, Bench& bench, const MailServiceSettings& settings, EmailAccountConfig config,
              std::size_t expected)
{
    double cpu = 0;
    long growth = 0;
    for (auto _ : state) {
        // Preparation comes before both the clock and the first readings: the folder is new for
        // each run, and free memory is released before the resident size is read, since memory
        // kept from an earlier run could be reused and hide growth.
        state.PauseTiming();
        config.email_folder = bench.next_folder();
        bench::release_free_memory();
        const long before = rss_kib();
        const double cpu_before = cpu_seconds();
        state.ResumeTiming();
        // Building the client and its services is part of the timed run. The client lives to the
        // end of the loop body, after timing resumes, so its destruction counts in the wall time
        // but not in the processor time, which is read before.
        Client client(config, bench.downloads.path(), bench.services(settings), Bench::filters(),
                      {FIXTURE_NIT, FIXTURE_NRC});
        const std::size_t stored = stored_by(client);
        state.PauseTiming();
        cpu += cpu_seconds() - cpu_before;
        // The largest growth of the runs is kept, measured while the client still exists. As it
        // starts at 0, a run that ends with less memory reports 0 and not a negative number.
        growth = std::max(growth, rss_kib() - before);
        // An incomplete download would look fast, so a wrong count makes the benchmark an error
        // instead of a rate.
        if (stored != expected)
            state.SkipWithError(("stored " + std::to_string(stored) + " of " + std::to_string(expected)).c_str());
        state.ResumeTiming();
    }
    // The library divides this total by the measured time to give messages per second: 3 runs of
    // 500 messages count as 1,500 items.
    state.SetItemsProcessed(state.iterations() * std::int64_t(expected));
    state.counters["cpu_s_per_run"] = cpu / double(state.iterations());
    state.counters["rss_growth_KiB"] = double(growth);
}

// The message as the IMAP server holds it, with both files as attachments. File names are the same
// in every message, so only the contents tell the documents apart.
std::string invoice_message(const Mail& m)
{
    EmlMessage message;
    message.parts = {{"application/json", "attachment; filename=\"dte.json\"", m.json},
                     {"application/pdf", "attachment; filename=\"dte.pdf\"", m.pdf}};
    return message.build();
}

// --- Dovecot over TLS -------------------------------------------------------

DovecotServer& dovecot()
{
    // Ended at exit: the server's processes must not outlive the benchmark.
    static std::unique_ptr<DovecotServer> server = [] {
        DovecotServer::Options options;
        options.extra_mailboxes = {"Small"};
        auto s = std::make_unique<DovecotServer>(options);
        // INBOX gets all 2,000 messages and Small the first 500 of the same ones, 2,500 deliveries
        // in total. They happen at the first call of dovecot(), which the callers make before they
        // start timing.
        for (int i = 0; i < MESSAGES; ++i) {
            const std::string raw = invoice_message(mail()[std::size_t(i)]);
            s->deliver(ADDRESS, "INBOX", raw);
            if (i < 500)
                s->deliver(ADDRESS, "Small", raw);
        }
        return s;
    }();
    return *server;
}

// Adds the IMAP login to a plain account. The port is a parameter because imap_once connects to a
// server started by another process, where dovecot() of this process is not used.
EmailAccountConfig imap_account(Bench& bench, const std::string& mailbox, int port)
{
    EmailAccountConfig config = bench.account(mailbox, mailbox);
    config.client = "imap";
    config.server = "127.0.0.1";
    config.port = port;
    config.security_type = "SSL";
    config.app_password = "secreto-123";
    return config;
}

MailServiceSettings imap_settings(const fs::path& ca_bundle)
{
    MailServiceSettings settings;
    // The .invalid ending is reserved and never resolves, so this host name cannot be the loopback
    // server of the account.
    settings.google_imap_host = "imap.gmail.invalid";
    // Lets the client check the TLS certificate of the test server, which no public authority
    // vouches for.
    settings.ca_bundle = ca_bundle;
    return settings;
}

// The plain Python imaplib peer (bench/plain_python_imap.py) downloading the
// same mailbox; its messages per second, or nothing when it cannot run.
std::optional<double> python_peer(int port, const fs::path& ca_bundle)
{
    // Error output is joined to the normal output, so the text may hold other lines before the
    // result.
    const std::string command = "python3 " MEROVAN_BENCH_DIR "/plain_python_imap.py " + std::to_string(port) + " '" +
                                ca_bundle.string() + "' INBOX 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string output;
    char chunk[4096];
    // Reads to the end of the output before pclose, so the child is not cut off while still
    // writing. A failed exit status then discards whatever it printed.
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    if (::pclose(pipe) != 0)
        return std::nullopt;
    // "2000 messages in 4.10 s: 488 messages/s"
    const std::size_t colon = output.rfind(": ");
    if (colon == std::string::npos)
        return std::nullopt;
    try {
        return std::stod(output.substr(colon + 2));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The 2,000-message run goes in turn with the Python peer against the same
// server, pair by pair (this machine's speed drifts): peer_msgs_per_s is the
// peer's median, x_peer the median of the pairs' ratios.
void BM_ImapDownload(benchmark::State& state)
{
    Bench bench;
    // The first use of dovecot() starts and fills the server, so it has to stay ahead of the loop
    // or the deliveries would be timed.
    const MailServiceSettings settings = imap_settings(dovecot().ca_bundle());
    const EmailAccountConfig config =
        imap_account(bench, state.range(0) == 500 ? "Small" : "INBOX", dovecot().imaps_port());
    const bool with_peer = state.range(0) == MESSAGES;
    std::vector<double> peer;
    std::vector<double> ratios;
    double cpu = 0;
    long growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EmailAccountConfig run_config = config;
        run_config.email_folder = bench.next_folder();
        bench::release_free_memory();
        const long rss_before = rss_kib();
        const double cpu_before = cpu_seconds();
        // A separate stopwatch, because the ratio to the peer needs the time of this single run
        // while the benchmark library reports over all runs.
        const auto started = std::chrono::steady_clock::now();
        state.ResumeTiming();
        GenericIMAPClient client(run_config, bench.downloads.path(), bench.services(settings), Bench::filters(),
                                 {FIXTURE_NIT, FIXTURE_NRC});
        const std::size_t stored = stored_by(client);
        state.PauseTiming();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpu += cpu_seconds() - cpu_before;
        growth = std::max(growth, rss_kib() - rss_before);
        if (stored != std::size_t(state.range(0)))
            state.SkipWithError(("stored " + std::to_string(stored) + " of " + std::to_string(state.range(0))).c_str());
        // The peer runs while timing is paused and after the processor and memory readings, so it
        // affects none of this client's figures.
        if (with_peer)
            if (const std::optional<double> rate = python_peer(dovecot().imaps_port(), dovecot().ca_bundle())) {
                peer.push_back(*rate);
                // Both lists grow together, so they have the same length. With 2,000 messages in
                // 4.0 s and a peer at 488 per second the ratio is 500 / 488, about 1.02; above 1
                // this client is the faster one.
                ratios.push_back(double(stored) / seconds / *rate);
            }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["cpu_s_per_run"] = cpu / double(state.iterations());
    state.counters["rss_growth_KiB"] = double(growth);
    // Needs at least one value. It sorts its own copy, and takes the middle of five values (index
    // 2) or the upper of the two middle ones for an even number.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    // When the peer never gave a rate, the two counters are left out and the rest of the result
    // stands.
    if (!peer.empty()) {
        state.counters["peer_msgs_per_s"] = median(peer);
        state.counters["x_peer"] = median(ratios);
    }
}
// Wall time is used because much of a download is spent waiting for another process. The fixed
// count keeps the library from choosing its own number of these long runs.
BENCHMARK(BM_ImapDownload)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImapDownload)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// --- Gmail and Graph stand-ins over TLS ---------------------------------------

TestCertificate& certificate()
{
    static TestCertificate made;
    return made;
}

LoopbackHttpServer& gmail()
{
    static std::unique_ptr<LoopbackHttpServer> server = [] {
        auto s = std::make_unique<LoopbackHttpServer>(certificate());
        const std::string api = "/gmail/v1/users/me";
        s->on("GET", api + "/labels", ScriptedResponse::json(R"({"labels": [{"id": "INBOX", "name": "INBOX"}]})"));
        // Serves the list in pages of 500, with the index of the next message as page token. INBOX
        // takes four pages: tokens 500, 1000 and 1500 follow, and the page from 1500 has none
        // because 2000 < 2000 is false. Small ends after its first page.
        s->on("GET", api + "/messages", [](const RecordedRequest& r) {
            int first = 0;
            int limit = MESSAGES;
            for (const auto& [name, value] : r.query) {
                if (name == "pageToken")
                    first = std::stoi(value);
                if (name == "labelIds" && value == "Small")
                    limit = 500;
            }
            Json stubs = Json::array();
            for (int i = first; i < std::min(first + 500, limit); ++i)
                stubs.push_back({{"id", "m" + std::to_string(i)}});
            Json page{{"messages", stubs}};
            if (first + 500 < limit)
                page["nextPageToken"] = std::to_string(first + 500);
            return ScriptedResponse::json(JsonUtils::dump(page, JsonUtils::Form::Compact));
        });
        // The answers are encoded once here, so serving them during a run costs no JSON or Base64
        // work. The message holds only attachment ids, so a client needs three requests for one
        // message: the message, J and P.
        for (int i = 0; i < MESSAGES; ++i) {
            const Mail& m = mail()[std::size_t(i)];
            const std::string id = "m" + std::to_string(i);
            const Json message{
                {"id", id},
                {"internalDate", "1764633600000"},
                {"payload",
                 {{"mimeType", "multipart/mixed"},
                  {"headers", Json::array({{{"name", "From"}, {"value", "Facturas <facturas@proveedor.example>"}}})},
                  {"parts",
                   Json::array(
                       {{{"mimeType", "application/json"}, {"filename", "dte.json"}, {"body", {{"attachmentId", "J"}}}},
                        {{"mimeType", "application/pdf"},
                         {"filename", "dte.pdf"},
                         {"body", {{"attachmentId", "P"}}}}})}}}};
            s->on("GET", api + "/messages/" + id,
                  ScriptedResponse::json(JsonUtils::dump(message, JsonUtils::Form::Compact)));
            // Gmail's API sends attachment data in the URL variant of Base64, unlike the standard
            // one in the Graph answers below.
            s->on("GET", api + "/messages/" + id + "/attachments/J",
                  ScriptedResponse::json("{\"data\": \"" + JwtUtils::base64url_encode(m.json) + "\"}"));
            s->on("GET", api + "/messages/" + id + "/attachments/P",
                  ScriptedResponse::json("{\"data\": \"" + JwtUtils::base64url_encode(m.pdf) + "\"}"));
        }
        return s;
    }();
    return *server;
}

// A download from a stand-in signed in with OAuth2, its access token good for
// an hour of the benchmark's clock.
template <typename Client>
void oauth_download(benchmark::State& state, MailServiceSettings settings, const char* provider, const char* client)
{
    Bench bench;
    // The settings are a copy, so the CA bundle can be added here for both providers.
    settings.ca_bundle = certificate().certificate_path();
    EmailAccountConfig config = bench.sized_account(state);
    config.provider = provider;
    config.client = client;
    config.auth_type = "OAuth2";
    config.access_token = "at";
    config.refresh_token = "rt";
    config.expires_at = MID_YEAR + 3600;
    download<Client>(state, bench, settings, config, std::size_t(state.range(0)));
}

void BM_GmailDownload(benchmark::State& state)
{
    MailServiceSettings settings;
    settings.gmail_api = gmail().base_url();
    settings.google_oauth2 = gmail().base_url();
    oauth_download<GmailAPIClient>(state, settings, "Google", "gmail_api");
}
BENCHMARK(BM_GmailDownload)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

LoopbackHttpServer& graph()
{
    static std::unique_ptr<LoopbackHttpServer> server = [] {
        auto s = std::make_unique<LoopbackHttpServer>(certificate());
        s->on("GET", "/v1.0/me", ScriptedResponse::json(R"({"id": "me"})"));
        for (const auto& [folder, limit] :
             std::vector<std::pair<std::string, int>>{{"INBOX", MESSAGES}, {"Small", 500}}) {
            const std::string first_path = "/v1.0/me/mailFolders/" + folder + "/messages";
            const std::string next_path = "/v1.0/me/mailFolders/" + folder + "/next";
            // The lambda holds a plain pointer to the server, since the server will itself own the
            // handlers that contain it. The limit and the next path are copied because they belong
            // to this round of the loop.
            auto answer = [s = s.get(), limit = limit, next_path](int skip) {
                Json values = Json::array();
                for (int i = skip; i < std::min(skip + 500, limit); ++i)
                    values.push_back({{"id", "m" + std::to_string(i)},
                                      {"subject", "Factura"},
                                      {"receivedDateTime", "2025-12-02T10:00:00Z"},
                                      {"sender", {{"emailAddress", {{"address", "facturas@proveedor.example"}}}}}});
                Json page{{"value", values}};
                // The next page is given as a link to follow, not as a token. %24 is an encoded $,
                // which the handler below sees decoded as "$skip". INBOX links to 500, 1000 and
                // 1500 and then stops; Small has no link.
                if (skip + 500 < limit)
                    page["@odata.nextLink"] = s->url(next_path + "?%24skip=" + std::to_string(skip + 500));
                return ScriptedResponse::json(JsonUtils::dump(page, JsonUtils::Form::Compact));
            };
            s->on("GET", first_path, [answer](const RecordedRequest&) { return answer(0); });
            s->on("GET", next_path, [answer](const RecordedRequest& r) {
                int skip = 0;
                for (const auto& [name, value] : r.query)
                    if (name == "$skip")
                        skip = std::stoi(value);
                return answer(skip);
            });
        }
        for (int i = 0; i < MESSAGES; ++i) {
            const Mail& m = mail()[std::size_t(i)];
            // Both files come inside one answer, so a message costs one request here against three
            // for Gmail. The path has no folder in it, so Small and INBOX share these answers.
            const Json page{{"value", Json::array({{{"name", "dte.json"},
                                                    {"@odata.mediaContentType", "application/json"},
                                                    {"contentBytes", Base64Utils::encode(m.json)}},
                                                   {{"name", "dte.pdf"},
                                                    {"@odata.mediaContentType", "application/pdf"},
                                                    {"contentBytes", Base64Utils::encode(m.pdf)}}})}};
            s->on("GET", "/v1.0/me/messages/m" + std::to_string(i) + "/attachments",
                  ScriptedResponse::json(JsonUtils::dump(page, JsonUtils::Form::Compact)));
        }
        return s;
    }();
    return *server;
}

void BM_GraphDownload(benchmark::State& state)
{
    MailServiceSettings settings;
    settings.microsoft_graph = graph().base_url();
    settings.microsoft_identity = graph().base_url();
    oauth_download<MicrosoftGraphClient>(state, settings, "Microsoft", "graph_api");
}
BENCHMARK(BM_GraphDownload)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// --- process_dtes alone --------------------------------------------------------

void BM_ProcessDtes(benchmark::State& state)
{
    Bench bench;
    const MailServiceSettings settings;
    // December 2025 is also the month of the message date passed to process_dtes below.
    const Period period = *Period::from_numbers(2025, 12);
    for (auto _ : state) {
        state.PauseTiming();
        EmailAccountConfig config = bench.account("INBOX", "INBOX");
        state.ResumeTiming();
        EmailClientBase client(config, bench.downloads.path(), bench.services(settings), Bench::filters(),
                               {FIXTURE_NIT, FIXTURE_NRC});
        // Declared after the client, so it is destroyed before it, and within the timed part.
        FileWriterPool pool(4);
        std::size_t stored = 0;
        for (int i = 0; i < MESSAGES; ++i) {
            const Mail& m = mail()[std::size_t(i)];
            std::vector<DownloadEvent> events;
            // Takes the attachments straight from memory, so no server, TLS or message parsing is
            // involved. The event list is new for each message, and a message counts only if it
            // gave exactly one event and that one succeeded; the size test also guards the index.
            client.process_dtes(pool, {{"DTE.JSON", m.json}, {"DTE.PDF", m.pdf}},
                                {"2025-12-02 10:00:00", "facturas@proveedor.example"}, period, std::to_string(i),
                                "INBOX", i + 1, events);
            stored += events.size() == 1 && events[0].json_file_onload->status == "SUCCESS";
        }
        if (stored != std::size_t(MESSAGES))
            state.SkipWithError("not every DTE was stored");
    }
    state.SetItemsProcessed(state.iterations() * MESSAGES);
}
BENCHMARK(BM_ProcessDtes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

namespace {

// Outside Google Benchmark, for timing whole processes in turn with the peer:
//   bench_mail_download --serve FILE   keeps a Dovecot with the 2,000 messages
//       running until SIGINT or SIGTERM, and writes "PORT CA_BUNDLE" to FILE;
//   bench_mail_download --imap-once PORT CA_BUNDLE   one download of its INBOX
//       (into $MEROVAN_BENCH_MAIL_OUT, kept, when that is set).
int serve(const char* file)
{
    // The signals are blocked before the server starts, so one that arrives while the messages are
    // being delivered stays pending and sigwait takes it at once.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // taken by sigwait, so the server is stopped on the way out
    DovecotServer& server = dovecot();
    {
        // The inner block closes the file before the wait, so its line is on disk for the reader.
        // It is written after the deliveries, so a filled file means a server that is ready.
        std::ofstream out(file);
        out << server.imaps_port() << " " << server.ca_bundle().string() << "\n";
    }
    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}

// One download without the benchmark library. The exit status is 0 when all 2,000 DTEs were
// stored, 1 when some are missing and 2 when the output folder could not be made.
int imap_once(int port, const char* ca_bundle)
{
    Bench bench;
    EmailAccountConfig config = imap_account(bench, "INBOX", port);
    // With MEROVAN_BENCH_MAIL_OUT the files go to a new folder there and stay
    // (as the peer's do): removing thousands of just synced files would time
    // the file system, not the download.
    fs::path location = bench.downloads.path();
    if (const char* out = std::getenv("MEROVAN_BENCH_MAIL_OUT")) {
        // mkdtemp replaces the six X in place, so the string must be writable and end in them. It
        // does not create the parent, so a missing output folder ends here.
        std::string folder = (fs::path(out) / "merovan-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            return 2;
        location = folder;
        config.email_folder = (location / "account").string();
    }
    GenericIMAPClient client(config, location, bench.services(imap_settings(ca_bundle)), Bench::filters(),
                             {FIXTURE_NIT, FIXTURE_NRC});
    // The stopwatch starts after the client is built, unlike in BM_ImapDownload, where building it
    // is timed.
    const auto started = std::chrono::steady_clock::now();
    const std::size_t stored = stored_by(client);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Printed in the same form as the line that python_peer reads.
    std::printf("%zu messages in %.2f s: %.0f messages/s\n", stored, seconds, double(stored) / seconds);
    return stored == std::size_t(MESSAGES) ? 0 : 1;
}

// Process-wide preparation, handed to the program object below to run ahead of the benchmarks.
// Only the named info and debug messages are switched off; warnings still show.
void set_up()
{
    HttpClient::global_init();
    bench::DteBenchFixtures::use_random_key();
    // The per-message lines of the mail channel would measure the console.
    QLoggingCategory::setFilterRules(
        QStringLiteral("email_reader.info=false\njson_reader_user_model.info=false\n"
                       "http_client.info=false\nhttp_client.debug=false"));
}

// The children that the benchmarks and the Python yardstick start.
std::optional<int> child_mode(int argc, char** argv)
{
    // The count includes the program name, so --serve takes one argument and --imap-once two.
    // Anything else, benchmark flags included, gives an empty result, which means no child mode
    // was asked for.
    if (argc == 3 && std::string(argv[1]) == "--serve")
        return serve(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--imap-once")
        return imap_once(std::atoi(argv[2]), argv[3]);
    return std::nullopt;
}

}  // namespace

// Hands the two hooks over while the program's static objects are being set up; there is no main
// here.
const bench::BenchProgram program({.before = set_up, .mode = child_mode});
