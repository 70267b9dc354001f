// The shell account's Internet for the service tests: see account_peers.h.
#include "support/account_peers.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/ftp_fixture.h"
#include "support/peers.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The port of the FTP site inside the namespace (any port is free there).
constexpr int kFtpPort = 2121;

// A file that cannot be opened gives "", not an error; callers that read /proc count on this.
// Copying the stream buffer reads to end of file without asking for a size, which /proc files
// report as 0.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The unnamed stream is flushed and closed at the end of this statement, so the mode is set on
    // a finished file. The chmod also gives exactly `mode`, where creation alone would be trimmed
    // by the umask.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// True when `path` names an executable.
bool have(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Gives a whole tree to a user and group.
void chown_tree(const std::string& top, uid_t uid, gid_t gid) {
    // lchown changes a symbolic link itself rather than what it points to. The top is done
    // separately because the recursive iterator lists only what lies below it.
    [[maybe_unused]] int rc = ::lchown(top.c_str(), uid, gid);
    for (const auto& e : fs::recursive_directory_iterator(top)) rc = ::lchown(e.path().c_str(), uid, gid);
}

// The command line of a process ("" when it is gone), NULs as blanks.
std::string cmdline_of(pid_t pid) {
    // Arguments are NUL-terminated in this file, so "socat\0TCP-LISTEN:119\0" becomes "socat
    // TCP-LISTEN:119 ". The program's name stands at position 0, where the callers look for it.
    std::string text = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

// A plan of `lines` numbered lines, each saying whose it is.
std::string numbered_plan(const std::string& what, int lines) {
    std::string plan;
    for (int i = 1; i <= lines; ++i)
        plan += what + " line " + std::to_string(i) + " of " + std::to_string(lines) +
                ": the quick brown fox jumps over the lazy dog\n";
    return plan;
}

}  // namespace

const std::vector<FingerUser>& AccountPeers::finger_users() {
    // Built once, at the first call, so the returned reference stays valid. The order matters to
    // the namespace's passwd file, which numbers the users from 2101: today 2101, magnus 2102,
    // alice 2103.
    static const std::vector<FingerUser> users = {
        {"today", "Today's Statistics", numbered_plan("Statistics and schedule", 400)},
        {"magnus", "MAGNUS Newsletter", numbered_plan("MAGNUS newsletter", 300)},
        {"alice", "Alice Example", "Reading mail.\nBack on Monday.\n"},
    };
    return users;
}

std::string AccountPeers::whois_list() {
    return "whois.arin.example\nwhois.ripe.example\nwhois.apnic.example\nwhois.nic.example\n";
}

std::string AccountPeers::news_file(const std::string& name) {
    return std::string(MORVANE_SOURCE_DIR) + "/tests/data/news/" + name;
}

// Each early return leaves `sim_` null and the reason in `why_not_`, so sim() may be called only
// once ready() is true. The options must be complete before the Linesim is made from them, hence
// prepare() first.
AccountPeers::AccountPeers(const AccountPeersOptions& options) {
    if (!namespaces_available()) {
        why_not_ = "the account's namespace needs root";
        return;
    }
    LinesimOptions lo;
    if (!prepare(options, lo)) return;
    sim_ = std::make_unique<Linesim>(lo);
    if (!sim_->started()) {
        why_not_ = "linesim did not start: " + sim_->diagnostics();
        return;
    }
    ready_ = true;
}

AccountPeers::~AccountPeers() {
    // The simulator goes before the directory, since its daemons are given files in there. After a
    // failed test the directory stays for inspection. The error_code form of remove_all keeps a
    // file system error from being thrown out of the destructor.
    sim_.reset();
    if (dir_.empty() || ::testing::Test::HasFailure()) return;
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

bool AccountPeers::prepare(const AccountPeersOptions& o, LinesimOptions& lo) {
    // The clients are installed (scripts/packages.sh); the daemons are
    // unpacked peers, at their own paths inside the namespace.
    struct Need {
        bool wanted;
        const char* path;
        const char* package;  // installed; null: an unpacked peer
    };
    // Only the rows the options ask for are checked, in this order, and the first one missing
    // becomes the reason. With `finger` alone these are socat, in.fingerd and finger. Rows without
    // a package hold relative paths, which have_peer() looks up; the others are absolute and
    // tested directly.
    const Need needs[] = {
        {o.news || o.finger || o.endless_finger, "/usr/bin/socat", "socat"},
        {o.news, "usr/sbin/leafnode", nullptr},
        {o.news, "/usr/bin/nn", "nn"},
        {o.finger || o.endless_finger, "usr/sbin/in.fingerd", nullptr},
        {o.finger || o.endless_finger, "/usr/bin/finger", "finger"},
        {o.ftp, "usr/sbin/proftpd", nullptr},
        {o.mail, "usr/sbin/exim4", nullptr},
        {o.mail, "usr/bin/bsd-mailx", nullptr},
    };
    for (const Need& n : needs) {
        if (!n.wanted) continue;
        if (!n.package && !have_peer(n.path)) {
            why_not_ = peer_missing(n.path);
            return false;
        }
        if (n.package && !have(n.path)) {
            why_not_ = std::string(n.path) + " is missing (apt-get install " + n.package + ")";
            return false;
        }
    }
    // From here on a failure means broken set-up rather than a missing program: available() stays
    // true while ready() stays false, so a test written as the header shows fails instead of being
    // skipped.
    available_ = true;
    dir_ = make_scratch_dir("peers");
    if (dir_.empty()) {
        why_not_ = "no scratch directory";
        return false;
    }
    ::chmod(dir_.c_str(), 0755);  // the daemons' users look into it

    // The account's home: nn as after its first run, set to report a file
    // missing parts (decode-keep) and to wait for a key after its
    // messages rather than sleep for seconds of its own clock, which a
    // run on the tests' faster program clock would type into
    // (confirm-messages); the stand-in uqwk beside the real programs
    // linesim links.
    std::string home = dir_ + "/home";
    fs::create_directories(home + "/bin");
    fs::create_directories(home + "/.nn");
    write_text(home + "/.nn/init", "set decode-keep 1\nset confirm-messages\n");
    std::error_code ec;
    fs::create_symlink("/usr/bin/nn", home + "/bin/nn", ec);
    if (have(project_binary("uqwk"))) fs::create_symlink(project_binary("uqwk"), home + "/bin/uqwk", ec);
    lo.sandbox = home;
    lo.time_scale = o.time_scale;

    // A reference into `lo`: what is added to `ns` below reaches the simulator through the
    // caller's options.
    NetNamespace& ns = lo.netns;
    ns.enabled = true;
    ns.mail = o.mail;
    ns.hosts = {{"news", "127.0.0.1"},          {"news.morvane.home.arpa", "127.0.0.1"},
                {"stats.example", "127.0.0.1"}, {"magnus.example", "127.0.0.1"},
                {"users.example", "127.0.0.1"}, {"endless.example", "127.0.0.2"}};
    // The account's domain, which nn needs for a fully qualified name; no
    // name server is named, none answers.
    write_text(dir_ + "/resolv.conf", "domain morvane.home.arpa\n");
    // Each bind pairs a file or directory of the scratch directory with the path it takes inside
    // the namespace; the machine's own file is not written.
    ns.binds.emplace_back(dir_ + "/resolv.conf", "/etc/resolv.conf");

    if (o.news) {
        // getpwnam() returns storage that a later lookup may overwrite. `news` is last used for
        // the ownership of leafnode's config, before the FTP part looks up "nobody"; keep that
        // order or copy the ids.
        const passwd* news = ::getpwnam("news");
        if (!news) {
            why_not_ = "no user news (leafnode's)";
            return false;
        }
        std::string spool = dir_ + "/spool";
        // The spool keeps a group in nested directories, one for each part of its name:
        // alt.binaries.morvane lies in alt/binaries/morvane.
        std::string group_dir = spool + "/alt/binaries/morvane";
        fs::create_directories(group_dir);
        fs::create_directories(spool + "/alt/binaries/quiet");  // the group with nothing to read
        for (const char* sub :
             {"leaf.node", "message.id", "out.going", "temp.files", "failed.postings", "interesting.groups"})
            fs::create_directories(spool + "/" + sub);
        std::string data = news_file("spool");
        for (const auto& e : fs::directory_iterator(data)) {
            std::string name = e.path().filename();
            // The fixture directory is flat: groupinfo goes to the server's own leaf.node
            // directory, and every other entry is taken as an article of the group under its own
            // name.
            std::string to = name == "groupinfo" ? spool + "/leaf.node/groupinfo" : group_dir + "/" + name;
            fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
        }
        // This must follow the copying, because mkfifo fails on a name that exists, and come
        // before chown_tree, so that the pipe too belongs to news. A reader opening a pipe without
        // a writer blocks in open().
        if (o.stalled_article > 0) {
            std::string article = group_dir + "/" + std::to_string(o.stalled_article);
            ::unlink(article.c_str());
            ::mkfifo(article.c_str(), 0644);
        }
        chown_tree(spool, news->pw_uid, news->pw_gid);
        std::string conf_dir = dir_ + "/leafnode";
        fs::create_directories(conf_dir);
        write_text(conf_dir + "/config",
                   "server = upstream.news.morvane.home.arpa\n"
                   "hostname = news.morvane.home.arpa\n"
                   "expire = 20\n",
                   0640);
        // Owner root and group news, with mode 0640, let the server read its configuration through
        // its group without being able to write it.
        [[maybe_unused]] int rc = ::chown((conf_dir + "/config").c_str(), 0, news->pw_gid);
        ns.binds.emplace_back(spool, "/var/spool/news");
        ns.binds.emplace_back(conf_dir, "/etc/news/leafnode");
        // `fork` gives each connection its own socat process, and `nofork` makes that process
        // become leafnode instead of starting it as a child. A session is thus a single process
        // that can be found and killed by its command line.
        ns.daemons.push_back(
            {"exec socat TCP-LISTEN:119,bind=127.0.0.1,reuseaddr,fork "
             "EXEC:/usr/sbin/leafnode,su=news,nofork",
             119});
    }

    if (o.finger || o.endless_finger) {
        // The machine's own entries are kept and the fixture users appended, since the daemons'
        // `su=` users must still be found once this file covers /etc/passwd.
        std::string passwd_text = read_text("/etc/passwd");
        std::string users = dir_ + "/users";
        int uid = 2101;
        for (const FingerUser& u : finger_users()) {
            std::string user_home = users + "/" + u.login;
            fs::create_directories(user_home);
            ::chmod(users.c_str(), 0755);
            ::chmod(user_home.c_str(), 0755);
            write_text(user_home + "/.plan", u.plan);
            // The uid serves as gid too. The third user gives "alice:x:2103:2103:Alice
            // Example:DIR/users/alice:/bin/sh", with DIR the scratch directory; the home field is
            // what leads to the .plan just written.
            passwd_text += u.login + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) + ":" + u.name + ":" +
                           user_home + ":/bin/sh\n";
            ++uid;
        }
        write_text(dir_ + "/passwd", passwd_text);
        ns.binds.emplace_back(dir_ + "/passwd", "/etc/passwd");
        if (o.finger)
            ns.daemons.push_back(
                {"exec socat TCP-LISTEN:79,bind=127.0.0.1,reuseaddr,fork "
                 "EXEC:/usr/sbin/in.fingerd,su=nobody,nofork,stderr",
                 79});
        if (o.endless_finger) {
            std::string endless = dir_ + "/endless-finger";
            write_text(endless,
                       "#!/bin/sh\n"
                       "# A finger program that never stops answering.\n"
                       "i=0\n"
                       "while :; do echo \"endless line $i\"; i=$((i + 1)); sleep 0.01; done\n",
                       0755);
            // The inner single quotes keep the shell from splitting the EXEC address at the blanks
            // around `-p`. Port 79 is named here only if the ordinary finger daemon has not named
            // it already: with both options the entries carry 79 and 0, with this one alone 79.
            ns.daemons.push_back(
                {"exec socat TCP-LISTEN:79,bind=127.0.0.2,reuseaddr,fork "
                 "'EXEC:/usr/sbin/in.fingerd -p " +
                     endless + ",su=nobody,nofork,stderr'",
                 o.finger ? 0 : 79});
        }
    }

    if (o.ftp) {
        std::string root = FtpServer::stage_archive(site());
        if (root.empty()) {
            why_not_ = "the test archive could not be staged";
            return false;
        }
        fs::create_directories(root + "/pub/whois");
        write_text(root + "/pub/whois/whois-servers.list", whois_list());
        std::string run = dir_ + "/ftp";
        fs::create_directories(run);
        // "nogroup" remains only if a lookup fails; otherwise the group is the primary group of
        // nobody under the name this machine gives it.
        std::string user = "nobody", group = "nogroup";
        if (const passwd* pw = ::getpwnam("nobody"))
            if (const struct group* gr = ::getgrgid(pw->pw_gid)) group = gr->gr_name;
        std::string conf =
            FtpServer::config_text(read_text(std::string(MORVANE_SOURCE_DIR) + "/tools/linesim/proftpd.conf.in"),
                                   kFtpPort, root, run, user, group);
        // The archive belongs to root here: anonymous sessions run as root
        // inside their chroot.
        std::string anonymous = "MaxClients          32\n  RootLogin           on";
        // 11 is the length of "@ANONYMOUS@". The last occurrence is replaced, and it must still be
        // there after config_text(): without it rfind() gives npos and replace() throws
        // std::out_of_range.
        conf.replace(conf.rfind("@ANONYMOUS@"), 11, anonymous);
        write_text(run + "/proftpd.conf", conf);
        // The ftp user has uid and gid 0, matching the root-owned archive, and the archive's root
        // as home.
        write_text(run + "/passwd", "ftp:*:0:0:anonymous:" + root + ":/bin/false\n", 0600);
        write_text(run + "/group", "ftp:*:0:\n", 0600);
        ns.daemons.push_back({"exec /usr/sbin/proftpd -n -q -c " + run + "/proftpd.conf", kFtpPort});
        lo.ftp_port = kFtpPort;
    }
    return true;
}

// Tells the state of the moment: false may just mean that no session has reached the pipe yet, so
// a caller has to ask again. A process that ends between the listing and the reading yields "" and
// is passed over.
bool AccountPeers::news_server_stalled() const {
    if (!sim_) return false;
    for (pid_t pid : sim_->namespace_members()) {
        if (cmdline_of(pid).find("/usr/sbin/leafnode") != 0) continue;
        // Opening a pipe that nobody writes waits in the kernel for the
        // other end.
        if (read_text("/proc/" + std::to_string(pid) + "/wchan").find("partner") != std::string::npos) return true;
    }
    return false;
}

int AccountPeers::drop_news_server() {
    int killed = 0;
    if (!sim_) return killed;
    // The listener first, so that nn's reconnection finds nobody.
    for (int round = 0; round < 2; ++round)
        for (pid_t pid : sim_->namespace_members()) {
            // The members are listed afresh in each round. Round 0 kills the listener on port 119;
            // round 1 kills the sessions, and also a socat forked for a connection that has not
            // yet become leafnode and so still bears the listener's command line. The finger
            // daemons' socat, on port 79, does not match.
            std::string cmd = cmdline_of(pid);
            bool listener = cmd.find("socat") == 0 && cmd.find("TCP-LISTEN:119") != std::string::npos;
            bool session = cmd.find("/usr/sbin/leafnode") == 0 || cmd.find("leafnode") == 0;
            if ((round == 0 && listener) || (round == 1 && (session || listener)))
                if (::kill(pid, SIGKILL) == 0) ++killed;
        }
    return killed;
}

}  // namespace testsupport
