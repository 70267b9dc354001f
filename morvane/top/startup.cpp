// MORVANE's start: the command line, the agenda check, the set-up of port,
// logs and settings, the status bar, the /TERM path and the main loop.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "morvane/agenda/agenda.h"
#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/kit/serial_kit.h"
#include "morvane/kit/serial_line.h"
#include "morvane/kit/window_kit.h"
#include "morvane/top/program.h"
#include "morvane/modem/modem.h"
#include "morvane/terminal/keys.h"
#include "morvane/terminal/term.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "system_version.h"

namespace {

// One row of the port table.
struct PortRow {
    const char* sw;
    const char* name;
    int base;
    char irq, vector;
    int number;
};
constexpr PortRow kPorts[] = {
    {"/COM2", "COM2", 0x2F8, 0x08, 0x0B, 2},
    {"/COM3", "COM3", 0x3E8, 0x10, 0x0C, 3},
    {"/COM4", "COM4", 0x2E8, 0x08, 0x0B, 4},
};

// One row of the speed table: switch and time-out (the status bar's
// labels of the four speeds are the status line's, in core).
struct SpeedRow {
    const char* sw;
    int timeout;
};
constexpr SpeedRow kSpeeds[] = {
    {nullptr, 30},
    {"/MED", 60},
    {"/SLOW", 90},
    {"/SNAIL", 300},
};

// The port block and its rings live for the whole run.
ASYNC g_port;

// Why the line of a COM port could not be opened, in words: the kit's
// code and the system's error of the failed call (`err`, 0 when none).
std::string LineTrouble(int code, int err, const std::string& where) {
    switch (code) {
    case morvane::LineNotFound: return where.empty() ? "no device named" : std::strerror(ENOENT);
    case morvane::LineNoAccess: return std::strerror(EACCES);
    case morvane::LineBusy: return "in use by another program";
    case morvane::LineNotSerial: return "not a serial device";
    case morvane::LineSetupFailed: return std::string("the device refused the line settings ") + params;
    case morvane::LineConnectFailed: return "no connection could be made";
    case morvane::LineBadParams: return std::string("the line settings ") + params + " are not valid";
    default: return err ? std::strerror(err) : "could not be opened";
    }
}

// Opens the port as start-up does: rings, then the line; a failure ends
// the program with the kit's error code, the message naming the line and
// why it did not open.
void OpenPort() {
    port = &g_port;
    AllocRingBuffer(port, 4096, 1050, 1);
    errno = 0;
    int r = async_open(port, static_cast<unsigned>(IOadrs), static_cast<unsigned char>(irqm),
                       static_cast<unsigned char>(vctrn), params);
    const int err = errno;
    if (r == 0) return;
    const std::string where = morvane::com_line_setting(szCom);
    const std::string setting = "MORVANE_COM" + std::to_string(szCom);
    std::string why = std::string(com_str) + " is " + where + ": " + LineTrouble(r, err, where) + "\n";
    const char* given = std::getenv(setting.c_str());
    if (!given || !*given)
        why += setting + " is not set: set it to the modem's device (or tcp:HOST:PORT, telnet:HOST:PORT)\n";
    char code[32];
    std::snprintf(code, sizeof code, "Error code = %d\n\n", r);
    d_str("\nCould not open port.  Exiting\n");
    d_str(why.c_str());
    d_str(code);
    ReleaseScreen();  // the message stays readable once the terminal is back
    std::fputs("\nCould not open port.  Exiting\n", stdout);
    std::fputs(why.c_str(), stdout);
    std::fputs(code, stdout);
    port = nullptr;
    LeaveProgram(r);
}

// Immediate terminal mode (/TERM): port only, then the terminal, then the end.
[[noreturn]] void TerminalOnly() {
    initvid();
    tickhookset(1);
    OpenPort();
    v_color = 7;
    v_ansi = 1;
    v_wndsz = WNDSZ{0, 0, 24, 79};
    async_tx_str(InitString);
    async_tx(port, '\r');
    GoToTerminal(99);
    CloseDown();
}

// The agenda must exist and hold something; otherwise the run ends here.
void CheckAgenda() {
    long size = 0;
    if (std::FILE* f = OpenPlainFile(AgendaName(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        size = std::ftell(f);
        std::fclose(f);
    }
    if (size > 0) return;
    WCLOSEALL();
    pc::screen().fill(0, 0, 24, 79, pc::Cell{});
    ReleaseScreen();
    std::printf(
        "\n\n Could not find AGENDA file: %s\nPlease make sure the path+file name is "
        "correct...\n\n",
        AgendaName());
    if (const char* why = NotAFileReason(AgendaName())) std::printf(" %s %s\n\n", AgendaName(), why);
    std::fputc(7, stdout);
    LeaveProgram(1);
}

// A setting the run cannot go on with, found before anything is dialled:
// the reason logged whole and, once the terminal is back, printed; the run
// ends with status 1, nothing sent to the modem.
[[noreturn]] void RefuseSettings(const std::string& why) {
    LogStatusLine(why.c_str());
    WCLOSEALL();
    pc::screen().fill(0, 0, 24, 79, pc::Cell{});
    ReleaseScreen();
    std::printf("\n\n %s\n Nothing was dialled.\n\n", why.c_str());
    std::fputc(7, stdout);
    LeaveProgram(1);
}

// What keeps the configured download directory from taking files ("" when
// none is configured or it takes them): missing, not a directory, or not
// writable. The DOS path is named, and the machine's path when it differs.
std::string DownloadDirTrouble() {
    if (!DownloadDir || !DownloadDir[0]) return {};
    const std::string path = pc::host_path(DownloadDir);
    std::string named = std::string("The download directory ") + DownloadDir;
    if (path != DownloadDir) named += " (" + path + ")";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return named + (errno == ENOENT ? " does not exist" : ": " + std::string(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) return named + " is not a directory";
    if (::access(path.c_str(), W_OK | X_OK) != 0) return named + " cannot be written: " + std::strerror(errno);
    return {};
}

// The settings the run needs, checked before the modem is touched.
void CheckSettings() {
    const std::string dir = DownloadDirTrouble();
    if (!dir.empty()) RefuseSettings(dir);
    if (!CarrierPhone[0])
        RefuseSettings(pc::dos_exists("MORVANE.SIG") ? "No phone number to dial: MORVANE.SIG holds none"
                                                     : "No phone number to dial: MORVANE.CFG has no PHONE NUMBER line");
}

// The main loop: task, next agenda line, one key, one host byte; blocks
// when a pass found nothing to do.
[[noreturn]] void MainLoop() {
    for (;;) {
        PerformTask(0);
        GetNextItem(0);
        bool idle = CURRENT_TASK == 0;
        if (KeyWaiting()) {
            idle = false;
            if (proc_keypress(TakeKey()) == 0x2D00) exit_term();
        }
        if (RxWaiting() != 0) {
            proc_rxch(static_cast<int>(async_rx(port)));
            idle = false;
        }
        if (idle) WaitForEvent(pc::kNoDeadline);
        CheckTermSignal();
    }
}

// --help and --version as the first argument, the Linux way: the usage
// text of "/?", or the program's name and version; either ends the run.
void AnswerLinuxOption(int argc, char** argv) {
    if (argc < 2) return;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(UsageText(), stdout);
        LeaveProgram(0);
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::fputs("morvane " MORVANE_SYSTEM_VERSION "\n", stdout);
        LeaveProgram(0);
    }
}

}  // namespace

// The usage text of "/?".
const char* UsageText() {
    static const std::string text = [] {
        // A three-line box of single-line drawing characters, 56 columns inside.
        std::string rule;
        for (int i = 0; i < 56; ++i) rule += "\u2500";
        const std::string indent(10, ' ');
        std::string t = "\n\n";
        t += indent + "\u250c" + rule + "\u2510\n";
        t += indent + "\u2502   MORVANE   Automated Internet Communications   2.0    \u2502\n";
        t += indent + "\u2514" + rule + "\u2518";
        t += "\n\n                Usage:   MORVANE  [switch]  [config file]";
        static const char* const kLines[][2] = {
            {"/COM2", "Use COM2 port        (default is COM1)"},
            {"/COM3", "Use COM3 port        (default is COM1)"},
            {"/COM4", "Use COM4 port        (default is COM1)"},
            {"/MED", "Use medium timeouts  (default is Fast)"},
            {"/SLOW", "Use slower timeouts  (default is Fast)"},
            {"/SNAIL", "Extremely long timeout (5 minutes)"},
            {"/E71", "Connect with E71 instead of N81"},
            {"/TEACH", "Interactive mode     (explains what its doing)"},
            {"/INCDIR", "Include directories with NEW files search"},
            {"/TERM", "Goto terminal mode immediately (no agenda)"},
            {"/PULSE", "Use pulse dialing"},
            {"FILE.1", "Use Alternate agenda file"},
        };
        for (const auto& l : kLines) {
            std::string sw = l[0];
            sw.resize(12, ' ');
            t += "\n" + std::string(14, ' ') + sw + l[1];
        }
        return t;
    }();
    return text.c_str();
}

// Applies the switches of every argument, in order, to the globals.
SwitchResult ParseSwitches(int argc, char** argv) {
    SwitchResult result{0, {}};
    for (int i = 1; i < argc; ++i) {
        char* a = argv[i];
        for (char* p = a; *p; ++p)
            if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
        for (const PortRow& row : kPorts) {
            if (!std::strstr(a, row.sw)) continue;
            CopyCut(com_str, sizeof com_str, row.name);
            IOadrs = row.base;
            irqm = row.irq;
            vctrn = row.vector;
            szCom = row.number;
        }
        for (int s = 1; s < 4; ++s) {
            if (!std::strstr(a, kSpeeds[s].sw)) continue;
            Speed = s + 1;
            szTIMEOUT = kSpeeds[s].timeout;
        }
        if (std::strstr(a, "/E71")) CopyCut(params, sizeof params, "19200E71");
        if (std::strstr(a, "/TEACH")) Interact = 1;
        if (std::strstr(a, "/PULSE")) Pulse = 1;
        if (std::strstr(a, "/TERM")) {
            result.term_at = i;
            return result;
        }
        if (std::strstr(a, "/INCDIR")) IncludeDir = 1;
        if (std::strstr(a, ".1")) {
            // ItemFile shows the name; one too long for it keeps its last
            // characters there (the file's own name) and is used whole.
            std::size_t n = std::strlen(a);
            CopyCut(ItemFile, sizeof ItemFile, n < sizeof ItemFile ? a : a + n - (sizeof ItemFile - 1));
            result.long_agenda = n < sizeof ItemFile ? "" : a;
        }
    }
    return result;
}

// Opens the port, the timer, the host area, the logs, the agenda and the
// settings, in that order.
void InitializeProg() {
    OpenPort();
    tickhookset(1);
    initvid();
    v_color = 7;
    v_ansi = 1;
    CopyCut(ErrorFile, sizeof ErrorFile, "ERROR.LOG");
    CopyCut(LogFile, sizeof LogFile, "MORVANE.LOG");
    KeepNewFilesList();
    if (!pc::dos_exists(ErrorFile)) {
        if (std::FILE* f = OpenTextFile(ErrorFile, "w")) std::fclose(f);
        else NoteFileTrouble(ErrorFile, "create", errno);
    }
    OpenActivityLog();
    if (pc::dos_exists(AgendaName())) itempt = OpenPlainFile(AgendaName(), "r");
    if (!itempt) ErrorMsg("Could not find your AGENDA file", " ", 1);
    ReadSettings();
    v_wndsz = WNDSZ{0, 0, 12, 79};
    cls();
    async_rxflush(port);
}

// main's steps, in order.
int MorvaneMain(int argc, char** argv) {
    ResetProgramState();
    ResetAgendaState();
    InstallProgramHooks();
    if (pc::dos_exists("DEBUG.ME")) DEBUG = 1;
    pc::screen().fill(0, 0, 24, 79, pc::Cell{});
    if (argc > 1 && std::strstr(argv[1], "/?")) {
        std::fputs(UsageText(), stdout);
        LeaveProgram(0);
    }
    AnswerLinuxOption(argc, argv);
    if (pc::dos_exists("MORVANE.SIG")) GetPassword();
    MSGFILE("MORVANE.DAT");
    StartScreen();
    TCXLINIT();
    MainWin = WOPEN(13, 0, 24, 79, 0, 0x19, 0x19);
    WTITLEV(0, 0, kMainTitle, 8, 0x12);
    SwitchResult sw = ParseSwitches(argc, argv);
    if (sw.term_at) TerminalOnly();
    SetAgendaName(sw.long_agenda);
    CheckAgenda();
    InitializeProg();
    CheckSettings();
    PaintTheBox();
    InitModem();
    LogonSystem();
    checkcarrier = 1;
    MainLoop();
}
