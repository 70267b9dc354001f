// A ZMODEM (and YMODEM) sender of the tests' own, for the transfers a
// hostile account would make: frames built byte by byte (hex, CRC-16 and
// CRC-32 headers, data subpackets, YMODEM name blocks) in the plain form
// and in the odd forms rz still takes (XON and XOFF between bytes, high
// bits, escaped control characters, CANs after ZDLE), and a script that
// plays them on a line, each step waiting for what the receiver answers.
// Its checks are computed bit by bit, apart from the receiver's tables.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crafted {

enum Frame : std::uint8_t {
    kZrqinit = 0,
    kZrinit = 1,
    kZsinit = 2,
    kZack = 3,
    kZfile = 4,
    kZskip = 5,
    kZfin = 8,
    kZrpos = 9,
    kZdata = 10,
    kZeof = 11,
    kZcommand = 18,
};

// Frame ends of a data subpacket.
inline constexpr char kZcrce = 'h', kZcrcg = 'i', kZcrcw = 'k';

std::uint16_t crc16(std::string_view bytes);
std::uint32_t crc32(std::string_view bytes);

// How the escaped bytes of a frame are written.
struct Style {
    bool escape_controls = false;  // every control character escaped (rz after a ZSINIT asking so)
};

// The four header bytes holding a position or count (low byte first).
std::string position(std::uint32_t n);
// The four flag bytes ZF3..ZF0 as the header holds them (ZF0 last).
std::string flags(std::uint8_t zf0, std::uint8_t zf1 = 0);

// A hex header: "**", ZDLE, 'B', hex digits, CR LF (XON after all but ZFIN).
std::string hex_header(Frame type, std::string_view header = std::string(4, '\0'));
// A binary header with a CRC-16 ('A') or CRC-32 ('C').
std::string bin_header(Frame type, std::string_view header = std::string(4, '\0'), bool crc32 = false,
                       Style style = {});
// A data subpacket ending with `end`, its check of the header's kind.
std::string subpacket(std::string_view data, char end = kZcrcw, bool crc32 = false, Style style = {});
// The data of a ZFILE subpacket: the name, NUL, length, time, mode.
std::string file_info(std::string_view name, std::uint64_t length, unsigned mode = 0100644);
// A YMODEM name block (block 0, 128 bytes) with a CRC-16 or a checksum.
std::string name_block(std::string_view info, bool checksum = false);

// Escapes bytes as sz does (ZDLE, DLE, XON, XOFF, with or without the
// high bit, and the control characters when `style` says so).
std::string escaped(std::string_view bytes, Style style = {});

// One step of a sender's script: wait until `wait_for` has come from the
// receiver (empty: do not wait), then send `send`.
struct Step {
    std::string wait_for;
    std::string send;
    std::chrono::milliseconds pause{0};  // waited before sending
};

// A whole offer, then the file's bytes, ZEOF and ZFIN, each step waiting
// for the receiver's answer, with the ZFILE frame as given.
std::vector<Step> offer_session(const std::string& zfile_frame, std::string_view data, bool crc32 = false,
                                Style style = {});

// A file offer in one of the forms rz takes: the frame from its first
// byte to its last, what must come before it (a ZSINIT asking for escaped
// control characters, acknowledged), and how the receiver must be waiting.
struct OfferForm {
    const char* what;
    std::vector<Step> prelude;  // sent first, each waiting for its answer
    std::string frame;
    std::chrono::milliseconds pause_inside{0};  // rz waits out a hex header's trailer
    std::size_t pause_at = 0;                   // where in the frame the pause falls
    bool ymodem = false;                        // a YMODEM name block: rz must have fallen back
    Style style{};                              // how the rest of the session is escaped
};
// Every form, for a file of that name and length.
std::vector<OfferForm> offer_forms(std::string_view name, std::uint64_t length);
// The script that makes rz take `form`, then sends `data` as the file.
std::vector<Step> offer_script(const OfferForm& form, std::string_view data);

// What a script's play brought.
struct Played {
    bool finished = false;  // every step was sent
    std::string received;   // all the receiver sent
    std::string sent;       // all that was sent
};

// Plays `script` on `fd` (the sender's end of a line); a step whose
// answer does not come within `step_timeout` ends the play.
Played play(int fd, const std::vector<Step>& script, std::chrono::milliseconds step_timeout = std::chrono::seconds(10));

// Reads what `fd` gives for `how_long` (until it ends), onto `received`.
void listen(int fd, std::chrono::milliseconds how_long, std::string& received);

// True when the receiver's bytes hold a ZMODEM abort (five CAN in a row).
bool holds_abort(std::string_view received);

}  // namespace crafted
