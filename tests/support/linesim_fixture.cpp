/*
 * Runs the linesim program for a test and talks over the line it offers. The Linesim constructor
 * writes the input files into a scratch directory, spawns the program and waits for the symbolic
 * link that shows it is up. Tests then follow it through that link and its log, which are read
 * afresh at each call. Waits for files go through wait_until, which checks a condition again at
 * each inotify event, and waits for processes through wait_child. LineEnd opens a terminal device
 * and gathers its input in pending_, from which read_until and read_for take their results.
 */
#include "support/linesim_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "support/peers.h"

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll (0 once passed).
int ms_until(Clock::time_point deadline) {
    // The cast drops fractions, so one is added below to keep poll from waking early: 1.7 ms left
    // gives 2. Less than a whole millisecond counts as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left) + 1;
}

// Waits until `done()` holds, waking on inotify events of `watched` (a
// file or directory) with `mask`; false at the time-out.
bool wait_until(const std::function<bool()>& done, const std::string& watched, uint32_t mask,
                std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The watch is set before the first check, so a change that falls between check and poll still
    // wakes the poll.
    if (fd >= 0) ::inotify_add_watch(fd, watched.c_str(), mask);
    bool ok = false;
    while (true) {
        // Checked before the time, so a condition that already holds succeeds even with a time-out
        // of 0, and it gets a last look after the final poll.
        if (done()) {
            ok = true;
            break;
        }
        int left = ms_until(deadline);
        if (left == 0) break;
        // Without inotify, look again every 20 ms.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, fd >= 0 ? 1 : 0, fd >= 0 ? std::min(left, 1000) : std::min(left, 20));
        // Empties the event queue, or the next poll would return at once. The events themselves do
        // not matter; done() decides. The descriptor is non-blocking, so the read ends the loop
        // once nothing is left.
        char buf[4096];
        while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {}
    }
    if (fd >= 0) ::close(fd);
    return ok;
}

// The directory part of `path`.
std::string parent_of(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path().string();
    // A bare file name has an empty parent, which cannot be watched; "." stands for the same
    // directory.
    return parent.empty() ? "." : parent;
}

// The whole of a text file ("" if missing).
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The inode of the network namespace of process `pid` ("self"); 0 if unknown.
unsigned long netns_of(const std::string& pid) {
    struct stat st {};
    // stat follows the link in /proc to the namespace itself, so two processes share a namespace
    // when these inodes are equal. It fails, giving 0, once the process is gone.
    if (::stat(("/proc/" + pid + "/ns/net").c_str(), &st) != 0) return 0;
    return st.st_ino;
}

// The processes in the network namespace `inode` (never this test's own).
std::vector<pid_t> members_of(unsigned long inode) {
    std::vector<pid_t> pids;
    // kill_namespace relies on this check. Inode 0 would match each process whose namespace cannot
    // be read, and the test's own inode would match the test and much of the machine.
    if (inode == 0 || inode == netns_of("self")) return pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        // Process directories have names of digits alone. Nine digits at most keep std::stoi
        // within the range of int.
        if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (netns_of(name) == inode) pids.push_back(std::stoi(name));
    }
    ::closedir(proc);
    return pids;
}

// Kills every process left in the network namespace `inode`.
void kill_namespace(unsigned long inode) {
    for (pid_t pid : members_of(inode)) ::kill(pid, SIGKILL);
}

// linesim's options for the namespace `ns`, with its files in `dir`.
std::vector<std::string> namespace_args(const NetNamespace& ns, const std::string& dir) {
    std::vector<std::string> args;
    // Without `enabled` the other settings of `ns` have no effect.
    if (!ns.enabled) return args;
    args.push_back("--netns");
    // The unpacked peers, at their packages' own paths inside.
    if (std::filesystem::is_directory(peers_root())) args.insert(args.end(), {"--peers", peers_root()});
    std::string hosts = dir + "/hosts";
    {
        // The inner block closes the stream, so the file is complete before linesim is started. A
        // hosts file has the address first, the reverse of the pairs in ns.hosts.
        std::ofstream out(hosts);
        out << "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n";
        for (const auto& [name, address] : ns.hosts) out << address << "\t" << name << "\n";
    }
    args.insert(args.end(), {"--hosts", hosts});
    for (const auto& [source, target] : ns.binds) args.insert(args.end(), {"--bind", source + ":" + target});
    if (ns.mail) args.insert(args.end(), {"--mail-dir", dir + "/mail"});
    for (const auto& daemon : ns.daemons) {
        args.insert(args.end(), {"--daemon", daemon.command});
        // Placed directly after the daemon's own option, so the order of ns.daemons is kept on the
        // command line.
        if (daemon.port > 0) args.insert(args.end(), {"--await-port", std::to_string(daemon.port)});
    }
    return args;
}

}  // namespace

bool namespaces_available() { return ::geteuid() == 0; }

std::string project_binary(const std::string& name) { return std::string(MORVANE_BIN_DIR) + "/" + name; }

std::string make_scratch_dir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in a null.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return "";
    return buf.data();
}

bool wait_for_path(const std::string& path, std::chrono::milliseconds timeout) {
    // access follows symbolic links and reports a dangling one as missing; the second test accepts
    // the link itself.
    return wait_until([&] { return ::access(path.c_str(), F_OK) == 0 || std::filesystem::is_symlink(path); },
                      parent_of(path), IN_CREATE | IN_MOVED_TO, timeout);
}

bool wait_for_change(const std::function<bool()>& done, const std::string& dir, std::chrono::milliseconds timeout) {
    return wait_until(done, dir, IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE, timeout);
}

// Returns the exit code, or 128 plus the signal number (143 for SIGTERM), and -1 at the time-out
// or if `pid` is not a child of this process. Any other result means that the child has been
// reaped, so the caller must not signal that pid again.
int wait_child(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    // A pidfd becomes readable when the process ends, so poll can sleep until then. Where the call
    // fails, the loop looks every 20 ms instead.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    while (true) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (pidfd >= 0) ::close(pidfd);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR) break;
        int left = ms_until(deadline);
        if (left == 0) break;
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, pidfd >= 0 ? 1 : 0, pidfd >= 0 ? left : std::min(left, 20));
    }
    if (pidfd >= 0) ::close(pidfd);
    return -1;
}

Linesim::Linesim(const LinesimOptions& options) {
    dir_ = make_scratch_dir("linesim");
    if (dir_.empty()) return;
    link_ = dir_ + "/com1";
    log_path_ = dir_ + "/linesim.log";
    stderr_path_ = dir_ + "/linesim.err";
    std::vector<std::string> args = {project_binary("linesim"), "--link", link_, "--log", log_path_};
    if (!options.dial.empty()) {
        std::string dial_path = dir_ + "/dial.tab";
        std::ofstream(dial_path) << options.dial;
        args.insert(args.end(), {"--dial", dial_path});
    }
    if (!options.host.empty()) {
        args.insert(args.end(), {"--host", options.host});
    } else {
        // The default lies in the scratch directory and goes with it. An account is passed on in
        // sandbox mode alone, not with a host.
        sandbox_ = options.sandbox.empty() ? dir_ + "/home" : options.sandbox;
        args.insert(args.end(), {"--sandbox", sandbox_});
        if (!options.account.empty()) {
            // The password goes in a file, not on the command line.
            std::string account_path = dir_ + "/account";
            std::ofstream(account_path) << options.account << "\n";
            ::chmod(account_path.c_str(), 0600);
            args.insert(args.end(), {"--account-file", account_path});
        }
    }
    if (options.ftp_port > 0) args.insert(args.end(), {"--ftp-port", std::to_string(options.ftp_port)});
    auto ns_args = namespace_args(options.netns, dir_);
    args.insert(args.end(), ns_args.begin(), ns_args.end());
    if (!options.ftp_client.empty()) args.insert(args.end(), {"--ftp-client", options.ftp_client});
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

    std::vector<std::string> env;
    // An inherited value is left out, since with two entries of one name the program could see the
    // wrong one. 19 is the length of the prefix with its "=".
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "MORVANE_TIME_SCALE=", 19) != 0) env.emplace_back(*e);
    std::ostringstream scale;
    scale << "MORVANE_TIME_SCALE=" << options.time_scale;
    env.push_back(scale.str());

    // These point into `args` and `env`, so neither may change before the spawn.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    // Up: the link exists. Failed: linesim ended (bad options, say).
    bool ended = false;
    // Reaps the child if it has ended, which can be done once. `ended` records it, and pid_ is
    // then cleared so that stop does not signal a pid that may belong to another process.
    auto settled = [&] {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) ended = true;
        return ended || std::filesystem::is_symlink(link_);
    };
    wait_until(settled, dir_, IN_CREATE | IN_MOVED_TO, std::chrono::seconds(10));
    if (ended) pid_ = -1;
    // If neither happened in ten seconds, started_ is false but pid_ stays set, and the destructor
    // still stops the process.
    started_ = !ended && std::filesystem::is_symlink(link_);
    // Noted while the process lives: its /proc entry is gone when stop needs the inode to find
    // what is left in the namespace.
    if (started_ && options.netns.enabled) netns_inode_ = netns_of(std::to_string(pid_));
}

Linesim::~Linesim() {
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

int Linesim::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = wait_child(pid_, std::chrono::seconds(10));
    // `status` stays -1 after a forced kill, so the caller can tell that linesim did not end by
    // itself. The same value is returned when nothing was running.
    if (status == -1) {
        ::kill(pid_, SIGKILL);
        wait_child(pid_, std::chrono::seconds(10));
    }
    pid_ = -1;
    // A simulator that had to be killed left its daemons to the namespace.
    kill_namespace(netns_inode_);
    return status;
}

std::string Linesim::mail_log() const {
    return "exim mainlog:\n" + read_file(dir_ + "/mail/log/mainlog") + "exim paniclog:\n" +
           read_file(dir_ + "/mail/log/paniclog");
}

std::vector<pid_t> Linesim::namespace_members() const { return members_of(netns_inode_); }

std::vector<std::string> Linesim::log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_path_));
    // getline also yields a last line without its newline, so a line still being written may
    // appear in part.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int Linesim::count(std::string_view prefix) const {
    int n = 0;
    for (const auto& line : log_lines())
        if (std::string_view(line).starts_with(prefix)) ++n;
    return n;
}

bool Linesim::wait_count(std::string_view prefix, int n, std::chrono::milliseconds timeout) const {
    // `n` is the total since the log began, not the number of new lines: with two matches already
    // logged, waiting for the next one takes n = 3.
    return wait_until([&] { return count(prefix) >= n; }, log_path_, IN_MODIFY, timeout);
}

std::string Linesim::link_target() const {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(link_, ec);
    return ec ? "" : target.string();
}

bool Linesim::wait_new_line(const std::string& old_target, std::chrono::milliseconds timeout) const {
    return wait_until(
        [&] {
            // An empty target means that the link is absent, perhaps between removal and
            // replacement, so the wait goes on. The directory is watched because a new link
            // appears as an entry there.
            auto now = link_target();
            return !now.empty() && now != old_target;
        },
        dir_, IN_CREATE | IN_MOVED_TO, timeout);
}

std::string Linesim::diagnostics() const {
    return "linesim stderr:\n" + read_file(stderr_path_) + "linesim log:\n" + read_file(log_path_);
}

LineEnd::LineEnd(const std::string& path) {
    // O_NOCTTY keeps the line from becoming the test's controlling terminal, and O_NONBLOCK leaves
    // the waiting to poll and its deadlines.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return;
    termios tio{};
    // Raw mode stops the terminal layer from echoing input back or translating carriage returns,
    // so bytes pass unchanged.
    if (::tcgetattr(fd_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
}

LineEnd::~LineEnd() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineEnd::send(std::string_view bytes) {
    // The ten seconds are for the whole text. A write may take just part of it, and the rest is
    // then tried again.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, ms_until(deadline)) == 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool LineEnd::read_some(Clock::time_point deadline) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, ms_until(deadline));
    // True means that reading may go on, even if no bytes came, as after an interrupted poll;
    // false means time-out, error or hang-up.
    if (ready <= 0) return ready < 0 && errno == EINTR;
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    hung_up_ = true;  // EOF or EIO: the far end closed
    return false;
}

std::string LineEnd::read_until(std::string_view text, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::size_t found;
    // Bytes kept from earlier calls are searched first, so text that has already arrived is found
    // without reading.
    while ((found = pending_.find(text)) == std::string::npos && !hung_up_ && fd_ >= 0) {
        if (!read_some(deadline) && (hung_up_ || Clock::now() >= deadline)) break;
    }
    found = pending_.find(text);
    // Input after the match is kept for the next call: with "OK\r\nRING" pending, asking for
    // "OK\r\n" returns that and leaves "RING". Without a match everything received is returned and
    // removed, so the caller must check that the text is there.
    std::size_t end = found == std::string::npos ? pending_.size() : found + text.size();
    std::string out = pending_.substr(0, end);
    pending_.erase(0, end);
    return out;
}

std::string LineEnd::read_for(std::chrono::milliseconds period) {
    auto deadline = Clock::now() + period;
    while (!hung_up_ && fd_ >= 0 && Clock::now() < deadline) read_some(deadline);
    // Includes what earlier calls left over. The exchange leaves pending_ empty for certain, which
    // a plain move would not promise.
    return std::exchange(pending_, {});
}

}  // namespace testsupport
