// dsz's offer scan beside lrzsz's own decoding of the same bytes. rz may
// be reading the bytes from any place a header or a YMODEM name block
// may start (it looks for the next one after every error), with or
// without the escaped control characters a ZSINIT turns on, and with its
// short waits after a hex header given their bytes or timed out; the
// oracle reads from every such place every such way, with lrzsz's own
// functions, and the scan, which follows all of them at once, must find
// the same: every header with its type, its four bytes and its last
// byte's offset, and every file offer (name, whether a NUL ended it, the
// length rz reads, when the name ended) and request to run a command,
// each where it ends.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace dsztest {

struct Finding {
    char what = 'H';       // 'H' a header, 'F' a file offer, 'C' a request to run a command
    std::uint64_t at = 0;  // the offset of its last byte
    int type = 0;          // a header's type
    std::uint32_t header = 0;
    std::string name;  // an offer's name (the first OfferScanner::kKeep bytes)
    bool ended = false;
    std::optional<std::uint64_t> length;
    auto operator<=>(const Finding&) const = default;
};

// What rz finds in `bytes`, read from every place and every way.
std::set<Finding> rz_findings(std::string_view bytes);
// What the scan finds; nullopt when the bytes left it tangled.
std::optional<std::set<Finding>> scan_findings(std::string_view bytes);

// The outcome of one case.
struct Verdict {
    bool tangled = false;  // the scan gave up (not compared)
    bool agree = true;
    std::size_t findings = 0;  // what rz found
    std::string differences;   // when they do not agree: each finding only one side has
};
Verdict compare(std::string_view bytes);

// A stream of frames made from the bytes of `recipe`: headers of every
// kind and type, subpackets and YMODEM blocks whose checks hold, in the
// odd encodings rz takes (escapes it need not have, XON and XOFF between
// bytes, high bits, CANs after ZDLE, the other hex digits, control bytes
// it passes over after a ZSINIT), names and lengths of every shape, raw
// bytes among them. Mutations of a recipe thus reach whole frames, which
// mutations of the stream itself seldom do.
std::string compose(std::string_view recipe);

// The bytes as C-escaped text, for a report; at most `limit` of them.
std::string escaped_text(std::string_view bytes, std::size_t limit = 4096);

}  // namespace dsztest
