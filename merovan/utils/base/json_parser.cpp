#include "merovan/utils/base/json_parser.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace merovan {

namespace {

// Objects up to this size are checked for duplicate names linearly; larger
// ones get a hash index while they are read, so a table of thousands of
// documents reads in linear time.
constexpr std::size_t kLinearObjectLimit = 32;

struct ParseFailure {
    std::size_t position;
    const char* what;
};

class Parser {
public:
    Parser(std::string_view text, int max_depth)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth)
    {
    }

    Json document()
    {
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
            p_ += 3;
        skip_blanks();
        Json root = value(0);
        skip_blanks();
        if (p_ != end_)
            fail("unexpected text after the value");
        return root;
    }

private:
    [[noreturn]] void fail(const char* what) const { throw ParseFailure{static_cast<std::size_t>(p_ - begin_), what}; }

    void skip_blanks()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    Json value(int depth)
    {
        if (p_ == end_)
            fail("unexpected end of input");
        switch (*p_) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"': {
                std::string s;
                string(s);
                return Json(std::move(s));
            }
            case 't':
                literal("true");
                return Json(true);
            case 'f':
                literal("false");
                return Json(false);
            case 'n':
                literal("null");
                return Json(nullptr);
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))
                    return number();
                fail("syntax error: expected a value");
        }
    }

    void literal(std::string_view word)
    {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            fail("syntax error: invalid literal");
        p_ += word.size();
    }

    void check_depth(int depth) const
    {
        if (depth > max_depth_)
            throw ParseFailure{static_cast<std::size_t>(p_ - begin_), nullptr};
    }

    Json object(int depth)
    {
        check_depth(depth);
        ++p_;  // '{'
        const std::size_t base = members_.size();
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
        skip_blanks();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return Json::object();
        }
        for (;;) {
            if (p_ == end_ || *p_ != '"')
                fail("syntax error: expected a member name");
            std::string key;
            string(key);
            skip_blanks();
            if (p_ == end_ || *p_ != ':')
                fail("syntax error: expected ':'");
            ++p_;
            skip_blanks();
            Json v = value(depth);

            // A repeated name keeps its place and takes the later value.
            std::size_t existing = SIZE_MAX;
            const std::size_t count = members_.size() - base;
            if (index) {
                auto it = index->find(key);
                if (it != index->end())
                    existing = it->second;
            } else {
                for (std::size_t i = 0; i < count; ++i)
                    if (members_[base + i].first == key) {
                        existing = i;
                        break;
                    }
            }
            if (existing != SIZE_MAX) {
                members_[base + existing].second = std::move(v);
            } else {
                if (index) {
                    index->emplace(key, count);
                } else if (count + 1 > kLinearObjectLimit) {
                    index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                    index->reserve(2 * (count + 1));
                    for (std::size_t i = 0; i < count; ++i)
                        index->emplace(members_[base + i].first, i);
                    index->emplace(key, count);
                }
                members_.emplace_back(std::move(key), std::move(v));
            }

            skip_blanks();
            if (p_ == end_)
                fail("unexpected end of input in an object");
            if (*p_ == ',') {
                ++p_;
                skip_blanks();
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                break;
            }
            fail("syntax error: expected ',' or '}'");
        }
        // Move the members into an object of exactly their number.
        Json result = Json::object();
        auto& obj = result.get_ref<Json::object_t&>();
        obj.reserve(members_.size() - base);
        for (std::size_t i = base; i < members_.size(); ++i)
            obj.emplace_back(std::move(members_[i].first), std::move(members_[i].second));
        members_.resize(base);
        return result;
    }

    Json array(int depth)
    {
        check_depth(depth);
        ++p_;  // '['
        const std::size_t base = elements_.size();
        skip_blanks();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return Json::array();
        }
        for (;;) {
            elements_.push_back(value(depth));
            skip_blanks();
            if (p_ == end_)
                fail("unexpected end of input in a list");
            if (*p_ == ',') {
                ++p_;
                skip_blanks();
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                break;
            }
            fail("syntax error: expected ',' or ']'");
        }
        Json result = Json::array();
        auto& arr = result.get_ref<Json::array_t&>();
        arr.reserve(elements_.size() - base);
        for (std::size_t i = base; i < elements_.size(); ++i)
            arr.push_back(std::move(elements_[i]));
        elements_.resize(base);
        return result;
    }

    // Reads a string at p_ (on its opening quote) into `out`.
    void string(std::string& out)
    {
        p_ = JsonParser::read_string<true>(p_ + 1, end_, &out, [this](const char* at, const char* what) {
            p_ = at;
            fail(what);
        });
    }

    Json number()
    {
        const char* start = p_;
        const auto [after, negative, integral] = JsonParser::read_number(p_, end_, [this](const char* at, const char* what) {
            p_ = at;
            fail(what);
        });
        p_ = after;
        const std::string_view text(start, static_cast<std::size_t>(p_ - start));
        if (integral) {
            if (negative) {
                std::int64_t v = 0;
                const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
                if (r.ec == std::errc() && r.ptr == text.data() + text.size())
                    return Json(v);
            } else {
                std::uint64_t v = 0;
                const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
                if (r.ec == std::errc() && r.ptr == text.data() + text.size())
                    return Json(v);
            }
            // Beyond 64 bits: keep the digits.
            if (auto big = BigInt::from_string(text))
                return JsonUtils::make_big_int(*big);
            fail("invalid number");
        }
        double d = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size())
            return Json(d);
        // Out of range: tiny values become a denormal or zero; huge ones are refused.
        const std::string copy(text);
        const double wide = std::strtod(copy.c_str(), nullptr);
        if (!std::isfinite(wide))
            fail("number overflow");
        return Json(wide);
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    int max_depth_;
    // Shared stacks of the members and elements being read, so each object
    // and list is built once at its final size.
    std::vector<std::pair<std::string, Json>> members_;
    std::vector<Json> elements_;
};

}  // namespace

std::optional<Json> JsonParser::parse(std::string_view text, std::string* error, int max_depth)
{
    Parser parser(text, max_depth);
    try {
        return parser.document();
    } catch (const ParseFailure& f) {
        if (error) {
            if (!f.what)
                *error = "nesting deeper than " + std::to_string(max_depth) + " levels";
            else
                *error = std::string("parse error at byte ") + std::to_string(f.position) + ": " + f.what;
        }
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "out of memory";
        return std::nullopt;
    }
}

}  // namespace merovan
