// The command menu of terminal mode: favourite command lines read from
// COMMANDS.MRV, offered in a pick list, the chosen one sent to the host.
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <span>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/reading/text_lines.h"
#include "morvane/terminal/term.h"
#include "morvane/kit/window_kit.h"
#include "pc/clock.h"
#include "pc/event_loop.h"
#include "pc/renderer.h"
#include "pc/screen.h"

char* FavStr[kFavouriteSlots] = {};

namespace {

// Program milliseconds the menu waits for room on the transmit ring for
// the chosen line; a line that takes nothing for this long is stuck.
constexpr pc::Millis kRoomWait = 2000;

// Queues the n bytes whole once the transmit ring has room for them; a
// stuck or closed line drops them.
void SendWhole(const char* text, std::size_t n) {
    if (!port || n == 0) return;
    pc::Clock& clk = pc::clock();
    const pc::Millis end = clk.now() + kRoomWait;
    for (;;) {
        ServiceLine(port);
        if (port->TxFree >= n) {
            async_txblk(port, text, static_cast<int>(n));
            return;
        }
        const int fd = LineFd(port);
        if (fd < 0 || clk.now() >= end) return;
        pollfd p{fd, POLLOUT, 0};
        if (pc::loop().wait(std::span<pollfd>(&p, 1), end) < 0) return;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
    }
}

// The error window for a missing COMMANDS.MRV, left up through a quiet
// pause of five seconds while host text goes on being shown.
void ShowMissingFile() {
    const WINDOW_HANDLE active = ActiveWindow();
    WOPEN(8, 20, 12, 58, 0, 0x4F, 0x40);
    WTITLEV(0, 0, " Error ", 8, 0x4B);
    WPRTCEN(0, 0x4F, "Could not find COMMANDS.MRV file!");
    Pause(5);
    WCLOSE(0, 0);
    if (active) WACTIV(active);
}

// Reads one line of at most kFavouriteLineMax characters and its line
// break into `line`. Returns -1 at the end of the file, else 1 for a line
// to keep and 0 for one to leave out (too long, or holding a NUL byte).
int ReadFavouriteLine(std::FILE* f, char (&line)[kFavouriteLineMax + 2]) {
    const int len = ReadTextLine(f, line, kFavouriteLineMax + 1, kTextLine);
    if (len < 0) return -1;
    if (len > kFavouriteLineMax && line[len - 1] != '\n') {
        DropTextLine(f);  // too long: the rest goes with it
        return 0;
    }
    return std::memchr(line, '\0', static_cast<std::size_t>(len)) ? 0 : 1;
}

}  // namespace

// Reads up to 19 favourite commands into FavStr, freeing the last reading's.
void ReadFavourites(std::FILE* f) {
    for (char*& entry : FavStr) {
        std::free(entry);
        entry = nullptr;
    }
    if (!f) return;
    int n = 0;
    char line[kFavouriteLineMax + 2];
    while (n < kFavouriteSlots - 1) {
        const int got = ReadFavouriteLine(f, line);
        if (got < 0) break;
        if (got == 0) continue;
        char* copy = static_cast<char*>(std::malloc(std::strlen(line) + 1));
        if (!copy) break;
        std::strcpy(copy, line);
        FavStr[n++] = copy;
    }
}

// The command menu: COMMANDS.MRV read afresh, its lines in a pick list over
// the saved host area, the chosen line sent as read with a carriage return.
// Host text that comes meanwhile waits on the line until the menu closes.
void CommandMenu() {
    std::FILE* f = OpenPlainFile("COMMANDS.MRV", "rb");
    if (!f) {
        ShowMissingFile();
        return;
    }
    ReadFavourites(f);
    std::fclose(f);
    pc::Screen& s = pc::screen();
    pushscrn(0, 0, 24, 80);
    const int row = s.cursor_row(), col = s.cursor_col();
    const int pick = SELSTR(2, 10, 22, 65, 0, 0x20, 0x2F, 0x1E, FavStr, 0, 0, 0);
    s.set_cursor(row, col);
    if (pick >= 0 && pick < kFavouriteSlots - 1 && FavStr[pick]) {
        char text[kFavouriteLineMax + 3];
        const std::size_t n = std::strlen(FavStr[pick]);
        std::memcpy(text, FavStr[pick], n);
        text[n] = '\r';
        SendWhole(text, n + 1);
    }
    popscrn();
}
