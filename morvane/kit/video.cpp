// Direct video: host text written into the host area of the PC screen,
// with the ANSI.SYS sequences acted on, and the saved-rectangle stack.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "morvane/kit/ansi.h"
#include "morvane/kit/serial_kit.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "scan/bytes.h"
#include "scan/halves.h"

WNDSZ v_wndsz = {0, 0, 24, 79};
unsigned char v_color = 0x07;
int v_ansi = 1;
int v_ansiseq = 0;

namespace {

using morvane::ansi::Action;
using morvane::ansi::Op;

// Deepest nesting of pushscrn kept; deeper pushes are counted, not saved.
constexpr std::size_t kMaxPushed = 16;

// The host area clipped to the screen.
struct Area {
    int top, left, bottom, right;
};

// The kit's own state: host cursor, interpreter, rendition, saved screens,
// and the host area as last worked out.
struct Video {
    int row = 0, col = 0;              // host cursor, absolute screen position
    int saved_row = 0, saved_col = 0;  // ANSI save/restore, relative to the area
    morvane::ansi::Parser parser;
    morvane::ansi::Action action;  // what the interpreter last asked for
    morvane::ansi::Rendition rendition{0x07};
    unsigned char colour_set = 0x07;  // v_color as the kit last left it
    std::vector<pc::SavedRect> pushed;
    std::vector<std::pair<int, int>> pushed_cursor;
    std::size_t lost_pushes = 0;
    Area area{0, 0, 24, 79};             // the host area on the screen, worked out
    WNDSZ area_of{0, 0, 24, 79};         // from this v_wndsz
    int area_rows = 25, area_cols = 80;  // on a screen of this size
    pc::Screen* screen = nullptr;        // the program's screen, once looked up
};

// Initialised as a constant, so a kit call made while another file starts
// up finds it ready.
constinit Video g_video;

// Works the host area out again for where v_wndsz puts it on the screen now.
void place_area(Video& v, const pc::Screen& s) {
    const WNDSZ& w = v_wndsz;
    Area a{w.top_row, w.left_col, w.bottom_row, w.right_col};
    a.bottom = std::min(a.bottom, s.rows() - 1);
    a.right = std::min(a.right, s.cols() - 1);
    a.top = std::min(a.top, a.bottom);
    a.left = std::min(a.left, a.right);
    v.area = a;
    v.area_of = w;
    v.area_rows = s.rows();
    v.area_cols = s.cols();
}

// The host area as it lies on the screen now; worked out again only when
// the program moved it or the screen changed size.
inline const Area& area_on(Video& v, const pc::Screen& s) {
    const WNDSZ& w = v_wndsz;
    const WNDSZ& was = v.area_of;
    if (w.top_row != was.top_row || w.left_col != was.left_col || w.bottom_row != was.bottom_row ||
        w.right_col != was.right_col || s.rows() != v.area_rows || s.cols() != v.area_cols)
        place_area(v, s);
    return v.area;
}

// What one kit call works with: the kit's state (with the host area in
// `v.area`) and the screen, looked up once for the whole call.
struct Host {
    Video& v;
    pc::Screen& s;
    const Area& a;
    int page;  // the page shown: host text goes where it is seen
};

// Starts a call that writes host text: the rendition follows a colour the
// program set itself, and the cursor is kept inside the area (which may
// have moved).
inline Host begin_host_text() {
    Video& v = g_video;
    if (!v.screen) v.screen = &pc::screen();
    pc::Screen& s = *v.screen;
    if (v_color != v.colour_set) {
        v.rendition.reset(v_color);
        v.colour_set = v_color;
    }
    Host h{v, s, area_on(v, s), s.visible_page()};
    v.row = std::clamp(v.row, h.a.top, h.a.bottom);
    v.col = std::clamp(v.col, h.a.left, h.a.right);
    return h;
}

// Shows the host cursor as the screen's cursor.
inline void show_cursor(const Host& h) { h.s.set_cursor(h.v.row, h.v.col); }

// Clears rows r1..r2 of the area between columns c1..c2 in v_color.
void blank(const Host& h, int r1, int c1, int r2, int c2) { h.s.fill(r1, c1, r2, c2, pc::Cell{' ', v_color}, h.page); }

// Moves the cursor down a line, scrolling the area at its bottom.
void line_feed(const Host& h) {
    if (h.v.row < h.a.bottom) {
        ++h.v.row;
        return;
    }
    h.s.scroll_up(h.a.top, h.a.left, h.a.bottom, h.a.right, 1, v_color, h.page);
}

// Writes one character at the cursor and moves on, wrapping at the edge.
inline void put_glyph(const Host& h, std::uint8_t ch) {
    Video& v = h.v;
    h.s.put(v.row, v.col, ch, v_color, h.page);
    if (v.col < h.a.right) {
        ++v.col;
        return;
    }
    v.col = h.a.left;
    line_feed(h);
}

// Writes a run of characters that shows as it is (no control, no ESC) from
// the cursor onwards: a row's worth at a time, wrapping and scrolling as
// the same characters one by one would.
void put_glyphs(const Host& h, const std::uint8_t* text, std::size_t n) {
    Video& v = h.v;
    while (n > 0) {
        const std::size_t room = static_cast<std::size_t>(h.a.right - v.col + 1);
        const std::size_t k = std::min(n, room);
        h.s.put_text(v.row, v.col, std::string_view(reinterpret_cast<const char*>(text), k), v_color, h.page);
        text += k;
        n -= k;
        if (k < room) {
            v.col += static_cast<int>(k);
            return;
        }
        v.col = h.a.left;
        line_feed(h);
    }
}

// Acts on a control character; the ones not listed are ignored.
void control(const Host& h, std::uint8_t ch) {
    Video& v = h.v;
    const Area& a = h.a;
    switch (ch) {
    case '\r': v.col = a.left; break;
    case '\n': line_feed(h); break;
    case '\b':
        if (v.col > a.left) --v.col;
        h.s.put(v.row, v.col, ' ', v_color, h.page);
        break;
    case '\a': h.s.bell(); break;
    case '\t': v.col = std::min(a.left + ((v.col - a.left) / 8 + 1) * 8, a.right); break;
    case '\f':
        blank(h, a.top, a.left, a.bottom, a.right);
        v.row = a.top;
        v.col = a.left;
        break;
    default: break;
    }
}

// Erases part of the display (J) or of the cursor's line (K).
void erase(const Host& h, bool display, int mode) {
    Video& v = h.v;
    const Area& a = h.a;
    if (display) {
        if (mode == 2) {
            blank(h, a.top, a.left, a.bottom, a.right);
            v.row = a.top;
            v.col = a.left;
        } else if (mode == 0) {
            blank(h, v.row, v.col, v.row, a.right);
            if (v.row < a.bottom) blank(h, v.row + 1, a.left, a.bottom, a.right);
        } else if (mode == 1) {
            if (v.row > a.top) blank(h, a.top, a.left, v.row - 1, a.right);
            blank(h, v.row, a.left, v.row, v.col);
        }
        return;
    }
    if (mode == 0) blank(h, v.row, v.col, v.row, a.right);
    else if (mode == 1) blank(h, v.row, a.left, v.row, v.col);
    else if (mode == 2) blank(h, v.row, a.left, v.row, a.right);
}

// Carries out one action of the interpreter inside the area.
void perform(const Host& h, const Action& act) {
    Video& v = h.v;
    const Area& a = h.a;
    switch (act.op) {
    case Op::None: break;
    case Op::Print: put_glyph(h, act.byte); break;
    case Op::Control: control(h, act.byte); break;
    case Op::CursorUp: v.row = std::max(a.top, v.row - act.param(0, 1)); break;
    case Op::CursorDown: v.row = std::min(a.bottom, v.row + act.param(0, 1)); break;
    case Op::CursorForward: v.col = std::min(a.right, v.col + act.param(0, 1)); break;
    case Op::CursorBack: v.col = std::max(a.left, v.col - act.param(0, 1)); break;
    case Op::CursorPosition:
        v.row = std::min(a.bottom, a.top + act.param(0, 1) - 1);
        v.col = std::min(a.right, a.left + act.param(1, 1) - 1);
        break;
    case Op::EraseDisplay: erase(h, true, act.count ? act.params[0] : 0); break;
    case Op::EraseLine: erase(h, false, act.count ? act.params[0] : 0); break;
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

// Whether a byte outside a sequence is shown as it is: with the interpreter
// on, everything but the C0 controls and DEL (which ANSI.SYS drops); with it
// off, everything but the C0 controls.
inline bool plain_glyph(std::uint8_t b) { return b >= 0x20 && (b != 0x7F || !v_ansi); }

// The bytes that are not plain_glyph, with the interpreter on and off.
constexpr scan::HalfClass kStopsAnsi = scan::MakeHalfClass([](unsigned char b) { return b < 0x20 || b == 0x7F; });
constexpr scan::HalfClass kStopsPlain = scan::MakeHalfClass([](unsigned char b) { return b < 0x20; });

// Bit k: byte k of the first (up to) 64 of the n at `text` is not
// plain_glyph, found sixteen at a time by the scans.
std::uint64_t stops64(const std::uint8_t* text, std::size_t n) {
    const std::size_t w = std::min<std::size_t>(n, 64);
    const scan::HalfClass& stops = v_ansi ? kStopsAnsi : kStopsPlain;
    std::uint64_t mask = 0;
    std::size_t i = 0;
    for (; i + 16 <= w; i += 16) mask |= std::uint64_t{scan::ClassMarks16(text + i, stops)} << i;
    if (i < w && w >= 16) {  // the last sixteen, less those looked at already
        mask |= (std::uint64_t{scan::ClassMarks16(text + w - 16, stops)} >> (i - (w - 16))) << i;
        i = w;
    }
    for (; i < w; ++i)
        if (!plain_glyph(text[i])) mask |= std::uint64_t{1} << i;
    return mask;
}

// One byte of host text, interpreted or shown plainly.
inline void host_byte(const Host& h, std::uint8_t b) {
    Video& v = h.v;
    if (!v.parser.in_sequence()) {
        if (plain_glyph(b)) {  // most host text
            v_ansiseq = 0;
            put_glyph(h, b);
            return;
        }
        if (b < 0x20 && b != 0x1B) {  // a control: what the interpreter would do with it
            v_ansiseq = 0;
            control(h, b);
            return;
        }
    }
    if (v_ansi) {
        if (v.parser.take(b, v.action)) perform(h, v.action);
        v_ansiseq = v.parser.in_sequence() ? 1 : 0;
        return;
    }
    if (v.parser.in_sequence()) v.parser.reset();
    v_ansiseq = 0;
    if (b < 0x20) control(h, b);
    else put_glyph(h, b);
}

// A text of host text, 64 bytes at a time: the runs of plain characters
// between the bytes that are not go a row's worth at a time, those bytes
// (and a sequence they start) byte by byte through the interpreter.
void host_text(const Host& h, const std::uint8_t* text, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        if (h.v.parser.in_sequence()) {
            host_byte(h, text[i++]);
            continue;
        }
        const std::size_t w = std::min<std::size_t>(n - i, 64);
        std::uint64_t stops = stops64(text + i, n - i);
        std::size_t at = 0;  // bytes of the 64 taken
        while (at < w) {
            const std::size_t stop = stops ? static_cast<std::size_t>(__builtin_ctzll(stops)) : w;
            if (stop > at) {
                v_ansiseq = 0;
                put_glyphs(h, text + i + at, stop - at);
            }
            if (stop == w) {
                at = w;
                break;
            }
            host_byte(h, text[i + stop]);
            at = stop + 1;
            stops &= stops - 1;
            if (h.v.parser.in_sequence()) break;
        }
        i += at;
    }
}

}  // namespace

// Sets the kit up for direct writes: interpreter idle, cursor at the area's top left.
void initvid() {
    Video& v = g_video;
    v.parser.reset();
    v_ansiseq = 0;
    v.rendition.reset(v_color);
    v.colour_set = v_color;
    pc::Screen& s = pc::screen();
    const Host h{v, s, area_on(v, s), s.visible_page()};
    v.row = h.a.top;
    v.col = h.a.left;
    show_cursor(h);
}

// Writes one character of host text at the host cursor.
void d_ch(int c) {
    const Host h = begin_host_text();
    host_byte(h, static_cast<std::uint8_t>(c));
    show_cursor(h);
}

// Writes a text of host text at the host cursor.
void d_str(const char* s) {
    if (!s) return;
    const Host h = begin_host_text();
    host_text(h, reinterpret_cast<const std::uint8_t*>(s), std::strlen(s));
    show_cursor(h);
}

// How many bytes from the start of `text` leave the interpreter where it
// is, outside a sequence: none while a sequence is being taken in; with
// the interpreter on, those before the first ESC; with it off, all.
std::size_t PlainTextRun(const unsigned char* text, std::size_t n) {
    if (!text || g_video.parser.in_sequence()) return 0;
    if (!v_ansi) return n;
    static constexpr scan::ByteSet kEsc{0x1B};
    return scan::SpanNotIn(text, n, kEsc);
}

// Writes the bytes of host text that go on a sequence being taken in, as
// d_ch would one by one while v_ansiseq is set; how many it took.
std::size_t PutSequenceRest(const unsigned char* text, std::size_t n) {
    if (!text || n == 0 || !v_ansiseq) return 0;
    const Host h = begin_host_text();
    std::size_t i = 0;
    while (i < n && v_ansiseq) host_byte(h, text[i++]);
    show_cursor(h);
    return i;
}

// Writes n bytes of host text as d_ch would one by one.
void PutHostText(const unsigned char* text, std::size_t n) {
    if (!text || n == 0) return;
    const Host h = begin_host_text();
    host_text(h, text, n);
    show_cursor(h);
}

// Clears the host area and puts the cursor at its top left.
void cls() {
    pc::Screen& s = pc::screen();
    const Host h{g_video, s, area_on(g_video, s), s.visible_page()};
    blank(h, h.a.top, h.a.left, h.a.bottom, h.a.right);
    h.v.row = h.a.top;
    h.v.col = h.a.left;
    show_cursor(h);
}

// Shows display page 0 (normal) or 1 (blank); host text goes to the page
// shown, windows stay on page 0.
void setvpage(int page) { pc::screen().set_visible_page(page == 1 ? 1 : 0); }

// Saves a screen rectangle (and the cursor) on the nesting stack.
void pushscrn(int row, int col, int rows, int cols) {
    Video& v = g_video;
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
    Video& v = g_video;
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
