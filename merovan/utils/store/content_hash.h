#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace merovan {

// A fast 64-bit fingerprint of bytes given in any number of pieces (the
// XXH64 function): a store journal names the file it extends by its size and
// this fingerprint, and checks each of its records with it. It tells
// accidental differences apart (a torn write, another state of a file); it
// is no defence against someone who forges content.
class ContentHash {
public:
    explicit ContentHash(std::uint64_t seed = 0);

    void update(std::string_view bytes);
    std::uint64_t digest() const;

    static std::uint64_t of(std::string_view bytes, std::uint64_t seed = 0);

private:
    std::uint64_t lanes_[4];
    std::uint64_t seed_;
    std::uint64_t total_ = 0;
    unsigned char buffer_[32];
    std::size_t buffered_ = 0;
};

}  // namespace merovan
