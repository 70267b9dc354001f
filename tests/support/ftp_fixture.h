// Tests that need an FTP site start a real FTP server on loopback with this
// fixture: anonymous log-ons as "ftp" or "anonymous" (any password),
// read-only, serving one directory. proftpd is the default; it, vsftpd
// and pure-ftpd are run from their packages unpacked into the build tree
// by scripts/peers.sh (support/peers.h): vsftpd and pure-ftpd as root,
// each in a mount namespace of its own where /etc/passwd names the
// anonymous user and /run is a scratch directory.
//
//     std::string root = testsupport::FtpServer::stage_archive(dir + "/site");
//     testsupport::FtpServer ftp({.root = root});   // waits until it answers
//     if (!ftp.available()) GTEST_SKIP() << ftp.skip_reason();
//     ASSERT_TRUE(ftp.started()) << ftp.diagnostics();
//     opts.ftp_port = ftp.port();        // the shell account's ftp goes here
//
// stage_archive copies tests/data/ftp-archive (laid out as /pub/msdos/...)
// and gives its files the dates listed in tests/data/ftp-archive.dates, so
// a listing sorted by time comes out the same on every machine. The
// destructor stops the server. freeze()/thaw() stop and continue every
// proftpd process, for a transfer that stalls half-way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

enum class FtpKind { proftpd, vsftpd, pureftpd };

// The server's name as tests print it ("proftpd", "vsftpd", "pure-ftpd").
const char* ftp_kind_name(FtpKind kind);

struct FtpOptions {
    std::string root;            // directory served as the site's "/"
    int max_clients = 32;        // anonymous sessions at once; more get "530 ..."
    int transfer_rate_kbps = 0;  // RETR limit in KiB/s; 0: unlimited
    FtpKind kind = FtpKind::proftpd;
};

class FtpServer {
public:
    explicit FtpServer(const FtpOptions& options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // False when the server (or, for a normal user, unshare) is missing.
    bool available() const { return available_; }
    std::string skip_reason() const { return skip_reason_; }
    // True once the server answered with its "220" greeting.
    bool started() const { return started_; }
    int port() const { return port_; }
    // The scratch directory with the configuration and logs.
    const std::string& run_dir() const { return run_dir_; }
    // Stops (SIGSTOP) and continues (SIGCONT) the server and its sessions.
    void freeze();
    void thaw();
    // Stops the server; safe to call twice.
    void stop();
    // The server's output and log, for failure messages.
    std::string diagnostics() const;

    // Copies the test archive into `dest` (created, readable by all) and
    // sets its dates; returns `dest`, or "" on failure.
    static std::string stage_archive(const std::string& dest);
    // The configuration text for these settings (the template filled in).
    static std::string config_text(const std::string& template_text, int port, const std::string& root,
                                   const std::string& run_dir, const std::string& user, const std::string& group);

private:
    bool start_on(int port, const FtpOptions& options);
    // vsftpd or pure-ftpd on `port`, in a mount namespace of its own.
    bool start_other_on(int port, const FtpOptions& options);
    // Starts `args` in a process group of its own, output to the run
    // directory, and waits for its greeting.
    bool launch(std::vector<std::string> args, int port);
    FtpKind kind_ = FtpKind::proftpd;
    std::string run_dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool available_ = false;
    bool started_ = false;
    std::string skip_reason_;
};

// The server's program in its package ("usr/sbin/proftpd"): peers.h
// says where the unpacked tree lies.
std::string server_path(FtpKind kind);

// A loopback TCP port that was free a moment ago.
int free_loopback_port();

}  // namespace testsupport
