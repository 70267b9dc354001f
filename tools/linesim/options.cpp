/*
 * Turns argv into an Options value in one pass from left to right. --help, --version and --netns
 * are handled in the loop itself; other names are looked up in kValueOptions, whose entry's
 * function checks the value and writes it straight into Options. Rules that span several options
 * wait for check_options after the last argument, so they hold whatever order the options came in.
 * A refusal stops the parse with `error` set, and the half-filled Options is dropped.
 */
#include "tools/linesim/options.h"

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace linesim {

namespace {

// Parses a non-negative number of seconds; false if malformed.
bool parse_seconds(const char* text, double& out) {
    // `end` tells a full parse from a partial one: it equals `text` when there was no number at
    // all, and points at the "s" in "0.7s". Both are refused.
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // strtod also accepts "inf" and "nan", and nan would slip through both comparisons, hence
    // isfinite. The range is 0 to 3600 inclusive; on refusal `out` keeps its earlier value.
    if (end == text || *end != '\0' || !std::isfinite(value) || value < 0 || value > 3600) return false;
    out = value;
    return true;
}

// Reads USER:PASSWORD from the first line of `path`.
bool read_account_file(const std::string& path, std::string& out) {
    // Only reading can fail here. The USER:PASSWORD form is left to check_options, so an empty
    // first line is accepted now and refused there when the shell account is used.
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    // getline strips only the newline, so a file with CRLF line ends would otherwise leave a
    // carriage return at the end of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out = line;
    return true;
}

}  // namespace

// One string literal with static storage, so the caller must not free it. It is not built from
// kValueOptions or from the defaults in Options: a new option or a changed default has to be
// entered here as well.
const char* usage_text() {
    return "usage: linesim --link PATH [--dial FILE] [--host CMD] [--account USER:PASSWORD]\n"
           "               [--account-file FILE] [--sandbox DIR] [--ftp-port N] [--ftp-client CMD]\n"
           "               [--log FILE] [--dial-delay SECONDS] [--guard SECONDS]\n"
           "               [--netns] [--hosts FILE] [--bind SRC:DEST] [--mail-dir DIR]\n"
           "               [--daemon CMD] [--await-port N] [--peers DIR]\n"
           "A Hayes modem on a pseudo-terminal whose slave is reachable at PATH.\n"
           "  --dial FILE        dial table: NUMBER = RESULT, RESULT, ... ('*' any number)\n"
           "  --host CMD         far end of a call, run by /bin/sh -c on its own terminal\n"
           "                     (default: the shell account)\n"
           "  --account U:P      the shell account's user and password (default guest:guest)\n"
           "  --account-file F   read U:P from the first line of F instead\n"
           "  --sandbox DIR      the shell account's home; its programs go in DIR/bin\n"
           "  --ftp-port N       the account's ftp reaches every site at 127.0.0.1:N\n"
           "  --ftp-client CMD   the client behind the account's ftp, with its options\n"
           "                     (default tnftp; also inetutils-ftp, \"ftp-ssl -z nossl\")\n"
           "  --log FILE         one line per modem event\n"
           "  --dial-delay S     program seconds from a dial to its result (default 8)\n"
           "  --guard S          escape guard time in program seconds (default 0.7)\n"
           "In a network and mount namespace of its own (root only; each option below\n"
           "implies --netns; --bind, --daemon and --await-port may be repeated):\n"
           "  --netns            only loopback, no name server, the account's mail goes nowhere\n"
           "  --hosts FILE       FILE is /etc/hosts inside\n"
           "  --bind SRC:DEST    SRC is bound over DEST inside\n"
           "  --mail-dir DIR     the account's mail is delivered by exim4 into DIR/mbox\n"
           "  --daemon CMD       started inside (by /bin/sh -c) before the line opens\n"
           "  --await-port N     the line opens once a TCP port N listens inside\n"
           "  --peers DIR        unpacked packages (scripts/peers.sh) laid over /usr, /etc, /var\n"
           "Times follow MORVANE_TIME_SCALE (real seconds per program second).\n"
           "  --help             this text        --version   the version\n";
}

namespace {

// Parses a TCP port number 1..65535; false if malformed.
bool parse_port(const char* text, int& out) {
    char* end = nullptr;
    long port = std::strtol(text, &end, 10);
    // A number too large for long comes back from strtol as LONG_MAX and falls to the upper bound.
    // Since 0 is refused too, an ftp_port of 0 can only mean that the option was not given.
    if (end == text || *end != '\0' || port < 1 || port > 65535) return false;
    out = static_cast<int>(port);
    return true;
}

// One option that takes a value: its name and what it does with the
// value; false (with `error` set) when the value is refused.
struct ValueOption {
    std::string_view name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; all they
    // change is reached through `opts` and `error`.
    bool (*apply)(Options& opts, const char* value, std::string& error);
};

// Refuses `value` of option `name` with the usual message.
bool refuse(std::string& error, std::string_view name, const char* value) {
    // The result is always false, which lets a table entry end in `parse(...) || refuse(...)` and
    // return the right answer in both cases.
    error = "bad " + std::string(name) + " " + value;
    return false;
}

// The options with a value, in the order the usage text lists them.
const ValueOption kValueOptions[] = {
    {"--link",
     [](Options& o, const char* v, std::string&) {
         // Plain assignment: when an option like this one is repeated, the last value wins.
         o.link = v;
         return true;
     }},
    {"--dial",
     [](Options& o, const char* v, std::string&) {
         o.dial_file = v;
         return true;
     }},
    {"--host",
     [](Options& o, const char* v, std::string&) {
         o.host = v;
         return true;
     }},
    {"--account",
     [](Options& o, const char* v, std::string&) {
         o.account = v;
         return true;
     }},
    {"--account-file",
     [](Options& o, const char* v, std::string& e) {
         // Writes the same field as --account, so of the two the one given later on the command
         // line counts.
         if (read_account_file(v, o.account)) return true;
         e = "cannot read the account from " + std::string(v);
         return false;
     }},
    {"--sandbox",
     [](Options& o, const char* v, std::string&) {
         o.sandbox = v;
         return true;
     }},
    {"--ftp-port",
     [](Options& o, const char* v, std::string& e) { return parse_port(v, o.ftp_port) || refuse(e, "--ftp-port", v); }},
    {"--ftp-client",
     [](Options& o, const char* v, std::string& e) {
         // True when the value consists of spaces alone: "" gives 0 == 0 and "  " gives 2 == 2.
         // The client's program name is later cut from the front of this string, so there has to
         // be one.
         if (std::strspn(v, " ") == std::strlen(v)) {
             e = "empty --ftp-client";
             return false;
         }
         o.ftp_client = v;
         return true;
     }},
    {"--log",
     [](Options& o, const char* v, std::string&) {
         o.log_file = v;
         return true;
     }},
    {"--dial-delay", [](Options& o, const char* v,
                        std::string& e) { return parse_seconds(v, o.dial_delay) || refuse(e, "--dial-delay", v); }},
    {"--guard", [](Options& o, const char* v,
                   std::string& e) { return (parse_seconds(v, o.guard) && o.guard != 0) || refuse(e, "--guard", v); }},
    // Each of these puts the account in a namespace of its own.
    {"--hosts",
     [](Options& o, const char* v, std::string&) {
         o.netns.hosts_file = v;
         o.netns.enabled = true;
         return true;
     }},
    {"--bind",
     [](Options& o, const char* v, std::string&) {
         // Appended, not assigned, because the binds are carried out in the order given. SRC:DEST
         // is stored whole; its form is not checked here.
         o.netns.binds.emplace_back(v);
         o.netns.enabled = true;
         return true;
     }},
    {"--mail-dir",
     [](Options& o, const char* v, std::string&) {
         o.netns.mail_dir = v;
         o.netns.enabled = true;
         return true;
     }},
    {"--daemon",
     [](Options& o, const char* v, std::string&) {
         o.netns.daemons.emplace_back(v);
         o.netns.enabled = true;
         return true;
     }},
    {"--peers",
     [](Options& o, const char* v, std::string&) {
         o.netns.peers = v;
         o.netns.enabled = true;
         return true;
     }},
    {"--await-port",
     [](Options& o, const char* v, std::string& e) {
         int port = 0;
         // The port is parsed into a local first, so a refused value neither joins the list nor
         // switches the namespace on.
         if (!parse_port(v, port)) return refuse(e, "--await-port", v);
         o.netns.await_ports.push_back(port);
         o.netns.enabled = true;
         return true;
     }},
};

// The option of that name that takes a value, or null.
const ValueOption* find_value_option(std::string_view name) {
    // Names must match in full: there are no abbreviations, and "--link=PATH" is an unknown option
    // because the value has to be the next argument.
    for (const ValueOption& option : kValueOptions)
        if (option.name == name) return &option;
    return nullptr;
}

// Checks what the options say together: a line, and a far end.
bool check_options(const Options& opts, std::string& error) {
    if (opts.link.empty()) {
        error = "--link PATH is required";
        return false;
    }
    // With a command at the far end the shell account is not used, so a missing sandbox or a
    // malformed account is no error.
    if (!opts.host.empty()) return true;
    if (opts.sandbox.empty()) {
        error = "the shell account needs --sandbox DIR (or give --host CMD)";
        return false;
    }
    auto colon = opts.account.find(':');
    // The user name must not be empty, but the password may be: "guest:" passes, ":guest" and
    // "guest" do not.
    if (colon == std::string::npos || colon == 0) {
        error = "--account must be USER:PASSWORD";
        return false;
    }
    return true;
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
    Options opts;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            opts.help = true;
            // Returns before check_options, so --help works without --link. The caller must
            // therefore look at `help` and `version` before relying on any other field. Arguments
            // after this one are not read, while a bad one before it has already failed the parse.
            return opts;
        }
        if (arg == "--version") {
            opts.version = true;
            return opts;
        }
        // Takes no value, so it cannot sit in the table, whose entries always consume the next
        // argument.
        if (arg == "--netns") {
            opts.netns.enabled = true;
            continue;
        }
        const ValueOption* option = find_value_option(arg);
        if (!option) {
            error = "unknown option " + std::string(arg);
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            error = "missing value after " + std::string(arg);
            return std::nullopt;
        }
        // The pre-increment steps over the value so that the loop does not read it as an option.
        // It is taken as it stands, even with leading dashes: "--log --help" logs to a file named
        // "--help".
        if (!option->apply(opts, argv[++i], error)) return std::nullopt;
    }
    if (!check_options(opts, error)) return std::nullopt;
    return opts;
}

}  // namespace linesim
