// Real-terminal tests through tmux.
#include "support/tmux.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// Quotes a word for /bin/sh.
std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Whether a program is found on PATH.
bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// Reads a whole small file ("" when missing).
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// Runs argv with the given extra environment, collecting standard output.
int run_program(const std::vector<std::string>& argv, std::string* out, const std::vector<std::string>& extra_env) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const auto& e : extra_env) env_store.push_back(e);
    std::vector<char*> env;
    for (auto& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        return -1;
    }
    std::string collected;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n > 0) collected.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(pipefd[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (out) *out = collected;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Whether tmux is installed.
bool TmuxSession::available() { return on_path("tmux"); }

// The terminal type given to programs in the pane.
std::string TmuxSession::term_name() {
    std::string out;
    if (run_program({"infocmp", "tmux-256color"}, &out) == 0) return "tmux-256color";
    return "screen-256color";
}

// Writes the scratch files and starts a private tmux server with the command.
TmuxSession::TmuxSession(const std::string& command, const Options& options) {
    static std::atomic<int> counter{0};
    socket_ = "pctest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    char templ[] = "/tmp/tmuxtest-XXXXXX";
    if (!::mkdtemp(templ)) return;
    dir_ = templ;
    const std::string term = term_name();
    {
        std::ofstream conf(dir_ + "/tmux.conf");
        conf << "set -g remain-on-exit on\n"
             << "set -g status off\n"
             << "set -g default-terminal " << term << "\n"
             << "set -g escape-time 0\n"
             << "set -g history-limit 100\n";
    }
    {
        // The command runs in a child shell so that its status is recorded
        // even when a signal ends it; this shell outlives the break and
        // quit keys typed at the pane (which reach its whole process group).
        std::ofstream run(dir_ + "/run.sh");
        run << "trap : INT QUIT\n"
            << "sh -c " << sh_quote(command) << "\n"
            << "echo $? > " << sh_quote(dir_ + "/status") << ".tmp\n"
            << "mv " << sh_quote(dir_ + "/status.tmp") << " " << sh_quote(dir_ + "/status") << "\n";
    }
    std::vector<std::string> args = {
        "new-session", "-d", "-s", "t", "-x", std::to_string(options.width), "-y", std::to_string(options.height)};
    if (!options.cwd.empty()) {
        args.push_back("-c");
        args.push_back(options.cwd);
    }
    args.push_back("env");
    args.push_back("LANG=C.UTF-8");
    args.push_back("LC_ALL=C.UTF-8");
    args.push_back("TERM=" + term);
    for (const auto& [k, v] : options.env) args.push_back(k + "=" + v);
    args.push_back("sh");
    args.push_back(dir_ + "/run.sh");
    started_ = tmux(args) == 0;
    if (started_)
        tmux({"resize-window", "-t", "t", "-x", std::to_string(options.width), "-y", std::to_string(options.height)});
}

// Kills the private server and removes the scratch files.
TmuxSession::~TmuxSession() {
    if (!socket_.empty()) tmux({"kill-server"});
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// Runs a tmux command against this session's server.
int TmuxSession::tmux(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {"tmux", "-u", "-L", socket_};
    if (!dir_.empty()) {
        argv.push_back("-f");
        argv.push_back(dir_ + "/tmux.conf");
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, out, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
}

// Sends named keys.
bool TmuxSession::send_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    return tmux(args) == 0;
}

// Sends literal text.
bool TmuxSession::send_text(const std::string& text) { return tmux({"send-keys", "-t", "t", "-l", text}) == 0; }

// Resizes the session's window and with it the pane.
bool TmuxSession::resize(int width, int height) {
    return tmux({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)}) == 0;
}

// The pane's text.
std::string TmuxSession::capture() {
    std::string out;
    tmux({"capture-pane", "-p", "-t", "t"}, &out);
    return out;
}

// The pane's text with attribute escapes.
std::string TmuxSession::capture_escapes() {
    std::string out;
    tmux({"capture-pane", "-p", "-e", "-t", "t"}, &out);
    return out;
}

// One row of the pane.
std::string TmuxSession::row(int index) {
    std::stringstream ss(capture());
    std::string line;
    for (int i = 0; std::getline(ss, line); ++i)
        if (i == index) return line;
    return {};
}

// Polls the pane for a text.
bool TmuxSession::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (capture().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits for the status file the run script writes when the command ends.
std::optional<int> TmuxSession::wait_exit(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    const std::string path = dir_ + "/status";
    for (;;) {
        if (::access(path.c_str(), R_OK) == 0) {
            std::string s = read_file(path);
            if (!s.empty()) return std::atoi(s.c_str());
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace testsupport
