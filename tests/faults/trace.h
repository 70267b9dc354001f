// What strace's log of a run says: how the program ended, the calls that
// were failed on purpose, and how many calls of each kind a process made.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sweep.h"

namespace faults {

struct TraceReport {
    bool found_end = false;  // the program's end is in the log
    bool exited = false;
    int status = -1;
    int signal = 0;
    std::vector<std::string> hits;       // injected calls (whole, also when strace split them)
    std::vector<std::string> signals;    // signals the processes got, as "--- SIGTERM ..."
    std::map<std::string, long> counts;  // per kind: the most calls of it one process made
};

// Reads the log strace wrote with -f -o: the program is the process of
// its first line, the program's execve (every trace holds execve).
TraceReport ReadTrace(const std::string& path);

// strace's command line for a run with `fault` (none for the clean run,
// which traces every kind to count them), writing its log to `log`.
std::vector<std::string> StraceArgs(const Fault& fault, const std::string& log);

}  // namespace faults
