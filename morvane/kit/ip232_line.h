// A virtual serial port speaking tcpser's ip232 framing
// ("ip232:HOST:PORT" settings): tcpser (a Hayes modem emulator) listens
// for one client on its ip232 port, and the bytes on that connection are
// the serial line's, 0xFF doubled both ways. A 0xFF followed by another
// byte is a control message: from tcpser, the modem's DCD (bit 0) and RI
// (bit 1); to tcpser, the port's DTR (0xFF 0x01 raised, 0xFF 0x00
// lowered). Carrier is the DCD tcpser reports, while the connection lasts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "morvane/kit/line.h"

namespace morvane {

// The ip232 framing, both ways.
class Ip232Codec {
public:
    // Takes bytes from tcpser: the data to *data, the control messages
    // taken in (carrier(), ring()).
    void decode(const std::uint8_t* in, std::size_t n, std::string* data);
    // Appends the data with each 0xFF doubled.
    static void encode(const std::uint8_t* in, std::size_t n, std::string* out);
    // The control message that sets the port's DTR.
    static std::string dtr_message(bool on) { return on ? std::string("\xff\x01", 2) : std::string("\xff\x00", 2); }
    // The modem's DCD and RI as tcpser last reported them.
    bool carrier() const { return dcd_; }
    bool ring() const { return ri_; }

private:
    bool escape_ = false;  // a 0xFF came last
    bool dcd_ = false;
    bool ri_ = false;
};

// Connects to tcpser's ip232 port at HOST:PORT and raises DTR.
std::unique_ptr<Line> open_ip232_line(const std::string& host_port, int* error);

}  // namespace morvane
