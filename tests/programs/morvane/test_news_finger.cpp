// The host services end to end: MORVANE dials the line simulator, logs on
// and works through agendas whose usenetdl, finger and list-request lines
// meet the real peers inside the account's namespace: nn reading leafnode,
// finger asking in.fingerd, mail handing letters to exim4, tnftp fetching
// from proftpd. What arrives on the PC, the capture files and the mailbox
// are compared with what the peers hold.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "support/account_peers.h"

namespace {

using e2e::ReadFile;
using e2e::WithoutCr;
using testsupport::AccountPeers;
using testsupport::AccountPeersOptions;

// A text as it arrives through the account's terminal: line feeds as
// CR LF.
std::string OnTerminal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A finger line's or list request's time-out in these runs: short, as
// every finger line waits it out in silence.
constexpr int kFingerTimeout = 60;

// ---- Usenet binaries ----

// One agenda: a group that does not exist, a pattern that matches
// nothing, a file missing a part, a file whose FILEID is typed in
// capitals; then an FTP file. The complete file and the FTP file arrive
// byte for byte; nothing else is entered or sent.
TEST(NewsAndFinger, UsenetFetchesWithTheRealNn) {
    AccountPeersOptions o;
    o.news = o.ftp = true;
    AccountPeers peers(o);
    if (!peers.available()) GTEST_SKIP() << peers.why_not();
    ASSERT_TRUE(peers.ready()) << peers.why_not();
    std::string pc = e2e::MakePcDir(peers.dir(),
                                    "wait 1\n"
                                    "usenetdl alt.binaries.nosuch picture.gif\n"
                                    "usenetdl alt.binaries.morvane nothing.zip\n"
                                    "usenetdl alt.binaries.morvane harbour.zip\n"
                                    "usenetdl alt.binaries.morvane SUNSET.GIF\n"
                                    "ftp ftp.site.example\n"
                                    "cd /pub/msdos/games\n"
                                    "get tetris3.zip\n"
                                    "STOP\n");
    ASSERT_EQ(e2e::RunMorvane(pc, peers.sim().link(), {}, std::chrono::seconds(240)), 0)
        << ReadFile(pc + "/morvane.out");
    std::string log = ReadFile(pc + "/MORVANE.LOG");
    const std::string sunset = ReadFile(AccountPeers::news_file("sunset.gif"));
    EXPECT_TRUE(ReadFile(pc + "/DL/sunset.gif") == sunset) << log;
    EXPECT_TRUE(ReadFile(pc + "/DL/tetris3.zip") == ReadFile(peers.site() + "/pub/msdos/games/tetris3.zip"));
    std::vector<std::string> arrived;
    for (const auto& e : std::filesystem::directory_iterator(pc + "/DL")) arrived.push_back(e.path().filename());
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived, (std::vector<std::string>{"sunset.gif", "tetris3.zip"}));

    // The missing group: nn said so, and was told Q.
    EXPECT_NE(log.find("Group alt.binaries.nosuch not found"), std::string::npos) << log;
    // The pattern matching nothing: nn selected nothing.
    EXPECT_NE(log.find("Getting uuencoded file: nothing.zip"), std::string::npos);
    EXPECT_NE(log.find("No selections"), std::string::npos);
    // The file missing its last part: nn's report, and no file left.
    EXPECT_NE(log.find("harbour.zip INCOMPLETE -- removed"), std::string::npos);
    EXPECT_FALSE(Exists(peers.home() + "/harbour.zip"));
    // The capital FILEID typed as it was, the file looked for lower-cased.
    EXPECT_NE(log.find("Select regexp"), std::string::npos);
    EXPECT_NE(log.find("sunset.gif complete"), std::string::npos);
    EXPECT_TRUE(ReadFile(peers.home() + "/sunset.gif") == sunset);
    EXPECT_EQ(ReadFile(pc + "/ERROR.LOG").find("sunset"), std::string::npos);
}

// Today's postings: lagoon.bin's last part ends at "end" (no size line
// after it), where nn reports the file without the word "complete"; it
// is decoded, fetched and arrives byte for byte. A group with nothing to
// read fails at once on nn's own words, not after the time-out.
TEST(NewsAndFinger, APostingEndingAtEndIsFetchedAndAnEmptyGroupFailsAtOnce) {
    AccountPeersOptions o;
    o.news = true;
    AccountPeers peers(o);
    if (!peers.available()) GTEST_SKIP() << peers.why_not();
    ASSERT_TRUE(peers.ready()) << peers.why_not();
    // Everything in alt.binaries.quiet read already (leafnode's one
    // placeholder article): nn has nothing to show.
    e2e::WriteFile(peers.home() + "/.newsrc", "alt.binaries.quiet: 1\n");
    const std::string trace = peers.dir() + "/trace.txt";
    ::setenv("MORVANE_TRACE", trace.c_str(), 1);
    std::string pc = e2e::MakePcDir(peers.dir(),
                                    "wait 1\n"
                                    "usenetdl alt.binaries.quiet picture.gif\n"
                                    "usenetdl alt.binaries.morvane lagoon.bin\n"
                                    "STOP\n");
    ASSERT_EQ(e2e::RunMorvane(pc, peers.sim().link(), {}, std::chrono::seconds(240)), 0)
        << ReadFile(pc + "/morvane.out");
    ::unsetenv("MORVANE_TRACE");
    std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_TRUE(ReadFile(pc + "/DL/lagoon.bin") == ReadFile(AccountPeers::news_file("lagoon.bin"))) << log;
    EXPECT_TRUE(ReadFile(peers.home() + "/lagoon.bin") == ReadFile(AccountPeers::news_file("lagoon.bin")));
    // The empty group's first wait ended at the shell's prompt within
    // seconds, not after the standard time-out (300 program seconds) a
    // wait for "-- SELECT" sat out; no "Q" or "~" reached the shell.
    const std::string lines = ReadFile(trace);
    const std::size_t first = lines.find("caller=DecodeUsenet@");
    ASSERT_NE(first, std::string::npos) << lines;
    const std::string wait = lines.substr(first, lines.find('\n', first) - first);
    EXPECT_EQ(wait.find("ended=silence"), std::string::npos) << wait;
    EXPECT_LT(std::atof(wait.c_str() + wait.find(" took=") + 6), 10.0) << wait;
    EXPECT_EQ(log.find("Q: command not found"), std::string::npos) << log;
}

// The news server goes away while nn is decoding: nn gives up on it, the
// job ends as a failure, nothing is entered and nothing is sent.
TEST(NewsAndFinger, NewsServerDroppingMidDecode) {
    AccountPeersOptions o;
    o.news = true;
    o.stalled_article = 2;
    AccountPeers peers(o);
    if (!peers.available()) GTEST_SKIP() << peers.why_not();
    ASSERT_TRUE(peers.ready()) << peers.why_not();
    std::string pc = e2e::MakePcDir(peers.dir(), "wait 1\nusenetdl alt.binaries.morvane sunset.gif\nSTOP\n");
    pid_t run = e2e::StartMorvane(pc, peers.sim().link(), {});
    ASSERT_GT(run, 0);
    // nn stalls on the second part: the server is dropped there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!peers.news_server_stalled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(peers.news_server_stalled());
    EXPECT_GE(peers.drop_news_server(), 2);
    ASSERT_EQ(e2e::WaitMorvane(run, std::chrono::seconds(120)), 0) << ReadFile(pc + "/morvane.out");
    std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_NE(log.find("Giving up on NNTP server"), std::string::npos) << log;
    EXPECT_EQ(log.find("sunset.gif complete"), std::string::npos);
    EXPECT_EQ(log.find("Downloading files from Internet site"), std::string::npos);
    EXPECT_FALSE(Exists(pc + "/DL/sunset.gif"));
}

// ---- Finger lines and the list requests ----

// The finger captures: the second finger line replaces the first one's
// capture (an unknown user's answer, finger's own error text); the long
// plans of the two list requests are captured whole, byte for byte as the
// account's terminal gave them, and the activity log holds the same.
TEST(NewsAndFinger, FingerCapturesFromTheRealDaemon) {
    AccountPeersOptions o;
    o.finger = true;
    AccountPeers peers(o);
    if (!peers.available()) GTEST_SKIP() << peers.why_not();
    ASSERT_TRUE(peers.ready()) << peers.why_not();
    std::string pc = e2e::MakePcDir(peers.dir(),
                                    "wait 1\n"
                                    "finger alice@users.example\n"
                                    "finger nosuch@users.example\n"
                                    "today list\n"
                                    "magnus new\n"
                                    "STOP\n",
                                    kFingerTimeout);
    ASSERT_EQ(e2e::RunMorvane(pc, peers.sim().link(), {}, std::chrono::seconds(180)), 0)
        << ReadFile(pc + "/morvane.out");
    std::string log = ReadFile(pc + "/MORVANE.LOG");
    std::string finger = ReadFile(pc + "/FINGER.CAP");
    EXPECT_NE(finger.find("finger: nosuch: no such user.\r\n"), std::string::npos) << finger;
    EXPECT_EQ(finger.find("Alice"), std::string::npos) << finger;
    EXPECT_NE(log.find("Back on Monday."), std::string::npos);

    const auto& users = AccountPeers::finger_users();
    std::string today = ReadFile(pc + "/TODAY.CAP");
    std::string magnus = ReadFile(pc + "/MAGNUS.CAP");
    EXPECT_NE(today.find(OnTerminal(users[0].plan)), std::string::npos) << today.size();
    EXPECT_NE(magnus.find(OnTerminal(users[1].plan)), std::string::npos) << magnus.size();
    EXPECT_NE(today.find("Login: today"), std::string::npos);
    // The log keeps the same bytes but the carriage returns the host
    // sent, and is a DOS text file (every line feed written as CR LF).
    for (const std::string* capture : {&finger, &today, &magnus})
        EXPECT_NE(log.find(OnTerminal(WithoutCr(*capture))), std::string::npos);
    EXPECT_NE(log.find("Obtaining today's stats + schedule..."), std::string::npos);
    EXPECT_NE(log.find("Obtaining Magnus Newsletter..."), std::string::npos);
}

// FINGER.CFG names the capture file; a daemon that never stops sending is
// cut at the capture's limit, the file whole up to there, the finger
// program interrupted and the agenda going on.
TEST(NewsAndFinger, FingerCfgAndADaemonThatNeverStops) {
    AccountPeersOptions o;
    o.finger = o.endless_finger = true;
    AccountPeers peers(o);
    if (!peers.available()) GTEST_SKIP() << peers.why_not();
    ASSERT_TRUE(peers.ready()) << peers.why_not();
    std::string pc = e2e::MakePcDir(peers.dir(),
                                    "wait 1\n"
                                    "finger today@stats.example\n"
                                    "finger endless@endless.example\n"
                                    "send echo agenda-goes-on|\n"
                                    "wait 2\n"
                                    "STOP\n",
                                    kFingerTimeout);
    e2e::WriteFile(pc + "/FINGER.CFG", "; the finger captures\nPLANS.TXT filename\n");
    ASSERT_EQ(e2e::RunMorvane(pc, peers.sim().link(), {}, std::chrono::seconds(180)), 0)
        << ReadFile(pc + "/morvane.out");
    EXPECT_FALSE(Exists(pc + "/FINGER.CAP"));
    std::string plans = ReadFile(pc + "/PLANS.TXT");
    ASSERT_GT(plans.size(), 2000u);
    // The endless answer replaced the plan: numbered lines from 0, whole
    // up to the cut.
    std::size_t first = plans.find("endless line 0\r\n");
    ASSERT_NE(first, std::string::npos) << plans.substr(0, 400);
    std::string expected;
    for (int i = 0; expected.size() < plans.size(); ++i) expected += "endless line " + std::to_string(i) + "\r\n";
    std::string answer = plans.substr(first);
    EXPECT_EQ(expected.substr(0, answer.size()), answer);
    std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_NE(log.find("Answer cut at the capture's limit - host program stopped"), std::string::npos);
    EXPECT_NE(log.find("\nagenda-goes-on"), std::string::npos) << log.substr(log.size() - 2000);
}

// Request 1: the letter goes through the account's real mail to the MTA,
// and is read back from the mailbox; the success line follows its EOT.
// Request 3: the whois list from the FTP site into WHO-IS.LST, and the
// site an earlier line opened is closed afterwards (the get after it
// fails).
TEST(NewsAndFinger, ListByMailAndTheWhoisList) {
    AccountPeersOptions o;
    o.mail = o.ftp = true;
    AccountPeers peers(o);
    if (!peers.available()) GTEST_SKIP() << peers.why_not();
    ASSERT_TRUE(peers.ready()) << peers.why_not();
    std::string pc = e2e::MakePcDir(peers.dir(),
                                    "wait 1\n"
                                    "orlane list\n"
                                    "ftp ftp.site.example\n"
                                    "cd /pub/msdos/txtutl\n"
                                    "whois list\n"
                                    "get faq.txt\n"
                                    "STOP\n",
                                    kFingerTimeout);
    ASSERT_EQ(e2e::RunMorvane(pc, peers.sim().link(), {}, std::chrono::seconds(180)), 0)
        << ReadFile(pc + "/morvane.out");
    std::string log = ReadFile(pc + "/MORVANE.LOG");
    std::string mailbox = ReadFile(peers.sim().mailbox());
    EXPECT_NE(mailbox.find("Envelope-to: lists@orlane.example"), std::string::npos)
        << mailbox << peers.sim().mail_log();
    EXPECT_NE(mailbox.find("Subject: MORVANE is Great!"), std::string::npos);
    EXPECT_NE(mailbox.find("\nGimme the list...\n"), std::string::npos);
    EXPECT_NE(log.find("Success - List will be mailed to you within 48 hours"), std::string::npos) << log;

    std::string whois = ReadFile(pc + "/WHO-IS.LST");
    EXPECT_NE(whois.find(OnTerminal(AccountPeers::whois_list())), std::string::npos) << whois;
    EXPECT_NE(log.find("Obtaining WHO-IS list..."), std::string::npos);
    EXPECT_NE(log.find("221 Goodbye"), std::string::npos);
    EXPECT_FALSE(Exists(pc + "/DL/faq.txt"));
}

// ---- The mail packet ----

// The uqwk line: the account's uqwk writes the packet's files from its
// mailbox, the real zip packs them into intnet.qwk (and removes them),
// the real sz sends it and it arrives whole; unpacked, it holds the
// mailbox's letters.
TEST(NewsAndFinger, UqwkPacketArrivesWhole) {
    AccountPeersOptions o;
    AccountPeers peers(o);
    if (!peers.available()) GTEST_SKIP() << peers.why_not();
    ASSERT_TRUE(peers.ready()) << peers.why_not();
    e2e::WriteFile(peers.home() + "/Mailbox",
                   "From list@orlane.example  Tue Dec 24 14:05:09 2026\n"
                   "From: Orlane List <list@orlane.example>\n"
                   "To: guest@shell.linesim\n"
                   "Subject: The Internet list\n"
                   "Date: Tue, 24 Dec 2026 14:05:09 +0000\n"
                   "\n"
                   "The list, line one.\n"
                   "The list, line two.\n"
                   "\n"
                   "From friend@site.example  Wed Dec 25 09:30:00 2026\n"
                   "From: friend@site.example\n"
                   "Subject: Season's greetings\n"
                   "Date: Wed, 25 Dec 2026 09:30:00 +0000\n"
                   "\n"
                   "All the best.\n");
    std::string pc = e2e::MakePcDir(peers.dir(), "wait 1\nuqwk -fMailbox\nSTOP\n");
    ASSERT_EQ(e2e::RunMorvane(pc, peers.sim().link(), {}, std::chrono::seconds(120)), 0)
        << ReadFile(pc + "/morvane.out");
    std::string packet = pc + "/DL/intnet.qwk";
    ASSERT_TRUE(Exists(packet)) << ReadFile(pc + "/MORVANE.LOG");
    EXPECT_TRUE(ReadFile(packet) == ReadFile(peers.home() + "/intnet.qwk"));
    for (const char* gone : {"messages.dat", "control.dat", "personal.ndx", "000.ndx"})
        EXPECT_FALSE(Exists(peers.home() + "/" + gone)) << gone;

    std::string unpacked = peers.dir() + "/unpacked";
    ASSERT_EQ(std::system(("unzip -q -d '" + unpacked + "' '" + packet + "'").c_str()), 0);
    std::string messages = ReadFile(unpacked + "/messages.dat");
    ASSERT_EQ(messages.size(), 5u * 128);
    EXPECT_NE(messages.find("The Internet list"), std::string::npos);
    EXPECT_NE(messages.find("The list, line one.\xE3The list, line two.\xE3"), std::string::npos);
    EXPECT_NE(messages.find("Season's greetings"), std::string::npos);
    EXPECT_NE(messages.find("All the best.\xE3"), std::string::npos);
    EXPECT_EQ(ReadFile(unpacked + "/personal.ndx").size(), 10u);
    EXPECT_TRUE(Exists(unpacked + "/control.dat"));
}

}  // namespace
