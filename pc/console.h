// Prompts on the user's terminal outside the full screen: a line typed
// without echo (passwords) and "press any key". Every read waits in the
// event loop, so a termination signal is acted on at once, and the
// terminal's settings are given back on every way out (pc/tty.h).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace pc {

enum class ConsoleRead {
    Ok,           // a line or a keystroke came
    End,          // standard input ended first
    Interrupted,  // a termination signal came and the program went on
    Failed,       // reading failed (errno tells why); no line is given
};

// Reads one line of standard input. On a terminal nothing typed is shown,
// not even the Enter that ends it; from a pipe or a file it is the next
// line, read a byte at a time so that what follows stays unread. At most
// `most` characters are kept (the rest of a longer line is read and
// dropped); the line end (LF, or CR LF) is removed. `line` holds what was
// read also when the result is End or Interrupted; after Failed it is
// empty, for what came before the failure may be cut anywhere. `prompt`, when given, is written to
// `prompt_to` once echo is off, so that nothing typed at once is shown.
ConsoleRead read_hidden_line(std::string& line, std::size_t most = 256, const char* prompt = nullptr,
                             std::FILE* prompt_to = stdout);

// Reads the next line of descriptor `fd` as read_hidden_line does, with no
// terminal modes changed: a password handed over by a pipe or a file.
ConsoleRead read_line_from(int fd, std::string& line, std::size_t most = 256);

// Waits for one keystroke at the terminal, not shown; the rest of a
// function key's sequence belongs to the same keystroke and is read too.
// Without a terminal there is no one to press a key: End at once.
ConsoleRead wait_for_keystroke();

}  // namespace pc
