// A hot key's own pause is a wait of its own: it ends by itself and never
// ends the wait it was pressed in, which runs on to its own end.
#include <cstring>

#include "morvane/terminal/keys.h"
#include "support/case_names.h"
#include "support/morvane/terminal_fixture.h"

namespace {

namespace key = pc::key;

// Program milliseconds of n seconds as waitfor counts them (n x 18 ticks).
pc::Millis TicksMs(int seconds) { return (seconds * 18 * 10000 + 181) / 182; }

struct NestedCase {
    const char* title;
    // Keys and when they come, ms after the start of the wait.
    std::vector<std::pair<pc::Millis, std::uint16_t>> keys;
};
void PrintTo(const NestedCase& c, std::ostream* os) { *os << c.title; }

const NestedCase kNested[] = {
    // PgDn receives a file at once: the receiver, then its quiet pause of 2 s.
    {"PgDn during a long wait", {{1000, key::PgDn}}},
    // Alt-T, then Left with no COMMANDS.MRV: the error window's pause of 5 s.
    {"the missing-menu window inside a long wait", {{1000, key::AltT}, {1100, key::Left}, {9000, key::AltQ}}},
    // F6 pressed inside the hot key's own pause ends that pause alone.
    {"F6 in PgDn's pause", {{1000, key::PgDn}, {1050, key::F6}}},
};

class HotKeyWaits : public termtest::TerminalTest, public ::testing::WithParamInterface<NestedCase> {};

TEST_P(HotKeyWaits, LeaveTheWaitBeneathRunningToItsOwnEnd) {
    const NestedCase& c = GetParam();
    std::strcpy(CustomZmodem, "true");  // a receiver that ends at once
    const pc::Millis start = clock.now();
    for (const auto& [at, k] : c.keys) clock.at(start + at, [k = k] { pc::keyboard().push(k); });
    EXPECT_EQ(waitfor(600, kPausePattern, nullptr), -3);
    // The wait's own end: 600 seconds of silence, not the hot key's pause.
    EXPECT_GE(clock.now() - start, TicksMs(600) - 55);
    EXPECT_LE(clock.now() - start, TicksMs(600) + 100);
    EXPECT_EQ(Waiting, 0);
    EXPECT_EQ(TerminalMode, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, HotKeyWaits, ::testing::ValuesIn(kNested), testsupport::TitleName{});

// While the hot key's pause runs, the wait beneath is still running: its
// busy mark comes back when the pause ends, and F6 then ends it.
class BusyMarkWaits : public termtest::TerminalTest {};

TEST_F(BusyMarkWaits, TheWaitBeneathAHotKeysPauseKeepsItsMarkAndStillTakesF6) {
    std::strcpy(CustomZmodem, "true");
    const pc::Millis start = clock.now();
    pc::Cell after_pause{};
    clock.at(start + 1000, [] { pc::keyboard().push(key::PgDn); });
    clock.at(start + 5000, [&] { after_pause = pc::screen().get(24, 0); });
    clock.at(start + 6000, [] { pc::keyboard().push(key::F6); });
    EXPECT_EQ(waitfor(600, kPausePattern, nullptr), -3);
    EXPECT_EQ(after_pause, (pc::Cell{0x0F, 0x1B})) << "the busy mark is back";
    EXPECT_NEAR(static_cast<double>(clock.now() - start), 6000.0, 60.0);
}

}  // namespace
