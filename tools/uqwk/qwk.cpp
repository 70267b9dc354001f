/*
 * Turns mailbox text into letters, and letters into the bytes of a QWK packet's files, all in
 * memory. ParseMailbox() splits the text and keeps four headers and the body; MakePacket() lays
 * out a letter as a 128-byte header followed by its text in whole blocks, and enters the header's
 * block number in the index. Block numbers are worked out from the length of the messages so far,
 * so that length must stay a multiple of 128 after every letter.
 */
#include "tools/uqwk/qwk.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace uqwk {

namespace {

constexpr std::size_t kBlock = 128;
// QWK text ends a line with this byte in place of a line feed.
constexpr char kLineEnd = static_cast<char>(0xE3);

// The value of a header line, "Name: value" → "value".
std::string HeaderValue(const std::string& line) {
    // Expects a line that IsHeader() has accepted, so a colon is there. In "Subject:  Hi" the
    // colon is at 7 and the value starts at 10; a value of blanks alone comes back empty.
    std::size_t colon = line.find(':');
    std::size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
}

// True when `line` starts with header name `name` (case-blind) and a colon.
bool IsHeader(const std::string& line, const char* name) {
    std::size_t n = std::strlen(name);
    // The length test keeps line[n] in range, and the colon must follow at once: "Fromage: x" is
    // not "From", since its character 4 is 'a'.
    if (line.size() <= n || line[n] != ':') return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// A field of `width` characters: the text cut or padded with blanks.
std::string Field(const std::string& text, std::size_t width) {
    std::string f = text.substr(0, width);
    f.resize(width, ' ');
    return f;
}

// The text of a mailbox's lines, one by one (line feed removed).
std::vector<std::string> Lines(std::string_view text) {
    // "a\n\nb" gives "a", "" and "b". A final line feed adds no empty line, and a last line
    // without one still counts.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Walks the lines with three states: outside until the first "From " line, then headers until an
// empty line, then body. Text before the first "From " line is ignored, and an empty mailbox gives
// no letters.
std::vector<Letter> ParseMailbox(std::string_view text) {
    std::vector<Letter> letters;
    enum { kOutside, kHeaders, kBody } state = kOutside;
    std::string last_header;
    for (const std::string& line : Lines(text)) {
        // In a body, an unquoted line starting with "From " begins a new letter; among the headers
        // it does not.
        if (line.rfind("From ", 0) == 0 && state != kHeaders) {
            letters.emplace_back();
            state = kHeaders;
            last_header.clear();
            continue;
        }
        if (state == kOutside) continue;
        Letter& l = letters.back();
        if (state == kBody) {
            l.body += line + "\n";
            continue;
        }
        if (line.empty()) {
            state = kBody;
            continue;
        }
        std::string* target = nullptr;
        if ((line[0] == ' ' || line[0] == '\t') && !last_header.empty()) {
            // A continued header line.
            std::string rest = line.substr(line.find_first_not_of(" \t"));
            // The parts are joined by one blank: "Subject: Hello" followed by "   world" gives
            // "Hello world".
            if (last_header == "from") l.from += " " + rest;
            if (last_header == "to") l.to += " " + rest;
            if (last_header == "subject") l.subject += " " + rest;
            continue;
        }
        // Forgotten at each new header, so that the continuation of one not kept here is not added
        // to an earlier subject or address.
        last_header.clear();
        if (IsHeader(line, "From")) target = &l.from, last_header = "from";
        else if (IsHeader(line, "To")) target = &l.to, last_header = "to";
        else if (IsHeader(line, "Subject")) target = &l.subject, last_header = "subject";
        else if (IsHeader(line, "Date")) target = &l.date;
        if (target) *target = HeaderValue(line);
    }
    // A mailbox keeps a blank line between letters: it is not the text's.
    for (Letter& l : letters)
        if (l.body.size() >= 2 && l.body.compare(l.body.size() - 2, 2, "\n\n") == 0) l.body.pop_back();
    return letters;
}

// "Tue, 05 Mar 2024 14:07:33 +0100" gives "03-05-24" and "14:07": the weekday is skipped, and the
// seconds and zone are left unread, so the time stays as the sender wrote it.
void QwkDateTime(const std::string& date, std::string& day, std::string& time) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Blanks of the full widths, 8 and 5, stand when the date cannot be read, so the message
    // header keeps its length.
    day = "        ";
    time = "     ";
    int d = 0, y = 0, h = 0, m = 0;
    char mon[4] = {};
    const char* p = date.c_str();
    if (const char* comma = std::strchr(p, ',')) p = comma + 1;
    if (std::sscanf(p, " %d %3s %d %d:%d", &d, mon, &y, &h, &m) != 5) return;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(mon, kMonths[i]) == 0) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", i + 1, d % 100, y % 100);
            day = buf;
            std::snprintf(buf, sizeof buf, "%02d:%02d", h % 100, m % 100);
            time = buf;
        }
}

// Repacks an IEEE single as a Microsoft Binary Format one, low byte first. For 3 the IEEE exponent
// is 128 and the mantissa 0x400000, which gives 00 00 40 82. Values above 2^24 may be rounded by
// the float.
std::array<std::uint8_t, 4> MsbinSingle(std::uint32_t value) {
    std::array<std::uint8_t, 4> out{};
    // Zero has an exponent byte of 0 in this format, so it must not reach the addition of 2 below.
    if (value == 0) return out;
    float f = static_cast<float>(value);
    std::uint32_t ieee = 0;
    std::memcpy(&ieee, &f, sizeof ieee);
    std::uint32_t sign = ieee >> 31;
    std::uint32_t exponent = (ieee >> 23) & 0xFF;
    std::uint32_t mantissa = ieee & 0x7FFFFF;
    out[0] = static_cast<std::uint8_t>(mantissa & 0xFF);
    out[1] = static_cast<std::uint8_t>((mantissa >> 8) & 0xFF);
    out[2] = static_cast<std::uint8_t>(((mantissa >> 16) & 0x7F) | (sign << 7));
    // The bias is 2 higher here because this format puts the binary point before the leading one
    // bit: 127 for the value 1 becomes 129.
    out[3] = static_cast<std::uint8_t>(exponent + 2);
    return out;
}

Packet MakePacket(const std::vector<Letter>& letters, const std::string& user, const std::string& stamp) {
    Packet p;
    // Fills block 1, so the first letter's header is block 2.
    p.messages = Field("Produced by the shell account's uqwk", kBlock);
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const Letter& l = letters[i];
        std::string text;
        for (char c : l.body) text += c == '\n' ? kLineEnd : c;
        // Rounds up and adds the header: 300 bytes of text take 3 blocks, so 4 in all; an empty
        // body gives 1.
        std::size_t blocks = 1 + (text.size() + kBlock - 1) / kBlock;
        // Counted from 1 and taken before the header is appended. After a first letter of 4 blocks
        // the length is 640, so the next header is block 6.
        std::uint32_t header_block = static_cast<std::uint32_t>(p.messages.size() / kBlock + 1);
        std::string day, time;
        QwkDateTime(l.date, day, time);
        // The fields below must add up to exactly 128 bytes; a change to one width shifts every
        // later field and block.
        std::string h;
        h += ' ';                              // status: public, unread
        h += Field(std::to_string(i + 1), 7);  // message number
        h += day + time;                       // 8 + 5
        h += Field(l.to, 25) + Field(l.from, 25) + Field(l.subject, 25);
        h += Field("", 12);                     // password
        h += Field("", 8);                      // reference number
        h += Field(std::to_string(blocks), 6);  // blocks, header included
        h += static_cast<char>(0xE1);           // active
        h += '\0';                              // conference 0, little-endian
        h += '\0';
        // Low byte first: letter 300 is stored as 0x2C, 0x01.
        h += static_cast<char>((i + 1) & 0xFF);  // logical number
        h += static_cast<char>(((i + 1) >> 8) & 0xFF);
        h += ' ';  // no network tag
        p.messages += h;
        // Pads the last block with blanks: 300 bytes become 384.
        text.resize((blocks - 1) * kBlock, ' ');
        p.messages += text;
        auto number = MsbinSingle(header_block);
        p.index.append(reinterpret_cast<const char*>(number.data()), number.size());
        p.index += '\0';
    }
    p.control = "Shell account mail\r\nInternet\r\n000-000-0000\r\npostmaster\r\n00000,UQWK\r\n" + stamp + "\r\n" +
                user + "\r\n\r\n0\r\n" + std::to_string(letters.size()) + "\r\n0\r\n0\r\nMail\r\n";
    return p;
}

}  // namespace uqwk
