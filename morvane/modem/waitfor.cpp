// The wait for host text on which every dialogue rests, the hot-key
// handling it and the dial loop pass keys to, and the alarm.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/runend.h"
#include "morvane/core/waittrace.h"
#include "morvane/kit/line.h"
#include "morvane/modem/modem.h"
#include "pc/clock.h"
#include "pc/event_loop.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "scan/pairs.h"

namespace {

constexpr int kMaxPatterns = 10;
constexpr int kEscResult = 283;
constexpr int kTimedOut = -3;
// Host bytes taken between two looks at the keyboard while text streams
// (a few microseconds of text at full speed; on a modem line the ring
// seldom holds as many, and a quiet line looks at once).
constexpr int kKeyEvery = 256;

// ASCII letters folded to lower case; every other byte as it is.
struct FoldTable {
    unsigned char to_lower[256];
    constexpr FoldTable() : to_lower() {
        for (int i = 0; i < 256; ++i) to_lower[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    }
};
constexpr FoldTable kFold;

// The busy mark on the main window's bottom-left frame corner, or the
// corner itself. Not drawn while terminal mode owns row 24.
void ShowBusyMark(bool busy) {
    if (TerminalMode) return;
    if (busy) pc::screen().put(24, 0, 0x0F, 0x1B);
    else pc::screen().put(24, 0, 0xC0, 0x19);
}

// The most recent bytes of this wait, newest last, kept contiguous: each
// byte is stored once and the last `size` bytes always form one run.
class ReceiveWindow {
public:
    explicit ReceiveWindow(int size) : size_(size) {}
    ReceiveWindow(const ReceiveWindow&) = delete;
    ReceiveWindow& operator=(const ReceiveWindow&) = delete;
    // Appends n bytes (at most kMaxAppend).
    void append(const unsigned char* bytes, int n) {
        if (size_ == 0 || n <= 0) return;
        if (end_ + n > kStore) {  // slide the newest size-1 bytes to the front
            const int keep = std::min(end_, size_ - 1);
            std::memmove(buf_, buf_ + end_ - keep, static_cast<size_t>(keep));
            end_ = keep;
        }
        std::memcpy(buf_ + end_, bytes, static_cast<size_t>(n));
        end_ += n;
        count_ = std::min(count_ + n, kStore);
    }
    // The n newest bytes (n at most the last append's). The byte before
    // them can be read too: the one that came before them, or a 0 before
    // the first byte of the wait (or, with one-byte patterns only, any);
    // so can kReadPast bytes after them, which are none of the wait's.
    const unsigned char* newest(int n) const { return buf_ + end_ - n; }
    // True when the bytes that end `back` bytes before the newest equal
    // `pat` ignoring letter case.
    bool ends_with(const unsigned char* pat, int len, int back) const {
        if (len > count_ - back) return false;
        const unsigned char* p = buf_ + end_ - back - len;
        for (int i = len - 1; i >= 0; --i)
            if (kFold.to_lower[p[i]] != kFold.to_lower[pat[i]]) return false;
        return true;
    }

    // The eight bytes that end `back` bytes before the newest, as one
    // word (as memcpy reads them; zeros stand before the first byte).
    std::uint64_t last8(int back) const {
        std::uint64_t word;
        std::memcpy(&word, buf_ + end_ - back - 8, 8);
        return word;
    }

    // Longest pattern the window holds; longer patterns are cut to it.
    static constexpr int kMaxPattern = 512;
    // Most bytes one append takes.
    static constexpr int kMaxAppend = 256;
    // Bytes that may be read past the newest one.
    static constexpr int kReadPast = 64;

private:
    static constexpr int kStore = 4 * kMaxPattern;
    static_assert(kStore - (kMaxPattern - 1) >= kMaxAppend);
    int size_;
    int end_ = 0;
    int count_ = 0;  // bytes held, up to kStore
    // Zeros stand before the bytes, and there is room for reads past the
    // newest byte after them.
    static constexpr int kFront = 8;
    unsigned char store_[kFront + kStore + kReadPast] = {};
    unsigned char* const buf_ = store_ + kFront;
};
static_assert(kKeyEvery <= ReceiveWindow::kMaxAppend);

// Which patterns a received byte may complete, judged by it and the byte
// before it: one table gives the patterns each byte ends, the other those
// it can stand just before the end of (ignoring case).
class EndFilter {
public:
    EndFilter(const unsigned char* const* pats, const int* lens, int count) {
        for (int i = 0; i < count; ++i) {
            const auto bit = static_cast<std::uint16_t>(1u << i);
            either_case(pats[i][lens[i] - 1], [&](unsigned char b) { ends_[b] |= bit; });
            if (lens[i] >= 2) either_case(pats[i][lens[i] - 2], [&](unsigned char b) { before_end_[b] |= bit; });
            else
                for (std::uint16_t& m : before_end_) m |= bit;
        }
    }
    // The patterns the byte at p may complete (bit i: pattern i); p[-1] is
    // the byte before it.
    unsigned may_end(const unsigned char* p) const { return ends_[p[0]] & before_end_[p[-1]]; }

private:
    // Calls f with b and, for a letter, its other case.
    template <class F>
    static void either_case(unsigned char b, F f) {
        f(kFold.to_lower[b]);
        f(static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 32 : b));
    }
    std::uint16_t ends_[256] = {};        // the patterns each byte ends
    std::uint16_t before_end_[256] = {};  // those it can stand just before the end of
};

// Which of 64 bytes may complete a pattern, judged as EndFilter judges
// them but many at once and less finely: each byte and the one before it,
// both with bit 5 set, against the patterns' (last, before-last) pairs
// (any byte before a one-byte pattern's), by the scans' pair scan. Setting
// bit 5 folds letter case as EndFilter does and joins a few other bytes
// besides, so every byte EndFilter passes is passed too; the rest is
// sorted out by the exact look that follows.
scan::PairScan MakeEndScan(const unsigned char* const* pats, const int* lens, int count) {
    scan::PairScan s;
    for (int i = 0; i < count; ++i) s.Add(pats[i][lens[i] - 1], lens[i] >= 2 ? pats[i][lens[i] - 2] : -1);
    return s;
}

// The patterns of one wait and the bytes it has seen.
class Patterns {
public:
    Patterns(const unsigned char* const* pats, const int* lens, int count, int longest)
        : window_(longest), filter_(pats, lens, count), scan_(MakeEndScan(pats, lens, count)) {
        std::copy(pats, pats + count, pats_);
        std::copy(lens, lens + count, lens_);
        for (int i = 0; i < count; ++i) tails_[i] = Tail(pats[i], lens[i]);
    }
    // Takes in n more bytes (n at most ReceiveWindow::kMaxAppend). Returns
    // the first pattern in list order that the earliest of them to
    // complete one completes, and sets *take to the bytes up to and with
    // that one; -1 and n when none does. The bytes are passed over 64 at
    // a time, each that may complete a pattern then checked in turn.
    int Take(const unsigned char* data, int n, int* take) {
        window_.append(data, n);
        *take = n;
        if (scan_.empty()) return -1;
        const unsigned char* const w = window_.newest(n);
        for (int k = 0; k < n; k += 64) {
            std::uint64_t marks = scan_.Marks64(w + k);
            if (n - k < 64) marks &= (std::uint64_t{1} << (n - k)) - 1;
            for (; marks != 0; marks &= marks - 1) {
                const int j = k + __builtin_ctzll(marks);
                const int i = CompletedAt(w + j, n - 1 - j);
                if (i < 0) continue;
                *take = j + 1;
                return i;
            }
        }
        return -1;
    }

private:
    // The first pattern the byte at p completes (it lies `back` bytes
    // before the newest), or -1.
    int CompletedAt(const unsigned char* p, int back) const {
        for (unsigned mask = filter_.may_end(p); mask != 0; mask &= mask - 1) {
            const int i = __builtin_ctz(mask);
            if (!tails_[i].may_match(window_.last8(back))) continue;
            if (window_.ends_with(pats_[i], lens_[i], back)) return i;
        }
        return -1;
    }
    // A pattern's last bytes (up to eight), to be looked at in one step
    // against the eight bytes of the window that end where it would: with
    // bit 5 set where the pattern has a letter, which folds case exactly
    // there, the rest as they are.
    struct Tail {
        Tail() = default;
        Tail(const unsigned char* pat, int len) {
            unsigned char want[8] = {}, fold[8] = {}, keep[8] = {};
            const int k = std::min(len, 8);
            for (int b = 0; b < k; ++b) {
                const unsigned char c = pat[len - k + b];
                want[8 - k + b] = kFold.to_lower[c];
                const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
                fold[8 - k + b] = letter ? 0x20 : 0;
                keep[8 - k + b] = 0xFF;
            }
            std::memcpy(&want_, want, 8);
            std::memcpy(&fold_, fold, 8);
            std::memcpy(&keep_, keep, 8);
        }
        // False when the eight bytes cannot end in the pattern.
        bool may_match(std::uint64_t bytes) const { return ((bytes | fold_) & keep_) == want_; }
        std::uint64_t want_ = 0, fold_ = 0, keep_ = 0;
    };
    ReceiveWindow window_;
    EndFilter filter_;
    scan::PairScan scan_;
    Tail tails_[kMaxPatterns];
    const unsigned char* pats_[kMaxPatterns] = {};
    int lens_[kMaxPatterns] = {};
};

// Takes bytes the wait has looked at off the ring: to the screen and the
// sinks of host text, and to the wait's trace; fewer than n when a sink
// asked the wait to stop (*stop set then).
int TakeHostBytes(const unsigned char* data, int n, WaitTrace& trace, bool* stop) {
    const int used = static_cast<int>(ProcessRxBlock(data, static_cast<std::size_t>(n), stop));
    trace.Seen(data, used);
    RxSkip(port, static_cast<unsigned>(used));
    return used;
}

KeyHandler g_key_handler = nullptr;  // given by start-up

// Passes a waiting key, if any, to the hot-key handling. The keyboard is
// the program's, the one KeyWaiting asks, held by the wait so that each
// look is made in place.
void ServiceKey(pc::Keyboard& keyboard) {
    if (keyboard.kbhit()) HandleKey(TakeKey());
}

// Ends a wait: the frame corner back and Waiting cleared.
int EndWait(int result) {
    ShowBusyMark(false);
    Waiting = 0;
    return result;
}

// How many waits run, one inside another: a wait a hot key starts inside
// a wait (PgDn's receive and its pause, the missing-menu window) is its
// own. It ends by itself, and gives the wait beneath back its Waiting and
// its busy mark, so that nothing it ends on (F6, its silence) ends that
// wait too.
int g_waits_running = 0;
class WaitNesting {
public:
    WaitNesting() { ++g_waits_running; }
    ~WaitNesting() {
        if (--g_waits_running == 0) return;
        Waiting = 1;
        ShowBusyMark(true);
    }
    WaitNesting(const WaitNesting&) = delete;
    WaitNesting& operator=(const WaitNesting&) = delete;
};

bool g_losing = false;  // the lost-carrier end is under way

// The lost-carrier end: reason, status line, a quiet pause, orderly end.
int LostCarrier() {
    EndWait(0);
    NoteLostCarrier();
    const int watched = checkcarrier;
    checkcarrier = 0;
    g_losing = true;  // the pause is on a line that may have failed
    Pause(3);
    g_losing = false;
    checkcarrier = watched;
    exit_term();
    return kTimedOut;  // only in terminal mode does the orderly end return
}

// The end by a termination signal: the trace line, then the orderly end it
// starts (which returns only in terminal mode).
int EndBySignal(WaitTrace& trace) {
    trace.End(0, WaitEnd::Signal);  // written before the orderly end
    CheckTermSignal();
    return EndWait(kTimedOut);
}

// Whether the wait must end the run for the line: a line that failed is a
// lost carrier whether or not the carrier is watched; a carrier that only
// dropped counts once it is watched.
bool LineLost(bool look_now) {
    if (g_losing || !port) return false;
    if (LineFailed()) return true;
    if (!checkcarrier) return false;
    return look_now ? !LineCarrier(port) : !(port->MSRVal & 0x80);
}

// The wait's tick count: seconds x 18, held in 16 bits (longer waits are
// held at the longest the counter allows; negative ones end at once).
std::uint16_t WaitTicks(int seconds) {
    long t = static_cast<long>(seconds) * 18;
    if (t < 0) t = 0;
    if (t > 0xFFFF) t = 0xFFFF;
    return static_cast<std::uint16_t>(t);
}

}  // namespace

bool LineFailed() { return port && port->line && port->line->failed(); }

void NoteLostCarrier() {
    if (ErrorMessage && std::strcmp(ErrorMessage, "Lost carrier") == 0) return;  // said once
    ErrorMessage = "Lost carrier";
    NoteRunEnd(RUN_CARRIER_LOST);
    PutStatus("Lost carrier with host... aborting AGENDA", 0, 0);
}

void SetKeyHandler(KeyHandler handler) { g_key_handler = handler; }

int HandleKey(int key) { return g_key_handler ? g_key_handler(key) : key; }

// Waits for one of up to ten patterns (the list ended by a null pointer)
// in the bytes received during this call, for as long as the line is not
// silent for `ticks` seconds. Returns the pattern's index, -3 on time-out
// or F6, 283 when Esc is read while the line is quiet.
int waitfor(WaitSeconds ticks, const char* pattern, ...) {
    ShowBusyMark(true);
    Waiting = 1;
    const WaitNesting nesting;
    WaitTrace trace(ticks);

    const unsigned char* pats[kMaxPatterns];
    int lens[kMaxPatterns];
    int count = 0, longest = 0;
    va_list ap;
    va_start(ap, pattern);
    for (const char* p = pattern; p && count < kMaxPatterns; p = va_arg(ap, const char*)) {
        int len = static_cast<int>(std::strlen(p));
        if (len > ReceiveWindow::kMaxPattern) len = ReceiveWindow::kMaxPattern;
        trace.Pattern(p, len);
        if (len == 0) {
            va_end(ap);
            return trace.End(count, WaitEnd::EmptyPattern, count);
        }
        pats[count] = reinterpret_cast<const unsigned char*>(p);
        lens[count++] = len;
        if (len > longest) longest = len;
    }
    va_end(ap);

    Patterns patterns(pats, lens, count, longest);
    const std::uint16_t span = WaitTicks(ticks.seconds);
    TIMEOUT deadline;
    set_timeout(&deadline, span);
    bool restart = false;  // a byte came since the deadline was last set
    int since_keys = 0;    // bytes taken since the keyboard was last asked
    pc::Keyboard& keyboard = pc::keyboard();

    for (;;) {
        // While host text streams the keyboard is asked every kKeyEvery
        // bytes rather than around each one; a quiet line asks at once.
        if (since_keys == 0) ServiceKey(keyboard);
        if (Waiting == 0) return trace.End(kTimedOut, WaitEnd::F6);
        // A termination signal is looked at between runs of host text too,
        // so a host that sends faster than the wait reads cannot hold it off.
        if (pc::loop().check_signals() || TermSignal) return EndBySignal(trace);
        if (RxWaiting() > 0) {
            // The bytes up to the next look at the keyboard that lie in one
            // run of the ring, taken as the same bytes one at a time would
            // be: up to and with the one that completes a pattern, or the
            // one at which a sink (a capture at its limit) stops the wait.
            const unsigned char* data = nullptr;
            int n = static_cast<int>(RxRun(port, &data));
            n = std::min(n, kKeyEvery - since_keys);
            int take = n;
            const int matched = patterns.Take(data, n, &take);
            bool stop = false;
            const int used = TakeHostBytes(data, take, trace, &stop);
            restart = true;  // silence is measured from these bytes
            since_keys += used;
            if (since_keys >= kKeyEvery) since_keys = 0;
            if (matched >= 0 && used == take) return trace.End(EndWait(matched), WaitEnd::Pattern, matched);
            if (stop) return trace.End(EndWait(kTimedOut), WaitEnd::Stopped);
        } else {
            since_keys = 0;
            if (restart) {
                set_timeout(&deadline, span);
                restart = false;
            }
            if (!timed_out(&deadline) && !KeyWaiting()) {
                // The carrier as the line shows it now, before sleeping: a
                // drop while nobody watched (during the logon, in terminal
                // mode) is found by the first watched wait, not left for
                // its time-out.
                if (LineLost(true)) return LostCarrier();
                WaitForEvent(TimeoutDeadline(&deadline));
            }
            if (KeyWaiting()) {
                int key = TakeKey();
                if (key == pc::key::Esc) return trace.End(EndWait(kEscResult), WaitEnd::Esc);
                HandleKey(key);  // other keys still reach the hot keys
            }
            if (TermSignal) return EndBySignal(trace);
            if (timed_out(&deadline)) return trace.End(EndWait(kTimedOut), WaitEnd::Silence);
            if (LineLost(false)) {
                trace.End(0, WaitEnd::Carrier);
                return LostCarrier();
            }
        }
    }
}

// Type 1: the two-tone alarm, as two bells a tone pattern apart and then
// a silence; other types do nothing.
void Noise(int type) {
    if (type != 1) return;
    const pc::Millis tick = 10000 / 182;  // one BIOS tick of program time
    for (int i = 0; i < 2; ++i) {
        pc::screen().bell();
        pc::loop().sleep(12 * tick);  // six pairs of one-tick tones
    }
    pc::loop().sleep(30 * tick);
}

// A pause of the given seconds of line silence.
void Pause(WaitSeconds seconds, const char* pattern) { waitfor(seconds, pattern, nullptr); }
