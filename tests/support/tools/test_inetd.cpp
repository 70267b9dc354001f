// test-inetd: what inetd does for one service, on a loopback port the
// system picks: each connection runs PROGRAM with the socket as its
// standard input, output and error. The port goes to PORTFILE once the
// listener is ready. Ends on SIGTERM or SIGINT, taking its children along.
//
//   test-inetd PORTFILE PROGRAM [ARG...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }

// Writes the port to `path` through a temporary name, so a reader never
// sees half of it.
bool publish_port(const std::string& path, int port) {
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "%d\n", port);
    if (std::fclose(f) != 0) return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: test-inetd PORTFILE PROGRAM [ARG...]\n");
        return 2;
    }
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 8) != 0 ||
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("test-inetd: listen");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    if (!publish_port(argv[1], ntohs(a.sin_port))) {
        std::perror("test-inetd: port file");
        return 1;
    }
    std::vector<pid_t> children;
    while (!g_stop) {
        pollfd p{ls, POLLIN, 0};
        int r = ::poll(&p, 1, 500);
        for (auto it = children.begin(); it != children.end();) {
            if (::waitpid(*it, nullptr, WNOHANG) == *it) it = children.erase(it);
            else ++it;
        }
        if (r <= 0) continue;
        int c = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int fd = 0; fd < 3; ++fd) ::dup2(c, fd);
            ::execv(argv[2], argv + 2);
            std::perror("test-inetd: exec");
            ::_exit(127);
        }
        ::close(c);
        if (pid > 0) children.push_back(pid);
    }
    for (pid_t pid : children) ::kill(pid, SIGTERM);
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    return 0;
}
