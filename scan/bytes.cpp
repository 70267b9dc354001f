#include "scan/bytes.h"

#include <cstring>
#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define SCAN_X86 1
#endif

#include "scan/cpu.h"

namespace scan {

std::size_t SpanNotInPortable(const unsigned char* p, std::size_t n, const ByteSet& set) {
    std::size_t i = 0;
    while (i < n && !set.has(p[i])) ++i;
    return i;
}

std::uint64_t Marks64Portable(const unsigned char* p, const ByteSet& set) {
    std::uint64_t marks = 0;
    for (int j = 0; j < 64; ++j) marks |= static_cast<std::uint64_t>(set.has(p[j])) << j;
    return marks;
}

unsigned Marks16Portable(const unsigned char* p, const ByteSet& set) {
    unsigned marks = 0;
    for (int j = 0; j < 16; ++j) marks |= static_cast<unsigned>(set.has(p[j])) << j;
    return marks;
}

std::uint64_t PrefixXor64Portable(std::uint64_t bits) {
    for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
    return bits;
}

std::size_t FirstDifferencePortable(const unsigned char* a, const unsigned char* b, std::size_t n) {
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

#if defined(SCAN_X86)
namespace {

// Bit j: byte j of the sixteen at p is in the set.
unsigned Marks16Sse2(const unsigned char* p, const ByteSet& set) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_setzero_si128();
    for (int k = 0; k < set.count(); ++k)
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(set.byte(k)))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Bit j: byte j of the thirty-two at p is in the set.
[[gnu::target("avx2")]] std::uint32_t Marks32(const unsigned char* p, const ByteSet& set) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i hit = _mm256_setzero_si256();
    for (int k = 0; k < set.count(); ++k)
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(set.byte(k)))));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
}

[[gnu::target("avx2")]] std::uint64_t Marks64Avx2(const unsigned char* p, const ByteSet& set) {
    return Marks32(p, set) | std::uint64_t{Marks32(p + 32, set)} << 32;
}

std::uint64_t Marks64Sse2(const unsigned char* p, const ByteSet& set) {
    std::uint64_t marks = 0;
    for (int at = 0; at < 64; at += 16) marks |= std::uint64_t{Marks16Sse2(p + at, set)} << at;
    return marks;
}

[[gnu::target("avx2")]] std::size_t SpanNotInAvx2(const unsigned char* p, std::size_t n, const ByteSet& set) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        if (const std::uint32_t m = Marks32(p + i, set)) return i + static_cast<std::size_t>(__builtin_ctz(m));
    return i + SpanNotInPortable(p + i, n - i, set);
}

std::size_t SpanNotInSse2(const unsigned char* p, std::size_t n, const ByteSet& set) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        if (const unsigned m = Marks16Sse2(p + i, set)) return i + static_cast<std::size_t>(__builtin_ctz(m));
    return i + SpanNotInPortable(p + i, n - i, set);
}

std::size_t FirstDifferenceSse2(const unsigned char* a, const unsigned char* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (same != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~same));
    }
    return i + FirstDifferencePortable(a + i, b + i, n - i);
}

[[gnu::target("pclmul,sse2")]] std::uint64_t PrefixXor64Clmul(std::uint64_t bits) {
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

}  // namespace
#endif

unsigned Marks16(const unsigned char* p, const ByteSet& set) {
#if defined(SCAN_X86)
    if (Cpu().sse2) return Marks16Sse2(p, set);
#endif
    return Marks16Portable(p, set);
}

std::uint64_t PrefixXor64(std::uint64_t bits) {
#if defined(SCAN_X86)
    if (Cpu().pclmul) return PrefixXor64Clmul(bits);
#endif
    return PrefixXor64Portable(bits);
}

std::size_t SpanNotIn(const unsigned char* p, std::size_t n, const ByteSet& set) {
#if defined(SCAN_X86)
    const CpuFeatures& cpu = Cpu();
    if (cpu.avx2 && n >= 64) return SpanNotInAvx2(p, n, set);
    if (cpu.sse2) return SpanNotInSse2(p, n, set);
#endif
    return SpanNotInPortable(p, n, set);
}

std::uint64_t Marks64(const unsigned char* p, const ByteSet& set) {
#if defined(SCAN_X86)
    const CpuFeatures& cpu = Cpu();
    if (cpu.avx2) return Marks64Avx2(p, set);
    if (cpu.sse2) return Marks64Sse2(p, set);
#endif
    return Marks64Portable(p, set);
}

std::size_t FirstDifference(const unsigned char* a, const unsigned char* b, std::size_t n) {
#if defined(SCAN_X86)
    if (Cpu().sse2) return FirstDifferenceSse2(a, b, n);
#endif
    return FirstDifferencePortable(a, b, n);
}

}  // namespace scan
