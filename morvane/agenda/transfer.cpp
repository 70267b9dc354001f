// The transfer to the PC: for each fetched file the host's `sz` is
// started and the ZMODEM receiver `dsz` (or the configured receiver
// command) takes the file in on the PC.
//
// The host is not trusted. dsz is told the one file a transfer of the
// fetched-file list asks for, and the names of the program's files it
// must never write besides its own list of them (the agenda in use, the
// finger capture file); it refuses every other offer, cancels a stalled
// or interrupted transfer, and tells by its status why a receive failed,
// which the error entry then says.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <algorithm>
#include <csignal>
#include <poll.h>
#include <span>
#include <unistd.h>

#include "morvane/agenda/agenda.h"
#include "morvane/agenda/agenda_internal.h"
#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/kit/serial_line.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/event_loop.h"
#include "pc/renderer.h"
#include "pc/signals.h"

using namespace agenda;

namespace {

// dsz's statuses of its own: its arguments or directory refused, a file
// it refused, a transfer that brought no file whole, a sender that fell
// silent, a transfer past its time limit, a disk that filled up; and the status of rz that gave up (on
// errors it could not get past). dsz passes on any other status of rz,
// 128 + the signal for one that killed it.
constexpr int kBadRequest = 2, kRefused = 3, kIncomplete = 4, kSilent = 5, kOverTime = 6, kDiskFull = 7,
              kRzFailed = 128;

// The one file the receive under way is to bring ("": any).
std::string g_expected;

// The last part of a path, DOS or Linux.
std::string BaseName(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// True when the download directory counts as configured: an empty text
// does not (files then go to the current directory).
bool HaveDownloadDir() { return DownloadDir && DownloadDir[0]; }

// True when the path names an executable regular file.
bool IsProgram(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The directory of the running program ("" when unknown).
std::string SelfDir() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    std::string path(self);
    return path.substr(0, path.rfind('/'));
}

// The line lent to a child program for as long as the loan object lives.
class LineLoan {
public:
    LineLoan() : fd_(port ? LendLine(port) : -1) {}
    ~LineLoan() {
        if (port) TakeBackLine(port);
    }
    LineLoan(const LineLoan&) = delete;
    LineLoan& operator=(const LineLoan&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Runs `dsz` with the receive arguments on the line; its exit status, or
// -1 when it could not be started.
int RunReceiver(const ChildWatch& watch) {
    std::string program = FindReceiver(std::getenv("PATH"), SelfDir());
    if (program.empty()) return -1;
    std::string com = "com" + std::to_string(szCom);
    // The directory goes as configured: dsz maps a DOS path as we do.
    std::string dir = HaveDownloadDir() ? std::string(DownloadDir) : std::string();
    char receive[] = "-r ";
    char* argv[5];
    int n = 0;
    argv[n++] = program.data();
    if (szCom != 1) argv[n++] = com.data();
    argv[n++] = receive;
    if (HaveDownloadDir()) argv[n++] = dir.data();
    argv[n] = nullptr;
    std::string only = "DSZ_ONLY_FILE=" + g_expected;
    std::string never = "DSZ_NEVER_WRITE=" + BaseName(AgendaName()) + "/" + BaseName(Finger.File);
    const char* env[] = {only.c_str(), never.c_str(), nullptr};
    LineLoan loan;
    return RunChild(argv, loan.fd(), env, watch);
}

// Runs the configured receiver command through /bin/sh on the line. It
// is given the port and the download directory in its environment, not
// spliced into its text. When it brings a fetched file (`confined`), dsz
// starts it, confined by the kernel to writing in the download directory.
int RunCustomReceiver(bool confined, const ChildWatch& watch) {
    const std::string host_dir = HaveDownloadDir() ? pc::host_path(DownloadDir) : std::string(".");
    std::string com = "MORVANE_PORT=COM" + std::to_string(szCom);
    std::string dir = "MORVANE_DOWNLOAD_DIR=" + host_dir;
    const char* env[] = {com.c_str(), dir.c_str(), nullptr};
    std::string dsz = confined ? FindReceiver(std::getenv("PATH"), SelfDir()) : std::string();
    std::string confine = "--confine", within = host_dir, end = "--", sh = "/bin/sh", dash_c = "-c";
    std::string text(CustomZmodem);
    std::vector<char*> argv;
    if (!dsz.empty()) argv = {dsz.data(), confine.data(), within.data(), end.data()};
    argv.insert(argv.end(), {sh.data(), dash_c.data(), text.data(), nullptr});
    LineLoan loan;
    return RunChild(argv.data(), loan.fd(), env, watch);
}

// Lets what is queued for the host go out before the receiver takes the
// line, for at most two program seconds (a line that takes nothing more
// does not hold the transfer up).
void DrainTransmit() {
    if (!port || !port->line) return;
    pc::Clock& clk = pc::clock();
    const pc::Millis end = clk.now() + 2000;
    for (;;) {
        ServiceLine(port);
        if (port->TxFree >= port->TxSize || clk.now() >= end) return;
        pollfd p{LineFd(port), POLLOUT, 0};
        if (pc::loop().wait(std::span<pollfd>(&p, 1), end) < 0) return;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
    }
}

// Room for the PC path of a fetched file: the download directory whole,
// a backslash and the name.
constexpr std::size_t kArrivalPathSize = kConfigLineSize + 1 + sizeof nodetag::string + 1;

// The PC path a fetched file would arrive at, in DOS form.
void ArrivalPath(const char* name, char* out, std::size_t size) {
    if (HaveDownloadDir()) std::snprintf(out, size, "%s\\%s", DownloadDir, name);
    else std::snprintf(out, size, "%s", name);
}

}  // namespace

// Looks for `dsz` along PATH, then beside the running program.
std::string agenda::FindReceiver(const char* path_env, const std::string& self_dir) {
    std::string dirs = path_env ? path_env : "";
    for (std::size_t start = 0; path_env && start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/dsz";
        if (IsProgram(candidate)) return candidate;
        start = end + 1;
    }
    if (!self_dir.empty() && IsProgram(self_dir + "/dsz")) return self_dir + "/dsz";
    return {};
}

namespace {

// A receive that failed: the error-log entry's message (its second text
// names the file asked for) and the same cause in a few words for the
// file's outcome.
struct ReceiveFailure {
    std::string entry;
    std::string cause;
    bool not_started;  // the receiver could not be started at all
};

// What was seen while the receiver ran, beyond its status.
struct ReceiveWatch {
    bool line_lost = false;  // no carrier once the receiver had ended
    bool disk_full = false;  // the download directory's disk was full meanwhile
};

// Free bytes below which the download directory's disk counts as full: a
// receiver's last write fails with less than a buffer's worth left.
constexpr unsigned long long kDiskFullBelow = 64 * 1024;

// Bytes free for files on the disk of a directory (a large number when
// it cannot be told).
unsigned long long FreeBytes(const std::string& dir) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) return ~0ULL;
    return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
}

// Why a receiver that ended with `status` did not bring its file: the
// causes MORVANE sees first (a signal, no receiver, the line, the disk),
// then dsz's own statuses, then the receiver's exit.
ReceiveFailure DescribeFailure(int status, bool own_receiver, const ReceiveWatch& seen) {
    if (pc::signal_pending() || TermSignal)
        return {"\nZmodem transfer ended by a termination signal: ", "the run was ended by a signal", false};
    // -1: no program to start; through /bin/sh, 127 and 126 are a command
    // not found and one that may not be run.
    if (status < 0 || (!own_receiver && (status == 127 || status == 126)))
        return {"Cannot execute Zmodem.  Does DSZ.EXE exist in your path?", "the receiver could not be started", true};
    if (seen.line_lost) return {"\nZmodem transfer failed, the line was lost: ", "the line was lost", false};
    if (seen.disk_full || (own_receiver && status == kDiskFull))
        return {"\nZmodem transfer failed, the disk is full: ", "the disk is full", false};
    if (own_receiver) {
        switch (status) {
        case kBadRequest:
            return {"\nZmodem receiver refused the download directory or its arguments: ",
                    "the receiver refused the download directory", false};
        case kRefused:
            return {"\nZmodem transfer refused, the host offered a file that may not be written: ",
                    "the host offered a file that may not be written", false};
        case kIncomplete: return {"\nZmodem transfer failed, no file arrived whole: ", "no file arrived whole", false};
        case kSilent: return {"\nZmodem transfer cancelled, the host fell silent: ", "the host fell silent", false};
        case kOverTime:
            return {"\nZmodem transfer cancelled, it ran past its time limit: ", "the transfer ran past its time limit",
                    false};
        case kRzFailed:
            return {"\nZmodem transfer failed, rz gave up on errors in the transfer: ",
                    "rz gave up on errors in the transfer", false};
        default: break;
        }
    }
    std::string how;
    if (status > 128 && status < 128 + NSIG) {
        const char* name = ::sigabbrev_np(status - 128);
        how = "the receiver was killed by signal " + std::to_string(status - 128) +
              (name ? std::string(" (SIG") + name + ")" : std::string());
    } else {
        how = "the receiver ended with status " + std::to_string(status);
    }
    return {"\nZmodem transfer failed, " + how + ": ", how, false};
}

// Shows a receive's status line; in terminal mode the host's screen is
// left as it was and the line goes to the activity log only.
void ReceiveStatus(const char* text) {
    if (TerminalMode) LogStatusLine(text);
    else PutStatus(text, 0, 0);
}

// True when an entry of that name is there, whatever it is (a dangling
// symbolic link too).
bool EntryExists(const char* dos_path) {
    struct stat st {};
    return lstat(pc::host_path(dos_path).c_str(), &st) == 0;
}

// Notes what became of a file of the fetched-file list, the transfer home
// having taken it.
void CarriedOutcome(FileOutcome outcome, const char* name, const char* detail) {
    NoteFileCarried();
    NoteFileOutcome(outcome, name, detail);
}

// Receives one ZMODEM transfer that is to bring `expected` ("": any
// file): the screen saved and cleared, the terminal lent to the receiver
// for its output only while it runs (keys typed meanwhile, Ctrl-C and
// Ctrl-Z among them, wait for MORVANE), both given back afterwards. A
// failure's entry (`what`: the file's path on the PC, or " ") is written
// at once, and so is the outcome of a file of the fetched-file list (when
// `listed`), both before the pause, which may end the run.
void Receive(const std::string& expected, const char* what, bool listed) {
    if (TermSignal) return;  // the run is ending: nothing more is received
    DrainTransmit();
    pc::Screen& s = pc::screen();
    pushscrn(0, 0, s.rows(), s.cols());
    s.fill(0, 0, s.rows() - 1, s.cols() - 1, pc::Cell{' ', 0x07});
    g_expected = expected;
    const bool own_receiver = !CustomZmodem[0];
    const std::string dir = HaveDownloadDir() ? pc::host_path(DownloadDir) : std::string(".");
    unsigned long long least_free = FreeBytes(dir);
    const ChildWatch watch = [&] { least_free = std::min(least_free, FreeBytes(dir)); };
    const bool fetched = !expected.empty();
    int status = pc::with_terminal_lent(
        [&] { return own_receiver ? RunReceiver(watch) : RunCustomReceiver(fetched, watch); }, pc::Lend::Output);
    g_expected.clear();
    if (port && port->line) port->line->reapply();
    ReceiveWatch seen;
    seen.line_lost = port && !LineCarrier(port);
    seen.disk_full = std::min(least_free, FreeBytes(dir)) < kDiskFullBelow;
    // A sender left waiting by a receiver that failed is cancelled, so
    // that it does not take the next commands for its own.
    if (status != 0) async_tx_str("\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08");
    ReceiveFailure failure;
    if (status != 0) {
        failure = DescribeFailure(status, own_receiver, seen);
        ErrorMsg(failure.entry.c_str(), failure.not_started ? " " : what, 0);
        if (listed) CarriedOutcome(FILE_FAILED, expected.c_str(), ("not brought home, " + failure.cause).c_str());
    } else if (listed) {
        // A configured receiver command that reports success may have put
        // the file elsewhere: the path is named only when it is there.
        CarriedOutcome(FILE_BROUGHT_HOME, expected.c_str(), EntryExists(what) ? what : nullptr);
    }
    Pause(2);
    popscrn();
    if (status != 0)
        ReceiveStatus(failure.not_started ? "Error in executing Zmodem - does it exist?"
                                          : "Zmodem transfer failed - see ERROR.LOG");
}

}  // namespace

// Receives one ZMODEM transfer, of any file the receiver lets through.
namespace {

// The sender was started by SenderCommand, told to escape what the line
// cannot carry.
bool g_sender_escapes = false;

bool LineIsClean() { return !port || !port->line || port->line->eight_bit_clean(); }

}  // namespace

// A sender the user started (the hot key) over a line that cannot carry
// every byte is warned of before the transfer, not blamed on the receiver.
void RunZmodem() {
    if (!LineIsClean() && !g_sender_escapes) PutStatus("Telnet host refuses binary: only sz -e arrives whole", 0, 0);
    g_sender_escapes = false;
    Receive("", " ", false);
}

const char* SenderCommand() {
    if (LineIsClean()) return "sz ";
    PutStatus("Telnet host refuses binary: sz -e escapes control bytes", 0, 0);
    g_sender_escapes = true;
    return "sz -e ";
}

// Receives one ZMODEM transfer that may bring only `name`.
void RunZmodemFor(const char* name) {
    char path[kArrivalPathSize];
    ArrivalPath(name, path, sizeof path);
    Receive(name, path, false);
}

// Carries every fetched file to the PC; a file that is there already is
// never overwritten: it is skipped with an error-log entry. Each file's
// outcome goes to the activity log.
void DownloadFiles() {
    if (!nhead) return;
    async_tx_str("bye\r");
    PutStatus("Downloading files from Internet site ", 0, 0);
    const char* sender = SenderCommand();
    for (nodetag* node = nhead; node && !TermSignal; node = node->next) {
        char path[kArrivalPathSize];
        ArrivalPath(node->string, path, sizeof path);
        if (EntryExists(path)) {
            ErrorMsg("\nFile already exists on your drive: ", path, 0);
            CarriedOutcome(FILE_ALREADY_HOME, node->string, path);
            continue;
        }
        // Room for the name quoted whole: every character a quote.
        char word[4 * sizeof node->string + 3];
        if (!ShellWord(node->string, word, sizeof word)) {
            CarriedOutcome(FILE_FAILED, node->string, "its name cannot be given to sz");
            continue;
        }
        async_tx(port, '\r');
        Pause(2);
        async_tx_str(sender);
        Pause(1);
        async_tx_str(word);
        Pause(1);
        async_tx(port, '\r');
        if (waitfor(szTIMEOUT, "B00", nullptr) != -3) Receive(node->string, path, true);
        else CarriedOutcome(FILE_FAILED, node->string, "sz on the account did not start sending it");
        Pause(2);
    }
}
