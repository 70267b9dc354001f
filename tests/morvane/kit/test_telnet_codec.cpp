// The telnet codec as byte streams in and out: data, IAC escapes,
// negotiation answered only on a change of state, sub-negotiations, CR
// NUL and CR LF, and commands split across reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvane/kit/telnet_codec.h"

namespace {

using morvane::TelnetCodec;

// These are strings, not chars, so that commands can be joined with +; adding two chars would give
// an integer sum.
const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe", SB = "\xfa", SE = "\xf0";
// BINARY is built from a count and a character because a string made from the literal "\0" would
// stop at the NUL and be empty.
const std::string BINARY(1, '\0'), ECHO_ = "\x01", SGA = "\x03", TTYPE = "\x18", NAWS = "\x1f";

// What the codec makes of the server's bytes, fed in the given pieces.
struct Decoded {
    // Both strings grow across all the pieces of one Feed call, so a case sees the total result
    // and not which read produced it.
    std::string data, replies;
};
// The codec is taken by reference because it must remember a half-read command, and the option
// states, from one piece to the next.
Decoded Feed(TelnetCodec& codec, const std::vector<std::string>& pieces) {
    Decoded d;
    for (const std::string& p : pieces)
        codec.decode(reinterpret_cast<const std::uint8_t*>(p.data()), p.size(), &d.data, &d.replies);
    return d;
}

// The codec is const here: encoding depends on the negotiated mode but leaves the codec unchanged.
std::string EncodeText(const TelnetCodec& codec, const std::string& text) {
    std::string out;
    codec.encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &out);
    return out;
}

// A codec whose offers the server has accepted: BINARY and SGA both ways.
TelnetCodec Binary() {
    TelnetCodec c;
    // The offers must come before the server's answers. Without them, DO BINARY would count as a
    // request and draw a reply, as the table's "BINARY asked by the server" case shows.
    c.opening_offers();
    Feed(c, {IAC + DO + BINARY + IAC + WILL + BINARY + IAC + DO + SGA + IAC + WILL + SGA});
    return c;
}

struct DecodeCase {
    const char* title;
    bool binary;                      // after the opening offers were accepted
    // Each element becomes one decode call, so where a case cuts its string decides which split is
    // tested.
    std::vector<std::string> pieces;  // from the server, read by read
    std::string data, replies;
};

// Makes a failing case print its title instead of a dump of its bytes. GoogleTest finds the
// function by argument type, so it has to stay in the same namespace as DecodeCase.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.title; }

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, DataAndAnswers) {
    const DecodeCase& c = GetParam();
    // Each case gets its own codec, so no option state carries over from one row to another.
    TelnetCodec codec = c.binary ? Binary() : TelnetCodec();
    Decoded d = Feed(codec, c.pieces);
    EXPECT_EQ(d.data, c.data);
    EXPECT_EQ(d.replies, c.replies);
}

// Literals such as "a\xff" "b" are split because a hex escape takes every hex digit after it, and
// 'b' is one. Strings containing a NUL are given an explicit length for a similar reason: they
// would otherwise end there. In the withdrawal case the first DONT BINARY turns the option off and
// is answered with WONT BINARY; the second changes nothing and gets no answer.
INSTANTIATE_TEST_SUITE_P(
    Telnet, Decoding,
    ::testing::Values(
        DecodeCase{"plain text passes whole", false, {"login: "}, "login: ", ""},
        DecodeCase{"a doubled IAC is one 0xFF byte",
                   true,
                   {"a" + IAC + IAC + "b"},
                   "a\xff"
                   "b",
                   ""},
        DecodeCase{"an IAC split across reads",
                   true,
                   {"a" + IAC, IAC + "b"},
                   "a\xff"
                   "b",
                   ""},
        DecodeCase{"a lone IAC ending a read waits for its command",
                   true,
                   {"x" + IAC, WILL, ECHO_ + "y"},
                   "xy",
                   IAC + DO + ECHO_},
        DecodeCase{"the server's echo is accepted once",
                   false,
                   {IAC + WILL + ECHO_, IAC + WILL + ECHO_},
                   "",
                   IAC + DO + ECHO_},
        DecodeCase{"options this end does not do are refused",
                   false,
                   {IAC + DO + TTYPE + IAC + DO + NAWS + IAC + WILL + TTYPE},
                   "",
                   IAC + WONT + TTYPE + IAC + WONT + NAWS + IAC + DONT + TTYPE},
        DecodeCase{
            "a refusal of a refused option is not answered", false, {IAC + DONT + TTYPE + IAC + WONT + NAWS}, "", ""},
        DecodeCase{"BINARY asked by the server is agreed",
                   false,
                   {IAC + DO + BINARY + IAC + WILL + BINARY},
                   "",
                   IAC + WILL + BINARY + IAC + DO + BINARY},
        DecodeCase{"the server's acceptance of our offers is not answered", true, {IAC + DO + BINARY}, "", ""},
        DecodeCase{"a withdrawn option is acknowledged once",
                   true,
                   {IAC + DONT + BINARY, IAC + DONT + BINARY},
                   "",
                   IAC + WONT + BINARY},
        DecodeCase{
            "a sub-negotiation is passed over", false, {"a" + IAC + SB + TTYPE + "\x01" + IAC + SE + "b"}, "ab", ""},
        DecodeCase{"a doubled IAC inside a sub-negotiation does not end it",
                   false,
                   {IAC + SB + NAWS + IAC + IAC + "\x10" + IAC + SE + "c"},
                   "c",
                   ""},
        DecodeCase{"a sub-negotiation split across reads", false, {IAC + SB + TTYPE, "xx" + IAC, SE + "d"}, "d", ""},
        DecodeCase{"NOP and GA carry nothing", false, {"a" + IAC + "\xf1" + "b" + IAC + "\xf9"}, "ab", ""},
        DecodeCase{"outside BINARY, CR NUL is a bare CR", false, {std::string("a\r\0b", 4)}, "a\rb", ""},
        DecodeCase{"outside BINARY, CR NUL split across reads", false, {"a\r", std::string("\0b", 2)}, "a\rb", ""},
        DecodeCase{"CR LF stays CR LF", false, {"a\r\nb"}, "a\r\nb", ""},
        DecodeCase{
            "in BINARY a NUL after CR is data", true, {std::string("a\r\0b", 4)}, std::string("a\r\0b", 4), ""}));

TEST(TelnetCodec, OpeningOffersAskBinaryAndSuppressGoAheadBothWays) {
    TelnetCodec c;
    EXPECT_EQ(c.opening_offers(), IAC + WILL + BINARY + IAC + DO + BINARY + IAC + WILL + SGA + IAC + DO + SGA);
    EXPECT_EQ(c.opening_offers(), "") << "offers are made once";
    // An offer alone does not change the mode. The server's DO answers our WILL and turns on
    // sending; its WILL answers our DO and turns on receiving.
    EXPECT_FALSE(c.sending_binary());
    Feed(c, {IAC + DO + BINARY + IAC + WILL + BINARY});
    EXPECT_TRUE(c.sending_binary());
    EXPECT_TRUE(c.receiving_binary());
}

struct EncodeCase {
    const char* title;
    bool binary;
    std::string in, out;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.title; }

class Encoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encoding, Bytes) {
    // The expected text shows the growth: in BINARY "a", two 0xFF bytes and "b" go from 4 bytes to
    // 6, and outside it "ls\r" goes from 3 to 4. The NUL is added at once even though the CR ends
    // the input, since encode keeps nothing for a later call.
    const EncodeCase& c = GetParam();
    TelnetCodec codec = c.binary ? Binary() : TelnetCodec();
    EXPECT_EQ(EncodeText(codec, c.in), c.out);
}

INSTANTIATE_TEST_SUITE_P(Telnet, Encoding,
                         ::testing::Values(EncodeCase{"text as it is", false, "ls -l", "ls -l"},
                                           EncodeCase{"0xFF doubled", true,
                                                      "a\xff\xff"
                                                      "b",
                                                      "a\xff\xff\xff\xff"
                                                      "b"},
                                           EncodeCase{"outside BINARY a lone CR is CR NUL", false, "ls\r",
                                                      std::string("ls\r\0", 4)},
                                           EncodeCase{"outside BINARY CR LF stays", false, "a\r\nb", "a\r\nb"},
                                           EncodeCase{"in BINARY a CR is a CR", true, "ls\r", "ls\r"}));

TEST(TelnetCodec, EveryByteValueSurvivesTheRoundTrip) {
    // Both ends must be in BINARY, or the CR and NUL values in the data would be altered on the
    // way.
    TelnetCodec sender = Binary(), receiver = Binary();
    std::string all;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // The last round already ends in 0xFF, so this makes a run of 101 such bytes. Losing step
    // within the doubled pairs would change the count or turn data into a command.
    all += std::string(100, '\xff');
    std::string wire = EncodeText(sender, all);
    // Fed back one byte at a time, so every split of a command is met.
    Decoded d;
    for (char ch : wire) {
        // The cast goes through an unsigned type because char may be signed, and decode takes a
        // pointer to std::uint8_t.
        auto u = static_cast<std::uint8_t>(ch);
        receiver.decode(&u, 1, &d.data, &d.replies);
    }
    EXPECT_EQ(d.data, all);
    // Data mistaken for a negotiation would show up here as an unexpected reply.
    EXPECT_EQ(d.replies, "");
}

TEST(TelnetCodec, EndlessNegotiationGetsBoundedAnswers) {
    TelnetCodec c = Binary();
    std::string flood;
    // Each turn switches the option off and on again, so both commands are real changes: 6 bytes
    // in and 6 bytes out, or at most 60000 bytes of replies. The flood ends on DO, which is why
    // sending is still in BINARY at the end.
    for (int i = 0; i < 10000; ++i) flood += IAC + DONT + BINARY + IAC + DO + BINARY;
    Decoded d = Feed(c, {flood});
    EXPECT_EQ(d.data, "");
    // One answer per change of state, never more bytes than came in.
    EXPECT_LE(d.replies.size(), flood.size());
    EXPECT_EQ(d.replies.substr(0, 6), IAC + WONT + BINARY + IAC + WILL + BINARY);
    EXPECT_TRUE(c.sending_binary());
}

TEST(TelnetCodec, AnEndlessSubNegotiationIsAbandonedAndDataFlowsAgain) {
    TelnetCodec c;
    // The option byte and the first kMaxSubnegotiation 'x' bytes are swallowed, and the 10 beyond
    // the limit come out as data. Using exactly 10 extra bytes pins down where the limit falls.
    std::string never_ends = IAC + SB + TTYPE + std::string(TelnetCodec::kMaxSubnegotiation + 10, 'x');
    Decoded d = Feed(c, {never_ends, "after"});
    EXPECT_EQ(d.data, std::string(10, 'x') + "after") << "what follows the limit is data again";
}

}  // namespace
