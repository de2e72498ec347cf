/*
 * Computes XXH64 piece by piece: update mixes whole 32-byte blocks into four lanes, eight bytes to
 * each, and keeps the remainder buffered for the next call. digest folds the lanes, the total
 * length and that remainder into a local value, so it changes no state and more bytes may follow
 * it. How the input was split does not affect the result.
 */
#include "merovan/utils/store/content_hash.h"

#include <algorithm>
#include <cstring>

namespace merovan {

namespace {

constexpr std::uint64_t P1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t P2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t P3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t P4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t P5 = 0x27D4EB2F165667C5ULL;

// r must stay within 1 to 63: at 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

std::uint64_t read64(const unsigned char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t read32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t round(std::uint64_t acc, std::uint64_t input)
{
    acc += input * P2;
    acc = rotl(acc, 31);
    return acc * P1;
}

std::uint64_t merge(std::uint64_t acc, std::uint64_t lane)
{
    acc ^= round(0, lane);
    return acc * P1 + P4;
}

}  // namespace

ContentHash::ContentHash(std::uint64_t seed)
    : lanes_{seed + P1 + P2, seed + P2, seed, seed - P1}, seed_(seed), buffer_{}
{
}

void ContentHash::update(std::string_view bytes)
{
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    total_ += left;
    if (buffered_ > 0) {
        // With 20 bytes kept and 50 given, 12 complete the block, the loop below takes 32 and 6
        // are kept.
        const std::size_t take = std::min(left, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        left -= take;
        // The copy at the end writes from the buffer's start, so going on would overwrite the
        // bytes kept so far.
        if (buffered_ < sizeof buffer_)
            return;
        for (int i = 0; i < 4; ++i)
            lanes_[i] = round(lanes_[i], read64(buffer_ + 8 * i));
        buffered_ = 0;
    }
    while (left >= 32) {
        for (int i = 0; i < 4; ++i)
            lanes_[i] = round(lanes_[i], read64(p + 8 * i));
        p += 32;
        left -= 32;
    }
    std::memcpy(buffer_, p, left);
    buffered_ = left;
}

std::uint64_t ContentHash::digest() const
{
    std::uint64_t h;
    // Below 32 bytes in total no lane has been mixed, so the seed is used instead.
    if (total_ >= 32) {
        h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
        for (std::uint64_t lane : lanes_)
            h = merge(h, lane);
    } else {
        h = seed_ + P5;
    }
    h += total_;
    const unsigned char* p = buffer_;
    std::size_t left = buffered_;
    // A tail of 15 bytes goes in as one 8-byte word, one 4-byte word and three single bytes.
    for (; left >= 8; left -= 8, p += 8) {
        h ^= round(0, read64(p));
        h = rotl(h, 27) * P1 + P4;
    }
    if (left >= 4) {
        h ^= static_cast<std::uint64_t>(read32(p)) * P1;
        h = rotl(h, 23) * P2 + P3;
        p += 4;
        left -= 4;
    }
    for (; left > 0; --left, ++p) {
        h ^= static_cast<std::uint64_t>(*p) * P5;
        h = rotl(h, 11) * P1;
    }
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

std::uint64_t ContentHash::of(std::string_view bytes, std::uint64_t seed)
{
    ContentHash hash(seed);
    hash.update(bytes);
    return hash.digest();
}

}  // namespace merovan
