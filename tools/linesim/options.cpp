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
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value < 0 || value > 3600) return false;
    out = value;
    return true;
}

// Reads USER:PASSWORD from the first line of `path`.
bool read_account_file(const std::string& path, std::string& out) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out = line;
    return true;
}

}  // namespace

const char* usage_text() {
    return "usage: linesim --link PATH [--dial FILE] [--host CMD] [--account USER:PASSWORD]\n"
           "               [--account-file FILE] [--sandbox DIR] [--ftp-port N] [--ftp-client CMD]\n"
           "               [--log FILE] [--dial-delay SECONDS] [--guard SECONDS]\n"
           "               [--netns] [--hosts FILE] [--bind SRC:DEST] [--mail-dir DIR]\n"
           "               [--daemon CMD] [--await-port N]\n"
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
           "Times follow MORVANE_TIME_SCALE (real seconds per program second).\n";
}

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
    Options opts;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            opts.help = true;
            return opts;
        }
        if (arg == "--netns") {
            opts.netns.enabled = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = "missing value after " + std::string(arg);
            return std::nullopt;
        }
        const char* value = argv[++i];
        if (arg == "--link") {
            opts.link = value;
        } else if (arg == "--dial") {
            opts.dial_file = value;
        } else if (arg == "--host") {
            opts.host = value;
        } else if (arg == "--account") {
            opts.account = value;
        } else if (arg == "--account-file") {
            if (!read_account_file(value, opts.account)) {
                error = "cannot read the account from " + std::string(value);
                return std::nullopt;
            }
        } else if (arg == "--sandbox") {
            opts.sandbox = value;
        } else if (arg == "--ftp-port") {
            char* end = nullptr;
            long port = std::strtol(value, &end, 10);
            if (end == value || *end != '\0' || port < 1 || port > 65535) {
                error = "bad --ftp-port " + std::string(value);
                return std::nullopt;
            }
            opts.ftp_port = static_cast<int>(port);
        } else if (arg == "--ftp-client") {
            if (std::strspn(value, " ") == std::strlen(value)) {
                error = "empty --ftp-client";
                return std::nullopt;
            }
            opts.ftp_client = value;
        } else if (arg == "--hosts") {
            opts.netns.hosts_file = value;
            opts.netns.enabled = true;
        } else if (arg == "--bind") {
            opts.netns.binds.emplace_back(value);
            opts.netns.enabled = true;
        } else if (arg == "--mail-dir") {
            opts.netns.mail_dir = value;
            opts.netns.enabled = true;
        } else if (arg == "--daemon") {
            opts.netns.daemons.emplace_back(value);
            opts.netns.enabled = true;
        } else if (arg == "--await-port") {
            char* end = nullptr;
            long port = std::strtol(value, &end, 10);
            if (end == value || *end != '\0' || port < 1 || port > 65535) {
                error = "bad --await-port " + std::string(value);
                return std::nullopt;
            }
            opts.netns.await_ports.push_back(static_cast<int>(port));
            opts.netns.enabled = true;
        } else if (arg == "--log") {
            opts.log_file = value;
        } else if (arg == "--dial-delay") {
            if (!parse_seconds(value, opts.dial_delay)) {
                error = "bad --dial-delay " + std::string(value);
                return std::nullopt;
            }
        } else if (arg == "--guard") {
            if (!parse_seconds(value, opts.guard) || opts.guard == 0) {
                error = "bad --guard " + std::string(value);
                return std::nullopt;
            }
        } else {
            error = "unknown option " + std::string(arg);
            return std::nullopt;
        }
    }
    if (opts.link.empty()) {
        error = "--link PATH is required";
        return std::nullopt;
    }
    if (opts.host.empty()) {
        if (opts.sandbox.empty()) {
            error = "the shell account needs --sandbox DIR (or give --host CMD)";
            return std::nullopt;
        }
        auto colon = opts.account.find(':');
        if (colon == std::string::npos || colon == 0) {
            error = "--account must be USER:PASSWORD";
            return std::nullopt;
        }
    }
    return opts;
}

}  // namespace linesim
