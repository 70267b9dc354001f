// Shows the virtual screen in the user's terminal through ncursesw, or
// runs headless when standard output is not a terminal.
#pragma once

#include <memory>
#include <string>

#include "pc/screen.h"

namespace pc {

// How the screen is placed when the terminal's size differs from it.
enum class Fit {
    Crop,            // at the top left; what does not fit is cut off
    WholeAtTopLeft,  // at the top left, and only whole: a smaller terminal
                     // shows a message saying the size needed instead
    WholeCentred,    // likewise, centred in a larger terminal
};

// Where the screen's top-left cell goes on the terminal, and whether the
// screen is shown at all (a Whole fit in a terminal too small for it).
struct Placement {
    int row = 0, col = 0;
    bool shown = true;
    bool operator==(const Placement&) const = default;
};
Placement place(int screen_rows, int screen_cols, int term_rows, int term_cols, Fit fit);
// What a terminal too small for a Whole fit shows, line by line.
std::string too_small_text(const std::string& program, int screen_rows, int screen_cols, int term_rows, int term_cols);

class Renderer {
public:
    // Takes over the terminal when standard input and output are terminals
    // (curses started, keypad and raw input, cursor as the screen says);
    // otherwise headless. Only one renderer exists at a time. It also
    // installs the signal handling of pc/signals.h, so the terminal is
    // handed back on SIGINT, SIGTERM, SIGHUP and fatal signals. Without
    // UTF-8 the screen's characters are shown as pc/glyphs.h says.
    explicit Renderer(Screen& screen);
    ~Renderer();  // gives the terminal back exactly as it was found
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    bool headless() const { return headless_; }
    // Sends the cells changed since the last flush, the cursor and bells.
    // Programs call it just before they block waiting (pc::flush_screen).
    void flush();
    // Gives the terminal to a child program (shell mode, cursor shown) and
    // takes it back afterwards, redrawing everything.
    void suspend();
    void resume();
    // Lends the terminal to a child that only writes to it (the ZMODEM
    // receiver's progress): the screen cleared for it, output processed
    // (a line feed starts a new line), but the input left as the program
    // reads it: no echo, no signal from Ctrl-C, Ctrl-Z or Ctrl-\, nothing
    // typed dropped. Keys typed meanwhile wait in the terminal for the
    // program. resume() takes the terminal back.
    void lend_for_output();
    // The terminal's size (80 x 25 when headless); it follows resizes.
    int term_rows() const;
    int term_cols() const;
    // How the screen is placed on a terminal of another size (Crop at
    // first); `program` names it in the too-small message. On SIGWINCH the
    // screen is drawn again at the new size by the next flush.
    void set_fit(Fit fit, const std::string& program);

    // Ends curses and restores the terminal now (also run at exit());
    // afterwards the renderer is headless. Safe to call more than once.
    void shutdown();

    struct Impl;

private:
    void start_terminal();
    void follow_size();
    void show_too_small();
    bool draw_cells(const Placement& at);
    Screen& screen_;
    bool headless_ = true;
    bool suspended_ = false;
    bool lent_for_output_ = false;  // suspended_ by lend_for_output
    std::unique_ptr<Impl> impl_;
};

// The program's screen (80 x 25 unless resized) and its renderer, if one
// runs. flush_screen() is a no-op without a renderer.
//
// Colours: with a terminal of 16 or more colours, the 16 PC foregrounds and
// 16 backgrounds are shown as they are (attribute bit 7 gives a bright
// background, as on a VGA with blinking turned off). With 8 colours, a
// bright foreground is shown bold and bit 7 as blinking; without colours,
// bold, reverse (for a non-black background) and blink stand in.
Screen& screen();
Renderer* renderer();
void flush_screen();
// Real milliseconds since flush_screen() last ran (the event loop's flush rule).
long long ms_since_flush();

// How a child program is given the terminal: whole (Renderer::suspend),
// or for its output only (Renderer::lend_for_output).
enum class Lend { Whole, Output };

// Runs `fn` with the terminal handed to a child, the screen redrawn after.
template <class Fn>
auto with_terminal_lent(Fn&& fn, Lend how = Lend::Whole) {
    Renderer* r = renderer();
    if (r && how == Lend::Output) r->lend_for_output();
    else if (r) r->suspend();
    struct Back {
        Renderer* r;
        ~Back() {
            if (r) r->resume();
        }
    } back{r};
    return fn();
}

}  // namespace pc
