// The built-in modem of a telnet line: command mode with its AT commands
// and result texts, dialling as a telnet connection, the "+++" escape with
// its guard time, and the loan of the connection to a child program
// through a relay that keeps telnet's encoding out of the child's way.
#include "morvane/kit/telnet_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "morvane/kit/line.h"
#include "morvane/kit/relay_loan.h"
#include "morvane/kit/telnet_codec.h"

namespace morvane {

namespace {

constexpr std::size_t kMaxCommandLine = 255;
constexpr std::size_t kOutLimit = 64 * 1024;  // encoded bytes held for the socket
constexpr std::size_t kReadChunk = 64 * 1024;

// The telnet codec as the relay of a loan uses it.
class TelnetRelayCodec final : public RelayCodec {
public:
    explicit TelnetRelayCodec(const TelnetCodec& codec) : codec_(codec) {}
    void decode(const std::uint8_t* in, std::size_t n, std::string* data, std::string* replies) override {
        codec_.decode(in, n, data, replies);
    }
    void encode(const std::uint8_t* in, std::size_t n, std::string* out) override { codec_.encode(in, n, out); }

private:
    TelnetCodec codec_;
};

class TelnetModemLine final : public Line {
public:
    TelnetModemLine(std::string target, TelnetModemTiming timing)
        : target_(std::move(target)), timing_(timing), notify_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TelnetModemLine() override { take_back(); }

    bool ok() const { return static_cast<bool>(notify_); }

    ssize_t read(void* buf, std::size_t n) override {
        advance();
        if (mode_ == Mode::Online) pull();
        std::size_t got = 0;
        auto* out = static_cast<char*>(buf);
        for (std::string* q : {&local_, &in_}) {
            std::size_t take = std::min(n - got, q->size());
            std::memcpy(out + got, q->data(), take);
            q->erase(0, take);
            got += take;
        }
        settle_notify();
        return static_cast<ssize_t>(got);
    }

    ssize_t write(const void* buf, std::size_t n) override {
        advance();
        const auto* p = static_cast<const std::uint8_t*>(buf);
        std::size_t i = 0;
        while (i < n) {
            if (mode_ == Mode::Online) {
                std::size_t took = online_bytes(p + i, n - i);
                if (took == 0) break;
                i += took;
            } else {
                command_byte(p[i++]);
            }
        }
        settle_notify();
        return static_cast<ssize_t>(i);
    }

    int fd() const override { return notify_.get(); }
    bool hung_up() const override { return !notify_; }

    bool carrier() override {
        advance();
        if (mode_ == Mode::Online) pull();
        settle_notify();
        return in_call();
    }

    void set_dtr(bool on) override {
        if (!on && in_call()) {
            end_call();
            result("NO CARRIER");
            settle_notify();
        }
    }

    bool needs_carrier_sampling() const override { return pluses_ > 0; }

    bool eight_bit_clean() const override { return codec_.server_takes_binary(); }

    int poll_fd(short* events) const override {
        if (!local_.empty() || !in_.empty()) {
            *events = POLLIN;
            return notify_.get();
        }
        if (mode_ == Mode::Dialling) {
            *events = POLLOUT;
            return sock_.get();
        }
        if (mode_ == Mode::Online) {
            if (!out_.empty()) *events |= POLLOUT;
            return sock_.get();
        }
        return notify_.get();
    }

    int lend() override;
    void take_back() override;

private:
    enum class Mode { Command, Dialling, Online, OnlineCommand };

    bool in_call() const { return mode_ == Mode::Online || mode_ == Mode::OnlineCommand; }
    static pc::Millis now() { return pc::clock().now(); }

    // Keeps the notify descriptor readable exactly while bytes wait here.
    void settle_notify() {
        bool waiting = !local_.empty() || !in_.empty();
        if (waiting == signalled_) return;
        std::uint64_t v = 1;
        if (waiting) {
            if (::write(notify_.get(), &v, sizeof v) == static_cast<ssize_t>(sizeof v)) signalled_ = true;
        } else {
            if (::read(notify_.get(), &v, sizeof v) >= 0 || errno == EAGAIN) signalled_ = false;
        }
    }

    // Whatever time has settled: a dial's outcome, an escape's guard.
    void advance() {
        if (mode_ == Mode::Dialling) check_dial();
        if (pluses_ > 0 && now() - last_plus_ >= timing_.guard) {
            if (pluses_ == 3) {
                pluses_ = 0;
                mode_ = Mode::OnlineCommand;
                prefix_ = 0;
                line_.clear();
                result("OK");
            } else {
                flush_pluses();
            }
        }
    }

    void result(const char* text) {
        local_ += "\r\n";
        local_ += text;
        local_ += "\r\n";
    }

    // Reads what the connection has, into the data for the program.
    void pull() {
        if (!send_some(sock_.get(), &out_)) {
            lost_call();
            return;
        }
        if (in_.size() >= kReadChunk) return;
        char buf[kReadChunk];
        ssize_t r = ::recv(sock_.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            lost_call();
            return;
        }
        if (r < 0) return;
        std::string replies;
        codec_.decode(reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(r), &in_, &replies);
        if (out_.size() + replies.size() <= kOutLimit) out_ += replies;
        if (!send_some(sock_.get(), &out_)) lost_call();
    }

    // The far end closed the connection.
    void lost_call() {
        end_call();
        result("NO CARRIER");
    }

    void end_call() {
        sock_.reset();
        out_.clear();
        pluses_ = 0;
        mode_ = Mode::Command;
        codec_ = TelnetCodec();
    }

    // Takes data bytes while online: the "+++" escape at the start of a
    // burst after the guard's silence, the rest encoded for the socket.
    // Returns how many were taken (0: the socket's queue is full).
    std::size_t online_bytes(const std::uint8_t* p, std::size_t n) {
        pc::Millis t = now();
        std::size_t i = 0;
        if (pluses_ == 0 && t - last_data_ >= timing_.guard && p[0] == '+') {
            last_plus_ = t;
            while (i < n && pluses_ < 3 && p[i] == '+') {
                ++pluses_;
                ++i;
            }
            if (i == n) return i;
        } else if (pluses_ > 0 && pluses_ < 3 && t - last_plus_ < timing_.guard) {
            last_plus_ = t;
            while (i < n && pluses_ < 3 && p[i] == '+') {
                ++pluses_;
                ++i;
            }
            if (i == n) return i;
        }
        flush_pluses();
        last_data_ = t;
        if (out_.size() >= kOutLimit) {
            if (!send_some(sock_.get(), &out_)) lost_call();
            if (out_.size() >= kOutLimit) return i;
        }
        std::size_t take = std::min(n - i, (kOutLimit - out_.size()) / 2 + 1);
        codec_.encode(p + i, take, &out_);
        if (!send_some(sock_.get(), &out_)) lost_call();
        return i + take;
    }

    // Pluses that made no escape were data after all.
    void flush_pluses() {
        if (pluses_ > 0 && mode_ == Mode::Online) {
            std::uint8_t plus[3] = {'+', '+', '+'};
            codec_.encode(plus, static_cast<std::size_t>(pluses_), &out_);
            last_data_ = now();
        }
        pluses_ = 0;
    }

    void command_byte(std::uint8_t c) {
        if (mode_ == Mode::Dialling) {
            // Any key abandons a dial.
            end_call();
            result("NO CARRIER");
            return;
        }
        if (echo_) local_.push_back(static_cast<char>(c));
        int u = std::toupper(c);
        if (prefix_ < 2) {
            if (u == 'A') {
                prefix_ = 1;
                line_.assign(1, static_cast<char>(c));
            } else if (u == 'T' && prefix_ == 1) {
                prefix_ = 2;
                line_.push_back(static_cast<char>(c));
            } else prefix_ = 0;
            return;
        }
        if (c == '\r') {
            prefix_ = 0;
            run_command(std::exchange(line_, {}));
        } else if (c == '\b' || c == 0x7f) {
            if (line_.size() > 2) line_.pop_back();
        } else if (c != '\n' && line_.size() <= kMaxCommandLine) {
            line_.push_back(static_cast<char>(c));
        }
    }

    void run_command(const std::string& line) {
        if (line.size() > kMaxCommandLine) {
            result("ERROR");
            return;
        }
        const char* answer = execute(std::string_view(line).substr(2));
        if (answer) result(answer);
    }

    // Carries out the commands after "AT"; the result text to show, or
    // null when the command shows its own (a dial).
    const char* execute(std::string_view cmds) {
        std::size_t i = 0;
        auto number = [&] {
            while (i < cmds.size() && std::isdigit(static_cast<unsigned char>(cmds[i]))) ++i;
        };
        auto value = [&](int fallback) {
            if (i >= cmds.size() || !std::isdigit(static_cast<unsigned char>(cmds[i]))) return fallback;
            int v = 0;
            while (i < cmds.size() && std::isdigit(static_cast<unsigned char>(cmds[i])))
                v = std::min(v * 10 + (cmds[i++] - '0'), 999);
            return v;
        };
        while (i < cmds.size()) {
            int c = std::toupper(static_cast<unsigned char>(cmds[i++]));
            switch (c) {
            case ' ': break;
            case 'D': {
                std::string_view rest = cmds.substr(i);
                while (!rest.empty() &&
                       (rest.front() == ' ' || std::toupper(static_cast<unsigned char>(rest.front())) == 'T' ||
                        std::toupper(static_cast<unsigned char>(rest.front())) == 'P'))
                    rest.remove_prefix(1);
                while (!rest.empty() && (rest.back() == ' ' || rest.back() == ';')) rest.remove_suffix(1);
                if (in_call() || rest.empty()) return "ERROR";
                return dial(std::string(rest));
            }
            case 'O':
                number();
                if (mode_ != Mode::OnlineCommand) return "NO CARRIER";
                mode_ = Mode::Online;
                last_data_ = now();
                return "CONNECT 19200";
            case 'H':
                if (value(0) == 0 && in_call()) end_call();
                break;
            case 'Z':
                number();
                echo_ = true;
                if (in_call()) end_call();
                break;
            case 'E': echo_ = value(0) != 0; break;
            case 'A': number(); return "NO CARRIER";
            case 'S':
                number();
                if (i < cmds.size() && cmds[i] == '=') {
                    ++i;
                    number();
                } else if (i < cmds.size() && cmds[i] == '?') {
                    ++i;
                } else return "ERROR";
                break;
            case '&':
            case '\\':
            case '%':
                if (i >= cmds.size() || !std::isalpha(static_cast<unsigned char>(cmds[i]))) return "ERROR";
                ++i;
                number();
                break;
            default:
                if (!std::isalpha(c)) return "ERROR";
                number();
                break;
            }
        }
        return "OK";
    }

    // Starts a connection to the number (host:port) or the line's target.
    const char* dial(const std::string& number) {
        std::string host, port;
        const std::string& where = number.find(':') != std::string::npos ? number : target_;
        if (!split_host_port(where, &host, &port)) return "NO CARRIER";
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list) return "NO CARRIER";
        UniqueFd s(::socket(list->ai_family, list->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, list->ai_protocol));
        // A server's urgent data (the IAC before a data mark, which
        // telnetd sends after a flush) stays in the stream, where the
        // codec takes IAC DM as the command it is; out of band, the IAC
        // would be lost and the DM (0xF2) left in the data.
        int one = 1;
        if (s) ::setsockopt(s.get(), SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
        int rc = s ? ::connect(s.get(), list->ai_addr, list->ai_addrlen) : -1;
        int err = errno;
        ::freeaddrinfo(list);
        if (!s) return "NO CARRIER";
        if (rc != 0 && err != EINPROGRESS) return err == ECONNREFUSED ? "BUSY" : "NO CARRIER";
        sock_ = std::move(s);
        mode_ = Mode::Dialling;
        dial_started_ = now();
        if (rc == 0) check_dial();
        return nullptr;
    }

    // Looks whether the connection of a dial is made, refused or overdue.
    void check_dial() {
        pollfd p{sock_.get(), POLLOUT, 0};
        int n = ::poll(&p, 1, 0);
        if (n <= 0) {
            if (now() - dial_started_ >= timing_.connect_limit) {
                end_call();
                result("NO CARRIER");
            }
            return;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(sock_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = EIO;
        if (err != 0) {
            end_call();
            result(err == ECONNREFUSED ? "BUSY" : "NO CARRIER");
            return;
        }
        int one = 1;
        ::setsockopt(sock_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        mode_ = Mode::Online;
        last_data_ = now();
        out_ = codec_.opening_offers();
        result("CONNECT 19200");
        if (!send_some(sock_.get(), &out_)) lost_call();
    }

    std::string target_;
    TelnetModemTiming timing_;
    UniqueFd notify_;  // readable while bytes wait in local_ or in_
    bool signalled_ = false;
    UniqueFd sock_;  // the telnet connection of a call
    TelnetCodec codec_;
    Mode mode_ = Mode::Command;
    std::string local_;  // the modem's own texts for the program
    std::string in_;     // data of the connection, decoded
    std::string out_;    // encoded bytes for the connection
    std::string line_;   // the command line being typed
    int prefix_ = 0;     // 0, "A" seen, "AT" seen
    bool echo_ = true;
    int pluses_ = 0;  // pluses held back as a possible escape
    pc::Millis last_plus_ = 0;
    pc::Millis last_data_ = -1000000;
    pc::Millis dial_started_ = 0;
    RelayLoan loan_;  // the loan to a child program
};

int TelnetModemLine::lend() {
    take_back();
    // What the program has not read yet goes to the child first.
    std::string early = std::exchange(in_, {});
    send_some(sock_ ? sock_.get() : -1, &out_);
    TelnetRelayCodec codec(codec_);
    const int fd = loan_.lend(mode_ == Mode::Online ? sock_.get() : -1, early, codec);
    settle_notify();
    return fd;
}

void TelnetModemLine::take_back() {
    if (!loan_.active()) return;
    // Data the relay passed on that the child never read is the program's.
    const bool ended = loan_.take_back(&in_) == RelayEnd::ConnectionEnded;
    if (ended && in_call()) lost_call();
    settle_notify();
}

}  // namespace

std::unique_ptr<Line> open_telnet_line(const std::string& target, int* error, TelnetModemTiming timing) {
    int dummy = 0;
    if (!error) error = &dummy;
    std::string host, port;
    if (!target.empty() && !split_host_port(target, &host, &port)) {
        *error = LineConnectFailed;
        return nullptr;
    }
    auto line = std::make_unique<TelnetModemLine>(target, timing);
    if (!line->ok()) {
        *error = LineOpenFailed;
        return nullptr;
    }
    *error = LineOk;
    return line;
}

}  // namespace morvane
