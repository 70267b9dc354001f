// The watch over the end of a ZMODEM session: when rz is handed the "OO"
// the sender's exit may have lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/dsz/session_watch.h"

namespace {

using dsz::SessionWatch;

// rz's ZFIN hex header as it sends it.
constexpr const char* kZfinHeader =
    "**\x18"
    "B0800000000022d\r\x8a";

TEST(SessionWatch, OverAndOutIsHandedOverOnlyAfterZfinAndASilentSecond) {
    SessionWatch watch;
    watch.from_receiver(
        "**\x18"
        "B0100000023be50\r\x8a\x11",
        0);  // ZRINIT: not the end
    EXPECT_EQ(watch.deadline(), SessionWatch::kNever);
    EXPECT_EQ(watch.due(5000), "");
    watch.from_receiver(kZfinHeader, 6000);
    EXPECT_EQ(watch.deadline(), 6000 + SessionWatch::kOverAndOutWait);
    EXPECT_EQ(watch.due(6999), "");
    EXPECT_EQ(watch.due(7000), "OO");
    EXPECT_EQ(watch.due(9000), "") << "handed over once";
}

TEST(SessionWatch, TheSendersOwnOverAndOutMakesItUnneeded) {
    SessionWatch watch;
    watch.from_receiver(kZfinHeader, 0);
    watch.from_sender("OO");
    EXPECT_EQ(watch.deadline(), SessionWatch::kNever);
    EXPECT_EQ(watch.due(5000), "");
}

TEST(SessionWatch, HeaderCutAcrossReadsIsFound) {
    const std::string header = kZfinHeader;
    // Cuts 1 to 5 fall inside the opening "**\x18B08"; cut 5 parts the two type digits. The
    // deadline runs from 200, when the header was completed, not from the first piece at 100.
    for (std::size_t cut = 1; cut < 6; ++cut) {
        SessionWatch watch;
        watch.from_receiver("noise" + header.substr(0, cut), 100);
        watch.from_receiver(header.substr(cut), 200);
        EXPECT_EQ(watch.deadline(), 200 + SessionWatch::kOverAndOutWait) << "cut at " << cut;
    }
}

TEST(SessionWatch, RetriedZfinArmsItAgain) {
    SessionWatch watch;
    watch.from_receiver(kZfinHeader, 0);
    // One "O" is only half of the pair, so the ZFIN repeated at 10000 must still bring "OO" at
    // 11000.
    watch.from_sender("O");
    watch.from_receiver(kZfinHeader, 10000);
    EXPECT_EQ(watch.due(11000), "OO");
}

// The sender's "OO" lost as it exits: its shell's prompt comes instead.
// rz is handed the "OO" at once, the prompt never reaches it, and what rz
// sends after its first ZFIN (the ZFIN it repeats for the prompt's bytes)
// is kept from the line, where the shell would take it for a command.
TEST(SessionWatch, AfterRzsZfinTheShellsBytesAndRzsRepeatsAreWithheld) {
    SessionWatch watch;
    EXPECT_TRUE(
        watch.from_receiver("**\x18"
                            "B0100000023be50\r\x8a\x11",
                            0));
    EXPECT_TRUE(
        watch.from_sender("\r**\x18"
                          "B0800000000022d\r\x8a"));    // the sender's ZFIN
    EXPECT_TRUE(watch.from_receiver(kZfinHeader, 10));  // rz's answer goes out
    EXPECT_FALSE(watch.from_sender("guest@vm:~$ "));
    EXPECT_EQ(watch.due(11), "OO") << "at once, not a second later";
    EXPECT_FALSE(watch.from_receiver(kZfinHeader, 12));
    EXPECT_FALSE(watch.from_receiver("\x18\x18\x18", 13));
    // The sender's own "OO" still reaches rz.
    SessionWatch clean;
    clean.from_receiver(kZfinHeader, 0);
    EXPECT_TRUE(clean.from_sender("OO"));
    EXPECT_EQ(clean.due(5000), "");
}

TEST(SessionWatch, FiveCansInARowAreTheSendersAbort) {
    struct Case {
        std::vector<std::string> chunks;
        bool aborted;
    } cases[] = {
        {{"\x18\x18\x18\x18\x18\x08\x08"}, true},
        {{"data\x18\x18", "\x18\x18", "\x18"}, true},
        {{"\x18\x18\x18\x18x\x18"}, false},
        {{"\x18"
          "C\x04\x18"
          "i"},
         false},  // ZDLE escapes inside data
    };
    for (const auto& c : cases) {
        SessionWatch watch;
        for (const auto& chunk : c.chunks) watch.from_sender(chunk);
        EXPECT_EQ(watch.sender_aborted(), c.aborted) << c.chunks.front();
    }
}

}  // namespace
