// Finds, in the bytes a sender sends towards rz, everything that would
// make rz create a file or run a command: a ZMODEM ZFILE header with the
// data subpacket that names the file, a ZCOMMAND header, and the name
// block (block 0) of a YMODEM batch, which rz falls back to when no
// ZMODEM header comes.
//
// The bytes are read as rz reads them, in every way rz could be reading
// them at that point: from each header start ('*', with or without its
// high bit), with and without the escaping of control characters that a
// ZSINIT can turn on, with and without the one or two bytes rz throws away
// after a hex header (it waits a second for them, so the sender's timing
// decides), passing over XON and XOFF, the high bits and the CANs rz
// passes over. A sender can therefore not slip an offer past the scan by
// timing or by encoding; what rz would not take either (a check that
// fails, a byte rz refuses) ends that way of reading.
//
// Nothing is held back: a frame is judged on its last byte, which rz
// needs before it acts, so a caller that scans each read before passing
// it on can stop the offer from reaching rz. Data costs little: while no
// way of reading is open the scan jumps from one possible start to the
// next with memchr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dsz {

// A file the sender offers, or a command it asks rz to run.
struct Offer {
    enum class Kind { kFile, kCommand };
    Kind kind = Kind::kFile;
    std::string name;                     // the bytes before the first NUL (the first kKeep of a longer one)
    bool name_ended = false;              // a NUL ended the name within the frame
    std::optional<std::uint64_t> length;  // the file's length as rz reads it, when the frame gives one
    std::uint64_t at = 0;                 // the offset of the offer's last byte in all the bytes scanned
};

// A ZMODEM header whose check held, in one of the ways of reading.
struct Header {
    std::uint8_t type = 0;
    std::uint32_t bytes = 0;  // ZP0..ZP3, ZP0 lowest
    std::uint64_t at = 0;     // the offset of its last byte
};

class OfferScanner {
public:
    // Bytes of a frame kept for the name and the length that follows it.
    static constexpr std::size_t kKeep = 1024;
    // Ways of reading followed at once; a sender that makes more overlap
    // (only a crafted stream can) leaves the scan tangled.
    static constexpr std::size_t kMaxWays = 64;

    // Scans the next bytes from the sender; appends the offers whose last
    // byte is among them to `found`.
    void scan(std::string_view bytes, std::vector<Offer>& found);
    // True once the sender's bytes could not be followed (see kMaxWays).
    bool tangled() const { return tangled_; }
    // Adds every whole header of every way of reading to `headers` from
    // now on (nullptr: none); the tests hold these to rz's own reading.
    void watch_headers(std::vector<Header>* headers) { headers_ = headers; }
    // Tells that rz has begun to receive a file by ZMODEM (it asked for
    // the file's data with ZRPOS). From then on it no longer falls back to
    // YMODEM, so name blocks are no longer looked for: file data may hold
    // anything.
    void receiving_file();

    // One way of reading the bytes, from one possible start.
    struct Way {
        enum class Phase : std::uint8_t {
            kSplat,        // after '*': more '*', then ZDLE
            kKind,         // after ZDLE: 'A' (CRC-16), 'B' (hex), 'C' (CRC-32)
            kBinHeader,    // type, four bytes, check, ZDLE-escaped
            kHexHeader,    // the same as pairs of hex digits
            kHexTrail,     // the byte rz throws away after a hex header
            kHexTrail2,    // the one more it throws away after a CR
            kData,         // a data subpacket up to its frame end and check
            kBlockSector,  // YMODEM: the block number, 0
            kBlockNot,     // YMODEM: its complement, 0xFF
            kBlockData,    // YMODEM: the block's bytes
            kBlockCheck,   // YMODEM: the first CRC byte
            kBlockCheck2,  // YMODEM: the second
        };
        // The length after the name's NUL, read as rz's sscanf("%ld") reads it.
        enum class Length : std::uint8_t { kNone, kBlanks, kSign, kDigits, kOver };
        Phase phase = Phase::kSplat;
        bool ctlesc = false;           // control characters passed over
        bool crc32 = false;            // the header's and subpacket's check
        bool escaped = false;          // a ZDLE came: the next byte is escaped
        std::uint8_t cans = 0;         // CANs since that ZDLE
        std::int16_t high_digit = -1;  // hex header: the first digit of a byte
        std::uint8_t got = 0;          // header bytes so far, check included
        std::uint8_t type = 0;         // the header's frame type
        std::uint8_t frame_end = 0;    // the subpacket's last frame end ('h'..'k')
        std::int8_t check_left = -1;   // check bytes still to come after a frame end
        std::uint32_t header = 0;      // the header's four bytes
        std::uint32_t crc = 0;
        std::uint32_t size = 0;   // data bytes so far
        std::uint32_t block = 0;  // YMODEM block length
        bool nul = false;         // the name's NUL has come
        Length length = Length::kNone;
        bool digits = false;  // of the length
        bool negative = false;
        bool overflow = false;
        std::uint64_t magnitude = 0;
        std::string name;  // the first kKeep bytes of the name
    };

private:
    enum class Step { kAlive, kDead, kDone };
    Step step(Way& way, std::uint8_t c, std::vector<Offer>& found);
    Step header_byte(Way& way, std::uint8_t c, std::vector<Offer>& found);
    Step data_byte(Way& way, std::uint8_t c, std::vector<Offer>& found);
    Step block_byte(Way& way, std::uint8_t c, std::vector<Offer>& found);
    void start_ways(std::uint8_t c);
    void report(Offer offer, std::vector<Offer>& found);

    std::vector<Way> ways_;
    std::vector<Header>* headers_ = nullptr;
    std::vector<Way> spawned_;  // ways one byte opened, joined after it
    bool tangled_ = false;
    bool ymodem_over_ = false;
    std::uint64_t at_ = 0;               // bytes scanned so far
    std::uint64_t reported_at_ = ~0ull;  // where the last offer ended
    std::size_t reported_index_ = 0;     // and its place in `found`
};

}  // namespace dsz
