// The waits of every loop: termination signals and the hook of the orderly
// end, the blocking wait, keys, fixed pauses and the bytes waiting from the
// line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <fcntl.h>
#include <unistd.h>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/kit/serial_kit.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/event_loop.h"
#include "pc/keyboard.h"

namespace {

OrderlyEnd g_orderly_end = nullptr;  // given by start-up

}  // namespace

void SetOrderlyEnd(OrderlyEnd end) { g_orderly_end = end; }

// The orderly end start-up gave; without one the program just leaves.
void exit_term() {
    if (g_orderly_end) g_orderly_end();
    else morvane_exit(0);
}

// Opens a regular file through the DOS path lookup in binary mode;
// anything else of that name is refused without waiting on it.
std::FILE* OpenPlainFile(const char* dos_path, const char* mode) {
    int flags;
    const char* fmode;
    switch (mode ? mode[0] : '\0') {
    case 'r':
        flags = O_RDONLY;
        fmode = "rb";
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        fmode = "wb";
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        fmode = "ab";
        break;
    default: errno = EINVAL; return nullptr;
    }
    int fd = pc::dos_open_file(dos_path ? dos_path : "", flags);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, fmode);
    if (!f) {
        int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

// Tells a FIFO, device or directory apart from a file, without waiting.
const char* NotAFileReason(const char* dos_path) {
    int fd = pc::dos_open_file(dos_path ? dos_path : "", O_RDONLY);
    if (fd >= 0) {
        ::close(fd);
        return nullptr;
    }
    if (errno == pc::ENOTREGULAR) return "is a FIFO or a device, not a file";
    if (errno == EISDIR) return "is a directory, not a file";
    return nullptr;
}

// Starts the orderly end when a termination signal is pending; true when
// one is pending and the end did not happen (terminal mode runs).
bool CheckTermSignal() {
    if (!TermSignal) return false;
    exit_term();
    return true;
}

// Blocks in the serial kit's wait until something is to be done.
void WaitForEvent(long long deadline) { WaitLine(port, deadline); }

// Whether a key waits (the keyboard's look is cheap enough per byte).
bool KeyWaiting() { return pc::keyboard().kbhit(); }

// Takes the next key.
int TakeKey() { return pc::keyboard().getkey(); }

// A fixed pause: no keys read; the transmit ring drains meanwhile.
void DelayMs(long ms) {
    pc::Clock& clk = pc::clock();
    pc::EventLoop& events = pc::loop();
    const pc::Millis end = clk.now() + ms;
    while (clk.now() < end) {
        if (port) ServiceLine(port);
        int fd = port ? LineFd(port) : -1;
        bool sending = port && port->TxFree < port->TxSize && fd >= 0;
        pollfd p{fd, POLLOUT, 0};
        int r = events.wait(sending ? std::span<pollfd>(&p, 1) : std::span<pollfd>(), end);
        if (r < 0) break;
        if (sending && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            events.wait({}, end);  // the line is gone: nothing more to drain
        }
    }
    if (port) ServiceLine(port);
}

// Queues the whole text, or nothing when it does not fit the ring.
void async_tx_str(const char* s) {
    if (!port || !s) return;
    async_txblk(port, s, static_cast<int>(std::strlen(s)));
}

// Bytes waiting in the receive ring, taking in from the line when empty.
unsigned RxWaiting() {
    if (!port) return 0;
    unsigned waiting = port->RxSize - port->RxFree;
    return waiting ? waiting : RxCount(port);
}
