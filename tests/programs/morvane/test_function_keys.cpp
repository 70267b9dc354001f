// F1 to F4 in a real terminal (tmux) that calls itself "linux", as tmux
// and ssh from an xterm do when TERM says so: each key in the xterm form
// (ESC O P .. ESC O S, which tmux sends), in the CSI form (ESC [ 11~ ..
// 14~) and in the Linux console's own (ESC [ [ A .. D) does what it does
// on the console. MORVANE sits in the agenda's first wait meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "support/tmux.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

struct KeyForm {
    const char* title;
    std::string f1, f2, f3, f4;  // the bytes the terminal sends
};

TEST(FunctionKeys, F1ToF4ActInEveryFormUnderTermLinux) {
    if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not available";
    const std::string dir = testsupport::make_scratch_dir("function-keys");
    testsupport::LinesimOptions lo;
    lo.time_scale = 0.2;
    testsupport::Linesim sim(lo);
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    const std::string pc = MakePcDir(dir, "wait 3000\n");
    testsupport::TmuxSession::Options options;
    options.env = {{"TERM", "linux"}};
    // A program second is 0.4 real ones: the help window stays a second and
    // a half.
    testsupport::TmuxSession term(MorvaneCommand(pc, sim.link(), {}, 0.4), options);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.wait_for_text("Waiting...", 60s)) << term.capture();

    const KeyForm forms[] = {
        {"the xterm form", "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS"},
        {"the CSI form", "\x1b[11~", "\x1b[12~", "\x1b[13~", "\x1b[14~"},
        {"the Linux console's form", "\x1b[[A", "\x1b[[B", "\x1b[[C", "\x1b[[D"},
    };
    for (const KeyForm& f : forms) {
        SCOPED_TRACE(f.title);
        // F1: the help window, for four program seconds.
        ASSERT_TRUE(term.send_text(f.f1));
        EXPECT_TRUE(term.wait_for_text("HELP  - Press Any Key to Exit", 20s)) << term.capture();
        auto gone = [&](const std::string& text) {
            const auto end = std::chrono::steady_clock::now() + 30s;
            while (term.capture().find(text) != std::string::npos && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(20ms);
            return term.capture().find(text) == std::string::npos;
        };
        EXPECT_TRUE(gone("HELP  - Press Any Key to Exit")) << term.capture();
        // F2: the pause window until a key.
        ASSERT_TRUE(term.send_text(f.f2));
        EXPECT_TRUE(term.wait_for_text("MORVANE is Paused", 20s)) << term.capture();
        ASSERT_TRUE(term.send_text("x"));
        EXPECT_TRUE(gone("MORVANE is Paused")) << term.capture();
        // F3: the blank screen, and back.
        ASSERT_TRUE(term.send_text(f.f3));
        EXPECT_TRUE(gone("ALT-X")) << term.capture();
        ASSERT_TRUE(term.send_text(f.f3));
        EXPECT_TRUE(term.wait_for_text("ALT-X", 20s)) << term.capture();
        // F4: Remain at Site on, and off.
        ASSERT_TRUE(term.send_text(f.f4));
        EXPECT_TRUE(term.wait_for_text("Remain at Site", 20s)) << term.capture();
        ASSERT_TRUE(term.send_text(f.f4));
        EXPECT_TRUE(gone("Remain at Site")) << term.capture();
    }
    ASSERT_TRUE(term.send_keys({"M-x"}));
    EXPECT_TRUE(term.wait_exit(60s).has_value()) << term.capture();
}

}  // namespace
}  // namespace e2e
