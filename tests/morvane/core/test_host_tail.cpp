// What the host's last text ends with once it falls quiet: the shell's
// prompt, a login prompt, or other text, whatever escapes and padding a
// host puts after it.
#include <gtest/gtest.h>

#include <string>

#include "morvane/core/globals.h"

namespace {

struct TailCase {
    const char* title;
    std::string text;
    HostTailKind kind;
};

// nn's selection screen as it stands between two commands.
constexpr char kCursesLine[] = "-- SELECT -- help:? -----All-----\x1b[m\0\0\0\0\x1b[3;1H\0\0\0";

TEST(HostTail, ThePromptIsToldThroughEscapesBlanksAndPadding) {
    const TailCase cases[] = {
        {"bash's prompt", "Last login: Tue\r\nguest@vm:~$ ", HostTailKind::ShellPrompt},
        {"bracketed paste and a title before it", "\x1b]0;guest@vm\a\x1b[?2004h[guest@vm ~]# ",
         HostTailKind::ShellPrompt},
        {"a csh's %, no blank", "vm%", HostTailKind::ShellPrompt},
        {"escape sequences after it", "guest> \x1b[K\x1b[m", HostTailKind::ShellPrompt},
        {"a $ inside a line, then its end", "Calls cost $ 2 an hour.\r\n", HostTailKind::Other},
        {"a curses screen's last line, NUL padding after it", std::string(kCursesLine, sizeof kCursesLine - 1),
         HostTailKind::Other},
        {"the login prompt back", "Login incorrect\r\nvm login: ", HostTailKind::LoginPrompt},
        {"a Username: prompt", "\r\nUsername:", HostTailKind::LoginPrompt},
        {"a prompt longer than the tail", std::string(200, 'x') + "$ ", HostTailKind::ShellPrompt},
        {"nothing at all", "", HostTailKind::Other},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.title);
        ForgetHostTail();
        // As the road of host text hands it over: in pieces.
        for (std::size_t at = 0; at < c.text.size(); at += 7) {
            const std::string piece = c.text.substr(at, 7);
            NoteHostTail(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        }
        EXPECT_EQ(ClassifyHostTail(), c.kind);
    }
    ForgetHostTail();
}

}  // namespace
