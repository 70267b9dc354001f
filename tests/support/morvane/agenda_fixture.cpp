// The agenda tests' miniature run: see agenda_fixture.h.
#include "support/morvane/agenda_fixture.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "morvane/agenda/agenda.h"
#include "morvane/agenda/agenda_internal.h"
#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/top/program.h"
#include "morvane/modem/modem.h"
#include "morvane/kit/socket_line.h"
#include "morvane/kit/window_kit.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "support/pinned_time.h"

namespace agendatest {

namespace {

// Program milliseconds between the host's turns.
constexpr pc::Millis kTurn = 50;

// The program's way out during a test.
void ThrowExit(int status) { throw ProgramExit{status}; }

}  // namespace

void ScriptedHost::on(const std::string& trigger, const std::string& reply, int times) {
    rules_.push_back({trigger, reply, times});
}

// MSG_NOSIGNAL turns a closed far end into a failed assertion instead of a SIGPIPE that would kill
// the test program.
void ScriptedHost::say(const std::string& text) {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

void ScriptedHost::start() {
    *alive_ = true;
    // The queued callback holds its own share of the flag, so a turn still waiting in the clock
    // after the host is destroyed reads false and never touches `this`.
    auto alive = alive_;
    clock_.at(clock_.now() + kTurn, [this, alive] {
        if (*alive) turn();
    });
}

int ScriptedHost::count(const std::string& text) {
    pump();
    int n = 0;
    // Stepping by one character counts overlapping matches: "aa" occurs twice in "aaa".
    for (std::size_t at = received_.find(text); at != std::string::npos; at = received_.find(text, at + 1)) ++n;
    return n;
}

// Reads whatever MORVANE has written to the line.
void ScriptedHost::pump() {
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        received_.append(buf, static_cast<std::size_t>(n));
    }
}

// One turn: answer every trigger that has come, earliest first.
void ScriptedHost::turn() {
    pump();
    for (;;) {
        Rule* best = nullptr;
        std::size_t best_at = std::string::npos;
        for (Rule& r : rules_) {
            if (r.times == 0) continue;
            // A trigger split between two turns is still found, because unanswered text stays in
            // received_ and the search resumes at answered_.
            std::size_t at = received_.find(r.trigger, answered_);
            // The strict comparison gives a tie to the rule added first.
            if (at != std::string::npos && at < best_at) {
                best = &r;
                best_at = at;
            }
        }
        if (!best) break;
        // Text before the trigger is consumed with it. With "ATDT5" received and trigger "ATD",
        // answered_ becomes 3 and the next search sees only "T5".
        answered_ = best_at + best->trigger.size();
        // A negative count is never lowered, so that rule never runs out.
        if (best->times > 0) --best->times;
        if (!best->reply.empty()) say(best->reply);
    }
    start();
}

void AgendaTest::SetUp() {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    char templ[] = "/tmp/agenda-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    ASSERT_EQ(chdir(dir_.c_str()), 0);

    // The resets come first because they would undo the hooks and globals set below.
    ResetProgramState();
    ResetAgendaState();
    InstallProgramHooks();
    pc::set_clock(&clock_);
    SetLogTimeSource(testsupport::PinnedTime);
    morvane_exit = ThrowExit;

    ASSERT_EQ(AllocRingBuffer(&port_block_, 4096, 1050, 1), 1);
    auto m = morvane::make_memory_line();
    ASSERT_TRUE(m.line);
    far_ = std::move(m.far_end);
    UseLine(std::move(m.line));
    ASSERT_EQ(async_open(&port_block_, 0x3F8, 0x10, 0x0C, "19200N81"), 0);
    port = &port_block_;
    // The host borrows the descriptor while far_ keeps ownership. It takes no turns until the test
    // calls start().
    host_ = std::make_unique<ScriptedHost>(clock_, far_.get());

    pc::screen().fill(0, 0, 24, 79, pc::Cell{});
    // The host area takes rows 0 to 12 and the main window rows 13 to 24, so the two share the
    // 25-row screen without overlapping.
    v_wndsz = {0, 0, 12, 79};
    v_color = 0x07;
    v_ansi = 1;
    initvid();
    cls();
    MainWin = WOPEN(13, 0, 24, 79, 0, 0x19, 0x19);
    logpt = std::fopen("MORVANE.LOG", "wb");
    ASSERT_NE(logpt, nullptr);
    std::fclose(std::fopen("ERROR.LOG", "w"));

    std::strcpy(FullUserName, "me@pc.example");
}

void AgendaTest::TearDown() {
    host_->stop();
    // Keys a test left unread do not reach the next one.
    pc::keyboard().set_fd(-1);
    while (pc::keyboard().kbhit()) pc::keyboard().getkey();
    if (port) async_close(port);
    port = nullptr;
    WCLOSEALL();
    MainWin = 0;
    CloseAllFiles();
    ClearFetchedFiles();
    morvane_exit = [](int status) { std::exit(status); };
    SetLogTimeSource(nullptr);
    // The clock is a member of the fixture, so the global pointer must let go of it before the
    // fixture is destroyed.
    pc::set_clock(nullptr);
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    std::string rm = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(rm.c_str()), 0);
}

void AgendaTest::UseAgenda(const std::string& text) {
    WriteFile("AGENDA.1", text);
    if (itempt) std::fclose(itempt);
    itempt = std::fopen("AGENDA.1", "r");
    ASSERT_NE(itempt, nullptr);
    // The reader starts afresh with each new text, so a test may call this more than once.
    agenda::ResetAgendaReader();
}

bool AgendaTest::NextItem() {
    try {
        GetNextItem(0);
    } catch (const ProgramExit&) {
        return true;
    }
    return false;
}

// `result` is written only when PerformTask returns; if the run ends instead, it keeps its old
// value.
bool AgendaTest::Perform(int* result) {
    try {
        int r = PerformTask(325);
        if (result) *result = r;
    } catch (const ProgramExit&) {
        return true;
    }
    return false;
}

void AgendaTest::Drain() {
    if (!port) return;
    // The ring is empty once TxFree equals TxSize. The limit of 100 rounds keeps a line that
    // accepts nothing from hanging the test.
    for (int i = 0; i < 100 && port->TxFree < port->TxSize; ++i) ServiceLine(port);
}

std::string AgendaTest::ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void AgendaTest::WriteFile(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary);
    out << text;
}

std::string AgendaTest::Log() {
    // The log is read back through a second stream, which would miss text still in logpt's buffer.
    if (logpt) std::fflush(logpt);
    return ReadFile("MORVANE.LOG");
}

}  // namespace agendatest
