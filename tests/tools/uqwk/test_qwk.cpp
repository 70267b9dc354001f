// The uqwk stand-in's packet layout: letters out of a mailbox, the
// 128-byte blocks of messages.dat, the index's Microsoft binary numbers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "tools/uqwk/qwk.h"

namespace {

// Feeds a two-letter mailbox through ParseMailbox and MakePacket and compares the result with
// bytes written out by hand. The first letter carries the awkward cases: a folded subject, a
// sender whose header differs from the envelope line, and a quoted ">From" in the body.
// MsbinSingle is checked by itself.
const char kMailbox[] =
    "From list@orlane.example  Tue Dec 24 14:05:09 2026\n"
    "Return-path: <list@orlane.example>\n"
    "From: Orlane List <list@orlane.example>\n"
    "To: guest@shell.linesim\n"
    "Subject: The Internet list,\n"
    "  part one\n"
    "Date: Tue, 24 Dec 2026 14:05:09 +0000\n"
    "\n"
    "First line.\n"
    ">From the archive.\n"
    "\n"
    "From friend@site.example  Wed Dec 25 09:30:00 2026\n"
    "From: friend@site.example\n"
    "To: guest@shell.linesim\n"
    "Subject: Hello\n"
    "Date: Wed, 25 Dec 2026 09:30:00 +0000\n"
    "\n"
    "Short.\n";

TEST(Qwk, LettersOfAMailbox) {
    auto letters = uqwk::ParseMailbox(kMailbox);
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[0].from, "Orlane List <list@orlane.example>");
    // The folded header is joined with a single space, though its second line starts with two.
    EXPECT_EQ(letters[0].subject, "The Internet list, part one");
    // The ">From" line neither starts a new letter nor loses its mark, and the empty line before
    // the next envelope is not part of the body.
    EXPECT_EQ(letters[0].body, "First line.\n>From the archive.\n");
    EXPECT_EQ(letters[1].from, "friend@site.example");
    EXPECT_EQ(letters[1].body, "Short.\n");
    EXPECT_TRUE(uqwk::ParseMailbox("no letters here\n").empty());
}

TEST(Qwk, MicrosoftBinarySingles) {
    struct Case {
        unsigned value;
        std::array<std::uint8_t, 4> bytes;
    };
    // The last byte is the exponent plus 0x80, and the mantissa's leading 1 is not stored. 5 is
    // 0.101 binary times 2 to the 3rd: exponent 0x83, and 0x20 for the bits after the leading 1.
    // Zero is all zero bytes.
    const Case cases[] = {
        {0, {0, 0, 0, 0}},       {1, {0, 0, 0x00, 0x81}},   {2, {0, 0, 0x00, 0x82}},    {3, {0, 0, 0x40, 0x82}},
        {5, {0, 0, 0x20, 0x83}}, {128, {0, 0, 0x00, 0x88}}, {1000, {0, 0, 0x7A, 0x8A}},
    };
    for (const Case& c : cases) EXPECT_EQ(uqwk::MsbinSingle(c.value), c.bytes) << c.value;
}

TEST(Qwk, PacketLayout) {
    auto letters = uqwk::ParseMailbox(kMailbox);
    uqwk::Packet p = uqwk::MakePacket(letters, "GUEST", "12-24-2026,14:30:00");
    ASSERT_EQ(p.messages.size() % 128, 0u);
    // Header block, then letter 1 (header + one text block), letter 2.
    ASSERT_EQ(p.messages.size(), 5u * 128);
    std::string h1 = p.messages.substr(128, 128);
    EXPECT_EQ(h1.substr(0, 8), " 1      ");
    // Date and time come from the letter's own Date header, not from the 14:30 given to
    // MakePacket.
    EXPECT_EQ(h1.substr(8, 13), "12-24-2614:05");
    EXPECT_EQ(h1.substr(21, 25), std::string("guest@shell.linesim").append(6, ' '));
    // The subject has 27 characters and is cut to the field's 25.
    EXPECT_EQ(h1.substr(71, 25), "The Internet list, part o");
    // The block count includes the header block: one header and one block of text.
    EXPECT_EQ(h1.substr(116, 6), "2     ");
    EXPECT_EQ(static_cast<unsigned char>(h1[122]), 0xE1);
    std::string text1 = p.messages.substr(256, 128);
    // Each line feed becomes the byte 0xE3; 11 + 1 + 18 + 1 makes 31 bytes, and the rest of the
    // block is spaces.
    EXPECT_EQ(text1.substr(0, 31), "First line.\xE3>From the archive.\xE3");
    EXPECT_EQ(text1.find_first_not_of(' ', 31), std::string::npos);
    EXPECT_EQ(p.messages.substr(384, 8), " 2      ");
    // The index points at blocks 2 and 4, conference 0.
    EXPECT_EQ(p.index, std::string("\0\0\0\x82\0\0\0\0\x83\0", 10));
    EXPECT_NE(p.control.find("\r\nGUEST\r\n"), std::string::npos);
}

}  // namespace
