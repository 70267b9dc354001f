#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/linesim_fixture.h"

namespace testsupport {

namespace {

// Waits up to `seconds` for the child to end; false when it did not.
bool ended_within(pid_t pid, int seconds) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return true;  // wait4 below waits without a limit
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {}
    ::close(pidfd);
    // poll gives 0 at the time-out. An ended child is not reaped here, so wait4 can still collect
    // its status and memory.
    return ready > 0;
}

}  // namespace

Ran run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    Ran r;
    std::string scratch = make_scratch_dir("run-program");
    if (scratch.empty()) return r;
    const std::string out_path = scratch + "/out", err_path = scratch + "/err";
    const std::string path = program.find('/') == std::string::npos ? project_binary(program) : program;
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = options.merge_err ? out : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (options.own_session) ::setsid();
        else ::setpgid(0, 0);
        for (const std::string& e : options.env) ::putenv(const_cast<char*>(e.c_str()));
        if (options.no_quarantine) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            std::string value = std::string(asan ? asan : "") + ":quarantine_size_mb=0";
            ::setenv("ASAN_OPTIONS", value.c_str(), 1);
        }
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    if (pid > 0) {
        bool ended = ended_within(pid, options.seconds);
        if (!ended) ::kill(-pid, SIGKILL);
        int st = 0;
        struct rusage ru {};
        pid_t done;
        while ((done = ::wait4(pid, &st, 0, &ru)) < 0 && errno == EINTR) {}
        if (ended && done == pid) {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            r.max_rss_kb = ru.ru_maxrss;
        }
    }
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    ::rmdir(scratch.c_str());
    return r;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace testsupport
