// The time MORVANE's tests pin the logs to: 14:05:09 on 3 March 1994.
#pragma once

#include <ctime>

namespace testsupport {

// The pinned local time, as the log stamp reads it.
inline std::tm PinnedTime() {
    std::tm tm{};
    tm.tm_year = 94;
    tm.tm_mon = 2;
    tm.tm_mday = 3;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    return tm;
}

}  // namespace testsupport
