// The ANSI.SYS interpreter's state table and the SGR-to-attribute mapping.
#include "morvane/kit/ansi.h"

namespace morvane::ansi {

namespace {

// Classes of input bytes, the columns of the state table.
enum Class : std::uint8_t {
    kCtrl,     // C0 controls other than ESC, CAN and SUB
    kEsc,      // 0x1B
    kCancel,   // CAN 0x18, SUB 0x1A: abandon a sequence
    kInter,    // 0x20-0x2F intermediate bytes
    kDigit,    // 0-9
    kSemi,     // ;
    kPrivate,  // : < = > ? (private markers: the sequence is ignored)
    kBracket,  // [
    kFinal,    // 0x40-0x7E other than [
    kDel,      // 0x7F
    kHigh,     // 0x80-0xFF
    kClasses
};

// The class of a byte, worked out.
constexpr Class class_of(std::uint8_t b) {
    if (b == 0x1B) return kEsc;
    if (b == 0x18 || b == 0x1A) return kCancel;
    if (b < 0x20) return kCtrl;
    if (b < 0x30) return kInter;
    if (b <= '9') return kDigit;
    if (b == ';') return kSemi;
    if (b < 0x40) return kPrivate;
    if (b == '[') return kBracket;
    if (b < 0x7F) return kFinal;
    if (b == 0x7F) return kDel;
    return kHigh;
}

// The class of every byte, looked up.
struct ClassTable {
    Class of[256];
    constexpr ClassTable() : of() {
        for (int b = 0; b < 256; ++b) of[b] = class_of(static_cast<std::uint8_t>(b));
    }
};
constexpr ClassTable kClassOf;

inline Class classify(std::uint8_t b) { return kClassOf.of[b]; }

// What a transition does.
enum Act : std::uint8_t {
    aNone,      // consume silently
    aPrint,     // ground: show the byte
    aExec,      // act on a control, staying in the sequence
    aStart,     // ESC: begin a new sequence
    aCsi,       // ESC [: parameters follow
    aDigit,     // add a digit to the current parameter
    aSemi,      // next parameter
    aDispatch,  // final byte of a CSI sequence
    aAbort,     // abandon the sequence, drop the byte
};

using S = Parser::State;
struct Step {
    Act act;
    S next;
};

// The state table: one row per state, one column per byte class (named
// beside each cell), each cell the action and the next state.
constexpr Step kTable[6][kClasses] = {
    // Ground
    {{aExec, S::Ground},    // Ctrl
     {aStart, S::Escape},   // Esc
     {aExec, S::Ground},    // Cancel
     {aPrint, S::Ground},   // Inter
     {aPrint, S::Ground},   // Digit
     {aPrint, S::Ground},   // Semi
     {aPrint, S::Ground},   // Private
     {aPrint, S::Ground},   // Bracket
     {aPrint, S::Ground},   // Final
     {aNone, S::Ground},    // Del
     {aPrint, S::Ground}},  // High
    // Escape: ESC seen
    {{aExec, S::Escape},    // Ctrl
     {aStart, S::Escape},   // Esc
     {aAbort, S::Ground},   // Cancel
     {aNone, S::EscInter},  // Inter
     {aNone, S::Ground},    // Digit
     {aNone, S::Ground},    // Semi
     {aNone, S::Ground},    // Private
     {aCsi, S::CsiEntry},   // Bracket
     {aNone, S::Ground},    // Final
     {aNone, S::Escape},    // Del
     {aAbort, S::Ground}},  // High
    // EscInter: ESC and intermediates, waiting for the final byte
    {{aExec, S::EscInter},  // Ctrl
     {aStart, S::Escape},   // Esc
     {aAbort, S::Ground},   // Cancel
     {aNone, S::EscInter},  // Inter
     {aNone, S::Ground},    // Digit
     {aNone, S::Ground},    // Semi
     {aNone, S::Ground},    // Private
     {aNone, S::Ground},    // Bracket
     {aNone, S::Ground},    // Final
     {aNone, S::EscInter},  // Del
     {aAbort, S::Ground}},  // High
    // CsiEntry: ESC [ seen, no parameter byte yet
    {{aExec, S::CsiEntry},    // Ctrl
     {aStart, S::Escape},     // Esc
     {aAbort, S::Ground},     // Cancel
     {aNone, S::CsiIgnore},   // Inter
     {aDigit, S::CsiParam},   // Digit
     {aSemi, S::CsiParam},    // Semi
     {aNone, S::CsiIgnore},   // Private
     {aDispatch, S::Ground},  // Bracket
     {aDispatch, S::Ground},  // Final
     {aNone, S::CsiEntry},    // Del
     {aAbort, S::Ground}},    // High
    // CsiParam: taking in parameters
    {{aExec, S::CsiParam},    // Ctrl
     {aStart, S::Escape},     // Esc
     {aAbort, S::Ground},     // Cancel
     {aNone, S::CsiIgnore},   // Inter
     {aDigit, S::CsiParam},   // Digit
     {aSemi, S::CsiParam},    // Semi
     {aNone, S::CsiIgnore},   // Private
     {aDispatch, S::Ground},  // Bracket
     {aDispatch, S::Ground},  // Final
     {aNone, S::CsiParam},    // Del
     {aAbort, S::Ground}},    // High
    // CsiIgnore: a sequence we do not act on, up to its final byte
    {{aExec, S::CsiIgnore},  // Ctrl
     {aStart, S::Escape},    // Esc
     {aAbort, S::Ground},    // Cancel
     {aNone, S::CsiIgnore},  // Inter
     {aNone, S::CsiIgnore},  // Digit
     {aNone, S::CsiIgnore},  // Semi
     {aNone, S::CsiIgnore},  // Private
     {aNone, S::Ground},     // Bracket
     {aNone, S::Ground},     // Final
     {aNone, S::CsiIgnore},  // Del
     {aAbort, S::Ground}},   // High
};

// The CSI final bytes acted on; every other final byte is ignored.
struct FinalEntry {
    std::uint8_t final_byte;
    Op op;
};
constexpr FinalEntry kFinals[] = {
    {'A', Op::CursorUp},       {'B', Op::CursorDown},     {'C', Op::CursorForward}, {'D', Op::CursorBack},
    {'H', Op::CursorPosition}, {'f', Op::CursorPosition}, {'J', Op::EraseDisplay},  {'K', Op::EraseLine},
    {'m', Op::SetGraphics},    {'s', Op::SaveCursor},     {'u', Op::RestoreCursor}, {'n', Op::StatusReport},
};

// The op of every final byte (Op::None for those ignored), looked up.
struct FinalTable {
    Op of[256];
    constexpr FinalTable() : of() {
        for (const auto& f : kFinals) of[f.final_byte] = f.op;
    }
};
constexpr FinalTable kFinalOp;

// ANSI colour order (black red green yellow blue magenta cyan white) to PC.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// Back to the ground state with no parameters.
void Parser::reset() {
    state_ = State::Ground;
    length_ = 0;
    count_ = 0;
}

// Takes one byte through the state table.
Action Parser::feed(std::uint8_t byte) {
    Action out;
    take(byte, out);
    return out;
}

// Takes one byte through the state table, filling `out` only when the
// byte asks for something.
bool Parser::take(std::uint8_t byte, Action& out) {
    const Step step = kTable[static_cast<int>(state_)][classify(byte)];
    if (state_ != State::Ground && ++length_ > kMaxSequence) {
        reset();
        return false;
    }
    state_ = step.next;
    bool asks = false;
    switch (step.act) {
    case aNone: break;
    case aPrint:
        out.op = Op::Print;
        out.byte = byte;
        asks = true;
        break;
    case aExec:
        out.op = Op::Control;
        out.byte = byte;
        asks = true;
        break;
    case aStart:  // the length limit counts from the first ESC of a run
    case aCsi:
        count_ = 0;
        params_[0] = 0;
        break;
    case aDigit:
        if (count_ == 0) count_ = 1;
        if (count_ <= kMaxParams) {
            int& v = params_[count_ - 1];
            v = v * 10 + (byte - '0');
            if (v > kMaxParamValue) v = kMaxParamValue;
        }
        break;
    case aSemi:
        if (count_ == 0) count_ = 1;  // an empty first parameter
        if (count_ < kMaxParams) params_[count_] = 0;
        if (count_ <= kMaxParams) ++count_;
        break;
    case aDispatch: asks = dispatch(byte, out); break;
    case aAbort: length_ = 0; break;
    }
    if (state_ == State::Ground) length_ = 0;
    return asks;
}

// Turns a complete CSI sequence into its action, when it is one acted on
// (the final byte is kept either way).
bool Parser::dispatch(std::uint8_t final_byte, Action& out) {
    const Op op = kFinalOp.of[final_byte];
    out.byte = final_byte;
    if (op == Op::None) return false;
    out.op = op;
    out.count = count_ > kMaxParams ? kMaxParams : count_;
    for (int i = 0; i < out.count; ++i) out.params[i] = params_[i];
    return true;
}

// The PC colour number of an ANSI colour number.
std::uint8_t pc_colour(int ansi_colour) { return kAnsiToPc[ansi_colour & 7]; }

// Applies SGR parameters in order; unknown ones are ignored.
void Rendition::apply(const Action& sgr) {
    const int n = sgr.count == 0 ? 1 : sgr.count;
    for (int i = 0; i < n; ++i) {
        const int p = i < sgr.count ? sgr.params[i] : 0;
        if (p == 0) reset(base_);
        else if (p == 1) bold_ = true;
        else if (p == 4) fg_ = 1;  // what a monochrome adapter underlines
        else if (p == 5) blink_ = true;
        else if (p == 7) reverse_ = true;
        else if (p == 8) conceal_ = true;
        else if (p >= 30 && p <= 37) fg_ = pc_colour(p - 30);
        else if (p >= 40 && p <= 47) bg_ = pc_colour(p - 40);
    }
}

// The attribute byte of the rendition in force.
std::uint8_t Rendition::attr() const {
    std::uint8_t fg = reverse_ ? bg_ : fg_;
    std::uint8_t bg = reverse_ ? fg_ : bg_;
    if (conceal_) fg = bg;
    std::uint8_t a = static_cast<std::uint8_t>((bg << 4) | fg);
    if (bold_ && !conceal_) a |= 0x08;
    if (blink_) a |= 0x80;
    return a;
}

}  // namespace morvane::ansi
