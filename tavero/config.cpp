// TAVERO's configuration file and the colour modification screen.
#include "tavero/config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

#include "pc/console.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "tavero/archive.h"
#include "tavero/lists.h"
#include "tavero/screen.h"

const ColourPair DefaultColours[kColourPairs] = {
    {7, 0}, {3, 0}, {0, 3}, {11, 0}, {11, 0}, {7, 0}, {15, 0},
};
ColourPair ColourSet[kColourPairs] = {
    {7, 0}, {3, 0}, {0, 3}, {11, 0}, {11, 0}, {7, 0}, {15, 0},
};
int SelectedPair = 0;

namespace {

constexpr char kConfigMagic[8] = {'T', 'A', 'V', 'C', 'O', 'N', '0', '1'};
constexpr char kOldMagic[8] = {'T', 'A', 'V', 'C', 'O', 'N', '0', '0'};
constexpr std::uint8_t kMaxColour = 15;
constexpr std::uint16_t kDiskFull = 523;

// The box of the colour screen, drawn from row 6, column 7: single-line
// corners and edges, the seven labels, and the keys beside the box.
const char kColourBox[] =
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF\0"
    "\xB3\t  Top status line\t\t\t\xB3\0"
    "\xB3\t  File list headings\t\t\xB3\tPress \x18 \x19 to move cursor\0"
    "\xB3\t  File list highlight\t\t\xB3\0"
    "\xB3\t  File list text\t\t\t\xB3\tPress \x1B \x1A to modify foreground\0"
    "\xB3\t  Help text \t\t\t\t\xB3\0"
    "\xB3\t  Function key legend\t\t\xB3\tPress CTRL \x1B \x1A to modify background\0"
    "\xB3\t  Messages and prompts\t\t\xB3\0"
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9\0"
    "\x01";

constexpr std::uint8_t kWhite = 15, kBlack = 0;

// Prints the start-up error of an existing configuration file and ends.
[[noreturn]] void ConfigurationError(std::uint16_t status) {
    std::printf("Error reading configuration file:\n%s\n", StatusText(status));
    std::fflush(stdout);
    std::exit(1);
}

// Waits for one key on the console before the screen is in use: a key
// already queued for the keyboard, else one keystroke of the terminal.
// Without a terminal there is no one to press a key, and nothing is waited
// for. Ctrl-Break does nothing here either; other termination signals end
// the viewer (its hook), with the terminal given back.
void WaitConsoleKey() {
    if (pc::keyboard().kbhit()) {
        pc::keyboard().getkey();
        return;
    }
    while (pc::wait_for_keystroke() == pc::ConsoleRead::Interrupted) {}
}

// The configuration record of the colour set.
void MakeRecord(unsigned char* record) {
    std::memcpy(record, kConfigMagic, 8);
    for (int i = 0; i < kColourPairs; ++i) {
        record[8 + 2 * i] = ColourSet[i].Foreground;
        record[9 + 2 * i] = ColourSet[i].Background;
    }
}

// Takes the colour set from a record; false when a colour is not 0-15.
bool TakeRecord(const unsigned char* record) {
    for (int i = 8; i < kConfigSize; ++i)
        if (record[i] > kMaxColour) return false;
    for (int i = 0; i < kColourPairs; ++i) {
        ColourSet[i].Foreground = record[8 + 2 * i];
        ColourSet[i].Background = record[9 + 2 * i];
    }
    return true;
}

}  // namespace

// Reads the configuration file at start, before the screen is touched.
void LoadConfiguration() {
    std::optional<pc::FileInfo> info = pc::find_first(ConfigPath);
    if (!info) {
        std::uint16_t st = FindFailure(ConfigPath);
        if (st == 2) return;  // no such file: the built-in colours
        ConfigurationError(st);
    }
    if (info->read_only) ConfigurationError(StatusConfigurationReadOnly);
    int fd = pc::dos_open_file(ConfigPath, O_RDWR);  // a FIFO or device: refused, not waited on
    if (fd < 0) ConfigurationError(DosCallStatus(errno));
    unsigned char record[kConfigSize] = {};
    long got = ReadFull(fd, record, kConfigSize);
    if (got >= 8 && std::memcmp(record, kOldMagic, 8) == 0) {
        std::printf(
            "The configuration file format is out of date.\n\n"
            "The program will create a new configuration file\n"
            "when you execute the \"Save to disk\" option from\n"
            "the color modification screen.\n\nPress any key...");
        std::fflush(stdout);
        WaitConsoleKey();
    } else if (got < kConfigSize || std::memcmp(record, kConfigMagic, 8) != 0 || !TakeRecord(record)) {
        ::close(fd);
        std::printf("%s\n", StatusText(StatusBadConfiguration));
        std::fflush(stdout);
        std::exit(1);
    }
    ::close(fd);
}

// Gives every area and both views their pairs and clears the areas.
void ApplyColours() {
    ShowCursor(false);
    struct AreaPair {
        ScreenArea* area;
        int pair;
    };
    const AreaPair areas[] = {
        {&StatusArea, PairStatusLine}, {&HeadingArea, PairHeadings}, {&ListArea, PairListText},
        {&HelpArea, PairHelpText},     {&LegendArea, PairLegend},    {&MessageArea, PairMessages},
    };
    for (const AreaPair& a : areas) {
        a.area->Foreground = ColourSet[a.pair].Foreground;
        a.area->Background = ColourSet[a.pair].Background;
    }
    for (ListView* view : {&DirectoryView, &FileView}) {
        view->HighlightForeground = ColourSet[PairHighlight].Foreground;
        view->HighlightBackground = ColourSet[PairHighlight].Background;
    }
    for (const ScreenArea* area : {&StatusArea, &HeadingArea, &ListArea, &LegendArea, &MessageArea}) ClearArea(*area);
}

namespace {

// Draws the pointers at the selected pair and each label in its colours.
void DrawPairs(const ColourPair* working) {
    for (int i = 0; i < kColourPairs; ++i) {
        int row = 7 + i;
        bool selected = i == SelectedPair;
        WriteText(row, 11, kWhite, kBlack, selected ? "\x10" : " ");
        WriteText(row, 35, kWhite, kBlack, selected ? "\x11" : " ");
        SetColours(row, 12, 23, working[i].Foreground, working[i].Background);
    }
}

// Steps a colour by one within 0-15.
void Step(std::uint8_t* colour, int by) {
    if (by < 0 && *colour > 0) --*colour;
    if (by > 0 && *colour < kMaxColour) ++*colour;
}

}  // namespace

// The colour modification screen: pick a pair, change its colours, then
// finish (F1), save (F2) or drop the changes (Esc).
void ColourScreen() {
    ColourPair working[kColourPairs];
    std::memcpy(working, ColourSet, sizeof working);
    ClearScreen(kWhite, kBlack);
    WriteText(1, 28, kWhite, kBlack, "Color Modification Screen");
    WriteLines(6, 7, kWhite, kBlack, kColourBox);
    WriteText(ScreenRows - 1, 21, kWhite, kBlack, "F1-Finish   F2-Save to disk   ESC-Cancel");
    for (;;) {
        DrawPairs(working);
        ColourPair& pair = working[SelectedPair];
        switch (ReadKey()) {
        case KeyUp:
            if (SelectedPair > 0) --SelectedPair;
            break;
        case KeyDown:
            if (SelectedPair < kColourPairs - 1) ++SelectedPair;
            break;
        case KeyLeft: Step(&pair.Foreground, -1); break;
        case KeyRight: Step(&pair.Foreground, +1); break;
        case KeyCtrlLeft: Step(&pair.Background, -1); break;
        case KeyCtrlRight: Step(&pair.Background, +1); break;
        case KeyF1:
            std::memcpy(ColourSet, working, sizeof working);
            ApplyColours();
            return;
        case KeyF2:
            std::memcpy(ColourSet, working, sizeof working);
            ApplyColours();
            SaveConfiguration();
            return;
        case KeyEsc:
        case 0:  // no key can come any more: as Esc
            ApplyColours();
            return;
        default: break;
        }
    }
}

// Writes the 22-byte record at the start of the configuration file.
void SaveConfiguration() {
    bool created = false;
    // A file marked read-only refuses both the open and the create, as for
    // any user: root, who may write it, must not overwrite it either.
    std::optional<pc::FileInfo> info = pc::find_first(ConfigPath);
    if (info && info->read_only) {
        PendingStatus = static_cast<std::uint16_t>(DosCallStatus(EACCES));
        return;
    }
    int fd = pc::dos_open_file(ConfigPath, O_RDWR);
    if (fd < 0) {
        if (errno == ENOENT) fd = pc::dos_open_file(ConfigPath, O_RDWR | O_CREAT | O_TRUNC);
        if (fd < 0) {
            int code = errno == ENOENT ? pc::dos_path_error(ConfigPath, errno) : DosCallStatus(errno);
            PendingStatus = static_cast<std::uint16_t>(code == 2   ? StatusBadFileName
                                                       : code == 3 ? StatusBadDirectoryName
                                                                   : code);
            return;
        }
        created = true;
    }
    unsigned char record[kConfigSize];
    MakeRecord(record);
    std::uint16_t st = 0;
    ssize_t n;
    do n = ::pwrite(fd, record, sizeof record, 0);
    while (n < 0 && errno == EINTR);
    // A write cut short, or refused for want of room, is a full disk.
    if (n < 0) st = errno == ENOSPC ? kDiskFull : DosCallStatus(errno);
    else if (n != static_cast<ssize_t>(sizeof record)) st = kDiskFull;
    if (::close(fd) != 0 && st == 0) st = DosCallStatus(errno);
    if (st) PendingStatus = st;
    else if (created) PendingStatus = StatusConfigurationCreated;
}
