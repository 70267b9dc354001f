// COMMANDS.MRV as the command menu reads it: every line in order with its
// line break, 19 at most, and a defined outcome for long lines, NUL bytes,
// binary junk, a missing last line break and a file of thousands of lines.
#include <cstdio>
#include <string>
#include <vector>

#include "morvane/terminal/term.h"
#include "support/case_names.h"
#include "support/morvane/terminal_fixture.h"

namespace {

using coretest::WriteFile;

// The entries FavStr holds, up to its null pointer.
std::vector<std::string> Entries() {
    std::vector<std::string> out;
    // The slot number is tested before the pointer, so a list with no null in it does not lead
    // past the array.
    for (int i = 0; i < kFavouriteSlots && FavStr[i]; ++i) out.emplace_back(FavStr[i]);
    return out;
}

// The file is held as a std::string so that it can contain NUL bytes.
struct FileCase {
    const char* title;
    std::string bytes;
    std::vector<std::string> entries;
};
// Makes a failing case print its title instead of its raw bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.title; }

std::string Chars(int n, char ch) { return std::string(static_cast<std::size_t>(n), ch); }

// 5000 numbered lines.
std::string ManyLines() {
    std::string s;
    for (int i = 1; i <= 5000; ++i) s += "echo " + std::to_string(i) + "\n";
    return s;
}
// Numbers start at 1 as in ManyLines, so the result equals the first n lines of that file.
std::vector<std::string> FirstNumbered(int n) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back("echo " + std::to_string(i) + "\n");
    return v;
}

const FileCase kFiles[] = {
    {"every line in order with its line break", "ls -l\npwd\n\nwho\n", {"ls -l\n", "pwd\n", "\n", "who\n"}},
    {"CR LF is one line break", "ls\r\npwd\r\n", {"ls\n", "pwd\n"}},
    {"a lone CR stays in its line", "a\rb\n", {"a\rb\n"}},
    {"a last line without a line break is taken as it is", "ls\npwd", {"ls\n", "pwd"}},
    {"an empty file gives no entry", "", {}},
    {"Ctrl-Z ends the file", "ls\n\x1apwd\n", {"ls\n"}},
    {"a line of 119 characters is taken", Chars(119, 'x') + "\nls\n", {Chars(119, 'x') + "\n", "ls\n"}},
    {"a longer line is left out and the next is read", Chars(120, 'x') + "\n" + Chars(5000, 'y') + "\nls\n", {"ls\n"}},
    {"a line holding a NUL byte is left out", std::string("rm x\0y\nls\n", 10), {"ls\n"}},
    {"binary junk is kept as written",
     "\x80\xff\x1b[2J\x07\x01\n\xc4\xb3\n",
     {"\x80\xff\x1b[2J\x07\x01\n", "\xc4\xb3\n"}},
    {"only the first 19 lines of thousands", ManyLines(), FirstNumbered(19)},
};

class FavouritesMenu : public termtest::TerminalTest {};

class CommandsFile : public termtest::TerminalTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(CommandsFile, GivesTheEntriesItsRowSays) {
    const FileCase& c = GetParam();
    WriteFile("COMMANDS.MRV", c.bytes);
    // Binary mode hands CR and Ctrl-Z over unchanged on every platform, so their handling is the
    // reader's own.
    std::FILE* f = std::fopen("COMMANDS.MRV", "rb");
    ASSERT_NE(f, nullptr);
    ReadFavourites(f);
    // The position has to be taken before the file is closed.
    const long at = std::ftell(f);
    std::fclose(f);
    EXPECT_EQ(Entries(), c.entries);
    // The null comes directly after the last entry; with 19 entries that is FavStr[19], so the
    // array needs at least 20 slots.
    EXPECT_EQ(FavStr[c.entries.size()], nullptr);
    if (c.entries.size() == 19) {
        EXPECT_LT(at, 19 * 10) << "the lines after the 19th are not read";
    }
}

INSTANTIATE_TEST_SUITE_P(Favourites, CommandsFile, ::testing::ValuesIn(kFiles), testsupport::TitleName{});

TEST_F(FavouritesMenu, ReadingAgainReplacesTheEntriesOfTheLastReading) {
    // Each file is shorter than the one before, so an entry that was not cleared would show up
    // after the new ones.
    for (const char* text : {"one\ntwo\nthree\n", "four\n", ""}) {
        WriteFile("COMMANDS.MRV", text);
        std::FILE* f = std::fopen("COMMANDS.MRV", "rb");
        ReadFavourites(f);
        std::fclose(f);
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{});
    EXPECT_EQ(FavStr[0], nullptr);
}

TEST_F(FavouritesMenu, TheMenuOffersJunkAndTheNineteenthLineAndSendsThemAsRead) {
    std::string file = "\x80\xff\x1b[2J\x07\n";
    for (int i = 2; i <= 40; ++i) file += "cmd" + std::to_string(i) + "\n";
    WriteFile("COMMANDS.MRV", file);
    termtest::State menu;
    KeysAt(100, {pc::key::Left});
    // Looks between the Left at 100 ms and the Enter at 200 ms, while the menu is up.
    clock.at(clock.now() + 150, [&] { menu = Now(); });
    // The keys come 10 ms apart: Enter sends the first entry, Left opens the menu again, End and
    // Enter send the last, and Alt-Q at 240 ms leaves the loop.
    KeysAt(200, {pc::key::Enter, pc::key::Left, pc::key::End, pc::key::Enter, pc::key::AltQ});
    // Runs until Alt-Q is read, so all keys and the look at the screen are scheduled before it.
    GoToTerminal(0);
    // Each choice sends the line with its own line break and then a CR, hence "\n\r" twice.
    EXPECT_EQ(Sent(), "\x80\xff\x1b[2J\x07\n\rcmd19\n\r");
    // The junk line shows as its characters, up to its line break; no
    // sequence in it acts on the screen.
    EXPECT_TRUE(termtest::ShowsIn(menu, termtest::At(3, 11, " \x80\xff\x1b[2J\x07 ", 0x1E)));
    EXPECT_TRUE(termtest::ShowsIn(menu, termtest::At(4, 11, " cmd2 ", 0x2F)));
}

}  // namespace
