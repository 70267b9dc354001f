// Telnet's encoding both ways and its option negotiation.
#include "morvane/kit/telnet_codec.h"

#include <cstring>

namespace morvane {

using namespace telnet;

namespace {

// Appends IAC verb opt.
void command(std::string* out, std::uint8_t verb, std::uint8_t opt) {
    out->push_back(static_cast<char>(IAC));
    out->push_back(static_cast<char>(verb));
    out->push_back(static_cast<char>(opt));
}

}  // namespace

bool TelnetCodec::we_accept(std::uint8_t opt) { return opt == kBinary || opt == kSuppressGoAhead; }

bool TelnetCodec::he_may(std::uint8_t opt) { return opt == kBinary || opt == kSuppressGoAhead || opt == kEcho; }

// Each option offered moves from No to WantYes, so the server's later WILL or DO is taken in
// option() as the answer to this offer and gets no reply. An option that has already left No is
// not offered again.
std::string TelnetCodec::opening_offers() {
    std::string out;
    for (std::uint8_t opt : {kBinary, kSuppressGoAhead}) {
        if (us_[opt] == No) {
            us_[opt] = WantYes;
            command(&out, WILL, opt);
        }
        if (him_[opt] == No) {
            him_[opt] = WantYes;
            command(&out, DO, opt);
        }
    }
    return out;
}

// One negotiation command from the server, answered only when it changes
// an option's state (a request) and not when it acknowledges ours.
void TelnetCodec::option(std::uint8_t verb, std::uint8_t opt, std::string* replies) {
    switch (verb) {
    case WILL:
        // Noted before the state checks return, so a WILL that only acknowledges our DO counts
        // too. WONT leaves it set: it records that BINARY was ever sent, while him_ holds the
        // present state.
        if (opt == telnet::kBinary) binary_seen_ = true;
        if (him_[opt] == Yes) return;
        if (him_[opt] == WantYes) {
            him_[opt] = Yes;
            return;
        }
        if (he_may(opt)) {
            him_[opt] = Yes;
            command(replies, DO, opt);
        } else command(replies, DONT, opt);
        return;
    case WONT:
        if (him_[opt] == No) return;
        // Only an option in force needs its end confirmed. In WantYes the WONT is itself the
        // answer to our DO, so the state drops to No in silence.
        if (him_[opt] == Yes) command(replies, DONT, opt);
        him_[opt] = No;
        return;
    case DO:
        if (us_[opt] == Yes) return;
        if (us_[opt] == WantYes) {
            us_[opt] = Yes;
            return;
        }
        // A refusal leaves us_ at No: DO ECHO gets WONT ECHO, and a repeated DO is refused again.
        if (we_accept(opt)) {
            us_[opt] = Yes;
            command(replies, WILL, opt);
        } else command(replies, WONT, opt);
        return;
    case DONT:
        if (us_[opt] == No) return;
        if (us_[opt] == Yes) command(replies, WONT, opt);
        us_[opt] = No;
        return;
    default: return;
    }
}

// Runs of plain data are moved whole; only IAC and (outside BINARY) CR
// need a look.
std::size_t TelnetCodec::take_data(const std::uint8_t* in, std::size_t i, std::size_t n, std::string* data) {
    const std::uint8_t* from = in + i;
    const void* iac = std::memchr(from, IAC, n - i);
    std::size_t stop = iac ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(iac) - in) : n;
    // The search ends at the IAC, so whichever comes first closes the run. The CR is passed on at
    // once and only the byte after it waits for DataCr: 'a' CR NUL 'b' gives 'a' CR, then 'b'.
    const void* cr = receiving_binary() ? nullptr : std::memchr(from, '\r', stop - i);
    if (cr) stop = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - in) + 1;
    data->append(reinterpret_cast<const char*>(from), stop - i);
    if (cr) {
        state_ = State::DataCr;
    } else if (stop < n) {
        state_ = State::Iac;  // in[stop] is the IAC that ended the run
        ++stop;
    }
    return stop;
}

void TelnetCodec::take_command(std::uint8_t c, std::string* data) {
    if (c == IAC) {
        data->push_back(static_cast<char>(IAC));
        state_ = State::Data;
    } else if (c == WILL || c == WONT || c == DO || c == DONT) {
        verb_ = c;
        state_ = State::Option;
    } else if (c == SB) {
        sub_len_ = 0;
        state_ = State::Sub;
    } else {
        state_ = State::Data;  // NOP, GA, DM and the rest: nothing to do
    }
}

void TelnetCodec::decode(const std::uint8_t* in, std::size_t n, std::string* data, std::string* replies) {
    std::size_t i = 0;
    while (i < n) {
        switch (state_) {
        case State::Data: i = take_data(in, i, n, data); break;
        case State::DataCr:
            // CR NUL stands for a bare CR; anything else is data as sent.
            state_ = State::Data;
            // A byte other than NUL is not consumed, so take_data sees it next and an IAC right
            // after a CR still starts a command.
            if (in[i] == 0) ++i;
            break;
        case State::Iac: take_command(in[i++], data); break;
        case State::Option:
            option(verb_, in[i++], replies);
            state_ = State::Data;
            break;
        case State::Sub:
        case State::SubIac: {
            std::uint8_t c = in[i++];
            // The contents are dropped, only counted. The count lives in the object, so the limit
            // holds across reads; the byte that passes it is dropped as well.
            if (++sub_len_ > kMaxSubnegotiation) {
                state_ = State::Data;
                break;
            }
            // Only IAC SE ends it. A doubled IAC returns to Sub, so the SE in IAC IAC SE is
            // content.
            if (state_ == State::SubIac) state_ = c == SE ? State::Data : State::Sub;
            else if (c == IAC) state_ = State::SubIac;
            break;
        }
        }
    }
}

void TelnetCodec::encode(const std::uint8_t* in, std::size_t n, std::string* out) const {
    // WantYes does not count as sending BINARY: CR keeps its NUL until the server's DO arrives.
    const bool binary = sending_binary();
    std::size_t i = 0;
    while (i < n) {
        const void* iac = std::memchr(in + i, IAC, n - i);
        std::size_t stop = iac ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(iac) - in) : n;
        if (!binary) {
            const void* cr = std::memchr(in + i, '\r', stop - i);
            if (cr) stop = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - in);
        }
        out->append(reinterpret_cast<const char*>(in + i), stop - i);
        i = stop;
        // The run reached the end of the input, so in[i] below would lie outside it.
        if (i == n) break;
        if (in[i] == IAC) {
            out->append(2, static_cast<char>(IAC));
        } else {
            out->push_back('\r');
            // The LF of a CR LF pair is left for the next run. A CR that is the last byte gets its
            // NUL, as nothing is carried over between calls.
            if (i + 1 >= n || in[i + 1] != '\n') out->push_back('\0');
        }
        ++i;
    }
}

}  // namespace morvane
