// The console prompts off a terminal: a line taken from a descriptor
// leaves what follows unread, long lines are cut, and a termination signal
// ends a read that waits (the program's hook deciding what follows).
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "pc/console.h"
#include "pc/signals.h"

namespace {

int g_hooked = 0;
void record_hook(int signo) { g_hooked = signo; }

TEST(Console, LinesComeOneAtATimeAndLongOnesAreCut) {
    int fd[2];
    ASSERT_EQ(::pipe(fd), 0);
    const std::string text = "first\r\nsecond\n" + std::string(300, 'x') + "\nlast";
    ASSERT_EQ(::write(fd[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd[1]);
    struct Step {
        pc::ConsoleRead result;
        std::string line;
    };
    const Step steps[] = {
        {pc::ConsoleRead::Ok, "first"},
        {pc::ConsoleRead::Ok, "second"},
        {pc::ConsoleRead::Ok, std::string(256, 'x')},  // the rest of it read and dropped
        {pc::ConsoleRead::End, "last"},                // no line end: what came, and the end
        {pc::ConsoleRead::End, ""},
    };
    for (const Step& s : steps) {
        std::string line;
        EXPECT_EQ(pc::read_line_from(fd[0], line, 256), s.result) << s.line;
        EXPECT_EQ(line, s.line);
    }
    ::close(fd[0]);
}

// A read that fails (a directory gives EISDIR) is no end of the input:
// it is said as a failure, with no line.
TEST(Console, AFailedReadIsAFailureWithNoLine) {
    const int dir = ::open(".", O_RDONLY);
    ASSERT_GE(dir, 0);
    std::string line = "left over";
    EXPECT_EQ(pc::read_line_from(dir, line), pc::ConsoleRead::Failed);
    EXPECT_EQ(line, "");
    ::close(dir);
}

TEST(Console, ATerminationSignalEndsAWaitingRead) {
    pc::install_signal_handlers();
    pc::set_termination_hook(record_hook);
    g_hooked = 0;
    int fd[2];
    ASSERT_EQ(::pipe(fd), 0);
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(::getpid(), SIGTERM);
    });
    std::string line;
    EXPECT_EQ(pc::read_line_from(fd[0], line), pc::ConsoleRead::Interrupted);
    later.join();
    EXPECT_EQ(g_hooked, SIGTERM);
    pc::set_termination_hook(nullptr);
    ::close(fd[0]);
    ::close(fd[1]);
}

TEST(Console, NoTerminalMeansNoKeystrokeToWaitFor) {
    EXPECT_EXIT(
        {
            int fd[2];
            if (::pipe(fd) != 0 || ::dup2(fd[0], STDIN_FILENO) < 0) std::_Exit(3);
            std::_Exit(pc::wait_for_keystroke() == pc::ConsoleRead::End ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
