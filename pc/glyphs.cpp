// The glyph tables for terminals without UTF-8.
#include "pc/glyphs.h"

#include "pc/screen.h"

namespace pc {

namespace {

// ASCII for every CP437 code, sixteen to a line (0x20..0x7E stand for
// themselves): faces and suits as o and *, arrows and triangles as ^ v < >,
// accented letters as their letter, Greek as the nearest Latin letter,
// box lines as | - = and their joints as +, shades and blocks as #.
constexpr char kAscii[] =
    " oo****o#o#oodd*"   // 0x00
    "><|!PS-|^v><L-^v"   // 0x10
    " !\"#$%&'()*+,-./"  // 0x20
    "0123456789:;<=>?"   // 0x30
    "@ABCDEFGHIJKLMNO"   // 0x40
    "PQRSTUVWXYZ[\\]^_"  // 0x50
    "`abcdefghijklmno"   // 0x60
    "pqrstuvwxyz{|}~^"   // 0x70
    "CueaaaaceeeiiiAA"   // 0x80
    "EaAooouuyOUcLYPf"   // 0x90
    "aiounNao?--%%!<>"   // 0xA0
    "###|++++++|+++++"   // 0xB0
    "++++-++++++++=++"   // 0xC0
    "+++++++++++#####"   // 0xD0
    "aBGpSsutFOOd8fen"   // 0xE0
    "=+><||/~o..vn2# ";  // 0xF0
static_assert(sizeof kAscii == 257, "one character for each of the 256 codes");

}  // namespace

// The ASCII stand-in of a code.
char ascii_glyph(std::uint8_t code) { return kAscii[code]; }

// The VT100 line-drawing letter of a code.
char line_drawing_letter(std::uint8_t code) {
    switch (code) {
    case 0xB3:
    case 0xBA: return 'x';  // vertical lines
    case 0xC4:
    case 0xCD: return 'q';  // horizontal lines
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6: return 'l';  // top-left corners
    case 0xBF:
    case 0xBB:
    case 0xB8:
    case 0xB7: return 'k';  // top-right corners
    case 0xC0:
    case 0xC8:
    case 0xD4:
    case 0xD3: return 'm';  // bottom-left corners
    case 0xD9:
    case 0xBC:
    case 0xBE:
    case 0xBD: return 'j';  // bottom-right corners
    case 0xC3:
    case 0xCC:
    case 0xC6:
    case 0xC7: return 't';  // joints opening right
    case 0xB4:
    case 0xB9:
    case 0xB5:
    case 0xB6: return 'u';  // joints opening left
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0: return 'v';  // joints opening up
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2: return 'w';  // joints opening down
    case 0xC5:
    case 0xCE:
    case 0xD7:
    case 0xD8: return 'n';  // crossings
    case 0xB0:
    case 0xB1:
    case 0xB2: return 'a';  // shades
    case 0xDB: return '0';  // the full block
    case 0x04: return '`';  // diamond
    case 0x07:
    case 0xF9:
    case 0xFA: return '~';  // bullets
    case 0xF8: return 'f';  // degree
    case 0xF1: return 'g';  // plus-minus
    case 0xF3: return 'y';  // less or equal
    case 0xF2: return 'z';  // greater or equal
    case 0xE3: return '{';  // pi
    case 0x9C: return '}';  // pound sign
    case 0x18:
    case 0x1E: return '-';  // up arrow, up triangle
    case 0x19:
    case 0x1F: return '.';  // down
    case 0x1A:
    case 0x10: return '+';  // right
    case 0x1B:
    case 0x11: return ',';  // left
    default: return 0;
    }
}

// Chooses the form a terminal shows a code in.
TerminalGlyph terminal_glyph(std::uint8_t code, bool unicode, std::string_view acsc) {
    if (unicode) return {static_cast<wchar_t>(cp437_to_unicode(code)), false};
    if (const char letter = line_drawing_letter(code)) {
        for (std::size_t i = 0; i + 1 < acsc.size(); i += 2)
            if (acsc[i] == letter) return {static_cast<wchar_t>(letter), true};
    }
    return {static_cast<wchar_t>(ascii_glyph(code)), false};
}

}  // namespace pc
