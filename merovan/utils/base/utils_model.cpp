/*
 * Holds stateless helpers for text, amounts, ids, network reachability and folder listings. Most
 * UTF-8 text overloads convert to QString, or from it, so that one version holds the rule. The
 * amount conversions meet in the rounding helper, with doubles and JSON values first passing
 * through to_exact_decimal, and every refusal leaves through one exception text. The folder
 * listings drop system files before any filter on the name. The only changeable state is the
 * connectivity probe setting, read and written under its own mutex; the compiled patterns are
 * caches.
 */
#include "merovan/utils/base/utils_model.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "merovan/utils/base/uuid_v5.h"
#include "merovan/utils/base/qt_text_utils.h"

#if defined(Q_OS_WIN)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace merovan {

namespace {

// The regular files of a folder and links to them, hidden ones too (what
// QDir::Files | QDir::Hidden lists), in the system's order.
QStringList plain_file_names(const QString& folder)
{
#if defined(Q_OS_WIN)
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
#else
    // The entries' own types answer without a look at each file: a month's
    // download folder holds thousands.
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    // A folder that cannot be opened gives the same empty list as a folder without files.
    if (!dir)
        return {};
    QStringList names;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Only "." and ".." are skipped here; other names that start with a point are hidden files
        // and belong in the list.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        bool regular = entry->d_type == DT_REG;
        // A link's own type says nothing about its target, and some file systems report no type at
        // all, so these entries need a stat. Flag 0 follows links: a link to a regular file
        // counts, while a link to a folder or to nothing does not. The name is resolved against
        // the open folder, so no path has to be built.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            regular = ::fstatat(fd, name, &status, 0) == 0 && S_ISREG(status.st_mode);
        }
        if (regular)
            names << QFile::decodeName(name);
    }
    ::closedir(dir);
    return names;
#endif
}

Q_LOGGING_CATEGORY(lc, "utils_model")

// Letters of any script count, so accented addresses are masked too.
const QRegularExpression& email_pattern()
{
    thread_local const QRegularExpression re(
        QStringLiteral(R"([\p{L}\p{M}\p{N}._%+\-]+@[\p{L}\p{M}\p{N}.\-]+\.[\p{L}\p{M}]{2,})"));
    return re;
}

QString mask_local_part(const QString& local)
{
    // Works on code points, so a character stored as a surrogate pair is never cut in half and
    // counts as one "*". "maria" becomes "m***a"; both "ab" and "a" become "a*", which hides
    // whether there was a second character.
    const QList<uint> chars = local.toUcs4();
    if (chars.isEmpty())
        return local;
    const QString first = QString::fromUcs4(reinterpret_cast<const char32_t*>(&chars.front()), 1);
    if (chars.size() <= 2)
        return first + QLatin1Char('*');
    const QString last = QString::fromUcs4(reinterpret_cast<const char32_t*>(&chars.back()), 1);
    return first + QString(chars.size() - 2, QLatin1Char('*')) + last;
}

constexpr const char* SYSTEM_ARTEFACTS[] = {".DS_Store", "Thumbs.db", ".localized", ".AppleDouble", ".TemporaryItems"};

// Each term is removed from what the earlier ones left, so order matters: were "S.A." tried before
// "S.A. DE C.V.", the "C.V." would remain, because no term matches it alone. The terms are
// upper-case and matched exactly, so the accented and plain spellings are separate entries.
constexpr const char* LEGAL_FORM_TERMS[] = {
    "SOCIEDAD ANÓNIMA",
    "SOCIEDAD ANONIMA",
    "SOCIEDAD DE RESPONSABILIDAD LIMITADA",
    "S.A. DE C.V.",
    "S.A.",
    "S DE RL",
    "S. DE R.L.",
    "S. DE R.L. DE C.V.",
    "S DE RL DE CV",
    "S DE CV",
    "S.A",
    "S RL",
    "S RL DE CV",
    "S DE RL MI",
    "SAPI",
    "CV",
    "SRL",
    "SA",
    "SC",
    "LTDA.",
    "DE",
    "LA",
    "EL",
    "LOS",
    "LAS",
    "Y",
    "DEL",
    "THE",
    "AND",
};

constexpr const char* WORDS_WITHOUT_INITIAL[] = {"Y", "DE", "EL", "LA", "AND", "DEL", "LAS", "LOS", "THE"};

// A term counts only where neither neighbour is a word character.
const std::vector<QRegularExpression>& legal_form_patterns()
{
    thread_local const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> v;
        // Escaping makes the points literal. The lookarounds replace \b so that accented letters
        // count as word characters without a further pattern option: "SA" is not found inside
        // "SALÓN".
        for (const char* term : LEGAL_FORM_TERMS)
            v.emplace_back(QStringLiteral("(?<![\\p{L}\\p{N}_])") +
                           QRegularExpression::escape(QString::fromUtf8(term)) + QStringLiteral("(?![\\p{L}\\p{N}_])"));
        return v;
    }();
    return patterns;
}

qsizetype code_points(const QString& s)
{
    // QString::size() counts UTF-16 units, in which a character outside the basic plane counts
    // twice; this counts it once.
    return s.toUcs4().size();
}

QString first_code_points(const QString& s, qsizetype n)
{
    // The minimum lets a text shorter than n come back whole.
    const QList<uint> chars = s.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), std::min(n, chars.size()));
}

bool is_ascii_digits(const QString& s, qsizetype length)
{
    if (s.size() != length)
        return false;
    // Compares with '0' to '9' instead of using QChar::isDigit, which also accepts the digits of
    // other scripts.
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

std::mutex& probe_mutex()
{
    static std::mutex m;
    return m;
}

ConnectivityProbe& probe_setting()
{
    // The reference is to shared state, so callers hold probe_mutex() for as long as they use it.
    static ConnectivityProbe probe;
    return probe;
}

[[noreturn]] void refuse(const std::string& shown)
{
    // Never returns, so callers may read their optional value straight after the check that leads
    // here.
    throw std::invalid_argument("Cannot convert value to Decimal: " + shown);
}

// Two places; a value whose two-place form does not fit is refused like an
// unreadable one, not with the overflow of the arithmetic.
template <typename Shown>
Decimal rounded(const Decimal& value, Shown shown)
{
    // The text for the message comes from a callable, so it is only built when the value is
    // refused. Exceptions other than the overflow pass through unchanged.
    try {
        return value.round2();
    } catch (const std::overflow_error&) {
        refuse(shown());
    }
}

}  // namespace

QString UtilsModel::obfuscate_email(const QString& text)
{
    if (!text.contains(QLatin1Char('@')))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    auto it = email_pattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString address = m.captured(0);
        // The local part cannot contain "@" in the pattern, so the first one is the separator,
        // with at least one character before it.
        const qsizetype at = address.indexOf(QLatin1Char('@'));
        out += QStringView(text).mid(last, m.capturedStart(0) - last);
        out += mask_local_part(address.left(at));
        out += QStringView(address).mid(at);
        last = m.capturedEnd(0);
    }
    out += QStringView(text).mid(last);
    return out;
}

std::string UtilsModel::obfuscate_email(std::string_view text)
{
    // Text without "@" is returned byte for byte, without the conversion to UTF-16 and back.
    if (text.find('@') == std::string_view::npos)
        return std::string(text);
    return obfuscate_email(QtTextUtils::from_utf8(text)).toStdString();
}

Json UtilsModel::ensure_dict(const Json& value)
{
    return value.is_object() ? value : Json::object();
}

QString UtilsModel::remove_spaces_and_hyphens(const QString& text)
{
    QString out = text;
    // Only the plain space and the ASCII hyphen go; tabs, no-break spaces and typographic dashes
    // stay.
    out.remove(QLatin1Char(' '));
    out.remove(QLatin1Char('-'));
    return out;
}

std::string UtilsModel::remove_spaces_and_hyphens(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Working byte by byte is correct for UTF-8, because every byte of a multi-byte character is
    // 0x80 or higher and cannot equal a space or hyphen.
    for (char c : text)
        if (c != ' ' && c != '-')
            out.push_back(c);
    return out;
}

QString UtilsModel::sanitize_string(const QString& text, bool keep_spaces, bool for_filename)
{
    if (text.isEmpty())
        return QString();
    QString s = text.normalized(QString::NormalizationForm_C);
    // Control characters turn into blanks before the blanks are treated, so a tab between "a" and
    // "b" gives "a b" with keep_spaces and "ab" without.
    for (QChar& c : s)
        if (c.unicode() < 32 || c.unicode() == 127)
            c = QLatin1Char(' ');
    if (keep_spaces) {
        static const QRegularExpression blanks(QStringLiteral(" {2,}"));
        s.replace(blanks, QStringLiteral(" "));
        s = s.trimmed();
    } else {
        s.remove(QLatin1Char(' '));
    }
    if (for_filename) {
        static const QString forbidden = QStringLiteral("\\/*?:\"<>|");
        s.removeIf([](QChar c) { return forbidden.contains(c); });
        // The ends are stripped after the forbidden characters are gone, since their removal can
        // expose a point or blank: "?.name" becomes ".name" and then "name". A text made only of
        // such characters ends up empty, which callers that build a file name must expect.
        qsizetype begin = 0, end = s.size();
        auto strip = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('.'); };
        while (begin < end && strip(s[begin]))
            ++begin;
        while (end > begin && strip(s[end - 1]))
            --end;
        s = s.mid(begin, end - begin);
    }
    return s;
}

std::string UtilsModel::sanitize_string(std::string_view text, bool keep_spaces, bool for_filename)
{
    return sanitize_string(QtTextUtils::from_utf8(text), keep_spaces, for_filename).toStdString();
}

Decimal UtilsModel::to_decimal(const Decimal& value)
{
    return rounded(value, [&] { return value.to_string(); });
}

Decimal UtilsModel::to_decimal(double value)
{
    // Goes through a Json number so that a double argument and a stored double are converted and
    // refused in the same way.
    const Json number(value);
    return rounded(to_exact_decimal(number), [&] { return JsonUtils::dump(number, JsonUtils::Form::Compact); });
}

Decimal UtilsModel::to_decimal(std::string_view text)
{
    auto d = Decimal::from_string(text);
    if (!d)
        refuse(std::string(text));
    return rounded(*d, [&] { return std::string(text); });
}

Decimal UtilsModel::to_decimal(const QString& text)
{
    // The temporary string lives until the end of the full expression, so the view stays valid
    // during the call.
    return to_decimal(std::string_view(text.toStdString()));
}

Decimal UtilsModel::to_decimal(const Json& value)
{
    // to_exact_decimal runs before rounded is entered, so its own refusal reaches the caller as it
    // is. The callable serves only values too large for two places, and shows a string without the
    // quotes that dump would add.
    return rounded(to_exact_decimal(value), [&] {
        return value.is_string() ? value.get<std::string>() : JsonUtils::dump(value, JsonUtils::Form::Compact);
    });
}

Decimal UtilsModel::to_exact_decimal(const Json& value)
{
    std::optional<Decimal> d;
    if (value.is_number_float()) {
        const double number = value.get<double>();
        d = Decimal::from_double(number);
        if (!d) {
            std::string shown;
            JsonUtils::append_double(shown, number);
            // Where append_double writes "null", std::to_string supplies the text instead, such as
            // "nan" or "inf" for a number that is not finite.
            refuse(shown == "null" ? std::to_string(number) : shown);
        }
        return *d;
    }
    // Unsigned is tested first because is_number_integer is also true for unsigned values, and
    // reading one above 2^63 - 1 as int64_t would change it. A string that parses fills d inside
    // its condition; the chain then still goes on to the big-integer test.
    if (value.is_number_unsigned())
        d = Decimal::from_string(std::to_string(value.get<std::uint64_t>()));
    else if (value.is_number_integer())
        d = Decimal::from_string(std::to_string(value.get<std::int64_t>()));
    else if (value.is_string() && !(d = Decimal::from_string(value.get_ref<const std::string&>())))
        refuse(value.get_ref<const std::string&>());
    else if (JsonUtils::is_big_int(value))
        if (auto big = JsonUtils::to_big_int(value))
            d = Decimal::from_string(big->to_string());
    // d is still empty when no branch applied, as for true, and also when an integer has more
    // digits than Decimal::from_string accepts.
    if (!d)
        refuse(JsonUtils::dump(value, JsonUtils::Form::Compact));
    return *d;
}

BigInt UtilsModel::string_to_uuid_int(std::string_view text)
{
    return UuidV5::from_name(text).to_big_int();
}

BigInt UtilsModel::string_to_uuid_int(const QString& text)
{
    // Kept in a named variable because the view passed on points into its bytes.
    const QByteArray utf8 = text.toUtf8();
    return string_to_uuid_int(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void UtilsModel::set_connectivity_probe(ConnectivityProbe probe)
{
    std::lock_guard lock(probe_mutex());
    probe_setting() = std::move(probe);
}

ConnectivityProbe UtilsModel::connectivity_probe()
{
    // The copy is made while the lock is held, so a probe keeps its host, port and time-out
    // together even if the setting changes meanwhile, and no lock is held during network waits.
    std::lock_guard lock(probe_mutex());
    return probe_setting();
}

bool UtilsModel::has_internet_connection()
{
    return has_internet_connection(connectivity_probe());
}

bool UtilsModel::has_internet_connection(const ConnectivityProbe& probe)
{
#if defined(Q_OS_WIN)
    // Winsock counts its start-ups, so each successful one here is matched by the WSACleanup at
    // the end.
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return false;
#endif
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(probe.port);
    bool connected = false;
    // Only the first address found is tried. The list exists only after success, so it is freed
    // inside this branch.
    if (getaddrinfo(probe.host.c_str(), port.c_str(), &hints, &found) == 0 && found) {
#if defined(Q_OS_WIN)
        SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (fd != INVALID_SOCKET) {
            // Non-blocking, so connect returns at once and select sets the limit instead of the
            // system's own, much longer, connection time-out.
            u_long nonblocking = 1;
            ioctlsocket(fd, FIONBIO, &nonblocking);
            if (connect(fd, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0) {
                connected = true;
            } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
                // Winsock reports a refused connection in the exception set and an established one
                // in the write set. Both are watched so that a refusal ends the wait early, but
                // only the write set counts as connected.
                fd_set writable, failed;
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(fd, &writable);
                FD_SET(fd, &failed);
                // Split into seconds and microseconds: 1500 ms gives 1 and 500000.
                timeval tv{static_cast<long>(probe.timeout.count() / 1000),
                           static_cast<long>((probe.timeout.count() % 1000) * 1000)};
                connected = select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(fd, &writable);
            }
            closesocket(fd);
        }
#else
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
            if (connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
                connected = true;
            } else if (errno == EINPROGRESS) {
                // A fixed end time, so that a wait restarted after a signal only lasts for what is
                // left and repeated signals cannot prolong it.
                const auto deadline = std::chrono::steady_clock::now() + probe.timeout;
                pollfd pfd{fd, POLLOUT, 0};
                for (;;) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    // Clamped at 0 because a negative time-out makes poll wait without limit.
                    const int ready = poll(&pfd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
                    if (ready < 0 && errno == EINTR)
                        continue;
                    if (ready > 0) {
                        // poll also reports the socket as ready when the connection failed.
                        // SO_ERROR holds the outcome: 0 means connected, anything else is the
                        // reason for the failure.
                        int error = 0;
                        socklen_t length = sizeof error;
                        connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
                    }
                    // A time-out or a poll error other than EINTR ends here with connected still
                    // false.
                    break;
                }
            }
            close(fd);
        }
#endif
        freeaddrinfo(found);
    }
#if defined(Q_OS_WIN)
    WSACleanup();
#endif
    if (!connected)
        qCDebug(lc) << "Connectivity probe failed";
    return connected;
}

QString UtilsModel::abbreviate_business_name(const QString& legal_name)
{
    // The patterns are case-sensitive and in capitals, so the name must be upper-cased first.
    // "Comercial La Palma S.A. de C.V." becomes "COMERCIAL PALMA", 15 characters, and is returned
    // as it is. "Distribuidora Nacional de Alimentos" leaves 32 characters and becomes "DNA".
    QString name = legal_name.toUpper();
    // A blank takes the place of each term so that its neighbours do not grow together;
    // simplified() then reduces the runs and trims the ends.
    for (const QRegularExpression& term : legal_form_patterns())
        name.replace(term, QStringLiteral(" "));
    name = name.simplified();
    if (code_points(name) <= 18)
        return name;

    QString initials;
    int count = 0;
    for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool skipped = false;
        for (const char* w : WORDS_WITHOUT_INITIAL)
            if (word == QLatin1String(w))
                skipped = true;
        if (skipped)
            continue;
        initials += first_code_points(word, 1);
        ++count;
    }
    // One initial alone would say too little, so a long single word is cut to its first 18
    // characters instead.
    return count >= 2 ? initials : first_code_points(name, 18);
}

bool UtilsModel::is_system_file(const QString& name)
{
    // The whole name must match, including case.
    for (const char* artefact : SYSTEM_ARTEFACTS)
        if (name == QLatin1String(artefact))
            return true;
    return false;
}

QStringList UtilsModel::filter_system_files(const QStringList& names)
{
    QStringList kept;
    kept.reserve(names.size());
    for (const QString& n : names)
        if (!is_system_file(n))
            kept << n;
    return kept;
}

QStringList UtilsModel::list_valid_dirs(const QString& folder)
{
    // QDir takes an empty path as the working directory, which would list an unrelated folder.
    if (folder.isEmpty())
        return {};
    return filter_system_files(
        QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted));
}

QStringList UtilsModel::list_valid_files(const QString& folder, const QString& extension)
{
    if (folder.isEmpty())
        return {};
    QStringList files = filter_system_files(plain_file_names(folder));
    if (extension.isEmpty())
        return files;
    QStringList matching;
    // A plain suffix test: ".pdf" accepts "A.PDF", while "pdf" without the point would also accept
    // "notapdf".
    for (const QString& f : files)
        if (f.endsWith(extension, Qt::CaseInsensitive))
            matching << f;
    return matching;
}

QStringList UtilsModel::list_year_dirs(const QString& folder)
{
    QStringList years;
    for (const QString& d : list_valid_dirs(folder))
        if (is_ascii_digits(d, 4))
            years << d;
    return years;
}

QStringList UtilsModel::list_month_dirs(const QString& folder)
{
    QStringList months;
    // With exactly two digits, text order equals number order: "00" and "13" fall outside the
    // range, and "1" fails on its length.
    for (const QString& d : list_valid_dirs(folder))
        if (is_ascii_digits(d, 2) && d >= QLatin1String("01") && d <= QLatin1String("12"))
            months << d;
    return months;
}

bool UtilsModel::is_dir_empty(const QString& folder)
{
    if (folder.isEmpty())
        return true;
    // Asks for hidden and system entries too, so that anything beyond the known system files makes
    // the folder count as used. A missing folder lists nothing and therefore counts as empty.
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    return filter_system_files(entries).isEmpty();
}

std::string UtilsModel::extract_item_descriptions(const Json& items, std::string_view separator,
                                                  std::string_view member)
{
    if (!items.is_array())
        return {};
    std::string out;
    bool first = true;
    for (const Json& item : items) {
        // One item of another type discards the text gathered so far, so a caller never gets a
        // partial list.
        if (!item.is_object())
            return {};
        const Json* value = JsonUtils::find(item, member);
        if (!value || !JsonUtils::is_truthy(*value))
            continue;
        // Separators are written only between values that were kept, so skipped items leave no
        // gap: "A", a missing member and 5 give "A,5".
        if (!first)
            out += separator;
        first = false;
        if (value->is_string())
            out += value->get_ref<const std::string&>();
        else
            out += JsonUtils::dump(*value, JsonUtils::Form::Compact);
    }
    return out;
}

}  // namespace merovan
