// The configuration file at start (each outcome on the console, before the
// screen), the colours applied to the areas, the colour modification
// screen and its save to disk.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "tavero/config.h"
#include "tavero/lists.h"

namespace {

// A record is these eight characters followed by fourteen colour bytes, 22 bytes in all.
const std::string kMagic = "TAVCON01";

// A configuration record of seven pairs.
std::string Record(const std::vector<int>& colours) {
    std::string r = kMagic;
    // One raw byte per number, not digits: 11 becomes the single byte 0x0B. A list of another
    // length or with a number above 15 is accepted here, which is how the out-of-range record is
    // built.
    for (int c : colours) r += static_cast<char>(c);
    return r;
}

// Fourteen different numbers, so a byte that is swapped, shifted or dropped on the way to the
// colour set shows up in the comparison. All of them lie within 0 to 15.
const std::vector<int> kCustom = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// Ground for the tests of the start and of the colour screen. A start that should go on runs in
// this process, so its effect on the colour set can be checked; one that should end the program
// runs in a child, which leaves this process and its globals as they were.
class ConfigTest : public ArchiveFixture {
protected:
    void SetUp() override {
        ArchiveFixture::SetUp();
        // The colour set and the selected pair are globals that outlive a test, so each test puts
        // them back before it begins.
        std::memcpy(ColourSet, DefaultColours, sizeof ColourSet);
        SelectedPair = 0;
    }
    // The colour set as a list of 14 numbers.
    static std::vector<int> Colours() {
        std::vector<int> v;
        // Foreground before background, pair by pair, which is the order of the bytes in a record.
        // The result can therefore be compared with the list that was given to Record.
        for (const ColourPair& p : ColourSet) {
            v.push_back(p.Foreground);
            v.push_back(p.Background);
        }
        return v;
    }
    // Written out by hand rather than copied from DefaultColours, so a change to the built-in
    // table is noticed. Pair i sits at 2i and 2i + 1: the highlight, pair 2, is the 0, 3 at
    // positions 4 and 5.
    static std::vector<int> Defaults() { return {7, 0, 3, 0, 0, 3, 11, 0, 11, 0, 7, 0, 15, 0}; }
    // Runs LoadConfiguration in a child that must end with status 1, and
    // returns what it printed on the console.
    std::string LoadFails() {
        std::string console = (dir_ / "console.txt").string();
        // The exit check matches stderr, not stdout, so the child sends its stdout to a file that
        // this process reads afterwards. Opening with "w" empties the file, so nothing is left
        // from an earlier case. If LoadConfiguration returns, the exit with 0 fails the check, and
        // a failed redirection aborts, which is no exit with status 1 either.
        EXPECT_EXIT(
            {
                if (!std::freopen(console.c_str(), "w", stdout)) std::abort();
                LoadConfiguration();
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "");
        return Read(console);
    }
    // Runs LoadConfiguration here and returns what it printed.
    static std::string LoadReturns() {
        ::testing::internal::CaptureStdout();
        // Fit for starts that go on: an exit in here would end the whole test program.
        LoadConfiguration();
        return ::testing::internal::GetCapturedStdout();
    }
};

const char* kOutOfDate =
    "The configuration file format is out of date.\n\nThe program will create a new configuration file\n"
    "when you execute the \"Save to disk\" option from\nthe color modification screen.\n\nPress any key...";

TEST_F(ConfigTest, AFileThatIsMissingValidOrOutOfDateLetsTheStartGoOn) {
    EXPECT_EQ(LoadReturns(), "");
    EXPECT_EQ(Colours(), Defaults()) << "no file: the built-in colours";

    Write("TAVERO.CON", Record(kCustom));
    EXPECT_EQ(LoadReturns(), "");
    EXPECT_EQ(Colours(), kCustom);

    // Back to the defaults first, or the colours left by the previous load would satisfy the check
    // below.
    std::memcpy(ColourSet, DefaultColours, sizeof ColourSet);
    Write("TAVERO.CON", Record(kCustom) + std::string(100, '\x7f'));
    EXPECT_EQ(LoadReturns(), "");
    EXPECT_EQ(Colours(), kCustom) << "bytes after the record are not looked at";

    // One old file has the full 22 bytes and the other just ten. Both must be reported as out of
    // date, while ten bytes under the current magic are invalid, so the old magic counts before
    // the length does.
    const std::string old_files[] = {"TAVCON00" + std::string(14, '\x01'), "TAVCON00\x01\x02"};
    for (const std::string& old : old_files) {
        std::memcpy(ColourSet, DefaultColours, sizeof ColourSet);
        Write("TAVERO.CON", old);
        // The key is queued before the call because the message waits for one; with none waiting
        // the load would not come back.
        pc::keyboard().push(pc::char_key(' '));
        EXPECT_EQ(LoadReturns(), kOutOfDate);
        EXPECT_FALSE(pc::keyboard().kbhit()) << "the key was waited for";
        EXPECT_EQ(Colours(), Defaults()) << "an old file's colours are not used";
    }
    EXPECT_EQ(Row(1), std::string(80, ' ')) << "the screen is not touched";
}

TEST_F(ConfigTest, EveryProblemWithAnExistingFileEndsTheStart) {
    // Each case breaks one thing. In the last one the length and the magic are right and a single
    // byte is wrong: 16, one past the highest colour.
    struct Case {
        const char* title;
        std::string bytes;
        const char* console;
    } cases[] = {
        {"ten bytes", "TAVCON01\x01\x02", "Invalid configuration file\n"},
        {"an empty file", "", "Invalid configuration file\n"},
        {"another magic", "TAVCON02" + std::string(14, '\x01'), "Invalid configuration file\n"},
        {"random bytes", "\x8f\x13 random bytes, nothing like a record", "Invalid configuration file\n"},
        {"a colour out of range", Record({7, 0, 3, 0, 0, 3, 11, 0, 11, 0, 7, 0, 15, 16}),
         "Invalid configuration file\n"},
    };
    for (const Case& c : cases) {
        Write("TAVERO.CON", c.bytes);
        EXPECT_EQ(LoadFails(), c.console) << c.title;
    }

    std::snprintf(ConfigPath, sizeof ConfigPath, "NODIR\\TAVERO.CON");
    EXPECT_EQ(LoadFails(), "Error reading configuration file:\nDirectory not found\n");
    std::filesystem::create_directory("CONDIR");
    std::snprintf(ConfigPath, sizeof ConfigPath, "CONDIR");
    EXPECT_EQ(LoadFails(), "Error reading configuration file:\nAccess denied\n");
    // A FIFO or a device: refused at once, where a read would wait for ever.
    ASSERT_EQ(::mkfifo("CONPIPE", 0600), 0);
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never reaches an end.
    // The link brings a device into the test directory without the rights needed to create one.
    ASSERT_EQ(::symlink("/dev/zero", "CONZERO"), 0);
    for (const char* name : {"CONPIPE", "CONZERO"}) {
        std::snprintf(ConfigPath, sizeof ConfigPath, "%s", name);
        EXPECT_EQ(LoadFails(), "Error reading configuration file:\nAccess denied\n") << name;
    }
}

TEST_F(ConfigTest, AReadOnlyFileEndsTheStart) {
    // The record itself is valid, so the file's mode is what ends the start.
    Write("TAVERO.CON", Record(kCustom));
    ASSERT_EQ(::chmod("TAVERO.CON", 0444), 0);
    // The child may change to another user, who must be able to search this directory to reach the
    // file.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    std::string console = (dir_ / "console.txt").string();
    Write(console, "");
    ASSERT_EQ(::chmod(console.c_str(), 0666), 0);
    // The change of user happens in the child, after its output is redirected, so the test process
    // keeps its own rights.
    EXPECT_EXIT(
        {
            if (!std::freopen(console.c_str(), "w", stdout)) std::abort();
            // Root may write any file: the check runs as an ordinary user.
            if (::getuid() == 0 && ::setuid(65534) != 0) std::abort();
            LoadConfiguration();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(Read(console), "Error reading configuration file:\nConfiguration file must not be readonly\n");
}

TEST_F(ConfigTest, ApplyColoursGivesEveryAreaAndViewItsPair) {
    // Pair i becomes foreground i + 1 on background i, so no two pairs are alike and an area given
    // the wrong pair is caught.
    for (int i = 0; i < kColourPairs; ++i)
        ColourSet[i] = {static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i)};
    // Switched on first, so that finding it hidden afterwards is the work of ApplyColours.
    ShowCursor(true);
    ApplyColours();
    EXPECT_FALSE(CursorShown());
    // Pair 2 is not in this table because it belongs to no area: it is the highlight of the two
    // list views, checked at the end. Row 0 means that no screen row is checked for that area.
    struct Case {
        const ScreenArea* area;
        int pair;
        int row;  // a screen row the area clears
    } cases[] = {{&StatusArea, 0, 1}, {&HeadingArea, 1, 2}, {&ListArea, 3, 3},    {&ListArea, 3, 23},
                 {&HelpArea, 4, 0},   {&LegendArea, 5, 24}, {&MessageArea, 6, 25}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.area->Foreground, ColourSet[c.pair].Foreground);
        EXPECT_EQ(c.area->Background, ColourSet[c.pair].Background);
        if (c.row) {
            // An attribute is background * 16 + foreground. For the list area, pair 3, that is 3 *
            // 16 + 4 = 52.
            EXPECT_EQ(AttrAt(c.row, 40), c.pair * 16 + c.pair + 1) << "row " << c.row;
        }
    }
    for (const ListView* v : {&DirectoryView, &FileView}) {
        EXPECT_EQ(v->HighlightForeground, 3);
        EXPECT_EQ(v->HighlightBackground, 2);
    }
}

class ColourScreenTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        ApplyColours();
    }
    // Runs the colour screen with these BIOS keys waiting.
    static void Colour(std::vector<std::uint16_t> keys) {
        // All keys are queued before the screen runs, so a list must end with a key that leaves
        // it: F1, F2 or Esc.
        for (std::uint16_t k : keys) pc::keyboard().push(k);
        ColourScreen();
    }
    static std::vector<std::uint16_t> Repeat(std::uint16_t key, int times) {
        return std::vector<std::uint16_t>(static_cast<size_t>(times), key);
    }
};

TEST_F(ColourScreenTest, TheScreenShowsTheBoxAndEachLabelInItsColours) {
    // The screen as it stands while it waits for the first key.
    pc::Screen shot;
    // The copy is taken while the screen is still up, and the Esc pushed after it is what lets
    // ColourScreen return.
    WhenWaiting([&] {
        shot = pc::screen();
        pc::keyboard().push(pc::key::Esc);
    });
    ColourScreen();
    // Rows and columns count from 1 here and from 0 in the copied screen, hence the subtractions.
    auto shows = [&](int row, int column, const std::string& text) {
        EXPECT_EQ(shot.row_bytes(row - 1).substr(static_cast<size_t>(column - 1), text.size()), text)
            << "at row " << row << ", column " << column;
    };
    auto attr = [&](int row, int column) { return shot.get(row - 1, column - 1).attr; };
    shows(1, 28, "Color Modification Screen");
    shows(6, 7, "\xDA" + std::string(31, '\xC4') + "\xBF");
    shows(7, 7, "\xB3   \x10 Top status line       \x11   \xB3");  // the pointers at the first pair
    shows(8, 39, "\xB3   Press \x18 \x19 to move cursor");
    shows(10, 39, "\xB3   Press \x1b \x1a to modify foreground");
    shows(11, 7, "\xB3     Help text" + std::string(17, ' ') + "\xB3");
    shows(12, 39, "\xB3   Press CTRL \x1b \x1a to modify background");
    shows(13, 7, "\xB3     Messages and prompts" + std::string(6, ' ') + "\xB3");
    shows(14, 7, "\xC0" + std::string(31, '\xC4') + "\xD9");
    shows(24, 21, "F1-Finish   F2-Save to disk   ESC-Cancel");
    // Columns 11 and 35 hold the two pointers on the selected row, so on the second row they must
    // be blank.
    shows(8, 11, " ");
    shows(8, 35, " ");
    // Columns 12-34 of each label's row in the pair's colours; the box's
    // edges stay white on black.
    for (int i = 0; i < kColourPairs; ++i) {
        // For the highlight, 0 on 3, this gives 3 * 16 + 0 = 0x30.
        auto pair = static_cast<std::uint8_t>(DefaultColours[i].Background * 16 + DefaultColours[i].Foreground);
        EXPECT_EQ(attr(7 + i, 12), pair) << "pair " << i;
        EXPECT_EQ(attr(7 + i, 34), pair) << "pair " << i;
        EXPECT_EQ(attr(7 + i, 35), 0x0F) << "pair " << i;
        EXPECT_EQ(attr(7 + i, 7), 0x0F) << "pair " << i;
    }
}

TEST_F(ColourScreenTest, ColoursStopAtTheirLimitsAndThePointerAtItsEnds) {
    // Up at the first pair stays; the third pair is the highlight, 0/3.
    std::vector<std::uint16_t> keys = {pc::key::Up, pc::key::Down, pc::key::Down};
    auto more = Repeat(pc::key::Right, 20);
    keys.insert(keys.end(), more.begin(), more.end());
    more = Repeat(pc::key::CtrlLeft, 5);
    keys.insert(keys.end(), more.begin(), more.end());
    keys.push_back(pc::key::Down);  // the fourth: list text, 11/0
    more = Repeat(pc::key::Left, 13);
    keys.insert(keys.end(), more.begin(), more.end());
    more = Repeat(pc::key::CtrlRight, 17);
    keys.insert(keys.end(), more.begin(), more.end());
    // From the fourth pair three steps reach the last, and the other six must change nothing.
    more = Repeat(pc::key::Down, 9);
    keys.insert(keys.end(), more.begin(), more.end());
    keys.push_back(pc::char_key('x'));  // no action
    keys.push_back(pc::key::F1);
    Colour(keys);
    std::vector<int> expected = Defaults();
    expected[4] = 15, expected[5] = 0;  // highlight: Right x20 from 0, Ctrl-Left x5 from 3
    expected[6] = 0, expected[7] = 15;  // list text: Left x13 from 11, Ctrl-Right x17 from 0
    EXPECT_EQ(Colours(), expected);
    EXPECT_EQ(SelectedPair, 6) << "Down stops at the last pair";
    EXPECT_EQ(ListArea.Foreground, 0) << "F1 applies the colours";
    EXPECT_EQ(ListArea.Background, 15);
    EXPECT_EQ(AttrAt(10, 1), 0xF0) << "the list area is cleared in its new colours";
    EXPECT_FALSE(Exists("TAVERO.CON")) << "F1 does not save";
}

TEST_F(ColourScreenTest, EscDropsTheChangesAndThePairIsKeptForTheNextVisit) {
    // Three steps down select the fourth pair, where the keys make 11/0 into 12/1 before Esc drops
    // it.
    Colour({pc::key::Down, pc::key::Down, pc::key::Down, pc::key::Right, pc::key::CtrlRight, pc::key::Esc});
    EXPECT_EQ(Colours(), Defaults());
    EXPECT_EQ(AttrAt(10, 1), 0x0B) << "the old colours";
    std::string pointer_row, first_row;
    WhenWaiting([&] {
        // Pair i is on row 7 + i, so the fourth is on row 10. Offset 10 in the row is column 11,
        // the left pointer's place.
        pointer_row = Row(10);
        first_row = Row(7);
        pc::keyboard().push(pc::key::Esc);
    });
    ColourScreen();
    EXPECT_EQ(pointer_row.substr(10, 1), "\x10") << "the fourth pair is pointed at again";
    EXPECT_EQ(first_row.substr(10, 1), " ");
}

TEST_F(ColourScreenTest, SaveToDiskCreatesTheFileOnceThenSavesQuietly) {
    Colour({pc::key::Right, pc::key::F2});
    std::vector<int> expected = Defaults();
    expected[0] = 8;
    EXPECT_EQ(Read("TAVERO.CON"), Record(expected));
    EXPECT_EQ(PendingStatus, StatusConfigurationCreated);
    // Cleared so that a status set by the second save could not be mistaken for the first one's.
    PendingStatus = 0;
    // The second visit starts from the colours already saved: foreground 8 stays and the
    // background goes from 0 to 1, so the file must hold both changes.
    Colour({pc::key::CtrlRight, pc::key::F2});
    expected[1] = 1;
    EXPECT_EQ(Read("TAVERO.CON"), Record(expected));
    EXPECT_EQ(PendingStatus, 0) << "a save over the file shows nothing";
    // The saved file is what the next start reads.
    std::memcpy(ColourSet, DefaultColours, sizeof ColourSet);
    EXPECT_EQ(LoadReturns(), "");
    EXPECT_EQ(Colours(), expected);
}

TEST_F(ColourScreenTest, AFailedSaveIsPendingAndTheColoursApplyAllTheSame) {
    struct Case {
        const char* path;
        std::uint16_t status;
    } cases[] = {{"NODIR\\TAVERO.CON", StatusBadDirectoryName}, {"CONDIR", 5}, {"RO.CON", 5}};
    std::filesystem::create_directory("CONDIR");
    // A file marked read-only stays as it is, whoever runs the viewer.
    Write("RO.CON", Record(kCustom));
    ASSERT_EQ(::chmod("RO.CON", 0444), 0);
    for (const Case& c : cases) {
        std::snprintf(ConfigPath, sizeof ConfigPath, "%s", c.path);
        PendingStatus = 0;
        // Without this each case would start from the last one's result, and Right would give 9
        // and then 10 instead of 8.
        std::memcpy(ColourSet, DefaultColours, sizeof ColourSet);
        Colour({pc::key::Right, pc::key::F2});
        EXPECT_EQ(PendingStatus, c.status) << c.path;
        EXPECT_EQ(ColourSet[0].Foreground, 8) << c.path;
        EXPECT_EQ(StatusArea.Foreground, 8) << c.path;
    }
    EXPECT_EQ(Read("RO.CON"), Record(kCustom));
}

}  // namespace
