// MORVANE's screens as golden screens, text and colours, each as the user
// sees it: the start screen (the main window and its status bar under the
// empty host area), the help window of F1, the pause window of F2,
// terminal mode with the host's text, and the window of the orderly end.
// Each is taken while its window is up, on the program's own clock.
#include <optional>

#include "morvane/terminal/keys.h"
#include "morvane/terminal/term.h"
#include "support/morvane/terminal_fixture.h"
#include "support/screen_dump.h"

namespace {

using coretest::ExitCalled;
namespace key = pc::key;

class GoldenScreens : public termtest::TerminalTest {
protected:
    // Presses `keys` as the main loop reads them and takes the screen `at`
    // program ms later, while their window is up; `late` is pressed after
    // that, to close a window that waits for a key.
    testsupport::ScreenShot While(const std::vector<std::uint16_t>& keys, pc::Millis at,
                                  std::vector<std::uint16_t> late = {}) {
        std::optional<testsupport::ScreenShot> shot;
        const pc::Millis start = clock.now();
        clock.at(start + at, [&] { shot.emplace(); });
        KeysAt(at + 10, late);
        try {
            for (std::uint16_t k : keys) {
                pc::keyboard().push(k);
                while (KeyWaiting()) proc_keypress(TakeKey());
            }
        } catch (const ExitCalled&) {
            // The orderly end leaves the program: the screen was taken on its way.
        }
        EXPECT_TRUE(shot.has_value()) << "the screen was never taken";
        return shot.value_or(testsupport::ScreenShot());
    }
};

TEST_F(GoldenScreens, TheStartScreen) {
    EXPECT_TRUE(testsupport::MatchesGolden(testsupport::ScreenShot(), "morvane/start"));
}

TEST_F(GoldenScreens, TheHelpWindow) {
    EXPECT_TRUE(testsupport::MatchesGolden(While({key::F1}, 1000), "morvane/help"));
}

TEST_F(GoldenScreens, ThePauseWindow) {
    EXPECT_TRUE(testsupport::MatchesGolden(While({key::F2}, 500, {'x'}), "morvane/pause"));
}

TEST_F(GoldenScreens, TerminalModeWithTheHostsText) {
    HostAt(clock.now() + 10, "Welcome to the shell account.\r\n$ ");
    EXPECT_TRUE(testsupport::MatchesGolden(While({key::AltT}, 50, {key::AltQ}), "morvane/terminal-mode"));
}

TEST_F(GoldenScreens, TheDisconnectWindowOfTheOrderlyEnd) {
    testing::internal::CaptureStdout();
    testsupport::ScreenShot shot = While({key::AltX}, 1000);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(testsupport::MatchesGolden(shot, "morvane/disconnect"));
}

}  // namespace
