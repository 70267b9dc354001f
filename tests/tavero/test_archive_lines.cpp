// List lines of the archive's data file: fields, quotes, rooms, and the
// directory and file display lines made from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tavero/archive.h"

namespace {

// Checks how one comma-separated list line becomes a FileEntry and how entries become fixed-width
// rows. The first test goes through ParseListLine alone; the second parses a line and hands the
// same entry to MakeFileLine; the third fills DirEntry fields by hand for MakeDirectoryLine.
// Entries are local to their test, so no case depends on another.
struct ParseCase {
    const char* title;
    const char* line;
    const char* directory;
    const char* name;
    const char* field4;
    const char* size;
    const char* type;
    const char* date;
    const char* description;
};

TEST(ListLine, FieldsQuotesAndRooms) {
    const std::string d60(60, 'd');
    const std::string f24(24, 'F');
    // The first field is exactly 24 characters, all that Directory holds, so nothing of "sub/" can
    // be appended. One row further a first field of 22 leaves room for two, and "abcdef" gives
    // "ab".
    const std::string long_first = "\"" + f24 + "\",\"sub/\",\"A.ZIP\",1,2,8,920101,\"x\"";
    const std::string long_desc = "a,b,C.ZIP,1,5,8,920101,\"" + d60 + "\"";
    const std::string d46(46, 'd');
    // The rows keep bare pointers from c_str(), so the strings above must outlive the array and
    // stay unchanged.
    const ParseCase cases[] = {
        {"a real line", "\"SimTel/msdos/\",\"at/\",\"CMOS14.ZIP\",1,5965,8,920817,\"Saves/restores CMOS\"",
         "SimTel/msdos/at/", "CMOS14.ZIP", "1", "5965", "8", "920817", "Saves/restores CMOS"},
        {"a quoted comma is kept, the quotes are not", "a,b,N,1,2,8,920101,\"one, two\"", "ab", "N", "1", "2", "8",
         "920101", "one, two"},
        {"quotes may switch inside a field", "a,b,N\"X,Y\"Z,1,2,8,9,d", "ab", "NX,YZ", "1", "2", "8", "9", "d"},
        {"three fields leave the rest empty", "dir/,sub/,NAME.ZIP", "dir/sub/", "NAME.ZIP", "", "", "", "", ""},
        {"a first field of 24 drops the second", long_first.c_str(), f24.c_str(), "A.ZIP", "1", "2", "8", "920101",
         "x"},
        {"the second field fills what the first leaves", "\"0123456789012345678901\",\"abcdef\",N",
         "0123456789012345678901ab", "N", "", "", "", "", ""},
        {"a long description keeps 46", long_desc.c_str(), "ab", "C.ZIP", "1", "5", "8", "920101", d46.c_str()},
        {"every field is cut at its room", "a,b,NAMEISTOOLONG.ZIP,123,12345678,ABC,9201011,d", "ab", "NAMEISTOOLON",
         "12", "1234567", "A", "920101", "d"},
        {"fields after the eighth are ignored", "a,b,N,1,2,8,920101,desc,ninth,tenth", "ab", "N", "1", "2", "8",
         "920101", "desc"},
        {"an unbalanced quote takes the rest of the line", "a,b,\"N,1,2,8,920101,d", "ab", "N,1,2,8,9201", "", "", "",
         "", ""},
        {"empty fields", ",,,,,,,", "", "", "", "", "", "", ""},
        {"an empty line", "", "", "", "", "", "", "", ""},
    };
    for (const ParseCase& c : cases) {
        FileEntry e{};
        // With no zero byte left in the entry, a field the parser skipped or failed to terminate
        // would show as z's. The three-field and empty lines depend on this: their missing fields
        // must come back as "".
        std::memset(&e, 'z', sizeof e);  // a reused scratch entry: every field is rewritten
        ParseListLine(c.line, &e);
        EXPECT_STREQ(e.Directory, c.directory) << c.title;
        EXPECT_STREQ(e.Name, c.name) << c.title;
        EXPECT_STREQ(e.Field4, c.field4) << c.title;
        EXPECT_STREQ(e.Size, c.size) << c.title;
        EXPECT_STREQ(e.Type, c.type) << c.title;
        EXPECT_STREQ(e.Date, c.date) << c.title;
        EXPECT_STREQ(e.Description, c.description) << c.title;
    }
}

TEST(ListLine, FileDisplayLineHasFixedColumns) {
    const char* heading = "File name       Size  T  Date    Description";
    FileEntry e{};
    ParseListLine("\"SimTel/msdos/\",\"at/\",\"CMOS14.ZIP\",1,5965,8,920817,\"Saves/restores CMOS to/from file\"", &e);
    MakeFileLine(&e);
    // This compares addresses, not characters: Text must point at the entry's own Line buffer.
    ASSERT_EQ(e.Text, e.Line);
    std::string line = e.Line;
    // The width is 12 name + 1 + 7 size + 2 + 1 type + 2 + 6 date + 2 + 46 description = 79. It is
    // asserted first because the substr offsets below rely on it.
    ASSERT_EQ(line.size(), 79u);
    EXPECT_EQ(line, "CMOS14.ZIP      5965  8  920817  Saves/restores CMOS to/from file" + std::string(14, ' '));
    // Counted from 1: name 1-12, size right-aligned 14-20, type 23 (under
    // the heading's T), date 26-31, description 34.
    EXPECT_EQ(line.substr(13, 7), "   5965");
    EXPECT_EQ(line.substr(22, 1), "8");
    // find gives the blank before the T, offset 21; adding 1 gives the T itself, the same offset
    // 22 read from the row above.
    EXPECT_EQ(std::string(heading).find(" T ") + 1, 22u);
    EXPECT_EQ(line.substr(25, 6), "920817");
    EXPECT_EQ(line.substr(33, 5), "Saves");
    EXPECT_EQ(std::string(heading).find("Date"), line.find("920817"));  // under its heading

    FileEntry full{};
    // Every displayed field is at its full width here, so only the separators remain blank and a
    // column one too narrow would lose a character.
    ParseListLine("a,b,ABCDEFGH.ZIP,1,9999999,T,941231,0123456789012345678901234567890123456789012345", &full);
    MakeFileLine(&full);
    EXPECT_EQ(std::string(full.Line),
              "ABCDEFGH.ZIP 9999999  T  941231  0123456789012345678901234567890123456789012345");
    // Empty fields still take their columns, so a zeroed entry gives a full row of blanks.
    FileEntry empty{};
    MakeFileLine(&empty);
    EXPECT_EQ(std::string(empty.Line), std::string(79, ' '));
}

TEST(ListLine, DirectoryDisplayLineLinesUpUnderItsHeading) {
    const std::string heading = "Directory name            Newest   Files";
    // The second row fills each column: 24 name + 2 + 6 date + 3 + 5 count = 40, with the count at
    // the largest int16_t. The others show the name and date padded on the right and the count on
    // the left.
    struct Case {
        const char* name;
        const char* newest;
        std::int16_t count;
        const char* line;
    } cases[] = {
        {"SimTel/msdos/at/", "920817", 6, "SimTel/msdos/at/          920817       6"},
        {"123456789012345678901234", "941231", 32767, "123456789012345678901234  941231   32767"},
        {"short", "92", 1, "short                     92          1"},
    };
    for (const Case& c : cases) {
        DirEntry d{};
        std::snprintf(d.Name, sizeof d.Name, "%s", c.name);
        std::snprintf(d.Newest, sizeof d.Newest, "%s", c.newest);
        d.Count = c.count;
        MakeDirectoryLine(&d);
        EXPECT_EQ(d.Text, d.Line);
        EXPECT_STREQ(d.Line, c.line);
    }
    EXPECT_EQ(std::string(cases[0].line).size(), heading.size());
    EXPECT_EQ(heading.find("Newest"), std::string(cases[0].line).find("920817"));
}

}  // namespace
