// The factory of the lines: the kind of line a COM setting names, and the
// COM port of a UART base address.
#include "morvane/kit/serial_line.h"

#include <cstdlib>

#include "morvane/kit/device_line.h"
#include "morvane/kit/ip232_line.h"
#include "morvane/kit/socket_line.h"
#include "morvane/kit/telnet_line.h"

namespace morvane {

// Opens "tcp:HOST:PORT", "ip232:HOST:PORT", "telnet:HOST:PORT" or a
// device path with params.
std::unique_ptr<Line> open_line(const std::string& where, const char* params, int* error) {
    int dummy = 0;
    if (!error) error = &dummy;
    LineParams p;
    if (!parse_line_params(params, &p)) {
        *error = LineBadParams;
        return nullptr;
    }
    if (where.rfind("tcp:", 0) == 0) return open_tcp_line(where.substr(4), error);
    if (where.rfind("ip232:", 0) == 0) return open_ip232_line(where.substr(6), error);
    if (where.rfind("telnet:", 0) == 0) return open_telnet_line(where.substr(7), error);
    if (where.empty()) {
        *error = LineNotFound;
        return nullptr;
    }
    return open_device_line(where, p, error);
}

// COM1..COM4 by their standard UART base addresses.
int com_number_for_base(unsigned base) {
    switch (base) {
    case 0x3F8: return 1;
    case 0x2F8: return 2;
    case 0x3E8: return 3;
    case 0x2E8: return 4;
    default: return 0;
    }
}

// MORVANE_COMn, or the n-th standard serial device.
std::string com_line_setting(int n) {
    char name[] = "MORVANE_COM0";
    name[sizeof name - 2] = static_cast<char>('0' + n);
    const char* v = std::getenv(name);
    if (v && *v) return v;
    return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace morvane
