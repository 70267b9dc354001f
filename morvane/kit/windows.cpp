// The text-window kit: a stack of framed windows drawn into the PC screen.
// Each window keeps the cells it covers; a write to a window that lies
// under others goes into the saved cells of the window covering it, so
// windows may be written, closed and regrown in any order.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <vector>

#include "morvane/kit/window_kit.h"
#include "pc/event_loop.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace {

// Most windows open at once; WOPEN refuses more.
constexpr std::size_t kMaxWindows = 32;

// Frame characters (CP437) per frame type: corners, horizontal, vertical.
struct FrameChars {
    std::uint8_t tl, h, tr, v, bl, br;
};
constexpr FrameChars kFrames[] = {
    {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9},  // 0 single line
    {0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC},  // 1 double line
    {0xD6, 0xC4, 0xB7, 0xBA, 0xD3, 0xBD},  // 2 single across, double down
    {0xD5, 0xCD, 0xB8, 0xB3, 0xD4, 0xBE},  // 3 double across, single down
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},  // 4 solid block
    {' ', ' ', ' ', ' ', ' ', ' '},        // 5 blank
};

struct Window {
    WINDOW_HANDLE handle = 0;
    int r1 = 0, c1 = 0, r2 = 0, c2 = 0;  // frame rectangle, inclusive
    int frame = 0;
    std::uint8_t frameattr = 0x07, textattr = 0x07;
    int crow = 0, ccol = 0;  // cursor inside the frame
    std::string title;
    int title_pos = 0;
    std::uint8_t title_attr = 0x07;
    std::vector<pc::Cell> under;  // the cells beneath the window

    int width() const { return c2 - c1 + 1; }
    int inner_rows() const { return std::max(r2 - r1 - 1, 0); }
    int inner_cols() const { return c2 - c1 - 1; }
    bool covers(int r, int c) const { return r >= r1 && r <= r2 && c >= c1 && c <= c2; }
    pc::Cell& under_at(int r, int c) { return under[(r - r1) * width() + (c - c1)]; }
};

struct Kit {
    std::vector<Window> stack;  // bottom first
    int active = -1;            // index into stack
    WINDOW_HANDLE next_handle = 1;
    std::string msgfile;
    std::unique_ptr<pc::Renderer> renderer;  // when the kit started one
};

Kit& kit() {
    static Kit k;
    return k;
}

Window* active_window() {
    Kit& k = kit();
    return k.active >= 0 ? &k.stack[k.active] : nullptr;
}

// Where the cell (r, c) of stacking level `level` lives: in the saved cells
// of the lowest window above that level covering it, or on the screen (null).
pc::Cell* covered_by(int level, int r, int c) {
    auto& st = kit().stack;
    for (std::size_t j = static_cast<std::size_t>(level + 1); j < st.size(); ++j)
        if (st[j].covers(r, c)) return &st[j].under_at(r, c);
    return nullptr;
}

// Writes a cell as seen at stacking level `level`.
void write_cell(int level, int r, int c, pc::Cell cell) {
    if (pc::Cell* p = covered_by(level, r, c)) *p = cell;
    else pc::screen().put(r, c, cell.ch, cell.attr);
}

// Reads a cell as seen at stacking level `level`.
pc::Cell read_cell(int level, int r, int c) {
    if (pc::Cell* p = covered_by(level, r, c)) return *p;
    return pc::screen().get(r, c);
}

// True when some window above `level` overlaps the rectangle.
bool overlapped(int level, int r1, int c1, int r2, int c2) {
    auto& st = kit().stack;
    for (std::size_t j = static_cast<std::size_t>(level + 1); j < st.size(); ++j)
        if (st[j].r1 <= r2 && st[j].r2 >= r1 && st[j].c1 <= c2 && st[j].c2 >= c1) return true;
    return false;
}

int level_of(const Window* w) { return static_cast<int>(w - kit().stack.data()); }

// Writes text into window w's frame or interior cells from (r, c), cut at `right`.
void write_text(Window& w, int r, int c, int right, const char* text, std::uint8_t attr) {
    const int level = level_of(&w);
    for (; *text && c <= right; ++text, ++c) write_cell(level, r, c, pc::Cell{static_cast<std::uint8_t>(*text), attr});
}

// Draws the title on the top frame line: 8 centred, 16 right, else left.
void draw_title(Window& w) {
    if (w.title.empty()) return;
    const int room = w.width() - 2;
    if (room <= 0) return;
    const int len = std::min<int>(static_cast<int>(w.title.size()), room);
    int col = w.c1 + 1;
    if (w.title_pos == 8) col = w.c1 + 1 + (room - len) / 2;
    else if (w.title_pos == 16) col = w.c2 - len;
    write_text(w, w.r1, col, col + len - 1, w.title.c_str(), w.title_attr);
}

// Draws the frame (and title) of window w.
void draw_frame(Window& w) {
    const int level = level_of(&w);
    const FrameChars& f = kFrames[w.frame];
    const std::uint8_t a = w.frameattr;
    for (int c = w.c1 + 1; c < w.c2; ++c) {
        write_cell(level, w.r1, c, {f.h, a});
        write_cell(level, w.r2, c, {f.h, a});
    }
    for (int r = w.r1 + 1; r < w.r2; ++r) {
        write_cell(level, r, w.c1, {f.v, a});
        write_cell(level, r, w.c2, {f.v, a});
    }
    write_cell(level, w.r1, w.c1, {f.tl, a});
    write_cell(level, w.r1, w.c2, {f.tr, a});
    write_cell(level, w.r2, w.c1, {f.bl, a});
    write_cell(level, w.r2, w.c2, {f.br, a});
    draw_title(w);
}

// What window w's frame shows at (row, col) on its frame: the line
// character, a corner, or a character of the title in the title's colour.
pc::Cell frame_cell(const Window& w, int row, int col) {
    const FrameChars& f = kFrames[w.frame];
    const std::uint8_t a = w.frameattr;
    if (row == w.r2) {
        if (col == w.c1) return {f.bl, a};
        if (col == w.c2) return {f.br, a};
        if (col > w.c1 && col < w.c2) return {f.h, a};
    }
    if (row == w.r1 && col > w.c1 && col < w.c2 && !w.title.empty()) {
        const int room = w.width() - 2;
        const int len = std::min<int>(static_cast<int>(w.title.size()), room);
        int start = w.c1 + 1;
        if (w.title_pos == 8) start = w.c1 + 1 + (room - len) / 2;
        else if (w.title_pos == 16) start = w.c2 - len;
        if (col >= start && col < start + len)
            return {static_cast<std::uint8_t>(w.title[static_cast<std::size_t>(col - start)]), w.title_attr};
    }
    if (row == w.r1) {
        if (col == w.c1) return {f.tl, a};
        if (col == w.c2) return {f.tr, a};
        return {f.h, a};
    }
    return {f.v, a};
}

// Draws window w's top frame line (with the title) and its sides.
void draw_top_and_sides(Window& w) {
    const int level = level_of(&w);
    for (int c = w.c1; c <= w.c2; ++c) write_cell(level, w.r1, c, frame_cell(w, w.r1, c));
    for (int r = w.r1 + 1; r < w.r2; ++r) {
        write_cell(level, r, w.c1, frame_cell(w, r, w.c1));
        write_cell(level, r, w.c2, frame_cell(w, r, w.c2));
    }
}

// Clears interior rows r1..r2 (screen rows) of window w in its text attribute.
void clear_rows(Window& w, int r1, int r2) {
    const int level = level_of(&w);
    for (int r = std::max(r1, w.r1 + 1); r <= std::min(r2, w.r2 - 1); ++r)
        for (int c = w.c1 + 1; c < w.c2; ++c) write_cell(level, r, c, {' ', w.textattr});
}

// Scrolls window w's interior up one line.
void scroll_window(Window& w) {
    const int level = level_of(&w);
    const int top = w.r1 + 1, bottom = w.r2 - 1, left = w.c1 + 1, right = w.c2 - 1;
    if (!overlapped(level, top, left, bottom, right)) {
        pc::screen().scroll_up(top, left, bottom, right, 1, w.textattr);
        return;
    }
    for (int r = top; r < bottom; ++r)
        for (int c = left; c <= right; ++c) write_cell(level, r, c, read_cell(level, r + 1, c));
    clear_rows(w, bottom, bottom);
}

// Moves window w's cursor to the start of the next line, scrolling at the bottom.
void new_line(Window& w) {
    w.ccol = 0;
    if (w.crow + 1 < w.inner_rows()) {
        ++w.crow;
        return;
    }
    w.crow = w.inner_rows() - 1;
    scroll_window(w);
}

// Closes the window at stack index i, giving back what it covered.
void close_at(int i) {
    Kit& k = kit();
    Window& w = k.stack[i];
    for (int r = w.r1; r <= w.r2; ++r)
        for (int c = w.c1; c <= w.c2; ++c) write_cell(i, r, c, w.under_at(r, c));
    k.stack.erase(k.stack.begin() + i);
    k.active = static_cast<int>(k.stack.size()) - 1;
}

}  // namespace

// Starts the kit: the screen is shown in the terminal when there is one.
void TCXLINIT() {
    Kit& k = kit();
    if (!pc::renderer() && !k.renderer) k.renderer = std::make_unique<pc::Renderer>(pc::screen());
}

// Closes every window and hands the terminal back if the kit took it.
void CloseWindowKit() {
    WCLOSEALL();
    kit().renderer.reset();
}

// Names the help-text file; it need not exist.
void MSGFILE(const char* name) { kit().msgfile = name ? name : ""; }

// The help-text file named by MSGFILE.
const char* HelpFileName() { return kit().msgfile.c_str(); }

// Opens a framed window over r1..r2, c1..c2 and makes it active.
WINDOW_HANDLE WOPEN(int r1, int c1, int r2, int c2, int frame, int frameattr, int textattr) {
    Kit& k = kit();
    pc::Screen& s = pc::screen();
    r1 = std::max(r1, 0);
    c1 = std::max(c1, 0);
    r2 = std::min(r2, s.rows() - 1);
    c2 = std::min(c2, s.cols() - 1);
    if (r2 <= r1 || c2 <= c1 || k.stack.size() >= kMaxWindows) return 0;
    Window w;
    w.handle = k.next_handle++;
    if (k.next_handle <= 0) k.next_handle = 1;
    w.r1 = r1;
    w.c1 = c1;
    w.r2 = r2;
    w.c2 = c2;
    w.frame = (frame >= 0 && frame < static_cast<int>(std::size(kFrames))) ? frame : 0;
    w.frameattr = static_cast<std::uint8_t>(frameattr);
    w.textattr = static_cast<std::uint8_t>(textattr);
    w.under.reserve(static_cast<std::size_t>((r2 - r1 + 1) * (c2 - c1 + 1)));
    for (int r = r1; r <= r2; ++r)
        for (int c = c1; c <= c2; ++c) w.under.push_back(s.get(r, c));
    k.stack.push_back(std::move(w));
    k.active = static_cast<int>(k.stack.size()) - 1;
    Window& top = k.stack.back();
    draw_frame(top);
    clear_rows(top, top.r1 + 1, top.r2 - 1);
    return top.handle;
}

// Sets and draws the active window's title.
void WTITLEV(int, int, const char* text, int pos, int attr) {
    Window* w = active_window();
    if (!w) return;
    w->title.clear();
    draw_frame(*w);  // clears an earlier, longer title
    w->title = text ? text : "";
    w->title_pos = pos;
    w->title_attr = static_cast<std::uint8_t>(attr);
    draw_title(*w);
}

// Writes text at the active window's cursor; "\n" starts a new line.
void WPUTS(const char* text) {
    Window* w = active_window();
    if (!w || !text || w->inner_rows() <= 0 || w->inner_cols() <= 0) return;
    const int level = level_of(w);
    for (; *text; ++text) {
        const std::uint8_t ch = static_cast<std::uint8_t>(*text);
        if (ch == '\n') {
            new_line(*w);
            continue;
        }
        if (ch == '\r') {
            w->ccol = 0;
            continue;
        }
        if (w->ccol >= w->inner_cols()) new_line(*w);
        if (ch == '\t') {
            w->ccol = std::min((w->ccol / 8 + 1) * 8, w->inner_cols());
            continue;
        }
        write_cell(level, w->r1 + 1 + w->crow, w->c1 + 1 + w->ccol, {ch, w->textattr});
        ++w->ccol;
    }
}

// Sets the active window's text attribute.
void WSETTXT(int attr) {
    if (Window* w = active_window()) w->textattr = static_cast<std::uint8_t>(attr);
}

// Writes text centred on a row of the active window.
void WPRTCEN(int row, int attr, const char* text) {
    Window* w = active_window();
    if (!w || !text || row < 0 || row >= w->inner_rows()) return;
    const int len = std::min<int>(static_cast<int>(std::strlen(text)), w->inner_cols());
    const int col = w->c1 + 1 + (w->inner_cols() - len) / 2;
    write_text(*w, w->r1 + 1 + row, col, w->c2 - 1, text, static_cast<std::uint8_t>(attr));
}

// Writes one character inside the active window.
void WPRTC(int row, int col, int attr, int ch) {
    Window* w = active_window();
    if (!w || row < 0 || col < 0 || row >= w->inner_rows() || col >= w->inner_cols()) return;
    write_cell(level_of(w), w->r1 + 1 + row, w->c1 + 1 + col,
               {static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(attr)});
}

// Makes the window with this handle the active one (its place in the stack kept).
void WACTIV(WINDOW_HANDLE handle) {
    Kit& k = kit();
    for (std::size_t i = 0; i < k.stack.size(); ++i)
        if (k.stack[i].handle == handle) k.active = static_cast<int>(i);
}

// Closes the active window; the top remaining window becomes active.
void WCLOSE(int, int) {
    if (kit().active >= 0) close_at(kit().active);
}

// Closes every window, top first.
void WCLOSEALL() {
    while (!kit().stack.empty()) close_at(static_cast<int>(kit().stack.size()) - 1);
}

// Moves the active window's top edge to screen row `row`, keeping its text.
// The top edge may come down to the bottom one: the window is then that one
// frame line. Only the top line and the sides are drawn again; the bottom
// line keeps what was written on it (a status bar, say).
void WGROWV(int, int, int row, int) {
    Window* w = active_window();
    if (!w || row < 0 || row > w->r2 || row == w->r1) return;
    const int level = level_of(w);
    Window old = *w;
    std::vector<pc::Cell> under;
    under.reserve(static_cast<std::size_t>((w->r2 - row + 1) * w->width()));
    for (int r = row; r <= w->r2; ++r)
        for (int c = w->c1; c <= w->c2; ++c)
            under.push_back(old.covers(r, c) ? old.under_at(r, c) : read_cell(level, r, c));
    for (int r = old.r1; r < row; ++r)  // rows given up: back what was beneath
        for (int c = w->c1; c <= w->c2; ++c) write_cell(level, r, c, old.under_at(r, c));
    w->under = std::move(under);
    w->r1 = row;
    w->crow = std::clamp(w->crow + (old.r1 - row), 0, std::max(w->inner_rows() - 1, 0));
    if (row < old.r1) clear_rows(*w, row + 1, old.r1);
    if (row < w->r2) draw_top_and_sides(*w);
}

// Draws again `n` cells of window `handle`'s frame line from (row, col) as
// its frame and title show them there.
void RedrawFrame(WINDOW_HANDLE handle, int row, int col, int n) {
    Kit& k = kit();
    for (std::size_t i = 0; i < k.stack.size(); ++i) {
        Window& w = k.stack[i];
        if (w.handle != handle) continue;
        for (int c = col; c < col + n; ++c)
            if (w.covers(row, c)) write_cell(static_cast<int>(i), row, c, frame_cell(w, row, c));
        return;
    }
}

// Writes text at an absolute screen position.
void VPUTS(int row, int col, const char* text, int attr) {
    if (text) pc::screen().put_text(row, col, text, static_cast<std::uint8_t>(attr));
}

// The active window's handle, or 0.
WINDOW_HANDLE ActiveWindow() {
    Window* w = active_window();
    return w ? w->handle : 0;
}

namespace {

// Draws the pick list's visible entries with the bar on `sel`; an entry
// shows up to its line end.
void draw_list(Window& w, const char* const* list, int n, int top, int sel, std::uint8_t barattr) {
    const int level = level_of(&w);
    for (int k = 0; k < w.inner_rows(); ++k) {
        const int idx = top + k;
        const char* text = idx < n ? list[idx] : "";
        const std::uint8_t a = idx == sel ? barattr : w.textattr;
        const int len = static_cast<int>(std::strcspn(text, "\r\n"));  // up to its line end
        for (int c = 0; c < w.inner_cols(); ++c) {
            const std::uint8_t ch = (c >= 1 && c - 1 < len) ? static_cast<std::uint8_t>(text[c - 1]) : ' ';
            write_cell(level, w.r1 + 1 + k, w.c1 + 1 + c, {ch, a});
        }
    }
}

// The next entry after `sel` (cycling) whose first letter is `ch`, or sel.
int find_letter(const char* const* list, int n, int sel, int ch) {
    for (int step = 1; step <= n; ++step) {
        const int idx = (sel + step) % n;
        const char* t = list[idx];
        while (*t == ' ') ++t;
        if (std::toupper(static_cast<unsigned char>(*t)) == std::toupper(ch)) return idx;
    }
    return sel;
}

// The next key for the pick list; 0 when a termination signal came (the
// program is to end, so the list is left as with Esc) or no key can come.
std::uint16_t pick_key() {
    pc::Keyboard& kb = pc::keyboard();
    for (;;) {
        if (kb.kbhit()) return kb.getkey();
        pollfd p{kb.fd(), POLLIN, 0};
        const std::optional<pc::Millis> esc = kb.deadline();
        const int r = pc::loop().wait(kb.fd() >= 0 ? std::span<pollfd>(&p, 1) : std::span<pollfd>(), pc::kNoDeadline,
                                      esc ? *esc : pc::kNoDeadline);
        if (pc::loop().woke_by_signal()) return 0;
        if (r < 0 && kb.fd() < 0) return 0;
    }
}

}  // namespace

// Pick list: moves a bar over the entries until Enter (index) or Esc (-1);
// a termination signal leaves it as Esc does.
int SELSTR(int r1, int c1, int r2, int c2, int frame, int frameattr, int textattr, int barattr, const char* const* list,
           int, int, int) {
    if (!list || !list[0]) return -1;
    int n = 0;
    while (list[n]) ++n;
    const WINDOW_HANDLE before = ActiveWindow();
    const WINDOW_HANDLE h = WOPEN(r1, c1, r2, c2, frame, frameattr, textattr);
    if (!h) return -1;
    Window& w = *active_window();
    const int page = std::max(w.inner_rows(), 1);
    int sel = 0, top = 0, result = -1;
    for (;;) {
        if (sel < top) top = sel;
        if (sel >= top + page) top = sel - page + 1;
        draw_list(*active_window(), list, n, top, sel, static_cast<std::uint8_t>(barattr));
        pc::flush_screen();
        const std::uint16_t key = pick_key();
        if (key == pc::key::Enter) {
            result = sel;
            break;
        }
        if (key == pc::key::Esc || key == 0) break;
        if (key == pc::key::Up) sel = std::max(sel - 1, 0);
        else if (key == pc::key::Down) sel = std::min(sel + 1, n - 1);
        else if (key == pc::key::Home) sel = 0;
        else if (key == pc::key::End) sel = n - 1;
        else if (key == pc::key::PgUp) sel = std::max(sel - page, 0);
        else if (key == pc::key::PgDn) sel = std::min(sel + page, n - 1);
        else if ((key & 0xFF) > ' ') sel = find_letter(list, n, sel, key & 0xFF);
    }
    WACTIV(h);
    WCLOSE(0, 0);
    if (before) WACTIV(before);
    return result;
}

// A new malloc'd string of up to n characters of s from index start.
char* STRMID(const char* s, int start, int n) {
    const int len = s ? static_cast<int>(std::strlen(s)) : 0;
    start = std::clamp(start, 0, len);
    n = std::clamp(n, 0, len - start);
    char* out = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
    if (!out) return nullptr;
    if (n > 0) std::memcpy(out, s + start, static_cast<std::size_t>(n));
    out[n] = '\0';
    return out;
}

// The local time as "HH:MM:SS".
const char* SYSTIME(int) {
    static char text[16];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}
