// vsftpd and pure-ftpd for the FtpServer fixture. Both take their
// anonymous user, its uid and its home (the served directory) from the
// system's user database, and pure-ftpd keeps its run files under /run.
// Each therefore runs in a mount namespace of its own, where /etc/passwd
// and /etc/group are copies naming an "ftp" user (uid 65534, since
// pure-ftpd refuses an anonymous user of uid 0) whose home is the site,
// and /run is a scratch directory: nothing of the machine's own changes.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ftp_fixture.h"
#include "support/peers.h"

namespace testsupport {

namespace {

// A copy of a system database file without the lines of `name`, with
// `line` added.
std::string database_with(const std::string& path, const std::string& name, const std::string& line) {
    std::ifstream in(path);
    std::ostringstream out;
    for (std::string l; std::getline(in, l);)
        if (l.rfind(name + ":", 0) != 0) out << l << '\n';
    out << line << '\n';
    return out.str();
}

// vsftpd's configuration: anonymous and read-only on 127.0.0.1:port.
std::string vsftpd_config(int port, const std::string& run_dir, const FtpOptions& options) {
    std::ostringstream c;
    c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
      << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
         "ftp_username=ftp\nanon_root="
      << options.root << "\nsecure_chroot_dir=" << run_dir << "/empty\nxferlog_enable=NO\nvsftpd_log_file=" << run_dir
      << "/server.log\nseccomp_sandbox=NO\nmax_clients=" << options.max_clients << "\n";
    if (options.transfer_rate_kbps > 0) c << "anon_max_rate=" << options.transfer_rate_kbps * 1024 << "\n";
    return c.str();
}

}  // namespace

bool FtpServer::start_other_on(int port, const FtpOptions& options) {
    std::string passwd = run_dir_ + "/passwd", group = run_dir_ + "/group", run = run_dir_ + "/run";
    std::ofstream(passwd) << database_with("/etc/passwd", "ftp",
                                           "ftp:x:65534:65534:anonymous:" + options.root + ":/bin/false");
    std::ofstream(group) << database_with("/etc/group", "ftp", "ftp:x:65534:");
    ::mkdir(run.c_str(), 0755);
    ::mkdir((run_dir_ + "/empty").c_str(), 0755);
    port_ = port;

    std::vector<std::string> server;
    if (kind_ == FtpKind::vsftpd) {
        std::string conf = run_dir_ + "/vsftpd.conf";
        std::ofstream(conf) << vsftpd_config(port, run_dir_, options);
        server = {peer_program(server_path(kind_)), conf};
    } else {
        server = {peer_program(server_path(kind_)),
                  "-S",
                  "127.0.0.1," + std::to_string(port),
                  "-e",
                  "-i",
                  "-H",
                  "-4",
                  "-f",
                  "none",
                  "-l",
                  "unix",
                  "-c",
                  std::to_string(options.max_clients),
                  "-g",
                  run_dir_ + "/server.pid"};
        if (options.transfer_rate_kbps > 0)
            server.insert(server.end(), {"-t", std::to_string(options.transfer_rate_kbps)});
    }
    std::vector<std::string> args = {
        "/usr/bin/unshare",
        "-m",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && mount --bind \"$3\" /run && "
        "shift 3 && exec \"$@\"",
        "ftp-namespace",
        passwd,
        group,
        run};
    args.insert(args.end(), server.begin(), server.end());
    return launch(std::move(args), port);
}

}  // namespace testsupport
