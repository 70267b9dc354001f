// The new-file list: filtering a captured listing, keeping older lists,
// the transfer-mode choice and the fetched-file list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/morvane/agenda_fixture.h"
#include "morvane/agenda/agenda.h"
#include "morvane/core/globals.h"
#include "pc/dos.h"

namespace agendatest {
namespace {

using NewFiles = AgendaTest;

// IsBinary matches text inside the name and does not look only at its ending: "notes.comments" and
// "old.zipped" count as binary. The dot matters too, since "pkg.gz" gives 1 while a bare "zip" or
// "GZ" gives 0.
TEST(TransferMode, BinaryByAnyTextOfTheTableAnywhereInTheName) {
    struct Name {
        const char* name;
        int binary;
    };
    const Name names[] = {
        {"readme.txt", 0}, {"tool.tar.gz", 1}, {"notes.comments", 1}, {"x.z", 1},   {"PIC.GIF", 1}, {"page.htm", 0},
        {"page.html", 1},  {"old.zipped", 1},  {"README", 0},         {"a.arj", 1}, {"b.exe", 1},   {"c.jpg", 1},
        {"d.pcx", 1},      {"e.rtf", 1},       {"f.bmp", 1},          {"g.tar", 1}, {"h.bin", 1},   {"i.mpg", 1},
        {"j.enc", 1},      {"k.zoo", 1},       {"l.sdn", 1},          {"m.arc", 1}, {"n.qwk", 1},   {"o.com", 1},
        {"list.doc", 0},   {"zip", 0},         {"pkg.gz", 1},         {"GZ", 0},
    };
    for (const Name& n : names) {
        // IsBinary takes no argument and judges the global FileName, so the name has to be copied
        // in before each call.
        std::strcpy(FileName, n.name);
        EXPECT_EQ(IsBinary(), n.binary) << n.name;
    }
}

// AddNextFile appends the current FileName to the list that starts at nhead. FileName is
// overwritten between the calls, so each node must hold its own copy of the text. The list has to
// be empty when the test begins, or the walk would find more than these three names.
TEST_F(NewFiles, FetchedListKeepsOrderAndDuplicates) {
    const char* names[] = {"a.zip", "b.txt", "a.zip"};
    for (const char* n : names) {
        std::strcpy(FileName, n);
        AddNextFile();
    }
    std::string got;
    for (nodetag* n = nhead; n; n = n->next) got += std::string(n->string) + ",";
    EXPECT_EQ(got, "a.zip,b.txt,a.zip,");
    EXPECT_STREQ(ntail->string, "a.zip");
    // The first node also holds "a.zip", so the text alone does not show that ntail moved on; the
    // null next pointer does.
    EXPECT_EQ(ntail->next, nullptr);
}

// A capture as the listing wait writes it: the host's CR LF line ends,
// the echoed command and the client's own messages around the listing.
const char kCapture[] =
    "ls -lt\r\n150 Opening ASCII mode data connection for file list\r\r\n"
    "-rw-r--r--   1 ftp ftp   2048 Mar  3 10:00 one.zip\r\r\n"
    "drwxr-xr-x   2 ftp ftp   4096 Mar  2 10:00 dir-only\r\r\n"
    "drw-r--r--   2 ftp ftp   4096 Mar  2 09:00 both-r\r\r\n"
    "-rw-r--r--   1 ftp ftp    100 Mar  1 10:00 two.txt\r\r\n"
    "226 Transfer complete\r\r\n";

// A line counts as a file when it holds "-r". "drwxr-xr-x ... dir-only" has no "-r" and is kept
// only with IncludeDir set, while "drw-r--r-- ... both-r" passes as a file even without it. With
// IncludeDir that line matches both ways, is written twice and uses up two of the count: two plain
// files, one directory and the doubled line make 5. With a limit of 3, its first copy is the third
// entry and the second copy is left out.
TEST_F(NewFiles, FilterKeepsReadableFilesAndWithIncdirDirectories) {
    struct Filter {
        const char* name;
        int include_dir, max;
        const char* kept;
        int count;
    };
    const Filter filters[] = {
        {"fewer than asked: all of them", 0, 20,
         "-rw-r--r--   1 ftp ftp   2048 Mar  3 10:00 one.zip\r\n"
         "drw-r--r--   2 ftp ftp   4096 Mar  2 09:00 both-r\r\n"
         "-rw-r--r--   1 ftp ftp    100 Mar  1 10:00 two.txt\r\n",
         3},
        {"more than asked: exactly the count", 0, 2,
         "-rw-r--r--   1 ftp ftp   2048 Mar  3 10:00 one.zip\r\n"
         "drw-r--r--   2 ftp ftp   4096 Mar  2 09:00 both-r\r\n",
         2},
        {"directories too, a line with both counted twice", 1, 20,
         "-rw-r--r--   1 ftp ftp   2048 Mar  3 10:00 one.zip\r\n"
         "drwxr-xr-x   2 ftp ftp   4096 Mar  2 10:00 dir-only\r\n"
         "drw-r--r--   2 ftp ftp   4096 Mar  2 09:00 both-r\r\n"
         "drw-r--r--   2 ftp ftp   4096 Mar  2 09:00 both-r\r\n"
         "-rw-r--r--   1 ftp ftp    100 Mar  1 10:00 two.txt\r\n",
         5},
        {"the count reached inside a doubled line", 1, 3,
         "-rw-r--r--   1 ftp ftp   2048 Mar  3 10:00 one.zip\r\n"
         "drwxr-xr-x   2 ftp ftp   4096 Mar  2 10:00 dir-only\r\n"
         "drw-r--r--   2 ftp ftp   4096 Mar  2 09:00 both-r\r\n",
         3},
    };
    for (const Filter& f : filters) {
        SCOPED_TRACE(f.name);
        // FilterNewFiles adds to the end of NEWFILES.1, so the list is emptied for each case. The
        // capture must be written anew as well, because the filter deletes it once it has been
        // read.
        WriteFile("NEWFILES.1", "");
        WriteFile("AABBCC.DD", kCapture);
        // The filter gets its settings from globals: these two choose and limit the entries, and
        // CurrentSite and CurrentDir supply the heading above them.
        IncludeDir = f.include_dir;
        MaxNewFiles = f.max;
        std::strcpy(CurrentSite, "ftp.site.example");
        std::strcpy(CurrentDir, "/pub/msdos/sound");
        FilterNewFiles();
        EXPECT_EQ(ReadFile("NEWFILES.1"),
                  std::string("\r\nftp ftp.site.example\r\ncd /pub/msdos/sound\r\n\r\n") + f.kept);
        // NumNewFiles counts lines written, not distinct names, so a doubled line adds two.
        EXPECT_EQ(NumNewFiles, f.count);
        EXPECT_FALSE(pc::dos_exists("AABBCC.DD"));
    }
}

TEST_F(NewFiles, ListingsOfARunFollowEachOther) {
    // Emptied once, outside the loop, so that the second listing has to land behind the first,
    // under its own ftp and cd heading.
    WriteFile("NEWFILES.1", "");
    const char* sites[] = {"first.example", "second.example"};
    for (const char* site : sites) {
        WriteFile("AABBCC.DD", "-rw-r--r-- 1 ftp ftp 1 Mar 3 10:00 f\r\r\n");
        std::strcpy(CurrentSite, site);
        std::strcpy(CurrentDir, "/pub");
        FilterNewFiles();
    }
    EXPECT_EQ(ReadFile("NEWFILES.1"),
              "\r\nftp first.example\r\ncd /pub\r\n\r\n-rw-r--r-- 1 ftp ftp 1 Mar 3 10:00 f\r\n"
              "\r\nftp second.example\r\ncd /pub\r\n\r\n-rw-r--r-- 1 ftp ftp 1 Mar 3 10:00 f\r\n");
}

// Captures written elsewhere (LF alone, or CR LF as a Linux tool stores a
// host's lines) are read as well as the program's own: each entry is
// stored with one CR LF.
TEST_F(NewFiles, ACaptureWithAnyLineEndGivesCrLfEntries) {
    const char* const captures[] = {"-rw-r--r-- 1 ftp ftp 1 Mar 3 10:00 f\r\r\n",
                                    "-rw-r--r-- 1 ftp ftp 1 Mar 3 10:00 f\r\n",
                                    "-rw-r--r-- 1 ftp ftp 1 Mar 3 10:00 f\n"};
    for (const char* capture : captures) {
        // PrintToString shows CR and LF as escapes, which makes the three captures distinguishable
        // in a failure message.
        SCOPED_TRACE(::testing::PrintToString(std::string(capture)));
        WriteFile("NEWFILES.1", "");
        WriteFile("AABBCC.DD", capture);
        std::strcpy(CurrentSite, "site.example");
        std::strcpy(CurrentDir, "/pub");
        FilterNewFiles();
        EXPECT_EQ(ReadFile("NEWFILES.1"),
                  "\r\nftp site.example\r\ncd /pub\r\n\r\n-rw-r--r-- 1 ftp ftp 1 Mar 3 10:00 f\r\n");
    }
}

TEST_F(NewFiles, MissingCaptureAddsNothing) {
    WriteFile("NEWFILES.1", "");
    // A count left over from an earlier listing must not survive: it goes back to 0 even when
    // there is no capture to read, and no heading is written either.
    NumNewFiles = 9;
    FilterNewFiles();
    EXPECT_EQ(ReadFile("NEWFILES.1"), "");
    EXPECT_EQ(NumNewFiles, 0);
}

// A listing line longer than the capture line buffer goes on as a line
// of its own; nothing is lost or overrun.
TEST_F(NewFiles, OverlongListingLineIsSplit) {
    // The name is made of n's alone, so no later piece of the line can hold "-r" and be counted as
    // a file.
    std::string name(200, 'n');
    WriteFile("NEWFILES.1", "");
    WriteFile("AABBCC.DD", "-rw-r--r-- 1 ftp ftp 1 Mar 3 " + name + "\r\n");
    // A limit well above 1 makes sure the count of 1 below comes from the matching and not from
    // the limit.
    MaxNewFiles = 20;
    FilterNewFiles();
    std::string out = ReadFile("NEWFILES.1");
    // There are 29 characters ahead of the name, so the first piece must be at least 129 long for
    // this to be found.
    EXPECT_NE(out.find(name.substr(0, 100)), std::string::npos);
    EXPECT_EQ(NumNewFiles, 1) << "only the first piece holds \"-r\"";
}

// Three runs: the first two runs' lists lie in NEWFILES.$2 and $3, the
// third's in NEWFILES.1; an empty numbered file is taken again.
TEST_F(NewFiles, OlderListsAreKeptUnderNumbers) {
    // Keeping comes before writing, as the new list would otherwise replace the one to be kept.
    // The call in run 2 moves "run 1" to $2 and the call in run 3 moves "run 2" to $3, so a higher
    // number means a newer list.
    for (int run = 1; run <= 3; ++run) {
        ASSERT_EQ(KeepNewFilesList(), 0);
        WriteFile("NEWFILES.1", "run " + std::to_string(run));
    }
    EXPECT_EQ(ReadFile("NEWFILES.$2"), "run 1");
    EXPECT_EQ(ReadFile("NEWFILES.$3"), "run 2");
    EXPECT_EQ(ReadFile("NEWFILES.1"), "run 3");
    // The third list has not been moved yet, so no further number is taken.
    EXPECT_FALSE(pc::dos_exists("NEWFILES.$4"));
}

TEST_F(NewFiles, EmptyNumberedListIsReplacedAndNumbersGoPast99) {
    WriteFile("NEWFILES.1", "today");
    WriteFile("NEWFILES.$2", "");
    ASSERT_EQ(KeepNewFilesList(), 0);
    EXPECT_EQ(ReadFile("NEWFILES.$2"), "today");
    EXPECT_EQ(ReadFile("NEWFILES.1"), "");

    // Every number from 2 to 99 now holds a list with text in it, "today" in $2 included, so none
    // can be taken again and the next free one is 100.
    for (int n = 2; n <= 99; ++n) WriteFile("NEWFILES.$" + std::to_string(n), "old");
    WriteFile("NEWFILES.1", "the hundredth");
    ASSERT_EQ(KeepNewFilesList(), 0);
    EXPECT_EQ(ReadFile("NEWFILES.$100"), "the hundredth");
    // The highest list already there must stay as it was, not be overwritten when two digits run
    // out.
    EXPECT_EQ(ReadFile("NEWFILES.$99"), "old");
}

}  // namespace
}  // namespace agendatest
