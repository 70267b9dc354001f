// Real-terminal tests: a program run in its own detached tmux server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One tmux session on a private server (its own -L socket), holding one
// pane that runs a shell command line. The pane stays after the command
// ends, so its last screen can still be captured; the destructor kills
// the server and removes the session's scratch files.
class TmuxSession {
public:
    struct Options {
        int width = 80;
        int height = 25;
        std::string cwd;                                       // working directory ("" = the test's own)
        std::vector<std::pair<std::string, std::string>> env;  // extra variables
    };

    // Whether tmux can be run here (tests GTEST_SKIP when it cannot).
    static bool available();
    // The TERM given to the program: tmux-256color, or screen-256color
    // where the former's terminfo entry is missing.
    static std::string term_name();

    // Starts `command` (a /bin/sh command line) with LANG=C.UTF-8 and TERM
    // as above; check started() before use.
    TmuxSession(const std::string& command, const Options& options);
    explicit TmuxSession(const std::string& command) : TmuxSession(command, Options{}) {}
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    bool started() const { return started_; }
    // Key names as tmux knows them ("F10", "Escape", "M-x", "C-u", "Enter").
    bool send_keys(const std::vector<std::string>& keys);
    // Text typed literally, byte for byte.
    bool send_text(const std::string& text);
    // Gives the pane a new size (the program in it gets SIGWINCH).
    bool resize(int width, int height);
    // The pane as text, one line per row (trailing blanks dropped by tmux).
    std::string capture();
    // The pane with the escape sequences of its attributes and colours.
    std::string capture_escapes();
    // One row of the pane's text (0-based), "" when out of range.
    std::string row(int index);
    // Polls the pane until `text` appears; false at the time-out.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the command line to end and gives its exit status
    // (128 + signal number when a signal ended it); nullopt at the time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs a tmux command on the session's server ("display", "-p",
    // "#{pane_title}" ...); its exit status, and its output in `out`.
    int command(const std::vector<std::string>& args, std::string* out = nullptr) { return tmux(args, out); }
    // The scratch directory of the session (removed by the destructor).
    const std::string& scratch_dir() const { return dir_; }

private:
    // Runs tmux on this session's server; returns its exit status and output.
    int tmux(const std::vector<std::string>& args, std::string* out = nullptr);

    std::string socket_;
    std::string dir_;
    bool started_ = false;
};

// Runs a program (no shell) and collects its standard output; returns the
// exit status, or -1 when it could not be started.
int run_program(const std::vector<std::string>& argv, std::string* out, const std::vector<std::string>& extra_env = {});

}  // namespace testsupport
