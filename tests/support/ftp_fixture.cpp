/*
 * Runs a real FTP server as a child process and keeps hold of it through its process group. The
 * constructor checks for the server's program and the needed privileges, makes the scratch
 * directory, then tries ports until one start succeeds. start_on and start_other_on write the
 * configuration there and end in launch, which spawns the server, sets pid_ and waits for the
 * greeting. stop, freeze and thaw signal the group -pid_, so sessions forked by the server are
 * reached with it. A pid_ of -1 means that there is no child to signal. stage_archive and
 * config_text are static and need no server.
 */
#include "support/ftp_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/linesim_fixture.h"
#include "support/peers.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The whole of a text file ("" if missing).
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces every `key` in `text` by `value`.
void fill(std::string& text, const std::string& key, const std::string& value) {
    // The search goes on after the inserted value, so a value that contains the key is not
    // expanded again and the loop ends.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
}

// A program on PATH (or in the usual system directories); "" if none.
std::string find_tool(const std::string& name) {
    // The system directories come last, so PATH wins where both have the tool; a normal user's
    // PATH often lacks the sbin ones. An unset PATH leaves an empty first field, which the loop
    // skips.
    std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Waits up to `timeout` for the "220" greeting on 127.0.0.1:port.
bool greets(int port, std::chrono::milliseconds timeout) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // One deadline covers all the reads, so a greeting that arrives in pieces does not renew
        // the time.
        auto deadline = Clock::now() + timeout;
        std::string got;
        while (got.find("\r\n") == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char buf[256];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        // Tested on whatever came, even a line cut short. A server that answers with a refusal
        // such as "530" does not count as up.
        ok = got.starts_with("220");
        // The probe is a session like any other, so it asks the server to end it. The size less
        // one leaves out the terminating null.
        if (ok) {
            static const char quit[] = "QUIT\r\n";
            [[maybe_unused]] ssize_t n = ::write(fd, quit, sizeof quit - 1);
        }
    }
    ::close(fd);
    return ok;
}

// Local time "YYYY-MM-DD HH:MM" as a time stamp; -1 if malformed.
time_t parse_stamp(const std::string& date, const std::string& time) {
    std::tm tm{};
    if (std::sscanf(date.c_str(), "%d-%d-%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday) != 3) return -1;
    if (std::sscanf(time.c_str(), "%d:%d", &tm.tm_hour, &tm.tm_min) != 2) return -1;
    // std::tm counts years from 1900 and months from 0: "1994-03-07" becomes year 94, month 2. The
    // -1 below lets mktime work out whether daylight saving time held on that day.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

std::string server_path(FtpKind kind) {
    switch (kind) {
    case FtpKind::vsftpd: return "usr/sbin/vsftpd";
    case FtpKind::pureftpd: return "usr/sbin/pure-ftpd";
    default: return "usr/sbin/proftpd";
    }
}

const char* ftp_kind_name(FtpKind kind) {
    switch (kind) {
    case FtpKind::vsftpd: return "vsftpd";
    case FtpKind::pureftpd: return "pure-ftpd";
    default: return "proftpd";
    }
}

// Binding to port 0 makes the kernel choose a free port, and getsockname reads it back. The port
// is released on return, so another process may take it before the server binds it; the
// constructor's retries are for that. Returns 0 on failure.
int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

std::string FtpServer::config_text(const std::string& template_text, int port, const std::string& root,
                                   const std::string& run_dir, const std::string& user, const std::string& group) {
    std::string text = template_text;
    // "@ANONYMOUS@" is not among these keys: start_on fills it afterwards, from the session
    // limits.
    fill(text, "@PORT@", std::to_string(port));
    fill(text, "@ROOT@", root);
    fill(text, "@RUN@", run_dir);
    fill(text, "@USER@", user);
    fill(text, "@GROUP@", group);
    return text;
}

// Leaves one of three states: not available, with a skip reason; available but not started, which
// a test should report as a failure; or started.
FtpServer::FtpServer(const FtpOptions& options) : kind_(options.kind) {
    const std::string binary = server_path(kind_);
    if (!have_peer(binary)) {
        skip_reason_ = peer_missing(binary);
        return;
    }
    // These two run behind bind mounts over /etc/passwd and /run, for which start_other_on relies
    // on real root. proftpd can make do with a user namespace.
    if (kind_ != FtpKind::proftpd) {
        if (::geteuid() != 0) {
            skip_reason_ = std::string(ftp_kind_name(kind_)) + " needs root for its namespace and anonymous user";
            return;
        }
    } else {
        if (::geteuid() != 0 && find_tool("unshare").empty()) {
            skip_reason_ = "proftpd's anonymous site needs root, or unshare for a user namespace";
            return;
        }
    }
    // Set before the scratch directory is made, so that a failure from here on is not taken for a
    // reason to skip.
    available_ = true;
    run_dir_ = make_scratch_dir("ftpserver");
    if (run_dir_.empty()) return;
    for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
        int port = free_loopback_port();
        // The lower bound also rejects the 0 that free_loopback_port returns on failure.
        if (port > 1024) started_ = kind_ == FtpKind::proftpd ? start_on(port, options) : start_other_on(port, options);
    }
}

bool FtpServer::start_on(int port, const FtpOptions& options) {
    // Anonymous sessions run as the owner of the served directory, so its
    // files are readable wherever it lives. A normal user runs the server
    // as root of a user namespace of its own, where that owner is uid 0
    // (chroot needs the namespace).
    bool root = ::geteuid() == 0;
    // Right as they stand for a normal user: "unshare -r" maps that user to uid 0, so the files
    // they own appear as root's inside.
    std::string user = "root", group = "root";
    uid_t uid = 0;
    gid_t gid = 0;
    if (root) {
        struct stat st {};
        if (::stat(options.root.c_str(), &st) == 0) {
            uid = st.st_uid;
            gid = st.st_gid;
        }
        // The main server runs as "nobody" under real root. Its group is given by name, or by
        // number if the group database has no entry for it.
        if (const passwd* pw = ::getpwnam("nobody")) {
            user = "nobody";
            const struct group* gr = ::getgrgid(pw->pw_gid);
            group = gr ? gr->gr_name : std::to_string(pw->pw_gid);
        }
    }
    std::string anonymous = "MaxClients          " + std::to_string(options.max_clients);
    if (options.transfer_rate_kbps > 0)
        anonymous += "\n  TransferRate        RETR " + std::to_string(options.transfer_rate_kbps);
    // proftpd refuses log-ons that map to uid 0 unless told otherwise, and "ftp" has that uid in
    // the user namespace or when root owns the site.
    if (uid == 0) anonymous += "\n  RootLogin           on";
    std::string conf_template = read_file(std::string(MORVANE_SOURCE_DIR) + "/tools/linesim/proftpd.conf.in");
    std::string conf = config_text(conf_template, port, options.root, run_dir_, user, group);
    fill(conf, "@ANONYMOUS@", anonymous);
    std::string conf_path = run_dir_ + "/proftpd.conf";
    std::ofstream(conf_path) << conf;
    // The one account the server knows. A site /tmp/site owned by 1000:1000 gives
    // "ftp:*:1000:1000:anonymous:/tmp/site:/bin/false".
    std::ofstream(run_dir_ + "/passwd") << "ftp:*:" << uid << ":" << gid << ":anonymous:" << options.root
                                        << ":/bin/false\n";
    std::ofstream(run_dir_ + "/group") << "ftp:*:" << gid << ":\n";
    ::chmod((run_dir_ + "/passwd").c_str(), 0600);
    ::chmod((run_dir_ + "/group").c_str(), 0600);
    port_ = port;

    std::vector<std::string> args;
    if (!root) args.insert(args.end(), {find_tool("unshare"), "-r"});
    // "-n" keeps proftpd in the foreground, and unshare replaces itself with it, so the pid that
    // launch records stays the server's.
    args.insert(args.end(), {peer_program(server_path(FtpKind::proftpd)), "-n", "-q", "-c", conf_path});
    return launch(std::move(args), port);
}

// argv holds pointers into the strings of `args`, which must therefore stay unchanged until the
// spawn.
bool FtpServer::launch(std::vector<std::string> args, int port) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out_path = run_dir_ + "/server.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier attempts on other ports, which diagnostics then shows
    // as well.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group with the child's own pid as its id. Signals to -pid_ thus miss the
    // test program itself.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number and may leave pid_ undefined, hence the reset.
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    // The server answers within a moment, or ends (the port was taken).
    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        if (greets(port, std::chrono::seconds(2))) return true;
        // Also paces the loop, since a refused connection makes greets return at once. A child
        // that ended has been reaped here, so its pid may be reused and must be forgotten.
        if (wait_child(pid_, std::chrono::milliseconds(50)) != -1) {
            pid_ = -1;
            return false;
        }
    }
    stop();
    return false;
}

FtpServer::~FtpServer() {
    stop();
    // After stop, so that the server no longer writes here. The error code keeps remove_all from
    // throwing out of a destructor.
    if (!run_dir_.empty()) {
        std::error_code ec;
        fs::remove_all(run_dir_, ec);
    }
}

void FtpServer::stop() {
    // Guards the negation too: with pid_ at -1, -pid_ would be process 1. SIGCONT goes first
    // because a frozen server would not act on SIGTERM.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGCONT);
    ::kill(-pid_, SIGTERM);
    // -1 means still running after ten seconds.
    if (wait_child(pid_, std::chrono::seconds(10)) == -1) {
        ::kill(-pid_, SIGKILL);
        wait_child(pid_, std::chrono::seconds(10));
    }
    // Sessions still open die with the group.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
}

void FtpServer::freeze() {
    if (pid_ > 0) ::kill(-pid_, SIGSTOP);
}

void FtpServer::thaw() {
    if (pid_ > 0) ::kill(-pid_, SIGCONT);
}

std::string FtpServer::diagnostics() const {
    std::string name = ftp_kind_name(kind_);
    // Files that were not written read as empty, so this works after a failed start too.
    return name + " output:\n" + read_file(run_dir_ + "/server.out") + name + " log:\n" +
           read_file(run_dir_ + "/" + (kind_ == FtpKind::proftpd ? "proftpd" : "server") + ".log");
}

std::string FtpServer::stage_archive(const std::string& dest) {
    std::error_code ec;
    fs::path source = fs::path(MORVANE_SOURCE_DIR) / "tests/data/ftp-archive";
    fs::create_directories(dest, ec);
    fs::copy(source, dest, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return "";
    fs::permissions(dest, fs::perms(0755), ec);
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        // Fixed modes, since the checkout's depend on the umask and the server may read the files
        // as another user.
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644), ec);
    }
    std::ifstream dates(source.string() + ".dates");
    // Dates are set last because copying gives the files the current time. A line reads
    // "pub/file.zip 1994-03-07 12:30"; blanks separate the fields, so a path cannot contain one.
    // Malformed lines are passed over.
    for (std::string line; std::getline(dates, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string path, date, time;
        if (!(fields >> path >> date >> time)) continue;
        time_t when = parse_stamp(date, time);
        if (when < 0) continue;
        timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, (dest + "/" + path).c_str(), times, 0);
    }
    return dest;
}

}  // namespace testsupport
