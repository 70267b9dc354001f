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

// rz's subpacket buffer (MAX_BLOCK): a subpacket of more data bytes it
// refuses.
constexpr std::uint32_t kMaxSubpacket = 8192;

// rz takes a ZFILE's subpacket only when it ends with ZCRCW.
constexpr std::uint8_t kZcrcw = 'k';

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

// One byte of the length after the name, read as sscanf("%ld") reads it
// (rz's C string ends at a NUL): blanks, a sign, decimal digits.
void length_byte(Way& way, std::uint8_t b) {
    using Length = Way::Length;
    const bool digit = b >= '0' && b <= '9';
    const bool blank = b == ' ' || (b >= '\t' && b <= '\r');
    switch (way.length) {
    case Length::kNone:
    case Length::kBlanks:
        if (blank) way.length = Length::kBlanks;
        else if (b == '+' || b == '-') way.length = Length::kSign, way.negative = b == '-';
        else way.length = digit ? Length::kDigits : Length::kOver;
        break;
    case Length::kSign: way.length = digit ? Length::kDigits : Length::kOver; break;
    case Length::kDigits:
        if (!digit) way.length = Length::kOver;
        break;
    case Length::kOver: break;
    }
    if (way.length != Length::kDigits || !digit) return;
    way.digits = true;
    const std::uint64_t d = b - '0';
    if (way.magnitude > (UINT64_MAX - d) / 10) way.overflow = true;
    else way.magnitude = way.magnitude * 10 + d;
}

// Takes a data byte: the name's until its NUL, then the length's.
void keep(Way& way, std::uint8_t b) {
    ++way.size;
    if (way.nul) length_byte(way, b);
    else if (b == 0) way.nul = true;
    else if (way.name.size() < OfferScanner::kKeep) way.name.push_back(static_cast<char>(b));
}

// The offer a frame's data make: the name up to its NUL, then the length
// as rz reads it; a number past a long's range is the long's limit, and a
// negative one wraps, as rz stores it.
Offer file_offer(const Way& way) {
    Offer offer;
    offer.name = way.name;
    offer.name_ended = way.nul;
    if (!way.digits) return offer;
    constexpr std::uint64_t kLongMax = INT64_MAX;
    std::uint64_t value;
    if (way.negative) value = way.overflow || way.magnitude > kLongMax ? kLongMax + 1 : ~way.magnitude + 1;
    else value = way.overflow || way.magnitude > kLongMax ? kLongMax : way.magnitude;
    offer.length = value;
    return offer;
}

// Makes a way ready for the data subpacket after its header.
void begin_subpacket(Way& way, Phase phase) {
    way.phase = phase;
    way.crc = way.crc32 ? kCrc32Start : 0;
    way.size = 0;
    way.check_left = -1;
    way.escaped = false;
    way.frame_end = 0;
    way.nul = way.digits = way.negative = way.overflow = false;
    way.length = Way::Length::kNone;
    way.magnitude = 0;
    way.name.clear();
}

}  // namespace

// A data subpacket byte: data up to the frame end, then the check bytes
// (another frame end among them starts the check again, as rz has it).
OfferScanner::Step OfferScanner::data_byte(Way& way, std::uint8_t c, std::vector<Offer>& found) {
    int s = unescape(way, c);
    if (s == kMore) return Step::kAlive;
    if (s == kBroken) return Step::kDead;
    if (s & kFrameEnd) {
        way.frame_end = static_cast<std::uint8_t>(s & 0xFF);
        add_check(way, way.frame_end);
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
    if (!check_holds(way) || way.frame_end != kZcrcw) return Step::kDead;
    report(file_offer(way), found);
    return Step::kDone;
}

// A YMODEM name block byte: block 0, its complement, the block's bytes,
// then a CRC-16 (rz asks for CRCs in a batch).
OfferScanner::Step OfferScanner::block_byte(Way& way, std::uint8_t c, std::vector<Offer>& found) {
    switch (way.phase) {
    case Phase::kBlockSector: way.phase = Phase::kBlockNot; return c == 0 ? Step::kAlive : Step::kDead;
    case Phase::kBlockNot: way.phase = Phase::kBlockData; return c == 0xFF ? Step::kAlive : Step::kDead;
    case Phase::kBlockData:
        keep(way, c);
        add_check(way, c);
        if (way.size == way.block) way.phase = Phase::kBlockCheck;
        return Step::kAlive;
    case Phase::kBlockCheck:
        add_check(way, c);
        way.phase = Phase::kBlockCheck2;
        return Step::kAlive;
    case Phase::kBlockCheck2:
        add_check(way, c);
        if (!check_holds(way)) return Step::kDead;
        // An empty name ends the batch: nothing is offered.
        if (way.name.empty() && way.nul) return Step::kDead;
        report(file_offer(way), found);
        return Step::kDone;
    default: return Step::kDead;
    }
}

// A header byte: escaped binary, or a hex digit of a pair. A whole
// header is a ZCOMMAND (reported at once), a ZFILE (its subpacket comes
// next) or a header of no concern.
OfferScanner::Step OfferScanner::header_byte(Way& way, std::uint8_t c, std::vector<Offer>& found) {
    const bool hex = way.phase == Phase::kHexHeader;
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
    else if (way.got <= 4) way.header |= static_cast<std::uint32_t>(b) << (8 * (way.got - 1));
    add_check(way, static_cast<std::uint8_t>(b));
    if (++way.got < 5 + (way.crc32 ? 4 : 2)) return Step::kAlive;
    if (!check_holds(way)) return Step::kDead;
    if (headers_) headers_->push_back({way.type, way.header, at_});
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
        way.header = 0;
        way.escaped = false;
        way.high_digit = -1;
        return Step::kAlive;
    }
    case Phase::kBinHeader:
    case Phase::kHexHeader: return header_byte(way, c, found);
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
        if (last.kind == offer.kind && last.name == offer.name && last.name_ended == offer.name_ended &&
            last.length == offer.length)
            return;
    }
    offer.at = at_;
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
