/*
 * Builds the bytes of ZMODEM and YMODEM frames as strings and plays them over a file descriptor.
 * For binary headers and subpackets the check is taken over the plain bytes, and escaping comes
 * after it. offer_forms spells one file offer in many ways, offer_script turns a chosen form into
 * a list of steps, and play works through that list, looking for a step's wait text in what has
 * come in before it writes. Bytes received during waits, pauses and writes gather in one string,
 * so an answer that comes early still counts.
 */
#include "crafted_sender.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace crafted {

namespace {

constexpr char kZdle = 0x18;

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` (0 when past).
int left_ms(Clock::time_point deadline) {
    // The cast drops fractions, so under a millisecond left gives 0. The clamp matters because
    // poll takes a negative time-out as "wait for ever".
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Writes all of `bytes` to `fd`, reading what comes back meanwhile so a
// receiver that talks while it reads is never blocked.
bool write_all(int fd, std::string_view bytes, std::string& received) {
    // One deadline covers the whole string, however many writes it takes.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!bytes.empty()) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, left_ms(deadline)) <= 0) return false;
        if (p.revents & POLLIN) {
            char buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) received.append(buf, static_cast<std::size_t>(n));
        }
        if (p.revents & POLLOUT) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            // EAGAIN and EINTR leave `bytes` as it was, and the loop polls again until the
            // deadline.
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (p.revents & (POLLHUP | POLLERR)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Polynomial 0x1021, high bit first, starting from 0. The byte 0x01 enters as 0x0100, seven shifts
// make it 0x8000, and the eighth drops that bit and leaves 0x1021. Empty input gives 0.
std::uint16_t crc16(std::string_view bytes) {
    unsigned crc = 0;
    for (char ch : bytes) {
        crc ^= static_cast<unsigned>(static_cast<unsigned char>(ch)) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        // The cast keeps a byte such as 0x80 from being sign-extended where char is signed, which
        // would flip the upper 24 bits too.
        crc ^= static_cast<unsigned char>(ch);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// For example 300 (0x12C) becomes the bytes 2C 01 00 00. The CRC-32 checks are written through
// this as well, as they also go low byte first.
std::string position(std::uint32_t n) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return out;
}

std::string flags(std::uint8_t zf0, std::uint8_t zf1) {
    return std::string{'\0', '\0', static_cast<char>(zf1), static_cast<char>(zf0)};
}

std::string escaped(std::string_view bytes, Style style) {
    std::string out;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        unsigned char low = c & 0x7F;
        // Masking the high bit treats 0x91 like 0x11. The test against 0x60 picks 0x00-0x1F and
        // 0x80-0x9F. The XOR below keeps the high bit: 0x11 goes out as 18 51, 0x91 as 18 D1.
        bool escape =
            low == 0x18 || low == 0x10 || low == 0x11 || low == 0x13 || (style.escape_controls && (c & 0x60) == 0);
        if (escape) {
            out.push_back(kZdle);
            out.push_back(static_cast<char>(c ^ 0x40));
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// The CRC covers the raw type and header bytes, not their digits. A ZRQINIT with four zero bytes
// has CRC 0, so fourteen '0' digits follow the 'B'. Digits need no escaping.
std::string hex_header(Frame type, std::string_view header) {
    std::string body(1, static_cast<char>(type));
    body.append(header);
    std::uint16_t crc = crc16(body);
    body.push_back(static_cast<char>(crc >> 8));
    body.push_back(static_cast<char>(crc & 0xFF));
    // The literal is split because "\x18B" would be read as one longer hex escape.
    std::string out =
        "**\x18"
        "B";
    char digits[3];
    for (char ch : body) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(ch));
        out += digits;
    }
    out += "\r\x8a";
    // ZACK goes without the XON, as ZFIN does.
    if (type != kZfin && type != kZack) out += '\x11';
    return out;
}

// The flag cannot be called `crc32` here, since that would hide the function called below. A
// CRC-16 goes high byte first, a CRC-32 low byte first, and both are escaped with the body.
std::string bin_header(Frame type, std::string_view header, bool crc32_check, Style style) {
    std::string body(1, static_cast<char>(type));
    body.append(header);
    std::string check;
    if (crc32_check) {
        check = position(crc32(body));
    } else {
        std::uint16_t crc = crc16(body);
        check = {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
    }
    return std::string("*\x18") + (crc32_check ? 'C' : 'A') + escaped(body + check, style);
}

// `end` is part of the check but goes out behind a bare ZDLE. Escaping puts 0x40-0x5F or 0xC0-0xDF
// after a ZDLE, so 'h', 'i' or 'k' there can't be mistaken for data.
std::string subpacket(std::string_view data, char end, bool crc32_check, Style style) {
    std::string covered(data);
    covered.push_back(end);
    std::string check;
    if (crc32_check) {
        check = position(crc32(covered));
    } else {
        std::uint16_t crc = crc16(covered);
        check = {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
    }
    return escaped(data, style) + kZdle + end + escaped(check, style);
}

std::string file_info(std::string_view name, std::uint64_t length, unsigned mode) {
    char info[96];
    std::snprintf(info, sizeof info, "%llu 14010203040 %o 0 1 %llu", static_cast<unsigned long long>(length), mode,
                  static_cast<unsigned long long>(length));
    std::string out(name);
    out.push_back('\0');
    out += info;
    out.push_back('\0');
    return out;
}

std::string name_block(std::string_view info, bool checksum) {
    std::string block(info.substr(0, 128));
    block.resize(128, '\0');
    // The length is given because the literal holds a NUL, which would otherwise end it after one
    // byte. These three bytes stay out of the check, which covers the 128-byte block alone.
    std::string out = std::string("\x01\x00\xff", 3) + block;
    if (checksum) {
        unsigned sum = 0;
        for (char ch : block) sum += static_cast<unsigned char>(ch);
        out.push_back(static_cast<char>(sum & 0xFF));
    } else {
        std::uint16_t crc = crc16(block);
        out.push_back(static_cast<char>(crc >> 8));
        out.push_back(static_cast<char>(crc & 0xFF));
    }
    return out;
}

std::vector<Step> offer_session(const std::string& zfile_frame, std::string_view data, bool crc32_check, Style style) {
    // The receiver's hex headers are known by 'B' and the two digits of their type. The position
    // inside a ZRPOS is not looked at: the data goes out from 0 in one subpacket.
    const std::string zrinit = "B01", zrpos = "B09";
    return {
        {zrinit, hex_header(kZrqinit)},
        {zrinit, zfile_frame},
        {zrpos, bin_header(kZdata, position(0), crc32_check, style) + subpacket(data, kZcrce, crc32_check, style) +
                    bin_header(kZeof, position(static_cast<std::uint32_t>(data.size())), crc32_check, style)},
        {zrinit, hex_header(kZfin)},
        {"B08", "OO"},
    };
}

namespace {

// `frame` with XON or XOFF between all its bytes after the first.
std::string laced(const std::string& frame) {
    // "abc" becomes a 11 b 93 c; 0x93 is XOFF with its high bit set.
    std::string out(1, frame[0]);
    for (std::size_t i = 1; i < frame.size(); ++i) {
        out.push_back(i % 2 ? '\x11' : '\x93');
        out.push_back(frame[i]);
    }
    return out;
}

// The hex header without the CR LF and XON that follow it.
std::string bare_hex(Frame type) {
    std::string h = hex_header(type);
    return h.substr(0, h.find('\r'));
}

}  // namespace

// Members left out of a form keep their defaults: no pause, no YMODEM, plain escaping. An empty
// prelude means the frame can follow the opening ZRQINIT directly.
std::vector<OfferForm> offer_forms(std::string_view name, std::uint64_t length) {
    const std::string info = file_info(name, length);
    const Style controls{.escape_controls = true};
    std::vector<OfferForm> forms;
    forms.push_back({"CRC-16 binary header", {}, bin_header(kZfile) + subpacket(info)});
    forms.push_back({"CRC-32 binary header", {}, bin_header(kZfile, flags(0), true) + subpacket(info, kZcrcw, true)});
    forms.push_back({"hex header, CR LF after it", {}, hex_header(kZfile) + subpacket(info)});
    forms.push_back({"hex header, one byte after it", {}, bare_hex(kZfile) + "x" + subpacket(info)});
    {
        // rz reads a digit as its distance from '0', less 39 past 9: so
        // 'W'..'`' are the digits 0..9 as well.
        std::string header = hex_header(kZfile);
        // Index 4 is the first digit, after "**", ZDLE and 'B'. '4' becomes '[', while a to f and
        // the trailer stay as they are.
        for (std::size_t i = 4; i < header.size(); ++i)
            if (header[i] >= '0' && header[i] <= '9') header[i] = static_cast<char>(header[i] - '0' + 'W');
        forms.push_back({"hex header with the digits spelt W to `", {}, header + subpacket(info)});
    }
    {
        std::string header = bare_hex(kZfile);
        // The last value is where offer_script cuts the frame, so the pause falls exactly between
        // header and subpacket.
        forms.push_back({"hex header, nothing after it but a pause",
                         {},
                         header + subpacket(info),
                         std::chrono::milliseconds(1500),
                         header.size()});
    }
    {
        std::string frame = bin_header(kZfile) + subpacket(info);
        // The three bytes put in stand for ZDLE and 'A': a second '*' with its high bit set, ZDLE,
        // and 'A' with its high bit set.
        forms.push_back({"XON, XOFF and high bits among the bytes",
                         {},
                         "\xaa\x11" + laced(frame.substr(0, 1) + "\xaa\x18\xc1" + frame.substr(3))});
    }
    {
        std::string body = {static_cast<char>(kZfile), 0, 0, 0, 0};
        std::uint16_t crc = crc16(body);
        // The type is left out here because it is written by hand below as ZDLE and 'D' (4 ^
        // 0x40). The CRC is still that of the unescaped body.
        std::string rest = body.substr(1) + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF);
        forms.push_back({"the frame type escaped",
                         {},
                         std::string("*\x18"
                                     "A\x18") +
                             static_cast<char>(kZfile ^ 0x40) + escaped(rest) + subpacket(info)});
    }
    {
        std::string sub = subpacket(info);
        // The last ZDLE followed by 'k' is the real end, as the escaped check can't hold that
        // pair. With the three added there are four CANs in a row, one short of an abort.
        std::size_t end = sub.rfind(std::string("\x18") + kZcrcw);
        sub.insert(end + 1, "\x18\x18\x18");
        forms.push_back({"three CANs between ZDLE and its byte", {}, bin_header(kZfile) + sub});
    }
    {
        std::vector<Step> zsinit = {{"B01", bin_header(kZsinit, flags(0x40)) + subpacket(std::string(1, '\0'))}};
        std::string frame = bin_header(kZfile, flags(0), false, controls) + subpacket(info, kZcrcw, false, controls);
        std::string sprinkled;
        for (std::size_t i = 0; i < frame.size(); ++i) {
            sprinkled.push_back(frame[i]);
            // With control characters escaped, ZDLE is the one raw control byte in the frame, so
            // an added 0x01 can't be taken for part of it.
            if (i % 3 == 0) sprinkled.push_back('\x01');
        }
        forms.push_back({"control characters escaped and passed over after a ZSINIT", zsinit, sprinkled});
        forms.back().style = controls;
    }
    {
        // Five headers rz has no use for at the start use up its tries at
        // ZMODEM: it asks for YMODEM ('C') next. rz empties its input just
        // after asking, so the name block waits a moment (a sender that
        // answers at once loses it when rz is slow, and this one does not
        // send it again).
        std::string unwanted;
        for (int i = 0; i < 5; ++i) unwanted += hex_header(kZack);
        // The text to send is empty because offer_script fills in the frame there, so this step
        // has to stay last in the prelude.
        const Step ask{"C", "", std::chrono::milliseconds(300)};
        forms.push_back({"YMODEM name block after rz has given up ZMODEM", {{"B01", unwanted}, ask}, name_block(info)});
        forms.back().ymodem = true;
    }
    return forms;
}

std::vector<Step> offer_script(const OfferForm& form, std::string_view data) {
    std::vector<Step> script = form.prelude;
    if (form.ymodem) {
        // The script ends with the name block; `data` is not used for this form.
        script.back().send = form.frame;
        return script;
    }
    // The data and ZEOF use the check kind of the offer. Hex offers don't hold this mark and go on
    // with CRC-16.
    bool crc32_check = form.frame.find(
                           "*\x18"
                           "C") != std::string::npos;
    std::vector<Step> session = offer_session(form.frame, data, crc32_check, form.style);
    if (!script.empty()) {
        // The prelude answered rz's first ZRINIT; the offer follows its answer.
        session.erase(session.begin());
        // ZRQINIT has been dropped, so the first step is now the ZFILE, which waits for the ZACK
        // to the ZSINIT.
        session[0].wait_for = "B03";
    }
    if (form.pause_inside.count() > 0) {
        // The frame in two, rz's wait for the trailer between them.
        auto offer =
            std::find_if(session.begin(), session.end(), [&](const Step& st) { return st.send == form.frame; });
        // The tail is copied before the resize cuts it off, and the insert comes last because it
        // invalidates `offer`.
        Step second{"", offer->send.substr(form.pause_at), form.pause_inside};
        offer->send.resize(form.pause_at);
        session.insert(offer + 1, second);
    }
    script.insert(script.end(), session.begin(), session.end());
    return script;
}

Played play(int fd, const std::vector<Step>& script, std::chrono::milliseconds step_timeout) {
    Played played;
    std::size_t seen = 0;  // what earlier steps' waits consumed
    for (const Step& step : script) {
        if (!step.wait_for.empty()) {
            // The time-out starts afresh for a step that waits. The search restarts at `seen`
            // after a read, so an answer split over two reads is found, and two answers in one
            // read serve two steps.
            auto deadline = Clock::now() + step_timeout;
            std::size_t at;
            while ((at = played.received.find(step.wait_for, seen)) == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, left_ms(deadline)) <= 0) return played;
                char buf[4096];
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) return played;
                played.received.append(buf, static_cast<std::size_t>(n));
            }
            seen = at + step.wait_for.size();
        }
        if (step.pause.count() > 0) listen(fd, step.pause, played.received);
        if (!write_all(fd, step.send, played.received)) return played;
        // A step is recorded once it has been written whole.
        played.sent += step.send;
    }
    played.finished = true;
    return played;
}

void listen(int fd, std::chrono::milliseconds how_long, std::string& received) {
    // The deadline is fixed at the start, so a receiver that keeps talking can't prolong it. Time
    // running out, end of file and an error all end the listening alike.
    auto deadline = Clock::now() + how_long;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left_ms(deadline)) <= 0) return;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        received.append(buf, static_cast<std::size_t>(n));
    }
}

bool holds_abort(std::string_view received) { return received.find("\x18\x18\x18\x18\x18") != std::string_view::npos; }

}  // namespace crafted
