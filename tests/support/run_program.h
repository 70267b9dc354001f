// Runs a built program (build/bin/NAME) to its end for a test: arguments,
// working directory and extra environment in; exit status, standard
// output, standard error and peak memory out.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RunOptions {
    std::string cwd = ".";
    std::vector<std::string> env;  // NAME=VALUE, added to the environment
    int seconds = 30;              // killed after this long
    bool own_session = false;      // a session of its own, headless as under cron
    bool merge_err = false;        // standard error into the output
    // Under AddressSanitizer freed memory is held back (its quarantine);
    // a peak that measures the program itself asks for none.
    bool no_quarantine = false;

    RunOptions& in(std::string dir) {
        cwd = std::move(dir);
        return *this;
    }
    RunOptions& with(std::vector<std::string> vars) {
        env = std::move(vars);
        return *this;
    }
    RunOptions& within(int s) {
        seconds = s;
        return *this;
    }
    RunOptions& headless() {
        own_session = true;
        return *this;
    }
    RunOptions& errors_in_output() {
        merge_err = true;
        return *this;
    }
    RunOptions& without_quarantine(bool on = true) {
        no_quarantine = on;
        return *this;
    }
};

struct Ran {
    int status = -1;  // exit status, 128 + the signal, or -1 when it never ended
    std::string out, err;
    long max_rss_kb = 0;  // the program's peak resident memory
};

// Runs `program` (a name under build/bin, or a path holding a slash) with
// `args`, standard input from /dev/null.
Ran run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// A file's whole content ("" when missing), and a file written whole.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

}  // namespace testsupport
