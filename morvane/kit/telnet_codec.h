// The telnet protocol as a byte filter: what arrives from a telnet server
// becomes the data stream plus the answers owed to the server, and data
// to send becomes telnet's encoding. It holds no descriptor and no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane {

// Telnet's command bytes and the options this end knows by name.
namespace telnet {
constexpr std::uint8_t SE = 240, NOP = 241, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255;
constexpr std::uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;
}  // namespace telnet

// One connection's protocol state: the options agreed each way and the
// parser's place in a command or sub-negotiation split across reads.
//
// Options accepted: BINARY both ways (so 8-bit data passes clean),
// SUPPRESS-GO-AHEAD both ways, ECHO from the server (it echoes; this end
// never does). Every other option is refused. An answer is sent only when
// an option's state changes, so two ends can never loop on negotiation.
class TelnetCodec {
public:
    // The offers this end makes when a connection opens: WILL and DO for
    // BINARY and SUPPRESS-GO-AHEAD.
    std::string opening_offers();

    // Takes bytes from the server. The data among them is appended to
    // *data, the answers owed to the server to *replies.
    void decode(const std::uint8_t* in, std::size_t n, std::string* data, std::string* replies);

    // Appends the encoding of data to send: IAC doubled, and while this
    // end does not send BINARY, a CR not followed by LF sent as CR NUL.
    void encode(const std::uint8_t* in, std::size_t n, std::string* out) const;

    // True when the server has agreed that this end sends BINARY.
    bool sending_binary() const { return us_[telnet::kBinary] == Yes; }
    // True when the server sends BINARY.
    bool receiving_binary() const { return him_[telnet::kBinary] == Yes; }
    // True once the server has agreed to send BINARY at all. A server that
    // does (inetutils telnetd) turns it off and on with its terminal's
    // mode, on for a program that sets it raw (sz); one that never does
    // (busybox telnetd) passes its terminal's bytes raw, unencoded.
    bool server_takes_binary() const { return binary_seen_; }

    // The longest sub-negotiation followed; a longer one is abandoned and
    // what comes after it is data again.
    static constexpr std::size_t kMaxSubnegotiation = 4096;

private:
    enum Q : std::uint8_t { No, Yes, WantYes };
    enum class State : std::uint8_t { Data, Iac, Option, Sub, SubIac, DataCr };

    void option(std::uint8_t verb, std::uint8_t opt, std::string* replies);
    // Moves the run of plain data from in[i] to `data`; the index after it.
    std::size_t take_data(const std::uint8_t* in, std::size_t i, std::size_t n, std::string* data);
    // The byte after an IAC: an escaped 0xFF, a verb, or a command.
    void take_command(std::uint8_t c, std::string* data);
    static bool we_accept(std::uint8_t opt);  // this end may enable opt
    static bool he_may(std::uint8_t opt);     // the server may enable opt

    bool binary_seen_ = false;  // the server has sent BINARY
    Q us_[256] = {};            // options this end performs
    Q him_[256] = {};           // options the server performs
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::size_t sub_len_ = 0;
};

}  // namespace morvane
