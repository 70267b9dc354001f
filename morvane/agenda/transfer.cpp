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

// dsz's statuses of its own: a file it refused, a transfer that brought
// no file whole, a sender that fell silent (any other non-zero status is
// the receiver's failure).
constexpr int kRefused = 3, kIncomplete = 4, kSilent = 5;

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
int RunReceiver() {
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
    return RunChild(argv, loan.fd(), env);
}

// Runs the configured receiver command through /bin/sh on the line. It
// is given the port and the download directory in its environment, not
// spliced into its text. When it brings a fetched file (`confined`), dsz
// starts it, confined by the kernel to writing in the download directory.
int RunCustomReceiver(bool confined) {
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
    return RunChild(argv.data(), loan.fd(), env);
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

// Writes the error-log entry for a receive that failed (`what`: the
// file asked for, or " "): why dsz says it failed, or that a signal
// ended it; the receiver's plain failure otherwise. True when it was one
// of dsz's own reasons.
bool LogReceiveFailure(int status, bool own_receiver, const char* what) {
    const char* why = nullptr;
    if (pc::signal_pending() || TermSignal) why = "\nZmodem transfer ended by a termination signal: ";
    else if (own_receiver && status == kRefused)
        why = "\nZmodem transfer refused, the host offered a file that may not be written: ";
    else if (own_receiver && status == kIncomplete) why = "\nZmodem transfer failed, no file arrived whole: ";
    else if (own_receiver && status == kSilent) why = "\nZmodem transfer cancelled, the host fell silent: ";
    if (!why) {
        ErrorMsg("Cannot execute Zmodem.  Does DSZ.EXE exist in your path?", " ", 0);
        return false;
    }
    ErrorMsg(why, what, 0);
    return true;
}

// Receives one ZMODEM transfer that is to bring `expected` ("": any
// file): the screen saved and the terminal lent to the receiver while it
// runs, both given back afterwards. A failure's entry is written at once,
// before the pause.
void Receive(const std::string& expected, const char* what) {
    if (TermSignal) return;  // the run is ending: nothing more is received
    DrainTransmit();
    pc::Screen& s = pc::screen();
    pushscrn(0, 0, s.rows(), s.cols());
    s.fill(0, 0, s.rows() - 1, s.cols() - 1, pc::Cell{' ', 0x07});
    g_expected = expected;
    const bool own_receiver = !CustomZmodem[0];
    const bool fetched = !expected.empty();
    int status = pc::with_terminal_lent(
        [own_receiver, fetched] { return own_receiver ? RunReceiver() : RunCustomReceiver(fetched); });
    g_expected.clear();
    if (port && port->line) port->line->reapply();
    // A sender left waiting by a receiver that failed is cancelled, so
    // that it does not take the next commands for its own.
    if (status != 0) async_tx_str("\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08");
    bool own_reason = status != 0 && LogReceiveFailure(status, own_receiver, what);
    Pause(2);
    popscrn();
    if (status != 0)
        PutStatus(own_reason ? "Zmodem transfer failed - see ERROR.LOG" : "Error in executing Zmodem - does it exist?",
                  0, 0);
}

// True when an entry of that name is there, whatever it is (a dangling
// symbolic link too).
bool EntryExists(const char* dos_path) {
    struct stat st {};
    return lstat(pc::host_path(dos_path).c_str(), &st) == 0;
}

}  // namespace

// Receives one ZMODEM transfer, of any file the receiver lets through.
void RunZmodem() { Receive("", " "); }

// Receives one ZMODEM transfer that may bring only `name`.
void RunZmodemFor(const char* name) {
    char path[160];
    ArrivalPath(name, path, sizeof path);
    Receive(name, path);
}

// Carries every fetched file to the PC; a file that is there already is
// never overwritten: it is skipped with an error-log entry.
void DownloadFiles() {
    if (!nhead) return;
    async_tx_str("bye\r");
    PutStatus("Downloading files from Internet site ", 0, 0);
    for (nodetag* node = nhead; node && !TermSignal; node = node->next) {
        char path[160];
        ArrivalPath(node->string, path, sizeof path);
        if (EntryExists(path)) {
            ErrorMsg("\nFile already exists on your drive: ", path, 0);
            continue;
        }
        // Room for the name quoted whole: every character a quote.
        char word[4 * sizeof node->string + 3];
        if (!ShellWord(node->string, word, sizeof word)) continue;
        async_tx(port, '\r');
        Pause(2);
        async_tx_str("sz ");
        Pause(1);
        async_tx_str(word);
        Pause(1);
        async_tx(port, '\r');
        if (waitfor(szTIMEOUT, "B00", nullptr) != -3) RunZmodemFor(node->string);
        Pause(2);
    }
}
