// One telnet session with the archie server, as a pure state machine:
// bytes from the client go in, the server's bytes come out. It speaks
// just enough of the telnet protocol to refuse every option the client
// offers, asks "login:", lets in the public user "archie" (or tells that
// archie is disabled), and then answers `servers`, `prog`/`find`,
// `set search`, `help` and `quit` from the index.
#pragma once

#include <string>
#include <string_view>

#include "tools/archied/index.h"

namespace archied {

struct SessionSettings {
    std::string host_name = "archie";  // shown in the banner
    bool disabled = false;             // answer every login with "is disabled"
};

class Session {
public:
    static constexpr std::size_t kLineLimit = 512;  // longer lines are cut there
    static constexpr int kLoginTries = 3;

    Session(const Index& index, SessionSettings settings);

    // The banner and the first "login:" prompt.
    std::string greeting() const;
    // Takes bytes from the client; returns what the server sends back.
    std::string feed(std::string_view bytes);
    // True once the server has ended the session (after quit, a refused or
    // disabled login); the caller then closes the connection.
    bool closed() const { return state_ == State::closed; }

private:
    enum class State { login, prompt, closed };
    enum class Telnet { data, iac, option, sub, sub_iac };

    // One complete line from the client.
    std::string line(const std::string& text);
    // A command at the "archie>" prompt.
    std::string command(const std::string& text);
    // The answer to a search for `word`.
    std::string search(const std::string& word) const;

    const Index& index_;
    SessionSettings settings_;
    State state_ = State::login;
    Telnet telnet_ = Telnet::data;
    unsigned char verb_ = 0;
    bool after_cr_ = false;
    std::string pending_;
    int tries_ = 0;
    SearchMode mode_ = SearchMode::sub;
    bool refused_[256] = {};
};

}  // namespace archied
