// The direction inside pc/: each part includes only the parts listed
// before it (the README's source map gives the same order), so no two
// parts include each other, whether directly or round a circle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// The parts in order; a file belongs to the part of its stem (cp437.cpp
// holds the screen's character set).
const std::map<std::string, int> kOrder = {
    {"clock", 0},    {"signals", 1}, {"event_loop", 2}, {"screen", 3},   {"cp437", 3}, {"glyphs", 4},
    {"keyboard", 5}, {"tty", 6},     {"console", 7},    {"renderer", 8}, {"dos", 9},
};

TEST(PcParts, EachIncludesOnlyThePartsBeforeIt) {
    const fs::path dir = fs::path(MORVANE_SOURCE_DIR) / "pc";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const fs::path& p = entry.path();
        if (p.extension() != ".h" && p.extension() != ".cpp") continue;
        ++files;
        const auto own = kOrder.find(p.stem().string());
        ASSERT_NE(own, kOrder.end()) << p << " is not in the order: give it its place";
        std::ifstream in(p);
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            const std::string prefix = "#include \"pc/";
            if (line.rfind(prefix, 0) != 0) continue;
            const std::string header = line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
            const std::string part = fs::path(header).stem().string();
            const auto other = kOrder.find(part);
            ASSERT_NE(other, kOrder.end()) << p << ":" << n << " includes an unknown part";
            if (other->second == own->second) continue;  // the part's own header
            EXPECT_LT(other->second, own->second)
                << p.filename() << ":" << n << " includes pc/" << header << ", which comes after it";
        }
    }
    EXPECT_GE(files, 20);  // the folder was found and read
}

}  // namespace
