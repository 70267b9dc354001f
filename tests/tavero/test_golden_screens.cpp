// TAVERO's two list screens as golden screens, text and colours, on
// terminals of 80 x 25, 80 x 50 and an odd 97 x 31: the status line, the
// heading, the list area filling the rows between them, the legend and
// the message line, each at its place for the size.
#include "tests/tavero/test_lists_fixture.h"

#include <cstring>
#include <optional>

#include "tavero/config.h"

#include "tests/support/case_names.h"
#include "tests/support/screen_dump.h"

namespace {

using uitest::Dir;
using uitest::ListFixture;

struct SizeCase {
    const char* title;
    int columns, rows;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.title; }

const SizeCase kSizes[] = {{"80x25", 80, 25}, {"80x50", 80, 50}, {"97x31", 97, 31}};

class GoldenScreens : public ListFixture, public ::testing::WithParamInterface<SizeCase> {
protected:
    // Three directories of their own and 57 more of one file each (more
    // than the list area of any of the sizes holds), in the default colours
    // as the viewer starts with them.
    void OpenArchive() {
        std::vector<Dir> dirs = {
            {"at/", {{"CMOS14.ZIP", "920817", "Saves CMOS"}, {"ROM2.ARC", "900131", "Save AT"}}},
            {"disk/", {{"A.ZIP", "910101", "one"}, {"B.ZIP", "930101", "two"}, {"C.ZIP", "890101", "three"}}},
            {"zip/", {{"PKZ.EXE", "920505", "zipper"}}}};
        for (const Dir& d : uitest::NumberedDirs(57, "930303")) dirs.push_back(d);
        Open(dirs, GetParam().rows, GetParam().columns);
        std::memcpy(ColourSet, DefaultColours, sizeof ColourSet);
        ApplyColours();
    }
    std::string Golden(const char* screen) const { return std::string("tavero/") + screen + "-" + GetParam().title; }
};

TEST_P(GoldenScreens, TheDirectoryList) {
    OpenArchive();
    std::optional<testsupport::ScreenShot> shot;
    Step(pc::key::Down);
    Look([&] { shot.emplace(); });
    DirectoryListLoop();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->rows(), GetParam().rows);
    EXPECT_EQ(shot->cols(), GetParam().columns);
    EXPECT_TRUE(testsupport::MatchesGolden(*shot, Golden("directory-list")));
}

TEST_P(GoldenScreens, AFileList) {
    OpenArchive();
    std::optional<testsupport::ScreenShot> shot;
    Step(pc::key::Down);
    Step(pc::key::Enter);
    Step(pc::key::Down);
    Look([&] { shot.emplace(); });
    DirectoryListLoop();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(testsupport::MatchesGolden(*shot, Golden("file-list")));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GoldenScreens, ::testing::ValuesIn(kSizes), testsupport::TitleName{});

}  // namespace
