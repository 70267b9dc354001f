/*
 * Maps monotonic real time to program time, counted from the clock's construction and divided by
 * the scale: at scale 0.1, a delay of 8000 program ms passes in 800 real ms.
 */
#include "tools/linesim/program_clock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace linesim {

namespace {

// Monotonic real time in nanoseconds.
std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

ProgramClock::ProgramClock(double scale) : scale_(scale), start_ns_(monotonic_ns()) {}

Millis ProgramClock::now() const {
    double real_ms = static_cast<double>(monotonic_ns() - start_ns_) / 1e6;
    // The cast drops the fraction, so a program millisecond counts only once it is complete.
    return static_cast<Millis>(real_ms / scale_);
}

timespec ProgramClock::real_until(Millis deadline) const {
    timespec ts{};
    if (deadline == kNever) {
        ts.tv_sec = 3600;
        return ts;
    }
    Millis left = deadline - now();
    if (left <= 0) return ts;
    // One program millisecond more, so the wake-up is never early.
    double real_ns = static_cast<double>(left + 1) * scale_ * 1e6;
    // Long waits are cut to one real hour, as for kNever, so a wait that runs out does not prove
    // the deadline has passed; compare with now() again.
    if (real_ns > 3600e9) real_ns = 3600e9;
    auto ns = static_cast<std::int64_t>(real_ns);
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// Rounds up so the span is never too short: 25 real ms at scale 2 give 13, not 12.
Millis ProgramClock::from_real_ms(double real_ms) const { return static_cast<Millis>(std::ceil(real_ms / scale_)); }

double time_scale_from_env() {
    const char* text = std::getenv("MORVANE_TIME_SCALE");
    // Unset and empty both mean real time, without a warning.
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0) {
        std::fprintf(stderr, "linesim: MORVANE_TIME_SCALE=\"%s\" is not a positive number; using 1\n", text);
        return 1.0;
    }
    return value;
}

}  // namespace linesim
