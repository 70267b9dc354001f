// The factory of the lines behind the COM ports: what a MORVANE_COMn
// setting names (a device path, "tcp:HOST:PORT", "ip232:HOST:PORT" or "telnet:HOST:PORT")
// and which setting a UART base address stands for.
#pragma once

#include <memory>
#include <string>

#include "morvane/kit/line.h"

namespace morvane {

// Opens what a MORVANE_COMn setting names: "tcp:HOST:PORT",
// "telnet:HOST:PORT" (a modem built into the line, see telnet_line.h) or
// a device path.
std::unique_ptr<Line> open_line(const std::string& where, const char* params, int* error);

// The COM port number (1..4) a UART base address stands for, or 0.
int com_number_for_base(unsigned base);
// The line setting of COM port n: MORVANE_COMn or /dev/ttyS(n-1).
std::string com_line_setting(int n);

}  // namespace morvane

// Makes the next async_open take this line instead of opening its COM
// setting (tests drive the program on an in-memory line this way).
void UseLine(std::unique_ptr<morvane::Line> line);
