// linesim: a Hayes modem at the far end of a pseudo-terminal, for tests
// and the demo. See options.cpp for the command line.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "tools/linesim/dial_table.h"
#include "tools/linesim/netns.h"
#include "tools/linesim/options.h"
#include "tools/linesim/sandbox.h"
#include "tools/linesim/simulator.h"
#include "system_version.h"

extern char** environ;

namespace {

constexpr int kDaemonStartMs = 20000;  // real ms for the daemons' ports to open

// The directory holding this executable (for linesim-login beside it).
std::string own_directory() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string dir(path, static_cast<std::size_t>(n));
    auto slash = dir.rfind('/');
    return slash == std::string::npos ? "." : dir.substr(0, slash);
}

// The far end of each call: the --host command, or the shell account.
// `own_dir` is where linesim-login is (own_directory(), read before the
// namespace: in a mount namespace of its own the link /proc/self/exe still
// names the file as the mounts outside see it, which under a chroot is not
// a path inside).
linesim::HostSetup host_setup(const linesim::Options& opts, const std::string& own_dir, double scale) {
    linesim::HostSetup setup;
    if (!opts.host.empty()) {
        setup.command.argv = {"/bin/sh", "-c", opts.host};
        for (char** e = environ; *e; ++e) setup.command.env.emplace_back(*e);
        return setup;
    }
    setup.command.argv = {own_dir + "/linesim-login", "--sandbox", opts.sandbox};
    char text[64];
    std::snprintf(text, sizeof text, "MORVANE_TIME_SCALE=%.17g", scale);
    setup.command.env = {text, "PATH=/usr/bin:/bin"};
    setup.command.secret = opts.account;
    return setup;
}

}  // namespace

// Parses the options, prepares the far end and runs the modem.
int main(int argc, char** argv) {
    std::string error;
    auto opts = linesim::parse_options(argc, argv, error);
    if (!opts) {
        std::fprintf(stderr, "linesim: %s\n%s", error.c_str(), linesim::usage_text());
        return 2;
    }
    if (opts->version) {
        std::puts("linesim " MORVANE_SYSTEM_VERSION);
        return 0;
    }
    if (opts->help) {
        std::fputs(linesim::usage_text(), stdout);
        return 0;
    }
    linesim::DialTable table;
    if (!opts->dial_file.empty()) {
        auto loaded = linesim::DialTable::load(opts->dial_file, error);
        if (!loaded) {
            std::fprintf(stderr, "linesim: %s\n", error.c_str());
            return 2;
        }
        table = std::move(*loaded);
    }
    const std::string own_dir = own_directory();
    // The namespace comes first: the account, its files and its daemons
    // all live in it.
    if (opts->netns.enabled && !linesim::enter_namespace(opts->netns, error)) {
        std::fprintf(stderr, "linesim: %s\n", error.c_str());
        return 2;
    }
    if (opts->host.empty() && !linesim::prepare_sandbox(opts->sandbox, opts->ftp_port, error, opts->ftp_client)) {
        std::fprintf(stderr, "linesim: %s\n", error.c_str());
        return 1;
    }
    double scale = linesim::time_scale_from_env();
    // Declared before the simulator, so that they outlive its calls.
    linesim::Daemons daemons;
    if (!daemons.start(opts->netns.daemons, opts->netns.await_ports, kDaemonStartMs, error)) {
        std::fprintf(stderr, "linesim: %s\n", error.c_str());
        return 1;
    }

    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    linesim::UniqueFd sigfd(signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!sigfd) {
        std::perror("linesim: signalfd");
        return 1;
    }
    linesim::Simulator sim(*opts, std::move(table), host_setup(*opts, own_dir, scale), scale, std::move(sigfd));
    return sim.run();
}
