// The conventions' tests' runner of built programs.
#include "run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/linesim_fixture.h"

namespace conventions {

// Runs a program in a forked child with its input from /dev/null and its output and errors sent to
// scratch files, then returns both texts with the wait status. Files rather than pipes let the
// child write any amount while the parent only waits. The two helpers read and write whole files
// as bytes.
Ran RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd, const std::vector<std::string>& env, int seconds) {
    Ran r;
    std::string scratch = testsupport::make_scratch_dir("conventions-run");
    if (scratch.empty()) return r;
    const std::string out_path = scratch + "/out", err_path = scratch + "/err";
    // A name with a slash is used as given; a relative one resolves against cwd, because execv
    // follows the chdir.
    const std::string path =
        program.find('/') == std::string::npos ? testsupport::project_binary(program) : program;
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setpgid(0, 0);
        // putenv keeps the pointer itself, so the strings must last until execv.
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    if (pid > 0) {
        r.status = testsupport::wait_child(pid, std::chrono::seconds(seconds));
        // The negative status stays in the result; the kill takes the whole process group the
        // child made with setpgid.
        if (r.status < 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    r.out = ReadFile(out_path);
    r.err = ReadFile(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    ::rmdir(scratch.c_str());
    return r;
}

// A file that cannot be opened reads as "".
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace conventions
