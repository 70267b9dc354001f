// MORVANE's receive path and its idle wait, on a real pseudo-terminal line
// opened as the program opens its port, with the screen drawn into the
// terminal this runs in (or headless without one).
//
//   bench_morvane idle SECONDS   a silent wait of SECONDS: CPU per real second
//   bench_morvane rx MEGABYTES   host text streamed through waitfor with ten
//                                patterns, proc_rxch, the activity log and the
//                                host area: MB/s and the process's max RSS
//   bench_morvane bare MEGABYTES  the floor beside it: the same text read
//                                from the same kind of line by a bare reader
//                                (64 KiB reads, the end marker looked for in
//                                each): MB/s
//   bench_morvane write MEGABYTES  the same text and end marker written to
//                                standard output (for `expect` to wait on)
//
// Run in a scratch directory (it writes MORVANE.LOG). Prints one line of
// figures to standard error; the screen owns standard output.
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/kit/serial_kit.h"
#include "morvane/kit/window_kit.h"
#include "morvane/top/program.h"
#include "morvane/modem/modem.h"
#include "pc/renderer.h"

namespace {

const char kMarker[] = "END-OF-BENCH-STREAM";

// Seconds of CPU (user and system) this process has used.
double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
// The process's largest resident set so far, in megabytes.
double MaxRssMb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}
double RealSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A host's text: directory listing lines with a bold name now and then.
std::string HostBlock() {
    std::string block;
    char line[160];
    for (int i = 0; block.size() < 65536; ++i) {
        const char* bold = i % 7 == 0 ? "\x1b[1m" : "";
        const char* plain = i % 7 == 0 ? "\x1b[0m" : "";
        std::snprintf(line, sizeof line, "-rw-r--r--   1 ftp      ftp     %8d Jan 12  1994 %sfile%06d.zip%s\r\n",
                      (i * 7919) % 10000000, bold, i, plain);
        block += line;
    }
    return block;
}

// Writes `total` bytes of host text and the end marker into the master.
[[noreturn]] void Writer(int master, long long total) {
    const std::string block = HostBlock();
    long long sent = 0;
    while (sent < total) {
        size_t n = static_cast<size_t>(std::min<long long>(total - sent, static_cast<long long>(block.size())));
        ssize_t w = ::write(master, block.data(), n);
        if (w <= 0) ::_exit(1);
        sent += w;
    }
    std::string end = std::string("\r\n") + kMarker + "\r\n";
    if (::write(master, end.data(), end.size()) < 0) ::_exit(1);
    ::sleep(2);  // keep the line open until the reader has the marker
    ::_exit(0);
}

// Opens a pseudo-terminal and the port on its slave, as start-up does, with
// the main window and host area on the screen.
int SetUp(ASYNC* block) {
    ResetProgramState();
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
    ::setenv("MORVANE_COM1", ::ptsname(master), 1);
    StartScreen();
    TCXLINIT();
    MainWin = WOPEN(13, 0, 24, 79, 0, 0x19, 0x19);
    WTITLEV(0, 0, kMainTitle, 8, 0x12);
    PaintTheBox();
    port = block;
    AllocRingBuffer(port, 4096, 1050, 1);
    if (async_open(port, 0x3F8, 0x10, 0x0C, "19200N81") != 0) return -1;
    tickhookset(1);
    initvid();
    v_color = 7;
    v_ansi = 1;
    v_wndsz = WNDSZ{0, 0, 12, 79};
    cls();
    OpenActivityLog();  // the program's own log, in text mode, within its limit
    return master;
}

// Reads a pseudo-terminal's slave, raw, in 64 KiB blocks until the end
// marker has come (it may straddle two reads): MB/s of host text.
int BareReader(long megabytes) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 1;
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return 1;
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    const long long total = static_cast<long long>(megabytes) * 1000000;
    pid_t writer = ::fork();
    if (writer == 0) Writer(master, total);
    const size_t keep = sizeof kMarker - 2;
    static char buf[65536 + sizeof kMarker];
    size_t held = 0;
    bool found = false;
    double t0 = RealSeconds();
    while (!found) {
        ssize_t n = ::read(slave, buf + held, 65536);
        if (n <= 0) break;
        size_t have = held + static_cast<size_t>(n);
        found = ::memmem(buf, have, kMarker, sizeof kMarker - 1) != nullptr;
        held = have < keep ? have : keep;
        std::memmove(buf, buf + have - held, held);
    }
    double real = RealSeconds() - t0;
    int st = 0;
    ::waitpid(writer, &st, 0);
    std::fprintf(stderr, "bare %ld MB (headless): %.1f MB/s (marker %s)\n", megabytes,
                 static_cast<double>(total) / 1e6 / real, found ? "found" : "missing");
    return found ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "bare") == 0) return BareReader(std::atol(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        Writer(1, static_cast<long long>(std::atol(argv[2])) * 1000000);
    if (argc != 3 || (std::strcmp(argv[1], "idle") != 0 && std::strcmp(argv[1], "rx") != 0)) {
        std::fprintf(stderr, "usage: bench_morvane idle SECONDS | rx MEGABYTES | bare MEGABYTES | write MEGABYTES\n");
        return 2;
    }
    const bool idle = std::strcmp(argv[1], "idle") == 0;
    const long amount = std::atol(argv[2]);
    ASYNC block;
    int master = SetUp(&block);
    if (master < 0) {
        ReleaseScreen();
        std::fprintf(stderr, "bench_morvane: cannot open a pseudo-terminal line\n");
        return 1;
    }
    const bool terminal = pc::renderer() && !pc::renderer()->headless();
    PutStatus(idle ? "Benchmark: silent wait" : "Benchmark: receiving", 0, 0);

    char result[200];
    if (idle) {
        double cpu0 = CpuSeconds(), t0 = RealSeconds();
        int r = waitfor(static_cast<int>(amount), kPausePattern, nullptr);
        double cpu = CpuSeconds() - cpu0, real = RealSeconds() - t0;
        std::snprintf(result, sizeof result, "idle wait (%s): %.1f s real, %.1f ms CPU, %.3f%% of one core (result %d)",
                      terminal ? "terminal" : "headless", real, cpu * 1000.0, 100.0 * cpu / real, r);
    } else {
        const long long total = static_cast<long long>(amount) * 1000000;
        pid_t writer = ::fork();
        if (writer == 0) Writer(master, total);
        double t0 = RealSeconds();
        int r = waitfor(30, "CONNECT", "BUSY", "NO CARRIER", "ERROR", "NO DIALTONE", "Transfer complete",
                        "No such file", "Not connected", "login:", kMarker, nullptr);
        double real = RealSeconds() - t0;
        int st = 0;
        ::waitpid(writer, &st, 0);
        std::snprintf(result, sizeof result, "rx %ld MB (%s): %.1f MB/s, max RSS %.1f MB (result %d)", amount,
                      terminal ? "terminal" : "headless", static_cast<double>(total) / 1e6 / real, MaxRssMb(), r);
    }
    async_close(port);
    CloseAllFiles();
    ReleaseScreen();
    std::fprintf(stderr, "%s\n", result);
    return 0;
}
