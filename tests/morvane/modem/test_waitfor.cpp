// The wait for host text on an in-memory line with a hand-driven clock:
// matching, silence, keys, carrier, capture and the busy mark.
#include "support/morvane/fixture.h"

// The window kit's shutdown (hands the terminal back, drops its renderer).
void CloseWindowKit();

namespace {

using coretest::CoreTest;
using coretest::ExitCalled;
using coretest::ReadFile;

constexpr pc::Millis kStart = 1000;
// Program milliseconds of n seconds as waitfor counts them (n x 18 ticks).
pc::Millis TicksMs(int seconds) { return (seconds * 18 * 10000 + 181) / 182; }

class Waitfor : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        OpenLineAndScreen();
    }
};

struct Arrival {
    pc::Millis at;  // after the start of the wait
    std::string bytes;
};

struct WaitCase {
    const char* title;
    int seconds;
    std::vector<const char*> patterns;
    std::vector<Arrival> host;
    int result;
    pc::Millis ends_at;  // after the start; -1: not looked at
};

const WaitCase kCases[] = {
    {"modem answering ok in lower case", 3, {"OK"}, {{100, "\r\nok\r\n"}}, 0, 100},
    {"the second pattern", 40, {"CONNECT", "BUSY"}, {{900, "\r\nBUSY\r\n"}}, 1, 900},
    {"split over several arrivals after other text",
     5,
     {"CONNECT"},
     {{100, "noise CON"}, {200, "NE"}, {300, "CT 14400"}},
     0,
     300},
    {"mixed case host text", 3, {"login:", "Username:"}, {{50, "\r\nUSERNAME: "}}, 1, 50},
    {"the first pattern in list order wins", 3, {"CONNECT", "NECT"}, {{10, "CONNECT"}}, 0, 10},
    {"a longer pattern ending on the same byte wins only by order", 3, {"NECT", "CONNECT"}, {{10, "CONNECT"}}, 0, 10},
    {"a quiet line times out", 2, {"@&#$*@"}, {}, -3, TicksMs(2)},
    {"silence is measured from the last byte",
     5,
     {"@&#$*@"},
     {{2000, "a"}, {4000, "b"}, {6000, "c"}, {8000, "d"}, {10000, "e"}},
     -3,
     10000 + TicksMs(5)},
    {"a time-out of 0 ends at once", 0, {"OK"}, {{10, "OK"}}, -3, 0},
    {"an empty second pattern returns its index at once", 3, {"OK", "", "BUSY"}, {{10, "OK"}}, 1, 0},
    {"an eleventh pattern is never matched",
     1,
     {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "ELEVEN"},
     {{10, "ELEVEN"}},
     -3,
     10 + TicksMs(1)},
    {"the tenth pattern still counts",
     1,
     {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "TENTH"},
     {{10, "TENTH"}},
     9,
     10},
    {"binary noise before the text", 3, {"OK"}, {{10, std::string("\0\xff\x1b[\x80\x7f\x1b", 7) + "\x01OK"}}, 0, 10},
};

TEST_F(Waitfor, MatchesTimesOutAndEndsAsItsPatternsSay) {
    for (const WaitCase& c : kCases) {
        SCOPED_TRACE(c.title);
        const pc::Millis start = clock.now();
        for (const Arrival& a : c.host) HostAt(start + a.at, a.bytes);
        std::vector<const char*> p = c.patterns;
        while (p.size() < 11) p.push_back(nullptr);
        int r = waitfor(c.seconds, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], nullptr);
        EXPECT_EQ(r, c.result);
        if (c.ends_at >= 0) {
            // A time-out runs from the tick count, so it may end up to one
            // tick (55 ms) early when it started between two ticks.
            EXPECT_LE(clock.now() - start, c.ends_at);
            EXPECT_GE(clock.now() - start, c.ends_at - 55);
        }
        clock.advance(20000);  // let what is left arrive, then drop it
        async_rxflush(port);
    }
}

TEST_F(Waitfor, TextShownBeforeTheCallCannotSatisfyIt) {
    Host("O");
    ServiceLine(port);
    proc_rxch(static_cast<int>(async_rx(port)));  // the main loop shows the "O"
    HostAt(kStart + 100, "K");
    EXPECT_EQ(waitfor(1, "OK", nullptr), -3);
}

TEST_F(Waitfor, EveryReceivedByteIsLoggedShownAndCaptured) {
    logpt = std::fopen("MORVANE.LOG", "wb");
    ASSERT_TRUE(BeginListingCapture());
    HostAt(kStart + 10, "-rw-r--r-- a\r\n226 Transfer complete\r\n");
    EXPECT_EQ(waitfor(30, "Transfer complete", nullptr), 0);
    HostAt(clock.now() + 10, "tail\r\n");
    EXPECT_EQ(waitfor(1, "@&#$*@", nullptr), -3);
    CloseAllFiles();
    // In text mode, as DOS writes it: the host's CR LF stored as CR CR LF.
    EXPECT_EQ(ReadFile("AABBCC.DD"), "-rw-r--r-- a\r\r\n226 Transfer complete\r\r\ntail\r\r\n");
    EXPECT_EQ(ReadFile("MORVANE.LOG"), "-rw-r--r-- a\n226 Transfer complete\ntail\n");
    EXPECT_EQ(pc::screen().dump_text().substr(0, 12), "-rw-r--r-- a");
}

TEST_F(Waitfor, TheBusyMarkStandsInTheCornerWhileWaiting) {
    pc::Cell during{};
    clock.at(kStart + 500, [&] { during = pc::screen().get(24, 0); });
    EXPECT_EQ(waitfor(1, "@&#$*@", nullptr), -3);
    EXPECT_EQ(during, (pc::Cell{0x0F, 0x1B}));
    EXPECT_EQ(pc::screen().get(24, 0), (pc::Cell{0xC0, 0x19}));
    EXPECT_EQ(Waiting, 0);
    // The early way out of an empty pattern leaves both as they were.
    EXPECT_EQ(waitfor(1, "", nullptr), 0);
    EXPECT_EQ(pc::screen().get(24, 0), (pc::Cell{0x0F, 0x1B}));
    EXPECT_EQ(Waiting, 1);
}

TEST_F(Waitfor, KeysEndTheWait) {
    struct KeyCase {
        const char* title;
        std::uint16_t key;
        bool streaming;  // host text keeps coming meanwhile
        int result;
    };
    const KeyCase cases[] = {
        {"F6 on a quiet line", pc::key::F6, false, -3},
        {"F6 while text streams", pc::key::F6, true, -3},
        {"Esc on a quiet line", pc::key::Esc, false, 283},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.title);
        const pc::Millis start = clock.now();
        if (c.streaming)
            for (int i = 1; i <= 50; ++i) HostAt(start + i * 100, "text ");
        clock.at(start + 1500, [&] { pc::keyboard().push(c.key); });
        EXPECT_EQ(waitfor(30, "never sent", nullptr), c.result);
        EXPECT_EQ(clock.now() - start, 1500);
        EXPECT_EQ(Waiting, 0);
        clock.advance(10000);
        async_rxflush(port);
    }
}

TEST_F(Waitfor, F6BeforeAWaitDoesNotCutTheNextOneShort) {
    Waiting = 1;
    pc::keyboard().push(pc::key::F6);
    pc::keyboard().getkey();  // taken by someone else between waits
    Waiting = 0;
    const pc::Millis start = clock.now();
    EXPECT_EQ(waitfor(2, "@&#$*@", nullptr), -3);
    EXPECT_GE(clock.now() - start, TicksMs(2) - 55);
}

TEST_F(Waitfor, AltXInsideAWaitTakesTheOrderlyEnd) {
    logpt = std::fopen("MORVANE.LOG", "wb");
    clock.at(kStart + 300, [] { pc::keyboard().push(pc::key::AltX); });
    try {
        waitfor(30, "never sent", nullptr);
        FAIL() << "the wait returned";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(ReadFile("MORVANE.LOG"), "\n 03/03/1994 14:05:09 Exiting normally.\n");
    EXPECT_EQ(Sent(), "bye\rlogout\r\r+++ATH0\r");
}

TEST_F(Waitfor, ALostCarrierEndsTheRunOnlyOnceTheCarrierIsWatched) {
    // Before and during logon the drop goes unnoticed.
    clock.at(kStart + 200, [this] { far.reset(); });
    EXPECT_EQ(waitfor(3, "login:", nullptr), -3);
    EXPECT_EQ(ErrorMessage, nullptr);

    // After logon it ends the run with its reason.
    async_close(port);
    OpenMemoryLine();
    logpt = std::fopen("MORVANE.LOG", "wb");
    checkcarrier = 1;
    const pc::Millis start = clock.now();
    HostAt(start + 100, "half a line");
    clock.at(start + 200, [this] { far.reset(); });
    try {
        waitfor(30, "Transfer complete", nullptr);
        FAIL() << "the wait returned";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_STREQ(ErrorMessage, "Lost carrier");
    EXPECT_EQ(ReadFile("MORVANE.LOG"),
              "half a line"
              "\n 03/03/1994 14:05:09 Lost carrier with host... aborting AGENDA\n"
              "\n 03/03/1994 14:05:09 Error - Exiting...\n");
    // Noticed at once, not after the 30-second time-out; then the quiet pause.
    EXPECT_LT(clock.now() - start, 200 + TicksMs(3) + 5400 + 100);
}

// The drop happens while nobody watches (the logon's waits, terminal
// mode): no later change of the line announces it, yet the first watched
// wait must find it at once rather than sleep to its time-out.
TEST_F(Waitfor, ACarrierLostWhileUnwatchedIsFoundByTheFirstWatchedWait) {
    logpt = std::fopen("MORVANE.LOG", "wb");
    clock.at(kStart + 200, [this] { far.reset(); });
    EXPECT_EQ(waitfor(3, "Password:", nullptr), -3);  // the logon's wait saw the drop
    EXPECT_EQ(waitfor(1, "@&#$*@", nullptr), -3);     // and so did a pause after it
    ASSERT_EQ(ErrorMessage, nullptr);

    checkcarrier = 1;
    const pc::Millis start = clock.now();
    try {
        waitfor(300, "Connected to", nullptr);
        FAIL() << "the wait returned";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_STREQ(ErrorMessage, "Lost carrier");
    EXPECT_EQ(ReadFile("MORVANE.LOG"),
              "\n 03/03/1994 14:05:09 Lost carrier with host... aborting AGENDA\n"
              "\n 03/03/1994 14:05:09 Error - Exiting...\n");
    // Found at the wait's first look: only the quiet pause of the lost
    // carrier's end and the orderly end's own pauses passed, nowhere near
    // the wait's 300 seconds.
    EXPECT_LT(clock.now() - start, TicksMs(20));
}

// A host that streams faster than the wait reads cannot hold off a
// termination signal: the wait looks at it between runs of host text, not
// only once the line falls quiet, and the run ends in order at once.
TEST_F(Waitfor, ATerminationSignalEndsAFloodedWaitBetweenRunsOfText) {
    logpt = std::fopen("MORVANE.LOG", "wb");
    const std::string flood(64 * 1024, 'x');
    Host(flood);  // all of it on the line before the wait takes any
    pc::install_signal_handlers();
    pc::set_termination_hook([](int signo) {
        if (!TermSignal) TermSignal = signo;
    });
    ::raise(SIGTERM);  // recorded, for the event loop to hand over
    try {
        waitfor(30, "never sent", nullptr);
        FAIL() << "the wait returned";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.status, 0);
    }
    pc::set_termination_hook(nullptr);
    const std::string log = ReadFile("MORVANE.LOG");
    const std::size_t taken = log.find_first_not_of('x');
    EXPECT_LT(taken, 4096u) << "the flood was read on after the signal";
    EXPECT_NE(log.find("Ended by SIGTERM", taken), std::string::npos) << log.substr(taken);
}

TEST_F(Waitfor, NoiseRingsTheBellTwiceAndTakesAboutThreeSeconds) {
    // Without a renderer the bells stay on the screen to be counted.
    CloseWindowKit();
    ASSERT_EQ(pc::renderer(), nullptr);
    pc::screen().take_bells();
    const pc::Millis start = clock.now();
    Noise(1);
    EXPECT_EQ(pc::screen().take_bells(), 2);
    EXPECT_NEAR(static_cast<double>(clock.now() - start), 54 * 1000.0 / 18.2, 60.0);
    const pc::Millis before = clock.now();
    Noise(0);
    EXPECT_EQ(pc::screen().take_bells(), 0);
    EXPECT_EQ(clock.now(), before);
}

}  // namespace
