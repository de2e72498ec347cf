#include "merovan/utils/store/store_text_scan.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "merovan/utils/base/big_int.h"
#include "merovan/utils/base/json_parser.h"
#include "merovan/utils/store/store_table_data.h"

namespace merovan {

namespace {

// The nesting JsonUtils::parse allows by default.
constexpr int kMaxDepth = 512;

struct Refused {};

// Walks the text by the reader's own rules (see JsonParser), keeping nothing
// but the places of the tables and documents.
class Scanner {
public:
    explicit Scanner(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    std::vector<StoreTextScan::Table> file()
    {
        std::vector<StoreTextScan::Table> tables;
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
            p_ += 3;
        skip_blanks();
        expect('{');
        skip_blanks();
        std::unordered_set<std::string> names;
        if (!take('}')) {
            for (;;) {
                StoreTextScan::Table table;
                member_name(&table.name);
                if (!names.insert(table.name).second)
                    refuse();  // the full reader settles which one counts
                this->table(table);
                tables.push_back(std::move(table));
                if (!next_member('}'))
                    break;
            }
        }
        skip_blanks();
        if (p_ != end_)
            refuse();
        return tables;
    }

private:
    [[noreturn]] static void refuse() { throw Refused{}; }

    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

    void skip_blanks()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    void expect(char c)
    {
        if (p_ == end_ || *p_ != c)
            refuse();
        ++p_;
    }
    bool take(char c)
    {
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // A member's name, the ':' and the blanks up to its value.
    void member_name(std::string* out)
    {
        if (p_ == end_ || *p_ != '"')
            refuse();
        string(out);
        skip_blanks();
        expect(':');
        skip_blanks();
    }
    // After a member or element: true at ',' (and blanks), false at `close`.
    bool next_member(char close)
    {
        skip_blanks();
        if (take(',')) {
            skip_blanks();
            return true;
        }
        expect(close);
        return false;
    }

    void table(StoreTextScan::Table& table)
    {
        table.begin = offset();
        expect('{');  // a table that is not an object does not load
        skip_blanks();
        if (!take('}')) {
            for (;;) {
                StoreTextScan::Document doc;
                member_name(&doc.id);
                if (!StoreTableData::canonical_id(doc.id))
                    refuse();
                doc.begin = offset();
                value(2);
                doc.end = offset();
                table.documents.push_back(std::move(doc));
                if (!next_member('}'))
                    break;
            }
        }
        table.end = offset();
    }

    void value(int depth)
    {
        if (p_ == end_)
            refuse();
        switch (*p_) {
            case '{':
                if (depth + 1 > kMaxDepth)
                    refuse();
                ++p_;
                skip_blanks();
                if (take('}'))
                    return;
                do {
                    member_name(nullptr);
                    value(depth + 1);
                } while (next_member('}'));
                return;
            case '[':
                if (depth + 1 > kMaxDepth)
                    refuse();
                ++p_;
                skip_blanks();
                if (take(']'))
                    return;
                do
                    value(depth + 1);
                while (next_member(']'));
                return;
            case '"':
                string(nullptr);
                return;
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                number();
        }
    }

    void literal(std::string_view word)
    {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            refuse();
        p_ += word.size();
    }

    // A string at p_ (on its opening quote); its text into *out when given.
    void string(std::string* out)
    {
        const auto refused = [](const char*, const char*) { refuse(); };
        p_ = out ? JsonParser::read_string<true>(p_ + 1, end_, out, refused)
                 : JsonParser::read_string<false>(p_ + 1, end_, nullptr, refused);
    }

    // A number as the reader takes it, its value included (a whole number
    // the reader cannot hold, or a huge one, is refused there too).
    void number()
    {
        const char* start = p_;
        const auto [after, negative, integral] =
            JsonParser::read_number(p_, end_, [](const char*, const char*) { refuse(); });
        p_ = after;
        const std::string_view text(start, static_cast<std::size_t>(p_ - start));
        if (integral) {
            if (text.size() <= 18)
                return;  // fits 64 bits either way
            bool fits = false;
            if (negative) {
                std::int64_t v = 0;
                const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
                fits = r.ec == std::errc() && r.ptr == text.data() + text.size();
            } else {
                std::uint64_t v = 0;
                const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
                fits = r.ec == std::errc() && r.ptr == text.data() + text.size();
            }
            if (!fits && !BigInt::from_string(text))
                refuse();
            return;
        }
        double d = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size())
            return;
        const std::string copy(text);
        if (!std::isfinite(std::strtod(copy.c_str(), nullptr)))
            refuse();
    }

    const char* begin_;
    const char* p_;
    const char* end_;
};

}  // namespace

std::optional<std::vector<StoreTextScan::Table>> StoreTextScan::scan(std::string_view text)
{
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return std::vector<Table>();
    try {
        return Scanner(text).file();
    } catch (const Refused&) {
        return std::nullopt;
    }
}

}  // namespace merovan
