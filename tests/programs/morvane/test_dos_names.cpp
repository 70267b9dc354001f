// Names that DOS allows and a shell would read: fetched by the real ftp
// client and carried home through sz and dsz, as the agenda names them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "e2e_support.h"

namespace e2e {
namespace {

// Every character a DOS name may hold that means something to a shell
// or to the ftp client's own reading of its command line.
const char* const kNames[] = {"A&B.ZIP", "$DISK.ZIP", "TILDE~1.ZIP", "{A,B}.ZIP", "IT'S.ZIP", "(C)!#.ZIP", "^@%`.ZIP"};

TEST(DosNames, FetchedAndCarriedHomeAsNamed) {
    Peers peers;
    if (peers.server_missing()) GTEST_SKIP() << peers.ftp().skip_reason();
    ASSERT_TRUE(peers.ready()) << peers.why_not();
    const std::string dir = peers.site() + "/pub/msdos/odd";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::string agenda = "ftp archive.example\ncd /pub/msdos/odd\n";
    for (const char* name : kNames) {
        WriteFile(dir + "/" + name, std::string("contents of ") + name + std::string(300, '\xE9'));
        agenda += std::string("get ") + name + "\n";
    }
    agenda += "STOP\n";
    std::string pc = MakePcDir(peers.dir(), agenda);
    ASSERT_EQ(RunMorvane(pc, peers.link(), {}), 0) << ReadFile(pc + "/MORVANE.LOG");
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(peers.home() + "/" + name), ReadFile(dir + "/" + name)) << "on the account";
        EXPECT_EQ(ReadFile(pc + "/DL/" + name), ReadFile(dir + "/" + name)) << "on the PC";
    }
    EXPECT_EQ(ReadFile(pc + "/ERROR.LOG"), "");
}

}  // namespace
}  // namespace e2e
