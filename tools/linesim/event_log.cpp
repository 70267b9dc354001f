#include "tools/linesim/event_log.h"

#include <fcntl.h>

namespace linesim {

EventLog::EventLog(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644)) {}

void EventLog::write(std::string_view line) {
    if (!fd_ || line.empty()) return;
    std::string text(line);
    text += '\n';
    // A short write to a regular file means a full disk; the log then stops.
    [[maybe_unused]] ssize_t n = ::write(fd_.get(), text.data(), text.size());
}

}  // namespace linesim
