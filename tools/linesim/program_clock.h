// Program time for the simulator: real time divided by MORVANE_TIME_SCALE,
// so that a scaled test runs every guard time and delay faster.
#pragma once

#include <cstdint>
#include <ctime>

namespace linesim {

// Program milliseconds.
using Millis = std::int64_t;
inline constexpr Millis kNever = INT64_MAX;

class ProgramClock {
public:
    // `scale`: real seconds per program second (must be > 0).
    explicit ProgramClock(double scale);
    // Program milliseconds since the clock was made.
    Millis now() const;
    // The real time left until program time `deadline` (zero if passed).
    timespec real_until(Millis deadline) const;
    // Program milliseconds that last `real_ms` real milliseconds.
    Millis from_real_ms(double real_ms) const;
    double scale() const { return scale_; }

private:
    double scale_;
    std::int64_t start_ns_;
};

// Reads MORVANE_TIME_SCALE; a missing, malformed or non-positive value
// gives 1 (and a warning on stderr for a malformed one).
double time_scale_from_env();

}  // namespace linesim
