// The Linux conventions: each program's manual page renders without a
// warning, and `cmake --install` into a fresh prefix puts every program
// and every page in place, runnable from there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/linesim_fixture.h"
#include "support/peers.h"
#include "support/run_program.h"

namespace {

using testsupport::Ran;
using testsupport::read_file;

// The programs that ship with a page of their own.
const char* const kPaged[] = {"morvane", "tavero", "tav2mor", "morvane-check", "morvane-sig", "linesim"};
// The helpers installed beside them: what morvane and linesim start.
const char* const kHelpers[] = {"dsz", "linesim-login"};

// The first program of that name on PATH, or "".
std::string OnPath(const std::string& name) {
    Ran r = testsupport::run_program("/bin/sh", {"-c", "command -v " + name});
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
}

TEST(ManualPages, EachRendersWithoutAWarning) {
    if (OnPath("groff").empty()) GTEST_SKIP() << "groff-base is not installed (scripts/packages.sh)";
    // man-db is unpacked (its package starts a daily timer): its own
    // libraries and configuration are in the tree.
    if (!testsupport::have_peer("usr/bin/man")) GTEST_SKIP() << testsupport::peer_missing("usr/bin/man");
    const std::string man_db = testsupport::peers_root();
    for (const char* name : kPaged) {
        SCOPED_TRACE(name);
        const std::string page = std::string(MORVANE_SOURCE_DIR) + "/man/" + name + ".1";
        Ran groff = testsupport::run_program(OnPath("groff"), {"-ww", "-man", "-Tutf8", page},
                                             testsupport::RunOptions().with({"MANWIDTH=80"}));
        EXPECT_EQ(groff.status, 0);
        EXPECT_EQ(groff.err, "");
        Ran man = testsupport::run_program(
            man_db + "/usr/bin/man", {"-C", man_db + "/etc/manpath.config", "--warnings=w", "-l", page},
            testsupport::RunOptions().with(
                {"MANWIDTH=80", "MAN_KEEP_FORMATTING=", "PAGER=cat", "LD_LIBRARY_PATH=" + man_db + "/usr/lib/man-db"}));
        EXPECT_EQ(man.status, 0);
        EXPECT_EQ(man.err, "");
        // The page names its program, and says how it ends.
        EXPECT_NE(man.out.find("NAME\n       " + std::string(name) + " - "), std::string::npos)
            << man.out.substr(0, 400);
        for (const char* section : {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"})
            EXPECT_NE(man.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
}

TEST(Install, IntoAFreshPrefixPutsEveryProgramAndPageInPlace) {
    const std::string prefix = testsupport::make_scratch_dir("conventions-prefix");
    ASSERT_FALSE(prefix.empty());
    Ran install = testsupport::run_program(MORVANE_CMAKE_COMMAND, {"--install", MORVANE_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    std::vector<std::string> programs(std::begin(kPaged), std::end(kPaged));
    programs.insert(programs.end(), std::begin(kHelpers), std::end(kHelpers));
    for (const std::string& name : programs) {
        SCOPED_TRACE(name);
        const std::string path = prefix + "/bin/" + name;
        EXPECT_EQ(::access(path.c_str(), X_OK), 0);
        Ran version = testsupport::run_program(path, {"--version"}, testsupport::RunOptions().in(prefix));
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out.rfind(name + " ", 0), 0u) << version.out;
    }
    for (const char* name : kPaged) {
        SCOPED_TRACE(name);
        const std::string page = prefix + "/share/man/man1/" + name + ".1";
        EXPECT_EQ(read_file(page), read_file(std::string(MORVANE_SOURCE_DIR) + "/man/" + name + ".1"));
    }
    // Nothing but the programs and the pages: no test, benchmark or library.
    Ran listing = testsupport::run_program("/bin/sh", {"-c", "cd '" + prefix + "' && find . -type f | sort"});
    std::string want;
    std::vector<std::string> files;
    for (const std::string& name : programs) files.push_back("./bin/" + name);
    for (const char* name : kPaged) files.push_back(std::string("./share/man/man1/") + name + ".1");
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) want += f + "\n";
    EXPECT_EQ(listing.out, want);
    std::system(("rm -rf '" + prefix + "'").c_str());
}

}  // namespace
