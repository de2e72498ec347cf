/*
 * Turns store changes into journal text and back. A journal is a first line with the size and hash
 * of the content it builds on, then records, each led by the size and hash of its own change
 * lines. append_record writes one record from a change log, parse splits a journal into the
 * records that are whole, and apply replays one record on a StoreData. Records build on each
 * other, so they must be applied in the order parse gives them. Nothing here opens a file or
 * compares the base with a store file; that is left to the caller.
 */
#include "merovan/utils/store/store_journal.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "merovan/utils/store/content_hash.h"

namespace merovan {

namespace {

constexpr std::string_view kMagic = "MEROVAN-STORE-JOURNAL 1 ";

void append_hex(std::string& out, std::uint64_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    // Writes all 16 digits, leading zeros included, because read_hex takes no other length: 255
    // becomes 00000000000000ff.
    for (int shift = 60; shift >= 0; shift -= 4)
        out.push_back(digits[(value >> shift) & 0xf]);
}

bool read_hex(std::string_view text, std::uint64_t& value)
{
    if (text.size() != 16)
        return false;
    value = 0;
    for (char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<std::uint64_t>(c - 'a' + 10);
        else
            return false;
    }
    return true;
}

bool read_decimal(std::string_view text, std::uint64_t& value)
{
    // Nineteen digits always fit: the largest such number, 9999999999999999999, is below the
    // 64-bit limit of 18446744073709551615.
    if (text.empty() || text.size() > 19)
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "<size> <hash>" as written after the magic and after "@".
bool read_size_and_hash(std::string_view text, std::uint64_t& size, std::uint64_t& hash)
{
    const std::size_t blank = text.find(' ');
    return blank != std::string_view::npos && read_decimal(text.substr(0, blank), size) &&
           read_hex(text.substr(blank + 1), hash);
}

// A JSON string at the start of text: its length with the quotes, or 0.
std::size_t json_string_length(std::string_view text)
{
    if (text.empty() || text.front() != '"')
        return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        // Skipping the character after a backslash keeps an escaped quote from ending the string:
        // "a\"b" gives 6.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return 0;
}

struct Op {
    char kind = 0;
    std::string table;
    std::string id;
    Json doc;
    // A view into the record, good only while the record's bytes live; apply copies it into the
    // table.
    std::string_view text;
};

// Returns false in every case, so a caller can report and leave in one return statement.
bool fail(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

// One change line (without its line break).
bool parse_op(std::string_view line, Op& op, std::string* error)
{
    if (line.size() < 3 || line[1] != ' ')
        return fail(error, "a journal change does not read");
    op.kind = line[0];
    std::string_view rest = line.substr(2);
    const std::size_t quoted = json_string_length(rest);
    if (quoted == 0)
        return fail(error, "a journal change names no table");
    const std::optional<Json> name = JsonUtils::parse(rest.substr(0, quoted));
    if (!name || !name->is_string())
        return fail(error, "a journal change names no table");
    op.table = name->get<std::string>();
    rest.remove_prefix(quoted);
    if (op.kind == 'T' || op.kind == 'C')
        return rest.empty() || fail(error, "a journal change does not read");
    if (op.kind != 'P' && op.kind != 'D')
        return fail(error, "a journal change of an unknown kind");
    if (rest.empty() || rest.front() != ' ')
        return fail(error, "a journal change names no document");
    rest.remove_prefix(1);
    const std::size_t blank = rest.find(' ');
    // Without another blank the id runs to the end of the line. That is how a D line must end,
    // while a P line needs the blank and a document after it.
    const std::string_view id = rest.substr(0, blank);
    const auto canonical = StoreTableData::canonical_id(id);
    // The id must already be in canonical form: 007 is refused although it stands for 7.
    if (!canonical || *canonical != id)
        return fail(error, "a journal change names a document id that is not a whole number");
    op.id = std::string(id);
    if (op.kind == 'D')
        return blank == std::string_view::npos || fail(error, "a journal change does not read");
    if (blank == std::string_view::npos)
        return fail(error, "a journal change holds no document");
    op.text = rest.substr(blank + 1);
    std::optional<Json> doc = JsonUtils::parse(op.text, error);
    if (!doc)
        return false;
    op.doc = std::move(*doc);
    return true;
}

}  // namespace

std::filesystem::path StoreJournal::path_for(const std::filesystem::path& store_file)
{
    std::filesystem::path journal = store_file;
    // Added to the file name without a separator, so the journal lies in the store file's own
    // directory.
    journal += std::string(SUFFIX);
    return journal;
}

bool StoreJournal::is_journal_name(std::string_view file_name)
{
    return file_name.size() > SUFFIX.size() && file_name.substr(file_name.size() - SUFFIX.size()) == SUFFIX;
}

StoreJournal::Base StoreJournal::base_of(std::string_view bytes)
{
    return Base{bytes.size(), ContentHash::of(bytes)};
}

std::string StoreJournal::header(const Base& base)
{
    std::string out(kMagic);
    out.append(std::to_string(base.size)).push_back(' ');
    append_hex(out, base.hash);
    out.push_back('\n');
    return out;
}

void StoreJournal::append_record(std::string& out, const StoreData& data, const StoreChangeLog& log)
{
    const auto& tables = data.tables();
    if (log.empty(tables.size()))
        return;
    // The changes are written in place after room for the record's first
    // line, which is put before them once their size and hash are known: a
    // batch's documents are copied once, into memory sized once.
    const std::size_t start = out.size();
    constexpr std::size_t kFirstLineRoom = 1 + 20 + 1 + 16 + 1;  // "@<bytes> <hash>\n"
    // Sized once: a batch's record holds every document it stored.
    std::size_t expected = 0;
    for (const StoreChangeLog::Change& change : log.changes)
        if (change.table < tables.size()) {
            expected += 8 + tables[change.table].first.size() + change.id.size();
            if (change.kind == StoreChangeLog::Kind::Put)
                if (const std::string* text = tables[change.table].second.store_text(change.id))
                    expected += text->size();
        }
    // An estimate; the string still grows if it falls short. std::min keeps the unsigned
    // subtraction from wrapping when tables_before exceeds the table count.
    out.reserve(start + kFirstLineRoom + expected + 64 * (tables.size() - std::min(tables.size(), log.tables_before)));
    out.append(kFirstLineRoom, ' ');
    std::string& changes = out;
    auto line = [&](char kind, std::size_t table) {
        changes.push_back(kind);
        changes.push_back(' ');
        JsonUtils::append_string(changes, tables[table].first, true);
    };
    // New tables come first, so a replay creates them in the order of tables_ and not in the order
    // their documents turn up. A new table that stayed empty is kept this way too.
    for (std::size_t t = log.tables_before; t < tables.size(); ++t) {
        line('T', t);
        changes.push_back('\n');
    }
    // A document stored again after its first store since it (re)entered the
    // table keeps its place: only the first one tells where it goes, and every
    // one carries the document as it is now.
    std::vector<std::unordered_set<std::string>> stored(tables.size());
    for (const StoreChangeLog::Change& change : log.changes) {
        if (change.table >= tables.size())
            continue;
        switch (change.kind) {
        case StoreChangeLog::Kind::Put: {
            // Put 5, Put 6, Put 5 gives P lines for 5 and 6, the first with the latest text. Put
            // 5, Remove 5, Put 5 gives P, D, P, which leaves 5 at the place of its last entry.
            if (!stored[change.table].insert(change.id).second)
                break;
            // Gone by now: a later removal in this record says so.
            const std::string* text = tables[change.table].second.store_text(change.id);
            if (!text)
                break;
            line('P', change.table);
            changes.push_back(' ');
            changes.append(change.id).push_back(' ');
            changes.append(*text).push_back('\n');
            break;
        }
        case StoreChangeLog::Kind::Remove:
            // Forgetting the id lets a later Put write a new P line; without it the replay would
            // end with the document removed.
            stored[change.table].erase(change.id);
            line('D', change.table);
            changes.push_back(' ');
            changes.append(change.id).push_back('\n');
            break;
        case StoreChangeLog::Kind::Clear:
            stored[change.table].clear();
            line('C', change.table);
            changes.push_back('\n');
            break;
        }
    }
    const std::size_t body = start + kFirstLineRoom;
    const std::string_view written = std::string_view(out).substr(body);
    // For 120 bytes of changes the line takes 1 + 3 + 1 + 16 + 1 = 22 of the 39 bytes of room. It
    // is written at start + 17, and the 17 blanks before it are erased.
    std::string first_line = "@" + std::to_string(written.size()) + " ";
    append_hex(first_line, ContentHash::of(written));
    first_line.push_back('\n');
    // Right before the changes; the room left over goes.
    const std::size_t at = body - first_line.size();
    out.replace(at, first_line.size(), first_line);
    out.erase(start, at - start);
}

std::optional<StoreJournal::Content> StoreJournal::parse(std::string_view text, std::string* error)
{
    Content content;
    const std::size_t first_end = text.find('\n');
    // The order of the tests matters: once the magic matches, a line break can only lie behind it,
    // so the subtraction does not wrap.
    if (text.substr(0, kMagic.size()) != kMagic || first_end == std::string_view::npos ||
        !read_size_and_hash(text.substr(kMagic.size(), first_end - kMagic.size()), content.base.size,
                            content.base.hash)) {
        fail(error, "the journal's first line does not read");
        return std::nullopt;
    }
    std::size_t at = first_end + 1;
    content.first_record = at;
    content.whole_bytes = at;
    // A record that is not whole ends the loop without an error, and those before it are kept.
    // With a first line of 50 bytes, a good record of 100 and 30 stray bytes, whole_bytes is 150
    // and torn is true.
    while (at < text.size()) {
        if (text[at] != '@')
            break;
        const std::size_t line_end = text.find('\n', at);
        if (line_end == std::string_view::npos)
            break;
        std::uint64_t size = 0, hash = 0;
        if (!read_size_and_hash(text.substr(at + 1, line_end - at - 1), size, hash))
            break;
        const std::size_t from = line_end + 1;
        // Compared by subtraction, since from + size could overflow with a huge size.
        if (size > text.size() - from)
            break;
        const std::string_view changes = text.substr(from, static_cast<std::size_t>(size));
        if (ContentHash::of(changes) != hash)
            break;
        // The records are views into text, which must outlive the content returned.
        content.records.push_back(changes);
        at = from + static_cast<std::size_t>(size);
        content.whole_bytes = at;
    }
    content.torn = content.whole_bytes < text.size();
    return content;
}

bool StoreJournal::apply(StoreData& data, std::string_view record, std::string* error)
{
    // Every line is read before the first change is made, so a record with one bad line leaves
    // data as it was.
    std::vector<Op> ops;
    while (!record.empty()) {
        const std::size_t end = record.find('\n');
        if (end == std::string_view::npos)
            return fail(error, "a journal change is cut short");
        Op op;
        if (!parse_op(record.substr(0, end), op, error))
            return false;
        ops.push_back(std::move(op));
        record.remove_prefix(end + 1);
    }
    // A DamagedTable thrown here also comes before any change of the record.
    data.load_all_tables();
    for (Op& op : ops) {
        switch (op.kind) {
        case 'T':
            data.table(op.table);
            break;
        case 'P':
            data.table(op.table).set(op.id, std::move(op.doc), std::string(op.text));
            break;
        case 'D':
            // A removal does not create a missing table, unlike the P and C cases, which go
            // through table().
            if (StoreTableData* table = data.find_table_mutable(op.table))
                table->remove(op.id);
            break;
        case 'C':
            data.table(op.table).clear();
            break;
        }
    }
    return true;
}

}  // namespace merovan
