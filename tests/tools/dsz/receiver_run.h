// A receiver (dsz, or rz itself) run on the slave of a fresh raw
// pseudo-terminal pair, in a directory of the test's, with settings added
// to its environment; the test is the sender on the master.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace dsztest {

class ReceiverRun {
public:
    // Starts `argv` (argv[0] looked up on PATH, the PATH of `env` if it
    // sets one) in `dir`; its standard error goes to `err_path`, and its
    // descriptor 3 to `fd3_path` when one is given (open before any
    // confinement, so a stand-in rz can record through it).
    ReceiverRun(const std::vector<std::string>& argv, const std::string& dir, const std::string& err_path,
                const std::vector<std::string>& env = {}, const std::string& fd3_path = "");
    ~ReceiverRun();
    ReceiverRun(const ReceiverRun&) = delete;
    ReceiverRun& operator=(const ReceiverRun&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The sender's end of the line.
    int line() const { return master_; }
    // Waits up to `timeout` for the receiver to end: its exit status (128
    // + the signal that ended it), or -1 when it did not end (it is then
    // killed).
    int wait(std::chrono::milliseconds timeout);
    // The receiver's children now (rz, under dsz).
    std::vector<pid_t> children() const;

private:
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
};

// The bytes of a file ("" when missing).
std::string file_bytes(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// The names in a directory, sorted ("." and ".." left out).
std::vector<std::string> listing(const std::string& dir);
// The build's dsz.
std::string dsz_path();

}  // namespace dsztest
