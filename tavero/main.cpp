// TAVERO, the archive-list viewer: `tavero [LIST [INDEX [CONFIG]]]`.
#include "pc/renderer.h"
#include "pc/screen.h"
#include "tavero/archive.h"
#include "tavero/config.h"
#include "tavero/lists.h"
#include "tavero/screen.h"

// Starts the viewer: paths and configuration on the console, then the
// screen, the colours, the archive and the directory list, which ends the
// viewer (EndViewer hands the terminal back and exits with status 0).
int main(int argc, char** argv) {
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
