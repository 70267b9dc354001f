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
#include "morvane/modem/modem.h"
#include "pc/clock.h"
#include "pc/event_loop.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace {

constexpr int kMaxPatterns = 10;
constexpr int kEscResult = 283;
constexpr int kTimedOut = -3;
// Host bytes taken between two looks at the keyboard while text streams.
constexpr int kKeyEvery = 64;

// ASCII letters folded to lower case; every other byte as it is.
struct FoldTable {
    unsigned char to_lower[256];
    constexpr FoldTable() : to_lower() {
        for (int i = 0; i < 256; ++i)
            to_lower[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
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
    // The byte before the n newest, or 0 when none came before them.
    unsigned char before(int n) const { return count_ > n ? buf_[end_ - n - 1] : 0; }
    // True when the bytes that end `back` bytes before the newest equal
    // `pat` ignoring letter case.
    bool ends_with(const unsigned char* pat, int len, int back) const {
        if (len > count_ - back) return false;
        const unsigned char* p = buf_ + end_ - back - len;
        for (int i = len - 1; i >= 0; --i)
            if (kFold.to_lower[p[i]] != kFold.to_lower[pat[i]]) return false;
        return true;
    }

    // Longest pattern the window holds; longer patterns are cut to it.
    static constexpr int kMaxPattern = 512;
    // Most bytes one append takes.
    static constexpr int kMaxAppend = 256;

private:
    static constexpr int kStore = 4 * kMaxPattern;
    static_assert(kStore - (kMaxPattern - 1) >= kMaxAppend);
    int size_;
    int end_ = 0;
    int count_ = 0;  // bytes held, up to kStore
    unsigned char buf_[kStore];
};
static_assert(kKeyEvery <= ReceiveWindow::kMaxAppend);

KeyHandler g_key_handler = nullptr;  // given by start-up

// Passes a waiting key, if any, to the hot-key handling.
void ServiceKey() {
    if (KeyWaiting()) HandleKey(TakeKey());
}

// Ends a wait: the frame corner back and Waiting cleared.
int EndWait(int result) {
    ShowBusyMark(false);
    Waiting = 0;
    return result;
}

// The lost-carrier end: reason, status line, a quiet pause, orderly end.
int LostCarrier() {
    EndWait(0);
    ErrorMessage = "Lost carrier";
    NoteRunEnd(RUN_CARRIER_LOST);
    PutStatus("Lost carrier with host... aborting AGENDA", 0, 0);
    checkcarrier = 0;
    waitfor(3, kPausePattern, nullptr);
    checkcarrier = 1;
    exit_term();
    return kTimedOut;  // only in terminal mode does the orderly end return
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

void SetKeyHandler(KeyHandler handler) { g_key_handler = handler; }

int HandleKey(int key) { return g_key_handler ? g_key_handler(key) : key; }

// Waits for one of up to ten patterns (the list ended by a null pointer)
// in the bytes received during this call, for as long as the line is not
// silent for `ticks` seconds. Returns the pattern's index, -3 on time-out
// or F6, 283 when Esc is read while the line is quiet.
int waitfor(WaitSeconds ticks, const char* pattern, ...) {
    ShowBusyMark(true);
    Waiting = 1;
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

    ReceiveWindow window(longest);
    // For each byte, the patterns it ends (bit i: pattern i), and those it
    // can stand just before the end of (all one-byte patterns): only a
    // byte of the first set after one of the second can complete a match.
    std::uint16_t ends[256] = {};
    std::uint16_t before_end[256] = {};
    for (int i = 0; i < count; ++i) {
        const auto bit = static_cast<std::uint16_t>(1u << i);
        const auto either_case = [&](std::uint16_t* table, unsigned char b) {
            table[kFold.to_lower[b]] |= bit;
            table[b >= 'a' && b <= 'z' ? b - 32 : b] |= bit;
        };
        either_case(ends, pats[i][lens[i] - 1]);
        if (lens[i] >= 2) either_case(before_end, pats[i][lens[i] - 2]);
        else
            for (std::uint16_t& m : before_end) m |= bit;
    }
    const std::uint16_t span = WaitTicks(ticks.seconds);
    TIMEOUT deadline;
    set_timeout(&deadline, span);
    bool restart = false;  // a byte came since the deadline was last set
    int since_keys = 0;    // bytes taken since the keyboard was last asked

    for (;;) {
        // While host text streams the keyboard is asked every kKeyEvery
        // bytes rather than around each one; a quiet line asks at once.
        if (since_keys == 0) ServiceKey();
        if (Waiting == 0) return trace.End(kTimedOut, WaitEnd::F6);
        if (RxWaiting() > 0) {
            // The bytes up to the next look at the keyboard that lie in one
            // run of the ring, taken as the same bytes one at a time would
            // be: up to and with the one that completes a pattern. With a
            // capture file open one at a time, since its limits end the
            // wait (as F6 does) at the byte that reaches them.
            const unsigned char* data = nullptr;
            int n = static_cast<int>(async_rxrun(port, &data));
            n = std::min(n, cap ? 1 : kKeyEvery - since_keys);
            window.append(data, n);
            int matched = -1;
            int take = n;
            // The patterns byte k may complete, judged by it and the byte
            // before it; eight bytes are passed over at once when none may.
            const unsigned char first_before = window.before(n);
            const auto may_end = [&](int k) -> unsigned {
                return ends[data[k]] & before_end[k > 0 ? data[k - 1] : first_before];
            };
            for (int k = 0; k < n && matched < 0;) {
                if (k + 8 <= n) {
                    unsigned any = 0;
                    for (int j = k; j < k + 8; ++j) any |= may_end(j);
                    if (any == 0) {
                        k += 8;
                        continue;
                    }
                }
                for (const int stop = std::min(k + 8, n); k < stop && matched < 0; ++k) {
                    for (unsigned mask = may_end(k); mask != 0; mask &= mask - 1) {
                        const int i = __builtin_ctz(mask);
                        if (window.ends_with(pats[i], lens[i], n - 1 - k)) {
                            matched = i;
                            take = k + 1;
                            break;
                        }
                    }
                }
            }
            const size_t taken = static_cast<size_t>(take);
            if (GettingNewFiles && fptr) std::fwrite(data, 1, taken, fptr);
            restart = true;  // silence is measured from these bytes
            proc_rxblk(data, taken);
            trace.Seen(data, take);
            async_rxskip(port, static_cast<unsigned>(take));
            since_keys += take;
            if (since_keys >= kKeyEvery) since_keys = 0;
            if (matched >= 0) return trace.End(EndWait(matched), WaitEnd::Pattern, matched);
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
                if (checkcarrier && port && !async_carrier(port)) return LostCarrier();
                WaitForEvent(timeout_deadline(&deadline));
            }
            if (KeyWaiting()) {
                int key = TakeKey();
                if (key == pc::key::Esc) return trace.End(EndWait(kEscResult), WaitEnd::Esc);
                HandleKey(key);  // other keys still reach the hot keys
            }
            if (TermSignal) {
                trace.End(0, WaitEnd::Signal);  // written before the orderly end it starts
                CheckTermSignal();
                return EndWait(kTimedOut);
            }
            if (timed_out(&deadline)) return trace.End(EndWait(kTimedOut), WaitEnd::Silence);
            if (checkcarrier && port && !(port->MSRVal & 0x80)) {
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
