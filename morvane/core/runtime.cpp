// The orderly end, the host-byte path, the screen's renderer for the run,
// termination signals, fixed pauses and the blocking wait of the loops.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/stat.h>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/serial_kit.h"
#include "morvane/modem/modem.h"
#include "morvane/terminal/window_kit.h"
#include "morvane/terminal/term.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "pc/signals.h"

volatile int TermSignal = 0;

namespace {

std::unique_ptr<pc::Renderer> g_renderer;
bool g_ending = false;     // the orderly end is under way

// A recorded SIGINT, SIGTERM or SIGHUP: noted for the polling loops, which
// end the run in order. The signal is recorded once more so that a wait
// that took it while asking for keys still wakes on it. A signal during
// the orderly end ends the program at once.
void OnTerminationSignal(int signo) {
    if (g_ending) pc::die_by_signal(signo);
    if (TermSignal) return;  // the echo of the first one
    TermSignal = signo;
    std::raise(signo);
}

}  // namespace

// Starts the renderer over the 80 x 25 screen and takes termination
// signals into the loops.
void StartScreen() {
    pc::Screen& s = pc::screen();
    if (s.rows() != 25 || s.cols() != 80) s.resize(25, 80);
    if (!g_renderer && !pc::renderer()) g_renderer = std::make_unique<pc::Renderer>(s);
    pc::install_signal_handlers();
    pc::set_termination_hook(OnTerminationSignal);
}

// Hands the terminal back as it was found.
void ReleaseScreen() {
    pc::flush_screen();
    g_renderer.reset();
}

// Opens a regular file through the DOS path lookup; anything else of that
// name is refused as DOS refuses to open a directory.
std::FILE* OpenPlainFile(const char* dos_path, const char* mode) {
    std::FILE* f = pc::dos_fopen(dos_path, mode);
    if (!f) return nullptr;
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// Closes every stream the program keeps open.
void CloseAllFiles() {
    std::FILE** streams[] = {&logpt, &itempt, &cap, &fptr};
    for (std::FILE** f : streams) {
        if (*f) std::fclose(*f);
        *f = nullptr;
    }
}

// Hands the line and the terminal back and leaves with `status`.
void LeaveProgram(int status) {
    if (port) async_close(port);
    ReleaseScreen();
    std::fflush(stdout);
    g_ending = false;  // a test's way out may come back for another run
    TermSignal = 0;
    morvane_exit(status);
    std::_Exit(status);  // a way out that returned: leave anyway
}

// Starts the orderly end when a termination signal is pending; true when
// one is pending and the end did not happen (terminal mode runs).
bool CheckTermSignal() {
    if (!TermSignal) return false;
    exit_term();
    return true;
}

// Blocks in the serial kit's wait until something is to be done.
void WaitForEvent(long long deadline) {
    async_wait(port, deadline);
}

// Whether a key waits (the keyboard's look is cheap enough per byte).
bool KeyWaiting() { return pc::keyboard().kbhit(); }

// Takes the next key.
int TakeKey() { return pc::keyboard().getkey(); }

// A fixed pause: no keys read; the transmit ring drains meanwhile.
void DelayMs(long ms) {
    pc::Clock& clk = pc::clock();
    const pc::Millis end = clk.now() + ms;
    while (clk.now() < end) {
        if (port) async_service(port);
        int fd = port ? async_line_fd(port) : -1;
        bool sending = port && port->TxFree < port->TxSize && fd >= 0;
        pollfd p{fd, POLLOUT, 0};
        int r = clk.wait(sending ? std::span<pollfd>(&p, 1) : std::span<pollfd>(), end);
        if (r < 0) break;
        if (sending && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            clk.wait({}, end);  // the line is gone: nothing more to drain
        }
    }
    if (port) async_service(port);
}

// Takes one byte from the host to the activity log (not carriage returns,
// and of an ANSI sequence only its ESC), the capture file and the screen.
int proc_rxch(int ch) {
    const int b = ch & 0xFF;
    // One thread writes the streams: the unlocked forms save a lock per byte.
    if (v_ansiseq == 0 && b != 13 && logpt) putc_unlocked(b, logpt);
    if (cap) putc_unlocked(b, cap);
    d_ch(b);
    return ch;
}

// The orderly end: logs off the host, hangs up, closes everything, prints
// the closing message and leaves with status 0. Does nothing in terminal
// mode or when the end is already under way.
void exit_term() {
    if (TerminalMode || g_ending) return;
    g_ending = true;
    WOPEN(4, 20, 8, 58, 0, 0x50, 0x5F);
    WPRTCEN(1, 0xDF, "Disconnecting...");
    WACTIV(MainWin);
    async_tx_str("bye\r");
    if (RemainOnline) GoToTerminal(1);
    if (Speed != 1) DelayMs(3000);
    async_tx_str("logout\r\r");
    PutStatus(ErrorMessage ? "Error - Exiting..." : "Exiting normally.", 0, 0);
    DelayMs(1000);
    hang_up();
    tickhookset(0);
    if (port) async_close(port);
    WCLOSEALL();
    CloseAllFiles();
    pc::dos_remove("AABBCC.DD");
    if (ScreenBlank) setvpage(0);
    SayGoodbye();
}

void SayGoodbye() {
    pc::screen().fill(0, 0, 24, 79, pc::Cell{});
    ReleaseScreen();
    std::fputs("\n\n\n\n Thank you for using MORVANE\n\n", stdout);
    if (ErrorMessage)
        std::printf("\nAn error occurred while processing your agenda:\n\n%s\n", ErrorMessage);
    LeaveProgram(0);
}

// Bytes waiting in the receive ring, taking in from the line when empty.
unsigned RxWaiting() {
    if (!port) return 0;
    unsigned waiting = port->RxSize - port->RxFree;
    return waiting ? waiting : async_rxcnt(port);
}
