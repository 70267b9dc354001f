// Fuzz target: the ANSI.SYS interpreter alone, then direct video into a
// host area the input chooses. Aborts when a parameter escapes its cap,
// a sequence runs on past its length limit, a cell outside the host area
// changes, or the host cursor leaves the area.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "morvane/kit/ansi.h"
#include "morvane/kit/serial_kit.h"
#include "pc/screen.h"
#include "pc/renderer.h"

namespace {

constexpr pc::Cell kMarker{'~', 0x5A};

// Runs the bytes through the pure parser, checking its limits.
void check_parser(const std::uint8_t* data, std::size_t size) {
    using namespace morvane::ansi;
    Parser p;
    int inside = 0;
    for (std::size_t i = 0; i < size; ++i) {
        Action a = p.feed(data[i]);
        if (a.count < 0 || a.count > kMaxParams) std::abort();
        for (int k = 0; k < a.count; ++k)
            if (a.params[k] < 0 || a.params[k] > kMaxParamValue) std::abort();
        inside = p.in_sequence() ? inside + 1 : 0;
        if (inside > kMaxSequence + 2) std::abort();
    }
}

// True when the cell lies in the host area.
bool in_area(int r, int c) {
    return r >= v_wndsz.top_row && r <= v_wndsz.bottom_row && c >= v_wndsz.left_col && c <= v_wndsz.right_col;
}

// Writes the bytes as host text and checks nothing outside the area moved.
void check_video(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return;
    pc::Screen& s = pc::screen();
    const int top = data[0] % 25, left = data[2] % 80;
    v_wndsz.top_row = static_cast<unsigned char>(top);
    v_wndsz.bottom_row = static_cast<unsigned char>(top + data[1] % (25 - top));
    v_wndsz.left_col = static_cast<unsigned char>(left);
    v_wndsz.right_col = static_cast<unsigned char>(left + data[3] % (80 - left));
    v_ansi = (data[4] & 0x80) ? 0 : 1;
    v_color = static_cast<unsigned char>(data[4] & 0x7F);
    s.fill(0, 0, 24, 79, kMarker);
    initvid();
    for (std::size_t i = 5; i < size; ++i) d_ch(data[i]);
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            if (!in_area(r, c) && !(s.get(r, c) == kMarker)) std::abort();
    if (!in_area(s.cursor_row(), s.cursor_col())) std::abort();
    d_ch(0x18);  // leave no sequence half-taken for the next input
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_parser(data, size);
    check_video(data, size);
    return 0;
}
