// The simulator's event log: one line per event, written at once.
#pragma once

#include <string>
#include <string_view>

#include "tools/linesim/unique_fd.h"

namespace linesim {

class EventLog {
public:
    EventLog() = default;  // logs nothing
    // Creates (or empties) the log at `path`; check ok() afterwards.
    explicit EventLog(const std::string& path);
    bool ok() const { return static_cast<bool>(fd_); }
    // Appends `line` and a newline with a single write.
    void write(std::string_view line);

private:
    UniqueFd fd_;
};

}  // namespace linesim
