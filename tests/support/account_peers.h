// The shell account's Internet for the tests of the host services: real
// daemons inside the line simulator's network and mount namespace.
//
//     testsupport::AccountPeersOptions o;
//     o.news = o.finger = o.ftp = true;
//     testsupport::AccountPeers peers(o);
//     if (!peers.available()) GTEST_SKIP() << peers.why_not();
//     ASSERT_TRUE(peers.ready()) << peers.why_not();
//     setenv("MORVANE_COM1", peers.sim().link().c_str(), 1);
//
// - news: leafnode (behind socat, as inetd would run it) on news:119 with
//   the fixture group alt.binaries.morvane of tests/data/news; the
//   account's real nn reads it (/etc/news/server names "news"), set up as
//   after its first run, with `decode-keep` set so that a file missing a
//   part is reported INCOMPLETE. `stalled_article` makes one article a
//   pipe nobody writes: the server stalls there until drop_news_server().
// - finger: in.fingerd (behind socat, su nobody, its errors to the
//   client as under inetd) on 127.0.0.1:79, for the fixture users of the
//   namespace's own /etc/passwd (today, magnus, alice) and their plans;
//   stats.example, magnus.example and users.example name it. With
//   endless_finger, endless.example (127.0.0.2:79) is an in.fingerd whose
//   finger program never stops writing "endless line N".
// - ftp: proftpd inside the namespace serving the test archive with
//   /pub/whois/whois-servers.list; every ftp site of the account is it.
// - mail: letters of the account's mail land in sim().mailbox().
//
// Needs root (namespaces) and the packages: available() is false, with
// the reason, without them; ready() is false when the peers did not start.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/linesim_fixture.h"

namespace testsupport {

struct AccountPeersOptions {
    bool news = false;
    bool finger = false;
    bool endless_finger = false;
    bool ftp = false;
    bool mail = false;
    int stalled_article = 0;   // article number that stalls the server; 0: none
    double time_scale = 0.05;  // MORVANE_TIME_SCALE of the simulator
};

// A fixture user of the finger daemon.
struct FingerUser {
    std::string login, name, plan;
};

class AccountPeers {
public:
    explicit AccountPeers(const AccountPeersOptions& options);
    ~AccountPeers();
    AccountPeers(const AccountPeers&) = delete;
    AccountPeers& operator=(const AccountPeers&) = delete;

    bool available() const { return available_; }
    bool ready() const { return ready_; }
    const std::string& why_not() const { return why_not_; }
    Linesim& sim() { return *sim_; }
    // The fixture's scratch directory, and the account's home.
    const std::string& dir() const { return dir_; }
    std::string home() const { return dir_ + "/home"; }
    // The FTP site's root ("/" of every site the account's ftp opens).
    std::string site() const { return dir_ + "/site"; }
    // Ends the news server: no new connection is taken, and the sessions
    // under way are cut off. Returns how many processes were ended.
    int drop_news_server();
    // True while a session of the news server waits at the stalled article.
    bool news_server_stalled() const;

    // The finger daemon's users and their plans.
    static const std::vector<FingerUser>& finger_users();
    // The whois server list of the FTP site.
    static std::string whois_list();
    // A file of the news fixture (tests/data/news/NAME).
    static std::string news_file(const std::string& name);

private:
    bool prepare(const AccountPeersOptions& options, LinesimOptions& lo);
    std::string dir_, why_not_;
    std::unique_ptr<Linesim> sim_;
    bool available_ = false;
    bool ready_ = false;
};

}  // namespace testsupport
