// The ANSI.SYS interpreter and direct video as trace tables: bytes in,
// actions or screen cells, cursor and attributes out.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "morvane/kit/ansi.h"
#include "morvane/kit/serial_kit.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace {

using morvane::ansi::Action;
using morvane::ansi::Op;
using morvane::ansi::Parser;

// ---- the interpreter alone -------------------------------------------------

// The actions (other than None) that a byte string produces, as text.
std::string trace(const std::string& bytes) {
    // A new parser for each call: a sequence left half taken by one string can't change how the
    // next one is read.
    Parser p;
    std::string out;
    for (unsigned char b : bytes) {
        Action a = p.feed(b);
        // None comes back for bytes that show nothing by themselves, such as the ESC, the bracket
        // and the digits of a sequence still being taken.
        if (a.op == Op::None) continue;
        if (!out.empty()) out += ' ';
        switch (a.op) {
        // This continue and the next go on to the next byte, past the parameter list below: Print
        // and Control carry a byte, the other actions a list of numbers.
        case Op::Print: out += std::string("P:") + static_cast<char>(a.byte); continue;
        case Op::Control: out += "C:" + std::to_string(a.byte); continue;
        case Op::CursorUp: out += "CUU"; break;
        case Op::CursorDown: out += "CUD"; break;
        case Op::CursorForward: out += "CUF"; break;
        case Op::CursorBack: out += "CUB"; break;
        case Op::CursorPosition: out += "CUP"; break;
        case Op::EraseDisplay: out += "ED"; break;
        case Op::EraseLine: out += "EL"; break;
        case Op::SetGraphics: out += "SGR"; break;
        case Op::SaveCursor: out += "SCP"; break;
        case Op::RestoreCursor: out += "RCP"; break;
        case Op::StatusReport: out += "DSR"; break;
        // An action with no name here shows as "?", so it fails the comparison rather than passing
        // unseen.
        default: out += "?"; break;
        }
        out += "(";
        // An empty list gives "()", which keeps an omitted parameter apart from a zero. An empty
        // one before a semicolon is stored as 0: ESC [ ; 5 H gives CUP(0,5).
        for (int i = 0; i < a.count; ++i) out += (i ? "," : "") + std::to_string(a.params[i]);
        out += ")";
    }
    return out;
}

// One row of the table: the label shown on failure, the bytes fed in, and the text that trace()
// must return for them.
struct ParseCase {
    const char* what;
    std::string in;
    std::string out;
};

// Literals are split where a letter A to F follows a hex escape, as in "\x1b" "cX", because the
// compiler would otherwise take the letter as another hex digit. The rows also fix the limits:
// 123456789 is clamped to 9999, and of nineteen parameters the first sixteen are kept.
TEST(AnsiParser, TurnsBytesIntoActions) {
    const ParseCase cases[] = {
        {"plain text", "ab", "P:a P:b"},
        {"controls", "\r\n\b\a\t\f", "C:13 C:10 C:8 C:7 C:9 C:12"},
        {"cursor position", "\x1b[12;34H", "CUP(12,34)"},
        {"f is position too", "\x1b[3;4f", "CUP(3,4)"},
        {"no parameters", "\x1b[H", "CUP()"},
        {"empty first parameter", "\x1b[;5H", "CUP(0,5)"},
        {"moves", "\x1b[A\x1b[2B\x1b[3C\x1b[4D", "CUU() CUD(2) CUF(3) CUB(4)"},
        {"erase", "\x1b[2J\x1b[K", "ED(2) EL()"},
        {"graphics", "\x1b[0;1;31;44m", "SGR(0,1,31,44)"},
        {"save and restore", "\x1b[s\x1b[u", "SCP() RCP()"},
        {"status report", "\x1b[6n", "DSR(6)"},
        {"modes ignored", "\x1b[?7h\x1b[=3l\x1b[7lX", "P:X"},
        {"unknown final ignored", "\x1b[5zQ", "P:Q"},
        {"ESC and a letter ignored",
         "\x1b"
         "cX",
         "P:X"},
        {"ESC ESC starts over", "\x1b\x1b[1A", "CUU(1)"},
        {"intermediate sequence ignored", "\x1b(BX", "P:X"},
        {"CSI intermediate ignored", "\x1b[1 qY", "P:Y"},
        {"control inside a sequence acts", "\x1b[5\bA", "C:8 CUU(5)"},
        {"CAN abandons",
         "\x1b[5\x18"
         "A",
         "P:A"},
        {"high byte abandons",
         "\x1b[5\xb0"
         "A",
         "P:A"},
        {"huge value clamped", "\x1b[123456789A", "CUU(9999)"},
        {"too many parameters capped", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19m",
         "SGR(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)"},
        {"high bytes print", "\xb3\xc4", "P:\xb3 P:\xc4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trace(c.in), c.out);
    }
}

// Without a limit, a host that sends parameters and no final byte would keep the parser inside a
// sequence for good, and the text after it would be lost. The same parser goes through both floods
// and must still read a normal sequence at the end.
TEST(AnsiParser, EndlessSequenceIsAbandonedAndTheParserRecovers) {
    Parser p;
    std::string seq = "\x1b[";
    for (int i = 0; i < 100000; ++i) seq += "1;";
    int long_inside = 0;
    for (unsigned char b : seq) {
        p.feed(b);
        // Counts the bytes in a row after which the parser is still inside a sequence. It drops to
        // zero once the parser gives up, so the limit below holds for each stretch and not for the
        // sum.
        long_inside = p.in_sequence() ? long_inside + 1 : 0;
        ASSERT_LE(long_inside, morvane::ansi::kMaxSequence + 2);  // ESC [ and the cap
    }
    p.feed('x');  // whatever state it is in, a final byte ends it
    for (int i = 0; i < 1000; ++i) {
        p.feed(0x1b);  // a run of ESCs is one over-long sequence, not an endless one
        long_inside = p.in_sequence() ? long_inside + 1 : 0;
        ASSERT_LE(long_inside, morvane::ansi::kMaxSequence + 2);
    }
    // trace() has a parser of its own; the loop below is what puts the flooded one to the test.
    EXPECT_EQ(trace("\x1b[2;3H"), "CUP(2,3)");
    Action a;
    // Each byte overwrites the action, so what remains is the one that the final H produced.
    for (unsigned char b : std::string("\x1b[7;8H")) a = p.feed(b);
    EXPECT_EQ(a.op, Op::CursorPosition);
    EXPECT_EQ(a.param(0, 1), 7);
    EXPECT_EQ(a.param(1, 1), 8);
}

// One row of the table: the attribute to start from, the parameters of a single graphics sequence,
// and the attribute that must result.
struct SgrCase {
    const char* what;
    std::uint8_t base;
    std::vector<int> params;
    std::uint8_t attr;
};

// In a PC attribute the low three bits are the foreground, bit 3 intensity, bits 4 to 6 the
// background and bit 7 blink. ANSI numbers red 1 and blue 4, the PC the other way round, so
// colours are translated: 33;44 is 3 on 4 in ANSI and 6 on 1 on the PC, 0x16. Bold red is 4 with
// the intensity bit 8, 0x0C.
TEST(AnsiRendition, MapsGraphicsOntoPcAttributes) {
    const SgrCase cases[] = {
        {"bold red", 0x07, {1, 31}, 0x0C},
        {"yellow on blue", 0x07, {33, 44}, 0x16},
        {"reverse", 0x07, {7}, 0x70},
        {"blink", 0x07, {5}, 0x87},
        {"conceal", 0x1F, {8}, 0x11},
        {"underline is blue", 0x07, {4}, 0x01},
        {"reset to base", 0x1E, {1, 31, 0}, 0x1E},
        {"no parameter resets", 0x1E, {}, 0x1E},
        {"reverse keeps intensity", 0x07, {1, 7}, 0x78},
        {"colour order", 0x00, {35, 46}, 0x35},
        {"unknown ignored", 0x07, {22, 99, 38}, 0x07},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        morvane::ansi::Rendition r(c.base);
        Action a;
        a.op = Op::SetGraphics;
        a.count = static_cast<int>(c.params.size());
        // The action is filled by hand, without the parser, so a failure here lies in the
        // rendition alone. An empty list leaves the count at 0, which must act as a reset.
        for (int i = 0; i < a.count; ++i) a.params[i] = c.params[i];
        r.apply(a);
        EXPECT_EQ(r.attr(), c.attr);
    }
}

// ---- direct video into the host area ---------------------------------------

constexpr int kTop = 2, kLeft = 10, kBottom = 6, kRight = 29;  // 5 x 20

// The screen filled with a marker, and a small host area in its middle.
class VideoTest : public ::testing::Test {
protected:
    // The order matters: the marker goes over the whole screen first, then the area and colour are
    // set, and cls() comes last so that it blanks the area alone and leaves the marker around it.
    void SetUp() override {
        pc::screen().fill(0, 0, 24, 79, pc::Cell{'.', 0x03});
        // Drops bells left over from before, so that the bell test can expect exactly one.
        pc::screen().take_bells();
        v_wndsz = WNDSZ{kTop, kLeft, kBottom, kRight};
        v_color = 0x07;
        v_ansi = 1;
        initvid();
        cls();
    }
    // Gives back the full 25 by 80 area. The colour and the ANSI switch can stay as they are,
    // since SetUp sets them again.
    void TearDown() override { v_wndsz = WNDSZ{0, 0, 24, 79}; }
    // Row r of the host area, trailing blanks cut.
    static std::string area_row(int r) {
        std::string s;
        for (int c = kLeft; c <= kRight; ++c) s += static_cast<char>(pc::screen().get(kTop + r, c).ch);
        // On a blank row the search returns npos, and npos + 1 wraps to 0, which gives an empty
        // string.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    // Rows and columns count from 0 inside the area here, while the cursor position sequence
    // counts from 1: ESC [ 1 ; 1 H is cell (0, 0).
    static pc::Cell cell(int r, int c) { return pc::screen().get(kTop + r, kLeft + c); }
    static int cur_row() { return pc::screen().cursor_row() - kTop; }
    static int cur_col() { return pc::screen().cursor_col() - kLeft; }
    // True when every cell outside the host area still holds the marker.
    static bool outside_untouched() {
        // The size is fixed at 25 by 80, so the screen must have that size when this is called.
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) {
                if (r >= kTop && r <= kBottom && c >= kLeft && c <= kRight) continue;
                // The comparison takes in the attribute as well as the character, so a colour that
                // leaks out of the area is caught too.
                if (!(pc::screen().get(r, c) == pc::Cell{'.', 0x03})) return false;
            }
        return true;
    }
};

// Rows left out at the end of the list are expected blank, and the cursor counts from 0.
struct ScreenCase {
    const char* what;
    std::string in;
    std::vector<std::string> rows;  // the area's rows, top first
    int row, col;                   // cursor inside the area
};

// "Moves clipped" goes to (1,1), up to row 0, right to column 19, down to row 3 and back to column
// 12, where the star lands and leaves the cursor at 13. A character in the last column moves the
// cursor on at once, so in the bottom-right cell it scrolls: X ends up in row 3 and "top" is gone.
TEST_F(VideoTest, WritesActAndStayInsideTheHostArea) {
    const ScreenCase cases[] = {
        {"text and newline", "AB\r\nC", {"AB", "C"}, 1, 1},
        {"LF keeps the column", "AB\nC", {"AB", "  C"}, 1, 3},
        {"position", "\x1b[3;5HX", {"", "", "    X"}, 2, 5},
        {"position defaults home", "ab\x1b[HX", {"Xb"}, 0, 1},
        {"position clipped", "\x1b[4;99HX\x1b[1;1H", {"", "", "", "                   X"}, 0, 0},
        {"moves clipped", "\x1b[2;2H\x1b[10A\x1b[50C\x1b[3B\x1b[7D*", {"", "", "", "            *"}, 3, 13},
        {"zero count moves one", "\x1b[3;3H\x1b[0A\x1b[0D*", {"", " *"}, 1, 2},
        {"backspace erases", "abc\b", {"ab"}, 0, 2},
        {"backspace stops at the edge", "a\r\b\bz", {"z"}, 0, 1},
        {"tab stops", "a\tb\t\t\tc", {"a       b          c"}, 1, 0},
        {"wrap at the right edge", "12345678901234567890AB", {"12345678901234567890", "AB"}, 1, 2},
        {"erase to end of line", "abcdef\x1b[4D\x1b[K", {"ab"}, 0, 2},
        {"erase whole line", "abcdef\x1b[2K", {""}, 0, 6},
        {"erase display from cursor", "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[J", {"aaa", "b"}, 1, 1},
        {"clear and home", "aaa\r\nbbb\x1b[2Jz", {"z"}, 0, 1},
        {"form feed clears", "aaa\fz", {"z"}, 0, 1},
        {"save and restore", "\x1b[2;3H\x1b[s\x1b[5;1H\x1b[uZ", {"", "  Z"}, 1, 3},
        {"status report shows nothing", "\x1b[6nk", {"k"}, 0, 1},
        {"scrolls at the bottom", "1\r\n2\r\n3\r\n4\r\n5\r\n6", {"2", "3", "4", "5", "6"}, 4, 1},
        {"bottom-right cell scrolls", "top\x1b[5;20HX", {"", "", "", "                   X"}, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one screen, so each starts from a blank area with the cursor at its top
        // left.
        cls();
        d_str(c.in.c_str());
        for (int r = 0; r <= kBottom - kTop; ++r)
            EXPECT_EQ(area_row(r), r < static_cast<int>(c.rows.size()) ? c.rows[r] : "") << "area row " << r;
        EXPECT_EQ(cur_row(), c.row);
        EXPECT_EQ(cur_col(), c.col);
        EXPECT_TRUE(outside_untouched());
        // A sequence left open would swallow the start of the next case.
        EXPECT_EQ(v_ansiseq, 0);
    }
}

// Red over 0x1F replaces the three foreground bits alone: 0x10 for the background, 8 for intensity
// and 4 for red make 0x1C.
TEST_F(VideoTest, GraphicsColourTheTextAndResetToTheProgramsColour) {
    v_color = 0x1F;
    d_str("a\x1b[31mb\x1b[0mc\x1b[1;33;44md");
    EXPECT_EQ(cell(0, 0).attr, 0x1F);
    EXPECT_EQ(cell(0, 1).attr, 0x1C) << "red keeps the base's intensity and background";
    EXPECT_EQ(cell(0, 2).attr, 0x1F);
    EXPECT_EQ(cell(0, 3).attr, 0x1E);
    // The new value becomes the base: bold gives 0x07 with bit 3, 0x0F, and nothing of the earlier
    // 0x1E remains.
    v_color = 0x07;  // the program sets a colour of its own
    d_str("\x1b[1me");
    EXPECT_EQ(cell(0, 4).attr, 0x0F);
    d_str("\x1b[2J");
    EXPECT_EQ(cell(0, 0).attr, 0x0F) << "clearing uses the colour in force";
}

// v_ansiseq must be nonzero from the ESC up to the byte before the final one, and zero after it.
// The parser's state has to outlive a call, since host data can break anywhere.
TEST_F(VideoTest, BellRingsAndSequencesSplitAcrossCallsWork) {
    d_ch('\a');
    EXPECT_EQ(pc::screen().take_bells(), 1);
    d_ch(0x1b);
    EXPECT_NE(v_ansiseq, 0);
    d_ch('[');
    d_ch('3');
    EXPECT_NE(v_ansiseq, 0);
    d_ch('C');
    EXPECT_EQ(v_ansiseq, 0);
    d_ch('x');
    EXPECT_EQ(area_row(0), "   x");
}

TEST_F(VideoTest, WithoutAnsiSequencesShowAsText) {
    v_ansi = 0;
    d_str("\x1b[2Jok");
    // The ESC itself takes no cell; the rest of the sequence appears as plain text.
    EXPECT_EQ(area_row(0), "[2Jok");
    EXPECT_EQ(v_ansiseq, 0);
}

TEST_F(VideoTest, AreaMovedUnderTheCursorKeepsWritesInside) {
    // Puts the cursor in the area's last cell, row 6 and column 29 of the screen. In the new area
    // row 6 is clipped to row 1, while column 29 still fits.
    d_str("\x1b[5;20H");
    v_wndsz = WNDSZ{0, 0, 1, 79};  // the program shrinks the host area
    d_str("Q");
    EXPECT_EQ(pc::screen().get(1, 29).ch, 'Q');
    EXPECT_EQ(pc::screen().cursor_row(), 1);
}

TEST_F(VideoTest, EndlessParametersAndBinaryNoiseStayInTheArea) {
    std::string endless = "\x1b[";
    for (int i = 0; i < 50000; ++i) endless += "9;";
    d_str(endless.c_str());
    EXPECT_TRUE(outside_untouched());

    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(12345);
    std::string noise(200000, '\0');
    for (auto& ch : noise) {
        ch = static_cast<char>(rng() & 0xFF);
        if (ch == 0) ch = 0x1b;  // d_str stops at a zero byte
    }
    d_str(noise.c_str());
    EXPECT_TRUE(outside_untouched());
    EXPECT_GE(cur_row(), 0);
    EXPECT_LE(cur_row(), kBottom - kTop);
    EXPECT_GE(cur_col(), 0);
    EXPECT_LE(cur_col(), kRight - kLeft);

    // The noise may end inside a sequence and in any colour, so CAN abandons what is open before
    // the reset and the clear.
    d_str("\x18\x1b[0m\x1b[2Jok");
    EXPECT_EQ(area_row(0), "ok");
    EXPECT_EQ(cur_col(), 2);
}

// What host text leaves behind: every cell of the screen, the cursor, the
// colour in force and whether a sequence is half taken.
struct VideoState {
    std::vector<pc::Cell> cells;
    int row, col, colour, in_sequence;
    // The default comparison covers each member, so a field added later is compared without
    // further work.
    bool operator==(const VideoState&) const = default;
};

VideoState video_state() {
    // The values follow the order of the members; the cells start empty and are filled row by row
    // below.
    VideoState st{{}, pc::screen().cursor_row(), pc::screen().cursor_col(), v_color, v_ansiseq};
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) st.cells.push_back(pc::screen().get(r, c));
    return st;
}

// The state after the pieces went through d_str (a piece at a time) or
// through d_ch (a byte at a time), from the same start.
VideoState after(const std::vector<std::string>& pieces, bool whole, int ansi) {
    pc::screen().fill(0, 0, 24, 79, pc::Cell{'.', 0x03});
    v_color = 0x07;
    // ANSI must be on here whatever the caller asked for, or the save sequence below would be
    // shown as text. The wanted mode is set only once the start state is complete.
    v_ansi = 1;
    initvid();
    d_str("\x1b[s");  // the saved position too
    cls();
    v_ansi = ansi;
    for (const auto& p : pieces) {
        if (whole) d_str(p.c_str());
        else
            for (unsigned char b : p) d_ch(b);
    }
    return video_state();
}

// Each piece is one d_str call, so a sequence can be cut between two of them.
struct RunCase {
    const char* what;
    std::vector<std::string> pieces;
    int ansi;
};

// Guards any handling of text in runs against the plain path: wrapping, scrolling and colour must
// come out the same. In "crosses the edge mid-row" the text starts at column 14, so six characters
// fill row 2, fourteen go on to row 3 and "xyz" follows there.
TEST_F(VideoTest, TextRunsLeaveWhatTheSameBytesOneByOneLeave) {
    const std::string row(20, 'r');  // one full row of the area
    const RunCase cases[] = {
        {"ends on the last column", {"ab\r\n" + row}, 1},
        {"fills the bottom row and scrolls", {"\x1b[5;1H" + row}, 1},
        {"crosses the edge mid-row", {"\x1b[3;15H" + row + "xyz"}, 1},
        {"many rows and scrolls at once", {"\x1b[4;7H" + row + row + row + row + row + row + row + "!"}, 1},
        {"runs between sequences", {"ab\x1b[1;31mcd\x1b[0m" + row + "\x1b[2;3Hef\x1b[Kgh"}, 1},
        {"a sequence split between texts", {"ab\x1b[", "1;3", "2mcd" + row, "\x1b", "[3Cz"}, 1},
        {"high bytes and DEL", {"\xb3\xc4\x7f\xdb" + row + "\x7f\x7fq"}, 1},
        {"controls inside a run", {"ab\tc\bd\ae" + row + "\r\nf"}, 1},
        {"the program's colour changes", {"ab", "\x1b[33m", "cd"}, 1},
        {"without ANSI", {"\x1b[2Jab\x7f" + row + "\x1b[1m"}, 0},
        {"ANSI off in mid-sequence", {"\x1b[3", "1mab" + row}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The state is a copy, so the second pass may overwrite the screen before the two are
        // compared.
        const VideoState runs = after(c.pieces, true, c.ansi);
        EXPECT_TRUE(runs == after(c.pieces, false, c.ansi));
        // Looks at the screen of the second pass; the equal states above make it hold for the
        // first as well.
        EXPECT_TRUE(outside_untouched());
    }
}

TEST_F(VideoTest, RandomHostTextLeavesWhatTheSameBytesOneByOneLeave) {
    // Mostly text, with controls, sequences and their pieces among it.
    const char* const tokens[] = {"a",
                                  "Z",
                                  "0",
                                  "9",
                                  " ",
                                  ";",
                                  "[",
                                  "\x7f",
                                  "\xb3",
                                  "\xff",
                                  "\r",
                                  "\n",
                                  "\b",
                                  "\t",
                                  "\f",
                                  "\a",
                                  "\x18",
                                  "\x1b",
                                  "\x1b[",
                                  "\x1b[1;33m",
                                  "\x1b[0m",
                                  "\x1b[5;18H",
                                  "\x1b[K",
                                  "\x1b[2J",
                                  "\x1b[3A",
                                  "\x1b[s",
                                  "\x1b[u",
                                  "\x1b[?7h",
                                  "hello, world ",
                                  "-rw-r--r--   1 ftp      ftp     "};
    std::mt19937 rng(20240611);
    for (int round = 0; round < 200; ++round) {
        // One to four pieces of up to 59 tokens each. A piece may be empty, and sequences may be
        // cut between pieces.
        std::vector<std::string> pieces(1 + rng() % 4);
        for (auto& p : pieces)
            for (int n = static_cast<int>(rng() % 60); n > 0; --n) p += tokens[rng() % std::size(tokens)];
        // Every fifth round, 40 of the 200, runs with ANSI off.
        const int ansi = round % 5 == 4 ? 0 : 1;
        const VideoState runs = after(pieces, true, ansi);
        // Stops at the first difference; with the fixed seed the round number is enough to find it
        // again.
        ASSERT_TRUE(runs == after(pieces, false, ansi)) << "round " << round;
    }
    EXPECT_TRUE(outside_untouched());
}

TEST_F(VideoTest, AScreenOfAnotherSizeMovesTheAreaWithIt) {
    struct Size {
        // Puts the size back however the test ends, since the other tests count on 25 by 80.
        ~Size() { pc::screen().resize(25, 80); }
    } back_to_80x25;
    v_wndsz = WNDSZ{0, 0, 24, 79};
    d_str("\x1b[25;80H");
    // The cursor was at (24,79) and is clipped to (9,39). The "a" written there scrolls the area
    // at once, which moves it to row 8, and "b" starts the new bottom row.
    pc::screen().resize(10, 40);  // the area now ends at the screen's edge
    d_str("ab");
    EXPECT_EQ(pc::screen().get(8, 39).ch, 'a') << "written in the screen's last cell, then scrolled";
    EXPECT_EQ(pc::screen().get(9, 39).ch, ' ');
    EXPECT_EQ(pc::screen().get(9, 0).ch, 'b');
    // v_wndsz isn't set again: the area is cut to the screen's size for as long as the screen is
    // small, and is whole again afterwards.
    pc::screen().resize(25, 80);
    d_str("\x1b[25;80Hc");
    EXPECT_EQ(pc::screen().get(23, 79).ch, 'c') << "the whole area again, scrolled once";
}

// The texts are written straight to the screen, inside the pushed rectangle, so each pop must
// bring back what was there at its own push, the last one first.
TEST_F(VideoTest, PushedScreensNestAndRestore) {
    pc::screen().put_text(0, 0, "outer", 0x07);
    pushscrn(0, 0, 1, 10);
    pc::screen().put_text(0, 0, "inner", 0x07);
    pushscrn(0, 0, 1, 10);
    pc::screen().put_text(0, 0, "XXXXX", 0x07);
    popscrn();
    EXPECT_EQ(pc::screen().row_bytes(0).substr(0, 5), "inner");
    popscrn();
    EXPECT_EQ(pc::screen().row_bytes(0).substr(0, 5), "outer");
    popscrn();  // one too many: nothing happens
    EXPECT_EQ(pc::screen().row_bytes(0).substr(0, 5), "outer");
}

// Nothing is written between the pushes, so whichever of them were kept hold "base". As many pops
// as pushes must end there, with "gone" wiped out.
TEST_F(VideoTest, PushesBeyondTheStackDepthStayBalanced) {
    pc::screen().put_text(0, 0, "base", 0x07);
    for (int i = 0; i < 40; ++i) pushscrn(0, 0, 1, 10);
    pc::screen().put_text(0, 0, "gone", 0x07);
    for (int i = 0; i < 40; ++i) popscrn();
    EXPECT_EQ(pc::screen().row_bytes(0).substr(0, 4), "base");
}

// The closing nullptr is what ends the list, so each call needs it. The old content of the buffer
// doesn't count unless the buffer is passed as a text too, and then it must be read before it is
// overwritten.
TEST(Strsum, JoinsTextsUpToNull) {
    char buf[64] = "junk";
    EXPECT_STREQ(strsum(buf, "MORVANE", ".", "LOG", nullptr), "MORVANE.LOG");
    EXPECT_STREQ(strsum(buf, buf, "!", nullptr), "MORVANE.LOG!") << "appending to itself";
    EXPECT_STREQ(strsum(buf, nullptr), "");
}

}  // namespace
