// Benchmark of the screen path a fast line takes: host text written cell by
// cell into the host area with scrolling, the keyboard asked on every byte,
// and the clock's flush rule drawing the screen into the terminal.
//   pc_render_bench [megabytes]   prints "MB/s flushes" on standard error
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "pc/clock.h"
#include "pc/event_loop.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace {

// Host text of lines between 20 and 79 characters, ended by CR LF.
std::string make_text(std::size_t size) {
    std::string out;
    out.reserve(size + 100);
    unsigned seed = 12345;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        int len = 20 + static_cast<int>((seed >> 16) % 60);
        for (int i = 0; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            out += static_cast<char>(' ' + (seed >> 16) % 95);
        }
        out += "\r\n";
    }
    return out;
}

// A minimal host-area writer: rows 0..bottom, 80 columns, scrolling.
struct HostArea {
    pc::Screen& s;
    int bottom;
    int row = 0, col = 0;
    // Writes one received byte.
    void put(char c) {
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            newline();
        } else {
            if (col >= 80) {
                col = 0;
                newline();
            }
            s.put(row, col++, static_cast<std::uint8_t>(c), 0x07);
        }
    }
    // Moves to the next row, scrolling at the bottom.
    void newline() {
        if (row < bottom) ++row;
        else s.scroll_up(0, 0, bottom, 79, 1, 0x07);
    }
};

}  // namespace

// Runs the benchmark.
int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 200.0;
    const auto total = static_cast<std::size_t>(megabytes * 1e6);
    const std::string text = make_text(4u << 20);
    int ready[2];
    if (::pipe(ready) != 0 || ::write(ready[1], "x", 1) != 1) return 1;
    pollfd line{ready[0], POLLIN, 0};  // a line that always has bytes waiting

    pc::Screen& s = pc::screen();
    long flushes = 0;
    pc::Millis start, spent;
    {
        pc::Renderer r(s);
        HostArea host{s, 23};
        start = pc::real_ms();
        std::size_t done = 0, at = 0;
        long long last = pc::ms_since_flush();
        while (done < total) {
            host.put(text[at]);
            if (++at == text.size()) at = 0;
            ++done;
            if (pc::keyboard().kbhit()) pc::keyboard().getkey();
            if ((done & 255) == 0) {
                pc::loop().wait(std::span<pollfd>(&line, 1), pc::clock().now());
                long long since = pc::ms_since_flush();
                if (since < last) ++flushes;
                last = since;
            }
        }
        pc::flush_screen();
        spent = pc::real_ms() - start;
    }
    const double secs = static_cast<double>(spent) / 1000.0;
    std::fprintf(stderr, "%.1f MB in %.2f s: %.1f MB/s, %ld flushes (%.1f per second)\n", megabytes, secs,
                 megabytes / secs, flushes, static_cast<double>(flushes) / secs);
    return 0;
}
