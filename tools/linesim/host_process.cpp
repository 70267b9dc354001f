#include "tools/linesim/host_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace linesim {

namespace {

// Pointers to the strings, ended by a null pointer, for exec.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// In the forked child: becomes the session leader on the slave and runs
// the program. Only async-signal-safe calls from here on.
[[noreturn]] void run_child(const char* slave, int secret_fd, char* const argv[], char* const envp[]) {
    ::setsid();
    int fd = ::open(slave, O_RDWR);
    if (fd < 0) ::_exit(126);
    ::ioctl(fd, TIOCSCTTY, 0);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (fd > 2) ::close(fd);
    if (secret_fd >= 0) {
        if (secret_fd != 3) {
            ::dup2(secret_fd, 3);
            ::close(secret_fd);
        } else {
            ::fcntl(3, F_SETFD, 0);
        }
        ::close_range(4, ~0U, 0);
    } else {
        ::close_range(3, ~0U, 0);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

}  // namespace

std::optional<HostProcess> HostProcess::start(const HostCommand& command, std::string& error) {
    auto pty = Pty::open(error);
    if (!pty) return std::nullopt;
    pty->set_size(24, 80);
    // The host's terminal starts cooked, as a login terminal does.
    termios tio{};
    if (::tcgetattr(pty->slave(), &tio) == 0) {
        tio.c_iflag = ICRNL | IXON | IUTF8;
        tio.c_oflag = OPOST | ONLCR;
        tio.c_cflag = CS8 | CREAD | HUPCL;
        tio.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
        ::cfsetspeed(&tio, B19200);
        ::tcsetattr(pty->slave(), TCSANOW, &tio);
    }
    UniqueFd secret_read;
    if (!command.secret.empty()) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error = std::string("cannot make a pipe: ") + std::strerror(errno);
            return std::nullopt;
        }
        secret_read.reset(fds[0]);
        UniqueFd secret_write(fds[1]);
        if (command.secret.size() > 4096 || ::write(secret_write.get(), command.secret.data(), command.secret.size()) !=
                                                static_cast<ssize_t>(command.secret.size())) {
            error = "cannot pass the account to the host";
            return std::nullopt;
        }
    }
    auto argv = c_strings(command.argv);
    auto envp = c_strings(command.env);
    std::string slave = pty->slave_name();
    pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("cannot fork: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (pid == 0) run_child(slave.c_str(), secret_read ? secret_read.get() : -1, argv.data(), envp.data());
    return HostProcess(std::move(*pty), pid);
}

HostProcess::HostProcess(HostProcess&& other) noexcept
    : pty_(std::move(other.pty_)), pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_) {}

HostProcess::~HostProcess() {
    if (pid_ <= 0) return;
    hang_up();
    if (!reaped_) {
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

void HostProcess::hang_up() const {
    if (pid_ <= 0) return;
    for (pid_t member : session_members(pid_)) {
        ::kill(member, SIGHUP);
        ::kill(member, SIGCONT);
    }
    // Once reaped, the number may belong to someone else.
    if (!reaped_) ::kill(pid_, SIGKILL);
}

void kill_leftovers(std::vector<pid_t>& sids) {
    std::erase_if(sids, [](pid_t sid) {
        auto members = session_members(sid);
        for (pid_t member : members) ::kill(member, SIGKILL);
        return members.empty();
    });
}

std::vector<pid_t> session_members(pid_t sid) {
    // Each process of the session with its parent.
    std::vector<std::pair<pid_t, pid_t>> found;
    DIR* dir = ::opendir("/proc");
    if (!dir) return {};
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // Fields after the command name: state ppid pgrp session ...
        auto paren = text.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream rest(text.substr(paren + 1));
        std::string state;
        long ppid = 0, pgrp = 0, session = 0;
        if (rest >> state >> ppid >> pgrp >> session && session == sid)
            found.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(ppid));
    }
    ::closedir(dir);
    // Only this simulator's own: its host and what descends from it (the
    // simulator reaps the orphans, so they are its children). A session of
    // that number elsewhere is another's, once the call's is gone.
    std::vector<pid_t> out;
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& [pid, ppid] : found) {
            if (pid <= 0 || (ppid != ::getpid() && std::find(out.begin(), out.end(), ppid) == out.end())) continue;
            out.push_back(pid);
            pid = 0;
            grew = true;
        }
    }
    return out;
}

}  // namespace linesim
