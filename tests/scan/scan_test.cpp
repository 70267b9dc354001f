// Every fast way of the scans gives what its portable way gives, at each
// level of the processor's features it has: on random bytes, and on the
// seams where fast ways go wrong (the first and last byte of a block, the
// byte before a block, runs shorter than a block, every length and offset
// around the block sizes, bytes one bit away from those looked for).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "scan/bytes.h"
#include "scan/cpu.h"
#include "scan/halves.h"
#include "scan/pairs.h"

namespace {

// The bytes a set looks for and their near neighbours, and now and then
// any byte: near misses abound.
const std::string kAlphabet = std::string(
                                  "\x1b\x1a\x3b\x9b\x9a\x90\x91\r\n\x0b/\\,\"\x20\xff\x7f"
                                  "abAB@`[{",
                                  25) +
                              '\0';

std::vector<unsigned char> RandomBytes(std::mt19937& random, std::size_t n) {
    std::vector<unsigned char> t(n);
    for (unsigned char& b : t)
        b = random() % 4 == 0 ? static_cast<unsigned char>(random())
                              : static_cast<unsigned char>(kAlphabet[random() % kAlphabet.size()]);
    return t;
}

// The sets the programs look for, and a few more.
const scan::ByteSet kSets[] = {
    {0x1B, 0x90, 0x98, 0x9B, 0x9D, 0x9E, 0x9F, '\r'},  // the log's stops
    {0x1B, 0x90, 0x98, 0x9B, 0x9D, 0x9E, 0x9F},        // the openers
    {'\n'},
    {'/'},
    {',', '"', '\0', '\r'},
    {'a', 'A', '"'},
    {0x00, 0xFF},
};

// The levels of the processor's features this machine has, the portable
// way first (the one the others are held to).
std::vector<scan::Level> Levels() {
    std::vector<scan::Level> levels;
    for (scan::Level l : {scan::Level::Portable, scan::Level::Sse2, scan::Level::Ssse3, scan::Level::Avx2})
        if (l <= scan::CpuLevel()) levels.push_back(l);
    return levels;
}
const char* Name(scan::Level l) {
    switch (l) {
    case scan::Level::Portable: return "portable";
    case scan::Level::Sse2: return "SSE2";
    case scan::Level::Ssse3: return "SSSE3";
    case scan::Level::Avx2: return "AVX2";
    }
    return "?";
}

// Each test runs its look at every level and compares it with the
// portable way's answer; the level goes back to all at the end.
class Scans : public ::testing::Test {
protected:
    void TearDown() override { scan::ForceLevel(scan::Level::Avx2); }
    template <class Look>
    void AtEveryLevel(Look look) {
        scan::ForceLevel(scan::Level::Portable);
        const auto want = look();
        for (scan::Level l : Levels()) {
            SCOPED_TRACE(Name(l));
            scan::ForceLevel(l);
            EXPECT_EQ(look(), want);
        }
        scan::ForceLevel(scan::Level::Avx2);
    }
};

TEST_F(Scans, ByteSetsAtEveryLevelAreThePortableWay) {
    std::mt19937 random(1994);
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = round < 150 ? static_cast<std::size_t>(round) : 64 + random() % 3000;
        const std::vector<unsigned char> t = RandomBytes(random, n + 128);
        for (const scan::ByteSet& set : kSets)
            for (std::size_t from : {0, 1, 15, 16, 31, 33, 63}) {
                SCOPED_TRACE("round " + std::to_string(round) + " from " + std::to_string(from));
                const unsigned char* p = t.data() + from;
                AtEveryLevel([&] { return scan::SpanNotIn(p, n, set); });
                AtEveryLevel([&] { return scan::Marks64(p, set); });
                AtEveryLevel([&] { return scan::Marks16(p, set); });
                AtEveryLevel([&] {
                    std::uint64_t in_set = 0, in_other = 0;
                    scan::Marks64Both(p, set, kSets[0], &in_set, &in_other);
                    return std::pair(in_set, in_other);
                });
                if (n >= 64)
                    AtEveryLevel([&] {
                        std::vector<std::uint64_t> marks(n / 64);
                        scan::MarkWords(p, marks.size(), set, marks.data());
                        return marks;
                    });
                EXPECT_EQ(scan::SpanNotIn(p, n, set), scan::SpanNotInPortable(p, n, set));
                EXPECT_EQ(scan::Marks64(p, set), scan::Marks64Portable(p, set));
                EXPECT_EQ(scan::Marks16(p, set), scan::Marks16Portable(p, set));
            }
    }
}

// One byte of the set at every place of a run of every length up to a few
// blocks, the rest one bit away from it: the span ends exactly there.
TEST_F(Scans, AStopAtEverySeamIsFound) {
    const scan::ByteSet set{0x1B, 0x9B};
    for (std::size_t n = 1; n <= 200; ++n)
        for (std::size_t stop = 0; stop <= n; ++stop) {
            std::vector<unsigned char> text(n + 64, 0x1A);  // ESC but for one bit
            for (std::size_t i = 0; i < text.size(); i += 7) text[i] = 0x9A;
            if (stop < n) text[stop] = stop % 2 ? 0x9B : 0x1B;
            for (scan::Level l : Levels()) {
                scan::ForceLevel(l);
                ASSERT_EQ(scan::SpanNotIn(text.data(), n, set), stop) << Name(l) << ", " << n << " bytes";
            }
        }
}

TEST_F(Scans, FirstDifferenceAndPrefixXorAtEveryLevelAreThePortableWay) {
    std::mt19937 random(7);
    for (std::size_t n = 0; n < 200; ++n)
        for (std::size_t differ = 0; differ <= n; differ += 1 + n / 17) {
            std::vector<unsigned char> a(n + 1), b;
            for (unsigned char& c : a) c = static_cast<unsigned char>(random());
            b = a;
            if (differ < n) b[differ] ^= static_cast<unsigned char>(1u << (random() % 8));
            AtEveryLevel([&] { return scan::FirstDifference(a.data(), b.data(), n); });
            EXPECT_EQ(scan::FirstDifferencePortable(a.data(), b.data(), n), differ < n ? differ : n);
        }
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t bits = i < 64 ? std::uint64_t{1} << i : (std::uint64_t{random()} << 32 | random());
        std::uint64_t want = 0;
        bool odd = false;
        for (int j = 0; j < 64; ++j) {
            odd ^= (bits >> j & 1) != 0;
            want |= std::uint64_t{odd} << j;
        }
        EXPECT_EQ(scan::PrefixXor64(bits), want);
    }
}

// A class by halves, as TAV2MOR's name bytes: letters, digits and a few
// signs, and the bytes 0x80 up.
constexpr bool InNameClass(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '-' ||
           b == '!' || b == '$' || b >= 0x80;
}
constexpr scan::HalfClass kNameClass = scan::MakeHalfClass(InNameClass);
static_assert(kNameClass.Fits);

TEST_F(Scans, ClassesByHalvesAtEveryLevelAreThePortableWay) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(scan::InClass(kNameClass, static_cast<unsigned char>(b)), InNameClass(static_cast<unsigned char>(b)))
            << b;
    std::mt19937 random(3);
    for (int round = 0; round < 2000; ++round) {
        const std::vector<unsigned char> t = RandomBytes(random, 16);
        AtEveryLevel([&] { return scan::ClassMarks16(t.data(), kNameClass); });
    }
}

// Pairs as the waits' patterns give them: a byte and the one before it,
// or a lone byte; one, two and many (the AVX2 way's tables by halves).
// Each way marks every place a pair lies.
TEST_F(Scans, PairScansAtEveryLevelAreThePortableWayAndMissNoPair) {
    std::mt19937 random(2026);
    for (int round = 0; round < 400; ++round) {
        scan::PairScan pairs;
        const int count = 1 + static_cast<int>(random() % scan::PairScan::kMaxPairs);
        std::vector<std::pair<unsigned char, int>> taken;
        for (int k = 0; k < count; ++k) {
            const auto last = static_cast<unsigned char>(kAlphabet[random() % kAlphabet.size()]);
            const int before =
                random() % 5 == 0 ? -1 : static_cast<unsigned char>(kAlphabet[random() % kAlphabet.size()]);
            pairs.Add(last, before);
            taken.emplace_back(last, before);
        }
        const std::vector<unsigned char> t = RandomBytes(random, 1 + 64 + 1);
        const unsigned char* p = t.data() + 1;
        // The ways that compare pair by pair mark what the portable way
        // marks; the tables by halves, shared out over eight bits, mark
        // those and a few more besides.
        const std::uint64_t want = pairs.Marks64Portable(p);
        for (scan::Level l : Levels()) {
            scan::ForceLevel(l);
            const std::uint64_t got = pairs.Marks64(p);
            if (l == scan::Level::Avx2 && count > 2) EXPECT_EQ(got & want, want) << "round " << round;
            else EXPECT_EQ(got, want) << Name(l) << ", round " << round;
        }
        scan::ForceLevel(scan::Level::Avx2);
        // Every place where a pair lies exactly (case folded) is marked.
        const std::uint64_t marks = want;
        for (int j = 0; j < 64; ++j)
            for (const auto& [last, before] : taken) {
                const bool here =
                    (p[j] | 0x20) == (last | 0x20) && (before < 0 || (p[j - 1] | 0x20) == (before | 0x20));
                if (here) {
                    EXPECT_TRUE(marks >> j & 1) << "round " << round << " byte " << j;
                }
            }
    }
}

}  // namespace
