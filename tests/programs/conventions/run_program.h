// Runs a built program (build/bin/NAME) to its end for the conventions'
// tests: arguments, working directory and extra environment in; exit
// status, standard output and standard error out.
#pragma once

#include <string>
#include <vector>

namespace conventions {

struct Ran {
    int status = -1;  // exit status, 128 + the signal, or -1 when it never ended
    std::string out, err;
};

// Runs `program` (a name under build/bin, or a path holding a slash) with
// `args` in `cwd`, with `env` (NAME=VALUE) added to the environment and
// standard input from /dev/null; killed after `seconds`.
Ran RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd = ".", const std::vector<std::string>& env = {},
               int seconds = 30);

// A file's whole content ("" when missing), and a file written whole.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace conventions
