// The orderly end and every way out: the screen's renderer for the run,
// termination signals, the hooks start-up gives the layers below, and the
// closing steps both ends share.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "morvane/agenda/agenda.h"
#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/runend.h"
#include "morvane/core/waittrace.h"
#include "morvane/kit/serial_kit.h"
#include "morvane/kit/window_kit.h"
#include "morvane/top/program.h"
#include "morvane/modem/modem.h"
#include "morvane/terminal/keys.h"
#include "morvane/terminal/term.h"
#include "morvane/services/services.h"
#include "pc/dos.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "pc/signals.h"

namespace {

std::unique_ptr<pc::Renderer> g_renderer;
bool g_ending = false;         // the orderly end is under way
bool g_not_logged_on = false;  // the host refused the logon

// A SIGINT, SIGTERM or SIGHUP, handed over by the event loop: noted for the
// polling loops, which end the run in order (the wait it came in, or the
// next one, wakes for it). A later one keeps the first one's number; one
// during the orderly end ends the program at once.
void OnTerminationSignal(int signo) {
    if (g_ending) pc::die_by_signal(signo);
    if (!TermSignal) TermSignal = signo;
}

// Logs which termination signal ends the run and what it leaves undone:
// the rest of the agenda, the fetched files not yet carried home.
void LogSignalEnd(int signo) {
    const char* name = signo == SIGINT ? "SIGINT" : signo == SIGHUP ? "SIGHUP" : "SIGTERM";
    const int files = FetchedFilesNotHome();
    char undone[64];
    if (files > 0)
        std::snprintf(undone, sizeof undone, "%s%d file%s not home yet", AgendaEnded() ? "" : "agenda unfinished, ",
                      files, files == 1 ? "" : "s");
    else std::snprintf(undone, sizeof undone, "%s", AgendaEnded() ? "nothing left undone" : "agenda unfinished");
    char text[kStatusLineSize];
    std::snprintf(text, sizeof text, "Ended by %s: %.60s", name, undone);
    PutStatus(text, 0, 0);
}

// The orderly end: logs off the host, hangs up, closes everything, prints
// the closing message and leaves with status 0. Does nothing in terminal
// mode or when the end is already under way.
void EndInOrder() {
    if (TerminalMode || g_ending) return;
    g_ending = true;
    if (TermSignal) LogSignalEnd(TermSignal);
    else if (!ErrorMessage && CallDropped()) NoteLostCarrier();  // lost while nobody watched
    WOPEN(4, 20, 8, 58, 0, 0x50, 0x5F);
    WPRTCEN(1, 0xDF, "Disconnecting...");
    WACTIV(MainWin);
    if (!g_not_logged_on) async_tx_str("bye\r");
    if (RemainOnline) GoToTerminal(1);
    if (Speed != 1) DelayMs(3000);
    if (!g_not_logged_on) async_tx_str("logout\r\r");
    for (const std::string& line : FileSummary()) PutStatus(line.c_str(), 0, 0);
    PutStatus(ErrorMessage ? "Error - Exiting..." : "Exiting normally.", 0, 0);
    DelayMs(1000);
    CloseDown();
}

}  // namespace

void NoteNotLoggedOn() { g_not_logged_on = true; }

void InstallProgramHooks() {
    SetOrderlyEnd(EndInOrder);
    SetKeyHandler(proc_keypress);
    AgendaServices services;
    services.RunScript = RunScript;
    services.Archie = Archie;
    services.MailSend = MailSend;
    services.DecodeUsenet = DecodeUsenet;
    services.SpecialFunction = SpecialFunction;
    services.FingerRequest = FingerRequest;
    services.MailPacket = MailPacket;
    SetAgendaServices(services);
    SetHotKeyHooks({RunZmodem, LeaveProgram});
}

// Starts the renderer over the 80 x 25 screen and takes termination
// signals into the loops.
void StartScreen() {
    pc::Screen& s = pc::screen();
    if (s.rows() != 25 || s.cols() != 80) s.resize(25, 80);
    if (!g_renderer && !pc::renderer()) g_renderer = std::make_unique<pc::Renderer>(s);
    // The PC screen stays at the top left of a larger terminal; a smaller
    // one says what size it needs until it has it.
    if (pc::renderer()) pc::renderer()->set_fit(pc::Fit::WholeAtTopLeft, "MORVANE");
    pc::install_signal_handlers();
    pc::set_termination_hook(OnTerminationSignal);
}

// Hands the terminal back as it was found.
void ReleaseScreen() {
    pc::flush_screen();
    g_renderer.reset();
}

// Hands the line and the terminal back and leaves with `status`.
void LeaveProgram(int status) {
    TraceOpenWaitsEnded();
    if (port) async_close(port);
    CloseAllFiles();  // the logs as far as they got, on every way out
    ReleaseScreen();
    std::fflush(stdout);
    PrintFileTrouble(stderr);  // logs that could not be kept, said last
    g_ending = false;          // a test's way out may come back for another run
    g_not_logged_on = false;
    TermSignal = 0;
    morvane_exit(status);
    std::_Exit(status);  // a way out that returned: leave anyway
}

// The steps both ends take once the host has been left: hang up, stop the
// timer, close the line, the windows and the files, remove the listing
// capture, show the first screen page, and say goodbye.
void CloseDown() {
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
    // What became of the files, as the log's closing lines say it.
    const std::vector<std::string> summary = FileSummary();
    for (const std::string& line : summary) std::printf(" %s\n", line.c_str());
    if (!summary.empty()) std::fputc('\n', stdout);
    if (ErrorMessage) std::printf("\nAn error occurred while processing your agenda:\n\n%s\n", ErrorMessage);
    LeaveProgram(RunExitStatus());
}
