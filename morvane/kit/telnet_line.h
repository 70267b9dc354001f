// A Hayes modem built into the line, for hosts reached over telnet: the
// line answers the AT commands itself and a dial opens a telnet
// connection ("telnet:HOST:PORT" settings).
#pragma once

#include <memory>
#include <string>

#include "pc/clock.h"

namespace morvane {

class Line;

// The times of the built-in modem, in program milliseconds.
struct TelnetModemTiming {
    pc::Millis guard = 1000;           // silence around "+++" (S12 = 50)
    pc::Millis connect_limit = 30000;  // a dial not answered by then: NO CARRIER
};

// Opens the modem of a "telnet:HOST:PORT" setting (the part after
// "telnet:"). HOST:PORT is where a dial connects unless the dialled
// number has the form host:port itself; it may be empty, and then every
// number must. Null (and *error set) when the setting is malformed.
std::unique_ptr<Line> open_telnet_line(const std::string& target, int* error, TelnetModemTiming timing = {});

}  // namespace morvane
