#pragma once

#include <string>
#include <string_view>

namespace merovan {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
class Base64Utils {
public:
    static std::string encode(std::string_view bytes);
    // Appends the encoding of `bytes` to `out`.
    static void encode_append(std::string& out, std::string_view bytes);

    // Strict decoding: the standard alphabet only, a length that is a
    // multiple of four, padding only at the end. The result replaces the
    // content of `out`; false (with `out` cleared) for anything else.
    static bool decode_to(std::string& out, std::string_view text);
    // The same, and the bits of the last digit that no byte takes must be
    // zero: only the one text that encoding the bytes gives is accepted.
    static bool decode_canonical_to(std::string& out, std::string_view text);
};

}  // namespace merovan
