// The shell account's own little Internet: a network and mount namespace
// that linesim enters before it starts anything, with only a loopback
// interface, an /etc/hosts (and an empty name-server list) of the caller's
// own, files of the caller's bound over system paths, the account's mail
// handed to the real MTA (exim4) with a configuration that delivers every
// letter into one mailbox file of the caller's, and daemons started inside on loopback
// ports. Nothing started there can reach or change the machine's own
// network, and the machine's files are only ever covered, never written.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace linesim {

struct NamespaceSetup {
    bool enabled = false;              // --netns (implied by every option below)
    std::string hosts_file;            // --hosts FILE: becomes /etc/hosts
    std::vector<std::string> binds;    // --bind SRC:DEST, bound in this order
    std::string mail_dir;              // --mail-dir DIR: the MTA's home, mailbox DIR/mailboxes/mbox
    std::vector<std::string> daemons;  // --daemon CMD, run by /bin/sh -c
    std::vector<int> await_ports;      // --await-port N: loopback TCP ports to wait for
    std::string peers;                 // --peers DIR: unpacked packages laid over /usr, /etc, /var
};

// Enters a new network and mount namespace and lays it out as `setup`
// says: loopback up, mounts private, the unpacked peers, hosts file,
// resolver, binds, the MTA's configuration. With `peers`, /usr, /etc and
// /var are overlays inside: the machine's own directory, the tree's above
// it (so each daemon finds its files where its package put them, and the
// tree's copy wins over one the machine may have), and a layer in memory
// on top, where a missing mount point is made and whatever the namespace
// writes there stays. Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN).
// False with `error` set on failure.
bool enter_namespace(const NamespaceSetup& setup, std::string& error);

// The exim4 configuration that delivers every letter for any address into
// /var/mail/mbox as the user `uid`/`gid`, with exim4's own spool and log
// places (all of them covered by the caller's directories in the namespace).
std::string mta_configuration(uid_t uid, gid_t gid);

// The daemons of the namespace: started in their own process groups, each
// killed when linesim ends (also when it is killed outright: they carry a
// parent-death signal), and every process still left in the namespace is
// killed at the end.
class Daemons {
public:
    Daemons() = default;
    ~Daemons();
    Daemons(const Daemons&) = delete;
    Daemons& operator=(const Daemons&) = delete;

    // Starts each command; then waits (real time, at most `timeout_ms`)
    // until every port in `ports` is listening on loopback. False with
    // `error` set when a daemon cannot be started or a port stays shut.
    bool start(const std::vector<std::string>& commands, const std::vector<int>& ports, int timeout_ms,
               std::string& error);
    // Stops the daemons and everything else left in this network namespace.
    void stop();

private:
    std::vector<pid_t> pids_;
    bool stopped_ = true;
};

// True when a TCP socket listens on `port` in this network namespace.
bool port_listening(int port);

// Sends `sig` to every process, other than this one, whose network
// namespace is the one of this process; returns how many were signalled.
// Unless enter_namespace has moved this process into a namespace of its
// own, it does nothing and returns 0.
int signal_namespace_members(int sig);

}  // namespace linesim
