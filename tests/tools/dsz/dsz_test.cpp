// The ZMODEM receiver: its arguments, the download directory, and real
// transfers from lrzsz's sz over a pseudo-terminal pair.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/linesim_fixture.h"
#include "tools/dsz/dsz_args.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The switch may carry a trailing blank or have the directory joined to it. The port is 1 unless a
// com argument names another, in either case of letters, and an empty directory argument counts as
// none. The directory comes back as typed, with its backslashes.
TEST(DszArguments, AcceptsTheFormsMorvaneUses) {
    struct Case {
        std::vector<std::string> args;
        int port;
        const char* directory;
    } cases[] = {
        {{"-r "}, 1, ""},
        {{"-r ", "C:\\DOWN"}, 1, "C:\\DOWN"},
        {{"-r", "/tmp/dl"}, 1, "/tmp/dl"},
        {{"-r C:\\DOWN\\"}, 1, "C:\\DOWN\\"},
        {{"com2", "-r ", "D:\\X"}, 2, "D:\\X"},
        {{"COM4", "-r"}, 4, ""},
        {{"com3", "-r ", ""}, 3, ""},
    };
    for (const auto& c : cases) {
        std::string error;
        auto request = dsz::parse_args(c.args, error);
        ASSERT_TRUE(request) << error;
        EXPECT_EQ(request->port, c.port);
        EXPECT_EQ(request->directory, c.directory);
    }
}

// The expected text need only occur somewhere in the error. A port past the accepted ones is
// reported like any unknown argument.
TEST(DszArguments, RefusesWhatItCannotMeanWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "nothing to do"},
        {{"com2"}, "nothing to do"},
        {{"-x"}, "unknown argument \"-x\""},
        {{"com5", "-r"}, "unknown argument \"com5\""},
        {{"-r", "a", "b"}, "more than one download directory"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(dsz::parse_args(c.args, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Parts that exist on disk are matched whatever their case, so "DOWN LOAD" finds "Down Load",
// while a part that doesn't exist keeps its spelling. That is why the directories are made first.
// A bare drive means the current directory, and "C:\" the root.
TEST(DszArguments, DosDirectoriesMapToLinuxPaths) {
    std::string scratch = testsupport::make_scratch_dir("dsz-path");
    fs::create_directories(scratch + "/Down Load/Files");
    struct Case {
        std::string dos;
        std::string linux_path;
    } cases[] = {
        {"", "."},
        {"C:", "."},
        {"C:\\", "/"},
        {"C:" + scratch + "\\Down Load\\Files\\", scratch + "/Down Load/Files"},
        {scratch + "/down load/FILES", scratch + "/Down Load/Files"},
        {"c:" + scratch + "\\DOWN LOAD\\missing", scratch + "/Down Load/missing"},
    };
    for (const auto& c : cases) EXPECT_EQ(dsz::linux_path(c.dos), c.linux_path) << c.dos;
    fs::remove_all(scratch);
}

// The bytes of a file ("" if missing).
std::string file_bytes(const fs::path& path) {
    // A missing file and an empty one look the same here, so a test that compares contents needs a
    // file with something in it.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes `bytes` to `path`.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// What one transfer gave.
struct Outcome {
    int receiver = -1;  // exit status of the receiver
    int sender = -1;    // exit status of sz
    std::string receiver_err;
};

// A scratch directory with a download directory "dl" and a sender's
// directory "send/sub"; each transfer runs the receiver on the slave of a
// fresh pseudo-terminal pair and sz on its master.
class Transfers : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0)
            GTEST_SKIP() << "lrzsz is not installed (apt-get install lrzsz)";
        scratch_ = testsupport::make_scratch_dir("dsz");
        dl_ = scratch_ + "/dl";
        send_ = scratch_ + "/send";
        fs::create_directories(dl_);
        fs::create_directories(send_ + "/sub");
    }
    void TearDown() override {
        // The path is still empty when SetUp skipped the test, as TearDown runs even then.
        if (!scratch_.empty()) fs::remove_all(scratch_);
    }

    // Runs `receiver` (argv, receiver's working directory `rx_dir`) against
    // sz with `sz_args`, run in send/sub.
    Outcome transfer(const std::vector<std::string>& receiver, const std::vector<std::string>& sz_args,
                     const std::string& rx_dir = "") {
        // The receiver is started and waited for first. Both ends stay open in the test until sz
        // has gone too, so neither program sees a hang-up in between.
        Outcome out;
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        ::grantpt(master);
        ::unlockpt(master);
        int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(slave, 0);
        // Without raw mode the terminal would echo bytes, translate line ends and act on control
        // characters, which would spoil a binary transfer.
        for (int fd : {master, slave}) {
            termios tio{};
            ::tcgetattr(fd, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
        std::string err_path = scratch_ + "/receiver.err";
        pid_t rx = spawn(receiver, slave, rx_dir.empty() ? scratch_ : rx_dir, err_path);
        std::vector<std::string> sz = {"/usr/bin/sz"};
        sz.insert(sz.end(), sz_args.begin(), sz_args.end());
        pid_t tx = spawn(sz, master, send_ + "/sub", scratch_ + "/sender.err");
        out.receiver = testsupport::wait_child(rx, 60s);
        // Whatever sz still sends after the receiver ended is read, as
        // MORVANE reads the line afterwards, so sz can finish.
        int tx_fd = static_cast<int>(::syscall(SYS_pidfd_open, tx, 0));
        // This second limit is for sz alone. The slave is made non-blocking only now, after the
        // wait for the receiver, because the flag belongs to the open file that the receiver's
        // standard input and output share.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        ::fcntl(slave, F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fds[2] = {{tx_fd, POLLIN, 0}, {slave, POLLIN, 0}};
            ::poll(fds, 2, 1000);
            // A pidfd turns readable when its process ends, so one poll watches both sz and the
            // line.
            if (fds[0].revents & POLLIN) break;
            char buf[4096];
            // Reads until the line is empty for the moment, which shows as -1 on the non-blocking
            // slave. Otherwise a full terminal buffer could keep sz stuck in a write.
            while (::read(slave, buf, sizeof buf) > 0) {}
        }
        ::close(tx_fd);
        out.sender = testsupport::wait_child(tx, 5s);
        // -1 means sz was still running. It is killed and reaped, but the outcome keeps the -1 so
        // that a test can tell.
        if (out.sender == -1) {
            ::kill(tx, SIGKILL);
            testsupport::wait_child(tx, 5s);
        }
        ::close(master);
        ::close(slave);
        out.receiver_err = file_bytes(err_path);
        return out;
    }

    // Runs `receiver` in `dir` on a pseudo-terminal whose other end gets
    // what `sender(master)` writes; the receiver's exit status.
    template <typename Sender>
    int run_against(Sender sender, const std::vector<std::string>& receiver, const std::string& dir) {
        // The test keeps its own slave open until the end, so the line stays up even if the
        // receiver exits while `sender` is writing.
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(master);
        ::unlockpt(master);
        int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        pid_t rx = spawn(receiver, slave, dir, scratch_ + "/receiver.err");
        // rz announces itself first; the sender answers that.
        pollfd p{master, POLLIN, 0};
        char buf[4096];
        // The announcement is read and thrown away. If none comes within ten seconds, `sender`
        // runs all the same and the exit status tells the rest.
        if (::poll(&p, 1, 10000) > 0) {
            [[maybe_unused]] ssize_t n = ::read(master, buf, sizeof buf);
        }
        EXPECT_TRUE(sender(master));
        int status = testsupport::wait_child(rx, 30s);
        // A receiver that hangs is killed so it can't outlive the test, and the caller gets -1.
        if (status == -1) {
            ::kill(rx, SIGKILL);
            testsupport::wait_child(rx, 5s);
        }
        ::close(master);
        ::close(slave);
        return status;
    }

    // Starts `argv` with `fd` as standard input and output in `dir`.
    pid_t spawn(const std::vector<std::string>& argv, int fd, const std::string& dir, const std::string& err) {
        // The pointers lead into the strings of `argv`, which outlive the call. posix_spawn wants
        // non-const pointers but doesn't change the strings, and the list must end in a null.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The terminals are opened close-on-exec, and the copies made by dup2 are not. The program
        // therefore holds the line as descriptors 0 and 1 and nothing else, which the hang-up
        // tests depend on.
        posix_spawn_file_actions_adddup2(&actions, fd, 0);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Actions run in the order they were added, so the error file is opened before the
        // directory changes.
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        pid_t pid = -1;
        // PATH is not searched, so args[0] has to be a path to the program.
        EXPECT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0) << argv[0];
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    std::vector<std::string> dsz(std::vector<std::string> args) {
        args.insert(args.begin(), testsupport::project_binary("dsz"));
        return args;
    }

    std::string scratch_, dl_, send_;
};

// Random bytes, the same for a seed.
std::string random_bytes(std::size_t n, unsigned seed) {
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes
    // everywhere. Long runs hold ZDLE, XON and the other bytes a sender has to escape.
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

TEST_F(Transfers, FilesArriveWholeInTheDownloadDirectoryWhateverTheArgumentForm) {
    write_file(send_ + "/sub/readme.txt", "Text of the file.\r\nSecond line.\r\n");
    write_file(send_ + "/sub/data.bin", random_bytes(300000, 7));
    // One directory in five spellings; the last adds a drive and a trailing backslash.
    std::vector<std::vector<std::string>> forms = {
        {"-r ", dl_}, {"-r", dl_}, {"com2", "-r ", dl_}, {"-r " + dl_}, {"COM4", "-r", "C:" + dl_ + "\\"},
    };
    for (const auto& form : forms) {
        Outcome got = transfer(dsz(form), {"readme.txt", "data.bin"});
        EXPECT_EQ(got.receiver, 0) << form.back() << "\n" << got.receiver_err;
        EXPECT_EQ(got.sender, 0);
        for (const char* name : {"readme.txt", "data.bin"})
            EXPECT_EQ(file_bytes(dl_ + "/" + name), file_bytes(send_ + "/sub/" + name)) << name;
        // Emptied for the next form. Files left here would make the next copies arrive under other
        // names, and the comparison would then pass on the old ones.
        fs::remove_all(dl_);
        fs::create_directories(dl_);
    }
}

TEST_F(Transfers, WithoutADirectoryTheFilesGoToTheCurrentOne) {
    write_file(send_ + "/sub/here.txt", "here\n");
    // The receiver's working directory is the download directory here, and no argument names it.
    Outcome got = transfer(dsz({"-r "}), {"here.txt"}, dl_);
    EXPECT_EQ(got.receiver, 0) << got.receiver_err;
    EXPECT_EQ(file_bytes(dl_ + "/here.txt"), "here\n");
}

TEST_F(Transfers, ExistingFileIsKeptAndTheNewcomerGetsAnotherName) {
    write_file(dl_ + "/keep.txt", "old contents\n");
    write_file(send_ + "/sub/keep.txt", "new contents\n");
    Outcome got = transfer(dsz({"-r ", dl_}), {"keep.txt"});
    EXPECT_EQ(got.receiver, 0) << got.receiver_err;
    EXPECT_EQ(file_bytes(dl_ + "/keep.txt"), "old contents\n");
    // The newcomer has ".0" added to its whole name, extension included.
    EXPECT_EQ(file_bytes(dl_ + "/keep.txt.0"), "new contents\n");
}

TEST_F(Transfers, SenderPathsCannotLeaveTheDirectory) {
    write_file(send_ + "/outside.txt", "from the parent\n");
    write_file(send_ + "/abs.txt", "absolute\n");
    struct Case {
        std::string sent;       // name as sz sends it (-f: full path)
        std::string forbidden;  // where a sender would have it land
    } cases[] = {
        {"../outside.txt", scratch_ + "/outside.txt"},
        {send_ + "/abs.txt", send_ + "/abs.txt.0"},
    };
    // sz runs in send/sub, so "../outside.txt" is a file it can really read, and the same name
    // taken from "dl" would land in the scratch directory. The absolute name exists already, so a
    // copy let through would show up with ".0" after it.
    for (const auto& c : cases) {
        Outcome got = transfer(dsz({"-r ", dl_}), {"-f", c.sent});
        EXPECT_NE(got.receiver, 0) << c.sent;
        // -1 would mean sz was still waiting when its time ran out.
        EXPECT_NE(got.sender, -1) << c.sent << ": the sender must be told to stop";
        EXPECT_FALSE(fs::exists(c.forbidden)) << c.sent;
        EXPECT_TRUE(fs::is_empty(dl_)) << c.sent;
    }
    // The sender's own file must not have been overwritten either.
    EXPECT_EQ(file_bytes(send_ + "/abs.txt"), "absolute\n");
}

TEST_F(Transfers, ReceiverFailureStatusIsRzOwn) {
    // A sender that aborts at once: rz fails, directly and through dsz.
    auto aborting_sender = [](int line) {
        static const char abort_sequence[] = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18";
        // The array's closing NUL is not sent.
        return ::write(line, abort_sequence, sizeof abort_sequence - 1) > 0;
    };
    // rz is run on its own first, and its status is the measure for dsz. That way the test doesn't
    // depend on which number rz uses for a failure.
    int direct = run_against(aborting_sender, {"/usr/bin/rz", "-R", "-E"}, dl_);
    int through = run_against(aborting_sender, dsz({"-r ", dl_}), dl_);
    // Without this, two runs that both ended with 0 would pass the comparison below.
    EXPECT_NE(direct, 0);
    EXPECT_EQ(through, direct);
}

// A raw pseudo-terminal pair, closed when it goes.
struct RawPty {
    // -1 marks an end that is closed. A test can hang up one end early, and the destructor then
    // leaves that number alone, as it may belong to another file by then.
    int master = -1, slave = -1;
    RawPty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(master);
        ::unlockpt(master);
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        for (int fd : {master, slave}) {
            termios tio{};
            ::tcgetattr(fd, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
    }
    // A copy would close the same descriptors a second time.
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;
    ~RawPty() {
        close_master();
        close_slave();
    }
    void close_master() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void close_slave() {
        if (slave >= 0) ::close(slave);
        slave = -1;
    }
};

// Writes all of `bytes` to blocking `fd`.
void write_all(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, bytes, n);
        // Gives up without a word when the other end has gone; the test finds out from the
        // statuses and the files.
        if (w <= 0) return;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Waits up to `timeout` for child `pid`; its status (-1 at the time-out)
// and the processor time it and its children took.
std::pair<int, std::chrono::microseconds> wait_with_usage(pid_t pid, std::chrono::seconds timeout) {
    // Polling a pidfd waits for the end without reaping the child, so wait4 below can still
    // collect both its status and its usage.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(timeout).count()));
    ::close(fd);
    if (ready <= 0) {
        ::kill(pid, SIGKILL);
        testsupport::wait_child(pid, 5s);
        return {-1, {}};
    }
    int status = 0;
    // The usage takes in those children that the process has itself waited for, so an rz run and
    // reaped by dsz is counted.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    auto us = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    // A death by signal is given as 128 plus its number, as shells do: SIGKILL (9) gives 137.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, us(usage.ru_utime) + us(usage.ru_stime)};
}

TEST_F(Transfers, LineHangingUpEndsTheReceiverPromptlyWithoutSpinning) {
    RawPty line;
    pid_t rx = spawn(dsz({"-r ", dl_}), line.slave, dl_, scratch_ + "/receiver.err");
    // With the receiver holding the last slave, its early death makes the read below fail instead
    // of leaving the test to wait out the ten seconds.
    line.close_slave();
    // rz announces itself, and then the caller hangs up.
    pollfd p{line.master, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0);
    char buf[256];
    ASSERT_GT(::read(line.master, buf, sizeof buf), 0);
    // Closing the only master is the hang-up: reads on the slave then report end of file.
    line.close_master();
    // rz alone would wait ten seconds a try for a line that is gone.
    auto [status, cpu] = wait_with_usage(rx, 8s);
    ASSERT_NE(status, -1) << "the receiver went on after the line hung up";
    EXPECT_NE(status, 0);
    // A hung-up line polls as ready at once, so a loop that went on polling it would burn
    // processor time until it was stopped. The limit on elapsed time alone would not show that.
    EXPECT_LT(cpu, 500ms) << "the receiver spun on the hung-up line";
    EXPECT_TRUE(fs::is_empty(dl_));
}

TEST_F(Transfers, OverAndOutLostOnTheWayIsHandedToRz) {
    // The sender's "OO" is dropped between sz and dsz, as a sender that
    // flushes its line on exit can lose it.
    const std::string data = random_bytes(200000, 11);
    write_file(send_ + "/sub/last.bin", data);
    // The test sits between two terminal pairs and carries the bytes across, so it can choose what
    // gets lost.
    RawPty sender_line, receiver_line;
    pid_t rx = spawn(dsz({"-r ", dl_}), receiver_line.slave, dl_, scratch_ + "/receiver.err");
    pid_t tx = spawn({"/usr/bin/sz", "last.bin"}, sender_line.slave, send_ + "/sub", scratch_ + "/sender.err");
    receiver_line.close_slave();
    sender_line.close_slave();
    int rx_fd = static_cast<int>(::syscall(SYS_pidfd_open, rx, 0));
    // rz says ZFIN once and waits ten seconds for the "OO"; it says it
    // again only when that wait ran out.
    const std::string zfin =
        "**\x18"
        "B08";
    std::string from_rx;
    int zfins = 0;  // once rz's first has gone by, nothing more reaches rz
    int sender = sender_line.master;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (zfins < 2 && std::chrono::steady_clock::now() < deadline) {
        // poll skips an entry with a negative descriptor, so `sender` at -1 drops out once sz has
        // ended.
        pollfd fds[3] = {{sender, POLLIN, 0}, {receiver_line.master, POLLIN, 0}, {rx_fd, POLLIN, 0}};
        ::poll(fds, 3, 1000);
        if (fds[2].revents & POLLIN) break;
        char buf[65536];
        ssize_t n;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            n = ::read(sender, buf, sizeof buf);
            if (n <= 0) sender = -1;  // sz has ended
            else if (zfins == 0) write_all(receiver_line.master, buf, static_cast<std::size_t>(n));
        }
        if ((fds[1].revents & POLLIN) && (n = ::read(receiver_line.master, buf, sizeof buf)) > 0) {
            // Starts five bytes before the new ones, one less than the six of `zfin`. With 64
            // bytes held the search begins at 59: a header split over two reads is found, and one
            // already counted is not counted again.
            std::size_t from = from_rx.size() >= zfin.size() ? from_rx.size() - zfin.size() + 1 : 0;
            from_rx.append(buf, static_cast<std::size_t>(n));
            for (auto at = from_rx.find(zfin, from); at != std::string::npos; at = from_rx.find(zfin, at + 1)) ++zfins;
            if (from_rx.size() > 64) from_rx.erase(0, from_rx.size() - 64);
            // This direction stays open after the ZFIN, so sz does get it and answers. The answer
            // is read above and dropped.
            if (sender >= 0) write_all(sender, buf, static_cast<std::size_t>(n));
        }
    }
    ::close(rx_fd);
    // After a second ZFIN the test has failed already, so the receiver gets no more time and is
    // killed.
    int status = testsupport::wait_child(rx, zfins < 2 ? 10s : 0s);
    if (status == -1) {
        ::kill(rx, SIGKILL);
        testsupport::wait_child(rx, 5s);
    }
    ::kill(tx, SIGKILL);
    // sz has not been reaped before this, so its number still belonged to it when the signal was
    // sent, even if it had already ended.
    testsupport::wait_child(tx, 5s);
    // Checked first, because with no ZFIN seen the counts and files below would say nothing about
    // the lost "OO".
    ASSERT_GT(zfins, 0) << "the session never reached its end";
    EXPECT_EQ(zfins, 1) << "rz waited out its own time-out for the OO";
    EXPECT_EQ(status, 0) << file_bytes(scratch_ + "/receiver.err");
    EXPECT_EQ(file_bytes(dl_ + "/last.bin"), data);
}

TEST_F(Transfers, MissingDownloadDirectoryIsAClearError) {
    // With --version sz prints its version and ends, so no sender is left waiting for a receiver
    // that refuses to start.
    Outcome got = transfer(dsz({"-r ", scratch_ + "/nowhere"}), {"-q", "--version"});
    EXPECT_EQ(got.receiver, 2);
    EXPECT_NE(got.receiver_err.find("download directory " + scratch_ + "/nowhere does not exist"), std::string::npos)
        << got.receiver_err;
}

}  // namespace
