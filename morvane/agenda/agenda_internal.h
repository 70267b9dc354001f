// Helpers shared by the agenda interpreter, the task engine and the
// transfer to the PC: starting a child program and the receiver's place.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace agenda {

// Runs a child program and waits for it. `argv[0]` names the program
// (searched on PATH when it holds no slash); `line_fd`, when not -1,
// becomes the child's standard input and output in blocking mode;
// `extra_env` (null-ended, may be null) adds NAME=VALUE settings.
// Signals are blocked across the fork and set to their default actions
// in the child; the wait is retried when a signal interrupts it.
// Returns the exit status, 128 + the signal that ended it, or -1 when
// the program could not be started. A `watch` given is called as the
// child starts and about every tenth of a second while it runs.
using ChildWatch = std::function<void()>;
int RunChild(char* const argv[], int line_fd, const char* const extra_env[], const ChildWatch& watch = {});

// Runs a command line through the command interpreter (/bin/sh -c) with
// the terminal lent to it, as RunChild does.
int RunCommandLine(const char* command, int line_fd, const char* const extra_env[]);

// Where the ZMODEM receiver `dsz` is: the first executable along
// `path_env` (a PATH value, may be null), else in `self_dir` (the running
// program's directory); empty when neither has one.
std::string FindReceiver(const char* path_env, const std::string& self_dir);

// Puts the agenda reader back to its state at start (line count, end).
void ResetAgendaReader();

}  // namespace agenda
