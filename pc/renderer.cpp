// The renderer: the virtual screen shown through ncursesw, only changed
// cells sent, the terminal handed back as it was found on every way out.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include "pc/renderer.h"

#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <langinfo.h>
#include <optional>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "pc/clock.h"
#include "pc/event_loop.h"
#include "pc/glyphs.h"
#include "pc/keyboard.h"
#include "pc/signals.h"
#include "pc/tty.h"

namespace pc {

namespace {

// Keypad application mode on and off (keypad plus then arrives as ESC O k).
constexpr char kKeypadOn[] = "\x1b=";
constexpr char kKeypadOff[] = "\x1b>";
// xterm: Alt (Meta) sends ESC before the key rather than setting the 8th
// bit; the terminal's own setting is saved first and put back at the end.
constexpr char kMetaEscOn[] = "\x1b[?1036s\x1b[?1036h";
constexpr char kMetaEscOff[] = "\x1b[?1036r";

// The terminfo keys taught to the keyboard: the terminal's own sequences
// win over the decoder's built-in forms (a vt100 sends ESC O t for F5).
struct TerminfoKey {
    const char* capname;
    std::uint16_t code;
};
constexpr TerminfoKey kTerminfoKeys[] = {
    {"kf1", key::F1},          {"kf2", key::F2},         {"kf3", key::F3},         {"kf4", key::F4},
    {"kf5", key::F5},          {"kf6", key::F6},         {"kf7", key::F7},         {"kf8", key::F8},
    {"kf9", key::F9},          {"kf10", key::F10},       {"kcbt", key::ShiftTab},  {"kpp", key::PgUp},
    {"knp", key::PgDn},        {"kcuu1", key::Up},       {"kcud1", key::Down},     {"kcub1", key::Left},
    {"kcuf1", key::Right},     {"khome", key::Home},     {"kend", key::End},       {"kich1", key::Ins},
    {"kdch1", key::Del},       {"kPRV5", key::CtrlPgUp}, {"kNXT5", key::CtrlPgDn}, {"kLFT5", key::CtrlLeft},
    {"kRIT5", key::CtrlRight},
};
// The Linux console's keypad in application mode (ESC O l for plus is
// built in): NumLock, /, * and - send what F1..F4 send elsewhere, so they
// are taught only on the console itself.
struct KnownSequence {
    const char* sequence;
    std::uint16_t code;
};
constexpr KnownSequence kLinuxKeypad[] = {
    {"\x1bOS", key::KeypadMinus},
    {"\x1bOR", 0x372A},
    {"\x1bOQ", 0x352F},
    {"\x1bOP", 0},
};

// Whether the terminal's name starts with `prefix`.
bool term_is(const char* prefix) {
    const char* t = std::getenv("TERM");
    return t && std::strncmp(t, prefix, std::strlen(prefix)) == 0;
}

// Whether standard input is the Linux console itself, not a terminal
// that only calls itself "linux" (tmux, screen, ssh from an xterm), whose
// ESC O P .. ESC O S are F1..F4.
bool on_linux_console() {
    char type = 0;
    return ::ioctl(STDIN_FILENO, KDGKBTYPE, &type) == 0;
}

// Teaches the keyboard what this terminal sends (curses must be set up).
// F1..F4 keep their built-in forms besides (ESC O P .. ESC O S, CSI 11~ ..
// 14~, ESC [ [ A .. D).
void teach_keys(Keyboard& kb) {
    for (const TerminfoKey& k : kTerminfoKeys) {
        char* s = ::tigetstr(k.capname);
        if (s && s != reinterpret_cast<char*>(-1)) kb.teach(s, k.code);
    }
    if (term_is("linux") && on_linux_console())
        for (const KnownSequence& k : kLinuxKeypad) kb.teach(k.sequence, k.code);
}

Renderer* g_renderer = nullptr;
Millis g_last_flush = 0;
// Real milliseconds after which a loop kept busy still refreshes the screen.
constexpr Millis kFlushEvery = 30;

// The event loop's screen flush: always before it blocks, and every
// kFlushEvery milliseconds while it is kept busy.
void flush_for_loop(bool busy) {
    if (!busy || ms_since_flush() >= kFlushEvery) flush_screen();
}

// What the emergency restore needs, prepared while the terminal is taken
// over, so that a signal handler only writes (the terminal's settings
// follow, put back by pc/tty's own step, which runs after this one).
char g_reset[256];
std::size_t g_reset_len = 0;
volatile std::sig_atomic_t g_term_taken = 0;

// Resets the terminal's screen modes from a signal handler: async-signal-
// safe calls only.
void emergency_restore() {
    if (!g_term_taken) return;
    g_term_taken = 0;
    std::size_t off = 0;
    while (off < g_reset_len) {
        ssize_t n = ::write(STDOUT_FILENO, g_reset + off, g_reset_len - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
}

// At exit(): a renderer still running gives the terminal back.
void restore_at_exit() {
    if (g_renderer) g_renderer->shutdown();
}

// Appends a terminfo string to the emergency reset text, if the terminal has it.
void add_reset(const char* capname) {
    char* s = ::tigetstr(capname);
    if (!s || s == reinterpret_cast<char*>(-1)) return;
    std::size_t n = std::strlen(s);
    if (g_reset_len + n >= sizeof g_reset) return;
    std::memcpy(g_reset + g_reset_len, s, n);
    g_reset_len += n;
}

// Writes a short control text straight to the terminal.
void write_all(const char* s) {
    std::size_t len = std::strlen(s), off = 0;
    while (off < len) {
        ssize_t n = ::write(STDOUT_FILENO, s + off, len - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
}

// Appends a literal control text to the emergency reset text.
void add_reset_text(const char* text) {
    std::size_t n = std::strlen(text);
    if (g_reset_len + n >= sizeof g_reset) return;
    std::memcpy(g_reset + g_reset_len, text, n);
    g_reset_len += n;
}

// Whether the keyboard modes include xterm's Meta-sends-Escape.
bool g_meta_esc = false;

// Puts the terminal's keys in the modes the keyboard reads.
void enter_key_modes() {
    write_all(kKeypadOn);
    if (g_meta_esc) write_all(kMetaEscOn);
}

// Gives the terminal's keys their modes back.
void leave_key_modes() {
    if (g_meta_esc) write_all(kMetaEscOff);
    write_all(kKeypadOff);
}

// PC colour numbers (blue 1, green 2, cyan 3, red 4, ...) to curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

// Curses state of a running renderer.
struct Renderer::Impl {
    enum class Colours { None, Eight, Full };
    std::optional<TerminalSettings> tty;  // what the terminal was found with
    SCREEN* term = nullptr;
    Colours colours = Colours::None;
    std::array<wchar_t, 256> glyph{};
    std::array<attr_t, 256> glyph_attr{};  // A_ALTCHARSET for line drawing
    std::array<attr_t, 256> attrs{};
    std::array<short, 256> pairs{};
    std::array<bool, 256> attr_ready{};
    short next_pair = 1;
    std::vector<Cell> shadow;  // what the terminal shows, row by row
    int shadow_rows = 0, shadow_cols = 0;
    int cur_row = -1, cur_col = -1, cur_vis = -1;
    std::vector<cchar_t> run;
    Fit fit = Fit::Crop;
    std::string program;
    // The layout the terminal shows: its size and the screen's placement.
    int shown_lines = -1, shown_cols = -1;
    Placement shown_at;

    // Curses attributes and colour pair of a PC attribute, made on first use.
    void style(std::uint8_t a, attr_t& at, short& pair) {
        if (!attr_ready[a]) prepare(a);
        at = attrs[a];
        pair = pairs[a];
    }

    // Works out how a PC attribute is shown on this terminal.
    void prepare(std::uint8_t a) {
        const int fg = a & 0x0F, bg = (a >> 4) & 0x0F;
        attr_t at = A_NORMAL;
        short pair = 0;
        if (colours == Colours::Full) {
            short f = static_cast<short>(kCursesColour[fg & 7] + (fg & 8));
            short b = static_cast<short>(kCursesColour[bg & 7] + (bg & 8));
            pair = static_cast<short>(1 + a);
            ::init_pair(pair, f, b);
        } else if (colours == Colours::Eight) {
            if (fg & 8) at |= A_BOLD;
            if (bg & 8) at |= A_BLINK;
            pair = find_pair(kCursesColour[fg & 7], kCursesColour[bg & 7]);
        } else {
            if (fg & 8) at |= A_BOLD;
            if (bg & 8) at |= A_BLINK;
            if ((bg & 7) != 0) at |= A_REVERSE;
        }
        attrs[a] = at;
        pairs[a] = pair;
        attr_ready[a] = true;
    }

    // A colour pair of the given colours, made while the terminal has room;
    // when it has none left the terminal's default pair stands in.
    short find_pair(short f, short b) {
        for (short p = 1; p < next_pair; ++p) {
            short pf, pb;
            if (::pair_content(p, &pf, &pb) == OK && pf == f && pb == b) return p;
        }
        if (next_pair >= COLOR_PAIRS) return 0;
        ::init_pair(next_pair, f, b);
        return next_pair++;
    }

    // Makes the shadow match a new size with nothing known shown.
    void reset_shadow(int rows, int cols) {
        shadow_rows = rows;
        shadow_cols = cols;
        shadow.assign(static_cast<std::size_t>(rows * cols), Cell{0, 0xFF});
        cur_row = cur_col = cur_vis = -1;
    }
};

// Takes over the terminal when both ends of the program are terminals.
Renderer::Renderer(Screen& screen) : screen_(screen), impl_(std::make_unique<Impl>()) {
    install_signal_handlers();
    if (g_renderer) return;  // only one renderer takes the terminal
    g_renderer = this;
    loop().set_screen_flush(flush_for_loop);
    if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) start_terminal();
}

// Gives the terminal back.
Renderer::~Renderer() {
    shutdown();
    if (g_renderer != this) return;
    g_renderer = nullptr;
    loop().set_screen_flush(nullptr);
}

// Starts curses: raw input read by the keyboard, not by curses.
void Renderer::start_terminal() {
    keyboard();  // made before the exit handler, so it outlives that handler
    static bool atexit_done = false;
    if (!atexit_done) {
        std::atexit(restore_at_exit);
        atexit_done = true;
    }
    impl_->tty.emplace();
    if (!std::setlocale(LC_CTYPE, "")) std::setlocale(LC_CTYPE, "C.UTF-8");
    const bool utf8 = std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
    impl_->term = ::newterm(nullptr, stdout, stdin);
    if (!impl_->term) {
        // Nothing can be drawn: said, so that a program that goes on
        // without a screen does not just end before the user's eyes.
        const char* term = std::getenv("TERM");
        std::fprintf(stderr,
                     "The terminal (TERM=%s) cannot be used: its description could not be read. "
                     "Going on without a screen.\n",
                     term ? term : "");
        impl_->tty.reset();
        return;
    }
    ::set_term(impl_->term);
    ::raw();
    ::noecho();
    ::nonl();
    ::keypad(stdscr, FALSE);
    ::typeahead(-1);
    ::intrflush(stdscr, FALSE);
    ::scrollok(stdscr, FALSE);
    ::idlok(stdscr, TRUE);
    ::meta(stdscr, TRUE);
    if (::has_colors() && ::start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS >= 257) impl_->colours = Impl::Colours::Full;
        else if (COLORS >= 8 && COLOR_PAIRS >= 2) impl_->colours = Impl::Colours::Eight;
    }
    const char* acsc = ::tigetstr("acsc");
    if (!acsc || acsc == reinterpret_cast<char*>(-1)) acsc = "";
    for (int c = 0; c < 256; ++c) {
        const TerminalGlyph g = terminal_glyph(static_cast<std::uint8_t>(c), utf8, acsc);
        impl_->glyph[static_cast<std::size_t>(c)] = g.ch;
        impl_->glyph_attr[static_cast<std::size_t>(c)] = g.line_drawing ? A_ALTCHARSET : A_NORMAL;
    }
    g_reset_len = 0;
    add_reset("sgr0");
    add_reset("cnorm");
    add_reset("rmcup");
    g_meta_esc = term_is("xterm");
    if (g_meta_esc) add_reset_text(kMetaEscOff);
    add_reset_text(kKeypadOff);
    teach_keys(keyboard());
    headless_ = false;
    g_term_taken = 1;
    add_emergency_step(emergency_restore);
    ::clearok(curscr, TRUE);
    impl_->reset_shadow(screen_.rows(), screen_.cols());
    screen_.mark_all_dirty();
    flush();
    enter_key_modes();
    keyboard().set_fd(STDIN_FILENO);
}

// Ends curses and restores the terminal, in the reverse order of the start.
void Renderer::shutdown() {
    if (headless_) return;
    keyboard().set_fd(-1);
    if (!suspended_) {
        leave_key_modes();
        ::endwin();
    }
    suspended_ = false;
    ::delscreen(impl_->term);
    impl_->term = nullptr;
    remove_emergency_step(emergency_restore);
    g_term_taken = 0;
    impl_->tty->restore(TCSAFLUSH);
    impl_->tty.reset();
    headless_ = true;
}

// Takes the terminal's new size after a SIGWINCH.
void Renderer::follow_size() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        ::resize_term(ws.ws_row, ws.ws_col);
}

// Shows, in place of the screen, what size the terminal must have.
void Renderer::show_too_small() {
    ::erase();
    const std::string text = too_small_text(impl_->program, screen_.rows(), screen_.cols(), LINES, COLS);
    int row = 0;
    for (std::size_t at = 0; at < text.size() && row < LINES; ++row) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        ::mvaddnstr(row, 0, text.c_str() + at, static_cast<int>(std::min<std::size_t>(end - at, COLS)));
        at = end + 1;
    }
    ::curs_set(0);
    ::leaveok(stdscr, TRUE);
    impl_->cur_vis = -1;
}

// Draws the cells that changed and the cursor, the screen's top-left cell
// at `at`; whether anything was sent.
bool Renderer::draw_cells(const Placement& at) {
    Impl& im = *impl_;
    const int rows = std::max(0, std::min(screen_.rows(), LINES - at.row));
    const int cols = std::max(0, std::min(screen_.cols(), COLS - at.col));
    if (im.shadow_rows != rows || im.shadow_cols != cols) {
        im.reset_shadow(rows, cols);
        screen_.mark_all_dirty();
    }
    bool changed = false;
    if (screen_.any_dirty()) {
        const int page = screen_.visible_page();
        im.run.resize(static_cast<std::size_t>(cols));
        for (int r = 0; r < rows; ++r) {
            if (!screen_.row_dirty(r)) continue;
            const Cell* cells = screen_.row_cells(r, page);
            Cell* shadow = &im.shadow[static_cast<std::size_t>(r * cols)];
            int c = 0;
            while (c < cols) {
                if (cells[c] == shadow[c]) {
                    ++c;
                    continue;
                }
                int start = c, n = 0;
                for (; c < cols && !(cells[c] == shadow[c]); ++c) {
                    const Cell cell = cells[c];
                    wchar_t wc[2] = {im.glyph[cell.ch], 0};
                    attr_t a;
                    short pair;
                    im.style(cell.attr, a, pair);
                    ::setcchar(&im.run[static_cast<std::size_t>(n++)], wc, a | im.glyph_attr[cell.ch], pair, nullptr);
                    shadow[c] = cell;
                }
                ::mvadd_wchnstr(at.row + r, at.col + start, im.run.data(), n);
                changed = true;
            }
        }
        screen_.clear_dirty();
    }
    const int vis = screen_.cursor_visible() ? 1 : 0;
    const int cr = std::min(at.row + screen_.cursor_row(), LINES - 1);
    const int cc = std::min(at.col + screen_.cursor_col(), COLS - 1);
    if (vis != im.cur_vis) {
        ::curs_set(vis);
        ::leaveok(stdscr, vis ? FALSE : TRUE);
        im.cur_vis = vis;
        changed = true;
    }
    if (cr != im.cur_row || cc != im.cur_col || changed) {
        ::move(cr, cc);
        im.cur_row = cr;
        im.cur_col = cc;
        changed = true;
    }
    return changed;
}

// Sends the changed cells of the visible page, the cursor and the bell;
// after a resize, everything at the new size (or the too-small message).
void Renderer::flush() {
    if (headless_ || suspended_) {
        screen_.take_bells();
        return;
    }
    Impl& im = *impl_;
    if (take_resize()) follow_size();
    const Placement at = place(screen_.rows(), screen_.cols(), LINES, COLS, im.fit);
    const bool relayout = LINES != im.shown_lines || COLS != im.shown_cols || !(at == im.shown_at);
    if (relayout) {
        im.shown_lines = LINES;
        im.shown_cols = COLS;
        im.shown_at = at;
        ::clearok(curscr, TRUE);
        if (!at.shown) show_too_small();
        else ::erase();
        im.reset_shadow(0, 0);
    }
    bool changed = relayout;
    if (at.shown) changed = draw_cells(at) || changed;
    if (screen_.take_bells() > 0) {
        ::beep();
        changed = true;
    }
    if (changed) ::refresh();
}

// Hands the terminal to a child program in the state it was found in.
void Renderer::suspend() {
    if (headless_ || suspended_) return;
    keyboard().set_fd(-1);
    leave_key_modes();
    ::endwin();
    impl_->tty->restore(TCSADRAIN);
    suspended_ = true;
}

// Lends the terminal to a child for its output: the alternate screen stays,
// cleared, with the cursor at its top; the input modes stay the program's.
void Renderer::lend_for_output() {
    if (headless_ || suspended_) return;
    keyboard().set_fd(-1);  // what is typed stays in the terminal
    ::erase();
    ::move(0, 0);
    ::curs_set(1);
    ::refresh();
    termios t{};
    if (::tcgetattr(STDIN_FILENO, &t) == 0) {
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | IEXTEN);
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &t);
    }
    suspended_ = true;
    lent_for_output_ = true;
}

// Takes the terminal back from a child and redraws everything.
void Renderer::resume() {
    if (headless_ || !suspended_) return;
    suspended_ = false;
    // After a child's output curses no longer knows where the cursor is
    // or what the screen holds: it is told by ending its mode here (the
    // refresh below starts it again from nothing known).
    const bool was_lent = lent_for_output_;
    if (lent_for_output_) ::endwin();
    lent_for_output_ = false;
    ::reset_prog_mode();
    follow_size();            // the terminal may have been resized meanwhile
    impl_->shown_lines = -1;  // everything is drawn again
    flush();
    ::refresh();
    enter_key_modes();
    keyboard().set_fd(STDIN_FILENO);
    // What was typed while the child had the terminal waits for the
    // program, marked as such.
    if (was_lent) keyboard().take_typed_away();
}

// The terminal's rows (25 when headless).
int Renderer::term_rows() const { return headless_ ? 25 : LINES; }

// The terminal's columns (80 when headless).
int Renderer::term_cols() const { return headless_ ? 80 : COLS; }

// Chooses how the screen is placed on a terminal of another size.
void Renderer::set_fit(Fit fit, const std::string& program) {
    impl_->fit = fit;
    impl_->program = program;
    impl_->shown_lines = -1;  // laid out again at the next flush
}

// Where the screen goes on the terminal.
Placement place(int screen_rows, int screen_cols, int term_rows, int term_cols, Fit fit) {
    if (fit == Fit::Crop) return {};
    if (term_rows < screen_rows || term_cols < screen_cols) return {0, 0, false};
    if (fit == Fit::WholeAtTopLeft) return {};
    return {(term_rows - screen_rows) / 2, (term_cols - screen_cols) / 2, true};
}

// The message of a terminal too small for the screen.
std::string too_small_text(const std::string& program, int screen_rows, int screen_cols, int term_rows, int term_cols) {
    return program + " needs a terminal of at least " + std::to_string(screen_cols) + " x " +
           std::to_string(screen_rows) + ";\nthis one is " + std::to_string(term_cols) + " x " +
           std::to_string(term_rows) + ".\nMake it larger to see the screen\nagain; " + program + " goes on meanwhile.";
}

// The program's screen.
Screen& screen() {
    static Screen s(25, 80);
    return s;
}

// The running renderer, if any.
Renderer* renderer() { return g_renderer; }

// Sends what changed, if a renderer runs.
void flush_screen() {
    if (g_renderer) g_renderer->flush();
    g_last_flush = real_ms();
}

// Real milliseconds since the last flush_screen().
long long ms_since_flush() { return real_ms() - g_last_flush; }

}  // namespace pc
