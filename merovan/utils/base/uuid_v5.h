#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "merovan/utils/base/big_int.h"

namespace merovan {

// A name-based UUID, version 5 (SHA-1), as used for ids made from names:
// user names, e-mail addresses, generation codes.
class UuidV5 {
public:
    using Bytes = std::array<std::uint8_t, 16>;
    // 6ba7b810-9dad-11d1-80b4-00c04fd430c8
    static constexpr Bytes NAMESPACE_DNS = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                            0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

    // The UUID of the name's bytes (UTF-8 text) in the DNS namespace.
    static UuidV5 from_name(std::string_view name) { return from_name(NAMESPACE_DNS, name); }
    static UuidV5 from_name(const Bytes& name_space, std::string_view name);

    const Bytes& bytes() const { return bytes_; }
    // Lower-case hexadecimal, 8-4-4-4-12.
    std::string to_string() const;
    // The 16 bytes as one unsigned number, first byte most significant.
    unsigned __int128 to_uint128() const;
    BigInt to_big_int() const { return BigInt::from_uint128(to_uint128()); }

    friend bool operator==(const UuidV5&, const UuidV5&) = default;

private:
    Bytes bytes_{};
};

}  // namespace merovan
