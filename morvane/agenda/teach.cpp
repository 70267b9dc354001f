// Teach mode: a window of explanation before the engine opens a site,
// changes directory or fetches a file, until a key is pressed.
#include <cstddef>

#include "morvane/agenda/agenda.h"
#include "morvane/core/globals.h"
#include "morvane/kit/window_kit.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"

namespace {

// One text of an explanation and the window row it stands on.
struct TeachLine {
    int row;
    const char* text;
};

// One explanation: its window rows, title and texts; the last text is
// the closing prompt.
struct Explanation {
    int top, bottom;
    const char* title;
    TeachLine lines[12];
    std::size_t count;
};

const Explanation kExplanations[] = {
    {5,
     18,
     "  FTP [host site]  ",
     {{2, "MORVANE is currently logging onto an FTP site."},
      {4, "F.T.P. stands for FILE TRANSFER PROTOCOL, which means"},
      {5, "we can both send or receive files from here."},
      {7, "We will be logging on as 'anonymous' or 'ftp' since"},
      {8, "we don't have an account at this site."},
      {10, "*- press any key -*"}},
     6},
    {3,
     20,
     "  CD [directory]  ",
     {{2, "We are changing to another directory."},
      {4, "Each Internet site has several hundred"},
      {5, "directories, all of which have different"},
      {6, "types of files.  To change a directory,"},
      {7, "you would type 'CD /DIRECTORY'.  The public"},
      {8, "files are normally below the /PUB directory"},
      {9, "and are available to everyone."},
      {10, "Internet directories have a forward slash"},
      {11, "mark->'/'  rather than a backward one->'\\' "},
      {13, "*- press any key -*"}},
     10},
    {3,
     20,
     "  GET [filename]  ",
     {{2, "We are getting a file."},
      {3, "On the Net, instead of 'downloading' a file, we"},
      {4, "'get' it.  This command transfers the file from"},
      {5, "this site to our local storage space.  Then, we"},
      {6, "download it to our personal computer later."},
      {7, "Most Internet sites charge us money if we exceed"},
      {8, "our designated storage space.  So it's a good idea"},
      {9, "to download the files before we log off."},
      {11, "*- press any key -*"}},
     9},
};

// One key read straight from the keyboard; 0 when no keyboard can ever
// give one (a run without a terminal), so the run is not held up.
int ReadTeachKey() {
    pc::Keyboard& kb = pc::keyboard();
    if (!kb.kbhit() && kb.fd() < 0) return 0;
    return kb.getkey();
}

}  // namespace

// Shows one explanation until a key; "=" ends teach mode for the run.
void Interactive(int Task) {
    if (Task < 1 || Task > 3) return;
    const Explanation& e = kExplanations[Task - 1];
    WINDOW_HANDLE w = WOPEN(e.top, 10, e.bottom, 68, 0, 0x50, 0x54);
    if (w) {
        WTITLEV(0, 0, e.title, 8, 0x5F);
        for (std::size_t i = 0; i < e.count; ++i)
            WPRTCEN(e.lines[i].row, i + 1 == e.count ? 0x5E : 0x5F, e.lines[i].text);
    }
    pc::flush_screen();
    int key = ReadTeachKey();
    if ((key & 0xFF) == '=') Interact = 0;
    if (w) WCLOSE(0, 0);
    if (MainWin) WACTIV(MainWin);
}
