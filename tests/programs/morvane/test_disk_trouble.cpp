// MORVANE on a disk that will not take its files: a read-only working
// directory, and a small disk that a flooding host would fill through the
// activity log. Each runs in a mount namespace of the test's own (root
// only): a read-only bind mount, or a 1 MB tmpfs, over the PC directory.
// Root writes regardless of permissions, so only a mount is honest here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

// Quotes a word for /bin/sh.
std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// How the PC directory is mounted for the run.
enum class Disk { ReadOnly, Small };

struct DiskRun {
    int status = -1;
    std::string err;  // MORVANE's standard error
};

// Runs MORVANE in `pc` inside a mount namespace of its own where `pc` is
// read-only, or a 1 MB tmpfs holding a copy of what `pc` held (copied back
// to `pc`/after once MORVANE ends). Standard output and error go beside pc.
DiskRun RunOnDisk(Disk disk, const std::string& pc, const std::string& link, const std::vector<std::string>& env) {
    const std::string morvane = Quoted(testsupport::project_binary("morvane"));
    const std::string p = Quoted(pc);
    std::string script;
    if (disk == Disk::ReadOnly) {
        script = "mount --bind " + p + " " + p + " && mount -o remount,bind,ro " + p + " " + p + " && cd " + p +
                 " && exec " + morvane;
    } else {
        script = "mkdir -p " + p + "/../staged && cp -a " + p + "/. " + p + "/../staged/ && " +
                 "mount -t tmpfs -o size=1m tmpfs " + p + " && cp -a " + p + "/../staged/. " + p + " && cd " + p +
                 " && " + morvane + "; rc=$?; mkdir -p " + p + "/../after && " + "cp -a " + p + "/. " + p +
                 "/../after/; exit $rc";
    }
    const std::string out = pc + "/../morvane.out", err = pc + "/../morvane.err";
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::setsid();
        ::setenv("MORVANE_COM1", link.c_str(), 1);
        ::setenv("MORVANE_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
        for (const std::string& v : env) ::putenv(const_cast<char*>(v.c_str()));
        ::execlp("unshare", "unshare", "-m", "--propagation", "private", "sh", "-c", script.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    DiskRun r;
    r.status = testsupport::wait_child(pid, std::chrono::seconds(120));
    if (r.status == -1) ::kill(pid, SIGKILL), testsupport::wait_child(pid, std::chrono::seconds(5));
    r.err = ReadFile(err);
    return r;
}

TEST(DiskTrouble, AReadOnlyDirectoryRunsTheAgendaAndSaysWhichLogsWereNotKept) {
    if (!testsupport::namespaces_available()) GTEST_SKIP() << "a read-only mount needs root";
    std::string dir = testsupport::make_scratch_dir("read-only");
    ASSERT_FALSE(dir.empty());
    testsupport::LinesimOptions lo;
    lo.time_scale = kTimeScale;
    testsupport::Linesim sim(lo);
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    // The download directory lies outside the read-only one: a run with
    // one it cannot write to is refused at start.
    const std::string dl = dir + "/dl";
    std::filesystem::create_directory(dl);
    std::string pc =
        MakePcDir(dir, "wait 1\nsend echo still-working|\nwait 1\nSTOP\n", kRunTimeout, dl + " DOWNLOAD DIR\n");

    DiskRun r = RunOnDisk(Disk::ReadOnly, pc, sim.link(), {});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* said : {"MORVANE: could not create NEWFILES.1: Read-only file system\n",
                             "MORVANE: could not create ERROR.LOG: Read-only file system\n",
                             "MORVANE: could not create MORVANE.LOG: Read-only file system\n"})
        EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(pc + "/MORVANE.LOG"));
    // The agenda ran all the same, to its orderly end.
    EXPECT_TRUE(sim.wait_count("HANGUP", 1)) << sim.diagnostics();
    EXPECT_NE(ReadFile(pc + "/../morvane.out").find("Thank you for using MORVANE"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// A download directory on a read-only disk is found before anything is
// dialled, with the system's reason.
TEST(DiskTrouble, AReadOnlyDownloadDirectoryIsRefusedBeforeDialling) {
    if (!testsupport::namespaces_available()) GTEST_SKIP() << "a read-only mount needs root";
    std::string dir = testsupport::make_scratch_dir("read-only-dl");
    ASSERT_FALSE(dir.empty());
    testsupport::LinesimOptions lo;
    lo.time_scale = kTimeScale;
    testsupport::Linesim sim(lo);
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    std::string pc = MakePcDir(dir, "ftp archive.example\nget readme.txt\nSTOP\n");

    DiskRun r = RunOnDisk(Disk::ReadOnly, pc, sim.link(), {});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string out = ReadFile(pc + "/../morvane.out");
    EXPECT_NE(
        out.find("\n The download directory DL cannot be written: Read-only file system\n Nothing was dialled.\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(sim.count("CMD"), 0) << "the modem was sent a command";
    std::filesystem::remove_all(dir);
}

// A flood of host text, then an error-log entry and a listing, on a 1 MB
// disk: capped, the log leaves room for both; uncapped it fills the disk,
// and the run says which files could not be written.
TEST(DiskTrouble, AFloodOnASmallDiskStarvesNothingOnceTheLogIsCapped) {
    if (!testsupport::namespaces_available()) GTEST_SKIP() << "a tmpfs mount needs root";
    struct Case {
        const char* title;
        const char* limit;
        bool fits;
    };
    for (const Case& c :
         {Case{"capped", "MORVANE_LOG_LIMIT=256K", true}, Case{"uncapped", "MORVANE_LOG_LIMIT=64M", false}}) {
        SCOPED_TRACE(c.title);
        Peers peers;
        if (!peers.ready()) GTEST_SKIP() << peers.why_not();
        // About 2 MB of host text, well past the disk, once logged on
        // (the first task line is read before the logon).
        std::string pc = MakePcDir(peers.dir(),
                                   "wait 1\nsend i=0; while [ $i -lt 150000 ]; do echo flood $i; i=$((i+1)); done|\n"
                                   "wait 5\nftp archive.example\n"
                                   "cd /pub/msdos/nosuchdir\ncd /pub/msdos/diskutil\nnew 2\nSTOP\n");
        DiskRun r = RunOnDisk(Disk::Small, pc, peers.link(), {c.limit});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string after = pc + "/../after";
        const std::string log = ReadFile(after + "/MORVANE.LOG");
        const std::string errors = WithoutStamps(ReadFile(after + "/ERROR.LOG"));
        const std::string lists = ReadFile(after + "/NEWFILES.1");
        if (c.fits) {
            EXPECT_EQ(r.err, "");
            EXPECT_LT(log.size(), 400u * 1024) << "256 KB of host text and the status lines";
            const std::string cap = "Log limit of 262144 bytes reached: host text not logged\r\n";
            const std::size_t at = log.find(cap);
            EXPECT_NE(at, std::string::npos);
            EXPECT_EQ(log.find(cap, at + 1), std::string::npos) << "said once";
            EXPECT_NE(log.find("Exiting normally."), std::string::npos);
            EXPECT_EQ(errors, "\r\n <stamp> ! Change Directory Failed: cd /pub/msdos/nosuchdir\r\n");
            EXPECT_EQ(lists.rfind("\r\nftp archive.example\r\ncd /pub/msdos/diskutil\r\n\r\n-r", 0), 0u) << lists;
        } else {
            EXPECT_NE(r.err.find("MORVANE: could not write MORVANE.LOG: No space left on device\n"), std::string::npos)
                << r.err;
            EXPECT_GT(log.size(), 900u * 1024) << "the log took the disk";
            // The error entry after the flood found no room: said, not lost unseen.
            EXPECT_NE(r.err.find("MORVANE: could not write ERROR.LOG: No space left on device\n"), std::string::npos)
                << r.err;
        }
    }
}

}  // namespace
}  // namespace e2e
