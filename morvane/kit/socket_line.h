// The lines over a byte-stream socket: a TCP connection to a virtual
// modem, and an in-memory pair whose far end a test holds. Carrier is
// present while the far end is open.
#pragma once

#include <memory>
#include <string>

#include "morvane/kit/line.h"

namespace morvane {

// Connects to "HOST:PORT" (the part after "tcp:"): a raw socket, its
// bytes the line's as they are.
std::unique_ptr<Line> open_tcp_line(const std::string& host_port, int* error);
// The connected socket of "HOST:PORT" (non-blocking, TCP_NODELAY), or an
// empty one with *error set.
UniqueFd connect_tcp(const std::string& host_port, int* error);

// What a test sees of an in-memory line besides its far end.
struct MemoryLineControl {
    bool dtr = false;     // last state given by set_dtr (raised at open)
    bool carrier = true;  // carrier the line reports while the far end is open
    int dtr_changes = 0;  // how many times set_dtr changed the state
};
// An in-memory line: `line` is the program's end, `far_end` the test's
// (closing it hangs up), `control` the modem lines.
struct MemoryLine {
    std::unique_ptr<Line> line;
    UniqueFd far_end;
    std::shared_ptr<MemoryLineControl> control;
};
MemoryLine make_memory_line();

}  // namespace morvane
