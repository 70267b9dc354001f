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

namespace {

// The VT100 line-drawing letters and the codes each stands for.
struct LineLetter {
    char letter;
    const char* codes;  // CP437 codes, ended by a zero
};
constexpr LineLetter kLineLetters[] = {
    {'x', "\xB3\xBA"},          // vertical lines
    {'q', "\xC4\xCD"},          // horizontal lines
    {'l', "\xDA\xC9\xD5\xD6"},  // top-left corners
    {'k', "\xBF\xBB\xB8\xB7"},  // top-right corners
    {'m', "\xC0\xC8\xD4\xD3"},  // bottom-left corners
    {'j', "\xD9\xBC\xBE\xBD"},  // bottom-right corners
    {'t', "\xC3\xCC\xC6\xC7"},  // joints opening right
    {'u', "\xB4\xB9\xB5\xB6"},  // joints opening left
    {'v', "\xC1\xCA\xCF\xD0"},  // joints opening up
    {'w', "\xC2\xCB\xD1\xD2"},  // joints opening down
    {'n', "\xC5\xCE\xD7\xD8"},  // crossings
    {'a', "\xB0\xB1\xB2"},      // shades
    {'0', "\xDB"},              // the full block
    {'`', "\x04"},              // diamond
    {'~', "\x07\xF9\xFA"},      // bullets
    {'f', "\xF8"},              // degree
    {'g', "\xF1"},              // plus-minus
    {'y', "\xF3"},              // less or equal
    {'z', "\xF2"},              // greater or equal
    {'{', "\xE3"},              // pi
    {'}', "\x9C"},              // pound sign
    {'-', "\x18\x1E"},          // up arrow, up triangle
    {'.', "\x19\x1F"},          // down
    {'+', "\x1A\x10"},          // right
    {',', "\x1B\x11"},          // left
};

// The letter of every code (0: none), made once from kLineLetters.
struct LineLetterTable {
    char of[256] = {};
    constexpr LineLetterTable() {
        for (const LineLetter& l : kLineLetters)
            for (const char* c = l.codes; *c; ++c) of[static_cast<std::uint8_t>(*c)] = l.letter;
    }
};
constexpr LineLetterTable kLineLetterOf;

}  // namespace

// The VT100 line-drawing letter of a code.
char line_drawing_letter(std::uint8_t code) { return kLineLetterOf.of[code]; }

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
