// The modem state machine, driven by hand: bytes in at chosen program
// times, replies, far-end bytes and events out.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/linesim/modem.h"

namespace linesim {
namespace {

// The numbers the timed tests are built on. The first is the dial delay, so a call dialled at 0
// has its result at 8000. The escape cases fall on either side of 700: 300 ms of quiet is too
// little, 1000 ms is enough. Tests name the dial and drop delays through this constant, but the
// escape times are written out, so changing 700 means checking those rows again.
constexpr ModemTiming kTiming{8000, 700, 200};

// A modem with its output gathered as it comes.
struct Bench {
    explicit Bench(DialTable table = DialTable()) : modem(std::move(table), kTiming) {}
    // Sends `bytes` at program time `at`.
    void send(std::string_view bytes, Millis at) {
        now = at;
        modem.receive(bytes, now);
        gather();
    }
    // Lets program time run to `at`.
    void run_to(Millis at) {
        now = at;
        modem.advance(now);
        gather();
    }
    // Adds what the modem has produced since the last call to the running totals, so an
    // expectation covers everything since a test last cleared them. send and run_to call it
    // themselves. A test that calls the modem directly, as with far_end_hung_up, must call it by
    // hand before looking at the output.
    void gather() {
        out += modem.take_to_terminal();
        far += modem.take_to_far_end();
        for (auto& e : modem.take_events()) events.push_back(e);
    }
    // Looks through the events gathered since the last clear and says nothing of their order or
    // number.
    bool has(ModemEvent::Kind kind) const {
        return std::any_of(events.begin(), events.end(), [&](const ModemEvent& e) { return e.kind == kind; });
    }
    // Dials at time 0 and lets the result come, the echo switched off
    // first; returns the time of the connection.
    Millis connect() {
        // With the echo off, later expectations hold only the modem's replies. The output and
        // events of the dial are dropped at the end, but `far` is kept, so a command byte that
        // leaked to the far end would show up in a later check. The returned time is 8000, and
        // tests count from it.
        send("ATE0\r", 0);
        send("ATDT 5551234\r", 0);
        run_to(kTiming.dial_delay);
        out.clear();
        events.clear();
        return now;
    }
    Modem modem;
    Millis now = 0;
    std::string out, far;
    std::vector<ModemEvent> events;
};

DialTable table_of(const char* text) {
    std::string error;
    auto table = DialTable::parse(text, error);
    // A function that returns a value cannot use ASSERT, so a bad table is reported here and the
    // test goes on with the default one.
    EXPECT_TRUE(table) << error;
    return table ? *table : DialTable();
}

// The echo gives back the typed carriage return and the reply opens with its own line break, hence
// "\r\r\n" in each row. Backspaces are echoed as typed but edit the line: "ATX9", two backspaces
// and "X4" leave ATX4. Text before the AT is skipped, which is also why "+++ATH0" works with no
// call up.
TEST(ModemCommands, AnswersCommandLinesWithEchoAndResult) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"at\r", "at\r\r\nOK\r\n"},
        {"noise AT\r", "noise AT\r\r\nOK\r\n"},
        {"AT&F E1 V1 X4 S0=0 &C1&D2\r", "AT&F E1 V1 X4 S0=0 &C1&D2\r\r\nOK\r\n"},
        {"ATS7=45S7?\r", "ATS7=45S7?\r\r\n045\r\n\r\nOK\r\n"},
        {"ATH0\r", "ATH0\r\r\nOK\r\n"},
        {"AT!\r", "AT!\r\r\nERROR\r\n"},
        {"ATS\r", "ATS\r\r\nERROR\r\n"},
        {"ATDT\r", "ATDT\r\r\nERROR\r\n"},
        {"ATX9\b\bX4\r", "ATX9\b\bX4\r\r\nOK\r\n"},
        {"ATA\r", "ATA\r\r\nNO CARRIER\r\n"},
        {"ATO\r", "ATO\r\r\nNO CARRIER\r\n"},
        {"+++ATH0\r", "+++ATH0\r\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        // A new modem for each row, so that a register or setting from one line cannot change the
        // answer to the next.
        Bench b;
        b.send(c.input, 0);
        EXPECT_EQ(b.out, c.expected) << "input: " << c.input;
        ASSERT_FALSE(b.events.empty()) << c.input;
        EXPECT_EQ(b.events.front().kind, ModemEvent::Command) << c.input;
    }
}

TEST(ModemCommands, EchoFollowsE0AndE1AndIsBackAfterReset) {
    Bench b;
    b.send("ATE0\r", 0);
    b.out.clear();
    b.send("AT\r", 10);
    EXPECT_EQ(b.out, "\r\nOK\r\n");
    // ATZ is itself typed with the echo off, so its output is cleared and the AT after it shows
    // the change.
    b.send("ATZ\r", 20);
    b.out.clear();
    b.send("AT\r", 30);
    EXPECT_EQ(b.out, "AT\r\r\nOK\r\n");
}

TEST(ModemCommands, OverlongLineIsAnError) {
    Bench b;
    b.send("ATE0\r", 0);
    b.out.clear();
    // 402 characters before the carriage return must give one ERROR and no second reply for the
    // tail of the line.
    b.send("AT" + std::string(400, 'X') + "\r", 0);
    EXPECT_EQ(b.out, "\r\nERROR\r\n");
}

TEST(ModemCommands, CommandLineIsLoggedAsReceived) {
    Bench b;
    b.send("ATDT 555-1234\r", 0);
    ASSERT_GE(b.events.size(), 2u);
    EXPECT_EQ(b.events[0].log_line(), "CMD ATDT 555-1234");
    // No time has passed since the dial, so the result is looked up and logged when the command is
    // read, and only its report waits for the delay.
    EXPECT_EQ(b.events[1].log_line(), "DIAL 555-1234 CONNECT 19200");
}

TEST(ModemDialling, EachTableResultArrivesAfterTheDialDelay) {
    struct Case {
        const char* result;
        const char* expected;
    } cases[] = {
        {"CONNECT", "\r\nCONNECT\r\n"},
        {"CONNECT 14400", "\r\nCONNECT 14400\r\n"},
        {"BUSY", "\r\nBUSY\r\n"},
        {"NO CARRIER", "\r\nNO CARRIER\r\n"},
        {"NO DIALTONE", "\r\nNO DIALTONE\r\n"},
        {"ERROR", "\r\nERROR\r\n"},
        {"RING", "\r\nRING\r\n"},
        {"SILENT", ""},
    };
    for (const auto& c : cases) {
        Bench b(table_of((std::string("* = ") + c.result).c_str()));
        b.send("ATE0\r", 0);
        // Dialling at 100 instead of 0 shows that the delay runs from the dial: silence at 8099,
        // the result due at 8100. The second run goes 100 seconds further, so a repeated or late
        // extra reply would also fail the row.
        b.send("ATDP 5551234\r", 100);
        b.out.clear();
        b.run_to(100 + kTiming.dial_delay - 1);
        EXPECT_EQ(b.out, "") << c.result << ": nothing before the delay";
        b.run_to(100 + kTiming.dial_delay + 100000);
        EXPECT_EQ(b.out, c.expected) << c.result;
        bool connect = std::string_view(c.result).starts_with("CONNECT");
        EXPECT_EQ(b.modem.online(), connect) << c.result;
        EXPECT_EQ(b.has(ModemEvent::StartHost), connect) << c.result;
    }
}

TEST(ModemDialling, AKeyDuringTheDialAbandonsIt) {
    Bench b;
    b.send("ATE0\r", 0);
    b.send("ATDT 1\r", 0);
    b.out.clear();
    b.send("x", 500);
    EXPECT_EQ(b.out, "\r\nNO CARRIER\r\n");
    // Time 20000 is well past 8000, when the call would have connected, so a result left pending
    // by the abandoned dial would show here.
    b.run_to(20000);
    EXPECT_FALSE(b.modem.online());
    b.out.clear();
    b.send("AT\r", 20000);
    EXPECT_EQ(b.out, "\r\nOK\r\n");
}

TEST(ModemDialling, SilentDialIsAbandonedWithoutAWord) {
    Bench b(table_of("* = SILENT"));
    b.send("ATE0\r", 0);
    b.send("ATDT 1\r", 0);
    b.out.clear();
    b.send("+++ATH0\r", 40000);
    EXPECT_EQ(b.out, "\r\nOK\r\n");
}

TEST(ModemDialling, RingIsAnsweredWithoutAHostAndHangingUpKeepsTheLine) {
    Bench b(table_of("* = RING"));
    b.send("ATE0\r", 0);
    b.send("ATDT 1\r", 0);
    b.run_to(kTiming.dial_delay);
    EXPECT_TRUE(b.has(ModemEvent::Ring));
    b.out.clear();
    b.send("ATA\r", 9000);
    EXPECT_EQ(b.out, "\r\nCONNECT 19200\r\n");
    EXPECT_TRUE(b.modem.online());
    b.send("anything", 9500);
    EXPECT_EQ(b.far, "") << "nobody is behind an answered call";
    b.out.clear();
    b.send("+++", 11000);
    // "+++" comes 1500 ms after the last data and is followed by 1000 ms of quiet, so it escapes.
    // That gives the first OK below; ATH0 gives the second and the NO CARRIER.
    b.run_to(12000);
    b.send("ATH0\r", 13000);
    EXPECT_EQ(b.out, "\r\nOK\r\n\r\nOK\r\n\r\nNO CARRIER\r\n");
    b.run_to(60000);
    // The events were never cleared, so this covers the whole call: with no host started there is
    // none to stop, and the line stays although far more than the drop delay has passed.
    EXPECT_FALSE(b.has(ModemEvent::StopHost));
    EXPECT_FALSE(b.has(ModemEvent::DropLine));
}

TEST(ModemEscape, GuardTimesDecideBetweenEscapeAndData) {
    // Times are program ms after the connection; the last data byte "d"
    // goes at 5000.
    struct Case {
        const char* name;
        std::vector<std::pair<Millis, const char*>> sends;
        bool escape;
        const char* far_end;
    } cases[] = {
        {"quiet before and after", {{6000, "+++"}}, true, "d"},
        {"pluses typed one by one", {{6000, "+"}, {6200, "+"}, {6400, "+"}}, true, "d"},
        {"no quiet before", {{5300, "+++"}}, false, "d+++"},
        {"a byte right after", {{6000, "+++"}, {6300, "x"}}, false, "d+++x"},
        {"four pluses", {{6000, "++++"}}, false, "d++++"},
        {"pluses too far apart", {{6000, "+"}, {6800, "+"}, {7600, "+"}}, false, "d+++"},
        {"pluses inside data", {{6000, "a+++b"}}, false, "da+++b"},
    };
    for (const auto& c : cases) {
        Bench b;
        Millis t = b.connect();
        b.send("d", t + 5000);
        for (const auto& [at, bytes] : c.sends) b.send(bytes, t + at);
        b.run_to(t + 20000);
        EXPECT_EQ(b.has(ModemEvent::Escape), c.escape) << c.name;
        EXPECT_EQ(b.out, c.escape ? "\r\nOK\r\n" : "") << c.name;
        EXPECT_EQ(b.modem.online(), !c.escape) << c.name;
        // An escape only returns the modem to commands; the call stays up either way.
        EXPECT_TRUE(b.modem.in_call()) << c.name;
        // Pluses that turn out to be data must still reach the far end, complete and in order,
        // while those of a real escape must not.
        EXPECT_EQ(b.far, c.far_end) << c.name;
    }
}

TEST(ModemEscape, OnlineAgainWithATO) {
    Bench b;
    Millis t = b.connect();
    b.send("+++", t + 2000);
    b.run_to(t + 3000);
    b.out.clear();
    b.send("ATO\r", t + 3000);
    EXPECT_EQ(b.out, "\r\nCONNECT 19200\r\n");
    b.send("ATH0\r", t + 3100);
    EXPECT_EQ(b.far, "ATH0\r") << "on line, commands are data";
}

TEST(ModemCallEnd, HangUpAfterEscapeStopsTheHostAndDropsTheLine) {
    Bench b;
    Millis t = b.connect();
    b.send("+++", t + 2000);
    b.run_to(t + 3000);
    b.out.clear();
    b.events.clear();
    b.send("ATH0\r", t + 3000);
    EXPECT_EQ(b.out, "\r\nOK\r\n\r\nNO CARRIER\r\n");
    EXPECT_TRUE(b.has(ModemEvent::Hangup));
    EXPECT_TRUE(b.has(ModemEvent::StopHost));
    EXPECT_TRUE(b.has(ModemEvent::NoCarrier));
    EXPECT_FALSE(b.modem.in_call());
    // At 199 ms after the hang-up the line is still there and at 200 it goes, although the call
    // itself ended at once.
    b.run_to(t + 3000 + kTiming.drop_delay - 1);
    EXPECT_FALSE(b.has(ModemEvent::DropLine)) << "the line stays until the drop delay";
    b.run_to(t + 3000 + kTiming.drop_delay);
    EXPECT_TRUE(b.has(ModemEvent::DropLine));
}

TEST(ModemCallEnd, FarEndHangingUpReportsNoCarrierThenDrops) {
    Bench b;
    Millis t = b.connect();
    b.modem.far_end_hung_up(t + 4000);
    b.gather();
    EXPECT_EQ(b.out, "\r\nNO CARRIER\r\n");
    EXPECT_TRUE(b.has(ModemEvent::NoCarrier));
    // The host has gone by itself here, so unlike after ATH0 there is nothing to stop.
    EXPECT_FALSE(b.has(ModemEvent::StopHost));
    EXPECT_EQ(b.modem.next_deadline(), t + 4000 + kTiming.drop_delay);
    b.run_to(t + 4000 + kTiming.drop_delay);
    EXPECT_TRUE(b.has(ModemEvent::DropLine));
    b.modem.line_replaced();
    b.out.clear();
    b.send("AT\r", t + 5000);
    EXPECT_EQ(b.out, "AT\r\r\nOK\r\n") << "the fresh line finds the modem reset, echo on";
}

TEST(ModemCallEnd, DialWhileInACallIsRefused) {
    Bench b;
    Millis t = b.connect();
    b.send("+++", t + 2000);
    b.run_to(t + 3000);
    b.out.clear();
    b.send("ATDT 2\r", t + 3000);
    EXPECT_EQ(b.out, "\r\nERROR\r\n");
    EXPECT_TRUE(b.modem.in_call());
}

}  // namespace
}  // namespace linesim
