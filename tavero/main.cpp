// TAVERO, the archive-list viewer: `tavero [LIST [INDEX [CONFIG]]]`.
#include <cstdio>
#include <cstring>

#include "pc/renderer.h"
#include "pc/screen.h"
#include "tavero/archive.h"
#include "tavero/config.h"
#include "tavero/lists.h"
#include "tavero/screen.h"

namespace {

// The short usage text of --help.
const char kUsage[] =
    "usage: tavero [LIST [INDEX [CONFIG]]]\n"
    "       tavero --help | --version\n"
    "A full-screen viewer of an archive's file list: directories and their files,\n"
    "selection by date, Find, and Write of the chosen entries to an output log.\n"
    "  LIST    the list's data file (else $TAVDAT; default SIMIBM.IDX)\n"
    "  INDEX   the viewer's index of it (else $TAVDEX; default the list's name\n"
    "          with the extension .X)\n"
    "  CONFIG  the colours (else $TAVCON; default TAVERO.CON beside the index)\n"
    "A missing part of a name is taken from the defaults; NAME: at the start of a\n"
    "path is replaced by the variable NAME's value. F1 in the viewer lists the keys.\n";

// --help and --version as the first argument; true when one was answered.
bool AnswerLinuxOption(int argc, char** argv) {
    if (argc < 2) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::fputs("tavero 2.2\n", stdout);
        return true;
    }
    return false;
}

}  // namespace

// Starts the viewer: paths and configuration on the console, then the
// screen, the colours, the archive and the directory list, which ends the
// viewer (EndViewer hands the terminal back and exits with status 0).
int main(int argc, char** argv) {
    if (AnswerLinuxOption(argc, argv)) return 0;
    InstallBreakHandler();
    ResolvePaths(argc, argv);
    LoadConfiguration();
    // The renderer hands the terminal back at exit and on fatal and
    // termination signals; EndViewer also shuts it down before exiting.
    pc::Renderer renderer(pc::screen());
    SetUpScreen();
    // The areas keep the rows found at start: a resized terminal shows the
    // screen at that size, centred, or says what size it needs.
    renderer.set_fit(pc::Fit::WholeCentred, "TAVERO");
    ApplyColours();
    OpenArchive();
    DirectoryListScreen();
}
