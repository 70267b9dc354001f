// Find's scan of a list's bytes against the plain reading of them: the
// bytes as the fields show them (quotes dropped, NUL and CR as blanks,
// lower case) searched one place after another.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tavero/find_bytes.h"

namespace {

struct Place {
    bool found = false;
    std::size_t start = 0, end = 0;
    bool operator==(const Place&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Place& p) {
    return p.found ? out << "[" << p.start << ", " << p.end << ")" : out << "none";
}

// The first place at or after `from` where the needle lies in the shown
// bytes, read the slow way.
Place Plain(const std::string& bytes, const std::string& needle, std::size_t from) {
    std::string shown;
    std::vector<std::size_t> where;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"') continue;
        shown += c == 0 || c == '\r' ? ' ' : static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        where.push_back(i);
    }
    for (std::size_t at = shown.find(needle); at != std::string::npos; at = shown.find(needle, at + 1)) {
        if (where[at] >= from) return {true, where[at], where[at + needle.size() - 1] + 1};
    }
    return {};
}

Place Fast(const std::string& bytes, const std::string& needle, std::size_t from) {
    NeedleScan scan;
    PrepareNeedleScan(&scan, needle.c_str());
    Place p;
    p.found = FindNeedle(scan, bytes.data(), bytes.size(), from, &p.start, &p.end);
    if (!p.found) p.start = p.end = 0;
    return p;
}

TEST(FindBytes, FindsWhatTheFieldsShow) {
    const std::string line =
        "\"SimTel/msdos/\",\"dir0000/\",\"AA065.EXE\",1,879483,7,940921,\"Editor terminal timer\"\r\n";
    const std::string pad(40, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        std::string needle;
        std::size_t from;
        Place want;
    } cases[] = {
        {"any case", pad + "tImEr" + pad, "timer", 0, {true, 40, 45}},
        {"upper case only", pad + "TIMER", "timer", 0, {true, 40, 45}},
        {"a quote inside the rarest pair", pad + "J\"AZZ" + pad, "jaz", 0, {true, 40, 44}},
        {"quotes at both ends and inside", pad + "\"q\"\"u\"iz\"" + pad, "quiz", 0, {true, 41, 48}},
        {"a CR and a NUL read as blanks", pad + std::string("a\rb c\0d", 7), "a b c d", 0, {true, 40, 47}},
        {"a blank is not a CR's only reading", pad + "a\nb", "a b", 0, {}},
        {"at the very start", "zq" + pad, "zq", 0, {true, 0, 2}},
        {"at the very end", pad + "zq", "zq", 0, {true, 40, 42}},
        {"cut by the end", pad + "z", "zq", 0, {}},
        {"one character", pad + "Q", "q", 0, {true, 40, 41}},
        {"not before from", "zq" + pad + "zq", "zq", 1, {true, 42, 44}},
        {"from on its start", "xxzq", "zq", 2, {true, 2, 4}},
        {"a start before from", "\"z\"q\"", "zq", 2, {}},
        {"a needle holding a quote", pad + "a\"b", "a\"b", 0, {}},
        {"a list line's field", line + line, "65.exe", 0, {true, 31, 37}},
        {"the last of many lines",
         std::string(line) + line + line + "\"SimTel/msdos/\",\"d/\",\"LASTNEEDLE\"",
         "lastneedle",
         0,
         {true, 3 * line.size() + 22, 3 * line.size() + 32}},
        {"the second of two", line + "x" + line, "timer", 75, {true, 157, 162}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Plain(c.bytes, c.needle, c.from), c.want) << "(the test's own reading)";
        EXPECT_EQ(Fast(c.bytes, c.needle, c.from), c.want);
    }
}

// Bytes of a few kinds (both cases, quotes, CR, NUL, blanks, line ends)
// in every mix and length, every start place: the scan reads them as the
// plain reading does.
TEST(FindBytes, AgreesWithThePlainReadingOnMixedBytes) {
    const char kinds[] = {'a', 'A', 'b', 'B', '"', ' ', '\r', '\0', '\n', 'c'};
    const char* needles[] = {"ab", "ba", "a b", "aab", "b", " ", "abc", "a\"b", "cab a", "bbbbbbbbbbbbbbbbbbb"};
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(random() % 80, ' ');
        for (char& c : bytes) c = kinds[random() % sizeof kinds];
        const std::string needle = needles[random() % std::size(needles)];
        const std::size_t from = bytes.empty() ? 0 : random() % (bytes.size() + 1);
        ASSERT_EQ(Fast(bytes, needle, from), Plain(bytes, needle, from))
            << "needle \"" << needle << "\" from " << from << " in " << ::testing::PrintToString(bytes);
    }
}

}  // namespace
