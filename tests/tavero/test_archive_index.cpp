// The index file beside the data file: built from the list byte for byte,
// checked at every start, rebuilt on request, and the directory files
// loaded through its offsets.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "tavero/archive_internal.h"

namespace {

const char* kRowFile = "SIMIBM.IDX";
const char* kIndexFile = "SIMIBM.X";

// Little-endian bytes of a number.
std::string Le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The header the index must carry for a file: magic, packed DOS time and
// date of its modification time in local time, and its size.
std::string HeaderFor(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0);
    struct tm tm {};
    localtime_r(&st.st_mtime, &tm);
    auto time = static_cast<std::uint32_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
    auto date = static_cast<std::uint32_t>((tm.tm_year + 1900 - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
    return "TAVERO01" + Le(time, 2) + Le(date, 2) + Le(static_cast<std::uint32_t>(st.st_size), 4);
}

// One 38-byte index record.
std::string Record(const std::string& name, const std::string& newest, std::uint32_t offset, int count) {
    std::string r = name + std::string(25 - name.size(), '\0') + newest + std::string(7 - newest.size(), '\0');
    return r + Le(offset, 4) + Le(static_cast<std::uint32_t>(count), 2);
}

// A list line with a directory, name and date.
std::string Line(const std::string& dir, const std::string& name, const std::string& date,
                 const std::string& end = "\r\n") {
    return "\"SimTel/\",\"" + dir + "\",\"" + name + "\",1,100,8," + date + ",\"about " + name + "\"" + end;
}

// The directory list as (name, newest, offset, count) texts.
std::vector<std::string> Directories() {
    std::vector<std::string> out;
    for (DirEntry* d = FirstDirectory; d; d = d->Next)
        out.push_back(std::string(d->Name) + "|" + d->Newest + "|" + std::to_string(d->Offset) + "|" +
                      std::to_string(d->Count));
    return out;
}

// The names of a directory's files, loaded through the index.
std::vector<std::string> FileNames(const DirEntry* d) {
    FileEntry* first = nullptr;
    EXPECT_EQ(LoadDirectoryFiles(d, &first), 0);
    std::vector<std::string> names;
    for (FileEntry* f = first; f; f = f->Next) names.push_back(f->Name);
    FreeFiles(first);
    return names;
}

// The index a plain reading of `list` gives, one line at a time through
// ParseListLine: a line ends at LF with a CR before it belonging to the
// line end, a line that begins with Ctrl-Z ends the data, 254 characters
// are kept, a NUL reads as a blank; runs of the same directory name make
// the entries, at most 32767 lines each.
std::string ModelIndex(const std::string& list, const std::string& header) {
    struct Run {
        std::string name, newest;
        std::uint32_t offset;
        int count;
    };
    std::vector<Run> runs;
    for (size_t at = 0; at < list.size();) {
        size_t lf = list.find('\n', at);
        size_t next = lf == std::string::npos ? list.size() : lf + 1;
        std::string line = list.substr(at, (lf == std::string::npos ? list.size() : lf) - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '\x1a') break;
        line.resize(std::min<size_t>(line.size(), 254));
        std::replace(line.begin(), line.end(), '\0', ' ');
        FileEntry e{};
        ParseListLine(line.c_str(), &e);
        if (runs.empty() || runs.back().name != e.Directory || runs.back().count == 32767) {
            runs.push_back({e.Directory, e.Date, static_cast<std::uint32_t>(at), 1});
        } else {
            ++runs.back().count;
            if (runs.back().newest < e.Date) runs.back().newest = e.Date;
        }
        at = next;
    }
    std::string index = header;
    for (const Run& r : runs) index += Record(r.name, r.newest, r.offset, r.count);
    return index;
}

// A list of awkward lines from a seed: one directory written in several
// ways, names cut at 24 characters, quoted commas before the date, dates
// quoted, short, long, empty, holding a NUL, a CR or a byte over 127,
// lines that stop after the directory, lines over 254 characters, and
// every kind of line end; long enough to cross the read buffer many times
// (256 KiB).
std::string AwkwardList(unsigned seed, int lines) {
    using namespace std::string_literals;  // texts that hold a NUL
    static const std::string kDirectories[] = {
        "\"SimTel/msdos/\",\"a/\"",
        "SimTel/msdos/,a/",
        "\"SimTel/msdos/a/\",\"\"",
        "SimTel/\"msdos/\",a/",
        "\"SimTel/msdos/\",\"b/\"",
        "\"SimTel/msdos/\",\"A/\"",
        "\"SimTel/msdos/directory/\",\"sub1/\"",
        "\"SimTel/msdos/directory/\",\"sub2/\"",
        "\"SimTel/msdos/directory/s\",x",
        "\"a,b\",c",
        "\"SimTel/msdos/\",\"a/\"\"\"",
        "",
        "\"SimTel/\0msdos/\",a/"s,
    };
    static const char* const kMiddles[] = {
        "\"NAME.ZIP\",1,123,8,",
        "NAME.ZIP,1,123,8,",
        "\"A,B.ZIP\",1,5,\"7\",",
        "\"x\"\"y\",\"1,2\",5,8,",
        ",,,,",
        "\"N.ZIP\",1,5,\"8,9\",",
        "N\"A,M\"E.ZIP,1,2,8,",
        // Fields 3 to 6 that put the date more than 64 characters on.
        "\"A-NAME-FAR-LONGER-THAN-ANY-KEPT-NAME-AND-LONGER-STILL.ZIP\",1,123,8,",
        "\"N,A,M,E.ZIP\",1,1234567890123456789012345678901234567890123456789012345,8,",
        "\"A-NAME-OF-FIFTY-CHARACTERS-PUTS-THE-DATE-AT-64.ZIP\",1,123,8,",
    };
    static const std::string kDates[] = {
        "920101",
        "930615",
        "\"940101\"",
        "9201",
        "9201011",
        "\"92,01\"",
        "92\r01",
        "9\xe9"
        "0101",
        "",
        "\"9\"20101",
        "911231",
        "95\"0\"101",
        "92\0"
        "101"s,
    };
    static const char* const kEnds[] = {"\r\n", "\r\n", "\r\n", "\n", "\r\r\n", "\r"};
    std::mt19937 rnd(seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
    std::string list;
    int dir = 0, run = 0;
    for (int i = 0; i < lines; ++i) {
        if (run-- <= 0) {
            dir = pick(std::size(kDirectories));
            run = pick(8);
        }
        std::string line = kDirectories[dir];
        int shape = pick(20);
        if (shape == 0) {
            // The line stops after the directory.
        } else if (shape == 1) {
            line +=
                "," + std::string(static_cast<size_t>(240 + pick(30)), 'L') + ",1,2,8,920101,\"past the kept part\"";
        } else {
            line += ",";
            line += kMiddles[pick(std::size(kMiddles))];
            line += kDates[pick(std::size(kDates))];
            if (pick(4)) line += ",\"" + std::string(static_cast<size_t>(pick(shape == 2 ? 300 : 40)), 'd') + "\"";
        }
        line += kEnds[pick(std::size(kEnds))];
        list += line;
    }
    if (seed % 2) list += "\x1a\r\n" + Line("z/", "AFTER.ZIP", "990101");
    return list;
}

using ArchiveIndex = ArchiveFixture;

TEST_F(ArchiveIndex, TheBuildGivesThePlainLineByLineIndexOfAwkwardLists) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        Reset();
        std::string list = AwkwardList(seed, 20000);
        Write(kRowFile, list);
        FileRole role = ReadingData;
        ASSERT_EQ(StartArchive(&role), 0) << "seed " << seed;
        std::string model = ModelIndex(list, HeaderFor(kRowFile));
        ASSERT_GT(model.size(), 16u + 38u * 100u) << "seed " << seed << ": the list makes many entries";
        EXPECT_EQ(Read(kIndexFile), model) << "seed " << seed;
    }
}

// The build's workers against the lines read one by one: the same index
// byte for byte and the same build screen, for blocks of every size from a
// few bytes (every line and every directory meeting a block's edge
// somewhere) to the usual, one to four workers, lines far longer than a
// block and the bytes read past it, a run of more lines than a count
// holds, and a last line with or without its line end.
TEST_F(ArchiveIndex, TheWorkersBuildTheIndexTheLinesReadOneByOneBuild) {
    struct Settings {
        int workers, block;
    };
    const Settings kSettings[] = {{1, 7}, {2, 64}, {3, 255}, {4, 1000}, {2, 4097}, {3, 1 << 17}};
    struct ListCase {
        const char* title;
        std::string list;
    };
    const std::string far = std::string(9000, 'F');
    std::string overlong;
    for (int i = 0; i < 32769; ++i)
        overlong += i % 3 ? "a,b,N,1,2,8,9201" + std::to_string(i % 10) + "\r\n" : "\"a\",b,M\n";
    const ListCase kLists[] = {
        {"awkward lines", AwkwardList(3, 1500)},
        {"awkward lines, the data ended by Ctrl-Z", AwkwardList(4, 1500)},
        {"lines longer than a block", Line("a/", "ONE.ZIP", "920101") + "\"SimTel/\",a/,\"" + far +
                                          "\",1,2,8,930101\r\n" + Line("a/", "TWO.ZIP", "940101") + "x,y," + far +
                                          "\n" + far + "\r\n" + Line("b/", "END.ZIP", "950101", "")},
        {"a last line without its line end", AwkwardList(5, 700) + Line("q/", "LAST.ZIP", "990101", "")},
        {"a last line ending in CR alone", AwkwardList(6, 700) + Line("q/", "LAST.ZIP", "990101", "\r")},
        {"a run longer than a count", overlong},
    };
    using archive::ParallelBuild;
    // The settings go back as they were however the test ends.
    struct Restore {
        archive::ParallelBuildSettings saved;
        ~Restore() { ParallelBuild = saved; }
    } restore{ParallelBuild};
    for (const ListCase& c : kLists) {
        SCOPED_TRACE(c.title);
        Reset();
        Write(kRowFile, c.list);
        ParallelBuild.Workers = 0;
        FileRole role = ReadingData;
        ASSERT_EQ(StartArchive(&role), 0);
        const std::string one_by_one = Read(kIndexFile);
        const std::string screen = At(8, 10, 40) + "|" + At(10, 10, 40) + "|" + At(24, 3, 20);
        const std::vector<std::string> directories = Directories();
        EXPECT_EQ(one_by_one, ModelIndex(c.list, HeaderFor(kRowFile)));
        for (const Settings& s : kSettings) {
            if (s.block < 64 && c.list.size() > 200000) continue;  // too many blocks to be quick
            SCOPED_TRACE(std::to_string(s.workers) + " workers, blocks of " + std::to_string(s.block));
            CloseArchive();
            std::remove(kIndexFile);
            pc::screen().fill(0, 0, pc::screen().rows() - 1, pc::screen().cols() - 1, pc::Cell{});
            ParallelBuild = {s.workers, s.block};
            ASSERT_EQ(StartArchive(&role), 0);
            EXPECT_EQ(Read(kIndexFile), one_by_one);
            EXPECT_EQ(Directories(), directories);
            EXPECT_EQ(At(8, 10, 40) + "|" + At(10, 10, 40) + "|" + At(24, 3, 20), screen);
        }
    }
}

TEST_F(ArchiveIndex, TheSampleListGivesItsIndexByteForByte) {
    std::string list = Read(SHARED_DATA_DIR "/cmos-list.idx");
    ASSERT_FALSE(list.empty());
    Write(kRowFile, list);
    FileRole role = ReadingData;
    ASSERT_EQ(StartArchive(&role), 0);
    EXPECT_EQ(Read(kIndexFile), HeaderFor(kRowFile) + Record("SimTel/msdos/at/", "920817", 0, 6));
    ASSERT_EQ(DirectoryCount, 1);
    EXPECT_STREQ(FirstDirectory->Text, "SimTel/msdos/at/          920817       6");
    EXPECT_EQ(FileNames(FirstDirectory), (std::vector<std::string>{"CMOS14.ZIP", "CMOSER11.ZIP", "CMOSRAM.ZIP",
                                                                   "ROM2.ARC", "SETUP21.ARC", "VIEWCMOS.ARC"}));
    EXPECT_EQ(At(1, 5, 10), "TAVERO 2.2");
    // The build's screen: what it makes, and the share still to read.
    EXPECT_EQ(At(8, 10, 28), "Creating index file SIMIBM.X");
    EXPECT_EQ(At(10, 10, 28), "Percent data remaining: 100 ");
    EXPECT_EQ(At(24, 3, 10), "ESC-Cancel");
}

TEST_F(ArchiveIndex, AValidIndexIsReadInsteadOfTheList) {
    std::string list =
        Line("a/", "ONE.ZIP", "920101") + Line("a/", "TWO.ZIP", "930101") + Line("b/", "SIX.ZIP", "910101");
    Write(kRowFile, list);
    // An index that says something the list does not: only reading the
    // index can give these entries.
    Write(kIndexFile, HeaderFor(kRowFile) + Record("SimTel/a/", "991231", 0, 1) +
                          Record("SimTel/b/", "880101", static_cast<std::uint32_t>(list.rfind("\"SimTel")), 1));
    pc::screen().fill(0, 0, 24, 79, pc::Cell{'#', 7});
    FileRole role = ReadingData;
    ASSERT_EQ(StartArchive(&role), 0);
    EXPECT_EQ(Directories(),
              (std::vector<std::string>{"SimTel/a/|991231|0|1",
                                        "SimTel/b/|880101|" + std::to_string(list.rfind("\"SimTel")) + "|1"}));
    EXPECT_EQ(FileNames(LastDirectory), std::vector<std::string>{"SIX.ZIP"});
    EXPECT_EQ(Row(8).substr(0, 12), std::string(12, '#'));  // no build shown
}

struct BadIndexCase {
    const char* title;
    std::string index;  // after the header of the data file, or the whole file
    bool whole;         // `index` is the whole file
    std::uint16_t status;
    const char* message;
    bool asks;  // the rewrite question comes
};

TEST_F(ArchiveIndex, EachBadIndexIsReportedAsItsKind) {
    const std::string list = Line("a/", "ONE.ZIP", "920101") + Line("b/", "TWO.ZIP", "930101");
    const std::string good =
        Record("SimTel/a/", "920101", 0, 1) +
        Record("SimTel/b/", "930101", static_cast<std::uint32_t>(list.find("\"SimTel/\",\"b/")), 1);
    const BadIndexCase cases[] = {
        {"an empty file", "", true, StatusBadIndex, "Invalid index file", true},
        {"a short header", "TAVERO01\x01\x02", true, StatusBadIndex, "Invalid index file", true},
        {"another magic", "TAVERO02" + std::string(8, '\0') + good, true, StatusBadIndex, "Invalid index file", true},
        {"random bytes", std::string("\x9c\x01\xff") + std::string(1, '\0') + "garbage-garbage-garbage-garbage", true,
         StatusBadIndex, "Invalid index file", true},
        {"another stamp", "TAVERO01" + Le(1, 2) + Le(33, 2) + Le(static_cast<std::uint32_t>(list.size()), 4) + good,
         true, StatusIndexMismatch, "Index does not match the data file", true},
        {"a record past the end of the list", Record("SimTel/a/", "920101", 900, 1), false, StatusBadIndex,
         "Invalid index file", true},
        {"records out of order", Record("SimTel/b/", "930101", 50, 1) + Record("SimTel/a/", "920101", 0, 1), false,
         StatusBadIndex, "Invalid index file", true},
        {"a name without its end", std::string(25, 'N') + std::string(13, '\0'), false, StatusBadIndex,
         "Invalid index file", true},
        {"a count of none", Record("SimTel/a/", "920101", 0, 0), false, StatusBadIndex, "Invalid index file", true},
        {"the header alone", "", false, StatusIndexEmpty, "Index file is empty", false},
        {"the header and a partial record", good.substr(0, 37), false, StatusIndexEmpty, "Index file is empty", false},
    };
    for (const BadIndexCase& c : cases) {
        Reset();
        Write(kRowFile, list);
        std::string index = c.whole ? c.index : HeaderFor(kRowFile) + c.index;
        Write(kIndexFile, index);
        pc::keyboard().push(static_cast<std::uint16_t>(0x3100 | 'n'));
        FileRole role = ReadingData;
        std::uint16_t st = StartArchive(&role);
        EXPECT_EQ(role, ReadingIndex) << c.title;
        if (c.asks) {
            EXPECT_EQ(st, StatusCanceled) << c.title << ": N declines the rewrite";
            EXPECT_FALSE(pc::keyboard().kbhit()) << c.title << ": the question took the key";
        } else {
            EXPECT_EQ(st, c.status) << c.title;
            EXPECT_TRUE(pc::keyboard().kbhit()) << c.title << ": no question";
        }
        // The error as ReportFileError shows it, where FatalError leaves it.
        if (!c.asks) ReportFileError(st, role);
        EXPECT_EQ(At(8, 10, 27), "Error reading index file SI") << c.title;
        EXPECT_EQ(At(10, 10, std::strlen(c.message)), c.message) << c.title;
        EXPECT_EQ(Read(kIndexFile), index) << c.title << ": the index is left as it was";
        EXPECT_EQ(FirstDirectory, nullptr) << c.title;
    }
}

TEST_F(ArchiveIndex, YesToTheRewriteBuildsAFreshIndex) {
    std::string list = Line("a/", "ONE.ZIP", "920101") + Line("b/", "TWO.ZIP", "930101");
    Write(kRowFile, list);
    Write(kIndexFile, "not an index at all");
    pc::keyboard().push(static_cast<std::uint16_t>(0x1500 | 'y'));
    FileRole role = ReadingData;
    ASSERT_EQ(StartArchive(&role), 0);
    EXPECT_EQ(Read(kIndexFile),
              HeaderFor(kRowFile) + Record("SimTel/a/", "920101", 0, 1) +
                  Record("SimTel/b/", "930101", static_cast<std::uint32_t>(list.find("\"SimTel/\",\"b/")), 1));
    EXPECT_EQ(At(10, 10, 28), "Percent data remaining: 100 ");  // the list area was cleared for the build
}

TEST_F(ArchiveIndex, TouchingTheListMakesTheIndexStale) {
    Write(kRowFile, Line("a/", "ONE.ZIP", "920101"));
    FileRole role = ReadingData;
    ASSERT_EQ(StartArchive(&role), 0);
    CloseArchive();
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, kRowFile, times, 0), 0);
    pc::keyboard().push(pc::key::Esc);
    EXPECT_EQ(StartArchive(&role), StatusCanceled);  // Esc at the question: no
    EXPECT_FALSE(pc::keyboard().kbhit());
    EXPECT_EQ(At(10, 10, 34), "Index does not match the data file");
    EXPECT_EQ(At(24, 3, 10), "ESC-Cancel");
}

TEST_F(ArchiveIndex, AnEmptyListLeavesAnEmptyIndexBehind) {
    const char* lists[] = {"", "\x1a\r\n\"SimTel/\",\"a/\",\"ONE.ZIP\",1,100,8,920101,\"x\"\r\n"};
    for (const char* list : lists) {
        Reset();
        Write(kRowFile, list);
        FileRole role = WritingIndex;
        EXPECT_EQ(StartArchive(&role), StatusDataEmpty);
        EXPECT_EQ(role, ReadingData);
        ReportFileError(StatusDataEmpty, role);
        EXPECT_EQ(At(8, 10, 34), "Error reading data file SIMIBM.IDX");
        EXPECT_EQ(At(10, 10, 18), "Data file is empty");
        ASSERT_TRUE(Exists(kIndexFile));
        EXPECT_EQ(Read(kIndexFile), "");
    }
}

TEST_F(ArchiveIndex, ADirectoryInTwoRunsIsListedTwice) {
    std::string list = Line("a/", "A1.ZIP", "920101") + Line("a/", "A2.ZIP", "940101") +
                       Line("a/", "A3.ZIP", "930101") + Line("b/", "B1.ZIP", "910101") +
                       Line("a/", "A4.ZIP", "900101") + Line("A/", "A5.ZIP", "900202");
    Write(kRowFile, list);
    FileRole role = ReadingData;
    ASSERT_EQ(StartArchive(&role), 0);
    auto at = [&](const char* name) { return std::to_string(list.find(name) - std::strlen("\"SimTel/\",\"a/\",\"")); };
    EXPECT_EQ(Directories(),
              (std::vector<std::string>{"SimTel/a/|940101|0|3", "SimTel/b/|910101|" + at("B1") + "|1",
                                        "SimTel/a/|900101|" + at("A4") + "|1", "SimTel/A/|900202|" + at("A5") + "|1"}));
    DirEntry* third = FirstDirectory->Next->Next;
    EXPECT_EQ(FileNames(third), std::vector<std::string>{"A4.ZIP"});
    EXPECT_EQ(FileNames(FirstDirectory), (std::vector<std::string>{"A1.ZIP", "A2.ZIP", "A3.ZIP"}));
}

TEST_F(ArchiveIndex, EscDuringTheBuildDeletesTheIndexAndEndsSilently) {
    std::string list;
    for (int i = 0; i < 250; ++i) list += Line("a/", "F" + std::to_string(i) + ".ZIP", "920101");
    Write(kRowFile, list);
    pc::keyboard().push(pc::key::Down);
    pc::keyboard().push(pc::key::Esc);
    FileRole role = ReadingData;
    EXPECT_EQ(StartArchive(&role), StatusCanceled);
    EXPECT_EQ(role, WritingIndex);
    EXPECT_FALSE(pc::keyboard().kbhit()) << "every waiting key is taken";
    EXPECT_TRUE(Exists(kIndexFile));  // until the error is reported
    EXPECT_EQ(At(8, 10, 28), "Creating index file SIMIBM.X");
    EXPECT_EQ(At(10, 10, 28), std::string(28, ' ')) << "Esc is looked for before the progress";
    // The whole start, over the half-made index left above: Y to the
    // rewrite, then Esc; the index is deleted and the viewer ends, status 0.
    pc::keyboard().push(static_cast<std::uint16_t>(0x1500 | 'y'));
    pc::keyboard().push(pc::key::Esc);
    EXPECT_EXIT(OpenArchive(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(Exists(kIndexFile));
}

TEST_F(ArchiveIndex, ProgressIsShownEveryHundredLines) {
    // 250 lines of 38 characters and CR LF: 10000 bytes; the last check
    // comes before line 201, with 200 x 38 bytes of text read.
    std::string list;
    for (int i = 0; i < 250; ++i) {
        std::string l = "a,b,F" + std::to_string(1000 + i) + ".ZIP,1,1,8,920101,";
        l.resize(38, 'd');
        list += l + "\r\n";
    }
    ASSERT_EQ(list.size(), 10000u);
    Write(kRowFile, list);
    FileRole role = ReadingData;
    ASSERT_EQ(StartArchive(&role), 0);
    EXPECT_EQ(At(10, 10, 28), "Percent data remaining: 24  ");
    EXPECT_EQ(LastDirectory->Count, 250);
}

TEST_F(ArchiveIndex, OddListLinesKeepEveryOffsetRight) {
    // Each directory starts after a line of another oddity; its files must
    // come back whole through the index's offsets.
    static const char kNulLine[] = "\"SimTel/\",\"d/\",\"N\0L.ZIP\",1,1,8,920101,\"nul\"\r\n";
    const std::string long_line =
        "\"SimTel/\",\"b/\",\"LONG.ZIP\",1,100,8,920101,\"" + std::string(300, 'x') + "\"\r\n";
    std::string list = Line("a/", "LF.ZIP", "920101", "\n") +      // LF alone
                       Line("a/", "CR.ZIP", "920101", "\r\r\n") +  // CR before CR LF
                       long_line +                                 // 340 characters
                       Line("c/", "AFTER.ZIP", "920101") + std::string(kNulLine, sizeof kNulLine - 1) +
                       Line("e/", "Z\x1aZ.ZIP", "920101") +   // Ctrl-Z inside a line
                       Line("e/", "LAST.ZIP", "930101", "");  // no line end
    Write(kRowFile, list);
    FileRole role = ReadingData;
    ASSERT_EQ(StartArchive(&role), 0);
    std::vector<std::vector<std::string>> files;
    for (DirEntry* d = FirstDirectory; d; d = d->Next) files.push_back(FileNames(d));
    EXPECT_EQ(files, (std::vector<std::vector<std::string>>{
                         {"LF.ZIP", "CR.ZIP"}, {"LONG.ZIP"}, {"AFTER.ZIP"}, {"N L.ZIP"}, {"Z\x1aZ.ZIP", "LAST.ZIP"}}));
    DirEntry* b = FirstDirectory->Next;
    FileEntry* f = nullptr;
    ASSERT_EQ(LoadDirectoryFiles(b, &f), 0);
    EXPECT_EQ(std::string(f->Description), std::string(46, 'x')) << "the long line's description is cut";
    FreeFiles(f);
    // The offsets are the lines' true places in the file.
    EXPECT_EQ(b->Offset, list.find(long_line));
    EXPECT_EQ(LastDirectory->Count, 2);
}

TEST_F(ArchiveIndex, ACtrlZLineEndsTheData) {
    std::string list = Line("a/", "ONE.ZIP", "920101") + "\x1a" + Line("b/", "TWO.ZIP", "930101");
    Write(kRowFile, list);
    FileRole role = ReadingData;
    ASSERT_EQ(StartArchive(&role), 0);
    EXPECT_EQ(Directories(), std::vector<std::string>{"SimTel/a/|920101|0|1"});
}

TEST_F(ArchiveIndex, AnOverlongRunGoesOnInAFurtherEntry) {
    // A count holds at most 32767 lines; the rest of the run is a second
    // entry of the same name, so no count ever wraps.
    std::string list;
    for (int i = 0; i < 32769; ++i) list += "a,b,N\r\n";
    Write(kRowFile, list);
    FileRole role = ReadingData;
    ASSERT_EQ(StartArchive(&role), 0);
    EXPECT_EQ(Directories(), (std::vector<std::string>{"ab||0|32767", "ab||" + std::to_string(32767 * 7) + "|2"}));
    EXPECT_EQ(FileNames(LastDirectory).size(), 2u);
}

TEST_F(ArchiveIndex, MissingFilesGiveTheirDosCodes) {
    FileRole role = ReadingIndex;
    EXPECT_EQ(StartArchive(&role), 2);  // no data file
    EXPECT_EQ(role, ReadingData);
    std::snprintf(DataPath, sizeof DataPath, "NODIR\\SIMIBM.IDX");
    EXPECT_EQ(StartArchive(&role), 3);
    std::filesystem::create_directory("LISTS");
    std::snprintf(DataPath, sizeof DataPath, "LISTS");
    EXPECT_EQ(StartArchive(&role), 5) << "a directory named as the list";
    EXPECT_FALSE(Exists(kIndexFile));
    std::snprintf(DataPath, sizeof DataPath, "SIMIBM.IDX");
    Write(kRowFile, Line("a/", "ONE.ZIP", "920101"));
    std::snprintf(IndexPath, sizeof IndexPath, "NODIR\\SIMIBM.X");
    EXPECT_EQ(StartArchive(&role), 3);
    EXPECT_EQ(role, ReadingIndex);
    ReportFileError(3, role);
    EXPECT_EQ(At(8, 10, 39), "Error reading index file NODIR\\SIMIBM.X");
    EXPECT_EQ(At(10, 10, 19), "Directory not found");
}

// A FIFO or a device named as the list or as its index is refused at
// once, as a directory is: an open would wait for a writer, or a read of
// /dev/zero go on for ever.
TEST_F(ArchiveIndex, AFifoOrADeviceNamedAsListOrIndexIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo("PIPE", 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", "ZERO"), 0);
    Write(kRowFile, Line("a/", "ONE.ZIP", "920101"));
    for (const char* name : {"PIPE", "ZERO"}) {
        SCOPED_TRACE(name);
        FileRole role = ReadingIndex;
        std::snprintf(DataPath, sizeof DataPath, "%s", name);
        EXPECT_EQ(StartArchive(&role), 5) << "named as the list";
        EXPECT_EQ(role, ReadingData);
        std::snprintf(DataPath, sizeof DataPath, "SIMIBM.IDX");
        std::snprintf(IndexPath, sizeof IndexPath, "%s", name);
        EXPECT_EQ(StartArchive(&role), 5) << "named as the index";
        EXPECT_EQ(role, ReadingIndex);
        ReportFileError(5, role);
        EXPECT_EQ(At(10, 10, 13), "Access denied");
    }
}

TEST_F(ArchiveIndex, AnIndexPathNamingTheListNeverTouchesIt) {
    const std::string list = Line("a/", "ONE.ZIP", "920101");
    Write(kRowFile, list);
    std::snprintf(IndexPath, sizeof IndexPath, "simibm.idx");  // the same file, found case-blind
    pc::keyboard().push(static_cast<std::uint16_t>(0x1500 | 'y'));
    FileRole role = ReadingData;
    EXPECT_EQ(StartArchive(&role), 5);
    EXPECT_EQ(role, ReadingIndex);
    ReportFileError(5, role);
    EXPECT_EQ(Read(kRowFile), list);
    EXPECT_EQ(At(10, 10, 13), "Access denied");
}

TEST_F(ArchiveIndex, ALoadStopsEarlyAtTheEndOfTheData) {
    std::string list = Line("a/", "ONE.ZIP", "920101") + Line("a/", "TWO.ZIP", "920101");
    Write(kRowFile, list);
    Write(kIndexFile, HeaderFor(kRowFile) + Record("SimTel/a/", "920101", 0, 2));
    FileRole role = ReadingData;
    ASSERT_EQ(StartArchive(&role), 0);
    DirEntry more = *FirstDirectory;
    more.Count = 5;  // more lines than the list holds
    EXPECT_EQ(FileNames(&more), (std::vector<std::string>{"ONE.ZIP", "TWO.ZIP"}));
    more.Offset = static_cast<std::uint32_t>(list.size());
    EXPECT_EQ(FileNames(&more), std::vector<std::string>{});
}

// A list of `dirs` directories of three lines each.
std::string ListOf(int dirs) {
    std::string list;
    for (int d = 0; d < dirs; ++d)
        for (int f = 0; f < 3; ++f)
            list += Line("d" + std::to_string(d) + "/", "F" + std::to_string(f) + ".ZIP", "92010" + std::to_string(f));
    return list;
}

// Declines the rewrite of a start that finds the index invalid; true when
// that is what the start did.
::testing::AssertionResult RefusedAsInvalid() {
    pc::keyboard().push(static_cast<std::uint16_t>(0x3100 | 'n'));
    FileRole role = ReadingData;
    std::uint16_t st = StartArchive(&role);
    bool asked = !pc::keyboard().kbhit();
    while (pc::keyboard().kbhit()) pc::keyboard().getkey();
    std::string message = pc::screen().row_bytes(9).substr(9, 18);
    if (st == StatusCanceled && role == ReadingIndex && asked && message == "Invalid index file")
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << st << ", role " << role << (asked ? ", asked" : ", not asked")
                                         << ", message \"" << message << "\"";
}

// The viewer is killed while it writes the index (here by the kernel, at
// the file-size limit set for it: SIGXFSZ cuts the write where the limit
// falls). The next start must not take what the killed writer left for an
// index; Y to its question builds the whole index.
TEST_F(ArchiveIndex, AViewerKilledWhileWritingTheIndexLeavesNoIndexTheNextStartTakes) {
    const int kDirs = 300;  // an index of 11,416 bytes, written in one call
    struct Cut {
        const char* title;
        rlim_t limit;
    };
    const Cut cuts[] = {
        {"after the header", 16},
        {"after 100 whole records", 16 + 38 * 100},
        {"inside the 201st record", 16 + 38 * 200 + 17},
        {"before the last record", 16 + 38 * (kDirs - 1)},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.title);
        Reset();
        const std::string list = ListOf(kDirs);
        Write(kRowFile, list);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rlimit no_core {
                0, 0
            }, size{c.limit, c.limit};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::setrlimit(RLIMIT_FSIZE, &size);
            FileRole role = ReadingData;
            StartArchive(&role);
            ::_exit(0);  // not reached when the write is cut
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;

        EXPECT_TRUE(RefusedAsInvalid());
        EXPECT_EQ(FirstDirectory, nullptr);
        pc::keyboard().push(static_cast<std::uint16_t>(0x1500 | 'y'));
        FileRole role = ReadingData;
        ASSERT_EQ(StartArchive(&role), 0);
        EXPECT_EQ(DirectoryCount, kDirs);
        EXPECT_EQ(Read(kIndexFile), ModelIndex(list, HeaderFor(kRowFile)));
        EXPECT_FALSE(Exists(IndexDraftPath())) << "the draft became the index";
    }
}

// An index cut short anywhere after its first whole record is refused and
// the rewrite offered: cut after a whole record (the records left are
// each sound, but the last of them does not reach the end of the data),
// or inside one.
TEST_F(ArchiveIndex, AnIndexCutShortFailsItsCheck) {
    const int kDirs = 4;
    const std::string list = ListOf(kDirs);
    Write(kRowFile, list);
    FileRole role = ReadingData;
    ASSERT_EQ(StartArchive(&role), 0);
    const std::string whole = Read(kIndexFile);
    ASSERT_EQ(whole.size(), 16u + 38u * kDirs);
    for (size_t size = 16 + 38; size < whole.size(); ++size) {
        SCOPED_TRACE("index cut to " + std::to_string(size) + " bytes");
        Reset();
        Write(kRowFile, list);
        ASSERT_EQ(::utimensat(AT_FDCWD, kRowFile, nullptr, 0), 0);
        std::string cut = whole.substr(0, size);
        // The header carries the stamp of the list as it is now.
        cut.replace(0, 16, HeaderFor(kRowFile));
        Write(kIndexFile, cut);
        EXPECT_TRUE(RefusedAsInvalid());
        EXPECT_EQ(Read(kIndexFile), cut) << "the index is left as it was";
    }
    // Part of a record after the whole index is no index either.
    Reset();
    Write(kRowFile, list);
    std::string longer = HeaderFor(kRowFile) + whole.substr(16) + whole.substr(16, 20);
    Write(kIndexFile, longer);
    EXPECT_TRUE(RefusedAsInvalid()) << "a whole index and 20 bytes more";
}

// Whole indexes still pass the check: a directory that ends the data
// without a line end, one followed by a Ctrl-Z line and more text, a run
// too long for one count (its last entry reaches the end), and a second
// start over every index the first one wrote.
TEST_F(ArchiveIndex, AWholeIndexReachesTheEndOfTheData) {
    std::string overlong;
    for (int i = 0; i < 32769; ++i) overlong += "a,b,N\r\n";
    const struct {
        const char* title;
        std::string list;
        long directories;
    } cases[] = {
        {"no line end at the end", ListOf(3) + Line("z/", "LAST.ZIP", "990101", ""), 4},
        {"a Ctrl-Z line and text after the data", ListOf(3) + "\x1a\r\n" + Line("z/", "AFTER.ZIP", "990101"), 3},
        {"a Ctrl-Z alone at the end", ListOf(2) + "\x1a", 2},
        {"an overlong run", overlong, 2},
        {"one directory", ListOf(1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Reset();
        Write(kRowFile, c.list);
        FileRole role = ReadingData;
        ASSERT_EQ(StartArchive(&role), 0);
        const std::string built = Read(kIndexFile);
        CloseArchive();
        pc::screen().fill(0, 0, 24, 79, pc::Cell{'#', 7});
        ASSERT_EQ(StartArchive(&role), 0);
        EXPECT_EQ(DirectoryCount, c.directories);
        EXPECT_EQ(Row(8).substr(0, 12), std::string(12, '#')) << "the index was read, not built";
        EXPECT_EQ(Read(kIndexFile), built);
    }
}

// The last directory of an index must hold exactly the lines that end the
// data: one line more or fewer than the data holds there fails the check.
TEST_F(ArchiveIndex, TheLastDirectorysCountMustEndTheData) {
    const std::string list = ListOf(2);
    const auto second = static_cast<std::uint32_t>(list.find("\"SimTel/\",\"d1/"));
    for (int count : {1, 2, 4, 100}) {
        SCOPED_TRACE("a last directory of " + std::to_string(count) + " lines for 3");
        Reset();
        Write(kRowFile, list);
        Write(kIndexFile, HeaderFor(kRowFile) + Record("SimTel/d0/", "920102", 0, 3) +
                              Record("SimTel/d1/", "920102", second, count));
        EXPECT_TRUE(RefusedAsInvalid());
    }
    Reset();
    Write(kRowFile, list);
    Write(kIndexFile,
          HeaderFor(kRowFile) + Record("SimTel/d0/", "920102", 0, 3) + Record("SimTel/d1/", "920102", second, 3));
    FileRole role = ReadingData;
    EXPECT_EQ(StartArchive(&role), 0) << "the right count passes";
}

// A second viewer that rebuilds the same index while the first is still
// at it is refused ("Access denied") rather than let write into the same
// draft; the first viewer's draft is left alone.
TEST_F(ArchiveIndex, ASecondRebuildOfTheSameIndexIsRefusedMeanwhile) {
    Write(kRowFile, ListOf(2));
    int draft = ::open(IndexDraftPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(draft, 0);
    ASSERT_EQ(::write(draft, "theirs", 6), 6);
    ASSERT_EQ(::flock(draft, LOCK_EX), 0);
    FileRole role = ReadingData;
    EXPECT_EQ(StartArchive(&role), 5);
    EXPECT_EQ(role, WritingIndex);
    ReportFileError(5, role);
    EXPECT_EQ(At(8, 10, 34), "Error writing index file SIMIBM.X ");
    EXPECT_EQ(At(10, 10, 13), "Access denied");
    EXPECT_EQ(Read(IndexDraftPath()), "theirs");
    ::close(draft);
    // Once the other viewer is gone, its draft is taken over.
    CloseArchive();
    ASSERT_EQ(StartArchive(&role), 0);
    EXPECT_EQ(DirectoryCount, 2);
    EXPECT_FALSE(Exists(IndexDraftPath()));
}

}  // namespace
