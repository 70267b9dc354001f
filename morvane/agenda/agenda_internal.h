// Helpers shared by the agenda interpreter, the task engine and the
// transfer to the PC: words of a line, pauses, quoting for the remote
// shell, and starting a child program.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace agenda {

// Reads one agenda line as a DOS text-mode read with fgets does: CR LF
// becomes LF, a Ctrl-Z ends the file, a last line without a line end gets
// one. At most `size` - 1 characters are read, line feed included; the
// rest of a longer line is left to be read as a line of its own. Returns
// the length read, or -1 at the end of the file.
int ReadAgendaLine(std::FILE* f, char* buf, int size);

// Copies the n-th whitespace-separated word (1 = the first) of `line`
// into `out`. Returns its length, -1 when the line has no such word, or
// -2 when the word does not fit (`out` is then left empty).
int LineWord(const char* line, int n, char* out, std::size_t size);

// Copies `src` into `dst` of `size` bytes, cut to fit, always ended.
void CopyCut(char* dst, std::size_t size, const char* src);

// A pause of `seconds` of line silence (a wait on a never-matching text).
void Pause(int seconds);

// Writes `word` into `out` as one word for the remote shell: unchanged
// when it holds only characters with no meaning to the shell beyond
// globbing, else in single quotes. False when it does not fit.
bool ShellWord(const char* word, char* out, std::size_t size);

// Runs a child program and waits for it. `argv[0]` names the program
// (searched on PATH when it holds no slash); `line_fd`, when not -1,
// becomes the child's standard input and output in blocking mode;
// `extra_env` (null-ended, may be null) adds NAME=VALUE settings.
// Signals are blocked across the fork and set to their default actions
// in the child; the wait is retried when a signal interrupts it.
// Returns the exit status, 128 + the signal that ended it, or -1 when
// the program could not be started.
int RunChild(char* const argv[], int line_fd, const char* const extra_env[]);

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
