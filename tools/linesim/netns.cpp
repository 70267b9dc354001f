#include "tools/linesim/netns.h"

#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/linesim/unique_fd.h"

namespace linesim {

namespace {

// The text of errno.
std::string last_error() { return std::strerror(errno); }

// True if `path` exists (following links).
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The system directories that the unpacked peers are laid over.
constexpr const char* kLaidOver[] = {"usr", "etc", "var"};

// The directories of kLaidOver that enter_namespace has laid the peers
// over ("/usr/"): their upper layers are memory of the namespace's own,
// so a mount point made there never reaches the machine's disk.
std::vector<std::string> overlays;

// True when `path` lies in one of the overlays of the peers.
bool in_overlay(const std::string& path) {
    for (const std::string& top : overlays)
        if (path.compare(0, top.size(), top) == 0) return true;
    return false;
}

// Makes a mount point for `source` at `target` (a directory for a
// directory, else an empty file), with its parents, inside the overlays
// alone; false elsewhere or on failure.
bool make_mount_point(const std::string& source, const std::string& target) {
    if (!in_overlay(target) || target.find("/..") != std::string::npos) return false;
    for (std::size_t slash = target.find('/', 1); slash != std::string::npos; slash = target.find('/', slash + 1))
        if (::mkdir(target.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ::mkdir(target.c_str(), 0755) == 0;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Binds `source` over `target`; inside the peers' overlays a missing
// target is made first.
bool bind_over(const std::string& source, const std::string& target, std::string& error) {
    if (!exists(source)) {
        error = "cannot bind " + source + ": it does not exist";
        return false;
    }
    if (!exists(target) && !make_mount_point(source, target)) {
        error = "cannot bind over " + target + ": it does not exist";
        return false;
    }
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        error = "cannot bind " + source + " over " + target + ": " + last_error();
        return false;
    }
    return true;
}

// Lays the unpacked packages of `tree` over /usr, /etc and /var: each an
// overlay of the machine's directory, the tree's above it and a layer of
// memory on top. The memory is a tmpfs mounted for a moment on a scratch
// directory beside the tree; the overlays keep it after it is detached.
bool lay_peers_over(const std::string& tree, std::string& error) {
    if (tree.find_first_of(":,") != std::string::npos || tree.empty() || tree.front() != '/') {
        error = "--peers wants an absolute directory without ':' or ',': " + tree;
        return false;
    }
    std::string pattern = tree + ".layer-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        error = "cannot make a scratch directory beside " + tree + ": " + last_error();
        return false;
    }
    std::string scratch = name.data();
    bool ok = ::mount("peers", scratch.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
    if (!ok) error = "cannot mount the peers' memory layer: " + last_error();
    for (const char* dir : kLaidOver) {
        std::string lower = tree + "/" + dir, upper = scratch + "/" + dir, work = scratch + "/" + dir + ".work";
        struct stat st {};
        if (!ok) break;
        // Laid over even when the tree has nothing there, for the mount
        // points a daemon's files need.
        bool in_tree = ::stat(lower.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        std::string options = "lowerdir=" + (in_tree ? lower + ":" : std::string()) + "/" + dir + ",upperdir=" + upper +
                              ",workdir=" + work;
        ok = ::mkdir(upper.c_str(), 0755) == 0 && ::mkdir(work.c_str(), 0700) == 0 &&
             ::mount("peers", (std::string("/") + dir).c_str(), "overlay", 0, options.c_str()) == 0;
        if (!ok) error = std::string("cannot lay ") + lower + " over /" + dir + ": " + last_error();
        if (ok) overlays.push_back(std::string("/") + dir + "/");
    }
    ::umount2(scratch.c_str(), MNT_DETACH);
    ::rmdir(scratch.c_str());
    return ok;
}

// Brings the loopback interface up.
bool loopback_up(std::string& error) {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq req{};
    // `req` starts zeroed and one byte is left over, so the name stays terminated.
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    if (!sock || ::ioctl(sock.get(), SIOCGIFFLAGS, &req) != 0) {
        error = "cannot read the loopback interface: " + last_error();
        return false;
    }
    // Setting the flags replaces the whole set, which is why they are read first and the new bits
    // are added to them.
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(sock.get(), SIOCSIFFLAGS, &req) != 0) {
        error = "cannot bring the loopback interface up: " + last_error();
        return false;
    }
    return true;
}

// Creates `dir` (mode `mode`, owner uid/gid) unless it is there.
bool make_owned_dir(const std::string& dir, mode_t mode, uid_t uid, gid_t gid, std::string& error) {
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
        error = "cannot create " + dir + ": " + last_error();
        return false;
    }
    // The mode is set again because mkdir filters it through the umask (0755 becomes 0700 under
    // umask 077) and because a directory that was already there keeps its old mode.
    if (::chown(dir.c_str(), uid, gid) != 0 || ::chmod(dir.c_str(), mode) != 0) {
        error = "cannot hand " + dir + " to the mail system: " + last_error();
        return false;
    }
    return true;
}

// exim4 runs as the user its package's maintainer script makes,
// Debian-exim, and will not start without it. When the machine lacks it
// (exim4 unpacked, never installed), the namespace's /etc/passwd and
// /etc/group gain it, with the uid and gid of nobody, from copies in `dir`.
bool add_mta_user(const std::string& dir, std::string& error) {
    if (::getpwnam("Debian-exim")) return true;
    const passwd* nobody = ::getpwnam("nobody");
    std::string uid = std::to_string(nobody ? nobody->pw_uid : 65534);
    std::string gid = std::to_string(nobody ? nobody->pw_gid : 65534);
    const std::pair<const char*, std::string> files[] = {
        {"passwd", "Debian-exim:x:" + uid + ":" + gid + ":Exim:/var/spool/exim4:/usr/sbin/nologin\n"},
        {"group", "Debian-exim:x:" + gid + ":\n"}};
    for (const auto& [name, line] : files) {
        std::string system = std::string("/etc/") + name, copy = dir + "/" + name;
        {
            std::ifstream in(system, std::ios::binary);
            std::ofstream out(copy, std::ios::binary | std::ios::trunc);
            out << in.rdbuf() << line;
            if (!in || !out) {
                error = "cannot add the mail system's user to a copy of " + system;
                return false;
            }
        }
        if (::chmod(copy.c_str(), 0644) != 0 || !bind_over(copy, system, error)) return false;
    }
    return true;
}

// Lays out the MTA's home in `dir` and binds its parts over exim4's own
// places (/etc/exim4, /var/spool/exim4, /var/log/exim4) and /var/mail, so
// that the account's `mail` (through /usr/sbin/sendmail) reaches this
// exim4 instance and its letters land in `dir`/mailboxes/mbox.
bool prepare_mail(const std::string& dir, std::string& error) {
    // Under --peers, exim4's places that the machine lacks are made in
    // the overlays (bind_over).
    for (const char* path : {"/usr/sbin/exim4", "/etc/exim4", "/var/spool/exim4", "/var/log/exim4", "/var/mail"}) {
        if (!exists(path) && !(in_overlay(path) && exists("/usr/sbin/exim4"))) {
            error = std::string("--mail-dir needs exim4 (exim4-daemon-light, unpacked for --peers): no ") + path;
            return false;
        }
    }
    if (!make_owned_dir(dir, 0755, ::getuid(), ::getgid(), error) || !add_mta_user(dir, error)) return false;
    passwd* exim = ::getpwnam("Debian-exim");
    uid_t uid = exim ? exim->pw_uid : ::getuid();
    gid_t gid = exim ? exim->pw_gid : ::getgid();
    if (!make_owned_dir(dir + "/exim4", 0755, ::getuid(), ::getgid(), error) ||
        !make_owned_dir(dir + "/spool", 0750, uid, gid, error) ||
        !make_owned_dir(dir + "/log", 0755, uid, gid, error) ||
        !make_owned_dir(dir + "/mailboxes", 0755, uid, gid, error))
        return false;
    std::string conf = dir + "/exim4/exim4.conf";
    {
        std::ofstream out(conf, std::ios::trunc);
        out << mta_configuration(uid, gid);
        if (!out) {
            error = "cannot write " + conf;
            return false;
        }
    }
    std::string mailbox = dir + "/mailboxes/mbox";
    int fd = ::open(mailbox.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::fchown(fd, uid, gid) != 0 || ::fchmod(fd, 0644) != 0) {
        if (fd >= 0) ::close(fd);
        error = "cannot create the mailbox " + mailbox + ": " + last_error();
        return false;
    }
    ::close(fd);
    if (::chmod(conf.c_str(), 0644) != 0) {
        error = "cannot set the mode of " + conf;
        return false;
    }
    return bind_over(dir + "/exim4", "/etc/exim4", error) && bind_over(dir + "/spool", "/var/spool/exim4", error) &&
           bind_over(dir + "/log", "/var/log/exim4", error) && bind_over(dir + "/mailboxes", "/var/mail", error);
}

// Milliseconds of steady time since `start`.
long long elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Waits until `pid` has ended, at most `timeout_ms`; true if it did (reaped).
bool wait_ended(pid_t pid, int timeout_ms) {
    // A pidfd becomes readable when its process ends, so poll can sleep until then instead of
    // checking at intervals.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    auto start = std::chrono::steady_clock::now();
    bool ended = false;
    while (true) {
        pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        // ECHILD means there is no such child left to reap, which counts as ended.
        if (done == pid || (done < 0 && errno == ECHILD)) {
            ended = true;
            break;
        }
        // The time left is worked out anew on each pass, so a poll cut short by a signal does not
        // lengthen the total wait.
        long long left = timeout_ms - elapsed_ms(start);
        if (left <= 0) break;
        if (pidfd < 0) break;
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    if (pidfd >= 0) ::close(pidfd);
    return ended;
}

// The inode of the network namespace of process `pid` ("self" for this
// one); 0 when it cannot be read.
ino_t netns_inode(const std::string& pid) {
    struct stat st {};
    if (::stat(("/proc/" + pid + "/ns/net").c_str(), &st) != 0) return 0;
    return st.st_ino;
}

// The network namespace this process left in enter_namespace; 0 before.
ino_t left_namespace = 0;

}  // namespace

std::string mta_configuration(uid_t uid, gid_t gid) {
    std::ostringstream c;
    c << "# exim4 for the simulated shell account: every letter, for any\n"
         "# address, is delivered into one mailbox file; nothing listens and\n"
         "# nothing is relayed.\n"
         "primary_hostname = shell.linesim\n"
         "qualify_domain = shell.linesim\n"
         "spool_directory = /var/spool/exim4\n"
         "log_file_path = /var/log/exim4/%slog\n"
         "exim_user = "
      << uid
      << "\n"
         "exim_group = "
      << gid
      << "\n"
         "never_users =\n"
         "trusted_users = root\n"
         "keep_environment =\n"
         "daemon_smtp_ports =\n"
         "local_interfaces = 127.0.0.1\n"
         "timeout_frozen_after = 1h\n"
         "\n"
         "begin routers\n"
         "mailbox:\n"
         "  driver = accept\n"
         "  transport = mailbox_file\n"
         "\n"
         "begin transports\n"
         "mailbox_file:\n"
         "  driver = appendfile\n"
         "  file = /var/mail/mbox\n"
         "  user = "
      << uid
      << "\n"
         "  group = "
      << gid
      << "\n"
         "  mode = 0644\n"
         "  use_lockfile = false\n"
         "  delivery_date_add\n"
         "  envelope_to_add\n"
         "  return_path_add\n"
         "\n"
         "begin retry\n"
         "*  *  F,1h,5m\n";
    return c.str();
}

bool enter_namespace(const NamespaceSetup& setup, std::string& error) {
    ino_t outside = netns_inode("self");
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        error = "cannot make a network and mount namespace of its own (it needs root): " + last_error();
        return false;
    }
    left_namespace = outside;
    // Nothing mounted from here on is seen outside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = "cannot make the mounts private: " + last_error();
        return false;
    }
    if (!loopback_up(error)) return false;
    if (!setup.peers.empty() && !lay_peers_over(setup.peers, error)) return false;
    if (!setup.hosts_file.empty() && !bind_over(setup.hosts_file, "/etc/hosts", error)) return false;
    // No name server: a name that the hosts file lacks is not found.
    if (exists("/etc/resolv.conf") && !bind_over("/dev/null", "/etc/resolv.conf", error)) return false;
    for (const auto& bind : setup.binds) {
        auto colon = bind.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == bind.size()) {
            error = "--bind wants SRC:DEST, not " + bind;
            return false;
        }
        if (!bind_over(bind.substr(0, colon), bind.substr(colon + 1), error)) return false;
    }
    if (!setup.mail_dir.empty()) return prepare_mail(setup.mail_dir, error);
    // Without a mail directory the account's mail goes nowhere at all.
    if (exists("/usr/sbin/sendmail") && !bind_over("/bin/false", "/usr/sbin/sendmail", error)) return false;
    return true;
}

bool port_listening(int port) {
    // The kernel's tables print ports as four upper-case hex digits, so port 8080 is looked for as
    // ":1F90". Five characters and the terminator fit for every port up to 65535.
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            if (!(fields >> slot >> local >> remote >> state)) continue;
            // State 0A is a listening socket. IPv4 and IPv6 entries both end in the colon and
            // port, so comparing the last five characters serves both tables; the address in front
            // is not looked at.
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
        }
    }
    return false;
}

int signal_namespace_members(int sig) {
    ino_t own = netns_inode("self");
    // Only inside a namespace that enter_namespace made: never in the one
    // the caller came from.
    if (own == 0 || left_namespace == 0 || own == left_namespace) return 0;
    int count = 0;
    pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Only names that are numbers to the last character are processes, which passes over
        // entries such as "self" and "net".
        if (!end || *end != '\0' || pid <= 0 || pid == self) continue;
        // A process that has gone or cannot be read gives 0, which never matches because `own` is
        // not 0 here.
        if (netns_inode(entry->d_name) != own) continue;
        if (::kill(static_cast<pid_t>(pid), sig) == 0) ++count;
    }
    ::closedir(proc);
    return count;
}

Daemons::~Daemons() { stop(); }

bool Daemons::start(const std::vector<std::string>& commands, const std::vector<int>& ports, int timeout_ms,
                    std::string& error) {
    stopped_ = false;
    pid_t parent = ::getpid();
    for (const auto& command : commands) {
        pid_t pid = ::fork();
        if (pid < 0) {
            error = "cannot start a daemon: " + last_error();
            return false;
        }
        if (pid == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
            ::close_range(3, ~0U, 0);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        pids_.push_back(pid);
    }
    auto begin = std::chrono::steady_clock::now();
    int pause_ms = 5;
    while (true) {
        bool all = true;
        for (int port : ports)
            if (!port_listening(port)) all = false;
        if (all) return true;
        for (std::size_t i = 0; i < pids_.size(); ++i) {
            if (::waitpid(pids_[i], nullptr, WNOHANG) == pids_[i]) {
                error = "daemon ended before its port opened: " + commands[i];
                pids_[i] = -1;
                return false;
            }
        }
        if (elapsed_ms(begin) >= timeout_ms) {
            error = "no daemon listens on the awaited port(s) after " + std::to_string(timeout_ms / 1000) + " s";
            return false;
        }
        // A short, growing pause: start-up only, bounded by the time-out.
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        pause_ms = std::min(pause_ms * 2, 100);
    }
}

void Daemons::stop() {
    if (stopped_) return;
    stopped_ = true;
    for (pid_t pid : pids_)
        if (pid > 0) ::kill(-pid, SIGTERM);
    for (pid_t pid : pids_)
        if (pid > 0 && !wait_ended(pid, 2000)) {
            ::kill(-pid, SIGKILL);
            wait_ended(pid, 2000);
        }
    pids_.clear();
    // Whatever the daemons left behind (a forked server, a delivery).
    signal_namespace_members(SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
}

}  // namespace linesim
