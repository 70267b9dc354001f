// The dial loop against a scripted modem on an in-memory line: each result
// the modem gives, the redial count, DTR across hang-ups, pulse dialling
// and Alt-X; and the shell-account logon against a scripted host.
#include <deque>
#include <utility>

#include "morvane/agenda/agenda_internal.h"
#include "morvane/core/runend.h"
#include "support/morvane/fixture.h"

namespace {

using coretest::CoreTest;
using coretest::ExitCalled;
using coretest::ReadFile;

// A modem at the far end of the in-memory line: answers AT commands with
// OK, and each dial command, 8 program seconds later, with the next result
// of its script (the last repeats). "SILENT" answers nothing. A fast
// modem answers sooner (`answer_ms`).
class FakeModem {
public:
    FakeModem(pc::ManualClock& clock, int fd, std::vector<std::string> results, pc::Millis answer_ms = 8000)
        : clock_(clock), fd_(fd), results_(results.begin(), results.end()), answer_ms_(answer_ms) {
        Schedule();
    }
    // When the first command that starts with `prefix` came after `from`.
    pc::Millis when(const std::string& prefix, pc::Millis from = 0) const {
        for (std::size_t i = 0; i < commands.size(); ++i)
            if (times[i] > from && commands[i].rfind(prefix, 0) == 0) return times[i];
        return -1;
    }
    std::vector<std::string> commands;  // every command line, in order
    std::vector<pc::Millis> times;      // when each was taken in (50 ms steps)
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
        for (;;) {
            // "+++" has no line end: it is the escape as soon as it is in.
            if (pending_.rfind("+++", 0) == 0) {
                commands.push_back("+++");
                times.push_back(clock_.now());
                pending_.erase(0, 3);
                continue;
            }
            size_t cr = pending_.find('\r');
            if (cr == std::string::npos) break;
            std::string line = pending_.substr(0, cr);
            pending_.erase(0, cr + 1);
            if (line.empty()) continue;
            commands.push_back(line);
            times.push_back(clock_.now());
            if (line.rfind("ATD", 0) == 0) {
                std::string r = results_.size() > 1 ? results_.front() : results_.back();
                if (results_.size() > 1) results_.pop_front();
                if (r != "SILENT") Reply(clock_.now() + answer_ms_, r);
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
    pc::Millis answer_ms_;
    std::string pending_;
};

class Dial : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        OpenLineAndScreen();
        CopyCut(CarrierPhone, sizeof CarrierPhone, "5551234");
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
    {"busy and no carrier are redialled", {"BUSY", "NO CARRIER", "CONNECT"}, 20, true, 3, nullptr, nullptr},
    {"forty seconds of silence are redialled", {"SILENT", "CONNECT"}, 20, true, 2, nullptr, nullptr},
    {"one retry allowed: a busy line ends the run",
     {"BUSY"},
     1,
     false,
     2,
     "Maximum number of redials reached.  Exiting",
     nullptr},
    {"twenty retries: the twenty-first attempt ends the run",
     {"BUSY"},
     20,
     false,
     21,
     "Maximum number of redials reached.  Exiting",
     nullptr},
    {"three missing dial tones and then a connection",
     {"NO DIALTONE", "NO DIALTONE", "NO DIALTONE", "CONNECT"},
     20,
     true,
     4,
     nullptr,
     nullptr},
    {"a fourth missing dial tone ends the run",
     {"NO DIALTONE"},
     20,
     false,
     4,
     nullptr,
     " ! Modem does not respond.  Aborting "},
    {"an error from the modem ends the run",
     {"ERROR"},
     20,
     false,
     1,
     nullptr,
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

TEST_F(Dial, AConnectionOnTheLastDialCountsWhenItComesWithinThePause) {
    // A fast modem answers each dial within the 5 s pause after it: BUSY,
    // BUSY, then CONNECT on the dial the last permitted retry sent.
    MaxRetries = 2;
    FakeModem modem(clock, far.get(), {"BUSY", "BUSY", "CONNECT"}, 2000);
    EXPECT_TRUE(RunDial());
    EXPECT_EQ(modem.dials(), 3);
    EXPECT_EQ(modem.count("ATH0"), 2);  // hung up after each BUSY, not after the CONNECT
    EXPECT_EQ(ErrorMessage, nullptr);
    // One retry fewer: the third dial is not made, and the run ends there.
    async_close(port);
    OpenMemoryLine();
    MaxRetries = 1;
    FakeModem fewer(clock, far.get(), {"BUSY", "BUSY", "CONNECT"}, 2000);
    EXPECT_FALSE(RunDial());
    EXPECT_EQ(fewer.dials(), 2);
    EXPECT_STREQ(ErrorMessage, "Maximum number of redials reached.  Exiting");
}

TEST_F(Dial, EachAttemptShowsItsNumberAndItsResultOnOneWindowLine) {
    FakeModem modem(clock, far.get(), {"BUSY", "NO CARRIER", "NO DIALTONE", "CONNECT"});
    ASSERT_TRUE(RunDial());
    EXPECT_EQ(WindowLines("Dialing..."),
              (std::vector<std::string>{" 14:05:09  Dialing... 1  - BUSY", " 14:05:09  Dialing... 2  - NO CARRIER",
                                        " 14:05:09  Dialing... 3  - NO DIALTONE", " 14:05:09  Dialing... 4"}));
    CloseAllFiles();
    std::string log = ReadFile("MORVANE.LOG");
    size_t n = 0;
    for (size_t at = 0; (at = log.find(" 14:05:09 Dialing... \n", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 4u);                                          // the suffixes and numbers stay out of the log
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

TEST_F(Dial, ARedialHangsUpBetweenItsPausesBeforeTheNextDialCommand) {
    FakeModem modem(clock, far.get(), {"BUSY", "CONNECT"});
    ASSERT_TRUE(RunDial());
    ASSERT_EQ(modem.commands, (std::vector<std::string>{"ATDT 5551234", "+++", "ATH0", "ATDT 5551234"}));
    // BUSY comes 8 s after the dial; then a 1 s and a 3 s pause of quiet,
    // DTR dropped, 1.2 s, "+++", 1.2 s, "ATH0", 2 s, a 3 s pause, the dial.
    const pc::Millis busy = modem.times[0] + 8000;
    const pc::Millis second = 18 * 10000 / 182;  // a wait's second: 18 ticks
    EXPECT_GE(modem.times[1] - busy, 4 * second + 1200 - 100);
    EXPECT_NEAR(static_cast<double>(modem.times[2] - modem.times[1]), 1200.0, 60.0);
    EXPECT_GE(modem.times[3] - modem.times[2], 2000 + 3 * second - 100);
    EXPECT_LE(modem.times[3] - modem.times[2], 2000 + 3 * 1000 + 200);
}

TEST_F(Dial, TheModemSetUpSendsItsStringAndWaitsForTheModem) {
    CopyCut(InitString, sizeof InitString, "ATZ E1");
    FakeModem modem(clock, far.get(), {"CONNECT"});
    const pc::Millis start = clock.now();
    InitModem();
    ASSERT_EQ(modem.commands.size(), 1u);
    EXPECT_EQ(modem.commands[0], "ATZ E1");
    // "OK" after 100 ms ends the first wait; then 3 s of quiet.
    EXPECT_GE(clock.now() - start, 100 + 2900);
    EXPECT_LE(clock.now() - start, 100 + 3000 + 100);
}

// A shell account at the far end of the in-memory line: sends its first
// prompt, then answers each awaited text with the next prompt. Keeps what
// it received, and when (50 ms steps).
class ScriptedHost {
public:
    using Rule = std::pair<std::string, std::string>;  // received text, answer
    ScriptedHost(pc::ManualClock& clock, int fd, const std::string& first, std::vector<Rule> rules)
        : clock_(clock), fd_(fd), rules_(rules.begin(), rules.end()) {
        if (!first.empty()) Reply(clock_.now() + 100, first);
        Schedule();
    }
    std::string received;
    std::vector<std::pair<pc::Millis, std::string>> arrivals;

private:
    void Schedule() {
        clock_.at(clock_.now() + 50, [this] { Tick(); });
    }
    void Tick() {
        char buf[512];
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            received.append(buf, static_cast<size_t>(n));
            arrivals.emplace_back(clock_.now(), std::string(buf, static_cast<size_t>(n)));
        }
        if (!rules_.empty() && received.find(rules_.front().first, seen_) != std::string::npos) {
            seen_ = received.size();
            // A '\v' in an answer is five seconds of quiet before the rest.
            pc::Millis at = clock_.now() + 100;
            std::string answer = rules_.front().second;
            for (std::size_t cut; (cut = answer.find('\v')) != std::string::npos; at += 5000) {
                Reply(at, answer.substr(0, cut));
                answer.erase(0, cut + 1);
            }
            Reply(at, answer);
            rules_.pop_front();
        }
        if (clock_.now() < 2000000) Schedule();
    }
    void Reply(pc::Millis when, const std::string& text) {
        clock_.at(when,
                  [this, text] { [[maybe_unused]] ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); });
    }

    pc::ManualClock& clock_;
    int fd_;
    std::deque<Rule> rules_;
    std::size_t seen_ = 0;
};

class Logon : public Dial {
protected:
    void SetUp() override {
        Dial::SetUp();
        CopyCut(UserId, sizeof UserId, "guest");
        CopyCut(Password, sizeof Password, "secret");
        // A first task line that sends nothing: the prompts are the logon's.
        coretest::WriteFile("AGENDA.1", "send \nSTOP\n");
        itempt = std::fopen("AGENDA.1", "r");
        agenda::ResetAgendaReader();
    }
};

struct LogonCase {
    const char* title;
    std::string first;                      // the host's first prompt
    std::vector<ScriptedHost::Rule> rules;  // then its answers
    bool scripted;                          // an agenda logon script did the logon
    std::string sent;                       // what the host receives
    std::vector<pc::Millis> sent_at;        // when each line arrives (-1: not looked at)
    pc::Millis ends_at;                     // when the logon returns
};

// Seconds of waiting as the tick counter counts them (18 ticks each).
constexpr pc::Millis Wait(int seconds) { return seconds * 18 * 10000 / 182; }

const LogonCase kLogons[] = {
    {"prompts in other letter case are answered",
     "\r\nLOGIN: ",
     {{"guest\r", "PASSWORD: "}, {"secret\r", "\r\nTERMINAL TYPE? "}},
     false,
     "guest\rsecret\r",
     {-1, -1},
     // Each answer comes 150 ms or less after the line; then 2 s of quiet.
     3 * 150 + Wait(2)},
    {"a Username: prompt counts as the login prompt",
     "Username: ",
     {{"guest\r", "Password: "}, {"secret\r", "Terminal type? "}},
     false,
     "guest\rsecret\r",
     {-1, -1},
     3 * 150 + Wait(2)},
    {"a silent host: each text goes out after 180 s of silence",
     "",
     {},
     false,
     "guest\rsecret\r",
     {Wait(180), 2 * Wait(180)},
     3 * Wait(180) + Wait(2)},
    {"a Linux login: no terminal type, the logon ends at the shell's prompt",
     "\r\nvm login: ",
     {{"guest\r", "Password: "},
      {"secret\r", "\r\nLast login: Tue Jan  5 04:24:07 from 127.0.0.1\r\n\x1b[?2004hguest@vm:~$ "}},
     false,
     "guest\rsecret\r",
     {-1, -1},
     3 * 150 + Wait(2)},
    {"a message of the day with $, # and > in it, then a quiet spell, does not end it early",
     "login: ",
     {{"guest\r", "Password: "},
      {"secret\r",
       "\r\nCalls cost $ 2 an hour; pay in $ or # only\r\n> quoted line\r\n\vchecking mail...\v\r\n"
       "\x1b]0;guest@vm\a[guest@vm ~]$ "}},
     false,
     "guest\rsecret\r",
     {-1, -1},
     3 * 150 + 2 * 5000 + Wait(2)},
    {"other prompt marks: a csh's %",
     "login: ",
     {{"guest\r", "Password: "}, {"secret\r", "\r\nvm% "}},
     false,
     "guest\rsecret\r",
     {-1, -1},
     3 * 150 + Wait(2)},
    {"a logon script did the logon: nothing is sent", "login: ", {}, true, "", {}, 0},
};

TEST_F(Logon, AnswersThePromptsWhateverComesAndPausesAtTheEnd) {
    for (const LogonCase& c : kLogons) {
        SCOPED_TRACE(c.title);
        DontLogin = c.scripted ? 1 : 0;
        const pc::Millis start = clock.now();
        ScriptedHost host(clock, far.get(), c.first, c.rules);
        ShellLogon();
        const pc::Millis took = clock.now() - start;
        clock.advance(500);
        EXPECT_EQ(host.received, c.sent);
        ASSERT_EQ(host.arrivals.size(), c.sent_at.size());
        for (std::size_t i = 0; i < c.sent_at.size(); ++i) {
            if (c.sent_at[i] < 0) continue;
            EXPECT_NEAR(static_cast<double>(host.arrivals[i].first - start), static_cast<double>(c.sent_at[i]), 60.0);
        }
        if (c.scripted) {
            EXPECT_LE(took, 50);
        } else {
            EXPECT_LE(took, c.ends_at + 60);
            EXPECT_GE(took, c.ends_at - 450);
        }
        EXPECT_EQ(CURRENT_TASK, TASK_SEND);
        // The next case: a fresh line, the agenda from its start.
        async_close(port);
        OpenMemoryLine();
        std::rewind(itempt);
        agenda::ResetAgendaReader();
    }
    CloseAllFiles();
    const std::string status = "\n 03/03/1994 14:05:09 Logging onto Internet site\n";
    std::string log = ReadFile("MORVANE.LOG");
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find(status, at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 6u);  // one for each built-in logon, none for the scripted one
}

TEST_F(Logon, ARefusedUserNameOrPasswordEndsTheRunWithItsOwnStatus) {
    struct Refusal {
        const char* title;
        std::string answer;  // to the password
    };
    const Refusal refusals[] = {
        {"login's Login incorrect", "\r\nLogin incorrect\r\nvm login: "},
        {"sshd's Permission denied", "\r\nPermission denied, please try again.\r\n"},
        {"PAM's Authentication failure", "\r\nsu: Authentication failure\r\n"},
        {"the login prompt back, and silence", "\r\n\r\nvm login: "},
    };
    ::setenv("MORVANE_STATUS", "1", 1);
    bool first = true;
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.title);
        if (!first) {  // the orderly end closed everything: a fresh start
            TearDown();
            SetUp();
        }
        first = false;
        ScriptedHost host(clock, far.get(), "login: ", {{"guest\r", "Password: "}, {"secret\r", c.answer}});
        EXPECT_THROW(ShellLogon(), ExitCalled);
        clock.advance(500);
        // Nothing typed after the password but the hang-up.
        EXPECT_EQ(host.received.substr(0, 13), "guest\rsecret\r");
        EXPECT_EQ(host.received.find("bye"), std::string::npos) << host.received;
        EXPECT_EQ(host.received.find("logout"), std::string::npos) << host.received;
        EXPECT_STREQ(ErrorMessage, "The host refused the user name or password");
        EXPECT_EQ(RunExitStatus(), kStatusLogonRefused);
        EXPECT_NE(ReadFile("ERROR.LOG").find(" ! Logon refused: the host refused the user name or password of guest"),
                  std::string::npos)
            << ReadFile("ERROR.LOG");
        EXPECT_NE(ReadFile("MORVANE.LOG").find("Logon refused by the host - see ERROR.LOG"), std::string::npos);
        std::filesystem::remove("ERROR.LOG");
    }
    ::unsetenv("MORVANE_STATUS");
}

}  // namespace
