// The line of a terminal device: a serial port, a USB serial adapter or
// the slave of a pseudo-terminal, opened raw, locked, read ahead of the
// program by a thread of its own, and given its settings back on every
// way out.
#pragma once

#include <memory>
#include <string>
#include <termios.h>

#include "morvane/kit/line.h"

namespace morvane {

// The raw-mode settings a device gets for params, built on its own
// settings `base` (speed, character size, parity, stop bits; CLOCAL on,
// no flow control, VMIN 1 so an empty non-blocking read is EAGAIN).
termios line_termios(const termios& base, const LineParams& params);

// Opens a device path (serial tty, USB adapter, pseudo-terminal slave)
// with the given params. On failure returns null and sets *error.
std::unique_ptr<Line> open_device_line(const std::string& path, const LineParams& params, int* error);

}  // namespace morvane
