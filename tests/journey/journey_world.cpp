/*
 * Builds the surroundings of a journey test in one constructor: folders, scripted HTTP answers, a
 * settings file, environment variables and a filled mailbox. The loopback server's port is known
 * at run time, so the settings and the connectivity variable are made from it rather than fixed.
 * Mail and expected results come from the same fixtures in one loop, which keeps the two in step.
 * The environment variables belong to the whole process: a second instance replaces the values of
 * the first, and code that reads them before construction misses them.
 */
#include "tests/journey/journey_world.h"

#include <QByteArray>
#include <QtGlobal>

#include <stdexcept>

#include "merovan/utils/base/app_version.h"
#include "merovan/utils/base/json_utils.h"
#include "tests/mail/eml_builder.h"
#include "tests/support/download_tree_generator.h"

namespace merovan::journey {

namespace fs = std::filesystem;

namespace {

// An empty result counts as a missing fixture, so a wrong path stops the set-up here by name
// instead of surfacing later as a parse failure.
std::string fixture_text(const std::string& relative)
{
    const std::string text = merovan::test::read_file(fs::path(MEROVAN_TEST_DATA_DIR) / "dte" / relative);
    if (text.empty())
        throw std::runtime_error("missing DTE fixture " + relative);
    return text;
}

// Anything that is not a number, null included, gives "0.00"; 113.5 gives "113.50".
std::string two_places(const Json& amount)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", amount.is_number() ? amount.get<double>() : 0.0);
    return buffer;
}

}  // namespace

// root_ is initialised from dir_, so dir_ has to stay declared before it. The release answer
// carries APP_VERSION itself, so the version on offer equals the one this build was compiled with.
JourneyWorld::JourneyWorld() : root_(dir_.path())
{
    for (const char* folder : {"data", "home", "exports"})
        fs::create_directories(root_ / folder);
    // The services answer on loopback; the probe of the internet connection
    // reaches the same stand-in.
    services_.on("GET", "/release/latest",
                 merovan::test::ScriptedResponse::json(
                     std::string(R"({"release_id": 7, "description": "Merovan", "change_log": [], "version": ")") +
                     APP_VERSION +
                     R"(", "updater_version": "1", "release_type": "minor", "assets_mode": "patch",
                        "executable_url": "https://downloads.merovan.example/Merovan.zip",
                        "release_date": "2026-01-31"})"));
    // The request is ignored: whichever document is asked about, the answer is the same received
    // state.
    services_.on("GET", "/prod/consultas/publica/simple/1", [](const merovan::test::RecordedRequest&) {
        return merovan::test::ScriptedResponse::json(
            R"({"estadoDoc": "Transmitido Satisfactoriamente", "descripcionEstado": "RECIBIDO"})");
    });
    // Comes after the server member exists, because the settings text takes its address from it.
    write_settings();
    qputenv("MEROVAN_CONNECTIVITY_PROBE", QByteArray::fromStdString("127.0.0.1:" + std::to_string(services_.port())));
    // The mail server's certificate is its own authority: trusted as the
    // system's roots, the way a person's machine trusts its authorities.
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(dovecot_.ca_bundle().string()));
    deliver();
}

QString JourneyWorld::data_folder() const
{
    return QString::fromStdString((root_ / "data").string());
}

QString JourneyWorld::home_folder() const
{
    return QString::fromStdString((root_ / "home").string());
}

// This folder is named but not created here; the constructor makes its parent "home" and no more.
QString JourneyWorld::download_folder() const
{
    return QString::fromStdString((root_ / "home" / "Downloads").string());
}

QString JourneyWorld::export_folder() const
{
    return QString::fromStdString((root_ / "exports").string());
}

// The production and development entries get the same address and key, so either choice of
// environment ends at the loopback server. The mail services keep their public addresses. The text
// is spliced together without escaping, which holds as long as the base address has no quote or
// backslash.
void JourneyWorld::write_settings()
{
    const std::string base = services_.base_url();
    const std::string text = R"({"backend": {"production": {"base_url": ")" + base +
                             R"(", "api_key": "journey-key"},
                               "development": {"base_url": ")" + base + R"(", "api_key": "journey-key"}},
        "oauth_clients": {"Google": {"client_id": "journey-google", "client_secret": "journey-secret"},
                          "Microsoft": {"client_id": "journey-microsoft"}, "Yahoo": {"client_id": "journey-yahoo"}},
        "mail_services": {"gmail_api": "https://gmail.googleapis.com", "microsoft_graph": "https://graph.microsoft.com",
                          "google_accounts": "https://accounts.google.com", "google_oauth2": "https://oauth2.googleapis.com",
                          "microsoft_identity": "https://login.microsoftonline.com",
                          "yahoo_login": "https://api.login.yahoo.com", "google_imap_host": "imap.gmail.com",
                          "product_website": "https://merovan.example"},
        "tax_authority": {"dte_query": ")" + base + R"(", "dte_query_page": ")" + base +
                             R"(/consultaPublica", "result_codes_help": ")" + base + R"(/ayuda"}})";
    merovan::test::write_file(root_ / "tessarin.json", text);
    qputenv("MEROVAN_TESSARIN_CONFIG", QByteArray::fromStdString((root_ / "tessarin.json").string()));
}

void JourneyWorld::deliver()
{
    // March 2025: two purchases in the inbox, four sales in the sent mail.
    const struct {
        const char* fixture;
        bool sale;
    } plan[] = {{"delivered/03_credito_fiscal.json", false},
                {"annex/03_compra_percepcion.json", false},
                {"annex/01_venta_consumidor.json", true},
                {"annex/03_venta_contribuyente.json", true},
                {"annex/03_venta_tercero.json", true},
                {"annex/05_venta_retencion_tercero.json", true}};
    // Messages take consecutive days in plan order, 17 to 22 March. The header's 10:00 at -0600 is
    // 16:00 UTC, so header and internal date name the same instant: day 17 gives 1740787200 + 16 *
    // 86400 + 57600 = 1742227200.
    int day = 17;
    for (const auto& item : plan) {
        const std::string text = fixture_text(item.fixture);
        const std::optional<Json> dte = JsonUtils::parse(text);
        if (!dte)
            throw std::runtime_error(std::string("unreadable DTE fixture ") + item.fixture);
        MailedDte mailed;
        mailed.fixture = item.fixture;
        // These reads go through a const value, where nlohmann's operator[] needs the name to be
        // present; a fixture added to the plan must have both members and "resumen".
        mailed.code = (*dte)["identificacion"]["codigoGeneracion"].get<std::string>();
        mailed.type = (*dte)["identificacion"]["tipoDte"].get<std::string>();
        const Json& summary = (*dte)["resumen"];
        // Documents without "totalPagar" fall back to "montoTotalOperacion", and with neither the
        // total becomes "0.00".
        mailed.total = two_places(summary.contains("totalPagar") ? summary["totalPagar"]
                                                                  : summary.value("montoTotalOperacion", Json(0)));
        mailed.sale = item.sale;
        dtes_.push_back(mailed);

        merovan::test::EmlMessage message;
        message.from = item.sale ? "Compras <compras@laespiga.example>" : "Facturacion <facturas@proveedor.example>";
        message.to = item.sale ? "clientes@cliente.example" : ADDRESS;
        message.subject = "Documento tributario electronico " + mailed.code;
        message.date = std::to_string(day) + " Mar 2025 10:00:00 -0600";
        // The attachment is the fixture's own text, not a rewritten parse, so its bytes reach the
        // mailbox unchanged. Both attachments carry the generation code as their file name.
        message.parts.push_back({"application/json", "attachment; filename=\"" + mailed.code + ".json\"", text});
        message.parts.push_back({"application/pdf", "attachment; filename=\"" + mailed.code + ".pdf\"",
                                 merovan::test::make_dte_pdf(mailed.code)});
        // 16:00 UTC of that day: the internal date SEARCH compares.
        const std::int64_t received = 1740787200 + static_cast<std::int64_t>(day - 1) * 86400 + 16 * 3600;
        dovecot_.deliver(ADDRESS, item.sale ? "Sent" : "INBOX", message.build(), received);
        ++day;
    }
}

}  // namespace merovan::journey
