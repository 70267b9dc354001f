// Direct video: host text written into the host area of the PC screen,
// with the ANSI.SYS sequences acted on, and the saved-rectangle stack.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "morvane/modem/ansi.h"
#include "morvane/modem/mcomm.h"
#include "pc/renderer.h"
#include "pc/screen.h"

WNDSZ v_wndsz = {0, 0, 24, 79};
unsigned char v_color = 0x07;
int v_ansi = 1;
int v_ansiseq = 0;

namespace {

using morvane::ansi::Action;
using morvane::ansi::Op;

// Deepest nesting of pushscrn kept; deeper pushes are counted, not saved.
constexpr std::size_t kMaxPushed = 16;

// The kit's own state: host cursor, interpreter, rendition, saved screens.
struct Video {
    int row = 0, col = 0;            // host cursor, absolute screen position
    int saved_row = 0, saved_col = 0; // ANSI save/restore, relative to the area
    morvane::ansi::Parser parser;
    morvane::ansi::Rendition rendition{0x07};
    unsigned char colour_set = 0x07; // v_color as the kit last left it
    std::vector<pc::SavedRect> pushed;
    std::vector<std::pair<int, int>> pushed_cursor;
    std::size_t lost_pushes = 0;
};

Video& vid() {
    static Video v;
    return v;
}

// The host area clipped to the screen.
struct Area {
    int top, left, bottom, right;
    int height() const { return bottom - top + 1; }
    int width() const { return right - left + 1; }
};

Area area() {
    const pc::Screen& s = pc::screen();
    Area a{v_wndsz.top_row, v_wndsz.left_col, v_wndsz.bottom_row, v_wndsz.right_col};
    a.bottom = std::min(a.bottom, s.rows() - 1);
    a.right = std::min(a.right, s.cols() - 1);
    a.top = std::min(a.top, a.bottom);
    a.left = std::min(a.left, a.right);
    return a;
}

// Keeps the host cursor inside the area (the area may have moved).
void clamp_cursor(const Area& a) {
    Video& v = vid();
    v.row = std::clamp(v.row, a.top, a.bottom);
    v.col = std::clamp(v.col, a.left, a.right);
}

// Starts the rendition over when the program changed v_color itself.
void follow_program_colour() {
    Video& v = vid();
    if (v_color != v.colour_set) {
        v.rendition.reset(v_color);
        v.colour_set = v_color;
    }
}

// Clears rows r1..r2 of the area between columns c1..c2 in v_color.
void blank(int r1, int c1, int r2, int c2) {
    pc::screen().fill(r1, c1, r2, c2, pc::Cell{' ', v_color});
}

// Moves the cursor down a line, scrolling the area at its bottom.
void line_feed(const Area& a) {
    Video& v = vid();
    if (v.row < a.bottom) {
        ++v.row;
        return;
    }
    pc::screen().scroll_up(a.top, a.left, a.bottom, a.right, 1, v_color);
}

// Writes one character at the cursor and moves on, wrapping at the edge.
void put_glyph(const Area& a, std::uint8_t ch) {
    Video& v = vid();
    pc::screen().put(v.row, v.col, ch, v_color);
    if (v.col < a.right) {
        ++v.col;
        return;
    }
    v.col = a.left;
    line_feed(a);
}

// Acts on a control character; the ones not listed are ignored.
void control(const Area& a, std::uint8_t ch) {
    Video& v = vid();
    switch (ch) {
    case '\r': v.col = a.left; break;
    case '\n': line_feed(a); break;
    case '\b':
        if (v.col > a.left) --v.col;
        pc::screen().put(v.row, v.col, ' ', v_color);
        break;
    case '\a': pc::screen().bell(); break;
    case '\t': v.col = std::min(a.left + ((v.col - a.left) / 8 + 1) * 8, a.right); break;
    case '\f':
        blank(a.top, a.left, a.bottom, a.right);
        v.row = a.top;
        v.col = a.left;
        break;
    default: break;
    }
}

// Erases part of the display (J) or of the cursor's line (K).
void erase(const Area& a, bool display, int mode) {
    Video& v = vid();
    if (display) {
        if (mode == 2) {
            blank(a.top, a.left, a.bottom, a.right);
            v.row = a.top;
            v.col = a.left;
        } else if (mode == 0) {
            blank(v.row, v.col, v.row, a.right);
            if (v.row < a.bottom) blank(v.row + 1, a.left, a.bottom, a.right);
        } else if (mode == 1) {
            if (v.row > a.top) blank(a.top, a.left, v.row - 1, a.right);
            blank(v.row, a.left, v.row, v.col);
        }
        return;
    }
    if (mode == 0) blank(v.row, v.col, v.row, a.right);
    else if (mode == 1) blank(v.row, a.left, v.row, v.col);
    else if (mode == 2) blank(v.row, a.left, v.row, a.right);
}

// Carries out one action of the interpreter inside the area.
void perform(const Area& a, const Action& act) {
    Video& v = vid();
    switch (act.op) {
    case Op::None: break;
    case Op::Print: put_glyph(a, act.byte); break;
    case Op::Control: control(a, act.byte); break;
    case Op::CursorUp: v.row = std::max(a.top, v.row - act.param(0, 1)); break;
    case Op::CursorDown: v.row = std::min(a.bottom, v.row + act.param(0, 1)); break;
    case Op::CursorForward: v.col = std::min(a.right, v.col + act.param(0, 1)); break;
    case Op::CursorBack: v.col = std::max(a.left, v.col - act.param(0, 1)); break;
    case Op::CursorPosition:
        v.row = std::min(a.bottom, a.top + act.param(0, 1) - 1);
        v.col = std::min(a.right, a.left + act.param(1, 1) - 1);
        break;
    case Op::EraseDisplay: erase(a, true, act.count ? act.params[0] : 0); break;
    case Op::EraseLine: erase(a, false, act.count ? act.params[0] : 0); break;
    case Op::SetGraphics:
        v.rendition.apply(act);
        v_color = v.colour_set = v.rendition.attr();
        break;
    case Op::SaveCursor:
        v.saved_row = v.row - a.top;
        v.saved_col = v.col - a.left;
        break;
    case Op::RestoreCursor:
        v.row = std::min(a.bottom, a.top + v.saved_row);
        v.col = std::min(a.right, a.left + v.saved_col);
        break;
    case Op::StatusReport: break;  // no reply: nothing on the line asks ANSI.SYS
    }
}

// One byte of host text, interpreted or shown plainly.
void host_byte(const Area& a, std::uint8_t b) {
    Video& v = vid();
    if (v_ansi) {
        perform(a, v.parser.feed(b));
        v_ansiseq = v.parser.in_sequence() ? 1 : 0;
        return;
    }
    if (v.parser.in_sequence()) v.parser.reset();
    v_ansiseq = 0;
    if (b < 0x20) control(a, b);
    else put_glyph(a, b);
}

// Shows the host cursor as the screen's cursor.
void show_cursor() { pc::screen().set_cursor(vid().row, vid().col); }

}  // namespace

// Sets the kit up for direct writes: interpreter idle, cursor at the area's top left.
void initvid() {
    Video& v = vid();
    v.parser.reset();
    v_ansiseq = 0;
    v.rendition.reset(v_color);
    v.colour_set = v_color;
    const Area a = area();
    v.row = a.top;
    v.col = a.left;
    show_cursor();
}

// Writes one character of host text at the host cursor.
void d_ch(int c) {
    follow_program_colour();
    const Area a = area();
    clamp_cursor(a);
    host_byte(a, static_cast<std::uint8_t>(c));
    show_cursor();
}

// Writes a text of host text at the host cursor.
void d_str(const char* s) {
    if (!s) return;
    follow_program_colour();
    const Area a = area();
    clamp_cursor(a);
    for (; *s; ++s) host_byte(a, static_cast<std::uint8_t>(*s));
    show_cursor();
}

// Clears the host area and puts the cursor at its top left.
void cls() {
    const Area a = area();
    blank(a.top, a.left, a.bottom, a.right);
    vid().row = a.top;
    vid().col = a.left;
    show_cursor();
}

// Shows display page 0 (normal) or 1 (blank).
void setvpage(int page) { pc::screen().set_visible_page(page == 1 ? 1 : 0); }

// Saves a screen rectangle (and the cursor) on the nesting stack.
void pushscrn(int row, int col, int rows, int cols) {
    Video& v = vid();
    if (v.pushed.size() >= kMaxPushed) {
        ++v.lost_pushes;
        return;
    }
    pc::Screen& s = pc::screen();
    v.pushed.push_back(s.save(row, col, rows, cols));
    v.pushed_cursor.emplace_back(s.cursor_row(), s.cursor_col());
}

// Restores the rectangle saved last (and the cursor).
void popscrn() {
    Video& v = vid();
    if (v.lost_pushes > 0) {
        --v.lost_pushes;
        return;
    }
    if (v.pushed.empty()) return;
    pc::Screen& s = pc::screen();
    s.restore(v.pushed.back());
    s.set_cursor(v.pushed_cursor.back().first, v.pushed_cursor.back().second);
    v.pushed.pop_back();
    v.pushed_cursor.pop_back();
}

// Joins the texts after dst, up to a null pointer, into dst.
char* strsum(char* dst, ...) {
    if (!dst) return dst;
    va_list ap;
    va_start(ap, dst);
    char* end = dst;
    bool first = true;
    while (const char* s = va_arg(ap, const char*)) {
        std::size_t n = std::strlen(s);
        if (!(first && s == dst)) std::memmove(end, s, n);  // strsum(d, d, ...) appends
        end += n;
        first = false;
    }
    *end = '\0';
    va_end(ap);
    return dst;
}
