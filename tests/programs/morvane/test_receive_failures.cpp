// A transfer home that fails names its cause: the account's sz is made to
// send a stream rz cannot check (bytes changed on the way), to drop the
// line halfway, or the download directory is a disk too small for the
// file. Each gives its own ERROR.LOG entry with the file's whole path, its
// own outcome line in MORVANE.LOG, and never "Cannot execute Zmodem",
// which is kept for a receiver that cannot be started.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "e2e_support.h"
#include "support/case_names.h"
#include "support/run_program.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Quotes a word for /bin/sh.
std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct FailureCase {
    const char* title;
    const char* sz;   // the account's sz; "" keeps the real one
    bool small_disk;  // DL is a 256 KiB disk of its own (root only)
    const char* entry;
    const char* outcome;
};

const FailureCase kFailures[] = {
    // Every 'Q' of the stream made an 'R': each data packet fails its
    // CRC, so rz asks for it again and again until it gives up.
    {"a stream that fails its checks", "#!/bin/sh\n/usr/bin/sz \"$@\" | /usr/bin/stdbuf -o0 /usr/bin/tr Q R\n", false,
     "Zmodem transfer failed, rz gave up on errors in the transfer: ", "rz gave up on errors in the transfer"},
    // After 200 KB the account's shell is killed: the call ends.
    {"a line dropped halfway",
     "#!/bin/sh\n/usr/bin/sz \"$@\" | { /usr/bin/dd bs=65536 count=200000 iflag=count_bytes status=none;"
     " kill -KILL $PPID; }\n",
     false, "Zmodem transfer failed, the line was lost: ", "the line was lost"},
    {"a disk too small for the file", "", true, "Zmodem transfer failed, the disk is full: ", "the disk is full"},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.title; }

class ReceiveFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReceiveFailures, NameTheirCause) {
    const FailureCase& c = GetParam();
    if (c.small_disk && !testsupport::namespaces_available()) GTEST_SKIP() << "a tmpfs mount needs root";
    Peers peers;
    if (!peers.ready()) GTEST_SKIP() << peers.why_not();
    const std::string big_dir = peers.site() + "/pub/msdos/big";
    ASSERT_EQ(mkdir(big_dir.c_str(), 0755), 0);
    std::string big(1 << 20, '\0');
    std::mt19937 random(7);
    for (char& ch : big) ch = static_cast<char>(random());
    WriteFile(big_dir + "/big.bin", big);
    chmod((big_dir + "/big.bin").c_str(), 0644);
    if (*c.sz) {
        const std::string sz = peers.home() + "/bin/sz";
        fs::remove(sz);
        WriteFile(sz, c.sz);
        chmod(sz.c_str(), 0755);
    }
    const std::string pc = MakePcDir(peers.dir(), "ftp archive.example\ncd /pub/msdos/big\nget big.bin\nSTOP\n");
    int status;
    if (c.small_disk) {
        // MORVANE in a mount namespace of its own, where DL is the small disk.
        const std::string script = "mount -t tmpfs -o size=256k tmpfs " + Quoted(pc + "/DL") + " && " +
                                   MorvaneCommand(pc, peers.link(), {}) + " >" + Quoted(pc + "/morvane.out") +
                                   " 2>&1 </dev/null";
        status = testsupport::run_program("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", script},
                                          testsupport::RunOptions().within(120).headless())
                     .status;
    } else {
        status = RunMorvane(pc, peers.link(), {});
    }
    const std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_EQ(status, 0) << log;
    const std::string errors = ReadFile(pc + "/ERROR.LOG");
    EXPECT_NE(WithoutStamps(errors).find(std::string("! \r\n") + c.entry + " DL\\big.bin"), std::string::npos)
        << errors << "\n-- log:\n"
        << log;
    EXPECT_EQ(errors.find("Cannot execute Zmodem"), std::string::npos) << errors;
    EXPECT_NE(
        WithoutStamps(log).find(std::string("<stamp> File big.bin: failed - not brought home, ") + c.outcome + "\r\n"),
        std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Causes, ReceiveFailures, ::testing::ValuesIn(kFailures), testsupport::TitleName{});

}  // namespace
}  // namespace e2e
