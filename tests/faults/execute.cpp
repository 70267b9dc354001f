// One run of a workload: the program under strace in a terminal of its
// own (tmux), with the terminal's settings saved before and after it, the
// line relay between it and the far end, a limit on its time, and every
// process it left behind found by the run's mark in its environment.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "checks.h"
#include "line_relay.h"
#include "support/linesim_fixture.h"
#include "support/tmux.h"
#include "sweep.h"
#include "trace.h"

namespace faults {

namespace {

using Clock = std::chrono::steady_clock;

// Quotes a word for /bin/sh.
std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The processes whose environment holds the run's mark (every run's of
// this sweep with `prefix`).
std::vector<pid_t> MarkedProcesses(const std::string& mark, bool prefix = false) {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    const std::string wanted = "FAULTSWEEP_RUN=" + mark;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == ::getpid()) continue;
        std::string env = Slurp(std::string("/proc/") + e->d_name + "/environ");
        std::size_t at = env.find(wanted);
        if (at != std::string::npos && (at == 0 || env[at - 1] == '\0') &&
            (prefix || at + wanted.size() == env.size() || env[at + wanted.size()] == '\0'))
            pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return pids;
}

// The command of a process, for the report.
std::string CommandOf(pid_t pid) {
    std::string cmd = Slurp("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : cmd)
        if (c == '\0') c = ' ';
    return std::to_string(pid) + " " + cmd;
}

// Kills every process of the run until none is left; what was there.
std::vector<std::string> KillMarked(const std::string& mark, bool prefix = false) {
    std::vector<std::string> seen;
    for (int round = 0; round < 250; ++round) {
        std::vector<pid_t> pids = MarkedProcesses(mark, prefix);
        if (pids.empty()) break;
        for (pid_t p : pids) {
            if (round == 0) seen.push_back(CommandOf(p));
            ::kill(p, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
}

// The pane's command: the terminal's settings before and after the
// program, which runs under strace with the run's mark.
std::string PaneCommand(Workload& w, const Run& run) {
    std::string cmd = "echo; stty -g > " + Quoted(run.dir + "/stty.before") + "; env FAULTSWEEP_RUN=" + run.id;
    for (const auto& [k, v] : w.env(run)) cmd += " " + Quoted(k + "=" + v);
    // A sanitized program under strace: the leak check cannot run under a
    // tracer, and the preloaded shim comes before the sanitizer's runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    cmd += " ASAN_OPTIONS=" + Quoted(std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                     "detect_leaks=0:verify_asan_link_order=0");
    // The close shim makes the close faults, and counts the clean run's calls.
    if (!run.fault.kind || run.fault.kind->mode == Mode::Made) {
        const long at = run.fault.kind ? run.fault.n : 0;
        cmd += " LD_PRELOAD=" + Quoted(FAULTSWEEP_CLOSE_SHIM) + " FAULTSWEEP_CLOSE_AT=" + std::to_string(at) +
               " FAULTSWEEP_CLOSE_LOG=" + Quoted(run.dir + "/close.log");
    }
    for (const auto& a : StraceArgs(run.fault, run.dir + "/strace.log")) cmd += " " + Quoted(a);
    cmd += " " + Quoted(testsupport::project_binary(w.program()));
    for (const auto& a : w.args(run)) cmd += " " + Quoted(a);
    cmd += " 2> " + Quoted(run.dir + "/stderr.txt");
    cmd += "; stty -g > " + Quoted(run.dir + "/stty.after");
    return cmd;
}

// Waits for the pane's command to end, at most until `deadline`.
bool WaitEnd(testsupport::TmuxSession& t, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return t.wait_exit(std::max(left, std::chrono::milliseconds(1))).has_value();
}

// Takes strace's account of the run into its outcome.
void TakeTrace(Run& run) {
    TraceReport r = ReadTrace(run.dir + "/strace.log");
    Outcome& o = run.outcome;
    o.hits = r.hits;
    o.counts = r.counts;
    o.counts.erase("close");  // counted by the close shim
    if (r.found_end) {
        o.exited = r.exited;
        o.status = r.status;
        o.signal = r.signal;
    }
    std::stringstream made(Slurp(run.dir + "/close.log"));
    for (std::string line; std::getline(made, line);) {
        long pid = 0, calls = 0;
        if (std::sscanf(line.c_str(), "%ld calls %ld", &pid, &calls) == 2)
            o.counts["close"] = std::max(o.counts["close"], calls);
        else o.hits.push_back(line);
    }
    if (run.fault.kind && run.fault.kind->mode == Mode::Signal) {
        for (const auto& s : r.signals)
            if (s.find(" --- " + run.fault.error) != std::string::npos) o.injected = true;
    } else if (!o.hits.empty()) {
        o.injected = true;
    }
}

}  // namespace

void KillEveryRun(const std::string& sweep_mark) { KillMarked(sweep_mark, true); }

void Execute(Workload& w, Run& run) {
    const auto started = Clock::now();
    Outcome& o = run.outcome;
    std::unique_ptr<LineRelay> relay;
    std::string why;
    if (w.uses_line()) {
        relay = std::make_unique<LineRelay>();
        if (!relay->open(&why) || !w.start_line(run, &why)) {
            o.ended = false;
            o.leftovers.push_back("the line could not be set up: " + why);
            return;
        }
        const bool cut = run.fault.kind && run.fault.kind->mode == Mode::LineLost;
        relay->start(run.line, cut ? run.fault.n : 0);
        run.line = relay->port();
    }
    testsupport::TmuxSession::Options opts;
    opts.cwd = run.cwd;
    testsupport::TmuxSession t(PaneCommand(w, run), opts);
    const auto deadline = started + std::chrono::seconds(w.limit_seconds());
    if (t.started()) {
        w.drive(run, t);
        o.ended = WaitEnd(t, deadline);
    } else {
        o.ended = false;
    }
    if (!o.ended) {
        KillMarked(run.id);
        t.wait_exit(std::chrono::seconds(10));
    } else {
        o.leftovers = KillMarked(run.id);
    }
    o.screen = t.capture();
    Spit(run.dir + "/screens.txt", o.screens + "\n---- at the end:\n" + o.screen);
    if (relay) {
        relay->stop();
        o.line_bytes = relay->bytes();
        o.line_checked = !relay->cut();
        o.line_given_back = relay->given_back();
        if (relay->cut_by_fault()) o.injected = true;
        relay.reset();
        w.stop_line(run);
    }
    TakeTrace(run);
    const std::string before = Slurp(run.dir + "/stty.before"), after = Slurp(run.dir + "/stty.after");
    if (before.empty() || after != before) o.terminal = "the terminal's settings are not as they were";
    o.seconds = std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace faults
