// dsz: receives ZMODEM transfers for MORVANE. The line is standard input
// and output; lrzsz's rz runs on a pipe each way and dsz carries the bytes
// between it and the line (relay.h).
//
// The sender is not trusted, and dsz does not leave its safety to rz:
// - every file offer the sender makes is read in the relay before rz has
//   the last byte of it (offer_scanner.h); a name the rules refuse
//   (file_rules.h: a path, a hidden or own name, control characters, or
//   not the one file asked for) cancels the session, rz and the sender
//   both told, with status 3; so does a request to run a command;
// - rz writes into a private directory, and each file it finishes is
//   moved into the download directory with the user's own mode, never
//   replacing an entry and never through a symbolic link (delivery.h);
// - a session that brings no file, or a file shorter than announced, ends
//   with status 4; a sender silent for MORVANE_ZMODEM_SILENCE seconds
//   (default 60) is cancelled with status 5, a session still going after
//   MORVANE_ZMODEM_LIMIT seconds (default 14400: a sender that never
//   stops) with status 6; SIGTERM or SIGHUP ends rz at once, tells the
//   sender, and dsz leaves with 128 + the signal; rz that fails where
//   the disk has no room for the file gives status 7;
// - private directories that killed runs left are removed at the start.
// - rz runs confined by the kernel (Landlock, confine.h) to writing in
//   that private directory; its messages reach the terminal through dsz,
//   escaped, since the names in them are the sender's.
// rz still runs restricted (-R and ZMODEM_RESTRICTED), and -E keeps an
// existing file, as a further wall. `dsz --confine DIR -- COMMAND` runs a
// receiver command of the user's confined to writing in DIR.
//
// Otherwise dsz exits with rz's status (128 + the signal if one ended
// it); 2 when the arguments or the directory are wrong. When rz fails,
// the sender is told to stop, so it does not go on offering the transfer
// to a line nobody reads.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dsz/confine.h"
#include "tools/dsz/delivery.h"
#include "tools/dsz/dsz_args.h"
#include "tools/dsz/file_rules.h"
#include "tools/dsz/relay.h"
#include "system_version.h"

namespace {

// dsz's own exit statuses.
constexpr int kBadRequest = 2, kRefused = 3, kIncomplete = 4, kSilent = 5, kOverTime = 6, kDiskFull = 7;

// A setting in real seconds (a fraction allowed), in milliseconds.
struct SecondsSetting {
    const char* name;
    double fallback, low, high;
};
// The sender's silence that ends a session: 60 s by default.
constexpr SecondsSetting kSilence = {"MORVANE_ZMODEM_SILENCE", 60, 0.1, 86400};
// A whole session's time: four hours by default, some 30 MB at 19200 bps.
constexpr SecondsSetting kLimit = {"MORVANE_ZMODEM_LIMIT", 14400, 1, 604800};

// The setting's value; its default, said once, when it is not a number
// in its range.
std::int64_t setting_ms(const SecondsSetting& setting) {
    const char* text = std::getenv(setting.name);
    double seconds = setting.fallback;
    if (text && *text) {
        char* end = nullptr;
        seconds = std::strtod(text, &end);
        if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds < setting.low || seconds > setting.high) {
            std::fprintf(stderr, "dsz: %s=\"%s\" is not a number of seconds from %g to %g; %g is used\n", setting.name,
                         dsz::shown(text).c_str(), setting.low, setting.high, setting.fallback);
            seconds = setting.fallback;
        }
    }
    return static_cast<std::int64_t>(seconds * 1000);
}

// True when the kernel can confine the receiver; says once that it
// cannot, and that dsz's own checks are then all there is.
bool can_confine() {
    if (dsz::landlock_abi() > 0) return true;
    std::fprintf(stderr,
                 "\r\ndsz: this kernel has no Landlock: the receiver is not confined by the kernel, only by dsz's "
                 "own checks\r\n");
    return false;
}

// The status of a session rz ended itself: rz's own when it failed, else
// kIncomplete when no file arrived whole.
int session_status(int rz_status, const dsz::Delivery& delivery) {
    if (rz_status != 0) return rz_status;
    if (delivery.cut_short()) return kIncomplete;
    if (delivery.delivered().empty()) {
        std::fprintf(stderr, "\r\ndsz: no file arrived\r\n");
        return kIncomplete;
    }
    return 0;
}

// Runs rz on its own pipes in the private directory, relaying the line
// to it; the session's status.
int receive(const dsz::FileRules& rules, dsz::Delivery& delivery) {
    dsz::Relay::Settings settings;
    settings.rz = dsz::find_program("rz");
    if (settings.rz.empty()) {
        std::fprintf(stderr, "dsz: cannot run rz (apt-get install lrzsz): no rz along PATH\n");
        return kBadRequest;
    }
    settings.confined = can_confine();
    settings.silence_ms = setting_ms(kSilence);
    settings.limit_ms = setting_ms(kLimit);
    dsz::Relay relay;
    const dsz::Outcome outcome = relay.run(settings, rules, delivery);
    if (!outcome.started) return kBadRequest;
    using Stop = dsz::Outcome::Stop;
    int status = 0;
    switch (outcome.stop) {
    case Stop::kNone: {
        // rz's own status says nothing of a full disk: the file it failed
        // on is measured against the room left before its part goes.
        const bool full = outcome.rz_status != 0 && delivery.out_of_room();
        // A sender busy with its own time-out answers within six seconds.
        if (outcome.rz_status != 0 && !outcome.sender_aborted) relay.cancel_sender(6000);
        delivery.settle(true, outcome.rz_status == 0);
        status = full ? kDiskFull : session_status(outcome.rz_status, delivery);
        if (full) std::fprintf(stderr, "\r\ndsz: the disk has no room for the file\r\n");
        break;
    }
    case Stop::kOfferRefused:
        // sz may have cleared its input as the abort came: it offers again.
        relay.cancel_sender(6000);
        status = kRefused;
        break;
    case Stop::kSenderSilent:
        relay.cancel_sender(0);
        status = kSilent;
        break;
    case Stop::kOverTime:
        relay.cancel_sender(0);
        status = kOverTime;
        break;
    case Stop::kSignal:
        std::fprintf(stderr, "\r\ndsz: ended by signal %d; the transfer is cancelled\r\n", outcome.signal);
        relay.cancel_sender(0);
        status = 128 + outcome.signal;
        break;
    }
    if (outcome.stop != Stop::kNone) delivery.settle(true, false);
    for (const std::string& problem : delivery.problems()) std::fprintf(stderr, "\r\ndsz: %s\r\n", problem.c_str());
    return status;
}

// dsz --confine DIR -- COMMAND...: runs COMMAND confined by the kernel
// to writing in DIR (MORVANE starts a receiver command of the user's so).
int run_confined(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "dsz: usage: dsz --confine DIRECTORY -- COMMAND [ARGUMENT...]\n");
        return kBadRequest;
    }
    if (can_confine()) {
        std::string error = dsz::confine(dsz::receiver_confinement("", {argv[2]}));
        if (!error.empty()) {
            std::fprintf(stderr, "dsz: %s is not started: %s\n", argv[4], error.c_str());
            return kBadRequest;
        }
    }
    ::execvp(argv[4], argv + 4);
    std::fprintf(stderr, "dsz: cannot run %s: %s\n", argv[4], std::strerror(errno));
    return kBadRequest;
}

}  // namespace

// Checks the arguments and the directory, then receives.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--confine") == 0) return run_confined(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(dsz::usage_text(), stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("dsz " MORVANE_SYSTEM_VERSION);
        return 0;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto request = dsz::parse_args(args, error);
    if (!request) {
        std::fprintf(stderr, "dsz: %s\n%s", error.c_str(), dsz::usage_text());
        return kBadRequest;
    }
    std::string dir = request->directory.empty() ? "." : dsz::linux_path(request->directory);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "dsz: download directory %s does not exist\n", request->directory.c_str());
        return kBadRequest;
    }
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "dsz: cannot enter %s: %s\n", request->directory.c_str(), std::strerror(errno));
        return kBadRequest;
    }
    const dsz::FileRules rules = dsz::FileRules::from_environment();
    auto delivery = dsz::Delivery::open(".", rules, error);
    if (!delivery) {
        std::fprintf(stderr, "dsz: cannot receive into %s: %s\n",
                     request->directory.empty() ? "the current directory" : request->directory.c_str(), error.c_str());
        return kBadRequest;
    }
    // Restricted twice over: the environment and -R. -E keeps an existing
    // file and receives the new one under another name; never -y.
    ::setenv("ZMODEM_RESTRICTED", "1", 1);
    return receive(rules, *delivery);
}
