// Byte-class scans: where the bytes of a small set lie in a text, sixteen
// or thirty-two bytes at a time where the processor allows, one at a time
// otherwise, with the same answer either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace scan {

// A set of up to kMaxBytes byte values looked for together.
class ByteSet {
public:
    static constexpr int kMaxBytes = 8;
    // The bytes past the first kMaxBytes are not taken.
    constexpr ByteSet(std::initializer_list<unsigned char> bytes) {
        for (unsigned char b : bytes) {
            if (count_ == kMaxBytes) break;
            if (table_[b]) continue;
            table_[b] = true;
            bytes_[count_++] = b;
        }
    }
    constexpr bool has(unsigned char b) const { return table_[b]; }
    constexpr int count() const { return count_; }
    constexpr unsigned char byte(int i) const { return bytes_[i]; }

private:
    bool table_[256] = {};
    unsigned char bytes_[kMaxBytes] = {};
    int count_ = 0;
};

// How many of the n bytes at p come before the first byte of `set` (n
// when none of them is in it).
std::size_t SpanNotIn(const unsigned char* p, std::size_t n, const ByteSet& set);
// Bit j: byte j of the 64 at p is in `set`.
std::uint64_t Marks64(const unsigned char* p, const ByteSet& set);
// Bit j: byte j of the 16 at p is in `set`.
unsigned Marks16(const unsigned char* p, const ByteSet& set);
// The same, each way by itself (the test holds each to the portable one).
std::size_t SpanNotInPortable(const unsigned char* p, std::size_t n, const ByteSet& set);
std::uint64_t Marks64Portable(const unsigned char* p, const ByteSet& set);
unsigned Marks16Portable(const unsigned char* p, const ByteSet& set);

// Where the n bytes at a and b first differ (n when they are the same).
std::size_t FirstDifference(const unsigned char* a, const unsigned char* b, std::size_t n);
std::size_t FirstDifferencePortable(const unsigned char* a, const unsigned char* b, std::size_t n);

// Bit i: an odd number of bits 0..i of `bits` are set (a prefix xor, which
// tells from a word of quote marks which bytes lie between quotes). Six
// steps in place: cheaper than any call.
constexpr std::uint64_t PrefixXor64(std::uint64_t bits) {
    for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
    return bits;
}

// The marks of Marks64 for each of `words` words of 64 bytes at p, into
// marks[0 .. words): one call for a whole buffer.
void MarkWords(const unsigned char* p, std::size_t words, const ByteSet& set, std::uint64_t* marks);
void MarkWordsPortable(const unsigned char* p, std::size_t words, const ByteSet& set, std::uint64_t* marks);
// The marks of two sets in the same 64 bytes at p, in one look: straight
// to the way chosen for the processor (one call, for a look per line).
using Marks64BothWay = void (*)(const unsigned char*, const ByteSet&, const ByteSet&, std::uint64_t*, std::uint64_t*);
namespace detail {
extern Marks64BothWay marks64_both;  // chosen again whenever the level is forced
}  // namespace detail
inline void Marks64Both(const unsigned char* p, const ByteSet& a, const ByteSet& b, std::uint64_t* in_a,
                        std::uint64_t* in_b) {
    detail::marks64_both(p, a, b, in_a, in_b);
}
void Marks64BothPortable(const unsigned char* p, const ByteSet& a, const ByteSet& b, std::uint64_t* in_a,
                         std::uint64_t* in_b);

}  // namespace scan
