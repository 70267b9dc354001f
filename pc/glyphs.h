// How a CP437 character is shown on the user's terminal: its Unicode form
// on a UTF-8 terminal; elsewhere a line-drawing character of the
// terminal's own set (terminfo's acsc) where it has one, else readable
// ASCII (an arrow as ^ v < >, a box as + - |, an accented letter as its
// letter). Never '?' for anything but the question marks themselves.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

struct TerminalGlyph {
    wchar_t ch = L' ';
    bool line_drawing = false;  // `ch` is a letter of the terminal's line-drawing set
};

// `unicode`: the terminal shows UTF-8. `acsc`: the terminal's acsc string
// (pairs of a VT100 line-drawing letter and the terminal's own character),
// empty when it has none.
TerminalGlyph terminal_glyph(std::uint8_t code, bool unicode, std::string_view acsc);

// The VT100 line-drawing letter that shows a CP437 code ('q' for both
// horizontal lines, 'l' for every top-left corner ...), or 0 for none.
char line_drawing_letter(std::uint8_t code);

// The readable ASCII stand-in of a CP437 code.
char ascii_glyph(std::uint8_t code);

}  // namespace pc
