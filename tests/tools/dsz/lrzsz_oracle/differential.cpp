/*
 * Decodes one run of bytes twice, with lrzsz's code and with dsz's scanner, and holds the results
 * against each other; it also builds test streams. Both decodings are reduced to sets of Finding,
 * so repeats vanish, order does not matter, and compare() needs only set equality before it lists
 * what one side lacks. The oracle works in C globals and one static buffer, so readings must run
 * one at a time, and each must be copied out before the next. compose() is separate: it spends
 * recipe bytes through put_header(), put_subpacket() and put_block() to make input for compare().
 */
#include "differential.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "crafted_sender.h"
#include "lrzsz_oracle.h"
#include "tools/dsz/file_rules.h"
#include "tools/dsz/offer_scanner.h"

namespace dsztest {

namespace {

constexpr int kZcommand = 18;

Finding header_finding(std::uint64_t at, int type, std::uint32_t bytes) {
    Finding f;
    f.at = at;
    f.type = type;
    f.header = bytes;
    return f;
}

Finding command_finding(std::uint64_t at) {
    Finding f;
    f.what = 'C';
    f.at = at;
    return f;
}

// The offer rz holds after a reading that took one.
Finding offer_of(const lrzsz_reading& r) {
    Finding f;
    f.what = 'F';
    f.at = r.offer_end;
    // Bounded by data_size because the data may hold no NUL; the count then equals data_size and
    // ended comes out false.
    std::size_t name = strnlen(r.data, r.data_size);
    f.ended = name < r.data_size;
    // Cut to kKeep because the expected names hold no more than that. ended was settled on the
    // full data, so a long name that has its NUL still counts as ended.
    f.name.assign(r.data, std::min(name, dsz::OfferScanner::kKeep));
    // A name with no NUL in its frame is refused whatever follows, and
    // rz would read its length from what an earlier subpacket left in
    // its buffer: it is not compared.
    long length = 0;
    // The cast wraps a negative length: -17 is held as 2^64 - 17, and the scanner's length has to
    // match that value.
    if (f.ended && lrzsz_length(r.data, &length)) f.length = static_cast<std::uint64_t>(length);
    return f;
}

// Adds what one reading found.
void add(const lrzsz_reading& r, std::set<Finding>& out) {
    for (int i = 0; i < r.header_count; ++i) {
        const lrzsz_header& h = r.headers[i];
        std::uint32_t bytes = 0;
        // The first byte is the lowest: 01 02 03 04 becomes 0x04030201.
        for (int b = 0; b < 4; ++b) bytes |= static_cast<std::uint32_t>(h.bytes[b]) << (8 * b);
        out.insert(header_finding(h.end, h.type, bytes));
        // A header of this type gives two findings at the same offset, an 'H' and a 'C'. The
        // command's own text is not looked at.
        if (h.type == kZcommand) out.insert(command_finding(h.end));
    }
    if (r.offered) out.insert(offer_of(r));
}

std::string describe(const Finding& f) {
    char text[96];
    if (f.what == 'H') {
        std::snprintf(text, sizeof text, "header type %d [%08x] ending at %llu", f.type, f.header,
                      static_cast<unsigned long long>(f.at));
        return text;
    }
    if (f.what == 'C') {
        std::snprintf(text, sizeof text, "command request ending at %llu", static_cast<unsigned long long>(f.at));
        return text;
    }
    std::snprintf(text, sizeof text, "file offer ending at %llu, name%s ", static_cast<unsigned long long>(f.at),
                  f.ended ? "" : " (no NUL)");
    // The escaped name can be far longer than text, so it is joined as a string and only the
    // bounded parts go through snprintf.
    std::string out = text + ("\"" + escaped_text(f.name) + "\"");
    out += f.length ? ", length " + std::to_string(*f.length) : ", no length";
    return out;
}

}  // namespace

std::set<Finding> rz_findings(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::set<Finding> out;
    // One record serves all the readings, since the oracle clears it at the start of each. Its
    // data pointer leads into the oracle's static buffer, so add() has to copy the name before the
    // next reading.
    lrzsz_reading r;
    for (std::size_t start = 0; start < bytes.size(); ++start) {
        // The mask lets 0xAA start a header as well as '*' (0x2A).
        if ((p[start] & 0x7F) == '*') {
            // Six readings for each start: escaped controls off and on, each with 0, 1 or 2 of the
            // short-wait reads after a header getting their byte. Many find the same things, and
            // the set merges them.
            for (int ctlesc = 0; ctlesc <= 1; ++ctlesc)
                for (int quick = 0; quick <= 2; ++quick) {
                    lrzsz_read_zmodem(p, bytes.size(), start, ctlesc, quick, &r);
                    add(r, out);
                }
        } else if (p[start] == 1 || p[start] == 2) {  // SOH, STX
            lrzsz_read_ymodem(p, bytes.size(), start, &r);
            add(r, out);
        }
    }
    return out;
}

std::optional<std::set<Finding>> scan_findings(std::string_view bytes) {
    dsz::OfferScanner scanner;
    std::vector<dsz::Header> headers;
    std::vector<dsz::Offer> offers;
    // Has to come before scan(), which fills both lists in one pass.
    scanner.watch_headers(&headers);
    scanner.scan(bytes, offers);
    if (scanner.tangled()) return std::nullopt;
    std::set<Finding> out;
    for (const dsz::Header& h : headers) out.insert(header_finding(h.at, h.type, h.bytes));
    for (const dsz::Offer& o : offers) {
        // Just the offset is carried over, so that the finding equals the one command_finding()
        // makes on rz's side.
        if (o.kind == dsz::Offer::Kind::kCommand) {
            out.insert(command_finding(o.at));
            continue;
        }
        Finding f;
        f.what = 'F';
        f.at = o.at;
        f.name = o.name;
        f.ended = o.name_ended;
        f.length = o.length;
        out.insert(f);
    }
    return out;
}

// When the scan is tangled, agree keeps its default of true and findings stays 0, so a caller must
// look at tangled first. Scanning first also spares the many rz readings in that case.
Verdict compare(std::string_view bytes) {
    Verdict v;
    auto scanned = scan_findings(bytes);
    if (!scanned) {
        v.tangled = true;
        return v;
    }
    const std::set<Finding> rz = rz_findings(bytes);
    v.findings = rz.size();
    // Equality covers every field. An offer whose length alone differs is therefore listed twice,
    // once as rz only and once as scan only.
    v.agree = rz == *scanned;
    if (v.agree) return v;
    for (const Finding& f : rz)
        if (!scanned->count(f)) v.differences += "  rz only:   " + describe(f) + "\n";
    for (const Finding& f : *scanned)
        if (!rz.count(f)) v.differences += "  scan only: " + describe(f) + "\n";
    return v;
}

// The limit counts bytes before escaping, so the text returned can be longer than it; "..." marks
// a cut.
std::string escaped_text(std::string_view bytes, std::size_t limit) {
    if (bytes.size() > limit) return dsz::shown(bytes.substr(0, limit)) + "...";
    return dsz::shown(bytes);
}

}  // namespace dsztest

namespace dsztest {

namespace {

constexpr char kZdle = 0x18;

// The recipe's bytes, one after the other; zeros once it is used up.
class Recipe {
public:
    explicit Recipe(std::string_view bytes) : bytes_(bytes) {}
    bool empty() const { return at_ >= bytes_.size(); }
    unsigned next() { return empty() ? 0 : static_cast<unsigned char>(bytes_[at_++]); }
    // True about once in `in` draws, and every time once the recipe is used up, because next()
    // then gives 0.
    bool chance(unsigned in) { return next() % in == 0; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// How the frames being made are written.
struct Encoding {
    bool ctlesc = false;  // a ZSINIT asked for escaped control characters
};

// Bytes rz passes over wherever they fall: XON and XOFF, with or without
// the high bit, and control characters once they are escaped.
void maybe_noise(std::string& out, Recipe& r, const Encoding& enc) {
    if (!r.chance(5)) return;
    static constexpr char kFlow[] = {0x11, 0x13, static_cast<char>(0x91), static_cast<char>(0x93)};
    unsigned pick = r.next();
    // With escaped controls, an odd pick of 0x2B puts in the control byte 0x0B; without them the
    // same pick gives kFlow[3], 0x93.
    if (enc.ctlesc && pick % 2) out.push_back(static_cast<char>(pick % 0x20 == 0x18 ? 0x01 : pick % 0x20));
    else out.push_back(kFlow[pick % 4]);
}

// One byte as rz's escape decoding takes it: plain when it may be,
// escaped when it must be or the recipe says, with CANs after the ZDLE.
void put_escaped(std::string& out, unsigned char c, Recipe& r, const Encoding& enc) {
    const bool control = (c & 0x60) == 0;
    // rz drops raw XON and XOFF in either parity, 0x18 is ZDLE itself, and raw controls are
    // dropped once they are to be escaped. Sent plain, any of these would be lost from the data
    // and the check would fail.
    const bool must = c == 0x18 || (c & 0x7F) == 0x11 || (c & 0x7F) == 0x13 || (enc.ctlesc && control);
    maybe_noise(out, r, enc);
    if (!must && !r.chance(control || c == 0x7F || c == 0xFF ? 3 : 40)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    out.push_back(kZdle);
    // At most three more, so four in a row at the longest, short of the five CANs ZMODEM takes as
    // an abort.
    for (unsigned cans = r.chance(6) ? r.next() % 4 : 0; cans > 0; --cans) out.push_back(kZdle);
    if (c == 0x7F) out.push_back('l');
    else if (c == 0xFF) out.push_back('m');
    else if ((c & 0x60) == 0 || (c & 0x60) == 0x40) out.push_back(static_cast<char>(c ^ 0x40));
    else out.push_back(static_cast<char>(c));  // no escaped form: rz refuses it
}

// The check bytes of `covered`, high byte first for CRC-16, low first for CRC-32.
std::string check_of(const std::string& covered, bool crc32) {
    if (crc32) {
        std::uint32_t crc = crafted::crc32(covered);
        return {static_cast<char>(crc), static_cast<char>(crc >> 8), static_cast<char>(crc >> 16),
                static_cast<char>(crc >> 24)};
    }
    std::uint16_t crc = crafted::crc16(covered);
    return {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
}

// A hex digit rz reads as `v`: '0'..'9' or 'W'..'`' below ten, 'a'..'f'
// above; the high bit set now and then.
char hex_digit(unsigned v, Recipe& r) {
    // Letters count from 'a' as ten, so going back ten places puts zero at 'W': 7 may be written
    // as '7' or '^', and 9 as '9' or '`'.
    char c = v < 10 ? static_cast<char>((r.chance(4) ? 'W' : '0') + v) : static_cast<char>('a' + v - 10);
    return r.chance(12) ? static_cast<char>(c | 0x80) : c;
}

// Kind 0 is a hex header, 1 binary with CRC-16, 2 binary with CRC-32. The body is the type, four
// bytes and the check: 7 bytes, or 9 for CRC-32. The check is taken before any escaping or noise,
// as rz checks the decoded bytes.
void put_header(std::string& out, Recipe& r, const Encoding& enc, unsigned kind, unsigned type) {
    std::string body(1, static_cast<char>(type));
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>(r.chance(2) ? 0 : r.next()));
    const bool crc32 = kind == 2;
    body += check_of(body, crc32);
    out += r.chance(8) ? "\xaa" : "*";
    if (r.chance(2)) out.push_back('*');
    maybe_noise(out, r, enc);
    out.push_back(kZdle);
    const char letter = kind == 0 ? 'B' : crc32 ? 'C' : 'A';
    out.push_back(r.chance(10) ? static_cast<char>(letter | 0x80) : letter);
    for (char ch : body) {
        auto c = static_cast<unsigned char>(ch);
        if (kind != 0) {
            put_escaped(out, c, r, enc);
            continue;
        }
        maybe_noise(out, r, enc);
        out.push_back(hex_digit(c >> 4, r));
        maybe_noise(out, r, enc);
        out.push_back(hex_digit(c & 0xF, r));
    }
    if (kind == 0) {
        // Line ends that are whole, have high bits, are cut short, replaced or absent. These are
        // what the short-wait reads meet, and why rz_findings() varies how many of them get a
        // byte.
        static constexpr const char* kTrails[] = {"\r\n\x11", "\r\x8a", "\r", "\x8d\n", "x", ""};
        out += kTrails[r.next() % 6];
    }
}

// The data of a ZFILE subpacket or a name block: a name, its NUL, a
// length of one of the shapes rz's sscanf meets.
std::string file_data(Recipe& r) {
    static constexpr const char* kLengths[] = {
        "",      "17", " 42 0 0", "+5", "-5", "- 5", "\t\v\f\r\n9", "99999999999999999999", "-99999999999999999999",
        "00012", "x1", "0"};
    std::string data;
    // Up to 11 bytes, about a third of them arbitrary; a NUL among those ends the name early.
    for (unsigned n = r.next() % 12; n > 0; --n)
        data.push_back(static_cast<char>(r.chance(3) ? r.next() : 'a' + r.next() % 26));
    if (r.chance(40)) data.append(1020 + r.next() % 10, 'n');
    if (!r.chance(10)) data.push_back('\0');
    const char* length = kLengths[r.next() % 12];
    // An empty length is half the time left out and otherwise becomes a NUL and "3", which
    // lrzsz_length() reads as no length because a NUL directly follows the name's own. The literal
    // is split so that "\0" and "3" do not merge into one octal escape, and the count of 2 keeps
    // the NUL.
    data += length[0] || r.chance(2) ? std::string(length)
                                     : std::string(
                                           "\0"
                                           "3",
                                           2);
    // Extra digits join whatever came before: "17" followed by 0 and 5 reads as 1705.
    for (unsigned n = r.chance(4) ? r.next() % 5 : 0; n > 0; --n)
        data.push_back(static_cast<char>('0' + r.next() % 10));
    return data;
}

void put_subpacket(std::string& out, Recipe& r, const Encoding& enc, bool crc32) {
    std::string data = file_data(r);
    static constexpr char kEnds[] = {'k', 'k', 'k', 'h', 'i', 'j'};
    const char end = kEnds[r.next() % 6];
    for (char ch : data) put_escaped(out, static_cast<unsigned char>(ch), r, enc);
    maybe_noise(out, r, enc);
    out.push_back(kZdle);
    out.push_back(end);
    // The check covers the data and the end letter, but not the ZDLE between them. The letter goes
    // out bare after that ZDLE, while the check bytes are escaped like data. crc32 has to match
    // the kind of the header before it.
    for (char ch : check_of(data + end, crc32)) put_escaped(out, static_cast<unsigned char>(ch), r, enc);
}

void put_block(std::string& out, Recipe& r) {
    const std::size_t size = r.chance(4) ? 1024 : 128;
    // Cutting to the block size can remove the NUL of a long name, leaving one that fills the
    // block; a shorter name without a NUL gets one from the zero padding.
    std::string block = file_data(r).substr(0, size);
    block.resize(size, '\0');
    out.push_back(size == 1024 ? '\x02' : '\x01');
    // Block number 0 and its complement, as YMODEM's name block has them. Nothing here is escaped
    // or mixed with noise, and the check covers the block alone.
    out.push_back('\0');
    out.push_back('\xff');
    out += block;
    out += check_of(block, false);
}

}  // namespace

std::string compose(std::string_view recipe) {
    Recipe r(recipe);
    Encoding enc;
    std::string out;
    // Each round takes at least one recipe byte, so the loop ends. The size is looked at between
    // rounds, so the last frame may run past 64 KiB.
    while (!r.empty() && out.size() < 64 * 1024) {
        unsigned op = r.next() % 8;
        switch (op) {
        case 0:
            for (unsigned n = r.next() % 16; n > 0; --n) out.push_back(static_cast<char>(r.next()));
            break;
        case 1:
        case 2:
        case 3: {
            unsigned kind = r.next() % 3;
            unsigned type = op == 1 ? 4 : op == 2 ? 18 : r.next() % 20;
            put_header(out, r, enc, kind, type);
            // File offers and commands always get their data; other types do one time in four, so
            // headers with nothing after them occur too.
            if (type == 4 || type == 18 || r.chance(4)) put_subpacket(out, r, enc, kind == 2);
            break;
        }
        case 4: put_block(out, r); break;
        case 5: {
            Encoding plain;
            put_header(out, r, plain, 1, 2);  // ZSINIT, escaped controls asked for or not
            put_subpacket(out, r, plain, false);
            // Once on, it stays on for the rest of the stream. It is drawn apart from the header's
            // own flag bytes, and rz_findings() starts its readings both ways.
            enc.ctlesc = enc.ctlesc || r.chance(2);
            break;
        }
        case 6: out.push_back(static_cast<char>(r.next())); break;
        default:
            // Flips one bit in what is already written, which can spoil an earlier frame's check.
            // The test for empty keeps the remainder from dividing by zero.
            if (!out.empty()) out[(r.next() * 256 + r.next()) % out.size()] ^= static_cast<char>(1 << (r.next() % 8));
        }
    }
    return out;
}

}  // namespace dsztest
