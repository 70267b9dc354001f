// The key decoder: terminal byte sequences to BIOS key codes, the ESC
// decision in time, and malformed input.
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pc/event_loop.h"
#include "pc/keyboard.h"

namespace {

using pc::KeyDecoder;
using pc::Millis;
namespace key = pc::key;

// Feeds bytes at one moment and collects every key complete a moment later
// than the ESC wait (so trailing lone ESCs are decided too).
std::vector<std::uint16_t> decode_all(const std::string& bytes) {
    KeyDecoder d;
    d.feed(bytes, 1000);
    std::vector<std::uint16_t> out;
    while (auto k = d.next(1000 + KeyDecoder::kEscWait)) out.push_back(*k);
    return out;
}

struct KeyCase {
    // Also the test's name in gtest, so it has letters and digits only and is unique within its
    // table.
    const char* name;
    // A std::string so that it can hold a zero byte, as in CtrlAt; that case builds it by length
    // because conversion from a literal would stop at the zero.
    std::string bytes;
    std::vector<std::uint16_t> keys;
};
// Cases print as their names in test lists and failure messages.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeySequences : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeySequences, DecodeToBiosCodes) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(decode_all(c.bytes), c.keys);
}

// A BIOS code has the scan code in the high byte and the character in the low one, which is 0 for
// keys without a character. In the modified forms the number after the semicolon is one more than
// the sum of shift 1, alt 2 and ctrl 4, so 2, 3 and 5 are those keys alone: ESC [1;5P is Ctrl-F1,
// 0x5E00, and ESC [21;5~, Ctrl-F10, lies nine scan codes on at 0x6700.
INSTANTIATE_TEST_SUITE_P(
    FunctionKeys, KeySequences,
    ::testing::Values(KeyCase{"F1toF4Ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {key::F1, key::F2, key::F3, key::F4}},
                      KeyCase{"F1toF4Tilde", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {key::F1, key::F2, key::F3, key::F4}},
                      KeyCase{"F5toF10",
                              "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
                              {key::F5, key::F6, key::F7, key::F8, key::F9, key::F10}},
                      KeyCase{"LinuxConsoleF1F5", "\x1b[[A\x1b[[E", {key::F1, key::F5}},
                      KeyCase{"ShiftCtrlAltF1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {0x5400, 0x5E00, 0x6800}},
                      KeyCase{"ModifiedF10", "\x1b[21;2~\x1b[21;5~", {0x5D00, 0x6700}},
                      KeyCase{"F11F12", "\x1b[23~\x1b[24~", {0x8500, 0x8600}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Several byte forms lead to one key, since terminals differ and the cursor mode changes ESC [ to
// ESC O. Shift is ignored on an arrow, so Shift-Up is Up, while modifier 3 with B gives Alt-Down,
// 0xA000. The rxvt forms mark Ctrl by a small letter after ESC O, or by ^ in place of ~.
INSTANTIATE_TEST_SUITE_P(
    CursorKeys, KeySequences,
    ::testing::Values(KeyCase{"ArrowsCsi", "\x1b[A\x1b[B\x1b[C\x1b[D", {key::Up, key::Down, key::Right, key::Left}},
                      KeyCase{"ArrowsSs3", "\x1bOA\x1bOB\x1bOC\x1bOD", {key::Up, key::Down, key::Right, key::Left}},
                      KeyCase{"HomeEndForms",
                              "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
                              {key::Home, key::End, key::Home, key::End, key::Home, key::End, key::Home, key::End}},
                      KeyCase{
                          "InsDelPaging", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {key::Ins, key::Del, key::PgUp, key::PgDn}},
                      KeyCase{"CtrlLeftRight", "\x1b[1;5D\x1b[1;5C", {key::CtrlLeft, key::CtrlRight}},
                      KeyCase{"CtrlPaging", "\x1b[5;5~\x1b[6;5~", {key::CtrlPgUp, key::CtrlPgDn}},
                      KeyCase{"CtrlHomeEnd", "\x1b[1;5H\x1b[1;5F", {key::CtrlHome, key::CtrlEnd}},
                      KeyCase{"ShiftArrowIsArrow", "\x1b[1;2A", {key::Up}}, KeyCase{"AltArrow", "\x1b[1;3B", {0xA000}},
                      KeyCase{"RxvtCtrlForms", "\x1bOd\x1bOc\x1b[5^", {key::CtrlLeft, key::CtrlRight, key::CtrlPgUp}},
                      KeyCase{"ShiftTab", "\x1b[Z", {key::ShiftTab}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// 'a' is 0x1E61, scan code 0x1E and character 0x61; Ctrl-A keeps the scan code and gives 0x1E01.
// Characters beyond ASCII have scan code 0 and are turned into code page 437: the two bytes of
// U+00E9 give 0x0082. U+4E00 has no place there and gives no key, but the z after it must still
// come. A lone 0xB0 is not valid UTF-8, so it is read as Latin-1, a degree sign, which is 0xF8 in
// the code page.
INSTANTIATE_TEST_SUITE_P(
    PlainKeys, KeySequences,
    ::testing::Values(KeyCase{"Letters", "aZ", {0x1E61, 0x2C5A}},
                      KeyCase{"DigitsAndSigns", "1=+-0", {0x0231, 0x0D3D, 0x0D2B, 0x0C2D, 0x0B30}},
                      KeyCase{"Punctuation",
                              " ;'`\\,./[]",
                              {0x3920, 0x273B, 0x2827, 0x2960, 0x2B5C, 0x332C, 0x342E, 0x352F, 0x1A5B, 0x1B5D}},
                      KeyCase{"EnterCrOrLf", "\r\n", {key::Enter, key::Enter}},
                      KeyCase{
                          "TabAndBackspaces", std::string("\t\x7f\x08"), {key::Tab, key::Backspace, key::Backspace}},
                      KeyCase{"CtrlLetters", "\x01\x15\x1a", {0x1E01, 0x1615, 0x2C1A}},
                      KeyCase{"CtrlAt", std::string(1, '\0'), {0x0300}},
                      KeyCase{"Utf8ToCp437", "\xc3\xa9\xe2\x96\x91", {0x0082, 0x00B0}},
                      KeyCase{"Utf8WithoutCp437Dropped", "\xe4\xb8\x80z", {0x2C7A}},
                      KeyCase{"StrayByteAsLatin1", "\xb0z", {0x00F8, 0x2C7A}},
                      KeyCase{"KeypadApplicationMode",
                              "\x1bOk\x1bOm\x1bOM\x1bOp\x1bOy",
                              {key::KeypadPlus, key::KeypadMinus, key::Enter, 0x5230, 0x4939}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The literals are split after \x1b because a hex escape takes in all the hex digits that follow,
// so \x1b1 would be one escape. ESC with a digit gives a function key, 0 standing for F10, and not
// the Alt-digit code that alt_key returns. ESC before this control byte makes no Alt key and stays
// a key of its own.
INSTANTIATE_TEST_SUITE_P(
    AltKeys, KeySequences,
    ::testing::Values(KeyCase{"HotKeys", "\x1bx\x1bh\x1bt\x1bq", {key::AltX, key::AltH, key::AltT, key::AltQ}},
                      KeyCase{"UpperCaseIsTheSameKey", "\x1bX", {key::AltX}},
                      KeyCase{"DigitsStandInForFunctionKeys",
                              "\x1b"
                              "1\x1b"
                              "9\x1b"
                              "0",
                              {key::F1, key::F9, key::F10}},
                      KeyCase{"PlusStandsInForKeypadPlus", "\x1b+", {key::KeypadPlus}},
                      KeyCase{"EscEscIsTwoEscapes", "\x1b\x1b", {key::Esc, key::Esc}},
                      KeyCase{"EscThenControl", "\x1b\x01", {key::Esc, 0x1E01}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// What each kind of terminal sends for the keys the two programs act on.
INSTANTIATE_TEST_SUITE_P(
    Xterm, KeySequences,
    ::testing::Values(
        KeyCase{"FunctionKeys",
                "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
                {key::F1, key::F2, key::F3, key::F4, key::F5, key::F6, key::F7, key::F8, key::F9, key::F10}},
        KeyCase{"KeypadPlusInApplicationMode", "\x1bOk", {key::KeypadPlus}},
        KeyCase{"AltLettersAsEscPrefix", "\x1bx\x1bh\x1bt\x1bq", {key::AltX, key::AltH, key::AltT, key::AltQ}},
        KeyCase{"TabShiftTab", "\t\x1b[Z", {key::Tab, key::ShiftTab}},
        KeyCase{"ArrowsBothCursorModes", "\x1b[D\x1bOD\x1b[A\x1bOB", {key::Left, key::Left, key::Up, key::Down}},
        KeyCase{"PagingAndCtrlPaging",
                "\x1b[6~\x1b[5~\x1b[5;5~\x1b[6;5~",
                {key::PgDn, key::PgUp, key::CtrlPgUp, key::CtrlPgDn}},
        KeyCase{"CtrlArrows", "\x1b[1;5D\x1b[1;5C", {key::CtrlLeft, key::CtrlRight}},
        KeyCase{"HomeEndApplicationMode", "\x1bOH\x1bOF", {key::Home, key::End}}),
    [](const auto& tc) { return std::string(tc.param.name); });

INSTANTIATE_TEST_SUITE_P(
    TmuxAndScreen, KeySequences,
    ::testing::Values(KeyCase{"FunctionKeys", "\x1bOP\x1bOS\x1b[15~\x1b[21~", {key::F1, key::F4, key::F5, key::F10}},
                      KeyCase{"KeypadPlusInApplicationMode", "\x1bOk", {key::KeypadPlus}},
                      KeyCase{"HomeEndVt220Forms", "\x1b[1~\x1b[4~", {key::Home, key::End}},
                      KeyCase{"CtrlPagingWithXtermKeys", "\x1b[5;5~\x1b[6;5~", {key::CtrlPgUp, key::CtrlPgDn}},
                      KeyCase{"ShiftTab", "\x1b[Z", {key::ShiftTab}}, KeyCase{"AltLetter", "\x1bX", {key::AltX}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The console's F1 to F5 have a second [ before the letter. Though 0x5B lies in the range of final
// bytes, it must not end the sequence here, or the letter would come out as a typed key. Keypad
// plus is ESC O l in this table and ESC O k in the two before it, and both are taken without the
// decoder being told the terminal.
INSTANTIATE_TEST_SUITE_P(
    LinuxConsole, KeySequences,
    ::testing::Values(
        KeyCase{"FunctionKeys",
                "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
                {key::F1, key::F2, key::F3, key::F4, key::F5, key::F6, key::F7, key::F8, key::F9, key::F10}},
        KeyCase{"KeypadPlusInApplicationMode", "\x1bOl", {key::KeypadPlus}},
        KeyCase{"ShiftTabIsEscTab", "\x1b\t", {key::ShiftTab}},
        KeyCase{"HomeEndPaging", "\x1b[1~\x1b[4~\x1b[5~\x1b[6~", {key::Home, key::End, key::PgUp, key::PgDn}},
        KeyCase{"AltLetterAsEscPrefix", "\x1bq", {key::AltQ}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The stand-ins for keys a terminal cannot send.
INSTANTIATE_TEST_SUITE_P(StandIns, KeySequences,
                         ::testing::Values(KeyCase{"KeypadPlus", "\x1b+", {key::KeypadPlus}},
                                           KeyCase{"ShiftTab", "\x1b\t", {key::ShiftTab}},
                                           KeyCase{"CtrlPaging",
                                                   "\x1b,\x1b.\x1b<\x1b>",
                                                   {key::CtrlPgUp, key::CtrlPgDn, key::CtrlPgUp, key::CtrlPgDn}},
                                           KeyCase{"CtrlArrows",
                                                   "\x1b"
                                                   "b\x1b"
                                                   "f\x1b"
                                                   "B\x1b"
                                                   "F",
                                                   {key::CtrlLeft, key::CtrlRight, key::CtrlLeft, key::CtrlRight}},
                                           KeyCase{"FunctionKeys",
                                                   "\x1b"
                                                   "1\x1b"
                                                   "2\x1b"
                                                   "5\x1b"
                                                   "7\x1b"
                                                   "0",
                                                   {key::F1, key::F2, key::F5, key::F7, key::F10}}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Esc and another key in one read: both keys, unless the pair is an Alt key.
INSTANTIATE_TEST_SUITE_P(
    EscThenAKey, KeySequences,
    ::testing::Values(KeyCase{"Enter", "\x1b\r", {key::Esc, key::Enter}},
                      KeyCase{"Backspace", "\x1b\x7f", {key::Esc, key::Backspace}},
                      KeyCase{"Space", "\x1b ", {key::Esc, 0x3920}},
                      KeyCase{"Punctuation", "\x1b;\x1b/\x1b*", {key::Esc, 0x273B, key::Esc, 0x352F, key::Esc, 0x092A}},
                      KeyCase{"Utf8Character", "\x1b\xc3\xa9", {key::Esc, 0x0082}},
                      KeyCase{"AnArrowKey", "\x1b\x1b[A", {key::Esc, key::Up}},
                      KeyCase{"BracketThenEnter", "\x1b[\r", {key::Esc, 0x1A5B, key::Enter}},
                      KeyCase{"AltLetterStaysOneKey",
                              "\x1b"
                              "a",
                              {0x1E00}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A bad sequence must cost nothing but itself: the next good key still comes. A control byte ends
// an unfinished sequence and acts as its own key, so ESC [1 then \r is Enter alone. The long ones
// are swallowed without typing their digits, until a final byte or a new ESC. In \xc4z the first
// byte announces a second that z is not, so it is read as Latin-1, 0x8E in code page 437, and z is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Malformed, KeySequences,
    ::testing::Values(KeyCase{"UnknownCsiDropped", "\x1b[99~a", {0x1E61}},
                      KeyCase{"FocusAndReportsDropped", "\x1b[I\x1b[?1;2c\x1b[<0;1;1Mb", {0x3062}},
                      KeyCase{"SequenceCutByControl", "\x1b[1\r", {key::Enter}},
                      KeyCase{"OverlongSequenceSkippedToItsEnd", "\x1b[" + std::string(200, '1') + "~c", {0x2E63}},
                      KeyCase{"OverlongThenEscStartsAfresh", "\x1b[" + std::string(100, ';') + "\x1b[A", {key::Up}},
                      KeyCase{"BrokenUtf8TakenAsLatin1", "\xc4z", {0x008E, 0x2C7A}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Time comes in as an argument, so both sides of the limit can be tried: one millisecond before it
// the ESC is still held, and at exactly kEscWait it is a key.
TEST(KeyDecoder, LoneEscIsDecidedByTheTimeoutWithoutSleeping) {
    KeyDecoder d;
    d.feed("\x1b", 1000);
    ASSERT_TRUE(d.deadline().has_value());
    EXPECT_EQ(*d.deadline(), 1000 + KeyDecoder::kEscWait);
    EXPECT_FALSE(d.next(1000 + KeyDecoder::kEscWait - 1).has_value());
    EXPECT_EQ(d.next(1000 + KeyDecoder::kEscWait), key::Esc);
    EXPECT_FALSE(d.deadline().has_value());
}

TEST(KeyDecoder, LetterWithinTheWaitMakesAnAltKey) {
    KeyDecoder d;
    d.feed("\x1b", 1000);
    // One millisecond inside the wait. What counts is when the letter was fed, not when next is
    // called: the following test asks at the same 1100 with the same bytes and gets two keys.
    d.feed("x", 1000 + KeyDecoder::kEscWait - 1);
    EXPECT_EQ(d.next(1100), key::AltX);
    EXPECT_FALSE(d.next(1200).has_value());
}

TEST(KeyDecoder, LetterAfterTheWaitIsEscThenTheLetter) {
    KeyDecoder d;
    d.feed("\x1b", 1000);
    d.feed("x", 1000 + KeyDecoder::kEscWait);
    EXPECT_EQ(d.next(1100), key::Esc);
    EXPECT_EQ(d.next(1100), 0x2D78);
}

TEST(KeyDecoder, SequenceSplitAcrossReadsWithinTheWait) {
    KeyDecoder d;
    d.feed("\x1b[", 1000);
    // An unfinished sequence gives no key yet; handing out Esc here would leave the rest to be
    // typed as text.
    EXPECT_FALSE(d.next(1010).has_value());
    d.feed("2", 1020);
    d.feed("1~", 1030);
    EXPECT_EQ(d.next(1030), key::F10);
}

TEST(KeyDecoder, CutOffPrefixesAtTheTimeout) {
    struct Case {
        const char* bytes;
        std::vector<std::uint16_t> keys;
    };
    const Case cases[] = {
        {"\x1b[", {key::Esc, 0x1A5B}},  // Esc, then '[': there is no Alt-[
        {"\x1bO", {0x1800}},            // Alt-O
        {"\x1b[1;", {}},                // a sequence cut short: nothing
    };
    for (const auto& c : cases) {
        KeyDecoder d;
        d.feed(c.bytes, 0);
        std::vector<std::uint16_t> got;
        while (auto k = d.next(KeyDecoder::kEscWait)) got.push_back(*k);
        // The + 1 leaves the ESC out of the failure message, where it could act on the terminal
        // that shows it.
        EXPECT_EQ(got, c.keys) << c.bytes + 1;
        EXPECT_FALSE(d.deadline().has_value());
    }
}

TEST(KeyDecoder, TaughtSequencesComeBeforeTheBuiltInForms) {
    KeyDecoder d;
    EXPECT_TRUE(d.add_sequence("\x1bOt", key::F5));           // vt100's F5, keypad 4 elsewhere
    EXPECT_TRUE(d.add_sequence("\x1bOS", key::KeypadMinus));  // the Linux console's keypad minus
    EXPECT_TRUE(d.add_sequence("\x1bOP", 0));                 // its Num Lock: no key
    EXPECT_TRUE(d.add_sequence("\x1b[[A", key::F1));
    EXPECT_TRUE(d.add_sequence("\x1b[25~", key::F3));
    EXPECT_TRUE(d.add_sequence("\x1b[25~", key::F4));  // taught again: the newer key
    // Refused are a string without ESC in front, one with a control byte inside, those still
    // lacking a final byte, and those where ESC is followed by something other than [ or O, such
    // as Tab, which already means Shift-Tab.
    const char* refused[] = {"\x1b\t", "\x1b[1", "abc", "\x1b[1\x01~", "\x1bO", "\x1bXa"};
    for (const char* seq : refused) EXPECT_FALSE(d.add_sequence(seq, key::F1)) << seq + 1;
    // Seven sequences go in and six keys come out: ESC OP was taught as 0 and is silent. ESC Ou
    // was not taught, so the built-in keypad 5, 0x4C35, remains, as does F2 for ESC OQ.
    d.feed("\x1bOt\x1bOS\x1bOP\x1bOu\x1b[[A\x1b[25~\x1bOQ", 0);
    std::vector<std::uint16_t> got;
    while (auto k = d.next(KeyDecoder::kEscWait)) got.push_back(*k);
    EXPECT_EQ(got, (std::vector<std::uint16_t>{key::F5, key::KeypadMinus, 0x4C35, key::F1, key::F4, key::F2}));
    // The table is bounded.
    std::size_t taught = 5;
    // Counting starts at 5 because six calls succeeded but ESC [25~ was taught twice and holds one
    // place. Numbers from 100 up give new sequences, so the table grows by one entry a turn until
    // it is full.
    for (int n = 100; taught < KeyDecoder::kMaxTaught; ++n, ++taught)
        ASSERT_TRUE(d.add_sequence("\x1b[" + std::to_string(n) + "~", key::F6));
    EXPECT_FALSE(d.add_sequence("\x1b[999~", key::F6));
    EXPECT_TRUE(d.add_sequence("\x1bOt", key::F7));  // a known one can still change
}

TEST(KeyDecoder, EndlessInputKeepsTheQueueBounded) {
    KeyDecoder d;
    std::string flood(KeyDecoder::kMaxKeys + 500, 'a');
    d.feed(flood, 0);
    size_t n = 0;
    while (d.next(0)) ++n;
    EXPECT_EQ(n, KeyDecoder::kMaxKeys);
    // An endless escape sequence never completes and never piles up.
    d.feed("\x1b[", 0);
    // A million parameter bytes with no final byte. The ~ afterwards ends the sequence, which
    // yields nothing, and b, 0x3062, is the first key.
    for (int i = 0; i < 1000; ++i) d.feed(std::string(1000, i % 2 ? ';' : '1'), 0);
    d.feed("~b", 0);
    EXPECT_EQ(d.next(100), 0x3062);
    EXPECT_FALSE(d.next(100).has_value());
}

// alt_key takes a letter in either case and returns 0 for '!', which has no Alt code. char_key
// gives a character above ASCII a scan code of 0, so 0xE1 stays 0x00E1.
TEST(KeyHelpers, AltAndCharCodes) {
    EXPECT_EQ(pc::alt_key('x'), key::AltX);
    EXPECT_EQ(pc::alt_key('H'), key::AltH);
    EXPECT_EQ(pc::alt_key('9'), 0x8000);
    EXPECT_EQ(pc::alt_key('!'), 0);
    EXPECT_EQ(pc::char_key('='), 0x0D3D);
    EXPECT_EQ(pc::char_key(0x1B), key::Esc);
    EXPECT_EQ(pc::char_key(0xE1), 0x00E1);
}

// Waits in the event loop for a descriptor, as a program's loop does.
void wait_for(int fd) {
    // The deadline is absolute and is there so that a failing test ends; a readable pipe, or one
    // whose writer has closed, ends the wait sooner.
    pollfd p{fd, POLLIN, 0};
    pc::loop().wait(std::span<pollfd>(&p, 1), pc::clock().now() + 5000);
}

TEST(Keyboard, ReadsThePipeAfterAWaitAndKeepsPushedKeysInOrder) {
    int fd[2];
    ASSERT_EQ(::pipe(fd), 0);
    pc::Keyboard kb(fd[0]);
    EXPECT_FALSE(kb.kbhit());
    ASSERT_EQ(::write(fd[1], "\x1b[21~q", 6), 6);
    wait_for(fd[0]);
    EXPECT_TRUE(kb.kbhit());
    EXPECT_EQ(kb.getkey(), key::F10);
    EXPECT_EQ(kb.getkey(), 0x1071);
    kb.push(key::AltX);
    EXPECT_EQ(kb.getkey(), key::AltX);
    ::close(fd[1]);  // the terminal hangs up: no more reading, pushed keys still come
    // Closing the write end wakes the wait as well. The keyboard then meets the end of the input
    // and gives up its descriptor, so fd() is -1 and a loop has nothing left to poll.
    wait_for(fd[0]);
    EXPECT_FALSE(kb.kbhit());
    EXPECT_EQ(kb.fd(), -1);
    kb.push(key::Esc);
    EXPECT_EQ(kb.getkey(), key::Esc);
    ::close(fd[0]);
}

TEST(Keyboard, KeysTypedWhileAChildHadTheTerminalAreMarkedUntilTaken) {
    int fd[2];
    ASSERT_EQ(::pipe(fd), 0);
    pc::Keyboard kb(fd[0]);
    ASSERT_EQ(::write(fd[1], "\x03z", 2), 2);  // typed while the child ran
    // Must come before q is written: it takes in what is waiting now and marks those keys. The
    // mark describes the key getkey returned last, so it is asked after each one. The byte 0x03
    // arrives as the key Ctrl-C, 0x2E03.
    kb.take_typed_away();
    ASSERT_EQ(::write(fd[1], "q", 1), 1);  // typed after
    EXPECT_EQ(kb.getkey(), 0x2E03);
    EXPECT_TRUE(kb.last_key_typed_away());
    EXPECT_EQ(kb.getkey(), 0x2C7A);
    EXPECT_TRUE(kb.last_key_typed_away());
    wait_for(fd[0]);
    EXPECT_EQ(kb.getkey(), 0x1071);
    EXPECT_FALSE(kb.last_key_typed_away());
    ::close(fd[0]);
    ::close(fd[1]);
}

TEST(Keyboard, BusyLoopSeesAKeyWithinACoarseClockStep) {
    int fd[2];
    ASSERT_EQ(::pipe(fd), 0);
    pc::Keyboard kb(fd[0]);
    EXPECT_FALSE(kb.kbhit());
    ASSERT_EQ(::write(fd[1], "z", 1), 1);
    const pc::Millis start = pc::real_ms();
    // Nothing in this loop waits, so kbhit itself has to notice the key, having found the pipe
    // empty before. The limit of 1000 ms in real time keeps a failure from spinning for ever.
    while (!kb.kbhit() && pc::real_ms() - start < 1000) {}
    EXPECT_LT(pc::real_ms() - start, 500);  // a few ms, with room for a loaded machine
    EXPECT_EQ(kb.getkey(), 0x2C7A);
    ::close(fd[0]);
    ::close(fd[1]);
}

TEST(Keyboard, LoneEscFromTheTerminalComesAfterTheWait) {
    int fd[2];
    ASSERT_EQ(::pipe(fd), 0);
    pc::Keyboard kb(fd[0]);
    ASSERT_EQ(::write(fd[1], "\x1b", 1), 1);
    EXPECT_FALSE(kb.kbhit());  // undecided yet
    // The deadline lets a program's loop sleep until the ESC is decided; without one it would have
    // nothing to wake for, as no more bytes come.
    ASSERT_TRUE(kb.deadline().has_value());
    EXPECT_EQ(kb.getkey(), key::Esc);  // blocks only until the decision
    ::close(fd[0]);
    ::close(fd[1]);
}

// The terminal goes while the program waits for a key (its read fails or
// ends): with the real clock the wait ends at once with no key, since none
// can come any more, rather than sleeping for ever.
TEST(Keyboard, GetkeyEndsWithNoKeyOnceTheTerminalHasGone) {
    // Runs in a child process, so the alarm or a hang cannot take down the other tests. Exit code
    // 3 means the pipe failed, 4 that a key came or the descriptor was kept, and 0 that getkey
    // returned 0 with fd() at -1.
    EXPECT_EXIT(
        {
            int fd[2];
            if (::pipe(fd) != 0) std::_Exit(3);
            pc::Keyboard kb(fd[0]);
            std::thread hang_up([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::close(fd[1]);
            });
            ::alarm(10);  // a wait that never ends dies of SIGALRM
            const std::uint16_t k = kb.getkey();
            hang_up.join();
            std::_Exit(k == 0 && kb.fd() == -1 ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Keyboard, GetkeyWithNothingToComeEndsWithATestClock) {
    pc::ManualClock manual;
    manual.set_idle_limit(2);
    pc::set_clock(&manual);
    pc::Keyboard kb(-1);
    EXPECT_EQ(kb.getkey(), 0);
    // manual lives on this test's stack, so the clock must be put back before it goes.
    pc::set_clock(nullptr);
}

}  // namespace
