// The wait trace: with MORVANE_TRACE=FILE in the environment, every wait
// for host text writes one line to FILE when it ends, saying who waited,
// for what, how long, what ended it and the last bytes it saw. Off when
// the variable is unset or empty; the activity and error logs are the
// same either way.
#pragma once

#include <string>

// The seconds of a wait and the line of the program that asked for it:
// an int converts to it at the call, whose function, file and line the
// compiler fills in (GCC and clang alike).
struct WaitSeconds {
    int seconds;
    const char* function;
    const char* file;
    int line;
    WaitSeconds(int s, const char* fn = __builtin_FUNCTION(), const char* in = __builtin_FILE(),
                int at = __builtin_LINE())
        : seconds(s), function(fn), file(in), line(at) {}
};

// What ended a wait.
enum class WaitEnd {
    Pattern,       // a pattern matched (its index)
    EmptyPattern,  // an empty pattern returned its index at once
    Silence,       // the time-out of silence passed
    F6,            // F6 (or anything else that cleared Waiting)
    Stopped,       // a sink of the host text asked it to stop (a capture's limit)
    Esc,           // the Esc key on a quiet line
    Carrier,       // the carrier was lost
    Signal,        // a termination signal
    ProgramEnd,    // the program ended inside the wait (Alt-X, a severe error)
};

// One wait, from its start to its end. Costs a flag test per byte while
// the trace is off.
class WaitTrace {
public:
    explicit WaitTrace(const WaitSeconds& ticks);
    // A wait left without End (the program ended inside it) writes its
    // line as ended by the program's end.
    ~WaitTrace();
    WaitTrace(const WaitTrace&) = delete;
    WaitTrace& operator=(const WaitTrace&) = delete;

    // Notes a pattern the wait takes (in list order).
    void Pattern(const char* text, int len);
    // Notes a byte received during the wait.
    void Seen(unsigned char b) {
        if (!on_) return;
        last_[end_] = b;
        end_ = (end_ + 1) % kLastBytes;
        ++bytes_;
    }
    // Notes n bytes received during the wait, oldest first.
    void Seen(const unsigned char* bytes, int n) {
        if (!on_) return;
        for (int i = 0; i < n; ++i) Seen(bytes[i]);
    }
    // Writes the wait's line and gives back `result`.
    int End(int result, WaitEnd how, int index = -1);

    // Bytes of the wait's end shown in its line.
    static constexpr int kLastBytes = 60;

private:
    friend void TraceOpenWaitsEnded();
    bool on_ = false;
    bool ended_ = false;
    WaitSeconds ticks_;
    long long start_ms_ = 0;
    static constexpr int kMaxPatterns = 10;  // as many as a wait takes
    std::string pattern_[kMaxPatterns];      // quoted and escaped
    int patterns_ = 0;
    unsigned char last_[kLastBytes] = {};
    int end_ = 0;
    long long bytes_ = 0;
    WaitTrace* outer_ = nullptr;  // the wait this one runs inside, if any
};

// The program is ending: every wait still open writes its line as ended
// by the program's end (the way out calls it before leaving).
void TraceOpenWaitsEnded();
// Closes the trace file and forgets what was decided about it, so the
// next wait looks at MORVANE_TRACE afresh (start values, tests).
void ResetWaitTrace();
