// The screen's characters on terminals without UTF-8 (line drawing through
// the terminal's own set, readable ASCII for the rest), and where the
// screen goes on a terminal of another size.
#include <gtest/gtest.h>

#include <string>

#include "pc/glyphs.h"
#include "pc/renderer.h"

namespace {

using pc::Fit;
using pc::Placement;

// The acsc strings of three terminfo entries.
const std::string kVt100 = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
// An acsc string is read in pairs, the VT100 letter and then the character the terminal wants for
// it; here the two are alike. This set adds + , - . for arrows and 0 for a solid block, besides h
// and i, to what kVt100 holds.
const std::string kTmux = "++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
const std::string kNone;

// With unicode set the character itself is expected; without it the terminal's own set comes first
// and ASCII last. line_drawing has to be checked along with ch, since 'l' is a corner when it is
// true and a plain letter when it is false.
TEST(Glyphs, EachCodeTakesTheBestFormTheTerminalHas) {
    struct Case {
        const char* what;
        std::uint8_t code;
        bool unicode;
        const std::string& acsc;
        wchar_t ch;
        bool line_drawing;
    };
    // Code 0xDB shows the order: kTmux has a pair for 0, so '0' comes back as line drawing, while
    // kVt100 has none and '#' is expected as plain text. Double lines share the single forms in a
    // set, but without one 0xCD becomes '=' and 0xBA '|'.
    const Case cases[] = {
        {"UTF-8 box corner", 0xDA, true, kVt100, L'\u250C', false},
        {"UTF-8 arrow", 0x18, true, kNone, L'\u2191', false},
        {"single corner as the VT100 set", 0xDA, false, kVt100, L'l', true},
        {"double corner as the single one", 0xC9, false, kVt100, L'l', true},
        {"double line", 0xCD, false, kVt100, L'q', true},
        {"joint", 0xC5, false, kVt100, L'n', true},
        {"shade", 0xB1, false, kVt100, L'a', true},
        {"degree", 0xF8, false, kVt100, L'f', true},
        {"arrow the VT100 set lacks", 0x18, false, kVt100, L'^', false},
        {"block the VT100 set lacks", 0xDB, false, kVt100, L'#', false},
        {"arrow in tmux's set", 0x19, false, kTmux, L'.', true},
        {"triangle in tmux's set", 0x10, false, kTmux, L'+', true},
        {"block in tmux's set", 0xDB, false, kTmux, L'0', true},
        {"corner without a set", 0xDA, false, kNone, L'+', false},
        {"vertical line without a set", 0xBA, false, kNone, L'|', false},
        {"double line without a set", 0xCD, false, kNone, L'=', false},
        {"arrows without a set", 0x1B, false, kNone, L'<', false},
        {"triangle without a set", 0x1F, false, kNone, L'v', false},
        {"accented letter", 0x82, false, kTmux, L'e', false},
        {"plain letter", 'A', false, kTmux, L'A', false},
    };
    for (const Case& c : cases) {
        const pc::TerminalGlyph g = pc::terminal_glyph(c.code, c.unicode, c.acsc);
        EXPECT_EQ(g.ch, c.ch) << c.what;
        EXPECT_EQ(g.line_drawing, c.line_drawing) << c.what;
    }
}

TEST(Glyphs, TheAsciiFormsAreReadableAndNeverAQuestionMarkByDefault) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int code = 0; code < 256; ++code) {
        const char ch = pc::ascii_glyph(static_cast<std::uint8_t>(code));
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << code;
        if (code != '?' && code != 0xA8) {  // 0xA8 is an inverted '?'
            EXPECT_NE(ch, '?') << code;
        }
        if (code >= 0x20 && code < 0x7F) {
            EXPECT_EQ(ch, static_cast<char>(code)) << code;
        }
    }
    // The arrows and triangles of the programs' help and colour screens.
    EXPECT_EQ(std::string({pc::ascii_glyph(0x18), pc::ascii_glyph(0x19), pc::ascii_glyph(0x1B), pc::ascii_glyph(0x1A),
                           pc::ascii_glyph(0x10), pc::ascii_glyph(0x11)}),
              "^v<>><");
}

TEST(Placement, TheScreenGoesWhereItsFitSays) {
    struct Case {
        const char* what;
        int term_rows, term_cols;
        Fit fit;
        Placement at;
    };
    // Centring halves the spare room and rounds down: 31 - 25 leaves 6, so row 3, and 101 - 80
    // leaves 21, so column 10. The third value is false when a whole screen is short of room in
    // either direction, as with 24 rows or 79 columns; Crop accepts even 8 x 20.
    const Case cases[] = {
        {"crop, same size", 25, 80, Fit::Crop, {0, 0, true}},
        {"crop, smaller", 8, 20, Fit::Crop, {0, 0, true}},
        {"whole, same size", 25, 80, Fit::WholeAtTopLeft, {0, 0, true}},
        {"whole, larger", 40, 132, Fit::WholeAtTopLeft, {0, 0, true}},
        {"whole, one row short", 24, 80, Fit::WholeAtTopLeft, {0, 0, false}},
        {"whole, one column short", 25, 79, Fit::WholeAtTopLeft, {0, 0, false}},
        {"centred, larger", 31, 101, Fit::WholeCentred, {3, 10, true}},
        {"centred, same size", 25, 80, Fit::WholeCentred, {0, 0, true}},
        {"centred, smaller", 20, 100, Fit::WholeCentred, {0, 0, false}},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::place(25, 80, c.term_rows, c.term_cols, c.fit), c.at) << c.what;
}

TEST(Placement, TheTooSmallMessageSaysBothSizes) {
    // Sizes go in as rows, then columns, but the message gives columns first, so 25, 80 must read
    // as 80 x 25.
    const std::string text = pc::too_small_text("MORVANE", 25, 80, 20, 60);
    EXPECT_NE(text.find("MORVANE needs a terminal of at least 80 x 25;"), std::string::npos) << text;
    EXPECT_NE(text.find("this one is 60 x 20."), std::string::npos) << text;
    // Walks the lines by hand: at the last one end becomes the text's size, so at = end + 1 passes
    // it and the loop stops.
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        EXPECT_LE(end - at, 50u) << text;  // short lines: a small terminal still shows them
    }
}

}  // namespace
