// The loan of a line whose connection speaks a framing of its own (the
// telnet protocol, tcpser's ip232): while a child program (the ZMODEM
// receiver) has the line, a relay process carries the bytes between the
// connection and the child's end of a socket pair, decoding and encoding
// on the way, so that the child sees the line's bytes as they are.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "morvane/kit/line.h"

namespace morvane {

// Sends what the socket takes now; false once the connection is gone.
bool send_some(int fd, std::string* out);
// Writes all of data to fd, waiting for room; gives up (false) when the
// connection fails or `stop` becomes readable.
bool send_all(int fd, const std::string& data, int stop);

// A connection's framing as the relay uses it.
class RelayCodec {
public:
    virtual ~RelayCodec() = default;
    // Takes bytes from the connection: data for the child to *data,
    // answers owed to the far end to *replies.
    virtual void decode(const std::uint8_t* in, std::size_t n, std::string* data, std::string* replies) = 0;
    // Appends the encoding of the child's bytes for the connection.
    virtual void encode(const std::uint8_t* in, std::size_t n, std::string* out) = 0;
    // True once the framing said the far end's carrier dropped.
    virtual bool carrier_lost() const { return false; }
};

// How a relay ended.
enum class RelayEnd { Stopped, ConnectionEnded, CarrierLost };

// One loan at a time: lend() starts the relay, take_back() ends it.
class RelayLoan {
public:
    RelayLoan() = default;
    ~RelayLoan() { take_back(nullptr); }
    RelayLoan(const RelayLoan&) = delete;
    RelayLoan& operator=(const RelayLoan&) = delete;
    // Starts the relay on `sock` (-1 when there is no connection: the
    // child meets the end at once); `early` reaches the child first. The
    // child's descriptor (blocking), or -1.
    int lend(int sock, const std::string& early, RelayCodec& codec);
    // Ends the relay; what it passed that the child never read is
    // appended to *in (when given). How it ended (Stopped without a loan).
    RelayEnd take_back(std::string* in);
    bool active() const { return relay_ >= 0; }

private:
    pid_t relay_ = -1;
    UniqueFd lent_;        // the child's end
    UniqueFd relay_stop_;  // closing it stops the relay
};

}  // namespace morvane
