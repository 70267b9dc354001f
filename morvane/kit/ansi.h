// The ANSI.SYS interpreter: bytes in, actions out. It holds no descriptor
// and no clock, and its memory is fixed: parameters and their count are
// capped, and a sequence longer than kMaxSequence bytes is abandoned.
#pragma once

#include <cstdint>

namespace morvane::ansi {

inline constexpr int kMaxParams = 16;        // parameters kept per sequence
inline constexpr int kMaxParamValue = 9999;  // larger values are clamped
inline constexpr int kMaxSequence = 64;      // bytes after ESC before giving up

// What one byte asks of the screen.
enum class Op : std::uint8_t {
    None,            // nothing (inside a sequence, or an ignored sequence)
    Print,           // show `byte`
    Control,         // act on the C0 control `byte` (CR, LF, BS, BEL, ...)
    CursorUp,        // CSI n A     (count in param(0, 1))
    CursorDown,      // CSI n B
    CursorForward,   // CSI n C
    CursorBack,      // CSI n D
    CursorPosition,  // CSI row ; col H or f (1-based, defaults 1)
    EraseDisplay,    // CSI n J     (0 to end, 1 to cursor, 2 all)
    EraseLine,       // CSI n K     (0 to end, 1 to cursor, 2 all)
    SetGraphics,     // CSI n ; ... m
    SaveCursor,      // CSI s
    RestoreCursor,   // CSI u
    StatusReport,    // CSI n n     (6: cursor position report asked for)
};

struct Action {
    Op op = Op::None;
    std::uint8_t byte = 0;  // for Print and Control, and the final byte
    int count = 0;          // number of parameters given
    int params[kMaxParams] = {};
    // Parameter i, or `def` when it was not given or given as 0.
    int param(int i, int def) const { return (i < count && params[i] > 0) ? params[i] : def; }
};

// The interpreter's state machine.
class Parser {
public:
    // Takes one byte; what it asks for (Op::None while a sequence runs).
    Action feed(std::uint8_t byte);
    // Takes one byte as feed does; true when it asks for something, which
    // is then in `out` (for Print and Control only its op and byte are
    // set). Otherwise `out` is left as it was, but for the final byte of
    // a sequence not acted on, which goes in its byte.
    bool take(std::uint8_t byte, Action& out);
    // True while an escape sequence is being taken in.
    bool in_sequence() const { return state_ != State::Ground; }
    void reset();

    enum class State : std::uint8_t { Ground, Escape, EscInter, CsiEntry, CsiParam, CsiIgnore };
    State state() const { return state_; }

private:
    bool dispatch(std::uint8_t final_byte, Action& out);
    State state_ = State::Ground;
    int length_ = 0;
    int count_ = 0;
    int params_[kMaxParams] = {};
};

// The graphic rendition in force, turned into a PC attribute byte.
// `base` is the attribute the host text starts with (SGR 0 returns to it).
class Rendition {
public:
    constexpr explicit Rendition(std::uint8_t base = 0x07) { reset(base); }
    // Starts over from the attribute host text begins with.
    constexpr void reset(std::uint8_t base) {
        base_ = base;
        fg_ = base & 0x07;
        bg_ = (base >> 4) & 0x07;
        bold_ = (base & 0x08) != 0;
        blink_ = (base & 0x80) != 0;
        reverse_ = conceal_ = false;
    }
    // Applies the parameters of one SGR sequence (none given means 0).
    void apply(const Action& sgr);
    std::uint8_t attr() const;
    std::uint8_t base() const { return base_; }

private:
    std::uint8_t base_ = 0x07;
    std::uint8_t fg_ = 7, bg_ = 0;  // PC colour numbers 0..7
    bool bold_ = false, blink_ = false, reverse_ = false, conceal_ = false;
};

// The PC colour number (blue = 1, red = 4) of ANSI colour n (red = 1, blue = 4).
std::uint8_t pc_colour(int ansi_colour);

}  // namespace morvane::ansi
