/*
 * Prepares a test folder and offline service settings for the mail tests, and gives them helpers
 * to build a client's services, collect what a download emits and read back what it wrote. SetUp
 * fills settings and makes the download folder; environment() and services() then copy settings
 * and the OAuth client table, so a test has to change those before it asks for them. Events pass
 * from a generator through drain() into a vector that types(), first() and count() inspect. The
 * last two helpers register business 123 and read its stored mail account back.
 */
#include "tests/mail/mail_fixture.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

#include "merovan/models/dte/dte_cleaner_model.h"
#include "merovan/models/accounts/json_reader_business_model.h"
#include "merovan/models/accounts/json_reader_user_model.h"
#include "merovan/models/mail/mail_logger.h"
#include "tests/support/result_checks.h"
#include "tests/support/download_tree_generator.h"

namespace merovan::test {

namespace fs = std::filesystem;

Clock::time_point FixedClock::at(int year, int month, int day, int hour)
{
    // The zone is fixed to UTC, so the instant doesn't depend on the machine: 2026-06-15 at hour
    // 12 gives 1781524800000 ms wherever the tests run.
    const QDateTime when(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc());
    return Clock::time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch()));
}

void MailTest::SetUp()
{
    LocalStoreTest::SetUp();
    fs::create_directories(downloads());
    // Names under .invalid are reserved and never resolve, so a test that sets up no server of its
    // own fails at the name lookup instead of reaching a real provider.
    settings.gmail_api = "https://gmail.invalid";
    settings.microsoft_graph = "https://graph.invalid";
    settings.google_accounts = "https://accounts.invalid";
    settings.google_oauth2 = "https://oauth2.invalid";
    settings.microsoft_identity = "https://login.invalid";
    settings.yahoo_login = "https://yahoo.invalid";
    settings.google_imap_host = "imap.gmail.invalid";
    settings.product_website = "https://www.merovan.invalid";
}

MailEnvironment MailTest::environment()
{
    MailEnvironment e;
    e.context = context();
    // This points at the fixture's own clock, so the environment must not be used after the
    // fixture is gone.
    e.context.clock = &clock;
    e.oauth_clients = oauth_clients;
    e.settings = settings;
    return e;
}

MailClientServices MailTest::services()
{
    MailClientServices s;
    s.environment = environment();
    s.translation_model = text();
    s.dte_cleaner = std::make_shared<DteCleanerModel>();
    s.user_model = std::make_shared<JsonReaderUserModel>(context(), text(), true);
    // Made from context().keys(), as the fixture's own security member is, which lets
    // read_download decipher the files a client wrote with this one.
    s.security = std::make_shared<SecurityModel>(context().keys());
    s.logger = std::make_shared<SimpleLogger>();
    s.settings = settings;
    s.time_zone = QTimeZone("America/El_Salvador");
    // The callback holds its own shared pointers rather than the fixture, so a copy of it that
    // outlives the test still writes to a live vector and mutex.
    auto recorded = sleeps;
    auto guard = sleeps_guard;
    s.sleep = [recorded, guard](std::chrono::milliseconds d) {
        std::lock_guard lock(*guard);  // the REST clients' prefetch workers back off side by side
        recorded->push_back(d);
        return true;
    };
    return s;
}

std::unordered_set<std::string> MailTest::business_numbers()
{
    return {FIXTURE_NIT, FIXTURE_NRC};
}

std::string MailTest::delivered(const std::string& stem)
{
    return read_file(fs::path(MEROVAN_TEST_DATA_DIR) / "dte" / "delivered" / (stem + ".json"));
}

std::string MailTest::code_of(const std::string& stem)
{
    return load_delivered_fixture(stem)["identificacion"]["codigoGeneracion"].get<std::string>();
}

std::vector<DownloadEvent> MailTest::drain(Generator<DownloadEvent> stream)
{
    std::vector<DownloadEvent> out;
    // An empty optional marks the end of the stream, so this returns only once the generator has
    // finished.
    while (std::optional<DownloadEvent> event = stream.next())
        out.push_back(std::move(*event));
    return out;
}

std::vector<std::string> MailTest::types(const std::vector<DownloadEvent>& events)
{
    std::vector<std::string> out;
    for (const DownloadEvent& e : events)
        out.emplace_back(e.type_name());
    return out;
}

// The result points into events, so keep that vector alive and unchanged while using it; a
// temporary from drain() won't do. Null means that no event has the type.
const DownloadEvent* MailTest::first(const std::vector<DownloadEvent>& events, DownloadEvent::Type type)
{
    for (const DownloadEvent& e : events)
        if (e.type == type)
            return &e;
    return nullptr;
}

std::size_t MailTest::count(const std::vector<DownloadEvent>& events, DownloadEvent::Type type)
{
    return std::size_t(std::count_if(events.begin(), events.end(), [&](const DownloadEvent& e) { return e.type == type; }));
}

std::vector<std::string> MailTest::files_under(const fs::path& folder)
{
    std::vector<std::string> out;
    // Iterating a missing folder would throw, so a folder that was never made counts as empty.
    if (!fs::exists(folder))
        return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            out.push_back(fs::relative(entry.path(), folder).string());
    // Directory iteration has no fixed order, and sorting lets tests compare the whole list.
    std::sort(out.begin(), out.end());
    return out;
}

std::string MailTest::read_download(const fs::path& path, bool plain) const
{
    const std::string bytes = read_file(path);
    if (plain)
        return bytes;
    // Without clear text the result is an empty string, the same as for an empty file.
    const std::optional<Bytes> clear = test::ok_value(security.decrypt_file(ByteView(bytes)));
    return clear ? *clear : std::string();
}

Json MailTest::filters(bool plain) const
{
    // The defaults differ: filters() asks for plain files, while read_download() expects
    // enciphered ones, so a test that uses filters() as it stands must pass true when reading
    // back.
    return Json{{"include_test_environment", 0},
                {"include_unsigned", 0},
                {"include_without_reception_stamp", 0},
                {"export_decrypted_downloads", plain ? 1 : 0},
                {"enable_detailed_email_logs", 0}};
}

}  // namespace merovan::test

namespace merovan::test {

BigInt MailTest::register_business(const Json& accounts)
{
    sign_in(JsonReaderUserModel::user_id_for("ana"));
    // The number 123 appears as the document, as the registration argument and as the returned id,
    // and stored_account looks it up again; change them together.
    const Json record{{"business_information", {{"name_legal", "Panader\u00eda La Espiga"}, {"email_accounts", accounts}}},
                      {"documents", Json::array({{{"document_type", "Registro de IVA"}, {"document_number", "123"}}})}};
    JsonReaderBusinessModel model(context(), text());
    EXPECT_TRUE(model.register_business(record, "123").ok);
    return BigInt(123u);
}

Json MailTest::stored_account(const std::string& address)
{
    // A new model is built for each call, so the answer doesn't rest on anything held by the model
    // object that wrote the account.
    JsonReaderBusinessModel model(context(), text());
    const std::optional<BusinessRecord> record = model.get_business(BigInt(123u));
    if (!record)
        return Json();
    return (*record)["business_information"]["email_accounts"][address];
}

}  // namespace merovan::test
