// The status line in window and activity log, the error log across runs,
// debug notes, and the severe error's way out.
#include "support/morvane/fixture.h"

namespace {

using coretest::CoreTest;
using coretest::ExitCalled;
using coretest::ReadFile;
using coretest::WriteFile;

// The main window's text rows, joined by newlines.
std::string WindowText() {
    std::string all = pc::screen().dump_text();
    std::string out;
    std::istringstream in(all);
    std::string line;
    // getline hands over the dump from row 0 on, so rows 14 to 23 are kept; row 24, the bottom
    // frame line with the status bar, stays out.
    for (int r = 0; std::getline(in, line); ++r)
        if (r > 13 && r < 24) out += line + "\n";
    return out;
}

// The row of the main window that holds `text`, or -1.
int RowWith(const std::string& text) {
    // Goes through the same ten rows as WindowText, but cell by cell, so that the result is a
    // screen row the caller can pass to get(). The topmost match wins.
    for (int r = 14; r < 24; ++r) {
        std::string row;
        for (int c = 0; c < 80; ++c) row += static_cast<char>(pc::screen().get(r, c).ch);
        if (row.find(text) != std::string::npos) return r;
    }
    return -1;
}

TEST_F(CoreTest, NewStatusLineIsLoggedWithDateAndTimeAndShownOnANewWindowLine) {
    OpenMainWindow();
    logpt = OpenTextFile("MORVANE.LOG", "w");  // as start-up opens it
    PutStatus("Dialing... ", 0, 0);
    // A 1 as second argument adds the text to the line the call before it began. The suffix shows
    // in the window only: the log expected below ends after "Dialing... ".
    PutStatus(" - BUSY", 1, 0);
    CloseAllFiles();
    EXPECT_EQ(ReadFile("MORVANE.LOG"), "\r\n 03/03/1994 14:05:09 Dialing... \r\n");
    int r = RowWith("14:05:09");
    // Must stop the test on -1, since r is used as a screen row from here on.
    ASSERT_GE(r, 0) << WindowText();
    std::string row;
    for (int c = 1; c < 79; ++c) row += static_cast<char>(pc::screen().get(r, c).ch);
    // A suffix gets its own leading blank too.
    const std::string shown = " 14:05:09  Dialing...   - BUSY";
    // One cell more than the text is compared, so that anything left standing right after the
    // suffix is noticed.
    EXPECT_EQ(row.substr(0, shown.size() + 1), shown + " ");
    // The time in light cyan, the text and the suffix in yellow, on blue.
    EXPECT_EQ(pc::screen().get(r, 2).attr, 0x1B);
    // Index i of `shown` stands in column i + 1, as the row was read from column 1. The D of
    // "Dialing" has index 11 and so column 12; column 26 is the blank behind the suffix's hyphen.
    EXPECT_EQ(pc::screen().get(r, 12).attr, 0x1E);
    EXPECT_EQ(pc::screen().get(r, 26).attr, 0x1E);
}

TEST_F(CoreTest, EachNewStatusStartsItsOwnWindowLine) {
    OpenMainWindow();
    PutStatus("first", 0, 0);
    PutStatus("second", 0, 0);
    int a = RowWith("first"), b = RowWith("second");
    ASSERT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
}

TEST_F(CoreTest, AnOverlongStatusIsCutToTheLineBufferAndKeepsItsLineEnd) {
    OpenMainWindow();
    logpt = OpenTextFile("MORVANE.LOG", "w");
    std::string text(200, 'x');
    PutStatus(text.c_str(), 0, 0);
    CloseAllFiles();
    std::string log = ReadFile("MORVANE.LOG");
    // The opening line feed and the stamp take 22 characters, 58 of the 200 x's follow, and the
    // closing line feed makes 81. The text gives way, not the line end.
    EXPECT_EQ(log, "\r\n 03/03/1994 14:05:09 " + std::string(58, 'x') + "\r\n");
    // The 82-byte buffer less its terminator, and a CR for each line feed.
    EXPECT_EQ(log.size(), 81u + 2);
}

TEST_F(CoreTest, ErrorLogEntriesAreAppendedWithoutLineEnd) {
    // The old content has no line end. Each entry opens with a line feed instead, so the first new
    // one still starts on its own line.
    WriteFile("ERROR.LOG", "earlier");
    EXPECT_EQ(ErrorMsg("File transfer failed:", "README", 0), 0);
    EXPECT_EQ(ErrorMsg("Could not turn on HASH printing", " ", 0), 0);
    // ErrorMsg sets one blank between its two texts, so a second text that is itself a blank
    // leaves two at the end of the entry.
    EXPECT_EQ(ReadFile("ERROR.LOG"),
              "earlier"
              "\r\n 03/03/1994 14:05:09 ! File transfer failed: README"
              "\r\n 03/03/1994 14:05:09 ! Could not turn on HASH printing  ");
}

TEST_F(CoreTest, AnOverlongErrorEntryIsWrittenWhole) {
    // A long download path: the entry names the file whole.
    std::string path = std::string(200, 'd') + "\\CMOS22.ZIP";
    // The path has 211 characters, far more than the 82-byte buffer of a status line holds. The
    // message's own leading line feed comes after the "! " and is stored as CR LF like any other.
    ErrorMsg("\nZmodem transfer failed, the line was lost: ", path.c_str(), 0);
    EXPECT_EQ(ReadFile("ERROR.LOG"),
              "\r\n 03/03/1994 14:05:09 ! \r\nZmodem transfer failed, the line was lost:  " + path);
}

TEST_F(CoreTest, ALogOnlyStatusLineIsWholeAndLeavesTheWindowAlone) {
    OpenMainWindow();
    logpt = OpenTextFile("MORVANE.LOG", "w");
    const std::string before = pc::screen().dump_text();
    // 130 characters, where PutStatus would keep 58: LogStatusLine must not go through the same
    // cut.
    std::string text = "File readme.txt brought home: " + std::string(100, 'p');
    LogStatusLine(text.c_str());
    CloseAllFiles();
    EXPECT_EQ(ReadFile("MORVANE.LOG"), "\r\n 03/03/1994 14:05:09 " + text + "\r\n");
    EXPECT_EQ(pc::screen().dump_text(), before);
}

TEST_F(CoreTest, DebugNotesReachTheLogOnlyInDebugMode) {
    logpt = OpenTextFile("MORVANE.LOG", "w");
    // DEBUG is not set yet, so this note must be dropped although a log is open and handed over.
    DebugPuts("Initialized modem", logpt);
    DEBUG = 1;
    DebugPuts("getnextitem - got a ftp", logpt);
    CloseAllFiles();
    EXPECT_EQ(ReadFile("MORVANE.LOG"), "\r\ngetnextitem - got a ftp\r\n");
}

TEST(DebugFile, ADebugMeFileAtStartTurnsTheNotesOn) {
    struct DebugCase {
        const char* file;  // made empty in the working directory, or null
        bool notes;
    };
    // One port serves all four runs, while each run gets a scratch directory of its own, so that
    // no case sees the debug file of the one before.
    coretest::SilentPort line;
    ASSERT_TRUE(line.ok());
    // The name counts in either case, but only as a whole: DEBUG.ME.OLD must not turn the notes
    // on.
    for (DebugCase c : {DebugCase{nullptr, false}, DebugCase{"DEBUG.ME", true}, DebugCase{"debug.me", true},
                        DebugCase{"DEBUG.ME.OLD", false}}) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        coretest::ScratchDir dir;
        WriteFile("AGENDA.1", "ftp x\n");
        WriteFile("MORVANE.CFG", "5551234 PHONE NUMBER\n");
        if (c.file) WriteFile(c.file, "");
        // The awaited dial command carries the number from MORVANE.CFG, so the run has got past
        // the modem's set-up, where the note is written, once it is seen.
        auto r = coretest::RunProgram("morvane", {}, dir.path(), {line.env(), "MORVANE_TIME_SCALE=0.01"}, "",
                                      std::chrono::seconds(20), [&] { return line.saw("ATDT 5551234\r"); });
        EXPECT_EQ(r.status, 0);
        line.sent();
        std::string log = ReadFile("MORVANE.LOG");
        const std::string status = " Initializing modem\r\n";
        // Without this stop, an empty log would pass the cases that expect no note.
        ASSERT_NE(log.find(status), std::string::npos) << log;
        // The note comes just before the set-up's status line.
        EXPECT_EQ(log.rfind("\r\nInitialized modem\r\n\r\n ", 0) == 0, c.notes) << log;
        // The check above looks only at the start of the log; this one also rules out a note
        // further down when none is wanted.
        EXPECT_EQ(log.find("Initialized modem") != std::string::npos, c.notes) << log;
    }
}

TEST_F(CoreTest, ASevereErrorLogsOffHangsUpAndEndsWithStatusZeroAndNoReason) {
    OpenMemoryLine();
    OpenMainWindow();
    logpt = std::fopen("MORVANE.LOG", "wb");
    // In these tests the program's exit arrives as an ExitCalled exception, so the state it leaves
    // behind can be looked at afterwards.
    try {
        ErrorMsg("Modem does not respond.  Aborting", "", 1);
        FAIL() << "a severe error returned";
    } catch (const ExitCalled& e) {
        // The status is 0 even for a severe error as long as MORVANE_STATUS is not set; with it
        // set to 1 the same error leaves with 23.
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(logpt, nullptr);
    EXPECT_EQ(ErrorMessage, nullptr);
    EXPECT_EQ(ReadFile("ERROR.LOG"), "\r\n 03/03/1994 14:05:09 ! Modem does not respond.  Aborting ");
    // The files were closed first, so the end's status line is not logged.
    EXPECT_EQ(ReadFile("MORVANE.LOG"), "");
    EXPECT_EQ(Sent(), "bye\rlogout\rbye\rlogout\r\r+++ATH0\r");
    EXPECT_FALSE(control->dtr);  // the one hang-up of the run lowered DTR
}

// Starts a run as InitializeProg does, on an in-memory line.
void StartRun() {
    auto m = morvane::make_memory_line();
    UseLine(std::move(m.line));
    InitializeProg();
}

TEST_F(CoreTest, TwoRunsKeepBothErrorsButOnlyTheSecondActivityLog) {
    // Needed for StartRun to return at all: without an agenda the set-up ends in a severe error.
    WriteFile("AGENDA.1", "ftp x\n");
    WriteFile("MORVANE.CFG", "555 PHONE NUMBER\n");
    StartRun();
    PutStatus("first run", 0, 0);
    ErrorMsg("Timeout in getting new files", "", 0);
    // The first run's files and line are closed before the second StartRun puts a new line in
    // place and opens the logs again.
    CloseAllFiles();
    async_close(port);
    StartRun();
    PutStatus("second run", 0, 0);
    ErrorMsg("Timeout in getting new files", "", 0);
    CloseAllFiles();
    async_close(port);
    EXPECT_EQ(ReadFile("ERROR.LOG"),
              "\r\n 03/03/1994 14:05:09 ! Timeout in getting new files "
              "\r\n 03/03/1994 14:05:09 ! Timeout in getting new files ");
    EXPECT_EQ(ReadFile("MORVANE.LOG"), "\r\n 03/03/1994 14:05:09 second run\r\n");
    // Only what stands before the words PHONE NUMBER in the setting is kept.
    EXPECT_STREQ(CarrierPhone, "555");
}

TEST_F(CoreTest, EachStartKeepsThePreviousNewFileListUnderTheNextFreeNumber) {
    WriteFile("AGENDA.1", "ftp x\n");
    WriteFile("MORVANE.CFG", "");
    WriteFile("NEWFILES.$3", "");  // an empty older list is taken over
    // Each list is written after a start and so is put away by the next one: "one" goes to $2,
    // "two" to $3, whose older list is empty, and "three" to $4 at the start after the loop.
    for (const char* list : {"one", "two", "three"}) {
        StartRun();
        CloseAllFiles();
        async_close(port);
        WriteFile("NEWFILES.1", list);
    }
    StartRun();
    CloseAllFiles();
    EXPECT_EQ(ReadFile("NEWFILES.$2"), "one");
    EXPECT_EQ(ReadFile("NEWFILES.$3"), "two");
    EXPECT_EQ(ReadFile("NEWFILES.$4"), "three");
    EXPECT_EQ(ReadFile("NEWFILES.1"), "");
    // Asked separately, because an empty text alone does not show that the start made a new list.
    EXPECT_TRUE(std::filesystem::exists("NEWFILES.1"));
}

TEST_F(CoreTest, AnAgendaGoneBeforeSetUpIsASevereErrorThroughTheOrderlyEnd) {
    WriteFile("MORVANE.CFG", "");
    try {
        // The exception passes out through StartRun, so nothing after InitializeProg's failure
        // runs.
        StartRun();
        FAIL() << "set-up went on without an agenda";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(ReadFile("ERROR.LOG"), "\r\n 03/03/1994 14:05:09 ! Could not find your AGENDA file  ");
}

}  // namespace
