/*
 * Checks the static helpers of UtilsModel through tables of inputs and exact expected results,
 * streaming the input into the failure message where a loop would hide which row broke. Text
 * helpers are called with UTF-8 and with QString, so the overloads have to agree. The folder tests
 * share a fixture that fills a temporary directory with valid names and near misses. The
 * connectivity tests talk to loopback sockets opened here, so they need no outside network. The
 * default probe is state shared across the process, and the test that changes it has to put it
 * back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "merovan/utils/base/utils_model.h"

using merovan::ConnectivityProbe;
using merovan::Decimal;
using merovan::Json;
using merovan::JsonUtils;
using merovan::UtilsModel;

namespace {

// Takes the list by value so that a returned temporary can be sorted in place. The listing tests
// compare through it because they do not fix the order in which entries come back.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

}  // namespace

// The first and last characters of the local part stay and the ones between become stars, with at
// least one star: "abc" gives "a*c", while "ab" and "a" both give "a*". Characters are counted,
// not bytes, so the ten letters of the accented name give eight stars. Text with no dot in the
// domain, or nothing before the @, is left as it was.
TEST(UtilsModelObfuscateEmail, MasksEveryAddressKeepingTheDomain)
{
    const std::pair<const char*, const char*> cases[] = {
        {"abcdefghij@example.com", "a********j@example.com"},
        {"a@x.io", "a*@x.io"},
        {"ab@x.io", "a*@x.io"},
        {"abc@x.io", "a*c@x.io"},
        {"de ana.maria@mail.com y pedro@correo.com.sv.", "de a*******a@mail.com y p***o@correo.com.sv."},
        {"<juan_perez+dte@empresa-sv.com>", "<j************e@empresa-sv.com>"},
        {"no address here", "no address here"},
        {"foo@bar and @x.com", "foo@bar and @x.com"},
        {"", ""},
        // Accented local parts and domains are masked by the same rule.
        {"jos\xc3\xa9.p\xc3\xa9rez@correo.com.sv", "j********z@correo.com.sv"},
        {"\xc3\xb1"
         "and\xc3\xba@correo.com.sv",
         "\xc3\xb1***\xc3\xba@correo.com.sv"},
        {"ana@espa\xc3\xb1"
         "a.es",
         "a*a@espa\xc3\xb1"
         "a.es"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(UtilsModel::obfuscate_email(std::string_view(text)), expected) << text;
        EXPECT_EQ(UtilsModel::obfuscate_email(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
    }
}

TEST(UtilsModelSanitize, CleansBlanksControlsAndFileNameCharacters)
{
    struct Case {
        const char* text;
        bool keep_spaces;
        bool for_filename;
        const char* expected;
    };
    // Control characters act as blanks, and runs of blanks shrink to one when spaces are kept.
    // Some literals are split in two because a hex escape takes every hex digit that follows: the
    // "b" after \x01 would otherwise become part of the escape.
    const Case cases[] = {
        {"  uno \tdos  ", false, false, "unodos"},
        {"  uno \tdos  ", true, false, "uno dos"},
        {"a\x01"
         "b\x7f"
         "c",
         true, false, "a b c"},
        {"a\xc2\xa0"
         "b c",
         false, false,
         "a\xc2\xa0"
         "bc"},  // only U+0020 is removed
        {"informe:final?.", false, true, "informefinal"},
        {"  mi: archivo .  ", true, true, "mi archivo"},
        {"a\\b/c*d?e:f\"g<h>i|j", false, true, "abcdefghij"},
        {"..x..", false, true, "x"},
        {"Jose\xcc\x81", false, false, "Jos\xc3\xa9"},  // NFC
        {"", true, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UtilsModel::sanitize_string(std::string_view(c.text), c.keep_spaces, c.for_filename), c.expected)
            << c.text << " keep=" << c.keep_spaces << " file=" << c.for_filename;
    // The trailing blank goes as well as the hyphens, leaving the 14 digits.
    EXPECT_EQ(UtilsModel::remove_spaces_and_hyphens(std::string_view("0614-123456-101-2 ")), "06141234561012");
    EXPECT_EQ(UtilsModel::remove_spaces_and_hyphens(QStringLiteral("12 34-5")), QStringLiteral("12345"));
}

// The double nearest to 2.675 lies slightly below it, so rounding the binary value would give
// 2.67. Rounding its shortest text, "2.675", gives 2.68. Negative halves move away from zero,
// hence -2.68.
TEST(UtilsModelToDecimal, RoundsHalfUpFromTheShortestText)
{
    EXPECT_EQ(UtilsModel::to_decimal(2.675).to_string(), "2.68");
    EXPECT_EQ(UtilsModel::to_decimal(-2.675).to_string(), "-2.68");
    EXPECT_EQ(UtilsModel::to_decimal(1.005).to_string(), "1.01");
    EXPECT_EQ(UtilsModel::to_decimal("10").to_string(), "10.00");
    EXPECT_EQ(UtilsModel::to_decimal(std::string("  7.5 ")).to_string(), "7.50");
    EXPECT_EQ(UtilsModel::to_decimal(QStringLiteral("0.125")).to_string(), "0.13");
    EXPECT_EQ(UtilsModel::to_decimal(5).to_string(), "5.00");
    EXPECT_EQ(UtilsModel::to_decimal(*Decimal::from_string("1.234")).to_string(), "1.23");

    // "big" has 24 digits, more than a 64-bit integer or a double can hold exactly, yet every
    // digit is expected back. "u" is the largest unsigned 64-bit value and would turn negative if
    // it passed through a signed type.
    const auto doc = JsonUtils::parse(
        R"({"f": 2.675, "i": 113, "neg": -4, "s": "1e2", "big": 123456789012345678901234, "u": 18446744073709551615})");
    ASSERT_TRUE(doc);
    const std::pair<const char*, const char*> json_cases[] = {
        {"f", "2.68"},
        {"i", "113.00"},
        {"neg", "-4.00"},
        {"s", "100.00"},
        {"big", "123456789012345678901234.00"},
        {"u", "18446744073709551615.00"},
    };
    for (const auto& [key, expected] : json_cases)
        EXPECT_EQ(UtilsModel::to_decimal((*doc)[key]).to_string(), expected) << key;
}

TEST(UtilsModelToDecimal, RefusesUnreadableValuesNamingThem)
{
    // Turns the outcome of a call into text, so that a call which wrongly succeeds fails the
    // comparison with "no error". Only std::invalid_argument is caught; another exception type
    // escapes and fails the test.
    auto message = [](auto&& call) {
        try {
            call();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([] { UtilsModel::to_decimal("abc"); }), "Cannot convert value to Decimal: abc");
    EXPECT_EQ(message([] { UtilsModel::to_decimal(Json()); }), "Cannot convert value to Decimal: null");
    EXPECT_EQ(message([] { UtilsModel::to_decimal(Json::parse(R"({"a":1})")); }),
              R"(Cannot convert value to Decimal: {"a":1})");
    EXPECT_EQ(message([] { UtilsModel::to_decimal(Json(true)); }), "Cannot convert value to Decimal: true");
    // rfind with position 0 tests for a prefix only, which leaves open how NaN is spelled.
    EXPECT_EQ(message([] { UtilsModel::to_decimal(std::nan("")); }).rfind("Cannot convert value to Decimal: ", 0), 0u);
    EXPECT_EQ(message([] { UtilsModel::to_decimal(Json("")); }), "Cannot convert value to Decimal: ");

    // Too large for two places (the arithmetic would overflow): the same failure.
    const std::string digits38(38, '9');
    // Two decimal places would stretch these 38 digits to 40. The cases below are the same: 1e37
    // has 38 digits, and 1e36 has 37, which two places make 39.
    EXPECT_EQ(message([&] { UtilsModel::to_decimal(digits38); }), "Cannot convert value to Decimal: " + digits38);
    EXPECT_EQ(message([&] { UtilsModel::to_decimal(*JsonUtils::parse(digits38)); }),
              "Cannot convert value to Decimal: " + digits38);
    EXPECT_EQ(message([] { UtilsModel::to_decimal(1e37); }).rfind("Cannot convert value to Decimal: 1", 0), 0u);
    EXPECT_EQ(message([] { UtilsModel::to_decimal(*Decimal::from_string("1e36")); }).rfind("Cannot convert", 0), 0u);
    // The exact conversion does not round to two places, so the same 38 digits pass and 0.125
    // keeps its third decimal.
    EXPECT_EQ(UtilsModel::to_exact_decimal(*JsonUtils::parse(digits38)).to_string(), digits38);
    EXPECT_EQ(UtilsModel::to_exact_decimal(Json(0.125)).to_string(), "0.125");
}

TEST(UtilsModel, ConstantsAndSmallHelpers)
{
    EXPECT_EQ(merovan::DECIMAL_BASE.to_string(), "0.00");
    EXPECT_EQ(merovan::DECIMAL_VAT.to_string(), "0.13");
    EXPECT_EQ((*Decimal::from_string("100.00") * merovan::DECIMAL_VAT).round2().to_string(), "13.00");

    // The UUID of the name, read as one 128-bit integer. The expected numbers are the ones the
    // UuidV5 test lists for the same two names.
    EXPECT_EQ(UtilsModel::string_to_uuid_int("python.org").to_string(), "181289448026289383154478846676280385117");
    EXPECT_EQ(UtilsModel::string_to_uuid_int(QString::fromUtf8("jos\xc3\xa9")).to_string(),
              "114658839458199053653780157108149458070");

    // An object comes back as it is; null and arrays are replaced by an empty object, so callers
    // can look up keys without checking the type first.
    EXPECT_EQ(UtilsModel::ensure_dict(Json::parse(R"({"a": 1})")), Json::parse(R"({"a": 1})"));
    EXPECT_EQ(UtilsModel::ensure_dict(Json()), Json::object());
    EXPECT_EQ(UtilsModel::ensure_dict(Json::parse("[1]")), Json::object());
}

TEST(UtilsModel, ExtractsItemDescriptions)
{
    const Json items = Json::parse(
        R"([{"descripcion": "Caf\u00e9"}, {"descripcion": ""}, {"descripcion": null}, {"otro": 1},
            {"descripcion": 5}, {"descripcion": 2.5}, {"descripcion": "Az\u00facar", "codigo": "A1"}])");
    // Empty, null and absent values are skipped without leaving a stray separator, and numbers are
    // joined as their text.
    EXPECT_EQ(UtilsModel::extract_item_descriptions(items),
              "Caf\xc3\xa9,5,2.5,Az\xc3\xba"
              "car");
    EXPECT_EQ(UtilsModel::extract_item_descriptions(items, " | "),
              "Caf\xc3\xa9 | 5 | 2.5 | Az\xc3\xba"
              "car");
    EXPECT_EQ(UtilsModel::extract_item_descriptions(items, ",", "codigo"), "A1");
    EXPECT_EQ(UtilsModel::extract_item_descriptions(Json::array()), "");
    // One element that is not an object empties the whole result, even though the first item has a
    // usable description.
    EXPECT_EQ(UtilsModel::extract_item_descriptions(Json::parse(R"([{"descripcion": "a"}, "x"])")), "");
    EXPECT_EQ(UtilsModel::extract_item_descriptions(Json()), "");
}

// Legal forms and small words such as EL or DEL are dropped and the rest is put in capitals. In
// these rows a short remainder stays whole ("GRUPO ROBLE C.V.", 16 characters), a longer one of
// several words shrinks to initials ("FARMACIAS SAN NICOLAS", 21 characters, gives "FSN"), and a
// single long word is cut to 18 characters. A name made only of legal forms ends up empty.
TEST(UtilsModel, AbbreviatesBusinessNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"FARMACIAS SAN NICOLAS S.A. DE C.V.", "FSN"},
        {"Panader\xc3\xad"
         "a El Rosal",
         "PANADER\xc3\x8d"
         "A ROSAL"},
        {"Grupo Roble S. de R.L. de C.V.", "GRUPO ROBLE C.V."},
        {"Supercalifragilisticoespialidoso", "SUPERCALIFRAGILIST"},
        {"DELICIAS DEL MAR S.A.", "DELICIAS MAR"},  // DE at the start of a word stays
        {"\xc3\xb3ptica \xc3\xba"
         "nica de oriente sociedad an\xc3\xb3nima",
         "\xc3\x93\xc3\x9aO"},
        {"S.A. DE C.V.", ""},
        {"  Distribuidora   Centroamericana  ", "DC"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(UtilsModel::abbreviate_business_name(QString::fromUtf8(name)), QString::fromUtf8(expected)) << name;
}

// Gives each test its own populated folder, which QTemporaryDir deletes when the fixture is
// destroyed. Until SetUp assigns it, root points at the current directory.
class UtilsModelListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = QDir(tmp.path());
        // Near misses for the filters: "1" has one digit, "13" is no month, and "202" and "20261"
        // have the wrong length for a year.
        for (const char* d : {"01", "1", "13", "12", "2026", "202", "20261", "abcd", ".hidden", ".AppleDouble"})
            ASSERT_TRUE(root.mkdir(QString::fromLatin1(d)));
        // "02" is a file with the name of a month, so a month listing that forgot to check for
        // folders would return it.
        for (const char* f : {"02", "a.JSON", "b.json", "Thumbs.db", ".DS_Store", ".env", "c.txt"})
            touch(root.filePath(QString::fromLatin1(f)));
    }
    // Creates an empty file, closed when the QFile goes out of scope. A failed assertion here
    // leaves only this function; the caller carries on with the failure recorded.
    static void touch(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QTemporaryDir tmp;
    QDir root;
};

TEST_F(UtilsModelListing, ListsFoldersAndFilesWithoutSystemArtefacts)
{
    const QString path = tmp.path();
    EXPECT_EQ(sorted(UtilsModel::list_month_dirs(path)), (QStringList{"01", "12"}));
    EXPECT_EQ(sorted(UtilsModel::list_year_dirs(path)), QStringList{"2026"});
    // Hidden folders are kept; only the system's own ".AppleDouble" is missing from the expected
    // list.
    EXPECT_EQ(sorted(UtilsModel::list_valid_dirs(path)),
              sorted({"01", "1", "13", "12", "2026", "202", "20261", "abcd", ".hidden"}));
    // The extension is matched without regard to case, so "a.JSON" is found by ".json".
    EXPECT_EQ(sorted(UtilsModel::list_valid_files(path, ".json")), (QStringList{"a.JSON", "b.json"}));
    EXPECT_EQ(sorted(UtilsModel::list_valid_files(path)), sorted({"02", "a.JSON", "b.json", ".env", "c.txt"}));
    EXPECT_EQ(UtilsModel::filter_system_files({"x", ".DS_Store", ".localized", ".TemporaryItems", ".y"}),
              (QStringList{"x", ".y"}));

    // A folder that does not exist lists as empty instead of raising an error.
    const QString missing = root.filePath("missing");
    EXPECT_TRUE(UtilsModel::list_valid_dirs(missing).isEmpty());
    EXPECT_TRUE(UtilsModel::list_valid_files(missing).isEmpty());
    EXPECT_TRUE(UtilsModel::list_month_dirs(missing).isEmpty());
}

TEST_F(UtilsModelListing, EmptyFolderMeansOnlySystemArtefacts)
{
    ASSERT_TRUE(root.mkdir("only_artefacts"));
    touch(root.filePath("only_artefacts/.DS_Store"));
    touch(root.filePath("only_artefacts/Thumbs.db"));
    EXPECT_TRUE(UtilsModel::is_dir_empty(root.filePath("only_artefacts")));
    EXPECT_TRUE(UtilsModel::is_dir_empty(root.filePath("missing")));
    ASSERT_TRUE(root.mkdir("dotfile"));
    touch(root.filePath("dotfile/.keep"));
    // ".keep" is hidden but no system artefact, so the folder counts as occupied.
    EXPECT_FALSE(UtilsModel::is_dir_empty(root.filePath("dotfile")));
    EXPECT_FALSE(UtilsModel::is_dir_empty(tmp.path()));
}

namespace {

// A listening loopback socket on a free port.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    // The zeroed address leaves the port at 0, which asks the system to pick a free one.
    // getsockname can report that port only after bind.
    explicit Listener(int backlog = 4)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd, backlog);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    // Closing the socket ends the listening, which is how a test gets a port that nobody answers.
    ~Listener() { close(fd); }
};

// A client connection started without waiting for it.
int start_connect(std::uint16_t port)
{
    // Without SOCK_NONBLOCK, connect would block here as soon as the listener's queue is full. The
    // caller owns the returned descriptor and has to close it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
}

}  // namespace

TEST(UtilsModelConnectivity, ProbesTheConfiguredAddress)
{
    const ConnectivityProbe defaults;
    EXPECT_EQ(defaults.port, 53);
    EXPECT_EQ(defaults.timeout, std::chrono::milliseconds(1000));
    EXPECT_FALSE(defaults.host.empty());

    // Declared outside the block so the number outlives the listener, whose destructor has closed
    // the port by the time it is probed again.
    std::uint16_t closed_port;
    {
        Listener listener;
        ASSERT_GT(listener.port, 0);
        EXPECT_TRUE(UtilsModel::has_internet_connection({"127.0.0.1", listener.port, std::chrono::milliseconds(1000)}));

        UtilsModel::set_connectivity_probe({"127.0.0.1", listener.port, std::chrono::milliseconds(500)});
        EXPECT_TRUE(UtilsModel::has_internet_connection());
        // Restores the defaults; otherwise later calls without arguments would probe a port that
        // is about to close.
        UtilsModel::set_connectivity_probe(ConnectivityProbe{});
        closed_port = listener.port;
    }
    EXPECT_FALSE(UtilsModel::has_internet_connection({"127.0.0.1", closed_port, std::chrono::milliseconds(500)}));
    // A host that is not an IP address gives false, not an exception.
    EXPECT_FALSE(UtilsModel::has_internet_connection({"not an address", 53, std::chrono::milliseconds(200)}));
    EXPECT_FALSE(
        UtilsModel::has_internet_connection({"::1", closed_port, std::chrono::milliseconds(200)}));  // IPv4 only
}

TEST(UtilsModelConnectivity, GivesUpAfterTheTimeOut)
{
    // A listener whose accept queue is full drops further connection
    // attempts, so the probe hears nothing back.
    Listener listener(0);
    std::vector<int> queued;
    // A backlog of 0 still lets Linux queue a connection, so several are started to be sure the
    // queue is full.
    for (int i = 0; i < 3; ++i)
        queued.push_back(start_connect(listener.port));
    // Gives the handshakes time to fill the queue before the probe joins in.
    usleep(100 * 1000);

    // It waited (nothing refused it), and gave up by its own time-out: the
    // system's own connect would retry for about two minutes.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(UtilsModel::has_internet_connection({"127.0.0.1", listener.port, std::chrono::milliseconds(300)}));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A refused connection would return almost at once. The bound sits a little under the 300 ms
    // time-out to allow for timer tolerance, and the upper one is wide for slow machines.
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::seconds(60));
    for (int fd : queued)
        close(fd);
}
