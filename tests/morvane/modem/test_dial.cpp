// The dial loop against a scripted modem on an in-memory line: each result
// the modem gives, the redial count, DTR across hang-ups, pulse dialling
// and Alt-X.
#include <deque>

#include "tests/morvane/core/fixture.h"

namespace {

using coretest::CoreTest;
using coretest::ExitCalled;
using coretest::ReadFile;

// A modem at the far end of the in-memory line: answers AT commands with
// OK, and each dial command, 8 program seconds later, with the next result
// of its script (the last repeats). "SILENT" answers nothing.
class FakeModem {
public:
    FakeModem(pc::ManualClock& clock, int fd, std::vector<std::string> results)
        : clock_(clock), fd_(fd), results_(results.begin(), results.end()) {
        Schedule();
    }
    std::vector<std::string> commands;  // every command line, in order
    int dials() const {
        int n = 0;
        for (const std::string& c : commands) n += c.rfind("ATD", 0) == 0;
        return n;
    }
    int count(const std::string& cmd) const {
        int n = 0;
        for (const std::string& c : commands) n += c == cmd;
        return n;
    }

private:
    void Schedule() {
        clock_.at(clock_.now() + 50, [this] { Tick(); });
    }
    void Tick() {
        char buf[512];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            pending_.append(buf, static_cast<size_t>(n));
        }
        for (size_t cr; (cr = pending_.find('\r')) != std::string::npos;) {
            std::string line = pending_.substr(0, cr);
            pending_.erase(0, cr + 1);
            // "+++" arrives glued to the next command; it is a command of its own here.
            while (line.rfind("+++", 0) == 0) {
                commands.push_back("+++");
                line.erase(0, 3);
            }
            if (line.empty()) continue;
            commands.push_back(line);
            if (line.rfind("ATD", 0) == 0) {
                std::string r = results_.size() > 1 ? results_.front() : results_.back();
                if (results_.size() > 1) results_.pop_front();
                if (r != "SILENT") Reply(clock_.now() + 8000, r);
            } else if (line.rfind("AT", 0) == 0) {
                Reply(clock_.now() + 100, "OK");
            }
        }
        Schedule();
    }
    void Reply(pc::Millis when, const std::string& text) {
        clock_.at(when, [this, text] {
            std::string framed = "\r\n" + text + "\r\n";
            [[maybe_unused]] ssize_t n = ::send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL);
        });
    }

    pc::ManualClock& clock_;
    int fd_;
    std::deque<std::string> results_;
    std::string pending_;
};

class Dial : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        OpenMemoryLine();
        OpenMainWindow();
        initvid();
        v_wndsz = WNDSZ{0, 0, 12, 79};
        CopySetting(CarrierPhone, sizeof CarrierPhone, "5551234");
        logpt = std::fopen("MORVANE.LOG", "wb");
    }
    // Runs the dial loop; true when it returned (connected), false when
    // the run ended.
    bool RunDial() {
        try {
            DialSystem();
            return true;
        } catch (const ExitCalled& e) {
            EXPECT_EQ(e.status, 0);
            return false;
        }
    }
    // The main window's lines that hold `text`.
    std::vector<std::string> WindowLines(const std::string& text) {
        std::vector<std::string> rows;
        for (int r = 14; r < 24; ++r) {
            std::string row;
            for (int c = 1; c < 79; ++c) row += static_cast<char>(pc::screen().get(r, c).ch);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            if (row.find(text) != std::string::npos) rows.push_back(row);
        }
        return rows;
    }
};

struct DialCase {
    const char* title;
    std::vector<std::string> results;
    int max_retries;
    bool connects;
    int dials;
    const char* reason;       // ErrorMessage after the end, or null
    const char* error_entry;  // the ERROR.LOG text, or null
};

const DialCase kDialCases[] = {
    {"connect at once", {"CONNECT 14400"}, 20, true, 1, nullptr, nullptr},
    {"busy and no carrier are redialled", {"BUSY", "NO CARRIER", "CONNECT"}, 20, true, 3, nullptr,
     nullptr},
    {"forty seconds of silence are redialled", {"SILENT", "CONNECT"}, 20, true, 2, nullptr,
     nullptr},
    {"one retry allowed: a busy line ends the run", {"BUSY"}, 1, false, 2,
     "Maximum number of redials reached.  Exiting", nullptr},
    {"twenty retries: the twenty-first attempt ends the run", {"BUSY"}, 20, false, 21,
     "Maximum number of redials reached.  Exiting", nullptr},
    {"three missing dial tones and then a connection",
     {"NO DIALTONE", "NO DIALTONE", "NO DIALTONE", "CONNECT"}, 20, true, 4, nullptr, nullptr},
    {"a fourth missing dial tone ends the run", {"NO DIALTONE"}, 20, false, 4, nullptr,
     " ! Modem does not respond.  Aborting "},
    {"an error from the modem ends the run", {"ERROR"}, 20, false, 1, nullptr,
     " ! Modem returned an error.  Unknown error: Aborting "},
};

TEST_F(Dial, EachModemResultIsHandledAsTheLoopSays) {
    for (const DialCase& c : kDialCases) {
        SCOPED_TRACE(c.title);
        MaxRetries = c.max_retries;
        ErrorMessage = nullptr;
        std::filesystem::remove("ERROR.LOG");
        if (!logpt) logpt = std::fopen("MORVANE.LOG", "wb");
        FakeModem modem(clock, far.get(), c.results);
        EXPECT_EQ(RunDial(), c.connects);
        EXPECT_EQ(modem.dials(), c.dials);
        EXPECT_EQ(modem.count("ATDT 5551234"), c.dials);
        if (c.reason) {
            EXPECT_STREQ(ErrorMessage, c.reason);
        } else {
            EXPECT_EQ(ErrorMessage, nullptr);
        }
        std::string errors = ReadFile("ERROR.LOG");
        if (c.error_entry) {
            EXPECT_NE(errors.find(c.error_entry), std::string::npos) << errors;
        } else {
            EXPECT_EQ(errors, "");
        }
        // Start the next case on a fresh line, the old one drained.
        clock.advance(20000);
        async_close(port);
        OpenMemoryLine();
        OpenMainWindow();
        dtr = 1;
    }
}

TEST_F(Dial, EachAttemptShowsItsNumberAndItsResultOnOneWindowLine) {
    FakeModem modem(clock, far.get(), {"BUSY", "NO CARRIER", "NO DIALTONE", "CONNECT"});
    ASSERT_TRUE(RunDial());
    EXPECT_EQ(WindowLines("Dialing..."),
              (std::vector<std::string>{" 14:05:09  Dialing... 1  - BUSY",
                                        " 14:05:09  Dialing... 2  - NO CARRIER",
                                        " 14:05:09  Dialing... 3  - NO DIALTONE",
                                        " 14:05:09  Dialing... 4"}));
    CloseAllFiles();
    std::string log = ReadFile("MORVANE.LOG");
    size_t n = 0;
    for (size_t at = 0; (at = log.find(" 14:05:09 Dialing... \n", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 4u);  // the suffixes and numbers stay out of the log
    EXPECT_EQ(log.find("BUSY\n") != std::string::npos, true);  // the modem's own text is logged
}

TEST_F(Dial, AnIncomingCallIsAnsweredHungUpTwiceAndRedialled) {
    FakeModem modem(clock, far.get(), {"RING", "CONNECT"});
    ASSERT_TRUE(RunDial());
    EXPECT_EQ(WindowLines("Phone ringing").size(), 1u);
    EXPECT_EQ(modem.count("ATA"), 1);
    EXPECT_EQ(modem.count("ATH0"), 2);
    EXPECT_EQ(modem.count("+++"), 2);
    EXPECT_EQ(modem.dials(), 2);
    // Two hang-ups in the run: DTR lowered and raised again.
    EXPECT_EQ(dtr, 1);
    EXPECT_TRUE(control->dtr);
}

TEST_F(Dial, OneHangUpLeavesDtrLowered) {
    FakeModem modem(clock, far.get(), {"BUSY", "CONNECT"});
    ASSERT_TRUE(RunDial());
    EXPECT_EQ(dtr, 0);
    EXPECT_FALSE(control->dtr);
}

TEST_F(Dial, PulseDiallingSendsAtdp) {
    Pulse = 1;
    FakeModem modem(clock, far.get(), {"CONNECT"});
    ASSERT_TRUE(RunDial());
    ASSERT_EQ(modem.commands.size(), 1u);
    EXPECT_EQ(modem.commands[0], "ATDP 5551234");
}

TEST_F(Dial, AltXWhileDiallingTakesTheOrderlyEnd) {
    FakeModem modem(clock, far.get(), {"BUSY"});
    clock.at(clock.now() + 3000, [] { pc::keyboard().push(pc::key::AltX); });
    EXPECT_FALSE(RunDial());
    EXPECT_EQ(ErrorMessage, nullptr);
    EXPECT_EQ(modem.dials(), 1);
    CloseAllFiles();
    EXPECT_NE(ReadFile("MORVANE.LOG").find("Exiting normally."), std::string::npos);
}

TEST_F(Dial, TheModemSetUpSendsItsStringAndWaitsForTheModem) {
    CopySetting(InitString, sizeof InitString, "ATZ E1");
    FakeModem modem(clock, far.get(), {"CONNECT"});
    const pc::Millis start = clock.now();
    InitModem();
    ASSERT_EQ(modem.commands.size(), 1u);
    EXPECT_EQ(modem.commands[0], "ATZ E1");
    // "OK" after 100 ms ends the first wait; then 3 s of quiet.
    EXPECT_GE(clock.now() - start, 100 + 2900);
    EXPECT_LE(clock.now() - start, 100 + 3000 + 100);
}

}  // namespace
