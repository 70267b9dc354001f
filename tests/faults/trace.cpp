// strace's part in the sweep: its command line, and what its log says.
#include "trace.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace faults {

namespace {

// The pid at the start of a log line, and the rest of the line after it.
bool SplitPid(const std::string& line, long* pid, std::string* rest) {
    char* end = nullptr;
    *pid = std::strtol(line.c_str(), &end, 10);
    // With no digits at the start, strtol leaves end at the first character. The pid must also be
    // followed by a space, so "12 write(" passes and "12:" does not. *pid is written even when
    // this fails.
    if (end == line.c_str() || *end != ' ') return false;
    while (*end == ' ') ++end;
    *rest = end;
    return true;
}

// The system call a log line starts ("write" of "write(1, ...", or of
// "<... write resumed>"), "" for other lines.
std::string CallName(const std::string& rest, bool* resumed) {
    *resumed = rest.rfind("<... ", 0) == 0;
    // 5 is the length of "<... ", so the name scan starts at the "write" of "<... write resumed>".
    std::size_t from = *resumed ? 5 : 0;
    std::size_t to = from;
    while (to < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[to])) || rest[to] == '_')) ++to;
    if (to == from) return {};
    if (*resumed) return rest.compare(to, 9, " resumed>") == 0 ? rest.substr(from, to - from) : std::string();
    return to < rest.size() && rest[to] == '(' ? rest.substr(from, to - from) : std::string();
}

// The signal number of a name such as "SIGTERM", 0 if unknown.
int SignalNumber(const std::string& name) {
    for (int s = 1; s < NSIG; ++s) {
        const char* abbrev = sigabbrev_np(s);
        // sigabbrev_np gives the name without its prefix ("TERM") and null for a number that has
        // no name, hence the added "SIG" and the null test.
        if (abbrev && name == std::string("SIG") + abbrev) return s;
    }
    return 0;
}

// Takes one log line of process `pid` into the report.
void TakeLine(long pid, long main_pid, const std::string& rest, std::map<long, std::string>& unfinished,
              std::map<std::string, std::map<long, long>>& calls, TraceReport& r) {
    if (rest.rfind("+++ ", 0) == 0) {
        // A child's end must not replace the program's own status.
        if (pid != main_pid) return;
        r.found_end = true;
        int status = 0;
        char name[32] = {};
        if (std::sscanf(rest.c_str(), "+++ exited with %d +++", &status) == 1) {
            r.exited = true;
            r.status = status;
        } else if (std::sscanf(rest.c_str(), "+++ killed by %31s", name) == 1) {
            // %s stops at white space, so "+++ killed by SIGSEGV (core dumped) +++" yields
            // "SIGSEGV"; the width 31 leaves room for the terminating null.
            r.signal = SignalNumber(name);
        }
        return;
    }
    if (rest.rfind("--- SIG", 0) == 0) {
        // The search starts at 4, past the space after the dashes, so "--- SIGTERM {si_signo=..."
        // is cut to "--- SIGTERM".
        r.signals.push_back(std::to_string(pid) + " " + rest.substr(0, rest.find(' ', 4)));
        return;
    }
    bool resumed = false;
    std::string name = CallName(rest, &resumed);
    if (name.empty()) return;
    std::string whole = rest;
    if (resumed) {
        // strace splits a call when another process's output comes in between. Joining the halves
        // by pid gives a hit both its arguments and its result.
        whole = unfinished[pid] + rest;
        unfinished.erase(pid);
    } else {
        // Counted where the call starts, so a split call counts once.
        ++calls[name][pid];
        if (rest.find("<unfinished ...>") != std::string::npos) {
            unfinished[pid] = rest.substr(0, rest.find("<unfinished ...>"));
            return;
        }
    }
    // The mark follows the return value, so for a split call it arrives with the resumed half.
    if (whole.find("(INJECTED)") != std::string::npos) r.hits.push_back(std::to_string(pid) + " " + whole);
}

}  // namespace

TraceReport ReadTrace(const std::string& path) {
    TraceReport r;
    std::ifstream in(path);
    std::map<long, std::string> unfinished;
    std::map<std::string, std::map<long, long>> calls;  // syscall -> pid -> calls
    long main_pid = -1;
    for (std::string line; std::getline(in, line);) {
        long pid = 0;
        std::string rest;
        if (!SplitPid(line, &pid, &rest)) continue;
        if (main_pid < 0) main_pid = pid;
        TakeLine(pid, main_pid, rest, unfinished, calls, r);
    }
    for (const Kind& k : Kinds()) {
        std::stringstream names(k.syscalls);
        long most = 0;
        // The largest count of one call name in one process is kept, not a sum: 5 write and 7
        // writev in the same process give 7.
        for (std::string name; std::getline(names, name, ',');)
            for (const auto& [pid, n] : calls[name]) most = std::max(most, n);
        // A kind without system calls gets no entry, rather than a zero.
        if (!k.syscalls.empty()) r.counts[k.name] = most;
    }
    return r;
}

std::vector<std::string> StraceArgs(const Fault& fault, const std::string& log) {
    // ReadTrace depends on -f for the pid that heads each line; -y adds the paths of descriptors
    // to the hits.
    std::vector<std::string> args = {"strace", "-f", "-q", "-y", "-s", "48", "-o", log};
    if (!fault.kind) {
        // The set drops names that several kinds share and holds execve, whose line tells
        // ReadTrace which pid is the program.
        std::set<std::string> all = {"execve"};
        for (const Kind& k : Kinds()) {
            std::stringstream names(k.syscalls);
            for (std::string name; std::getline(names, name, ',');) all.insert(name);
        }
        std::string set;
        for (const auto& name : all) set += (set.empty() ? "" : ",") + name;
        args.insert(args.end(), {"-e", "trace=" + set});
        return args;
    }
    // These faults are made outside strace, which here just records how the program ended.
    if (fault.kind->mode == Mode::LineLost || fault.kind->mode == Mode::Made) {
        args.insert(args.end(), {"-e", "trace=execve"});
        return args;
    }
    const std::string what = fault.kind->mode == Mode::Signal ? ":signal=" : ":error=";
    // For "write,writev", ENOSPC and n = 3 this gives "inject=write,writev:error=ENOSPC:when=3".
    args.insert(args.end(),
                {"-e", "trace=execve," + fault.kind->syscalls, "-e",
                 "inject=" + fault.kind->syscalls + what + fault.error + ":when=" + std::to_string(fault.n)});
    return args;
}

}  // namespace faults
