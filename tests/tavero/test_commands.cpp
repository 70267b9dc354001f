// Select, Find, Next, Write and Close on a small archive: selections and
// their undo, searches from both screens with the remaining-directories
// question, and the output log's records, appends, replaces and failures.
#include "tests/tavero/test_lists_fixture.h"

#include <filesystem>

namespace {

using uitest::Dir;
using uitest::File;
using uitest::ListFixture;

class CommandTest : public ListFixture {
protected:
    // Queues keys (BIOS codes) and typed texts for a command to read.
    static void Keys(std::initializer_list<std::uint16_t> codes) {
        for (std::uint16_t c : codes) pc::keyboard().push(c);
    }
    static void Type(const std::string& text) {
        for (unsigned char c : text) pc::keyboard().push(pc::char_key(c));
    }
    static void TypeLine(const std::string& text) {
        Type(text);
        Keys({pc::key::Enter});
    }
    // Makes the directory at `index` of the directory view the shown one.
    void Show(int index) {
        BuildDirectoryView();
        MoveView(&DirectoryView, index);
        ASSERT_EQ(ShowDirectory(static_cast<DirEntry*>(DirectoryView.Current), 0), 0);
        PendingStatus = 0;
    }
    static const char* CurrentDir() { return static_cast<const DirEntry*>(DirectoryView.Current)->Name; }
    static const char* CurrentFile() { return static_cast<const FileEntry*>(FileView.Current)->Name; }
};

// ---------------------------------------------------------------- select

std::vector<Dir> DatedDirs() {
    return {{"old/", {{"OLD.ZIP", "900101", "old"}}},
            {"new/", {{"NEW.ZIP", "920505", "new"}}},
            {"mixed/", {{"M90.ZIP", "900303", "x"}, {"M92.ZIP", "920202", "y"}, {"M93.ZIP", "930101", "z"}}}};
}

TEST_F(CommandTest, SelectFromTheDirectoryListHidesOlderAndUndoesAnEmptyResult) {
    Open(DatedDirs());
    struct Case {
        const char* name;
        std::string typed;
        std::uint16_t last;  // the key that ends the prompt
        std::uint16_t status;
        const char* selection;
        int count;
    } cases[] = {
        {"92 keeps two", "92", pc::key::Enter, 0, "92", 2},
        {"later than all", "99", pc::key::Enter, StatusNoDirectories, "92", 2},
        {"esc", "8", pc::key::Esc, StatusCanceled, "92", 2},
        {"a full date", "920505", pc::key::Enter, 0, "920505", 2},
        {"only 1993", "93", pc::key::Enter, 0, "93", 1},
        {"empty selects all", "", pc::key::Enter, 0, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Type(c.typed);
        Keys({c.last});
        PendingStatus = 0;
        SelectCommand(FromDirectoryList);
        EXPECT_EQ(PendingStatus, c.status);
        EXPECT_STREQ(DateSelection, c.selection);
        EXPECT_EQ(SelectedDirectoryCount, c.count);
    }
}

TEST_F(CommandTest, TheStatusLineShowsTheSelection) {
    Open(DatedDirs());
    std::string with, without;
    Step(pc::key::F2);
    StepText("92");
    Step(pc::key::Enter);
    Step(pc::key::F2, [&] { with = Trim(Row(1)); });
    Step(pc::key::Enter);
    Look([&] { without = Trim(Row(1)); });
    DirectoryListLoop();
    EXPECT_EQ(with, "    TAVERO 2.2                  Count: 2      Current: 1      Select: 92");
    EXPECT_EQ(without, "    TAVERO 2.2                  Count: 3      Current: 1");
}

TEST_F(CommandTest, SelectFromTheFileListKeepsTheShownDirectoryHighlighted) {
    Open(DatedDirs());
    Show(2);  // mixed/
    TypeLine("92");
    SelectCommand(FromFileList);
    EXPECT_EQ(PendingStatus, 0);
    EXPECT_EQ(SelectedFileCount, 2);
    EXPECT_STREQ(CurrentFile(), "M92.ZIP");
    EXPECT_EQ(SelectedDirectoryCount, 2);
    EXPECT_STREQ(CurrentDir(), "SimTel/msdos/mixed/");
    EXPECT_EQ(DirectoryView.Index, 1);

    TypeLine("94");
    SelectCommand(FromFileList);
    EXPECT_EQ(PendingStatus, StatusNoFiles);
    EXPECT_STREQ(DateSelection, "92");
    EXPECT_EQ(SelectedFileCount, 2);
    EXPECT_STREQ(CurrentDir(), "SimTel/msdos/mixed/");
}

// ------------------------------------------------------------ find, next

std::vector<Dir> SearchDirs() {
    return {{"a/",
             {{"ONE.TXT", "920101", "nothing"},
              {"TWO.TXT", "920101", "plain"},
              {"THREE.TXT", "920101", "has the NeEdLe in it"},
              {"FOUR.TXT", "920101", "plain"}}},
            {"b/", {{"B1.TXT", "910101", "plain"}}},
            {"c/", {{"C1.TXT", "910101", "plain"}}},
            {"d/", {{"D1.TXT", "910101", "plain"}, {"needle.zip", "910101", "by its name"}}},
            {"e/", {{"E1.TXT", "920101", "plain"}}}};
}

TEST_F(CommandTest, FindMatchesNamesAndDescriptionsInAnyCaseOnly) {
    Open({{"z/",
           {{"CMOS14.ZiP", "920817", "Saves CMOS", "5965"},
            {"ROM2.ARC", "900131", "makes a zIP of the ROM", "20497"}}}});
    struct Case {
        const char* text;
        std::uint16_t status;
        int index;  // of the match in the file view
    } cases[] = {
        {"ZIP", 0, 0},
        {"zip of", 0, 1},
        {"RoM2", 0, 1},
        {"5965", StatusNotFound, -1},    // size column
        {"920817", StatusNotFound, -1},  // date column
        {"8", StatusNotFound, -1},       // type column
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FreeShownFiles();
        BuildDirectoryView();
        PendingStatus = 0;
        TypeLine(c.text);
        FindCommand(FromDirectoryList);
        EXPECT_EQ(PendingStatus, c.status);
        if (c.index >= 0) {
            ASSERT_NE(ShownFiles, nullptr);
            DrawView(&FileView);
            EXPECT_EQ(FileView.Index, c.index);
        } else {
            EXPECT_EQ(ShownFiles, nullptr);
        }
    }
}

// Find looks at what the fields show, whatever the bytes of the list: a
// match across a quote (quotes leave the field), a match on the blank a
// CR or NUL reads as, and a match lying across the point where a large
// directory's bytes are read in two pieces.
TEST_F(CommandTest, FindSeesTheFieldsNotTheBytesOfTheList) {
    const std::string needle = "boundaryneedle";
    const std::size_t piece = 1 << 18;
    // A first directory large enough to be read in pieces, whose one
    // matching file has the needle across the first piece's end: fillers
    // of one name length whose descriptions (1 to 40 characters) and the
    // match's padding (0 to 32) add up to put the needle there.
    auto line_length = [](const File& f) { return ListLine(Dir{"big/", {}}, f).size(); };
    const std::size_t base = line_length(File{"F0000.ZIP", "920101", ""});
    const std::size_t before = line_length(File{"MATCH.ZIP", "920101", ""}) - 3;  // to the description
    const std::size_t target = piece - 5 - before;  // where the match's line starts, unpadded
    const std::size_t n = (target - 32 + base + 39) / (base + 40);
    std::size_t rest = target - n * base;
    const std::size_t pad = std::min<std::size_t>(32, rest - n);
    rest -= pad;
    std::vector<File> big;
    for (std::size_t i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%04u.ZIP", static_cast<unsigned>(i % 10000));
        big.push_back({name, "920101", std::string(rest / n + (i < rest % n ? 1 : 0), 'f')});
    }
    big.push_back({"MATCH.ZIP", "920101", std::string(pad, 'x') + needle});
    for (int i = 0; i < 50; ++i) big.push_back({"T" + std::to_string(i) + ".ZIP", "920101", "tail"});
    Open({{"big/", big},
          {"q/", {{"Q.ZIP", "920101", "SUPER\"DISK"}}},
          {"cr/", {{"C.ZIP", "920101", std::string("A\rB")}}},
          {"nul/", {{"N.ZIP", "920101", std::string("C\0D", 3)}}}});
    struct Case {
        std::string text;
        const char* dir;
        const char* file;
    } cases[] = {
        {needle, "big/", "MATCH.ZIP"},
        {"perdi", "q/", "Q.ZIP"},
        {"a b", "cr/", "C.ZIP"},
        {"c d", "nul/", "N.ZIP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FreeShownFiles();
        BuildDirectoryView();
        PendingStatus = 0;
        TypeLine(c.text);
        FindCommand(FromDirectoryList);
        ASSERT_EQ(PendingStatus, 0);
        ASSERT_NE(ShownFiles, nullptr);
        DrawView(&FileView);
        EXPECT_STREQ(CurrentDir(), (std::string("SimTel/msdos/") + c.dir).c_str());
        EXPECT_STREQ(CurrentFile(), c.file);
    }
}

// Find reads the list in large blocks across directories and looks for
// the string in them before it reads any lines into entries: what it then
// finds, where it leaves the views and what the status line says are
// those of a look at one directory's files after another, wherever the
// string lies in the bytes.
TEST_F(CommandTest, FindAcrossDirectoriesStopsWhereTheFilesShowTheMatch) {
    const std::size_t block = 1 << 18;
    auto lines = [](const std::vector<Dir>& dirs) {
        std::string data;
        for (const Dir& d : dirs)
            for (const File& f : d.files) data += ListLine(d, f);
        return data;
    };
    // A first directory of fillers and one line whose description holds
    // "seamneedle" with its first character `shift` bytes after the first
    // block's end (before it when negative), then a directory after it.
    auto across_block = [&](long shift) {
        const std::string seam = lines({{"big/", {{"SEAM.ZIP", "920101", "xxxSeamNeedle"}}}});
        const std::size_t pad_line = lines({{"big/", {{"PAD.ZIP", "920101", ""}}}}).size();
        std::string data;
        while (data.size() + 2 * seam.size() + 400 < block)
            data += lines({{"big/", {{"F" + std::to_string(data.size()) + ".ZIP", "920101", std::string(100, 'f')}}}});
        // The padding line puts the match line where the needle lands.
        const std::size_t needle_at = block + shift;
        const std::size_t pad = needle_at - data.size() - pad_line - seam.find("SeamNeedle");
        data += lines({{"big/", {{"PAD.ZIP", "920101", std::string(pad, 'p')}}}}) + seam;
        EXPECT_EQ(data.find("SeamNeedle"), needle_at);
        return data + lines({{"after/", {{"A.ZIP", "920101", "seamneedle"}}}});
    };
    struct Case {
        const char* name;
        std::string data;
        const char* selection;
        const char* typed;
        const char* dir;  // of the match, nullptr for none
        const char* file;
        int index;  // of the match's directory in the directory view
    } cases[] = {
        {"on the last line, without a line end",
         lines({{"a/", {{"A.ZIP", "920101", "plain"}}}, {"b/", {{"B.ZIP", "920101", "plain"}}}}) +
             "\"SimTel/msdos/\",\"c/\",\"C.ZIP\",1,1,8,920101,\"Last\"",
         "", "LAST", "c/", "C.ZIP", 2},
        {"in any case", lines({{"a/", {{"A.ZIP", "920101", "plain"}}}, {"b/", {{"B.ZIP", "920101", "sOmE tExT"}}}}), "",
         "SoMe TeXt", "b/", "B.ZIP", 1},
        {"the needle ends the first block", across_block(-10), "", "seamneedle", "big/", "SEAM.ZIP", 0},
        {"the needle across the first block's end", across_block(-4), "", "seamneedle", "big/", "SEAM.ZIP", 0},
        {"the needle just after the first block", across_block(0), "", "seamneedle", "big/", "SEAM.ZIP", 0},
        {"the line after the first block", across_block(120), "", "seamneedle", "big/", "SEAM.ZIP", 0},
        {"in a directory's name, then in a description",
         lines({{"needle/", {{"A.ZIP", "920101", "plain"}}}, {"z/", {{"Z.ZIP", "920101", "a needle"}}}}), "", "needle",
         "z/", "Z.ZIP", 1},
        {"in a size and a date, then in a name",
         lines({{"a/", {{"A.ZIP", "920101", "plain", "777777"}}},
                {"b/", {{"B.ZIP", "777777", "plain"}}},
                {"c/", {{"X777777.ZIP", "920101", "plain"}}}}),
         "", "777777", "c/", "X777777.ZIP", 2},
        {"in a file the selection leaves out, in a directory it hides, then shown",
         lines({{"a/", {{"A1.ZIP", "910101", "needle"}, {"A2.ZIP", "920202", "plain"}}},
                {"b/", {{"B.ZIP", "910101", "needle"}}},
                {"c/", {{"C1.ZIP", "930101", "plain"}, {"C2.ZIP", "920303", "needle"}}}}),
         "92", "needle", "c/", "C2.ZIP", 1},
        {"only where the selection hides it",
         lines({{"a/", {{"A.ZIP", "920101", "plain"}}},
                {"b/", {{"B.ZIP", "910101", "needle"}}},
                {"c/", {{"C.ZIP", "920101", "plain"}}},
                {"d/", {{"D.ZIP", "910101", "needle"}}}}),
         "92", "needle", nullptr, nullptr, 0},
        {"after a line longer than a block, in a directory of its own",
         lines({{"long/", {{"L.ZIP", "920101", std::string(block + 100, 'l') + "needle"}}},
                {"m/", {{"M.ZIP", "920101", "a needle"}}}}),
         "", "needle", "m/", "M.ZIP", 1},
        {"after a line longer than a block, in the same directory",
         lines({{"long/", {{"L.ZIP", "920101", std::string(block + 100, 'l')}, {"N.ZIP", "920101", "needle"}}}}), "",
         "needle", "long/", "N.ZIP", 0},
        {"nowhere", lines({{"a/", {{"A.ZIP", "920101", "plain"}}}, {"b/", {{"B.ZIP", "920101", "plain"}}}}), "",
         "needle", nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeShownFiles();
        OpenData(c.data);
        std::snprintf(DateSelection, sizeof DateSelection, "%s", c.selection);
        BuildDirectoryView();
        ShowStatus("before");
        PendingStatus = 0;
        TypeLine(c.typed);
        FindCommand(FromDirectoryList);
        if (!c.dir) {
            EXPECT_EQ(PendingStatus, StatusNotFound);
            EXPECT_EQ(ShownFiles, nullptr);
            EXPECT_EQ(DirectoryView.Index, 0);
            // The last directory searched stays on the status line.
            std::string last = static_cast<const DirEntry*>(FirstSelectedDirectory)->Name;
            for (const ListEntry* e = FirstSelectedDirectory; e; e = e->SelNext)
                last = static_cast<const DirEntry*>(e)->Name;
            EXPECT_EQ(Trim(Row(1)), "    Searching " + last);
            continue;
        }
        ASSERT_EQ(PendingStatus, 0);
        ASSERT_NE(ShownFiles, nullptr);
        DrawView(&FileView);
        EXPECT_STREQ(CurrentDir(), (std::string("SimTel/msdos/") + c.dir).c_str());
        EXPECT_STREQ(CurrentFile(), c.file);
        EXPECT_EQ(DirectoryView.Index, c.index);
        EXPECT_EQ(Trim(Row(1)), c.index == 0 ? "    before" : "    Searching SimTel/msdos/" + std::string(c.dir));
    }
    DateSelection[0] = '\0';
}

TEST_F(CommandTest, FindFromTheFileListMovesDownThenAsksForTheRemainingDirectories) {
    Open(SearchDirs());
    Show(0);
    ASSERT_STREQ(CurrentFile(), "ONE.TXT");
    TypeLine("needle");
    FindCommand(FromFileList);
    EXPECT_EQ(PendingStatus, 0);
    EXPECT_EQ(FileView.PendingMove, 2);
    DrawView(&FileView);
    EXPECT_STREQ(CurrentFile(), "THREE.TXT");
    EXPECT_TRUE(Lit(3));

    // No match further down: the question, and N ends the search.
    std::string question;
    clock_.at(clock_.now() + 1, [&] {
        question = Row(25);
        pc::keyboard().push(pc::char_key('n'));
    });
    NextCommand(FromFileList);
    EXPECT_EQ(question.substr(0, 36), "Search remaining directories (N/Y)? ");
    EXPECT_EQ(PendingStatus, StatusNotFound);
    EXPECT_STREQ(CurrentFile(), "THREE.TXT");
    EXPECT_STREQ(CurrentDir(), "SimTel/msdos/a/");

    // Esc at the question also ends it with "not found".
    Keys({pc::key::Esc});
    PendingStatus = 0;
    NextCommand(FromFileList);
    EXPECT_EQ(PendingStatus, StatusNotFound);

    // Y goes on through the following directories to d/.
    Keys({pc::char_key('Y')});
    PendingStatus = 0;
    NextCommand(FromFileList);
    EXPECT_EQ(PendingStatus, 0);
    EXPECT_STREQ(CurrentDir(), "SimTel/msdos/d/");
    EXPECT_EQ(DirectoryView.Index, 3);
    DrawView(&FileView);
    EXPECT_STREQ(CurrentFile(), "needle.zip");
    EXPECT_EQ(FileView.Index, 1);

    // The last match: on to e/ without a match and no directory after it.
    Keys({pc::char_key('y')});
    PendingStatus = 0;
    NextCommand(FromFileList);
    EXPECT_EQ(PendingStatus, StatusNotFound);
    EXPECT_STREQ(CurrentDir(), "SimTel/msdos/d/");
    EXPECT_STREQ(CurrentFile(), "needle.zip");
}

TEST_F(CommandTest, FindFromTheDirectoryListOpensTheDirectoryOfTheMatch) {
    std::vector<Dir> dirs = SearchDirs();
    dirs[0].files[2].description = "no match";
    Open(dirs);
    std::string status, row2;
    bool lit = false;
    Step(pc::key::F5);
    StepText("NEEDLE");
    Step(pc::key::Enter);
    Step(pc::key::Esc, [&] {
        status = Trim(Row(1));
        row2 = ListRow(2);
        lit = Lit(2);
    });
    Look([&] {});
    DirectoryListLoop();
    EXPECT_EQ(status, "    SimTel/msdos/d/             Count: 2      Current: 2");
    EXPECT_EQ(row2.substr(0, 12), " needle.zip ");
    EXPECT_TRUE(lit);
    EXPECT_EQ(DirectoryView.Index, 3);
    EXPECT_TRUE(Lit(4));  // back on the directory list: d/ highlighted
    EXPECT_STREQ(SearchString, "needle");
}

TEST_F(CommandTest, NextBeforeFindAndAnEmptySearchText) {
    Open(SearchDirs());
    NextCommand(FromDirectoryList);
    EXPECT_EQ(PendingStatus, StatusNoSearchString);
    Keys({pc::key::Enter});
    PendingStatus = 0;
    FindCommand(FromDirectoryList);
    EXPECT_EQ(PendingStatus, StatusCanceled);
    Keys({pc::char_key('x'), pc::key::Esc});
    PendingStatus = 0;
    FindCommand(FromDirectoryList);
    EXPECT_EQ(PendingStatus, StatusCanceled);
    EXPECT_STREQ(SearchString, "");
}

TEST_F(CommandTest, EscDuringASearchCancelsItAndLeavesTheViewsAlone) {
    std::vector<Dir> dirs = SearchDirs();
    dirs[0].files[2].description = "no match";
    Open(dirs);
    Show(0);
    FileView.PendingMove = 1;
    DrawView(&FileView);
    std::string before = pc::screen().dump_text();
    FileEntry* shown = ShownFiles;
    TypeLine("needle");
    Keys({pc::char_key('y'), pc::key::Esc});
    FindCommand(FromFileList);
    EXPECT_EQ(PendingStatus, StatusCanceled);
    EXPECT_EQ(ShownFiles, shown);
    EXPECT_STREQ(CurrentDir(), "SimTel/msdos/a/");
    EXPECT_STREQ(CurrentFile(), "TWO.TXT");
    // Only the status and legend lines changed; the screen loop redraws them.
    std::string after = pc::screen().dump_text();
    auto lines = [](const std::string& s) {
        std::vector<std::string> v;
        size_t p = 0;
        for (size_t q; (q = s.find('\n', p)) != std::string::npos; p = q + 1) v.push_back(s.substr(p, q - p));
        return v;
    };
    auto b = lines(before), a = lines(after);
    ASSERT_EQ(a.size(), b.size());
    for (size_t r = 1; r < a.size(); ++r) {
        if (r == 23) continue;
        EXPECT_EQ(a[r], b[r]) << "row " << r + 1;
    }
}

// ---------------------------------------------------------- write, close

const std::string kCmosLine = "CMOS14.ZIP      5965  8  920817  Saves CMOS" + std::string(36, ' ');
const std::string kRomLine = "ROM2.ARC       20497  8  900131  Save AT" + std::string(39, ' ');

std::vector<Dir> LogDirs() {
    return {{"at/", {{"CMOS14.ZIP", "920817", "Saves CMOS", "5965"}, {"ROM2.ARC", "900131", "Save AT", "20497"}}}};
}

std::string Record(const std::string& line) { return "SimTel/msdos/at/\r\n" + line + "\r\n\r\n"; }

TEST_F(CommandTest, WriteCreatesTheLogAndAppendsWithoutAsking) {
    Open(LogDirs());
    Show(0);
    TypeLine("out.log");
    WriteCommand();
    EXPECT_EQ(PendingStatus, StatusRecordWritten);
    ASSERT_NE(OutputLog, nullptr);
    EXPECT_STREQ(OutputLogName, "OUT.LOG");
    ViewKey(&FileView, KeyDown);
    WriteCommand();
    ViewKey(&FileView, KeyUp);
    WriteCommand();
    EXPECT_EQ(PendingStatus, StatusRecordWritten);
    EXPECT_FALSE(KeyWaiting());
    CloseLog();
    EXPECT_EQ(PendingStatus, StatusLogClosed);
    EXPECT_EQ(OutputLog, nullptr);
    std::string log = Read("OUT.LOG");
    EXPECT_EQ(log, Record(kCmosLine) + Record(kRomLine) + Record(kCmosLine));
    int lines = 0;
    for (char c : log) lines += c == '\n';
    EXPECT_EQ(lines, 9);
}

TEST_F(CommandTest, WriteOnAnExistingLogAppendsOrReplaces) {
    Open(LogDirs());
    Show(0);
    struct Case {
        std::uint16_t answer;
        std::uint16_t status;
        std::string log;  // afterwards, with "old\r\n" there before
    } cases[] = {
        {pc::char_key('y'), StatusRecordWritten, "old\r\n" + Record(kCmosLine)},
        {pc::char_key('N'), StatusRecordWritten, Record(kCmosLine)},
        {pc::key::Esc, StatusCanceled, "old\r\n"},
        {pc::char_key('q'), StatusCanceled, "old\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        std::ofstream("OLD.LOG", std::ios::binary) << "old\r\n";
        std::string question;
        TypeLine("old.log");
        clock_.at(clock_.now() + 1, [&] {
            question = Trim(Row(25));
            pc::keyboard().push(c.answer);
        });
        PendingStatus = 0;
        WriteCommand();
        EXPECT_EQ(question, "Append to existing log file (N/Y)?");
        EXPECT_EQ(PendingStatus, c.status);
        CloseLog();
        EXPECT_EQ(Read("OLD.LOG"), c.log);
    }
}

TEST_F(CommandTest, CloseThenWriteAsksForANameAgain) {
    Open(LogDirs());
    Show(0);
    CloseLog();  // nothing open: no message
    EXPECT_EQ(PendingStatus, 0);
    TypeLine("first.log");
    WriteCommand();
    CloseLog();
    std::string prompt;
    clock_.at(clock_.now() + 1, [&] {
        prompt = Row(25).substr(0, 22);
        pc::keyboard().push(pc::key::Esc);
    });
    WriteCommand();
    EXPECT_EQ(prompt, "Output log file name: ");
    EXPECT_EQ(PendingStatus, StatusCanceled);
    EXPECT_EQ(OutputLog, nullptr);
    EXPECT_EQ(Read("FIRST.LOG"), Record(kCmosLine));
}

TEST_F(CommandTest, ALogThatCannotBeOpenedLeavesNoLogOpen) {
    Open(LogDirs());
    Show(0);
    std::filesystem::create_directory("LOGS");
    std::ofstream("PLAIN", std::ios::binary) << "x";
    struct Case {
        const char* name;
        std::vector<std::uint16_t> answer;
        std::uint16_t status;
    } cases[] = {
        {"NOSUCH\\OUT.LOG", {}, StatusBadDirectoryName},
        {"PLAIN\\OUT.LOG", {}, StatusBadDirectoryName},
        {"LOGS", {pc::char_key('y')}, 5},  // a directory: access denied
        {"LOGS", {pc::char_key('n')}, 5},
        {"PIPE", {pc::char_key('y')}, 5},  // a FIFO nobody reads: refused, never waited on
        {"PIPE", {pc::char_key('n')}, 5},
    };
    ASSERT_EQ(::mkfifo("PIPE", 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypeLine(c.name);
        for (std::uint16_t k : c.answer) pc::keyboard().push(k);
        PendingStatus = 0;
        WriteCommand();
        EXPECT_EQ(PendingStatus, c.status);
        EXPECT_EQ(OutputLog, nullptr);
        EXPECT_STREQ(StatusText(PendingStatus), c.status == 5 ? "Access denied" : "Invalid directory name");
    }
    EXPECT_FALSE(std::filesystem::exists("NOSUCH"));
}

TEST_F(CommandTest, AWriteThatFailsOnAFullDiskIsReported) {
    // Records wait in the log's buffer; the failure shows when it is
    // written out, here at Close, and the log is closed all the same.
    Open(LogDirs());
    Show(0);
    TypeLine("/dev/full");
    Keys({pc::char_key('y')});
    WriteCommand();
    ASSERT_EQ(PendingStatus, StatusRecordWritten);
    CloseLog();
    EXPECT_EQ(PendingStatus, 523);
    EXPECT_STREQ(StatusText(PendingStatus), "Insufficient disk space");
    EXPECT_EQ(OutputLog, nullptr);
    PendingStatus = 0;
    CloseLog();
    EXPECT_EQ(PendingStatus, 0);
}

TEST_F(CommandTest, WriteWithNoFileShownRaisesNoFilesSelected) {
    Open(LogDirs());
    BuildDirectoryView();
    WriteCommand();
    EXPECT_EQ(PendingStatus, StatusNoFiles);
    EXPECT_FALSE(KeyWaiting());
    EXPECT_EQ(OutputLog, nullptr);
}

}  // namespace
