// What a hostile sender's words do to the user's terminal: an offered
// name holding terminal escapes (the window title, the clipboard), and
// the same escapes in rz's own messages, reach a real terminal (tmux)
// only escaped. The line is a pair of FIFOs; dsz's standard error, and
// through it rz's, is the pane.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "crafted_sender.h"
#include "receiver_run.h"
#include "support/linesim_fixture.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHostileName = "\x1b]0;PWNED\x07\x1b]52;c;UFdORUQ=\x07x.txt";

// An rz that prints the hostile name in its message raw, as rz prints
// the name of a file it takes.
const char kTalkingRz[] =
    "#!/bin/sh\nprintf 'Receiving: \\033]0;PWNED\\007\\033]52;c;UFdORUQ=\\007x.txt\\r\\n' >&2\nexit 1\n";

std::string shell_quote(const std::string& s) { return "'" + s + "'"; }

TEST(DszOnTheTerminal, EscapesInOfferedNamesAndRzMessagesNeverReachTheTerminal) {
    if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not available";
    struct Case {
        const char* what;
        bool talking_rz;
    } cases[] = {
        {"the name offered, refused by dsz", false},
        {"the name in rz's own message", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.talking_rz && std::system("command -v rz >/dev/null") != 0) continue;
        const std::string scratch = testsupport::make_scratch_dir("dsz-terminal");
        fs::create_directories(scratch + "/dl");
        fs::create_directories(scratch + "/fake");
        dsztest::write_file(scratch + "/fake/rz", kTalkingRz);
        ::chmod((scratch + "/fake/rz").c_str(), 0755);
        ASSERT_EQ(::mkfifo((scratch + "/in").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((scratch + "/out").c_str(), 0600), 0);
        std::string path = c.talking_rz ? scratch + "/fake:" + std::getenv("PATH") : std::getenv("PATH");
        testsupport::TmuxSession tmux("PATH=" + shell_quote(path) + " " + shell_quote(dsztest::dsz_path()) + " -r " +
                                      shell_quote(scratch + "/dl") + " <" + shell_quote(scratch + "/in") + " >" +
                                      shell_quote(scratch + "/out"));
        ASSERT_TRUE(tmux.started());
        // Applications may write the clipboard (dsz waits for the line meanwhile).
        ASSERT_EQ(tmux.command({"set", "-g", "set-clipboard", "on"}), 0);
        std::string title_before;
        tmux.command({"display", "-p", "#{pane_title}"}, &title_before);

        // The line: dsz reads "in" and writes "out" once both are open.
        int out = ::open((scratch + "/out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int in = ::open((scratch + "/in").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(out, 0);
        ASSERT_GE(in, 0);
        const std::string offer = crafted::hex_header(crafted::kZrqinit) + crafted::bin_header(crafted::kZfile) +
                                  crafted::subpacket(crafted::file_info(kHostileName, 5));
        ASSERT_EQ(::write(in, offer.data(), offer.size()), static_cast<ssize_t>(offer.size()));
        std::string received;
        for (int i = 0; i < 100 && !crafted::holds_abort(received); ++i) crafted::listen(out, 100ms, received);
        // The sender's own abort, so that dsz need not wait for quiet.
        [[maybe_unused]] ssize_t n = ::write(in, "\x18\x18\x18\x18\x18\x18\x18\x18", 8);
        EXPECT_TRUE(tmux.wait_exit(20s).has_value());

        const std::string screen = tmux.capture();
        EXPECT_NE(screen.find("\\x1B]0;PWNED\\x07"), std::string::npos) << "the name is shown escaped:\n" << screen;
        std::string title_after, buffers;
        tmux.command({"display", "-p", "#{pane_title}"}, &title_after);
        tmux.command({"list-buffers"}, &buffers);
        EXPECT_EQ(title_after, title_before) << "the window title changed";
        EXPECT_EQ(buffers, "") << "the clipboard was written";
        ::close(in);
        ::close(out);
        fs::remove_all(scratch);
    }
}

}  // namespace
