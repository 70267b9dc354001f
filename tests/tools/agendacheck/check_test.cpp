// The agenda check's messages, exactly, for a table of agendas: one clean
// agenda as TAV2MOR writes it and one for each trap of the reader's rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/agendacheck/check.h"

namespace agendacheck {
namespace {

// The messages the check writes for `agenda`, one string a line.
std::vector<std::string> Messages(const std::string& agenda, Summary* summary = nullptr) {
    // CheckAgenda reads from a FILE, so the agenda is put into one. tmpfile opens it for binary
    // update, which leaves CR and Ctrl-Z bytes as they are, and the file is gone once it is
    // closed.
    std::FILE* in = std::tmpfile();
    EXPECT_NE(in, nullptr);
    // Written by length and not as a C string, so that a NUL inside an agenda reaches the check,
    // and the bytes after it too.
    std::fwrite(agenda.data(), 1, agenda.size(), in);
    // After the write the stream stands at its end, and the check would find an empty agenda
    // there. C also requires a repositioning or a flush between writing a stream and reading it.
    std::rewind(in);
    char* text = nullptr;
    std::size_t size = 0;
    // The messages are collected in memory. The library allocates and grows the buffer itself, and
    // sets text and size when the stream is flushed or closed, so the length of the messages need
    // not be known beforehand.
    std::FILE* out = ::open_memstream(&text, &size);
    // The name passed here is the one the expected messages start with; the bytes come from the
    // temporary file.
    Summary s = CheckAgenda(in, "AGENDA.1", out);
    // This close has to come before text and size are used below: until then the last messages may
    // still be missing from the buffer and both variables may be out of date.
    std::fclose(out);
    std::fclose(in);
    // A caller that wants just the messages leaves summary null, and the counts are then dropped.
    if (summary) *summary = s;
    std::vector<std::string> lines;
    // Built from text and size, so that a NUL among the messages would show up as a difference
    // instead of cutting them short. The string is a copy, which is what lets the buffer be freed
    // on the next line.
    std::stringstream all(std::string(text, size));
    // The buffer of open_memstream comes from malloc and belongs to the caller once the stream is
    // closed, so it is given back with free.
    std::free(text);
    // getline drops the line ends, so the expected texts carry none. An empty line between two
    // messages would come out as an empty string and fail the comparison.
    for (std::string line; std::getline(all, line);) lines.push_back(line);
    return lines;
}

// One row of the table below, filled by position: the braces in kCases follow the order of these
// fields, so a field moved or put between them means changing the rows too.
struct CheckCase {
    const char* title;
    // A string and not a char pointer, because an agenda may hold a NUL: the control-byte row has
    // one after "execute true", with "junk" behind it.
    std::string agenda;
    // In the order they are written, which is not always the order of the columns: in the
    // control-byte row the warning at 1:7 comes before the send at 1:1.
    std::vector<std::string> messages;
};

// The number after each agenda literal is its length in bytes and has to change with the text: a
// smaller one cuts the agenda, a larger one reads past the literal. The Ctrl-Z row has 7 bytes for
// "wait 1" and its line end, 1 for the Ctrl-Z and 6 for "get X" and its line end, 14 in all, and
// its warning names those last 6. The literal is split after \x07 because the b that follows is a
// hex digit and would be taken into the escape.
const CheckCase kCases[] = {
    {"a clean agenda as TAV2MOR writes it",
     std::string(
         "ftp ftp.simtel.net\r\ncd /pub/msdos/diskutil/\r\nget CMOS22.ZIP\r\ncd /pub/msdos/txtutl/\r\nget WC20.ZIP",
         96),
     {
         "AGENDA.1:1:1: ftp: task 327, the site \"ftp.simtel.net\"; ends the site and directory skips",
         "AGENDA.1:1: task 327 (ftp) recorded",
         "AGENDA.1:2:1: cd /: task 328, the directory change \"/pub/msdos/diskutil/\"; ends a directory skip",
         "AGENDA.1:2: task 328 (cd) recorded; passed over if the site of line 1 fails",
         "AGENDA.1:3:1: get: task 330, fetches \"CMOS22.ZIP\"",
         "AGENDA.1:3: task 330 (get) recorded; passed over if the site of line 1 or the directory of line 2 fails",
         "AGENDA.1:4:1: cd /: task 328, the directory change \"/pub/msdos/txtutl/\"; ends a directory skip",
         "AGENDA.1:4: task 328 (cd) recorded; passed over if the site of line 1 fails",
         "AGENDA.1:5:1: get: task 330, fetches \"WC20.ZIP\"",
         "AGENDA.1:5: task 330 (get) recorded; passed over if the site of line 1 or the directory of line 4 fails",
         "AGENDA.1: 5 lines, 5 tasks, 0 warnings",
     }},
    {"a keyword inside a name ends the run",
     std::string("ftp x.example\nget STOPWTCH.ZIP\nget AFTER.ZIP\nget LAST.ZIP\n", 58),
     {
         "AGENDA.1:1:1: ftp: task 327, the site \"x.example\"; ends the site and directory skips",
         "AGENDA.1:1: task 327 (ftp) recorded",
         "AGENDA.1:2:5: STOP: the agenda ends here: the fetched files go home and the run ends in order",
         "AGENDA.1:2:5: warning: \"STOP\" inside the word \"STOPWTCH.ZIP\" ends the agenda here; its get is not "
         "carried out",
         "AGENDA.1:3: note: lines 3 to 4 are never read: the agenda ends at line 2",
         "AGENDA.1: 4 lines, 1 task, 1 warning",
     }},
    {"mixed case and a tab",
     std::string("Get FOO.ZIP\nFTP x.example\nFtp y.example\nkill area\nget\tTAB.ZIP\nStop\n", 67),
     {
         "AGENDA.1:1:1: warning: \"Get\" is not read as a keyword: only \"get\" and \"GET\" are (mixed case is "
         "ignored)",
         "AGENDA.1:1: no keyword: nothing is done",
         "AGENDA.1:2:1: FTP: task 327, the site \"x.example\"; ends the site and directory skips",
         "AGENDA.1:2: task 327 (ftp) recorded",
         "AGENDA.1:3:1: warning: \"Ftp\" is not read as a keyword: only \"ftp\" and \"FTP\" are (mixed case is "
         "ignored)",
         "AGENDA.1:3: no keyword: nothing is done",
         "AGENDA.1:4:1: warning: \"kill area\" is not read as a keyword: only \"KILL AREA\" is (mixed case is ignored)",
         "AGENDA.1:4: no keyword: nothing is done",
         "AGENDA.1:5:1: warning: \"get\" with a tab after it is not read as a keyword: a blank must follow it",
         "AGENDA.1:5: no keyword: nothing is done",
         "AGENDA.1:6:1: warning: \"Stop\" does not end the agenda: only \"STOP\" and \"stop\" do",
         "AGENDA.1:6: no keyword: nothing is done",
         "AGENDA.1: 6 lines, 1 task, 5 warnings",
     }},
    {"a command in another form, and the files leech all leaves on the account",
     std::string("cd pub/msdos\nGET-ALL\nLeech-all\nftp x.example\nleech all\n", 54),
     {
         "AGENDA.1:1:1: warning: \"cd\" is not read as a keyword: only \"cd /\" and \"CD /\" are (the line does "
         "nothing)",
         "AGENDA.1:1: no keyword: nothing is done",
         "AGENDA.1:2:1: warning: \"GET-ALL\" is not read as a keyword: only \"get \" and \"GET \" are (the line does "
         "nothing)",
         "AGENDA.1:2: no keyword: nothing is done",
         "AGENDA.1:3:1: warning: \"Leech-all\" is not read as a keyword: only \"leech all\" and \"LEECH ALL\" are "
         "(the line does nothing)",
         "AGENDA.1:3: no keyword: nothing is done",
         "AGENDA.1:4:1: ftp: task 327, the site \"x.example\"; ends the site and directory skips",
         "AGENDA.1:4: task 327 (ftp) recorded",
         "AGENDA.1:5:1: leech all: task 336, fetches every file of the directory",
         "AGENDA.1:5:1: note: leech all fetches to the shell account only: its files stay there (only the files of "
         "get and usenetdl lines are carried home)",
         "AGENDA.1:5: task 336 (leech all) recorded; passed over if the site of line 4 fails",
         "AGENDA.1: 5 lines, 2 tasks, 3 warnings",
     }},
    {"// inside a URL",
     std::string("ftp ftp://ftp.example.org/pub\n// a comment of its own\n", 54),
     {
         "AGENDA.1:1: comment: nothing of it is carried out",
         "AGENDA.1:1:9: warning: \"//\" inside the line makes all of it a comment; its ftp is not carried out",
         "AGENDA.1:2: comment: nothing of it is carried out",
         "AGENDA.1: note: no task line: every line acts during the logon's first reading, and the run ends before "
         "MORVANE logs in",
         "AGENDA.1: 2 lines, 0 tasks, 1 warning",
     }},
    {"two keywords on one line",
     std::string("send ftp me\n", 12),
     {
         "AGENDA.1:1:1: send: sends \"ftp me\" as it is read; task 333",
         "AGENDA.1:1:6: ftp: task 327, the site \"ftp\"; ends the site and directory skips",
         "AGENDA.1:1:6: warning: \"ftp\" in the middle of the line is read as a keyword all the same: its words are "
         "taken from the line's start",
         "AGENDA.1:1: warning: 2 keywords on one line (\"send\" and \"ftp\"): each acts, and the last task in the "
         "table's order, 327 (ftp), is recorded",
         "AGENDA.1:1: note: read before the logon (MORVANE reads up to the first task line before it logs in): what it "
         "does as it is read happens before the logon",
         "AGENDA.1:1: task 327 (ftp) recorded",
         "AGENDA.1: 1 line, 1 task, 2 warnings",
     }},
    {"an over-long line read as two",
     std::string("execute echo "
                 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                 "xxxxxxget X.ZIP\n",
                 130),
     {
         "AGENDA.1:1:1: execute: runs \" echo "
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\" "
         "through /bin/sh as it is read",
         "AGENDA.1:1: note: read before the logon (MORVANE reads up to the first task line before it logs in): what it "
         "does as it is read happens before the logon",
         "AGENDA.1:1:120: warning: the line goes on past 119 characters: MORVANE reads the rest, from here, as a line "
         "of its own",
         "AGENDA.1:1:121: get: task 330, fetches \"X.ZIP\"",
         "AGENDA.1:1:121: warning: \"get\" inside the word \"xget\" is read as a keyword all the same: its words are "
         "taken from the line's start",
         "AGENDA.1:1:120: task 330 (get) recorded",
         "AGENDA.1: 1 line, 1 task, 2 warnings",
     }},
    {"a file name over 15 characters",
     std::string("ftp x.example\nget VERYLONGFILENAME1.ZIP\n", 40),
     {
         "AGENDA.1:1:1: ftp: task 327, the site \"x.example\"; ends the site and directory skips",
         "AGENDA.1:1: task 327 (ftp) recorded",
         "AGENDA.1:2:1: get: not carried out: file name over 15 characters",
         "AGENDA.1:2: warning: MORVANE skips this line: file name over 15 characters (\"VERYLONGFILENAME1.ZIP\" is "
         "21); its task is not recorded",
         "AGENDA.1: 2 lines, 1 task, 1 warning",
     }},
    {"send text not in column 6",
     std::string("  send hello\nsend  hello\nsend ENTERPRISE\nsend ENTER\n", 52),
     {
         "AGENDA.1:1:3: send: sends \"d hello\" as it is read; task 333",
         "AGENDA.1:1:6: warning: send takes its text from column 6, which here is \"d hello\"",
         "AGENDA.1:1: note: read before the logon (MORVANE reads up to the first task line before it logs in): what it "
         "does as it is read happens before the logon",
         "AGENDA.1:1: task 333 (send) recorded",
         "AGENDA.1:2:1: send: sends \" hello\" as it is read; task 333",
         "AGENDA.1:2:6: warning: send takes its text from column 6, which here is \" hello\"",
         "AGENDA.1:2: task 333 (send) recorded",
         "AGENDA.1:3:1: send: sends \"\\r\" as it is read; task 333",
         "AGENDA.1:3:6: warning: \"ENTER\" in \"ENTERPRISE\" makes send send that one key, not the text",
         "AGENDA.1:3: task 333 (send) recorded",
         "AGENDA.1:4:1: send: sends \"\\r\" as it is read; task 333",
         "AGENDA.1:4: task 333 (send) recorded",
         "AGENDA.1: 4 lines, 4 tasks, 3 warnings",
     }},
    {"control bytes",
     std::string("send a\x07"
                 "b|\nexecute true\x00"
                 "junk\nsend one\rtwo|\n",
                 42),
     {
         "AGENDA.1:1:7: warning: a control byte 0x07: MORVANE passes it on as it is",
         "AGENDA.1:1:1: send: sends \"a\\x07b\\r\" as it is read; task 333",
         "AGENDA.1:1: note: read before the logon (MORVANE reads up to the first task line before it logs in): what it "
         "does as it is read happens before the logon",
         "AGENDA.1:1: task 333 (send) recorded",
         "AGENDA.1:2:13: warning: a control byte 0x00: MORVANE reads the line no further than this NUL",
         "AGENDA.1:2:1: execute: runs \" true\" through /bin/sh as it is read",
         "AGENDA.1:3:9: warning: a control byte 0x0D (a carriage return): a send line's text ends there",
         "AGENDA.1:3:1: send: sends \"one\" as it is read; task 333",
         "AGENDA.1:3: task 333 (send) recorded",
         "AGENDA.1: 3 lines, 2 tasks, 3 warnings",
     }},
    {"a Ctrl-Z ends the file",
     std::string("wait 1\n\x1a"
                 "get X\n",
                 14),
     {
         "AGENDA.1:1:1: wait: a pause of 1 second of line silence as it is read; task 332",
         "AGENDA.1:1: note: read before the logon (MORVANE reads up to the first task line before it logs in): what it "
         "does as it is read happens before the logon",
         "AGENDA.1:1: task 332 (wait) recorded",
         "AGENDA.1: warning: a Ctrl-Z ends the agenda file: the 6 bytes after it are never read",
         "AGENDA.1: 1 line, 1 task, 1 warning",
     }},
    {"a refused site skips to the next",
     std::string("ftp ssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss\nget "
                 "A.ZIP\ncd /x\nget B.ZIP\nftp ok.site\nget C.ZIP\n",
                 143),
     {
         "AGENDA.1:1:1: ftp: task 327, the site "
         "\"ssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss\"; ends the "
         "site and directory skips",
         "AGENDA.1:1: warning: MORVANE skips this line: too long for a task line; its task is not recorded",
         "AGENDA.1:2:1: get: task 330, fetches \"A.ZIP\"",
         "AGENDA.1:2: note: task 330 is passed over: the site line 1 was skipped",
         "AGENDA.1:3:1: cd /: task 328, the directory change \"/x\"; ends a directory skip",
         "AGENDA.1:3: note: task 328 is passed over: the site line 1 was skipped",
         "AGENDA.1:4:1: get: task 330, fetches \"B.ZIP\"",
         "AGENDA.1:4: note: task 330 is passed over: the site line 1 was skipped",
         "AGENDA.1:5:1: ftp: task 327, the site \"ok.site\"; ends the site and directory skips",
         "AGENDA.1:5: task 327 (ftp) recorded",
         "AGENDA.1:6:1: get: task 330, fetches \"C.ZIP\"",
         "AGENDA.1:6: task 330 (get) recorded; passed over if the site of line 5 fails",
         "AGENDA.1: 6 lines, 2 tasks, 1 warning",
     }},
    {"a line of exactly 119 characters",
     std::string("send "
                 "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"
                 "yyyyyyyyyyyyy\nsend after|\n",
                 132),
     {
         "AGENDA.1:1:1: send: sends "
         "\"yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"
         "yyyyyyy\" as it is read; task 333",
         "AGENDA.1:1: note: read before the logon (MORVANE reads up to the first task line before it logs in): what it "
         "does as it is read happens before the logon",
         "AGENDA.1:1: task 333 (send) recorded",
         "AGENDA.1:1:120: note: the line is exactly 119 characters: MORVANE reads its line end as an empty line of its "
         "own",
         "AGENDA.1:1:120: empty: nothing is done",
         "AGENDA.1:2:1: send: sends \"after\\r\" as it is read; task 333",
         "AGENDA.1:2: task 333 (send) recorded",
         "AGENDA.1: 2 lines, 2 tasks, 0 warnings",
     }},
};

// The over-long row shows how columns run on across a cut. Its line is "execute echo " (13
// characters), 107 times x and "get X.ZIP". The first piece takes 119 characters, so 106 of the x;
// the rest, "xget X.ZIP", starts at column 120. Its get therefore stands at column 121, inside the
// word "xget", and is still recorded as a task.
TEST(AgendaCheck, SaysHowEachLineIsReadAndWarnsAtEveryTrap) {
    // Two rows turn on fixed positions. In "  send hello" the keyword starts at column 3 but the
    // text is taken from column 6, the d of "send", which gives "d hello". In "send ftp me" the
    // ftp at column 6 counts as a keyword too, and its site is the second word of the line, "ftp",
    // not "me".
    for (const CheckCase& c : kCases) {
        // The title is printed with a failure in this scope. The loop then goes on, so one run
        // names all the rows that differ.
        SCOPED_TRACE(c.title);
        // The lists are compared whole: a missing, extra or reordered message fails the row just
        // as a changed word does, so new wording in the check has to be carried into the table.
        EXPECT_EQ(Messages(c.agenda), c.messages);
    }
}

// Lines and pieces part ways when a line is longer than 119 characters. The 250 x are read as 119,
// 119 and 12, so 1 line gives 3 pieces, and the two cuts give the 2 warnings.
TEST(AgendaCheck, TheSummaryCountsLinesPiecesTasksAndWarnings) {
    // An empty agenda and one with nothing but a Ctrl-Z count no lines, yet each brings one
    // warning. A get with no ftp before it still counts as a task and brings none.
    const struct {
        std::string agenda;
        // The counts stand in this order in the rows below. In the STOP row the two get lines add
        // to lines and pieces but not to tasks.
        long lines, pieces, tasks, warnings;
    } cases[] = {
        {"", 0, 0, 0, 1},
        {"\x1a", 0, 0, 0, 1},
        {"ftp a.example\r\nget A.ZIP\r\n", 2, 2, 2, 0},
        {"get A.ZIP", 1, 1, 1, 0},  // a last line without its line end
        {std::string(250, 'x') + "\n", 1, 3, 0, 2},
        {"STOP\nget A.ZIP\nget B.ZIP\n", 3, 3, 0, 0},  // the lines after STOP still counted
    };
    for (const auto& c : cases) {
        // Shown keeps the trace printable for the rows with a Ctrl-Z or line ends in them, and the
        // first 40 characters are enough to tell the row of 250 x.
        SCOPED_TRACE(Shown(c.agenda.substr(0, 40)));
        Summary s;
        // Called for the counts alone, which come back through the pointer; the returned messages
        // are dropped.
        Messages(c.agenda, &s);
        EXPECT_EQ(s.lines, c.lines);
        EXPECT_EQ(s.pieces, c.pieces);
        // A task counts when it is recorded, not when its keyword is seen: in the table above, the
        // get with a 21-character file name is refused, and those 2 lines end with 1 task.
        EXPECT_EQ(s.tasks, c.tasks);
        // Notes are not in this count: the row above with a line of exactly 119 characters brings
        // two notes and still ends with 0 warnings.
        EXPECT_EQ(s.warnings, c.warnings);
    }
}

// Quote and backslash get a backslash, CR, LF and tab their letter escapes, and the rest \x with
// two lowercase hex digits. The fixed two digits keep a following letter apart from the escape, as
// in the "a\x07b" of the table above.
TEST(AgendaCheck, ShownTextsEscapeEveryByteOutsidePrintableAscii) {
    // The 12 counts the NUL written at the end of the literal; without the length the string would
    // stop before it and \x00 would go untested.
    EXPECT_EQ(Shown(std::string("a\"b\\c\r\n\t\x1b\x7f\xff\0", 12)), "\"a\\\"b\\\\c\\r\\n\\t\\x1b\\x7f\\xff\\x00\"");
}

}  // namespace
}  // namespace agendacheck
