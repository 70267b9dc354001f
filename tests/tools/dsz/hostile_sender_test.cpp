// dsz against a sender that is not to be trusted: the tests' own crafted
// ZMODEM frames and the real sz of lrzsz, with the rz installed and with
// a stand-in rz that only records what reaches it, so that what dsz
// guarantees does not rest on the rz of the machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "crafted_sender.h"
#include "receiver_run.h"
#include "support/linesim_fixture.h"
#include "tools/dsz/confine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dsztest::file_bytes;
using dsztest::listing;
using dsztest::write_file;

// A stand-in rz: greets the sender as rz does (ZRINIT) and keeps all it
// is given on descriptor 3 (the receiver's confinement lets it write no
// file outside its directory).
const char kRecordingRz[] = "#!/bin/sh\nprintf '**\\030B0100000023be50\\r\\212\\021'\nexec cat >&3\n";

// Every path under `dir`, relative to it, sorted.
std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        paths.push_back(fs::relative(entry.path(), dir).string());
    // Directory iteration has no fixed order; without the sort two snapshots of the same tree
    // could compare unequal.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Waits for the receiver's abort and answers it as a sender does, with
// one of its own, so the receiver need not wait for quiet.
void answer_abort(int line, std::string& received) {
    // What the script already collected may hold the abort, and then nothing more is read.
    // Otherwise this gives up after 50 rounds of 100 ms, about five seconds.
    for (int i = 0; i < 50 && !crafted::holds_abort(received); ++i) crafted::listen(line, 100ms, received);
    // Without an abort nothing is written, so a receiver that failed to cancel is not helped to
    // end by this side. The result of the write is ignored because the receiver may already be
    // gone.
    if (crafted::holds_abort(received)) {
        [[maybe_unused]] ssize_t n = ::write(line, "\x18\x18\x18\x18\x18\x18\x18\x18", 8);
    }
}

// The steps of `script` up to the one that sends the last byte of `frame`.
std::vector<crafted::Step> up_to(const std::vector<crafted::Step>& script, const std::string& frame) {
    // A frame may be spread over several steps, so the search runs over all that has been sent so
    // far. With a 40-byte frame in two steps of 20, the last eight bytes turn up after the second
    // step and both steps are returned. If they never turn up, the whole script is.
    std::vector<crafted::Step> out;
    std::string sent;
    for (const auto& step : script) {
        out.push_back(step);
        sent += step.send;
        // The length test keeps a chance match of those eight bytes early in the script from
        // cutting the frame short; min() covers frames of fewer than eight bytes.
        if (sent.find(frame.substr(frame.size() - std::min<std::size_t>(frame.size(), 8))) != std::string::npos &&
            sent.size() >= frame.size())
            break;
    }
    return out;
}

// A scratch directory: the download directory "dl", "outside" beside it,
// the sender's "send", a stand-in rz in "fake".
class HostileSender : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = testsupport::make_scratch_dir("dsz-hostile");
        dl_ = scratch_ + "/dl";
        outside_ = scratch_ + "/outside";
        send_ = scratch_ + "/send";
        // "outside" has to be a sibling of "dl", because the names and links in the tests reach it
        // as ../outside.
        for (const auto& d : {dl_, outside_, send_ + "/sub", scratch_ + "/fake"}) fs::create_directories(d);
        write_file(scratch_ + "/fake/rz", kRecordingRz);
        ::chmod((scratch_ + "/fake/rz").c_str(), 0755);
        // The shell's status is 0 when both programs are found. Tests that need them skip or
        // shorten themselves when this is false.
        have_lrzsz_ = std::system("command -v rz >/dev/null && command -v sz >/dev/null") == 0;
    }
    void TearDown() override {
        if (!scratch_.empty()) fs::remove_all(scratch_);
    }

    // dsz receiving into dl with extra settings (the stand-in rz first on
    // PATH when `recording`).
    std::unique_ptr<dsztest::ReceiverRun> start_dsz(std::vector<std::string> env = {}, bool recording = false) {
        if (recording) env.push_back("PATH=" + scratch_ + "/fake:" + std::getenv("PATH"));
        auto run =
            std::make_unique<dsztest::ReceiverRun>(std::vector<std::string>{dsztest::dsz_path(), "-r ", dl_}, scratch_,
                                                   err_path(), env, recording ? scratch_ + "/record" : "");
        // EXPECT and not ASSERT, because gtest's fatal assertions can be used only in functions
        // that return void.
        EXPECT_TRUE(run->started());
        return run;
    }
    std::string err_path() const { return scratch_ + "/receiver.err"; }

    // Runs the real sz with `args` in send/sub on the line, and reads the
    // line after the receiver has ended, as MORVANE does, until sz ends.
    int run_sz(dsztest::ReceiverRun& run, const std::vector<std::string>& args, int* receiver_status) {
        std::vector<std::string> argv = {"sz"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs;
        // The pointers are taken once argv is complete: adding another string could move the
        // earlier ones and leave these dangling.
        for (auto& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child applies these actions in the order they were added. The line becomes both
        // input and output of sz, and the change of directory lets the tests pass bare file names
        // as arguments.
        posix_spawn_file_actions_adddup2(&actions, run.line(), 0);
        posix_spawn_file_actions_adddup2(&actions, run.line(), 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, (send_ + "/sub").c_str());
        pid_t sz = -1;
        EXPECT_EQ(posix_spawnp(&sz, "sz", &actions, nullptr, cargs.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        *receiver_status = run.wait(60s);
        // Reading the line has to wait until the receiver has ended: sz reads from the same line,
        // and bytes taken here earlier would be lost to it. After that, draining it keeps sz from
        // blocking on output nobody reads. 600 rounds of 100 ms allow about a minute.
        for (int i = 0; i < 600; ++i) {
            int status = testsupport::wait_child(sz, 0ms);
            if (status != -1) return status;
            std::string ignored;
            crafted::listen(run.line(), 100ms, ignored);
        }
        ::kill(sz, SIGKILL);
        // Reaps the killed sz so that no zombie is left; the -1 returned next tells the caller
        // that the sender had to be killed.
        testsupport::wait_child(sz, 5s);
        return -1;
    }

    std::string scratch_, dl_, outside_, send_;
    bool have_lrzsz_ = false;
};

TEST_F(HostileSender, RefusedNamesCancelTheSessionWhateverRzIsInstalled) {
    struct Name {
        std::string name;
        const char* why;
    } names[] = {
        {outside_ + "/abs.txt", "an absolute path"},
        {"../outside/up.txt", "a path out of the download directory"},
        {"sub/x.txt", "a path into a subdirectory"},
        {"MORVANE.SIG", "MORVANE's own files"},
        {"morvane.sig.", "MORVANE's own files"},
        {"Agenda.1", "MORVANE's own files"},
        {"NEWFILES.$2", "MORVANE's own files"},
        {"title\x1b]0;owned\x07.txt", "a control character"},
        {"two\nlines.txt", "a control character"},
        {"csi\xc2\x9b"
         "2J.txt",
         "a control character"},
        {".profile", "a hidden file name"},
    };
    for (bool recording : {false, true}) {
        if (!recording && !have_lrzsz_) continue;
        for (const Name& n : names) {
            SCOPED_TRACE((recording ? "stand-in rz, " : "installed rz, ") + n.name);
            // Taken before dsz starts, so a working directory it forgot to remove would show up as
            // a difference.
            const std::vector<std::string> before = tree(scratch_);
            const std::string frame =
                crafted::bin_header(crafted::kZfile) + crafted::subpacket(crafted::file_info(n.name, 5));
            auto run = start_dsz({}, recording);
            // The first part of a step is the reply it waits for, written as the start of a ZMODEM
            // hex header: B01 is ZRINIT, B09 is ZRPOS and B08 is ZFIN.
            crafted::Played played = crafted::play(run->line(), {{"B01", frame}});
            answer_abort(run->line(), played.received);
            // The tests tell the outcomes apart by exit status: 0 for files received, 3 for a
            // refused request, 4 when nothing whole arrived, 5 for a silent sender, 6 for the time
            // limit, and 128 plus the number for a signal.
            EXPECT_EQ(run->wait(15s), 3);
            EXPECT_TRUE(crafted::holds_abort(played.received)) << "the sender was not told";
            EXPECT_EQ(listing(dl_), std::vector<std::string>{}) << "nothing is left in the download directory";
            std::vector<std::string> after = tree(scratch_);
            // These two files belong to the test's own bookkeeping. They are dropped from both
            // lists because the first run creates them, so they may be in one snapshot and not in
            // the other.
            std::erase_if(after, [](const std::string& p) { return p == "record" || p == "receiver.err"; });
            std::vector<std::string> expected = before;
            std::erase_if(expected, [](const std::string& p) { return p == "record" || p == "receiver.err"; });
            EXPECT_EQ(after, expected) << "nothing is written anywhere";
            EXPECT_NE(file_bytes(err_path()).find(n.why), std::string::npos) << file_bytes(err_path());
            if (recording) {
                // Part of the offer may have been passed on before the name could be judged; what
                // must not reach rz is the complete frame.
                EXPECT_EQ(file_bytes(scratch_ + "/record").find(frame), std::string::npos)
                    << "rz was given the whole offer";
            }
        }
    }
}

TEST_F(HostileSender, EveryFormOfARefusedOfferIsCaught) {
    if (!have_lrzsz_) GTEST_SKIP() << "lrzsz is not installed (apt-get install lrzsz)";
    const std::string target = outside_ + "/planted.txt";
    for (const auto& form : crafted::offer_forms(target, 5)) {
        SCOPED_TRACE(form.what);
        auto run = start_dsz();
        // The script is cut after the offer, because its later steps wait for replies that a
        // refused offer does not get. The size 5 given to the offer is the length of "hello".
        crafted::Played played = crafted::play(run->line(), up_to(crafted::offer_script(form, "hello"), form.frame));
        answer_abort(run->line(), played.received);
        EXPECT_EQ(run->wait(15s), 3) << file_bytes(err_path());
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(listing(dl_), std::vector<std::string>{});
    }
}

TEST_F(HostileSender, ReceiverIsConfinedByTheKernelToItsDirectory) {
    if (dsz::landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    // An rz that writes where a sender could steer it: an absolute path
    // outside, the download directory itself, a new directory outside,
    // and its own directory.
    // From Landlock ABI 3 it cannot truncate a file outside either, from
    // ABI 4 it cannot reach the network, from ABI 6 it cannot signal dsz.
    const std::string victim = scratch_ + "/victim.txt";
    write_file(victim, "the user's file");
    // Non-blocking, so that the accept() at the end returns at once when no connection was made
    // and does not hang the test.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The zeroed address leaves the port at 0, which makes the kernel choose a free one;
    // getsockname() then reads it back for the script below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // This needs bash and not sh: /dev/tcp is handled by bash itself, and a refused connection
    // there leaves the script running, so the lines after it are still tried.
    write_file(scratch_ + "/fake/rz",
               "#!/bin/bash\n"
               "echo owned >'" +
                   outside_ +
                   "/abs.txt'\n"
                   "echo owned >'" +
                   dl_ +
                   "/direct.txt'\n"
                   "mkdir '" +
                   outside_ + "/made'\n" + "perl -e 'truncate \"" + victim + "\", 0'\n" +
                   "exec 5<>/dev/tcp/127.0.0.1/" + std::to_string(ntohs(addr.sin_port)) + " && echo connected >&3\n" +
                   "kill -0 $PPID 2>/dev/null && echo signalled >&3\n"
                   "echo kept >inside.txt && echo inside >&3\n");
    auto run = start_dsz({}, /*recording=*/true);
    EXPECT_EQ(run->wait(15s), 4) << file_bytes(err_path());
    EXPECT_EQ(listing(outside_), std::vector<std::string>{});
    // The script did write inside.txt in its own directory, but no file was received over the
    // line, so that one must not be delivered here either.
    EXPECT_EQ(listing(dl_), std::vector<std::string>{});
    const int abi = dsz::landlock_abi();
    // The record follows the order of the script. ABI 3 gives "connected", "signalled" and
    // "inside"; ABI 5 gives "signalled" and "inside"; from ABI 6 "inside" stands alone.
    std::string expected = abi < 4 ? "connected\n" : "";
    if (abi < 6) expected += "signalled\n";
    EXPECT_EQ(file_bytes(scratch_ + "/record"), expected + "inside\n") << "it may write in its own directory";
    // Below ABI 3 Landlock does not govern truncation, so the victim's content says nothing there
    // and is not checked.
    if (abi >= 3) {
        EXPECT_EQ(file_bytes(victim), "the user's file");
    }
    const int accepted = ::accept(listener, nullptr, nullptr);
    // Checked in both directions: on an older ABI the connection has to succeed, which proves that
    // the probe works. The kernel keeps a completed connection queued, so accepting after the
    // receiver has ended is early enough.
    EXPECT_EQ(accepted < 0, abi >= 4) << "a connection came from the confined receiver";
    if (accepted >= 0) ::close(accepted);
    ::close(listener);
    if (!have_lrzsz_) return;
    // The real rz so confined still receives.
    write_file(send_ + "/sub/real.txt", "arrives");
    auto real = start_dsz();
    int receiver = -1;
    EXPECT_EQ(run_sz(*real, {"-q", "real.txt"}, &receiver), 0);
    EXPECT_EQ(receiver, 0) << file_bytes(err_path());
    EXPECT_EQ(file_bytes(dl_ + "/real.txt"), "arrives");
}

TEST_F(HostileSender, RequestToRunACommandCancelsTheSession) {
    auto run = start_dsz({}, /*recording=*/true);
    crafted::Played played =
        crafted::play(run->line(), {{"B01", crafted::bin_header(crafted::kZcommand) + crafted::subpacket("touch x")}});
    answer_abort(run->line(), played.received);
    EXPECT_EQ(run->wait(15s), 3);
    EXPECT_NE(file_bytes(err_path()).find("a request to run a command"), std::string::npos);
}

TEST_F(HostileSender, OnlyTheFileAskedForIsTaken) {
    if (!have_lrzsz_) GTEST_SKIP() << "lrzsz is not installed (apt-get install lrzsz)";
    write_file(send_ + "/sub/other.zip", "not asked for");
    write_file(send_ + "/sub/A.ZIP", "asked for");
    write_file(send_ + "/sub/myjob.txt", "the agenda in use");
    struct Case {
        std::vector<std::string> env;
        const char* sent;
        int status;
        std::vector<std::string> arrived;
    } cases[] = {
        {{"DSZ_ONLY_FILE=a.zip"}, "other.zip", 3, {}},
        {{"DSZ_ONLY_FILE=a.zip"}, "A.ZIP", 0, {"A.ZIP"}},
        {{"DSZ_NEVER_WRITE=AGENDA.1/MYJOB.TXT"}, "myjob.txt", 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // Starts each case with an empty directory, so that a file delivered by an earlier one
        // cannot be counted again.
        fs::remove_all(dl_);
        fs::create_directories(dl_);
        auto run = start_dsz(c.env);
        int received = -1;
        // The exit status of sz itself is left open, since a cancelled sender may report failure;
        // -1 alone means that it did not end and was killed.
        EXPECT_NE(run_sz(*run, {c.sent}, &received), -1) << "the sender was left waiting";
        EXPECT_EQ(received, c.status) << file_bytes(err_path());
        // The setting a.zip lets A.ZIP through, and the file keeps the sender's spelling.
        EXPECT_EQ(listing(dl_), c.arrived);
        if (c.status == 0) {
            EXPECT_EQ(file_bytes(dl_ + "/A.ZIP"), "asked for");
        }
    }
}

TEST_F(HostileSender, FilesArriveWithTheUsersModeNotTheSenders) {
    if (!have_lrzsz_) GTEST_SKIP() << "lrzsz is not installed (apt-get install lrzsz)";
    struct File {
        const char* name;
        mode_t mode;
    } files[] = {{"setid.bin", 06777}, {"open.bin", 0777}, {"private.bin", 0600}, {"sticky.bin", 01755}};
    for (const File& f : files) {
        // Each file contains its own name, so a mix-up between files would show in the content
        // check.
        write_file(send_ + "/sub/" + f.name, f.name);
        ASSERT_EQ(::chmod((send_ + "/sub/" + f.name).c_str(), f.mode), 0);
    }
    for (mode_t mask : {022, 0, 077}) {
        // The trace prints the mask in decimal: 022 appears as 18 and 077 as 63.
        SCOPED_TRACE(mask);
        fs::remove_all(dl_);
        fs::create_directories(dl_);
        // The umask belongs to the whole process and is inherited by children, so it has to be set
        // before dsz starts and put back afterwards for the other tests.
        mode_t old = ::umask(mask);
        auto run = start_dsz();
        int received = -1;
        run_sz(*run, {"setid.bin", "open.bin", "private.bin", "sticky.bin"}, &received);
        ::umask(old);
        EXPECT_EQ(received, 0) << file_bytes(err_path());
        for (const File& f : files) {
            struct stat st {};
            ASSERT_EQ(::lstat((dl_ + "/" + f.name).c_str(), &st), 0) << f.name;
            // With the mask 022 every file ends as 0644, whether it was sent as 06777 or 0600;
            // with 077 it is 0600. Comparing under 07777 also proves that the set-id and sticky
            // bits are gone.
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << f.name;
            EXPECT_EQ(file_bytes(dl_ + "/" + f.name), f.name);
        }
    }
}

TEST_F(HostileSender, SymbolicLinksInTheDirectoryAreNeverWrittenThrough) {
    if (!have_lrzsz_) GTEST_SKIP() << "lrzsz is not installed (apt-get install lrzsz)";
    write_file(outside_ + "/existing", "keep");
    // Relative targets resolve from the directory that holds the link. A plain creating open of
    // the dangling one would make outside/victim, which is why its absence is checked below.
    fs::create_symlink("../outside/victim", dl_ + "/c.zip");    // dangling
    fs::create_symlink("../outside/existing", dl_ + "/d.zip");  // to a file
    fs::create_symlink("../outside", dl_ + "/e.zip");           // to a directory
    for (const char* name : {"c.zip", "d.zip", "e.zip"}) write_file(send_ + "/sub/" + name, std::string("new ") + name);
    auto run = start_dsz();
    int received = -1;
    run_sz(*run, {"c.zip", "d.zip", "e.zip"}, &received);
    // An occupied name is no failure: the file arrives beside the link with ".0" added, so c.zip
    // is stored as c.zip.0 and the link stays as it was.
    EXPECT_EQ(received, 0) << file_bytes(err_path());
    EXPECT_FALSE(fs::exists(outside_ + "/victim"));
    EXPECT_EQ(file_bytes(outside_ + "/existing"), "keep");
    EXPECT_EQ(listing(outside_), std::vector<std::string>{"existing"});
    for (const char* name : {"c.zip", "d.zip", "e.zip"}) {
        EXPECT_TRUE(fs::is_symlink(dl_ + "/" + name)) << name;
        EXPECT_EQ(file_bytes(dl_ + "/" + name + ".0"), std::string("new ") + name);
    }
}

TEST_F(HostileSender, TransferThatBringsNothingWholeIsAFailure) {
    const std::string short_frame =
        crafted::bin_header(crafted::kZfile) + crafted::subpacket(crafted::file_info("short.bin", 1000));
    struct Case {
        const char* what;
        std::vector<crafted::Step> script;
        const char* message;
    } cases[] = {
        {"no file offered",
         {{"B01", crafted::hex_header(crafted::kZrqinit)}, {"B01", crafted::hex_header(crafted::kZfin)}, {"B08", "OO"}},
         "no file arrived"},
        {"a file shorter than announced", crafted::offer_session(short_frame, std::string(100, 's')),
         "100 of 1000 bytes arrived"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = start_dsz();
        crafted::Played played = crafted::play(run->line(), c.script);
        // The script has to reach its end, or the status 4 could stem from a session broken off
        // earlier for another reason.
        EXPECT_TRUE(played.finished);
        EXPECT_EQ(run->wait(15s), 4);
        EXPECT_NE(file_bytes(err_path()).find(c.message), std::string::npos) << file_bytes(err_path());
        EXPECT_EQ(listing(dl_), std::vector<std::string>{});
    }
    if (!have_lrzsz_) return;
    // sz sends the path it is given: rz alone skips the file and reports
    // success; here the path is refused.
    fs::create_directories(send_ + "/sub/sub");
    write_file(send_ + "/sub/sub/x.txt", "x");
    auto run = start_dsz();
    int received = -1;
    // With -f sz keeps the directory in the name it sends; by default it would send x.txt alone,
    // and that would be accepted.
    EXPECT_NE(run_sz(*run, {"-f", "sub/x.txt"}, &received), -1);
    EXPECT_NE(received, 0);
    EXPECT_EQ(listing(dl_), std::vector<std::string>{});
}

// A sender that offers a file, sends part of it and then says no more.
std::vector<crafted::Step> stalling_script() {
    std::string frame =
        crafted::bin_header(crafted::kZfile) + crafted::subpacket(crafted::file_info("stall.bin", 4000));
    // The ZCRCG ending announces that more data follows at once, so after 1000 of 4000 bytes the
    // receiver is left in the middle of a frame, with nothing to answer.
    std::string half = crafted::bin_header(crafted::kZdata, crafted::position(0)) +
                       crafted::subpacket(std::string(1000, 'a'), crafted::kZcrcg);
    return {{"B01", crafted::hex_header(crafted::kZrqinit)}, {"B01", frame}, {"B09", half}};
}

TEST_F(HostileSender, SilentSenderIsGivenUpAfterTheSetting) {
    auto run = start_dsz({"MORVANE_ZMODEM_SILENCE=1.5"});
    crafted::Played played = crafted::play(run->line(), stalling_script());
    ASSERT_TRUE(played.finished);
    auto stalled = std::chrono::steady_clock::now();
    answer_abort(run->line(), played.received);
    int status = run->wait(10s);
    auto took = std::chrono::steady_clock::now() - stalled;
    EXPECT_EQ(status, 5) << file_bytes(err_path());
    // The clock starts after the last bytes were sent, so dsz may have begun counting slightly
    // earlier; 100 ms of slack allows for that.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 5s) << "the receiver waited on rz's own retries";
    EXPECT_TRUE(crafted::holds_abort(played.received)) << "the sender was not told";
    EXPECT_NE(file_bytes(err_path()).find("silent for 1.5 seconds"), std::string::npos) << file_bytes(err_path());
    EXPECT_EQ(listing(dl_), std::vector<std::string>{}) << "the part received is not kept";
}

// True once the process has ended (it is left to be waited for).
bool has_ended(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the exit status for the later wait(). With WNOHANG the call also returns 0
    // when nothing has ended, so the process id, zeroed beforehand, is what decides.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// No sender at all, the host's terminal echoing everything rz sends (the
// receive hot key pressed at a shell's prompt): the echo is no sender's,
// and the receive is given up after the silence setting, not after rz's
// own retries of its ZRINIT.
TEST_F(HostileSender, AHostEchoingRzWithNoSenderIsGivenUpAfterTheSilence) {
    if (!have_lrzsz_) GTEST_SKIP() << "lrzsz is not installed (apt-get install lrzsz)";
    // rz repeats its ZRINIT every ten seconds or so: a silence longer than
    // that, which each echo would restart, shows the difference.
    auto run = start_dsz({"MORVANE_ZMODEM_SILENCE=12"});
    const auto start = std::chrono::steady_clock::now();
    int status = -1;
    std::string echoed;
    // The cap ends the test even if dsz does not give up; status then stays -1 and the check on it
    // fails.
    while (std::chrono::steady_clock::now() - start < 30s) {
        std::string got;
        crafted::listen(run->line(), 50ms, got);
        // The terminal's echo, as a shell's line discipline gives it:
        // control characters as ^X, a carriage return as CR LF.
        std::string echo;
        // Byte 24, which opens a ZMODEM header, becomes "^X", as 24 + 64 is the code of X. The
        // echo therefore holds no valid header, though the "B01" looked for at the end survives.
        // The cast keeps bytes above 127 from counting as negative and so as controls.
        for (char c : got) {
            if (c == '\r') echo += "\r\n";
            else if (static_cast<unsigned char>(c) < 32) echo += {'^', static_cast<char>(c + 64)};
            else echo += c;
        }
        if (!echo.empty()) {
            [[maybe_unused]] ssize_t n = ::write(run->line(), echo.data(), echo.size());
            echoed += echo;
        }
        if (has_ended(run->pid())) {
            status = run->wait(1s);
            break;
        }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, 5) << file_bytes(err_path());
    EXPECT_GE(took, 11s);
    // If the echo of a repeat after ten seconds restarted the silence, the end would come at about
    // 10 + 12 = 22 seconds, beyond this bound.
    EXPECT_LT(took, 18s) << "the echo held the give-up off";
    EXPECT_NE(echoed.find("B01"), std::string::npos) << "rz's ZRINIT was echoed";
}

TEST_F(HostileSender, EndlessSenderIsCancelledAtTheTimeLimit) {
    if (!have_lrzsz_) GTEST_SKIP() << "lrzsz is not installed (apt-get install lrzsz)";
    // A file offered, then its data for ever: rz would write until the
    // disk is full.
    auto run = start_dsz({"MORVANE_ZMODEM_LIMIT=2"});
    const std::string frame =
        crafted::bin_header(crafted::kZfile) + crafted::subpacket(crafted::file_info("end.less", 0));
    crafted::Played played = crafted::play(run->line(), {{"B01", crafted::hex_header(crafted::kZrqinit)},
                                                         {"B01", frame},
                                                         {"B09", crafted::bin_header(crafted::kZdata)}});
    ASSERT_TRUE(played.finished);
    const auto started = std::chrono::steady_clock::now();
    // The checksum covers one subpacket and not its position in the file, so the same bytes can be
    // sent again and again and remain valid data.
    const std::string data = crafted::subpacket(std::string(1024, 'x'), crafted::kZcrcg);
    while (!has_ended(run->pid()) && std::chrono::steady_clock::now() - started < 15s) {
        // Watches both directions, so that the abort is collected while data is still being pushed
        // out. The 100 ms timeout brings the loop back to check whether the receiver has ended.
        pollfd p{run->line(), POLLOUT | POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (p.revents & POLLIN) crafted::listen(run->line(), 0ms, played.received);
        if (p.revents & POLLOUT) [[maybe_unused]]
            ssize_t n = ::write(run->line(), data.data(), data.size());
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run->wait(5s), 6) << file_bytes(err_path());
    EXPECT_LT(took, 8s) << "the endless transfer went on";
    // The abort may still lie unread in the line when the receiver exits, so it is read once more
    // before the check.
    crafted::listen(run->line(), 300ms, played.received);
    EXPECT_TRUE(crafted::holds_abort(played.received)) << "the sender was not told";
    EXPECT_NE(file_bytes(err_path()).find("MORVANE_ZMODEM_LIMIT"), std::string::npos) << file_bytes(err_path());
    EXPECT_EQ(listing(dl_), std::vector<std::string>{}) << "the part received is not kept";
}

// The private directories in the download directory.
std::vector<std::string> private_dirs(const std::string& dl) {
    std::vector<std::string> out = listing(dl);
    // Goes by the prefix alone, so plain files and look-alike directories are counted as well.
    std::erase_if(out, [](const std::string& name) { return !name.starts_with(".dsz-"); });
    return out;
}

TEST_F(HostileSender, DirectoriesAKilledRunLeftAreRemovedAtTheNextStart) {
    auto killed = start_dsz({}, /*recording=*/true);
    for (int i = 0; i < 50 && private_dirs(dl_).empty(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(private_dirs(dl_).size(), 1u);
    const std::string stale = private_dirs(dl_)[0];
    ::kill(killed->pid(), SIGKILL);
    killed->wait(5s);
    // Makes the leftover non-empty, so removing it takes more than a plain rmdir.
    write_file(dl_ + "/" + stale + "/part.zip", "half of it");
    // What must stay: a live run's directory (its lock held), and names
    // like dsz's that are not its private directories.
    for (const char* dir : {".dsz-LiVe00", ".dsz-Wide00", ".dsz-toolong0"}) fs::create_directory(dl_ + "/" + dir);
    ::chmod((dl_ + "/.dsz-LiVe00").c_str(), 0700);
    ::chmod((dl_ + "/.dsz-toolong0").c_str(), 0700);
    ::chmod((dl_ + "/.dsz-Wide00").c_str(), 0755);
    write_file(dl_ + "/.dsz-Wide00/mine.txt", "a user's file");
    // Each entry that must stay differs from a stale directory in its own way: this one is a plain
    // file, Wide00 has mode 0755 and not 0700, toolong0 has eight characters after the prefix
    // where the others have six, and LiVe00 is locked.
    write_file(dl_ + "/.dsz-File00", "a user's file");
    int live = ::open((dl_ + "/.dsz-LiVe00").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A flock belongs to the open descriptor, so it holds against dsz until it is closed at the
    // end of the test.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    auto next = start_dsz({}, /*recording=*/true);
    for (int i = 0; i < 50 && fs::exists(dl_ + "/" + stale); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(dl_ + "/" + stale)) << "the killed run's directory is still there";
    EXPECT_EQ(private_dirs(dl_).size(), 5u) << "the new run's own and the four that are not stale";
    ::kill(next->pid(), SIGTERM);
    EXPECT_EQ(next->wait(5s), 128 + SIGTERM);
    // The second run was ended by a signal it can handle, so its own directory has to be gone too,
    // leaving the four.
    EXPECT_EQ(private_dirs(dl_),
              (std::vector<std::string>{".dsz-File00", ".dsz-LiVe00", ".dsz-Wide00", ".dsz-toolong0"}));
    EXPECT_EQ(file_bytes(dl_ + "/.dsz-Wide00/mine.txt"), "a user's file");
    EXPECT_NE(file_bytes(err_path()).find(stale + ": left by a receive that was killed, removed"), std::string::npos)
        << file_bytes(err_path());
    ::close(live);
}

TEST_F(HostileSender, TerminationSignalEndsTheReceiverAtOnce) {
    for (int signo : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        auto run = start_dsz();
        crafted::Played played = crafted::play(run->line(), stalling_script());
        ASSERT_TRUE(played.finished);
        std::this_thread::sleep_for(300ms);
        // The children are listed while dsz still runs, as the link between the two is lost once
        // it has ended.
        std::vector<pid_t> rz = run->children();
        ASSERT_EQ(rz.size(), 1u) << "rz runs under dsz";
        auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(run->pid(), signo), 0);
        int status = run->wait(5s);
        auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_EQ(status, 128 + signo);
        EXPECT_LT(took, 1s);
        // Signal 0 delivers nothing and just asks whether the process exists. A zombie still
        // counts as existing, so rz must have been reaped as well as stopped.
        EXPECT_NE(::kill(rz[0], 0), 0) << "rz is left running";
        crafted::listen(run->line(), 200ms, played.received);
        EXPECT_TRUE(crafted::holds_abort(played.received)) << "the sender was not told";
        EXPECT_EQ(listing(dl_), std::vector<std::string>{});
    }
}

}  // namespace
