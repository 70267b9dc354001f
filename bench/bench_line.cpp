// bench_line: one ZMODEM receive through a MORVANE line, for the telnet
// benchmark. Opens SETTING as MORVANE_COMn would (tcp:HOST:PORT or
// telnet:HOST:PORT); on a telnet line dials the built-in modem and waits
// for CONNECT; then lends the line to the ZMODEM receiver `dsz -r DIR`
// (DSZ, the build's dsz), as the receive step does, and prints the
// seconds from the loan to the receiver's end. With --drain it lends
// nothing: it reads the bytes of FILE from the line itself, as the far
// end sends them plain (cat), and prints the seconds from the connection
// to the last of them: the far end's cost with the cheapest reader.
//
//   bench_line SETTING DIR DSZ
//   bench_line SETTING --drain FILE
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "morvane/kit/serial_line.h"

namespace {

// Reads from the line until `want` has come or five seconds have gone.
bool await(morvane::Line& line, const std::string& want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
        short ev = POLLIN;
        pollfd p{line.poll_fd(&ev), ev, 0};
        ::poll(&p, 1, 100);
        char buf[4096];
        ssize_t n = line.read(buf, sizeof buf);
        if (n < 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got.find(want) != std::string::npos;
}

// Reads from the line until all of `want` has come, comparing as it
// goes; false when the line ends, goes quiet for five seconds or brings
// other bytes.
bool drain(morvane::Line& line, const std::string& want) {
    std::vector<char> buf(256 * 1024);
    std::size_t got = 0;
    while (got < want.size()) {
        short ev = POLLIN;
        pollfd p{line.poll_fd(&ev), ev, 0};
        if (::poll(&p, 1, 5000) == 0) return false;
        ssize_t n = line.read(buf.data(), std::min(buf.size(), want.size() - got));
        if (n < 0 || (n == 0 && !line.carrier())) return false;
        const auto len = static_cast<std::size_t>(n);
        if (want.compare(got, len, buf.data(), len) != 0) return false;
        got += len;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_line SETTING DIR DSZ | bench_line SETTING --drain FILE\n");
        return 2;
    }
    const std::string setting = argv[1];
    const bool draining = std::string(argv[2]) == "--drain";
    std::string want;  // the bytes a drain waits for
    if (draining) {
        std::ifstream in(argv[3], std::ios::binary);
        want.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in || want.empty()) {
            std::fprintf(stderr, "bench_line: cannot read %s\n", argv[3]);
            return 1;
        }
    }
    int err = 0;
    auto line = morvane::open_line(setting, "19200N81", &err);
    if (!line) {
        std::fprintf(stderr, "bench_line: %s: error %d\n", setting.c_str(), err);
        return 1;
    }
    if (setting.rfind("telnet:", 0) == 0) {
        const char dial[] = "ATDT1\r";
        line->write(dial, sizeof dial - 1);
        if (!await(*line, "CONNECT")) {
            std::fprintf(stderr, "bench_line: no CONNECT\n");
            return 1;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    if (draining) {
        if (!drain(*line, want)) {
            std::fprintf(stderr, "bench_line: the line did not bring the bytes of %s\n", argv[3]);
            return 1;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        std::printf("%.3f\n", std::chrono::duration<double>(took).count());
        return 0;
    }
    int fd = line->lend();
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child gets the line in blocking mode, as the receive step gives it.
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::execl(argv[3], "dsz", "-r", argv[2], static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    line->take_back();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_line: the receiver failed (status %d)\n",
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
