#include "tools/dsz/offer_scanner.h"

#include <algorithm>
#include <cstring>

#include "tools/dsz/zmodem_crc.h"

namespace dsz {

namespace {

using Way = OfferScanner::Way;
using Phase = Way::Phase;

constexpr std::uint8_t kZpad = '*';
constexpr std::uint8_t kZdle = 0x18;  // also CAN
constexpr std::uint8_t kSoh = 0x01, kStx = 0x02;
constexpr std::uint8_t kZfile = 4, kZcommand = 18;

// What one byte gives in rz's escape decoding: a data byte (0..255), a
// frame end (kFrameEnd with its letter), nothing yet, or a byte rz refuses.
constexpr int kMore = -1, kBroken = -2, kFrameEnd = 0x100;

// rz's subpacket buffer is 8 KiB; longer ones it refuses. Judged with
// room to spare, so that no subpacket rz takes ends a way early.
constexpr std::uint32_t kMaxSubpacket = 16 * 1024;

// XON and XOFF, with or without the high bit: passed over everywhere.
bool is_flow(std::uint8_t c) { return (c & 0x7F) == 0x11 || (c & 0x7F) == 0x13; }

// A control character (0x00-0x1F, 0x80-0x9F), which escaping replaces.
bool is_control(std::uint8_t c) { return (c & 0x60) == 0; }

// rz's seven-bit read (between '*' and a hex header's last digit): the
// byte without its high bit, or kMore for one it passes over.
int seven_bit(const Way& way, std::uint8_t c) {
    c &= 0x7F;
    if (c == 0x11 || c == 0x13) return kMore;
    if (way.ctlesc && is_control(c) && c != '\r' && c != '\n' && c != kZdle) return kMore;
    return c;
}

// rz's escape decoding of binary headers and data subpackets. After a
// ZDLE up to three CANs are passed over; a fourth is the sender's abort.
int unescape(Way& way, std::uint8_t c) {
    if (!way.escaped) {
        if (!is_control(c)) return c;
        if (c == kZdle) {
            way.escaped = true;
            way.cans = 0;
            return kMore;
        }
        if (is_flow(c) || way.ctlesc) return kMore;
        return c;
    }
    if (c == kZdle) return ++way.cans > 3 ? kBroken : kMore;
    if (c >= 'h' && c <= 'k') {  // ZCRCE, ZCRCG, ZCRCQ, ZCRCW
        way.escaped = false;
        return kFrameEnd | c;
    }
    if (c == 'l' || c == 'm') {  // ZRUB0, ZRUB1
        way.escaped = false;
        return c == 'l' ? 0x7F : 0xFF;
    }
    if (is_flow(c) || (way.ctlesc && is_control(c))) {
        way.cans = 0;
        return kMore;
    }
    if ((c & 0x60) == 0x40) {
        way.escaped = false;
        return c ^ 0x40;
    }
    return kBroken;
}

// The value rz gives a hex digit, or -1 for a byte it refuses. rz takes
// the distance from '0' and, past 9, 39 less: so '0'..'9' and 'a'..'f'
// are digits, and so are 'W'..'`', which it reads as 0..9.
int hex_value(int c) {
    int n = c - '0';
    if (n > 9) n -= 'a' - ':';
    return (n & ~0xF) != 0 ? -1 : n;
}

// Adds one byte to the way's check.
void add_check(Way& way, std::uint8_t b) {
    way.crc = way.crc32 ? crc32_add(way.crc, b) : crc16_add(static_cast<std::uint16_t>(way.crc), b);
}

// True when the check run over a frame and its check bytes says whole.
bool check_holds(const Way& way) { return way.crc32 ? way.crc == kCrc32Residue : (way.crc & 0xFFFF) == 0; }

// Keeps a data byte while there is room.
void keep(Way& way, std::uint8_t b) {
    ++way.size;
    if (way.data.size() < OfferScanner::kKeep) way.data.push_back(static_cast<char>(b));
}

// The offer a frame's data make: the name up to its NUL, then the length
// as rz reads it (a decimal number after blanks).
Offer file_offer(const std::string& data) {
    Offer offer;
    std::size_t nul = data.find('\0');
    offer.name_ended = nul != std::string::npos;
    offer.name = data.substr(0, offer.name_ended ? nul : data.size());
    if (!offer.name_ended) return offer;
    std::size_t at = nul + 1;
    while (at < data.size() && (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' || data[at] == '\r')) ++at;
    std::uint64_t length = 0;
    std::size_t digits = 0;
    for (; at < data.size() && data[at] >= '0' && data[at] <= '9' && digits < 19; ++at, ++digits)
        length = length * 10 + static_cast<std::uint64_t>(data[at] - '0');
    if (digits > 0) offer.length = length;
    return offer;
}

// Makes a way ready for the data subpacket after its header.
void begin_subpacket(Way& way, Phase phase) {
    way.phase = phase;
    way.crc = way.crc32 ? kCrc32Start : 0;
    way.size = 0;
    way.check_left = -1;
    way.escaped = false;
    way.data.clear();
}

}  // namespace

// A data subpacket byte: data up to the frame end, then the check bytes
// (another frame end among them starts the check again, as rz has it).
OfferScanner::Step OfferScanner::data_byte(Way& way, std::uint8_t c, std::vector<Offer>& found) {
    int s = unescape(way, c);
    if (s == kMore) return Step::kAlive;
    if (s == kBroken) return Step::kDead;
    if (s & kFrameEnd) {
        add_check(way, static_cast<std::uint8_t>(s & 0xFF));
        way.check_left = way.crc32 ? 4 : 2;
        return Step::kAlive;
    }
    add_check(way, static_cast<std::uint8_t>(s));
    if (way.check_left < 0) {
        if (way.size >= kMaxSubpacket) return Step::kDead;
        keep(way, static_cast<std::uint8_t>(s));
        return Step::kAlive;
    }
    if (--way.check_left > 0) return Step::kAlive;
    if (!check_holds(way)) return Step::kDead;
    report(file_offer(way.data), found);
    return Step::kDone;
}

// A YMODEM name block byte: block 0, its complement, the block's bytes,
// then a checksum or a CRC-16 (rz can be asking for either).
OfferScanner::Step OfferScanner::block_byte(Way& way, std::uint8_t c, std::vector<Offer>& found) {
    switch (way.phase) {
    case Phase::kBlockSector: way.phase = Phase::kBlockNot; return c == 0 ? Step::kAlive : Step::kDead;
    case Phase::kBlockNot: way.phase = Phase::kBlockData; return c == 0xFF ? Step::kAlive : Step::kDead;
    case Phase::kBlockData:
        keep(way, c);
        way.sum = static_cast<std::uint8_t>(way.sum + c);
        add_check(way, c);
        if (way.size == way.block) way.phase = Phase::kBlockCheck;
        return Step::kAlive;
    case Phase::kBlockCheck:
    case Phase::kBlockCheck2: {
        bool whole;
        if (way.phase == Phase::kBlockCheck) {
            whole = way.sum == c;
            add_check(way, c);
            way.phase = Phase::kBlockCheck2;
            if (!whole) return Step::kAlive;
        } else {
            add_check(way, c);
            if (!check_holds(way)) return Step::kDead;
        }
        // An empty name ends the batch: nothing is offered.
        if (way.data.empty() || way.data[0] == '\0') return Step::kDead;
        report(file_offer(way.data), found);
        return Step::kDone;
    }
    default: return Step::kDead;
    }
}

// Feeds one byte to one way of reading.
OfferScanner::Step OfferScanner::step(Way& way, std::uint8_t c, std::vector<Offer>& found) {
    switch (way.phase) {
    case Phase::kSplat: {
        int v = seven_bit(way, c);
        if (v == kMore || v == kZpad) return Step::kAlive;
        if (v != kZdle) return Step::kDead;
        way.phase = Phase::kKind;
        return Step::kAlive;
    }
    case Phase::kKind: {
        int v = seven_bit(way, c);
        if (v == kMore) return Step::kAlive;
        if (v != 'A' && v != 'B' && v != 'C') return Step::kDead;
        way.phase = v == 'B' ? Phase::kHexHeader : Phase::kBinHeader;
        way.crc32 = v == 'C';
        way.crc = way.crc32 ? kCrc32Start : 0;
        way.got = 0;
        way.escaped = false;
        way.high_digit = -1;
        return Step::kAlive;
    }
    case Phase::kBinHeader:
    case Phase::kHexHeader: {
        bool hex = way.phase == Phase::kHexHeader;
        int b;
        if (hex) {
            int v = seven_bit(way, c);
            if (v == kMore) return Step::kAlive;
            int digit = hex_value(v);
            if (digit < 0) return Step::kDead;
            if (way.high_digit < 0) {
                way.high_digit = static_cast<std::int16_t>(digit);
                return Step::kAlive;
            }
            b = way.high_digit << 4 | digit;
            way.high_digit = -1;
        } else {
            b = unescape(way, c);
            if (b == kMore) return Step::kAlive;
            if (b < 0 || b > 0xFF) return Step::kDead;
        }
        if (way.got == 0) way.type = static_cast<std::uint8_t>(b);
        add_check(way, static_cast<std::uint8_t>(b));
        if (++way.got < 5 + (way.crc32 ? 4 : 2)) return Step::kAlive;
        if (!check_holds(way)) return Step::kDead;
        if (way.type == kZcommand) {
            Offer offer;
            offer.kind = Offer::Kind::kCommand;
            report(std::move(offer), found);
            return Step::kDone;
        }
        if (way.type != kZfile) return Step::kDead;
        begin_subpacket(way, hex ? Phase::kHexTrail : Phase::kData);
        return Step::kAlive;
    }
    case Phase::kHexTrail:
    case Phase::kHexTrail2: {
        // rz may have stopped waiting before this byte came: then it
        // starts the subpacket.
        Way now = way;
        begin_subpacket(now, Phase::kData);
        if (data_byte(now, c, found) == Step::kAlive) spawned_.push_back(std::move(now));
        bool again = way.phase == Phase::kHexTrail && (c == '\r' || c == 0x8D);
        begin_subpacket(way, again ? Phase::kHexTrail2 : Phase::kData);
        return Step::kAlive;
    }
    case Phase::kData: return data_byte(way, c, found);
    default: return block_byte(way, c, found);
    }
}

// Opens the ways a header or block could start at `c`; one in the same
// state as a way already open would only repeat it.
void OfferScanner::start_ways(std::uint8_t c) {
    if ((c & 0x7F) == kZpad) {
        for (bool ctlesc : {false, true}) {
            bool open = std::any_of(ways_.begin(), ways_.end(),
                                    [&](const Way& w) { return w.phase == Phase::kSplat && w.ctlesc == ctlesc; });
            if (open) continue;
            Way way;
            way.ctlesc = ctlesc;
            ways_.push_back(std::move(way));
        }
    } else if ((c == kSoh || c == kStx) && !ymodem_over_) {
        Way way;
        way.phase = Phase::kBlockSector;
        way.block = c == kSoh ? 128 : 1024;
        ways_.push_back(std::move(way));
    }
}

// Two ways (with and without escaped control characters) often read a
// frame alike: what they found at the same byte is reported once.
void OfferScanner::report(Offer offer, std::vector<Offer>& found) {
    if (reported_at_ == at_ && reported_index_ < found.size()) {
        const Offer& last = found[reported_index_];
        if (last.kind == offer.kind && last.name == offer.name && last.length == offer.length) return;
    }
    reported_at_ = at_;
    reported_index_ = found.size();
    found.push_back(std::move(offer));
}

void OfferScanner::receiving_file() {
    if (ymodem_over_) return;
    ymodem_over_ = true;
    std::erase_if(ways_, [](const Way& w) { return w.phase >= Phase::kBlockSector; });
}

namespace {

// The next place at or after `from` where a way could start: '*' with or
// without its high bit, SOH or STX. Each byte value's next place is found
// with memchr and kept until passed.
class Starts {
public:
    // `blocks`: SOH and STX count too.
    Starts(const std::uint8_t* bytes, std::size_t n, bool blocks) : bytes_(bytes), n_(n), count_(blocks ? 4 : 2) {}
    std::size_t next(std::size_t from) {
        std::size_t best = n_;
        for (std::size_t k = 0; k < count_; ++k) {
            if (at_[k] < from || at_[k] == kUnknown) {
                const void* hit = from < n_ ? std::memchr(bytes_ + from, kValues[k], n_ - from) : nullptr;
                at_[k] = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes_) : n_;
            }
            best = std::min(best, at_[k]);
        }
        return best;
    }

private:
    static constexpr std::size_t kCount = 4;
    static constexpr std::size_t kUnknown = SIZE_MAX;
    static constexpr std::uint8_t kValues[kCount] = {kZpad, kZpad | 0x80, kSoh, kStx};
    const std::uint8_t* bytes_;
    std::size_t n_;
    std::size_t count_;
    std::size_t at_[kCount] = {kUnknown, kUnknown, kUnknown, kUnknown};
};

}  // namespace

// Feeds each byte to the open ways, then opens those it may start.
void OfferScanner::scan(std::string_view bytes, std::vector<Offer>& found) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    Starts starts(p, n, !ymodem_over_);
    const std::uint64_t base = at_;
    for (std::size_t i = 0; i < n; ++i) {
        if (ways_.empty()) {
            i = starts.next(i);
            if (i >= n) break;
        }
        at_ = base + i;
        const std::uint8_t c = p[i];
        std::size_t kept = 0;
        for (std::size_t w = 0; w < ways_.size(); ++w) {
            if (step(ways_[w], c, found) != Step::kAlive) continue;
            if (kept != w) ways_[kept] = std::move(ways_[w]);
            ++kept;
        }
        ways_.resize(kept);
        for (Way& way : spawned_) ways_.push_back(std::move(way));
        spawned_.clear();
        start_ways(c);
        if (ways_.size() > kMaxWays) {
            tangled_ = true;
            ways_.clear();
        }
    }
    at_ = base + n;
}

}  // namespace dsz
