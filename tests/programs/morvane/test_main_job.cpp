// The main job end to end over the line simulator: MORVANE dials, logs
// onto the shell account, drives the real ftp client against proftpd,
// lists new files, fetches files and a whole directory, and carries the
// fetched files home through sz and dsz.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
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
const char* const kFetched[] = {"diskutil/readme.txt", "diskutil/cmos22.zip", "txtutl/faq.txt",
                                "txtutl/wc20.zip"};

// Two files' contents equal, told without printing binary bytes.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes against " << want.size()
                                         << ", first difference at byte " << at;
}

// A text with its carriage returns taken out.
std::string WithoutCr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The base name of an archive path.
std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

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

TEST_F(MainJob, AgendaRunsFromDiallingToTheFilesOnThePc) {
    const std::string first_line = peers_->sim().link_target();
    ASSERT_EQ(RunMorvane(pc_, peers_->link(), {}), 0) << ReadFile(pc_ + "/MORVANE.LOG");
    const std::string log = ReadFile(pc_ + "/MORVANE.LOG");

    // Each file reaches the PC byte for byte as it lies on the shell
    // account: binaries as in the archive, text files as the client's text
    // mode made them (the archive's CR LF line ends become LF).
    for (const char* f : kFetched) {
        SCOPED_TRACE(f);
        std::string archived = ReadFile(peers_->site() + "/pub/msdos/" + f);
        std::string on_account = ReadFile(peers_->home() + "/" + Base(f));
        ASSERT_FALSE(archived.empty());
        std::string arrived = ReadFile(pc_ + "/DL/" + Base(f));
        EXPECT_TRUE(SameBytes(arrived, on_account));
        bool text = Base(f).find(".txt") != std::string::npos;
        EXPECT_TRUE(SameBytes(arrived, text ? WithoutCr(archived) : archived));
    }
    // The bad directory's get was passed over; the missing file and the
    // leeched files never reached the fetched-file list.
    struct stat st{};
    for (const char* absent : {"lost.txt", "missing.zip", "first.txt", "second.txt", "third.bin"})
        EXPECT_NE(stat((pc_ + "/DL/" + absent).c_str(), &st), 0) << absent;
    // The leech fetched the whole directory to the shell account.
    for (const char* leeched : {"first.txt", "second.txt", "third.bin"})
        EXPECT_TRUE(SameBytes(ReadFile(peers_->home() + "/" + leeched),
                              ReadFile(peers_->site() + "/pub/msdos/leech/" + leeched)))
            << leeched;

    EXPECT_EQ(WithoutStamps(ReadFile(pc_ + "/ERROR.LOG")),
              "\r\n <stamp> ! Change Directory Failed: cd /pub/msdos/nosuchdir\r\n");

    // NEWFILES.1: the heading, then the two newest plain files, each
    // line ended CR LF.
    std::string newfiles = ReadFile(pc_ + "/NEWFILES.1");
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
         {"Connecting to host: archive.example", "Change Directory Failed",
          "Changing to directory /pub/msdos/diskutil", "Getting last 2 files",
          "Transferring missing.zip", "Connecting to host: mirror.example",
          "Leeching all files in directory", " - End of transfer",
          "Downloading files from Internet site ", "Exiting normally."})
        EXPECT_NE(WithoutStamps(log).find("\r\n <stamp> " + std::string(status) + "\r\n"),
                  std::string::npos)
            << status;
    EXPECT_FALSE(ReadFile(pc_ + "/morvane.out").empty());

    // A second run finds every file on the PC: nothing is overwritten,
    // each is skipped with its entry, and the first list is kept.
    for (const char* f : kFetched) WriteFile(pc_ + "/DL/" + Base(f), std::string("mine: ") + f);
    // The first call's end replaces the simulator's line; dial on the new one.
    ASSERT_TRUE(peers_->sim().wait_new_line(first_line)) << peers_->sim().diagnostics();
    ASSERT_EQ(RunMorvane(pc_, peers_->link(), {}), 0);
    for (const char* f : kFetched)
        EXPECT_EQ(ReadFile(pc_ + "/DL/" + Base(f)), std::string("mine: ") + f);
    std::string errors = WithoutStamps(ReadFile(pc_ + "/ERROR.LOG"));
    std::string expected = "\r\n <stamp> ! Change Directory Failed: cd /pub/msdos/nosuchdir\r\n";
    expected += expected;
    for (const char* f : kFetched)
        expected += "\r\n <stamp> ! \r\nFile already exists on your drive:  DL\\" + Base(f);
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(ReadFile(pc_ + "/NEWFILES.$2"), newfiles);
}

}  // namespace
}  // namespace e2e
