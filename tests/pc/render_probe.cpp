// A tiny program for the real-terminal tests: draws a box, a colour bar and
// picture characters through the renderer, then shows the code of every key
// until told how to end.
//   q: orderly end (status 0)   x: exit(3) with the renderer still running
//   a: abort()                  c: the terminal lent to "stty -a > child.txt"
//   p: shows the other display page (page 1 holds "PAGE ONE")
//   n: counting on; from then on row 10 counts the keys shown and hashes
//      their codes in order ("COUNT n HASH h", h = h * 31 + code) and row 11
//      lists the last four ("LAST a b c d", oldest first)
//   anything else: shown as "KEY xxxx"
// PROBE_FIT=whole or centred places the screen as Fit::WholeAtTopLeft or
// Fit::WholeCentred do (the default crops it at the top left).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace {

// Writes the probe's pid where the test looks for it.
void write_pid(const char* path) {
    if (std::FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
        std::fclose(f);
    }
}

// Draws the fixed picture the test checks.
void draw(pc::Screen& s) {
    s.put_text(0, 0, "HI", 0x0C);                // bright red, the first cells
    s.put_text(1, 2, "\xDA\xC4\xC4\xBF", 0x1E);  // single-line box top
    s.put_text(2, 2, "\xB3\x0F\x01\xB3", 0x1E);
    s.put_text(3, 2, "\xC0\xC4\xC4\xD9", 0x1E);
    s.put_text(1, 10, "\xC9\xCD\xBB", 0x0A);  // double-line corners
    s.put_text(3, 10, "\xC8\xCD\xBC", 0x0A);
    s.put_text(5, 0, "READY", 0x4F);
    s.put_text(13, 0, "\x18\x19\x1B\x1A \x1E\x1F\x11\x10 \xDB\xB1 \x82\xE3\xF8", 0x07);
    s.put_text(24, 70, "BOTTOM", 0x07);
    s.put_text(3, 30, "PAGE ONE", 0x70, 1);
    s.set_cursor(6, 0);
}

}  // namespace

// Runs the probe.
int main(int argc, char** argv) {
    if (argc > 1) write_pid(argv[1]);
    pc::Screen& s = pc::screen();
    pc::Renderer r(s);
    if (const char* fit = std::getenv("PROBE_FIT")) {
        const std::string f = fit;
        if (f == "whole") r.set_fit(pc::Fit::WholeAtTopLeft, "The probe");
        if (f == "centred") r.set_fit(pc::Fit::WholeCentred, "The probe");
    }
    draw(s);
    char size[32];
    std::snprintf(size, sizeof size, "TERM %dx%d", r.term_rows(), r.term_cols());
    s.put_text(7, 0, size, 0x07);
    bool counting = false;
    unsigned count = 0, hash = 0;
    std::uint16_t last[4] = {};
    for (;;) {
        std::uint16_t k = pc::keyboard().getkey();
        if (k == 0) return 2;
        if ((k & 0xFF) == 'q') break;
        if ((k & 0xFF) == 'x') std::exit(3);
        if ((k & 0xFF) == 'a') std::abort();
        if ((k & 0xFF) == 'p') {
            s.set_visible_page(1 - s.visible_page());
            continue;
        }
        if ((k & 0xFF) == 'c') {
            int rc = pc::with_terminal_lent([] { return std::system("stty -a > child.txt"); });
            s.put_text(9, 0, rc == 0 ? "CHILD OK" : "CHILD FAILED", 0x07);
            continue;
        }
        if ((k & 0xFF) == 'n') {
            counting = true;
            s.put_text(10, 0, "COUNT 0", 0x07);
            continue;
        }
        char text[64];
        std::snprintf(text, sizeof text, "KEY %04X", k);
        s.put_text(8, 0, text, 0x07);
        if (!counting) continue;
        ++count;
        hash = hash * 31 + k;
        std::snprintf(text, sizeof text, "COUNT %u HASH %u        ", count, hash);
        s.put_text(10, 0, text, 0x07);
        for (int i = 0; i < 3; ++i) last[i] = last[i + 1];
        last[3] = k;
        std::snprintf(text, sizeof text, "LAST %04X %04X %04X %04X", last[0], last[1], last[2], last[3]);
        s.put_text(11, 0, text, 0x07);
    }
    return 0;
}
