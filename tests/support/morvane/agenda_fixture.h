// A MORVANE run in miniature for the agenda tests: a scratch directory,
// the hand-driven clock, the port on an in-memory line whose far end is a
// scripted host, the main window, the activity log, an agenda text, and
// the program's way out turned into an exception the test catches.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morvane/kit/serial_kit.h"
#include "morvane/kit/serial_line.h"
#include "pc/clock.h"
#include "tests/support/screen_dump.h"

namespace agendatest {

// The screen as text (rows joined by line feeds): the shared reader.
using testsupport::ScreenText;

// Thrown by the program's way out in place of ending the process.
struct ProgramExit {
    int status;
};

// The far end of the line: records every byte MORVANE sends and answers
// by rules. Each turn of the clock (every 50 program ms) it reads what
// came, finds the rule whose trigger occurs first in the text not yet
// answered, writes its reply and consumes the text up to the trigger.
class ScriptedHost {
public:
    ScriptedHost(pc::ManualClock& clock, int far_fd) : clock_(clock), fd_(far_fd) {}
    // When `trigger` arrives, answer `reply`; at most `times` times (-1: always).
    void on(const std::string& trigger, const std::string& reply, int times = 1);
    // Writes text now, unasked.
    void say(const std::string& text);
    // Starts the turns; they stop when the host is stopped or destroyed.
    void start();
    void stop() { *alive_ = false; }
    ~ScriptedHost() { stop(); }
    // Everything MORVANE has sent so far.
    const std::string& received() {
        pump();
        return received_;
    }
    // How often the text occurs in what MORVANE sent.
    int count(const std::string& text);

private:
    struct Rule {
        std::string trigger, reply;
        int times;
    };
    void pump();
    void turn();
    pc::ManualClock& clock_;
    int fd_;
    std::string received_;
    std::size_t answered_ = 0;
    std::vector<Rule> rules_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(false);
};

// The common ground of the agenda tests.
class AgendaTest : public ::testing::Test {
public:
    // The whole of a file in the scratch directory ("" when missing).
    static std::string ReadFile(const std::string& name);
    static void WriteFile(const std::string& name, const std::string& text);
    // The stamp every logged line carries (the log clock is pinned).
    static std::string Stamp() { return " 03/03/1994 14:05:09 "; }
    // A status line as the activity log holds it.
    static std::string StatusLine(const std::string& text) { return "\n" + Stamp() + text + "\n"; }
    // An error-log entry as ERROR.LOG holds it (a text file: its line
    // feeds stored as CR LF).
    static std::string ErrorEntry(const std::string& msg, const std::string& second) {
        std::string entry;
        for (char c : "\n" + Stamp() + "! " + msg + " " + second)
            entry += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return entry;
    }

protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the agenda text to AGENDA.1 and opens it as the agenda.
    void UseAgenda(const std::string& text);
    // Calls GetNextItem once; true when it ended the run instead.
    bool NextItem();
    // Calls PerformTask once; true when it ended the run instead.
    bool Perform(int* result = nullptr);
    // Lets the transmit ring drain onto the line.
    void Drain();
    // The activity log as written so far.
    std::string Log();

    std::string dir_;
    std::string old_cwd_;
    pc::ManualClock clock_{0};
    ASYNC port_block_;
    morvane::UniqueFd far_;
    std::unique_ptr<ScriptedHost> host_;
};

}  // namespace agendatest
