// The console prompts: the terminal's modes changed through one owner,
// every read a wait of the event loop.
#include "pc/console.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "pc/clock.h"
#include "pc/event_loop.h"
#include "pc/tty.h"

namespace pc {

namespace {

// Real milliseconds within which the rest of a key's sequence arrives.
constexpr Millis kSequenceGap = 30;

// Waits for `fd` to have something (or end) by `real_deadline`. Ok when
// it does, End at its end, on an error or at the deadline, Interrupted
// after a signal the program went on from.
ConsoleRead wait_input(int fd, Millis real_deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = loop().wait({&p, 1}, kNoDeadline, real_deadline);
        if (loop().woke_by_signal()) return ConsoleRead::Interrupted;
        if (r < 0) return ConsoleRead::End;
        if (p.revents != 0) return ConsoleRead::Ok;
        if (real_deadline != kNoDeadline && real_ms() >= real_deadline) return ConsoleRead::End;
    }
}

// Reads up to `size` bytes that wait on `fd`: their count, 0 at its end,
// -1 when nothing was there after all, kReadFailed (errno set) when the
// read failed.
constexpr ssize_t kReadFailed = -2;
ssize_t read_waiting(int fd, char* buf, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? -1 : kReadFailed;
    }
}

}  // namespace

// Reads a line of a descriptor byte by byte.
ConsoleRead read_line_from(int fd, std::string& line, std::size_t most) {
    line.clear();
    for (;;) {
        const ConsoleRead got = wait_input(fd, kNoDeadline);
        if (got != ConsoleRead::Ok) return got;
        char c = 0;
        const ssize_t n = read_waiting(fd, &c, 1);
        if (n == kReadFailed) {
            line.clear();
            return ConsoleRead::Failed;
        }
        if (n < 0) continue;
        if (n == 0) return ConsoleRead::End;
        if (c == '\n') break;
        if (line.size() < most) line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ConsoleRead::Ok;
}

// Reads a line of standard input, echo off on a terminal before the prompt.
ConsoleRead read_hidden_line(std::string& line, std::size_t most, const char* prompt, std::FILE* prompt_to) {
    TerminalSettings tty;
    tty.change_local_modes(ECHO | ECHONL, ICANON, TCSAFLUSH);
    if (prompt) {
        std::fputs(prompt, prompt_to);
        std::fflush(prompt_to);
    }
    return read_line_from(STDIN_FILENO, line, most);
}

// Waits for a keystroke and swallows the rest of its sequence.
ConsoleRead wait_for_keystroke() {
    TerminalSettings tty;
    if (!tty.active()) return ConsoleRead::End;
    tty.change_local_modes(ECHO | ICANON, 0);
    const ConsoleRead got = wait_input(STDIN_FILENO, kNoDeadline);
    if (got != ConsoleRead::Ok) return got;
    char buf[32];
    const ssize_t n = read_waiting(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || n == kReadFailed) return ConsoleRead::End;  // a terminal that failed gives no key
    while (wait_input(STDIN_FILENO, real_ms() + kSequenceGap) == ConsoleRead::Ok)
        if (read_waiting(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    return ConsoleRead::Ok;
}

}  // namespace pc
