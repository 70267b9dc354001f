// The main job end to end over the line simulator: MORVANE dials, logs
// onto the shell account, drives the real ftp client against proftpd,
// lists new files, fetches files and a whole directory, and carries the
// fetched files home through sz and dsz.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>

#include "e2e_support.h"

namespace e2e {
namespace {

// Two sites (both names reach the loopback archive), a good and a bad
// directory, text and binary files, a missing file, a listing and a
// leech of a whole directory.
const char kAgenda[] =
    "// the end-to-end agenda\n"
    "ftp archive.example\n"
    "cd /pub/msdos/nosuchdir\n"
    "get lost.txt\n"
    "cd /pub/msdos/diskutil\n"
    "new 2\n"
    "get readme.txt\n"
    "get cmos22.zip\n"
    "get missing.zip\n"
    "ftp mirror.example\n"
    "cd /pub/msdos/leech\n"
    "leech all\n"
    "cd /pub/msdos/txtutl\n"
    "get faq.txt\n"
    "get wc20.zip\n"
    "STOP\n";

// The files that reach the PC, as they lie in the archive.
const char* const kFetched[] = {"diskutil/readme.txt", "diskutil/cmos22.zip", "txtutl/faq.txt", "txtutl/wc20.zip"};

// The base name of an archive path.
std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What a first run of the agenda leaves, the same whatever the FTP server
// and the account's client: the four files on the PC byte for byte as on
// the account, the one error entry, the listing of the two newest files
// and the status lines of each step. `leech_fetches` says whether the
// server hands over the leeched directory at all, `text_as_archived`
// whether its text mode sends the archive's CR LF text files as they lie
// (else the client's text mode makes their line ends LF).
void ExpectFirstRunOutcome(Peers& peers, const std::string& pc, bool leech_fetches, bool text_as_archived = false) {
    const std::string log = ReadFile(pc + "/MORVANE.LOG");

    // Each file reaches the PC byte for byte as it lies on the shell
    // account: binaries as in the archive, text files as the client's text
    // mode made them.
    for (const char* f : kFetched) {
        SCOPED_TRACE(f);
        std::string archived = ReadFile(peers.site() + "/pub/msdos/" + f);
        std::string on_account = ReadFile(peers.home() + "/" + Base(f));
        ASSERT_FALSE(archived.empty());
        std::string arrived = ReadFile(pc + "/DL/" + Base(f));
        EXPECT_TRUE(SameBytes(arrived, on_account));
        bool text = Base(f).find(".txt") != std::string::npos;
        EXPECT_TRUE(SameBytes(arrived, text && !text_as_archived ? WithoutCr(archived) : archived));
    }
    // The bad directory's get was passed over; the missing file and the
    // leeched files never reached the fetched-file list.
    struct stat st {};
    for (const char* absent : {"lost.txt", "missing.zip", "first.txt", "second.txt", "third.bin"})
        EXPECT_NE(stat((pc + "/DL/" + absent).c_str(), &st), 0) << absent;
    // The leech fetched the whole directory to the shell account.
    for (const char* leeched : {"first.txt", "second.txt", "third.bin"}) {
        if (leech_fetches)
            EXPECT_TRUE(SameBytes(ReadFile(peers.home() + "/" + leeched),
                                  ReadFile(peers.site() + "/pub/msdos/leech/" + leeched)))
                << leeched;
        else EXPECT_NE(stat((peers.home() + "/" + leeched).c_str(), &st), 0) << leeched;
    }

    EXPECT_EQ(WithoutStamps(ReadFile(pc + "/ERROR.LOG")),
              "\r\n <stamp> ! Change Directory Failed: cd /pub/msdos/nosuchdir\r\n");

    // NEWFILES.1: the heading, then the two newest plain files, each
    // line ended CR LF.
    std::string newfiles = ReadFile(pc + "/NEWFILES.1");
    const std::string heading = "\r\nftp archive.example\r\ncd /pub/msdos/diskutil\r\n\r\n";
    ASSERT_EQ(newfiles.substr(0, heading.size()), heading) << newfiles;
    std::string entries = newfiles.substr(heading.size());
    std::size_t first_end = entries.find("\r\n");
    ASSERT_NE(first_end, std::string::npos) << newfiles;
    std::string first = entries.substr(0, first_end), second = entries.substr(first_end + 2);
    EXPECT_EQ(first.rfind("-r", 0), 0u) << first;
    EXPECT_NE(first.find("dskchk13.zip"), std::string::npos) << first;
    EXPECT_EQ(second.rfind("-r", 0), 0u) << second;
    EXPECT_NE(second.find("cmos22.zip"), std::string::npos) << second;
    EXPECT_EQ(second.substr(second.size() - 6), ".zip\r\n") << "one CR LF: " << second;
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << "exactly two entries";
    EXPECT_EQ(std::count(second.begin(), second.end(), '\r'), 1) << second;

    for (const char* status :
         {"Connecting to host: archive.example", "Change Directory Failed", "Changing to directory /pub/msdos/diskutil",
          "Getting last 2 files", "Transferring missing.zip", "Connecting to host: mirror.example",
          "Leeching all files in directory", " - End of transfer", "Downloading files from Internet site ",
          "Exiting normally."})
        EXPECT_NE(WithoutStamps(log).find("\r\n <stamp> " + std::string(status) + "\r\n"), std::string::npos) << status;
    EXPECT_FALSE(ReadFile(pc + "/morvane.out").empty());
}

// One real FTP server and one ftp client on the shell account.
struct Peer {
    testsupport::FtpKind server;
    const char* client;     // linesim's --ftp-client
    bool leech_fetches;     // pure-ftpd answers NLST with a pattern "550 Can't
                            // check for file existence", so mget gets nothing
    bool text_as_archived;  // pure-ftpd's text mode puts a CR before every
                            // LF, so the client's undoing of it leaves the
                            // archive's own CR LF
};

void PrintTo(const Peer& peer, std::ostream* os) {
    *os << testsupport::ftp_kind_name(peer.server) << " with " << peer.client;
}

std::string PeerName(const ::testing::TestParamInfo<Peer>& info) {
    std::string name = std::string(testsupport::ftp_kind_name(info.param.server)) + "_" + info.param.client;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name.substr(0, name.find("__"));
}

class MainJobAgainst : public ::testing::TestWithParam<Peer> {};

// The main job brings the same files home and writes the same error log
// against each of today's common servers, whichever of the three clients
// the account runs: their replies differ ("250 Directory successfully
// changed.", "200 Switching to Binary mode.", "230 Anonymous user logged
// in" with no password prompt, "226 Directory send OK.", "550 Failed to
// open file.") and the engine takes each by its reply code.
TEST_P(MainJobAgainst, AgendaBringsTheSameFilesHome) {
    const Peer& peer = GetParam();
    Peers peers(0, peer.server, peer.client);
    if (peers.server_missing()) GTEST_SKIP() << peers.ftp().skip_reason();
    ASSERT_TRUE(peers.ready()) << peers.why_not();
    std::string pc = MakePcDir(peers.dir(), kAgenda);
    ASSERT_EQ(RunMorvane(pc, peers.link(), {}), 0) << ReadFile(pc + "/MORVANE.LOG");
    ExpectFirstRunOutcome(peers, pc, peer.leech_fetches, peer.text_as_archived);
}

using testsupport::FtpKind;
INSTANTIATE_TEST_SUITE_P(Servers, MainJobAgainst,
                         ::testing::Values(Peer{FtpKind::proftpd, "tnftp", true, false},
                                           Peer{FtpKind::proftpd, "inetutils-ftp", true, false},
                                           Peer{FtpKind::proftpd, "ftp-ssl -z nossl", true, false},
                                           Peer{FtpKind::vsftpd, "tnftp", true, false},
                                           Peer{FtpKind::vsftpd, "inetutils-ftp", true, false},
                                           Peer{FtpKind::vsftpd, "ftp-ssl -z nossl", true, false},
                                           Peer{FtpKind::pureftpd, "tnftp", false, true},
                                           Peer{FtpKind::pureftpd, "inetutils-ftp", false, true},
                                           Peer{FtpKind::pureftpd, "ftp-ssl -z nossl", false, true}),
                         PeerName);

class MainJob : public ::testing::Test {
protected:
    void SetUp() override {
        peers_ = std::make_unique<Peers>();
        if (!peers_->ready()) GTEST_SKIP() << peers_->why_not();
        pc_ = MakePcDir(peers_->dir(), kAgenda);
    }
    std::unique_ptr<Peers> peers_;
    std::string pc_;
};

TEST_F(MainJob, AgendaRunsFromDiallingToTheFilesOnThePcAndASecondRunKeepsThem) {
    const std::string first_line = peers_->sim().link_target();
    ASSERT_EQ(RunMorvane(pc_, peers_->link(), {}), 0) << ReadFile(pc_ + "/MORVANE.LOG");
    ExpectFirstRunOutcome(*peers_, pc_, true);
    const std::string newfiles = ReadFile(pc_ + "/NEWFILES.1");

    // A second run finds every file on the PC: nothing is overwritten,
    // each is skipped with its entry, and the first list is kept.
    for (const char* f : kFetched) WriteFile(pc_ + "/DL/" + Base(f), std::string("mine: ") + f);
    // The first call's end replaces the simulator's line; dial on the new one.
    ASSERT_TRUE(peers_->sim().wait_new_line(first_line)) << peers_->sim().diagnostics();
    ASSERT_EQ(RunMorvane(pc_, peers_->link(), {}), 0);
    for (const char* f : kFetched) EXPECT_EQ(ReadFile(pc_ + "/DL/" + Base(f)), std::string("mine: ") + f);
    std::string errors = WithoutStamps(ReadFile(pc_ + "/ERROR.LOG"));
    std::string expected = "\r\n <stamp> ! Change Directory Failed: cd /pub/msdos/nosuchdir\r\n";
    expected += expected;
    for (const char* f : kFetched) expected += "\r\n <stamp> ! \r\nFile already exists on your drive:  DL\\" + Base(f);
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(ReadFile(pc_ + "/NEWFILES.$2"), newfiles);
}

}  // namespace
}  // namespace e2e
