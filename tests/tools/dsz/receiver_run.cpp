/*
 * Starts a program on the slave of a raw pseudo-terminal and leaves the caller the master, so the
 * test can talk to it as the far end of a serial line. The constructor does all the setup in
 * order: terminal pair, environment, program lookup, spawn. A failure on the way leaves pid_ at
 * -1, which the other methods test. wait() records the outcome in status_, and the destructor uses
 * it to end a child still running. The free functions help tests inspect the files a run leaves.
 */
#include "receiver_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/linesim_fixture.h"

extern char** environ;

namespace dsztest {

ReceiverRun::ReceiverRun(const std::vector<std::string>& argv, const std::string& dir, const std::string& err_path,
                         const std::vector<std::string>& env, const std::string& fd3_path) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return;
    // Raw mode keeps the terminal from echoing, turning CR into NL or acting on control bytes, any
    // of which would corrupt a binary protocol.
    for (int fd : {master_, slave_}) {
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    // Our environment with the settings given put in front of any of the
    // same names.
    std::vector<std::string> entries = env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The name keeps its '=', so a given "PATH=/x" replaces PATH but not PATHEXT.
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) { return x.starts_with(name); });
        if (!replaced) entries.push_back(entry);
    }
    // These arrays point into entries and argv_copy, which must stay unchanged until the spawn.
    std::vector<char*> envp, args;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    // posix_spawnp looks the program up on our PATH; the child's is used.
    std::string program = argv[0];
    for (const std::string& e : env)
        if (e.starts_with("PATH=") && program.find('/') == std::string::npos) {
            std::string path = e.substr(5);
            // With "/a:/b" the pieces start at 0 and 3; start then becomes 6, past the size of 5,
            // and the loop ends. If nothing matches, the bare name is left to posix_spawnp.
            for (std::size_t start = 0; start <= path.size();) {
                std::size_t end = path.find(':', start);
                if (end == std::string::npos) end = path.size();
                std::string candidate = path.substr(start, end - start) + "/" + program;
                if (::access(candidate.c_str(), X_OK) == 0) {
                    program = candidate;
                    break;
                }
                start = end + 1;
            }
        }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave_, 0);
    posix_spawn_file_actions_adddup2(&actions, slave_, 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!fd3_path.empty())
        posix_spawn_file_actions_addopen(&actions, 3, fd3_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order added, so relative err_path and fd3_path are resolved before the
    // change of directory.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    if (::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave_);
    // With this copy closed, the master sees a hang-up once the child's side has let go of the
    // slave.
    slave_ = -1;
}

ReceiverRun::~ReceiverRun() {
    if (pid_ > 0 && status_ == -1) wait(std::chrono::milliseconds(0));
    if (master_ >= 0) ::close(master_);
}

int ReceiverRun::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    if (status_ != -1) return status_;
    int status = testsupport::wait_child(pid_, timeout);
    if (status == -1) {
        ::kill(pid_, SIGKILL);
        testsupport::wait_child(pid_, std::chrono::seconds(5));
        // -2 marks a killed child, so neither a later wait() nor the destructor signals that pid
        // again.
        status_ = -2;
        return -1;
    }
    status_ = status;
    return status;
}

std::vector<pid_t> ReceiverRun::children() const {
    std::vector<pid_t> out;
    std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    pid_t child;
    while (in >> child) out.push_back(child);
    return out;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The temporary stream closes at the end of the statement, so the bytes can be read back on
// return.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir promises no order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string dsz_path() { return testsupport::project_binary("dsz"); }

}  // namespace dsztest
