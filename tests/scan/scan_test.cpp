// Every fast way of the scans gives what its portable way gives: on random
// bytes, and on the seams where fast ways go wrong (the first and last byte
// of a block, the byte before a block, runs shorter than a block, every
// length and offset around the block sizes, bytes with the top bit set).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "scan/bytes.h"
#include "scan/cpu.h"

namespace {

// A buffer with room before and after the bytes looked at, so that every
// offset can be tried and reads past the end are caught by the sanitizer
// only where a scan reads more than it may.
struct Text {
    std::vector<unsigned char> bytes;
    const unsigned char* at(std::size_t i) const { return bytes.data() + i; }
};

// Random bytes drawn mostly from `alphabet` (the bytes a set looks for
// and their near neighbours), now and then any byte.
Text RandomText(std::mt19937& random, std::size_t n, const std::string& alphabet) {
    Text t;
    t.bytes.resize(n);
    for (unsigned char& b : t.bytes)
        b = random() % 4 == 0 ? static_cast<unsigned char>(random())
                              : static_cast<unsigned char>(alphabet[random() % alphabet.size()]);
    return t;
}

// The sets the programs look for, and a few more.
const scan::ByteSet kSets[] = {
    {0x1B, 0x90, 0x98, 0x9B, 0x9D, 0x9E, 0x9F, '\r'},  // the log's stops
    {0x1B, 0x90, 0x98, 0x9B, 0x9D, 0x9E, 0x9F},        // the openers
    {'\n'},
    {'\n', '/'},
    {',', '"', '\0', '\r'},
    {0x00, 0xFF},
};

// Runs `check` once with the fast ways the processor has and once held to
// the portable ones, and compares.
class Scans : public ::testing::Test {
protected:
    void TearDown() override { scan::ForcePortable(false); }
};

TEST_F(Scans, SpanAndMarksOfEveryFastWayAreThePortableOnes) {
    std::mt19937 random(1994);
    const std::string alphabet =
        "\x1b\x1a\x9b\x9a\x90\x91\r\n/\\,\"\0\x20\xff\x7f"
        "ab";
    for (int round = 0; round < 400; ++round) {
        const std::size_t n = round < 200 ? static_cast<std::size_t>(round) : 64 + random() % 2000;
        const Text t = RandomText(random, n + 128, std::string(alphabet.data(), alphabet.size() + 1));
        for (const scan::ByteSet& set : kSets) {
            for (std::size_t from :
                 {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{31}, std::size_t{63}}) {
                SCOPED_TRACE("round " + std::to_string(round) + " from " + std::to_string(from));
                const std::size_t want = scan::SpanNotInPortable(t.at(from), n, set);
                EXPECT_EQ(scan::SpanNotIn(t.at(from), n, set), want);
                EXPECT_EQ(scan::Marks64(t.at(from), set), scan::Marks64Portable(t.at(from), set));
                scan::ForcePortable(true);
                EXPECT_EQ(scan::SpanNotIn(t.at(from), n, set), want);
                scan::ForcePortable(false);
            }
        }
    }
}

// One byte of the set at every place of a run of every length up to a few
// blocks, the rest bytes one bit away from it: the span ends exactly there.
TEST_F(Scans, AStopAtEverySeamIsFound) {
    const scan::ByteSet set{0x1B, 0x9B};
    for (std::size_t n = 1; n <= 130; ++n)
        for (std::size_t stop = 0; stop <= n; ++stop) {
            std::vector<unsigned char> text(n + 64, 0x1A);  // 0x1A: ESC but for one bit
            if (stop < n) text[stop] = stop % 2 ? 0x9B : 0x1B;
            for (std::size_t i = 0; i < text.size(); i += 7) text[i] = text[i] == 0x1A ? 0x9A : text[i];
            EXPECT_EQ(scan::SpanNotIn(text.data(), n, set), stop) << n << " bytes, stop at " << stop;
            EXPECT_EQ(scan::SpanNotInPortable(text.data(), n, set), stop);
        }
}

TEST_F(Scans, FirstDifferenceOfEveryFastWayIsThePortableOne) {
    std::mt19937 random(7);
    for (std::size_t n = 0; n < 200; ++n)
        for (std::size_t differ = 0; differ <= n; differ += 1 + n / 17) {
            std::vector<unsigned char> a(n + 1), b;
            for (unsigned char& c : a) c = static_cast<unsigned char>(random());
            b = a;
            if (differ < n) b[differ] ^= static_cast<unsigned char>(1u << (random() % 8));
            EXPECT_EQ(scan::FirstDifference(a.data(), b.data(), n), differ < n ? differ : n);
            EXPECT_EQ(scan::FirstDifferencePortable(a.data(), b.data(), n), differ < n ? differ : n);
        }
}

// Forced, the scans say they use nothing of the processor.
TEST_F(Scans, ForcingThePortableWayHidesEveryFeature) {
    scan::ForcePortable(true);
    const scan::CpuFeatures& f = scan::Cpu();
    EXPECT_FALSE(f.sse2 || f.ssse3 || f.avx2 || f.bmi || f.pclmul);
}

}  // namespace
