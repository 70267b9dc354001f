// The command line: switches found anywhere in upper-cased arguments, the
// later argument winning, /TERM stopping the reading, agenda names.
#include "support/morvane/fixture.h"
#include "tests/support/case_names.h"

namespace {

using coretest::CoreTest;

// Rows are filled by position, and most of the fields are plain ints, so swapping two of them
// still compiles and only fails in the checks.
struct SwitchCase {
    const char* title;
    std::vector<std::string> args;
    const char* com;
    // The first three go by port. COM1 and COM3 expect irq 0x10 and vector 0x0C, COM2 and COM4
    // expect 0x08 and 0x0B; irq is a single bit (0x10 is 1 << 4), not a line number.
    int base, irq, vector, number;
    // One switch sets both: 1 and 30 by default, 3 and 90 after /SLOW, 4 and 300 after /SNAIL.
    int speed, timeout;
    const char* params;
    int teach, pulse, incdir;
    const char* item;
    // Index in argv of the argument that holds /TERM. The program name takes index 0, so 0 can
    // mean that none was given; {"/COM2", "/TERM"} gives 2.
    int term_at;
};
// Cases print as their titles in test lists and failure messages.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.title; }

// Each row states every global, the untouched ones at their defaults, so a switch that changes
// more than it should fails too.
const SwitchCase kCases[] = {
    {"no arguments", {}, "COM1", 0x3F8, 0x10, 0x0C, 1, 1, 30, "19200N81", 0, 0, 0, "AGENDA.1", 0},
    {"two switches in one lower-case argument",
     {"/com2/slow"},
     "COM2",
     0x2F8,
     0x08,
     0x0B,
     2,
     3,
     90,
     "19200N81",
     0,
     0,
     0,
     "AGENDA.1",
     0},
    {"the later port wins",
     {"/COM2", "/COM3"},
     "COM3",
     0x3E8,
     0x10,
     0x0C,
     3,
     1,
     30,
     "19200N81",
     0,
     0,
     0,
     "AGENDA.1",
     0},
    {"COM4 shares COM2's interrupt",
     {"/COM4"},
     "COM4",
     0x2E8,
     0x08,
     0x0B,
     4,
     1,
     30,
     "19200N81",
     0,
     0,
     0,
     "AGENDA.1",
     0},
    {"medium and snail, the later wins",
     {"/MED", "/snail"},
     "COM1",
     0x3F8,
     0x10,
     0x0C,
     1,
     4,
     300,
     "19200N81",
     0,
     0,
     0,
     "AGENDA.1",
     0},
    {"E71, teach, pulse, incdir",
     {"/e71", "/TEACH/PULSE", "/incdir"},
     "COM1",
     0x3F8,
     0x10,
     0x0C,
     1,
     1,
     30,
     "19200E71",
     1,
     1,
     1,
     "AGENDA.1",
     0},
    {"a DOS path agenda becomes upper case",
     {"c:\\jobs\\week.1"},
     "COM1",
     0x3F8,
     0x10,
     0x0C,
     1,
     1,
     30,
     "19200N81",
     0,
     0,
     0,
     "C:\\JOBS\\WEEK.1",
     0},
    {"a name containing .1 counts", {"my.12"}, "COM1", 0x3F8, 0x10, 0x0C, 1, 1, 30, "19200N81", 0, 0, 0, "MY.12", 0},
    {"a switch after /TERM is never read",
     {"/TERM", "/COM2"},
     "COM1",
     0x3F8,
     0x10,
     0x0C,
     1,
     1,
     30,
     "19200N81",
     0,
     0,
     0,
     "AGENDA.1",
     1},
    {"a switch before /TERM applies",
     {"/COM2", "/TERM"},
     "COM2",
     0x2F8,
     0x08,
     0x0B,
     2,
     1,
     30,
     "19200N81",
     0,
     0,
     0,
     "AGENDA.1",
     2},
    {"in /TERM's own argument, earlier tests apply and later ones do not",
     {"/COM3/INCDIR/TERM/X.1"},
     "COM3",
     0x3E8,
     0x10,
     0x0C,
     3,
     1,
     30,
     "19200N81",
     0,
     0,
     0,
     "AGENDA.1",
     1},
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one CoreTest already has.
class Switches : public CoreTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(Switches, SetTheGlobals) {
    const SwitchCase& c = GetParam();
    std::vector<std::string> storage{"morvane"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once storage is complete, since a later insertion could move the
    // strings they point into.
    for (std::string& s : storage) argv.push_back(s.data());
    SwitchResult r = ParseSwitches(static_cast<int>(argv.size()), argv.data());
    EXPECT_STREQ(com_str, c.com);
    EXPECT_EQ(IOadrs, c.base);
    EXPECT_EQ(irqm, c.irq);
    EXPECT_EQ(vctrn, c.vector);
    EXPECT_EQ(szCom, c.number);
    EXPECT_EQ(Speed, c.speed);
    EXPECT_EQ(szTIMEOUT, c.timeout);
    EXPECT_STREQ(params, c.params);
    EXPECT_EQ(Interact, c.teach);
    EXPECT_EQ(Pulse, c.pulse);
    EXPECT_EQ(IncludeDir, c.incdir);
    EXPECT_STREQ(ItemFile, c.item);
    EXPECT_EQ(r.term_at, c.term_at);
    // Every agenda name in the table fits ItemFile, so none is handed back as a long one.
    EXPECT_TRUE(r.long_agenda.empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Switches, ::testing::ValuesIn(kCases), testsupport::TitleName{});

// The argument as typed, what ItemFile then holds, and what AgendaName() returns.
struct LongNameCase {
    std::string given, shown, opened;
};

TEST_F(CoreTest, AnAgendaNameTooLongForItemFileIsUsedWholeAndShownByItsEnd) {
    // ItemFile keeps the last 15 characters: C:\JOBS\WEEKLY.1 has 16, so only its leading C is
    // lost. The third name runs after two long ones, so it also shows that AgendaName() does not
    // keep an earlier one.
    const LongNameCase cases[] = {
        {"c:\\jobs\\weekly.1", ":\\JOBS\\WEEKLY.1", "C:\\JOBS\\WEEKLY.1"},
        {"/home/user/agendas/weekly.1", "GENDAS/WEEKLY.1", "/HOME/USER/AGENDAS/WEEKLY.1"},
        {"abcdefghijkl.1x", "ABCDEFGHIJKL.1X", "ABCDEFGHIJKL.1X"},  // 15: the most that fits
    };
    for (const LongNameCase& c : cases) {
        SCOPED_TRACE(c.given);
        std::vector<std::string> storage{"morvane", c.given};
        std::vector<char*> argv{storage[0].data(), storage[1].data()};
        SwitchResult r = ParseSwitches(2, argv.data());
        SetAgendaName(r.long_agenda);
        EXPECT_STREQ(ItemFile, c.shown.c_str());
        EXPECT_STREQ(AgendaName(), c.opened.c_str());
    }
}

// Both names come in one command line: the long one must not linger in long_agenda once b.1 is
// read, or AgendaName() would still return it.
TEST_F(CoreTest, AShortAgendaAfterALongOneReplacesIt) {
    std::vector<std::string> storage{"morvane", "/a/very/long/path/weekly.1", "b.1"};
    std::vector<char*> argv{storage[0].data(), storage[1].data(), storage[2].data()};
    SwitchResult r = ParseSwitches(3, argv.data());
    SetAgendaName(r.long_agenda);
    EXPECT_STREQ(AgendaName(), "B.1");
}

}  // namespace
