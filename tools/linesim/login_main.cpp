// linesim-login: the shell account behind the simulated modem. It runs on
// the call's terminal as the session leader, asks "login:", "Password:"
// (without echo) and "Terminal type", checks the account handed over on
// descriptor 3 ("USER:PASSWORD"), and then becomes an interactive bash in
// the sandbox with a small clean environment. Three wrong log-ons, or a
// prompt left unanswered too long, end the call.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/linesim/program_clock.h"
#include "tools/linesim/sandbox.h"
#include "system_version.h"

namespace {

using linesim::Millis;

constexpr int kTries = 3;
constexpr Millis kPromptTimeout = 300000;  // program ms to answer a prompt
constexpr Millis kTermTimeout = 1000;      // program ms to answer "Terminal type"
constexpr Millis kFailPause = 1000;        // program ms after a wrong log-on

// Writes `text` to the terminal.
void say(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Reads one line typed on the terminal within `timeout` program ms; nullopt
// on time-out, end of input or error. The line end is dropped.
std::optional<std::string> read_line(const linesim::ProgramClock& clock, Millis timeout) {
    Millis deadline = clock.now() + timeout;
    while (true) {
        timespec left = clock.real_until(deadline);
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int ready = ::ppoll(&p, 1, &left, nullptr);
        if (ready == 0 && clock.now() >= deadline) return std::nullopt;
        if (ready <= 0) continue;
        char buf[512];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        std::string line(buf, static_cast<std::size_t>(n));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return line;
    }
}

// Sets the terminal's echo on or off.
void set_echo(bool on) {
    termios tio{};
    if (::tcgetattr(STDIN_FILENO, &tio) != 0) return;
    if (on) tio.c_lflag |= ECHO;
    else tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &tio);
}

// Compares two texts in a time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Reads "USER:PASSWORD" from descriptor 3 and closes it.
bool read_account(std::string& user, std::string& password) {
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(3, buf, sizeof buf)) > 0 && text.size() < 4096) text.append(buf, static_cast<std::size_t>(n));
    ::close(3);
    auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    user = text.substr(0, colon);
    password = text.substr(colon + 1);
    return true;
}

// Asks for user and password up to three times; true when they match.
bool log_on(const linesim::ProgramClock& clock, const std::string& user, const std::string& password,
            std::string& who) {
    for (int attempt = 0; attempt < kTries; ++attempt) {
        say("login: ");
        auto name = read_line(clock, kPromptTimeout);
        if (!name) return false;
        // Echo goes off before the prompt, as login's does: a password
        // typed the moment the prompt shows is never echoed.
        set_echo(false);
        say("Password: ");
        auto secret = read_line(clock, kPromptTimeout);
        set_echo(true);
        say("\n");
        if (!secret) return false;
        if (*name == user && same_secret(*secret, password)) {
            who = *name;
            return true;
        }
        timespec pause = clock.real_until(clock.now() + kFailPause);
        ::nanosleep(&pause, nullptr);
        say("Login incorrect\n");
    }
    return false;
}

// A terminal type as typed, or vt100 for none or a strange one.
std::string terminal_type(const std::optional<std::string>& answer) {
    if (!answer || answer->empty() || answer->size() > 32) return "vt100";
    for (char c : *answer)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return "vt100";
    return *answer;
}

}  // namespace

// Logs the caller on and starts the shell.
int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        say(std::strcmp(argv[1], "--help") == 0
                ? "usage: linesim-login --sandbox DIR   (USER:PASSWORD on descriptor 3)\n"
                  "The shell account linesim runs on each call's terminal.\n"
                : "linesim-login " MORVANE_SYSTEM_VERSION "\n");
        return 0;
    }
    std::string sandbox;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--sandbox") == 0) sandbox = argv[++i];
    std::string user, password;
    if (sandbox.empty() || !read_account(user, password)) {
        say("linesim-login: no account or sandbox given\n");
        return 2;
    }
    linesim::ProgramClock clock(linesim::time_scale_from_env());

    say("\nlinesim shell account\n\n");
    std::string who;
    if (!log_on(clock, user, password, who)) return 1;
    say("Last login: never\n");
    say("Terminal type? [vt100] ");
    std::string term = terminal_type(read_line(clock, kTermTimeout));
    say("\n");

    if (::chdir(sandbox.c_str()) != 0) {
        say("No directory " + sandbox + "!\n");
        return 1;
    }
    std::string bash = linesim::find_program("bash");
    std::vector<std::string> env = {
        "HOME=" + sandbox,
        "PATH=" + sandbox + "/bin",
        "USER=" + who,
        "LOGNAME=" + who,
        "SHELL=" + (bash.empty() ? std::string("/bin/sh") : bash),
        "TERM=" + term,
        "PS1=$ ",
        "LANG=C",
        "HISTFILE=",
    };
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (!bash.empty()) {
        char* args[] = {const_cast<char*>("bash"), const_cast<char*>("--noprofile"), const_cast<char*>("--norc"),
                        const_cast<char*>("-i"), nullptr};
        ::execve(bash.c_str(), args, envp.data());
    }
    char* args[] = {const_cast<char*>("sh"), const_cast<char*>("-i"), nullptr};
    ::execve("/bin/sh", args, envp.data());
    say("linesim-login: cannot run a shell\n");
    return 1;
}
