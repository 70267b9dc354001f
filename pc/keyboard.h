// The keyboard: terminal input turned into 16-bit BIOS key codes.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/event_loop.h"
#include "pc/signals.h"

namespace pc {

// BIOS key codes: scan code in the high byte, character in the low byte.
namespace key {
inline constexpr std::uint16_t Esc = 0x011B, Enter = 0x1C0D, Tab = 0x0F09, ShiftTab = 0x0F00, Backspace = 0x0E08,
                               F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00, F6 = 0x4000,
                               F7 = 0x4100, F8 = 0x4200, F9 = 0x4300, F10 = 0x4400, Home = 0x4700, Up = 0x4800,
                               PgUp = 0x4900, Left = 0x4B00, Right = 0x4D00, End = 0x4F00, Down = 0x5000, PgDn = 0x5100,
                               Ins = 0x5200, Del = 0x5300, CtrlLeft = 0x7300, CtrlRight = 0x7400, CtrlPgDn = 0x7600,
                               CtrlPgUp = 0x8400, CtrlHome = 0x7700, CtrlEnd = 0x7500, AltX = 0x2D00, AltH = 0x2300,
                               AltT = 0x1400, AltQ = 0x1000, KeypadPlus = 0x4E2B, KeypadMinus = 0x4A2D;
}  // namespace key

// Keys some terminals cannot send, and what stands in for them. Each
// stand-in is Esc (or Alt) and a key that neither program gives a meaning
// of its own; the README lists them.
//   keypad plus        Alt-+   (a terminal in keypad application mode sends
//                               ESC O k, the Linux console ESC O l; others a
//                               plain '+', which stays a '+')
//   Shift-Tab          Alt-Tab (ESC Tab: what the Linux console sends for it)
//   F1 .. F10          Alt-1 .. Alt-9, Alt-0 (for desktops that take F1, F10)
//   Ctrl-PgUp/PgDn     Alt-, / Alt-.  (also shifted: Alt-< / Alt->)
//   Ctrl-Left/Right    Alt-B / Alt-F  (word left and right, as in readline)
// ESC followed at once by a key that has no Alt meaning (anything but a
// letter, a digit, '-', '=' or a stand-in) is Esc and then that key.

// The BIOS code of an Alt-letter (0 when `letter` is not a letter or digit).
std::uint16_t alt_key(char letter);
// The BIOS code of a plain character byte (scan code and character).
std::uint16_t char_key(std::uint8_t ch);

// Pure decoder of terminal input bytes (xterm/VT sequences, ESC-prefixed
// Alt keys). It is given the time, so a lone ESC is decided by a timeout
// without any sleep: ESC followed by nothing within kEscWait is Esc.
class KeyDecoder {
public:
    static constexpr Millis kEscWait = 50;  // real milliseconds
    void feed(std::string_view bytes, Millis now);
    // The next decoded key, if one is complete at time `now`.
    std::optional<std::uint16_t> next(Millis now);
    // When a pending ESC will be decided, if one is pending.
    std::optional<Millis> deadline() const {
        if (!esc_pending()) return std::nullopt;
        return esc_since_ + kEscWait;
    }
    // Teaches the decoder a sequence this terminal sends for a key (from
    // its terminfo entry), taking precedence over the built-in forms. Only
    // complete "ESC [ ... final" and "ESC O final" sequences are taken;
    // false for anything else or when the table is full. A key of 0 makes
    // the sequence one that is no key (dropped).
    bool add_sequence(std::string_view sequence, std::uint16_t key);

    // Longest escape sequence kept; longer ones are skipped to their end.
    static constexpr std::size_t kMaxSequence = 32;
    // Most keys held undelivered; further keys are dropped, as a full
    // BIOS buffer drops them.
    static constexpr std::size_t kMaxKeys = 4096;
    // Most sequences taught with add_sequence.
    static constexpr std::size_t kMaxTaught = 64;

private:
    void take(std::uint8_t b, Millis now);
    void take_escape(std::uint8_t b, Millis now);
    void take_utf8(std::uint8_t b, Millis now);
    void decide_escape();
    void finish_sequence(std::uint8_t final);
    void emit(std::uint16_t key);
    bool esc_pending() const { return !pending_.empty() && pending_[0] == 0x1B; }

    std::string pending_;  // an incomplete escape or UTF-8 sequence
    std::size_t utf8_need_ = 0;
    bool skipping_ = false;  // inside an over-long sequence
    std::deque<std::uint16_t> keys_;
    Millis esc_since_ = 0;
    std::vector<std::pair<std::string, std::uint16_t>> taught_;
};

// The keyboard of a program: reads the terminal's input descriptor (or
// nothing when headless) through a KeyDecoder, and holds a queue of keys.
// It reads only what poll() reports waiting and never sets O_NONBLOCK,
// because the terminal's open file is shared with the shell and with
// child programs that are lent the terminal.
class Keyboard {
public:
    // fd: the terminal input, or -1 for none.
    explicit Keyboard(int fd = -1) : fd_(fd) {}
    // True when a key is waiting; reads what the terminal has, never blocks.
    // So that a loop asking on every pass stays cheap, the terminal is
    // looked at after every wait of the event loop and otherwise once per
    // coarse clock step (a few milliseconds). A recorded termination signal
    // is acted on (EventLoop::check_signals), so a busy loop that asks for
    // keys still ends on one.
    bool kbhit() {
        // Nothing to do while no signal is recorded, no key held, no Esc
        // being decided and neither a wait nor a clock step came since
        // the last look.
        if (!signal_pending() && queue_.empty() && !decoder_.deadline() && loop().waits() == seen_waits_ &&
            coarse_real_ms() == seen_coarse_)
            return false;
        return look();
    }
    // Takes the next key; blocks in the event loop until one comes when
    // none is waiting. Returns 0 only when no key can ever come: the
    // terminal has gone (its read failed), or there is no input descriptor
    // and the clock refuses to wait for ever (a test clock).
    std::uint16_t getkey();
    // Teaches the decoder a sequence of this terminal (KeyDecoder::add_sequence).
    bool teach(std::string_view sequence, std::uint16_t key) { return decoder_.add_sequence(sequence, key); }
    // Takes in what was typed while a child program had the terminal:
    // those keys wait in the queue as any other, and last_key_typed_away()
    // tells them apart as they are taken.
    void take_typed_away();
    // True when the key getkey() returned last was typed while a child had
    // the terminal.
    bool last_key_typed_away() const { return last_away_; }
    // Puts a key at the end of the queue (tests, and keys from other sources).
    void push(std::uint16_t key) { queue_.push_back(key); }
    // The input descriptor to poll on, or -1.
    int fd() const { return fd_; }
    // Whether the terminal's read failed or ended, so that no key comes from it any more.
    bool gone() const { return gone_; }
    void set_fd(int fd) {
        fd_ = fd;
        gone_ = false;
    }
    // The real-time deadline by which kbhit() must be asked again to decide
    // a pending ESC, if any.
    std::optional<Millis> deadline() const { return decoder_.deadline(); }

    // Most keys read ahead of the program; the rest wait in the terminal.
    static constexpr std::size_t kMaxQueue = 64;

private:
    bool look();
    void pump();
    int fd_;
    bool gone_ = false;  // the terminal's read failed: no key comes from it any more
    std::uint64_t seen_waits_ = ~std::uint64_t{0};
    Millis seen_coarse_ = -1;
    KeyDecoder decoder_;
    std::deque<std::uint16_t> queue_;
    std::size_t away_ = 0;    // keys at the queue's front typed while a child had the terminal
    bool last_away_ = false;  // the key taken last was one of them
};

// The program's keyboard (headless until the renderer starts one).
Keyboard& keyboard();

}  // namespace pc
