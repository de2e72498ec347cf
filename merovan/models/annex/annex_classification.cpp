#include "merovan/models/annex/annex_classification.h"

#include <charconv>
#include <cmath>
#include <map>

#include "merovan/models/annex/annex_kind.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

// Digits that do not fit give nothing: no real code or tax number is that long.
template <typename T>
std::optional<T> parse_number(std::string_view s)
{
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

struct MetaTables {
    std::map<std::string, AnnexMetaColumns, std::less<>> columns;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> letters;
};

std::string column_letter(int index)
{
    std::string letters;
    for (int n = index + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

const MetaTables& meta_tables()
{
    static const MetaTables tables = [] {
        MetaTables t;
        const std::vector<std::pair<std::string, int>> purchase_fields_at_16 = {
            {"doc_operation_type", 16}, {"doc_classification", 17}, {"doc_sector", 18}, {"doc_cost_type", 19}};
        const std::vector<std::pair<std::string, int>> purchase_fields_at_8 = {
            {"doc_operation_type", 8}, {"doc_classification", 9}, {"doc_sector", 10}, {"doc_cost_type", 11}};
        t.columns[std::string(annex_keys::PURCHASES)] = {4, 5, purchase_fields_at_16};
        t.columns[std::string(annex_keys::EXCLUDED_SUBJECTS)] = {1, 2, purchase_fields_at_8};
        t.columns[std::string(annex_keys::SALES_CONTRIBUTOR)] = {
            std::nullopt, std::nullopt, {{"doc_operation_income_type", 17}, {"doc_income_type", 18}}};
        t.columns[std::string(annex_keys::CONSUMER_SALES)] = {
            std::nullopt, std::nullopt, {{"doc_operation_income_type", 20}, {"doc_income_type", 21}}};
        for (const auto& [annex, cols] : t.columns) {
            auto& letters = t.letters[annex];
            for (const auto& [field, index] : cols.fields)
                letters.emplace_back(field, column_letter(index));
        }
        return t;
    }();
    return tables;
}

}  // namespace

const std::vector<std::string>& AnnexClassification::ANNEXES_META_FIELDS()
{
    static const std::vector<std::string> fields = {"doc_operation_type", "doc_classification",
                                                    "doc_sector",         "doc_cost_type",
                                                    "doc_income_type",    "doc_operation_income_type"};
    return fields;
}

const AnnexMetaColumns* AnnexClassification::ANNEXES_META_COLUMN_MAP(std::string_view annex)
{
    const auto& columns = meta_tables().columns;
    const auto it = columns.find(annex);
    return it == columns.end() ? nullptr : &it->second;
}

const std::vector<std::pair<std::string, std::string>>* AnnexClassification::FIELD_TO_COLUMN_MAP(std::string_view annex)
{
    const auto& letters = meta_tables().letters;
    const auto it = letters.find(annex);
    return it == letters.end() ? nullptr : &it->second;
}

bool AnnexClassification::is_predictive_annex(std::string_view annex)
{
    return ANNEXES_META_COLUMN_MAP(annex) != nullptr;
}

bool AnnexClassification::is_sales_annex(std::string_view annex)
{
    const AnnexMetaColumns* cols = ANNEXES_META_COLUMN_MAP(annex);
    return cols && !cols->provider_index;
}

ProviderId AnnexClassification::to_provider_id(std::string_view text, ProviderText rule)
{
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (rule == ProviderText::Digits ? (c >= '0' && c <= '9') : (!Utf8Utils::is_ascii_space(c) && c != '-'))
            digits.push_back(c);
    if (!Utf8Utils::all_ascii_digits(digits))
        return 0;
    return parse_number<ProviderId>(digits).value_or(0);
}

ProviderId AnnexClassification::to_provider_id(const AnnexCell& value)
{
    if (const auto* n = std::get_if<std::int64_t>(&value))
        return *n > 0 ? static_cast<ProviderId>(*n) : 0;
    if (const auto* s = std::get_if<std::string>(&value))
        return to_provider_id(std::string_view(*s));
    return to_provider_id(std::string_view(AnnexCellUtils::text(value)));
}

ProviderId AnnexClassification::to_provider_id(const Json& value, ProviderText rule)
{
    if (value.is_null())
        return 0;
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n > 0 ? static_cast<ProviderId>(n) : 0;
    }
    if (value.is_string())
        return to_provider_id(std::string_view(value.get_ref<const std::string&>()), rule);
    return to_provider_id(std::string_view(JsonUtils::dump(value, JsonUtils::Form::Compact)), rule);
}

std::int64_t AnnexClassification::to_int_value(std::string_view text)
{
    const std::string_view t = Utf8Utils::ascii_trimmed(text);
    if (t.empty())
        return 0;
    std::size_t end = 0;
    while (end < t.size() && !Utf8Utils::is_ascii_space(t[end]))
        ++end;
    std::string word;
    for (char c : t.substr(0, end))
        if (c != '-')
            word.push_back(c);
    if (Utf8Utils::all_ascii_digits(word))
        return parse_number<std::int64_t>(word).value_or(0);
    std::string_view whole = t;
    if (!whole.empty() && whole.front() == '+')
        whole.remove_prefix(1);
    const std::string_view unsigned_part = !whole.empty() && whole.front() == '-' ? whole.substr(1) : whole;
    if (!Utf8Utils::all_ascii_digits(unsigned_part))
        return 0;
    return parse_number<std::int64_t>(whole).value_or(0);
}

std::int64_t AnnexClassification::to_int_value(const AnnexCell& value)
{
    if (const auto* n = std::get_if<std::int64_t>(&value))
        return *n;
    if (const auto* d = std::get_if<Decimal>(&value)) {
        // The integer part: the fraction digits dropped toward zero.
        Decimal::Coefficient c = d->coefficient();
        for (int i = 0; i < d->scale(); ++i)
            c /= 10;
        if (c > INT64_MAX || c < INT64_MIN)
            return 0;
        return static_cast<std::int64_t>(c);
    }
    return to_int_value(std::string_view(std::get<std::string>(value)));
}

std::int64_t AnnexClassification::to_int_value(const Json& value)
{
    if (value.is_null())
        return 0;
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(n) : 0;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return 0;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (value.is_string())
        return to_int_value(std::string_view(value.get_ref<const std::string&>()));
    return 0;
}

bool AnnexClassification::is_usable_prediction(const ClassificationPrediction& prediction, std::string_view annex)
{
    const auto* fields = FIELD_TO_COLUMN_MAP(annex);
    if (!fields || !prediction.is_object())
        return false;
    for (const auto& [field, letter] : *fields) {
        const Json* value = JsonUtils::find(prediction, field);
        if (!value || value->is_null())
            continue;
        if (value->is_string()) {
            const std::string& s = value->get_ref<const std::string&>();
            if (!s.empty() && s != "0")
                return true;
            continue;
        }
        if (value->is_number()) {
            if (value->get<double>() != 0.0)
                return true;
            continue;
        }
        if (value->is_boolean()) {
            if (value->get<bool>())
                return true;
            continue;
        }
        return true;
    }
    return false;
}

std::string AnnexClassification::combination_key(const std::vector<std::int64_t>& codes)
{
    std::string key;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i)
            key.push_back('-');
        key += std::to_string(codes[i]);
    }
    return key;
}

std::vector<std::int64_t> AnnexClassification::parse_combination_key(std::string_view key, std::size_t count)
{
    std::vector<std::int64_t> codes;
    std::size_t at = 0;
    while (at <= key.size() && codes.size() < count) {
        // "1--5" holds a negative code: an empty piece marks the next one's sign.
        bool negative = false;
        if (at < key.size() && key[at] == '-') {
            negative = true;
            ++at;
        }
        std::size_t end = key.find('-', at);
        if (end == std::string_view::npos)
            end = key.size();
        const auto n = parse_number<std::int64_t>(key.substr(at, end - at));
        codes.push_back(n ? (negative ? -*n : *n) : 0);
        at = end + 1;
    }
    codes.resize(count, 0);
    return codes;
}

}  // namespace merovan
