// Shared pieces of the core and modem tests: the program state put back to
// its start values by the program's own resets, a way out that returns to
// the test, a scratch working directory, a pinned log clock, an in-memory
// line, and running the real program.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "morvane/agenda/agenda.h"
#include "support/pinned_time.h"
#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/kit/serial_kit.h"
#include "morvane/modem/modem.h"
#include "morvane/kit/serial_line.h"
#include "morvane/kit/socket_line.h"
#include "morvane/kit/window_kit.h"
#include "morvane/top/program.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace coretest {

// Thrown by the test's way out in place of ending the process.
struct ExitCalled {
    int status;
};
inline void ThrowExit(int status) { throw ExitCalled{status}; }

using testsupport::PinnedTime;  // 14:05:09 on 3 March 1994

// Every global of the program back at its start value, the hooks of
// start-up in place.
inline void ResetProgram() {
    ResetProgramState();
    ResetAgendaState();
    InstallProgramHooks();
}

// A scratch directory made the working directory for the test's span.
class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/morvane-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::filesystem::path old_;
};

inline void WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
}
inline std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The in-process program on an in-memory line with a hand-driven clock:
// state reset, the way out caught, the window kit started headless, the
// log clock pinned.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgram();
        saved_exit_ = morvane_exit;
        morvane_exit = ThrowExit;
        SetLogTimeSource(PinnedTime);
        pc::set_clock(&clock);
        clock.set_idle_limit(50);
        while (pc::keyboard().kbhit()) pc::keyboard().getkey();
        pc::screen().fill(0, 0, 24, 79, pc::Cell{});
        TCXLINIT();
        WCLOSEALL();
    }
    void TearDown() override {
        if (port) async_close(port);
        port = nullptr;
        WCLOSEALL();
        CloseAllFiles();
        pc::set_clock(nullptr);
        SetLogTimeSource(nullptr);
        morvane_exit = saved_exit_;
        ResetProgram();
    }
    // Opens `block` on an in-memory line; the far end stays with the test.
    void OpenMemoryLine() {
        auto m = morvane::make_memory_line();
        ASSERT_TRUE(m.line);
        far = std::move(m.far_end);
        control = m.control;
        UseLine(std::move(m.line));
        AllocRingBuffer(&block, 4096, 1050, 1);
        ASSERT_EQ(async_open(&block, 0x3F8, 0x10, 0x0C, "19200N81"), 0);
        port = &block;
    }
    // What the program sent to the line so far.
    std::string Sent() {
        if (port) ServiceLine(port);
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(far.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // Writes host bytes into the far end now.
    void Host(const std::string& bytes) {
        ASSERT_EQ(::send(far.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Schedules host bytes at a program time.
    void HostAt(pc::Millis when, const std::string& bytes) {
        clock.at(when, [this, bytes] { Host(bytes); });
    }
    // Opens the main window as start-up does.
    void OpenMainWindow() {
        MainWin = WOPEN(13, 0, 24, 79, 0, 0x19, 0x19);
        WTITLEV(0, 0, kMainTitle, 8, 0x12);
    }
    // The in-memory line, the main window and the host area of rows 0..12.
    void OpenLineAndScreen() {
        OpenMemoryLine();
        OpenMainWindow();
        initvid();
        v_wndsz = WNDSZ{0, 0, 12, 79};
    }

    void (*saved_exit_)(int) = nullptr;
    pc::ManualClock clock{1000};
    ScratchDir dir;
    ASYNC block;
    morvane::UniqueFd far;
    std::shared_ptr<morvane::MemoryLineControl> control;
};

// What a run of the real program gave.
struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    bool timed_out = false;
};

// Runs build/bin/<program> with arguments in `cwd`, the given extra
// environment and standard input; gives up (and kills it) after `limit`.
// When `term_when` is given, it is asked every 10 ms while the program
// runs, and `signo` (SIGTERM unless said) goes to the program once it
// says yes.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                            const std::vector<std::string>& env, const std::string& input = "",
                            std::chrono::milliseconds limit = std::chrono::seconds(20),
                            const std::function<bool()>& term_when = {}, int signo = SIGTERM) {
    RunResult r;
    int out_pipe[2], in_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0) return r;
    const std::string path = std::string(MORVANE_BIN_DIR) + "/" + program;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::setpgid(0, 0);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(in_pipe[0]);
    // The input goes in as the program takes it, beside its output; a
    // program that ends without reading it all is no fault of the test's
    // (SIGPIPE is ignored meanwhile: the write fails with EPIPE instead).
    struct sigaction ignore {
    }, old_pipe{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    std::size_t given = 0;
    int to_program = in_pipe[1];
    const auto end = std::chrono::steady_clock::now() + limit;
    bool termed = !term_when;
    char buf[4096];
    for (;;) {
        if (to_program >= 0 && given == input.size()) {
            ::close(to_program);
            to_program = -1;
        }
        if (!termed && term_when()) {
            ::kill(pid, signo);  // a termination signal asks for the orderly end
            termed = true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        pollfd p[2] = {{out_pipe[0], POLLIN, 0}, {to_program, POLLOUT, 0}};
        int ready = ::poll(p, to_program >= 0 ? 2 : 1,
                           static_cast<int>(termed ? left.count() : std::min<long long>(left.count(), 10)));
        if (ready <= 0) continue;
        if (to_program >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(to_program, input.data() + given, input.size() - given);
            if (n > 0) given += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) given = input.size();  // the program is gone
        }
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, static_cast<size_t>(n));
    }
    if (to_program >= 0) ::close(to_program);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::close(out_pipe[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// A pseudo-terminal whose slave stands in for a serial port nobody
// answers on; the test reads what the program sent from the master.
class SilentPort {
public:
    SilentPort() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
    }
    ~SilentPort() {
        if (master_ >= 0) ::close(master_);
    }
    // The environment setting that puts COM1 on this line.
    std::string env() const { return "MORVANE_COM1=" + slave_; }
    bool ok() const { return !slave_.empty(); }
    // Everything sent since the last call.
    std::string sent() {
        take();
        std::string out;
        out.swap(seen_);
        return out;
    }
    // Whether what was sent since the last sent() holds `text`.
    bool saw(const std::string& text) {
        take();
        return seen_.find(text) != std::string::npos;
    }

private:
    // Takes in what the program has sent so far.
    void take() {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            seen_.append(buf, static_cast<size_t>(n));
        }
    }
    int master_ = -1;
    std::string slave_;
    std::string seen_;
};

}  // namespace coretest
