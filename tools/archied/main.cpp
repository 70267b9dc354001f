// archied: an archie server for the tests and the demo, on a loopback
// port of the shell account's own network namespace (port 23 there, so
// that `telnet HOST` reaches it as it reached a real archie server).
//
//     archied --index FILE [--port N] [--address A] [--name NAME]
//             [--disabled] [--idle SECONDS]
//
// Each connection is served by a child process of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/archied/index.h"
#include "tools/archied/session.h"
#include "tools/linesim/unique_fd.h"

namespace {

using linesim::UniqueFd;

constexpr std::size_t kMaxClients = 16;

struct Options {
    std::string index;
    int port = 23;
    std::string address = "127.0.0.1";
    archied::SessionSettings session;
    int idle_seconds = 600;
};

const char* const kUsage =
    "usage: archied --index FILE [--port N] [--address A] [--name NAME] [--disabled] [--idle SECONDS]\n"
    "  --index FILE    the servers and files it answers from\n"
    "  --port N        TCP port (default 23)\n"
    "  --address A     a loopback address to listen on (default 127.0.0.1)\n"
    "  --name NAME     its host name in the banner\n"
    "  --disabled      answer the login \"archie\" with \"is disabled\"\n"
    "  --idle SECONDS  end a session silent this long (default 600)\n";

// A whole number in [low, high]; nullopt otherwise.
std::optional<int> number(const char* text, int low, int high) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

// Parses the command line; nullopt after printing why.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--disabled") {
            o.session.disabled = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "archied: %s wants a value\n%s", argv[i], kUsage);
            return std::nullopt;
        }
        const char* value = argv[++i];
        std::optional<int> n;
        if (arg == "--index") {
            o.index = value;
        } else if (arg == "--address") {
            o.address = value;
        } else if (arg == "--name") {
            o.session.host_name = std::string(value).substr(0, 100);
        } else if (arg == "--port" && (n = number(value, 1, 65535))) {
            o.port = *n;
        } else if (arg == "--idle" && (n = number(value, 1, 86400))) {
            o.idle_seconds = *n;
        } else {
            std::fprintf(stderr, "archied: bad option %s %s\n%s", argv[i - 1], value, kUsage);
            return std::nullopt;
        }
    }
    if (o.index.empty()) {
        std::fprintf(stderr, "archied: --index FILE is required\n%s", kUsage);
        return std::nullopt;
    }
    return o;
}

// Writes all of `bytes`; false when the client has gone.
bool send_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Serves one client until it leaves, the session ends or it idles too long.
int serve(int fd, const archied::Index& index, const Options& o) {
    archied::Session session(index, o.session);
    if (!send_all(fd, session.greeting())) return 0;
    while (!session.closed()) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, o.idle_seconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        if (!send_all(fd, session.feed(std::string_view(buf, static_cast<std::size_t>(n))))) return 0;
    }
    ::shutdown(fd, SHUT_WR);
    return 0;
}

// A listening socket on the loopback address `address`:`port`.
UniqueFd listen_on(const std::string& address, int port) {
    in_addr a{};
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "archied: %s is not a loopback address (127.x.x.x)\n", address.c_str());
        return {};
    }
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = a;
    if (!sock || ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(sock.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(sock.get(), 16) != 0) {
        std::fprintf(stderr, "archied: cannot listen on %s:%d: %s\n", address.c_str(), port, std::strerror(errno));
        return {};
    }
    return sock;
}

}  // namespace

// Listens and serves each client in a child of its own until told to stop.
int main(int argc, char** argv) {
    auto o = parse(argc, argv);
    if (!o) return 2;
    std::string error;
    auto index = archied::Index::load(o->index, error);
    if (!index) {
        std::fprintf(stderr, "archied: %s\n", error.c_str());
        return 2;
    }
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    UniqueFd sigfd(::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
    UniqueFd sock = listen_on(o->address, o->port);
    if (!sock || !sigfd) return 1;
    std::vector<pid_t> clients;
    bool stop = false;
    while (!stop) {
        pollfd p[2] = {{sock.get(), POLLIN, 0}, {sigfd.get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return 1;
        if (p[1].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(sigfd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                if (info.ssi_signo != SIGCHLD) stop = true;
            for (pid_t done; (done = ::waitpid(-1, nullptr, WNOHANG)) > 0;) std::erase(clients, done);
        }
        if (stop || !(p[0].revents & POLLIN)) continue;
        UniqueFd client(::accept4(sock.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        if (clients.size() >= kMaxClients) {
            send_all(client.get(), "# Too many users on this archie server; try again later.\r\n");
            continue;
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            sock.reset();
            sigprocmask(SIG_UNBLOCK, &mask, nullptr);
            ::_exit(serve(client.get(), *index, *o));
        }
        if (pid > 0) clients.push_back(pid);
    }
    // The sessions end with the server.
    for (pid_t pid : clients) ::kill(pid, SIGTERM);
    while (::waitpid(-1, nullptr, 0) > 0) {}
    return 0;
}
