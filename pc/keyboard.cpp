// The keyboard: xterm/VT/tmux input bytes turned into BIOS key codes.
#include "pc/keyboard.h"

#include <array>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "pc/event_loop.h"
#include "pc/screen.h"

namespace pc {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// PC scan codes of the printable ASCII characters 0x20..0x7E (US layout).
constexpr std::array<std::uint8_t, 95> kScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

// A key without a character, in its plain, shifted, Ctrl and Alt forms.
struct Special {
    std::uint16_t plain, shift, ctrl, alt;
};

// The cursor and paging keys and F1..F12, in the BIOS's codes.
enum SpecialIndex {
    kUp,
    kDown,
    kRight,
    kLeft,
    kHome,
    kEnd,
    kPgUp,
    kPgDn,
    kIns,
    kDel,
    kF1,
    kF2,
    kF3,
    kF4,
    kF5,
    kF6,
    kF7,
    kF8,
    kF9,
    kF10,
    kF11,
    kF12,
    kNone
};
constexpr Special kSpecial[] = {
    {0x4800, 0x4800, 0x8D00, 0x9800},                                    // Up
    {0x5000, 0x5000, 0x9100, 0xA000},                                    // Down
    {0x4D00, 0x4D00, 0x7400, 0x9D00},                                    // Right
    {0x4B00, 0x4B00, 0x7300, 0x9B00},                                    // Left
    {0x4700, 0x4700, 0x7700, 0x9700},                                    // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},                                    // End
    {0x4900, 0x4900, 0x8400, 0x9900},                                    // PgUp
    {0x5100, 0x5100, 0x7600, 0xA100},                                    // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200},                                    // Ins
    {0x5300, 0x5300, 0x9300, 0xA300},                                    // Del
    {0x3B00, 0x5400, 0x5E00, 0x6800}, {0x3C00, 0x5500, 0x5F00, 0x6900},  // F1 F2
    {0x3D00, 0x5600, 0x6000, 0x6A00}, {0x3E00, 0x5700, 0x6100, 0x6B00},  // F3 F4
    {0x3F00, 0x5800, 0x6200, 0x6C00}, {0x4000, 0x5900, 0x6300, 0x6D00},  // F5 F6
    {0x4100, 0x5A00, 0x6400, 0x6E00}, {0x4200, 0x5B00, 0x6500, 0x6F00},  // F7 F8
    {0x4300, 0x5C00, 0x6600, 0x7000}, {0x4400, 0x5D00, 0x6700, 0x7100},  // F9 F10
    {0x8500, 0x8700, 0x8900, 0x8B00}, {0x8600, 0x8800, 0x8A00, 0x8C00},  // F11 F12
};

// The code of a special key under an xterm modifier parameter
// (1 none, then 1 + shift 1 / alt 2 / ctrl 4); Ctrl wins over Alt over Shift.
std::uint16_t special(SpecialIndex k, int modifier) {
    const Special& s = kSpecial[k];
    int bits = modifier > 1 ? modifier - 1 : 0;
    if (bits & 4) return s.ctrl;
    if (bits & 2) return s.alt;
    if (bits & 1) return s.shift;
    return s.plain;
}

// The special key of a CSI or SS3 sequence's final letter (A..D, H, F, P..S).
SpecialIndex letter_key(std::uint8_t final) {
    switch (final) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF2;
    case 'R': return kF3;
    case 'S': return kF4;
    default: return kNone;
    }
}

// The special key of "CSI n ~" (VT220 and xterm numbering).
SpecialIndex tilde_key(int n) {
    switch (n) {
    case 1:
    case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4:
    case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: return kF1;
    case 12: return kF2;
    case 13: return kF3;
    case 14: return kF4;
    case 15: return kF5;
    case 17: return kF6;
    case 18: return kF7;
    case 19: return kF8;
    case 20: return kF9;
    case 21: return kF10;
    case 23: return kF11;
    case 24: return kF12;
    default: return kNone;
    }
}

// Keypad keys in application mode ("SS3 x"), as the PC keypad gives them.
std::uint16_t keypad_key(std::uint8_t final) {
    switch (final) {
    case 'M': return key::Enter;
    case 'k': return key::KeypadPlus;
    case 'l': return key::KeypadPlus;  // the Linux console's keypad plus
    case 'm': return key::KeypadMinus;
    case 'j': return 0x372A;  // *
    case 'o': return 0x352F;  // /
    case 'n': return 0x532E;  // .
    case 'X': return 0x0D3D;  // =
    case 'p': return 0x5230;
    case 'q': return 0x4F31;
    case 'r': return 0x5032;
    case 's': return 0x5133;
    case 't': return 0x4B34;
    case 'u': return 0x4C35;
    case 'v': return 0x4D36;
    case 'w': return 0x4737;
    case 'x': return 0x4838;
    case 'y': return 0x4939;
    case 'a': return kSpecial[kUp].ctrl;  // rxvt's Ctrl-arrows
    case 'b': return kSpecial[kDown].ctrl;
    case 'c': return kSpecial[kRight].ctrl;
    case 'd': return kSpecial[kLeft].ctrl;
    default: return 0;
    }
}

// Splits "n;m" parameters; a missing or empty one counts as 1.
void parse_params(std::string_view p, int out[2]) {
    out[0] = out[1] = 1;
    int idx = 0, value = 0;
    bool any = false;
    for (char c : p) {
        if (c == ';') {
            if (idx < 2) out[idx] = any ? value : 1;
            ++idx;
            value = 0;
            any = false;
        } else if (c >= '0' && c <= '9') {
            if (value < 10000) value = value * 10 + (c - '0');
            any = true;
        }
    }
    if (idx < 2) out[idx] = any ? value : 1;
}

// The key of a complete CSI sequence (body between "ESC [" and the final),
// or 0 for sequences that are not keys (focus, mouse, replies).
std::uint16_t csi_key(std::string_view body, std::uint8_t final) {
    if (!body.empty() && (body[0] == '?' || body[0] == '<' || body[0] == '>' || body[0] == '=')) return 0;
    if (body == "[") {  // Linux console: ESC [ [ A .. ESC [ [ E are F1..F5
        if (final >= 'A' && final <= 'E') return kSpecial[kF1 + (final - 'A')].plain;
        return 0;
    }
    int p[2];
    parse_params(body, p);
    if (final == 'Z') return key::ShiftTab;
    if (final == '~' || final == '^' || final == '$' || final == '@') {
        SpecialIndex k = tilde_key(p[0]);
        if (k == kNone) return 0;
        int mod = p[1];
        if (final == '^') mod = 5;
        if (final == '$') mod = 2;
        if (final == '@') mod = 6;
        return special(k, mod);
    }
    SpecialIndex k = letter_key(final);
    return k == kNone ? 0 : special(k, p[1]);
}

// The key of a character typed after ESC: an Alt letter, one of the BIOS's
// other Alt keys, or a stand-in; 0 when ESC and the character are two keys.
std::uint16_t alt_char_key(std::uint8_t c) {
    switch (c) {
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return kSpecial[kF1 + (c - '1')].plain;  // stands in for F1..F9
    case '0': return key::F10;
    case '+': return key::KeypadPlus;
    case '\t': return key::ShiftTab;
    case ',':
    case '<': return key::CtrlPgUp;
    case '.':
    case '>': return key::CtrlPgDn;
    case 'b':
    case 'B': return key::CtrlLeft;
    case 'f':
    case 'F': return key::CtrlRight;
    case '-': return 0x8200;
    case '=': return 0x8300;
    default: break;
    }
    return alt_key(static_cast<char>(c));  // letters; 0 for the rest
}

}  // namespace

// The BIOS code of Alt and a letter or digit (0 for anything else).
std::uint16_t alt_key(char letter) {
    auto c = static_cast<unsigned char>(letter);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(kScan[c - 0x20] << 8);
    if (c >= '1' && c <= '9') return static_cast<std::uint16_t>((0x78 + (c - '1')) << 8);
    if (c == '0') return 0x8100;
    return 0;
}

// The BIOS code of one typed byte: its scan code and its character.
std::uint16_t char_key(std::uint8_t ch) {
    switch (ch) {
    case 0x00: return 0x0300;  // Ctrl-@
    case 0x08:
    case 0x7F: return key::Backspace;
    case 0x09: return key::Tab;
    case 0x0A:
    case 0x0D: return key::Enter;
    case 0x1B: return key::Esc;
    case 0x1C: return 0x2B1C;
    case 0x1D: return 0x1B1D;
    case 0x1E: return 0x071E;
    case 0x1F: return 0x0C1F;
    default: break;
    }
    if (ch < 0x20) return static_cast<std::uint16_t>((kScan['a' + ch - 1 - 0x20] << 8) | ch);
    if (ch < 0x7F) return static_cast<std::uint16_t>((kScan[ch - 0x20] << 8) | ch);
    return ch;  // a character beyond ASCII (Alt and keypad digits on a PC)
}

// Takes bytes that arrived at `now`; a pending ESC whose time ran out is
// decided first, so bytes arriving late do not make an Alt key.
void KeyDecoder::feed(std::string_view bytes, Millis now) {
    if (esc_pending() && now - esc_since_ >= kEscWait) decide_escape();
    for (char c : bytes) take(static_cast<std::uint8_t>(c), now);
}

// The next complete key at `now`.
std::optional<std::uint16_t> KeyDecoder::next(Millis now) {
    if (esc_pending() && now - esc_since_ >= kEscWait) decide_escape();
    if (keys_.empty()) return std::nullopt;
    std::uint16_t k = keys_.front();
    keys_.pop_front();
    return k;
}

// Queues a decoded key, dropping it when the queue is full.
void KeyDecoder::emit(std::uint16_t k) {
    if (k != 0 && keys_.size() < kMaxKeys) keys_.push_back(k);
}

// Takes one byte in whatever state the decoder is.
void KeyDecoder::take(std::uint8_t b, Millis now) {
    if (skipping_) {
        if (b == kEsc) {
            skipping_ = false;
        } else {
            if (b >= 0x40 && b <= 0x7E) skipping_ = false;
            return;
        }
    }
    if (!pending_.empty()) {
        if (pending_[0] == static_cast<char>(kEsc)) take_escape(b, now);
        else take_utf8(b, now);
        return;
    }
    if (b == kEsc) {
        pending_.assign(1, static_cast<char>(kEsc));
        esc_since_ = now;
    } else if (b >= 0xC2 && b <= 0xF4) {
        pending_.assign(1, static_cast<char>(b));
        utf8_need_ = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    } else if (b >= 0x80) {
        int cp = unicode_to_cp437(b);  // a stray byte is taken as Latin-1
        if (cp > 0) emit(char_key(static_cast<std::uint8_t>(cp)));
    } else {
        emit(char_key(b));
    }
}

// Continues a UTF-8 character; an invalid one is taken byte by byte as Latin-1.
void KeyDecoder::take_utf8(std::uint8_t b, Millis now) {
    if ((b & 0xC0) != 0x80) {
        std::string bad;
        bad.swap(pending_);
        for (char c : bad) {
            int cp = unicode_to_cp437(static_cast<std::uint8_t>(c));
            if (cp > 0) emit(char_key(static_cast<std::uint8_t>(cp)));
        }
        take(b, now);
        return;
    }
    pending_ += static_cast<char>(b);
    if (pending_.size() < utf8_need_) return;
    auto lead = static_cast<std::uint8_t>(pending_[0]);
    char32_t cp = lead & (utf8_need_ == 2 ? 0x1F : utf8_need_ == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < pending_.size(); ++i) cp = (cp << 6) | (static_cast<std::uint8_t>(pending_[i]) & 0x3F);
    pending_.clear();
    int code = unicode_to_cp437(cp);
    if (code > 0) emit(char_key(static_cast<std::uint8_t>(code)));
}

// Continues an escape sequence: ESC x (Alt), CSI ... final, SS3 ... final.
void KeyDecoder::take_escape(std::uint8_t b, Millis now) {
    if (pending_.size() == 1) {
        if (b == '[' || b == 'O') {
            pending_ += static_cast<char>(b);
        } else if (b == kEsc) {
            emit(key::Esc);
            esc_since_ = now;
        } else if (std::uint16_t k = alt_char_key(b)) {
            pending_.clear();
            emit(k);
        } else {
            pending_.clear();
            emit(key::Esc);
            take(b, now);
        }
        return;
    }
    const bool csi = pending_[1] == '[';
    const bool linux_f = csi && pending_.size() == 2 && b == '[';
    if (b >= 0x40 && b <= 0x7E && !linux_f) {
        finish_sequence(b);
        return;
    }
    if (b < 0x20 || b > 0x7E) {                     // not part of any sequence
        if (pending_.size() == 2) decide_escape();  // ESC [ or ESC O typed
        else pending_.clear();                      // a sequence cut short
        take(b, now);
        return;
    }
    if (pending_.size() >= kMaxSequence) {
        pending_.clear();
        skipping_ = true;
        return;
    }
    pending_ += static_cast<char>(b);
}

// Ends a CSI or SS3 sequence at its final byte: a taught sequence first,
// then the built-in forms; a sequence that is no key is dropped.
void KeyDecoder::finish_sequence(std::uint8_t final) {
    pending_ += static_cast<char>(final);
    for (const auto& [sequence, k] : taught_) {
        if (sequence == pending_) {
            pending_.clear();
            emit(k);
            return;
        }
    }
    const bool csi = pending_[1] == '[';
    std::string_view body(pending_);
    body.remove_prefix(2);
    body.remove_suffix(1);
    std::uint16_t k = csi ? csi_key(body, final) : keypad_key(final);
    if (!csi && k == 0) {
        int p[2];
        parse_params(body, p);
        SpecialIndex s = letter_key(final);
        if (s != kNone) k = special(s, p[1] == 1 ? p[0] : p[1]);
    }
    pending_.clear();
    emit(k);
}

// Learns a terminal's own sequence for a key.
bool KeyDecoder::add_sequence(std::string_view sequence, std::uint16_t k) {
    if (sequence.size() < 3 || sequence.size() > kMaxSequence) return false;
    if (sequence[0] != static_cast<char>(kEsc) || (sequence[1] != '[' && sequence[1] != 'O')) return false;
    const auto final = static_cast<std::uint8_t>(sequence.back());
    if (final < 0x40 || final > 0x7E) return false;
    for (std::size_t i = 2; i + 1 < sequence.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(sequence[i]);
        const bool linux_f = i == 2 && sequence[1] == '[' && b == '[';
        if ((b < 0x20 || b > 0x3F) && !linux_f) return false;
    }
    for (auto& [known, code] : taught_) {
        if (known == sequence) {
            code = k;
            return true;
        }
    }
    if (taught_.size() >= kMaxTaught) return false;
    taught_.emplace_back(std::string(sequence), k);
    return true;
}

// Decides a pending escape whose wait ran out: a lone ESC is Esc; ESC and
// one character is its Alt key or stand-in, else Esc and that character;
// a sequence cut short is dropped.
void KeyDecoder::decide_escape() {
    if (pending_.size() == 1) {
        emit(key::Esc);
    } else if (pending_.size() == 2) {
        const auto c = static_cast<std::uint8_t>(pending_[1]);
        if (std::uint16_t k = alt_char_key(c)) {
            emit(k);
        } else {
            emit(key::Esc);
            emit(char_key(c));
        }
    }
    pending_.clear();
}

// Reads what the terminal has without blocking and decodes it.
void Keyboard::pump() {
    if (fd_ >= 0 && queue_.size() < kMaxQueue) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            char buf[256];
            ssize_t n = (p.revents & POLLIN) ? ::read(fd_, buf, sizeof buf) : 0;
            if (n > 0) {
                decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), real_ms());
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                fd_ = -1;  // the terminal is gone; keys may still be pushed
                gone_ = true;
            }
        }
    }
    while (queue_.size() < kMaxQueue + KeyDecoder::kMaxKeys) {
        auto k = decoder_.next(real_ms());
        if (!k) break;
        queue_.push_back(*k);
    }
}

// Whether a key is waiting; the terminal is read only when time moved on
// or the program waited since the last look.
bool Keyboard::look() {
    loop().check_signals();
    if (!queue_.empty()) return true;
    const std::uint64_t waits = loop().waits();
    const Millis coarse = coarse_real_ms();
    if (waits != seen_waits_ || coarse != seen_coarse_ || decoder_.deadline()) {
        seen_waits_ = waits;
        seen_coarse_ = coarse;
        pump();
    }
    return !queue_.empty();
}

// Reads all the terminal holds now (a few reads at most) and marks the
// keys it makes as typed while a child had the terminal.
void Keyboard::take_typed_away() {
    for (int round = 0; round < 16 && fd_ >= 0; ++round) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || queue_.size() >= kMaxQueue) break;
        pump();
    }
    away_ = queue_.size();
}

// The next key, waiting for one in the event loop (until a pending Esc is
// decided, at the latest).
std::uint16_t Keyboard::getkey() {
    for (;;) {
        pump();
        if (!queue_.empty()) {
            std::uint16_t k = queue_.front();
            queue_.pop_front();
            last_away_ = away_ > 0;
            if (away_ > 0) --away_;
            return k;
        }
        const std::optional<Millis> esc = decoder_.deadline();
        if (gone_ && !esc) return 0;
        pollfd p{fd_, POLLIN, 0};
        int r = loop().wait(fd_ >= 0 ? std::span<pollfd>(&p, 1) : std::span<pollfd>(), kNoDeadline,
                            esc ? *esc : kNoDeadline);
        if (r < 0 && fd_ < 0) return 0;
    }
}

// The program's keyboard.
Keyboard& keyboard() {
    static Keyboard kb;
    return kb;
}

}  // namespace pc
