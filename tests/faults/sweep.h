// The fault sweep: each program's workload is run once clean, its system
// calls counted, and then again and again with one fault injected per run
// (the Nth call of one kind failing with one of the errors it can really
// return, a termination signal at the Nth call, or the line lost at its
// Nth byte), and after every run the invariants are checked.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {
class TmuxSession;
}

namespace faults {

// How a kind of fault is made.
enum class Mode {
    Error,     // the call fails with an errno (strace's inject=...:error=)
    Signal,    // a termination signal is sent at the call (inject=...:signal=)
    LineLost,  // the serial line is cut after its Nth byte (the line relay)
    Made,      // the call is made, then reported failed (close_shim.cpp, preloaded)
};

// A kind of fault: the system calls it counts and fails, and how.
struct Kind {
    std::string name;                 // "write", "open", "line" ...
    std::string syscalls;             // strace's set, "write,writev,pwrite64"
    std::vector<std::string> errors;  // errno names, or signal names for Mode::Signal
    Mode mode = Mode::Error;
};

// Every kind the sweep knows, in the order they are reported.
const std::vector<Kind>& Kinds();
const Kind* FindKind(const std::string& name);

// One fault of one run; `kind` null for the clean run.
struct Fault {
    const Kind* kind = nullptr;
    std::string error;  // errno or signal name
    long n = 0;         // the Nth call of the kind in each process, or the Nth byte of the line
    std::string label() const;
};

// What became of a run.
struct Outcome {
    bool ended = true;                   // the program ended by itself within its limit
    bool exited = false;                 // it exited (else `signal` killed it)
    int status = -1;                     // its exit status
    int signal = 0;                      // the signal that killed it
    bool injected = false;               // the fault went in (strace marked a call, or the line was cut)
    std::vector<std::string> hits;       // the calls strace failed, as it logged them (paths of descriptors shown)
    std::map<std::string, long> counts;  // the clean run: most calls of each kind in one process
    long line_bytes = 0;                 // bytes that crossed the line
    std::string line_given_back;         // "" when the line was handed back as found, else what differs
    bool line_checked = false;           // the line could be looked at after the run (it was not cut)
    std::string terminal;                // "" when the terminal's settings came back, else what differs
    std::string screen;                  // the terminal's last screen
    std::string screens;                 // every screen seen while the program was driven
    std::vector<std::string> leftovers;  // processes of the run still there after it
    double seconds = 0;                  // how long the run took
};

// A program run of a workload: its directory and its command.
struct Run {
    std::string dir;  // scratch directory of the run (the program's working directory below it)
    std::string cwd;  // the program's working directory
    std::string id;   // the run's mark in the environment of every process it starts
    Fault fault;
    Outcome outcome;
    std::string line;  // the serial port the program is given (MORVANE_COM1), when the workload has one
};

// One program's workload.
class Workload {
public:
    virtual ~Workload() = default;
    // "morvane-main", "tavero-build" ...
    virtual std::string name() const = 0;
    // The built program, its arguments and the environment it gets.
    virtual std::string program() const = 0;
    virtual std::vector<std::string> args(const Run& /*run*/) const { return {}; }
    virtual std::vector<std::pair<std::string, std::string>> env(const Run& /*run*/) const { return {}; }
    // Whatever the workload needs started once (an FTP site); false with *why.
    virtual bool start(std::string* /*why*/) { return true; }
    // Lays out the run's directory; false with *why.
    virtual bool prepare(Run& run, std::string* why) = 0;
    // Whether the program gets a serial line (the line simulator behind the relay).
    virtual bool uses_line() const { return false; }
    // Starts the far end of the line for a run: the link the relay connects to.
    virtual bool start_line(Run& /*run*/, std::string* /*why*/) { return false; }
    virtual void stop_line(Run& /*run*/) {}
    // Plays the user while the program runs (keys in the terminal).
    virtual void drive(Run& /*run*/, testsupport::TmuxSession& /*terminal*/) {}
    // Real seconds the program may take before it counts as hung.
    virtual int limit_seconds() const { return 60; }
    // The exit status of the clean run.
    virtual int success_status() const { return 0; }
    // The invariants a run broke (none for a run that kept them all);
    // `clean` is the clean run the faults are held against.
    virtual std::vector<std::string> check(const Run& run, const Run& clean) = 0;
};

// Every workload of the sweep.
std::vector<std::unique_ptr<Workload>> MakeWorkloads();

// Runs one run of a workload to its end: the program under strace in a
// terminal of its own, the line relay between it and the far end.
void Execute(Workload& w, Run& run);

// Kills the programs of every run whose mark starts with `sweep_mark`
// (a sweep being stopped): their runs then end at once.
void KillEveryRun(const std::string& sweep_mark);

// Real seconds per program second in MORVANE's and the line simulator's runs.
inline constexpr double kTimeScale = 0.05;

}  // namespace faults
