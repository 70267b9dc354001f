// A USB serial adapter pulled out in each phase of a run: from that moment
// every read and write of the line fails with EIO. Whatever the phase,
// and whether or not the carrier is watched yet, that is a lost carrier:
// the run ends in order with "Lost carrier" (status 21 under
// MORVANE_STATUS=1) instead of waiting out every time-out and redial.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/morvane/agenda_fixture.h"
#include "morvane/agenda/agenda.h"
#include "morvane/core/globals.h"
#include "morvane/kit/socket_line.h"
#include "morvane/modem/modem.h"
#include "morvane/terminal/term.h"
#include "morvane/top/program.h"
#include "pc/keyboard.h"

namespace agendatest {
namespace {

// A line whose adapter can be pulled out: until then the line it wraps;
// from then on every read and write fails as the kernel fails them for a
// device that is gone (EIO), and waits on the line wake at once, as the
// device's hang-up wakes them.
class PullableLine final : public morvane::Line {
public:
    explicit PullableLine(std::unique_ptr<morvane::Line> inner)
        : inner_(std::move(inner)), gone_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    void pull() {
        pulled_ = true;
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(gone_.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    // Pulls it while a child program has the line (found when it is taken back).
    void pull_during_loan() { pull_on_return_ = true; }

    ssize_t read(void* buf, std::size_t n) override {
        if (!pulled_) return inner_->read(buf, n);
        errno = EIO;
        return morvane::read_result(-1, state_);
    }
    ssize_t write(const void* buf, std::size_t n) override {
        if (!pulled_) return inner_->write(buf, n);
        errno = EIO;
        return morvane::write_result(-1, state_);
    }
    int fd() const override { return inner_->fd(); }
    bool hung_up() const override { return pulled_ ? state_.hung : inner_->hung_up(); }
    bool failed() const override { return state_.failed; }
    bool carrier() override { return !pulled_ && inner_->carrier(); }
    void set_dtr(bool on) override { inner_->set_dtr(on); }
    void reapply() override { inner_->reapply(); }
    int poll_fd(short* events) const override {
        if (!pulled_) return inner_->poll_fd(events);
        *events = POLLIN;
        return gone_.get();
    }
    int lend() override { return inner_->lend(); }
    void take_back() override {
        inner_->take_back();
        if (pull_on_return_) pull();
    }

private:
    std::unique_ptr<morvane::Line> inner_;
    morvane::UniqueFd gone_;  // readable once pulled
    morvane::LineState state_;
    bool pulled_ = false, pull_on_return_ = false;
};

// The header with which sz opens a transfer.
const char kSzStart[] =
    "rz\r**\x18"
    "B00000000000000\r\x8a\x11";

class PulledAdapter : public AgendaTest {
protected:
    void SetUp() override {
        AgendaTest::SetUp();
        // The miniature run's line again, behind an adapter that can be pulled.
        host_->stop();
        async_close(port);
        auto m = morvane::make_memory_line();
        ASSERT_TRUE(m.line);
        far_ = std::move(m.far_end);
        auto line = std::make_unique<PullableLine>(std::move(m.line));
        line_ = line.get();
        UseLine(std::move(line));
        ASSERT_EQ(async_open(&port_block_, 0x3F8, 0x10, 0x0C, "19200N81"), 0);
        port = &port_block_;
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        setenv("MORVANE_STATUS", "1", 1);
        std::strcpy(CarrierPhone, "5551234");
        MaxRetries = 20;
    }
    void TearDown() override {
        unsetenv("MORVANE_STATUS");
        AgendaTest::TearDown();
    }
    // Runs `phase` with the adapter pulled `after` program ms from now (or
    // during the child's loan); the way the program left, and how long the
    // phase took.
    struct Left {
        bool exited = false;
        int status = -1;
        pc::Millis took = 0;
    };
    Left Run(const std::function<void()>& phase, pc::Millis after) {
        const pc::Millis start = clock_.now();
        if (after >= 0) clock_.at(start + after, [this] { line_->pull(); });  // -1: during the loan; -2: never
        Left left;
        try {
            phase();
        } catch (const ProgramExit& e) {
            left.exited = true;
            left.status = e.status;
        }
        left.took = clock_.now() - start;
        return left;
    }
    PullableLine* line_ = nullptr;
};

TEST_F(PulledAdapter, EveryPhaseEndsTheRunInOrderAsALostCarrier) {
    struct Case {
        const char* phase;
        int watched;                // checkcarrier while it runs
        pc::Millis pull_after;      // -1: while the receiver has the line
        std::function<void()> act;  // what the program is doing
        std::function<void(ScriptedHost&)> host;
    };
    const Case cases[] = {
        {"dialling (a 40-second wait for the modem, redials after it)", 0, 2000, [] { DialSystem(); }, nullptr},
        {"logon (180-second waits for the prompts)", 0, 1000,
         [this] {
             UseAgenda("ftp ftp.site.example\nSTOP\n");
             ShellLogon();
         },
         nullptr},
        {"a wait before the carrier is watched", 0, 1000, [] { waitfor(300, "Connected to", nullptr); }, nullptr},
        {"a wait once the carrier is watched", 1, 1000, [] { waitfor(300, "Connected to", nullptr); }, nullptr},
        {"terminal mode (no time-out; the agenda's wait after it)", 1, 1000,
         [this] {
             // Alt-Q a minute on: terminal mode would be left then at the latest.
             clock_.at(clock_.now() + 60000, [] { pc::keyboard().push(pc::key::AltQ); });
             GoToTerminal(1);
             waitfor(30, "Connected to", nullptr);
         },
         nullptr},
        {"the transfer (pulled while the receiver has the line)", 1, -1,
         [this] {
             std::strcpy(FileName, "first.zip");
             AddNextFile();
             std::strcpy(FileName, "second.zip");
             AddNextFile();
             host_->start();
             DownloadFiles();
         },
         [](ScriptedHost& h) {
             h.on("sz first.zip\r", kSzStart);
             h.on("sz second.zip\r", kSzStart);
         }},
    };
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        TearDown();
        SetUp();
        // The receiver: it takes the line and ends.
        ASSERT_EQ(mkdir("bin", 0755), 0);
        WriteFile("bin/dsz", "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(chmod("bin/dsz", 0755), 0);
        setenv("PATH", (dir_ + "/bin:" + path).c_str(), 1);
        checkcarrier = c.watched;
        if (c.host) c.host(*host_);
        if (c.pull_after < 0) line_->pull_during_loan();
        const Left left = Run(c.act, c.pull_after);
        EXPECT_TRUE(left.exited) << "the run went on after the adapter was pulled";
        EXPECT_EQ(left.status, 21);
        EXPECT_STREQ(ErrorMessage, "Lost carrier");
        const std::string log = Log();
        EXPECT_NE(log.find(StatusLine("Lost carrier with host... aborting AGENDA")), std::string::npos) << log;
        // The pulled line ends the phase at once: only the lost carrier's
        // pause and the orderly end's own pauses follow (under 20 s), not
        // the phase's time-outs (40 s and more) and redials.
        EXPECT_LT(left.took, (c.pull_after > 0 ? c.pull_after : 0) + 20000);
        EXPECT_EQ(host_->count("ATDT"), c.pull_after == 2000 ? 1 : 0) << "no redial";
        EXPECT_EQ(host_->count("sz second.zip"), 0) << "no file asked for after the line went";
    }
    setenv("PATH", path.c_str(), 1);
}

// The host hangs up while nobody watches the carrier (an agenda of
// services runs before its first task): no wait notices, but the run's
// end says the call was lost, with status 21, rather than claim success.
TEST_F(PulledAdapter, ACallLostWhileNobodyWatchedIsSaidAtTheEnd) {
    host_->on("ATDT", "\r\nCONNECT 19200\r\n");
    host_->start();
    DialSystem();
    host_->stop();
    far_.reset();  // the far end hangs up
    checkcarrier = 0;
    EXPECT_EQ(waitfor(2, "Password:", nullptr), -3);
    const Left left = Run([] { exit_term(); }, -2);
    EXPECT_TRUE(left.exited);
    EXPECT_EQ(left.status, 21);
    EXPECT_STREQ(ErrorMessage, "Lost carrier");
    EXPECT_NE(Log().find(StatusLine("Lost carrier with host... aborting AGENDA")), std::string::npos) << Log();
}

}  // namespace
}  // namespace agendatest
