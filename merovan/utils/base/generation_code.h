#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace merovan {

// A DTE's generation code: a UUID written 8-4-4-4-12 in hexadecimal. Either
// letter case is accepted; the value keeps the upper-case form the tax
// authority uses. Stored file names are built only from this type.
class GenerationCode {
public:
    static std::optional<GenerationCode> parse(std::string_view text);

    const std::string& to_string() const { return text_; }

    friend bool operator==(const GenerationCode&, const GenerationCode&) = default;
    friend auto operator<=>(const GenerationCode&, const GenerationCode&) = default;

private:
    explicit GenerationCode(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace merovan

template <>
struct std::hash<merovan::GenerationCode> {
    std::size_t operator()(const merovan::GenerationCode& g) const noexcept
    {
        return std::hash<std::string>{}(g.to_string());
    }
};
