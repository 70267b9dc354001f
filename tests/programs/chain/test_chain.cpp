// The whole chain, as a user runs it: a list of the files that lie in the
// demo FTP archive; TAVERO in a real terminal, where F7 writes three entries
// of two directories to a log; tav2mor turning that log into AGENDA.1; and
// MORVANE running the agenda over the line simulator until the three files
// lie in the download directory, byte for byte as the archive holds them.
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/linesim_fixture.h"
#include "support/tmux.h"
#include "support/ftp_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::project_binary;

extern char** environ;

namespace {

// The archive the demo serves, and the host name the agenda connects to
// (the shell account's ftp takes every name to the loopback server).
const fs::path Archive = fs::path(MORVANE_SOURCE_DIR) / "tests/data/ftp-archive";
const char Host[] = "ftp.simtel.example";
// Real seconds per program second for MORVANE and the line simulator.
const double TimeScale = 0.05;

// Reads a whole file as bytes ("" when missing).
std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// One file of the list: its directory as the list names it, and its name.
struct ListEntry {
    std::string dir, name;
};

// The unquoted text of the comma-separated fields of a list line.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) fields.emplace_back();
        else if (c != '\r') fields.back() += c;
    }
    return fields;
}

// The entries of a list, in its order.
std::vector<ListEntry> ReadList(const fs::path& list) {
    std::vector<ListEntry> entries;
    std::istringstream in(Slurp(list));
    for (std::string line; std::getline(in, line);) {
        auto f = Fields(line);
        if (f.size() >= 3) entries.push_back({f[0] + f[1], f[2]});
    }
    return entries;
}

// What the test picks from the list: two .zip files of the first directory
// that has two, and the first .zip file of a later directory. A .zip travels
// as binary all the way, so it must arrive byte for byte.
struct Picks {
    int dir[3] = {-1, -1, -1};    // each file's directory, as a place in the directory list
    int place[3] = {-1, -1, -1};  // each file's place in its directory's file list
    ListEntry files[3];
};

// Whether a name is that of a .zip file.
bool IsZip(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".zip") == 0;
}

// Chooses the three entries; false when the list holds no such files.
bool Choose(const std::vector<ListEntry>& entries, Picks& p) {
    std::vector<std::string> dirs;
    std::vector<std::vector<std::string>> names;
    for (const auto& e : entries) {
        if (dirs.empty() || dirs.back() != e.dir) {
            dirs.push_back(e.dir);
            names.emplace_back();
        }
        names.back().push_back(e.name);
    }
    // Places of the .zip files in directory d.
    auto zips = [&](int d) {
        std::vector<int> places;
        for (int f = 0; f < (int)names[d].size(); f++)
            if (IsZip(names[d][f])) places.push_back(f);
        return places;
    };
    // Records the n-th pick.
    auto pick = [&](int n, int d, int f) {
        p.dir[n] = d;
        p.place[n] = f;
        p.files[n] = {dirs[d], names[d][f]};
    };
    for (int d = 0; d < (int)dirs.size(); d++) {
        std::vector<int> z = zips(d);
        if (p.dir[0] < 0 && z.size() >= 2) {
            pick(0, d, z[0]);
            pick(1, d, z[1]);
        } else if (p.dir[0] >= 0 && !z.empty()) {
            pick(2, d, z[0]);
            return true;
        }
    }
    return false;
}

// Runs a shell command line in a session of its own (so without a
// controlling terminal), giving its exit status; one that outlives the
// time-out is killed and gives -1.
int Shell(const std::string& command, std::chrono::milliseconds timeout = 60s) {
    pid_t pid;
    std::string cmd = command;
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), cmd.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;
    int status = testsupport::wait_child(pid, timeout);
    if (status == -1) {
        kill(-pid, SIGKILL);
        testsupport::wait_child(pid, 5s);
    }
    return status;
}

// Quotes a path for the shell.
std::string Quote(const fs::path& p) {
    std::string q = "'";
    for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Whether a program lies on the PATH.
bool OnPath(const char* name) { return Shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0; }

// The programs among names that are not built or not installed, as a
// reason to skip.
std::string Missing(std::initializer_list<const char*> built, std::initializer_list<const char*> installed) {
    std::string missing;
    for (const char* p : built)
        if (access(project_binary(p).c_str(), X_OK) != 0) missing += std::string(" the program ") + p + ";";
    for (const char* p : installed)
        if (!OnPath(p)) missing += std::string(" ") + p + ";";
    return missing;
}

// TAVERO in a tmux pane, driven key by key, each key awaited on the screen.
class Viewer {
public:
    explicit Viewer(const fs::path& dir)
        : tmux_(project_binary("tavero"), {.width = 80, .height = 25, .cwd = dir.string(), .env = {}}) {}
    bool started() { return tmux_.started(); }

    // Waits for text anywhere on the screen.
    bool Await(const std::string& text) {
        if (tmux_.wait_for_text(text, 20s)) return true;
        ADD_FAILURE() << "TAVERO never showed \"" << text << "\"; the screen:\n" << tmux_.capture();
        return false;
    }

    // Presses one key and waits for what it should show.
    bool Press(const std::string& key, const std::string& then) { return tmux_.send_keys({key}) && Await(then); }

    // Moves the highlight down from place `from` to place `to` (from 0),
    // watching "Current" on the status line count up.
    bool Down(int from, int to) {
        for (int i = from + 2; i <= to + 1; i++)
            if (!Press("Down", "Current: " + std::to_string(i) + "\n")) return false;
        return true;
    }

    // Writes the highlighted file to the log; the first time it names the log.
    bool Write(bool first) {
        if (first) {
            if (!Press("F7", "Output log file name:") || !tmux_.send_text("MYFILES.1")) return false;
            return Press("Enter", "Record written to log file");
        }
        return Press("F7", "Record written to log file");
    }

    testsupport::TmuxSession tmux_;
};

// Drives TAVERO over the list in dir: writes the three picked entries to
// MYFILES.1, closes the log and leaves with F10.
void WriteLogWithTavero(const fs::path& dir, const Picks& p) {
    const std::string fileHeading = "File name       Size  T  Date    Description";
    Viewer v(dir);
    ASSERT_TRUE(v.started());
    ASSERT_TRUE(v.Await("Directory name            Newest   Files"));
    ASSERT_TRUE(v.Down(0, p.dir[0]));
    ASSERT_TRUE(v.Press("Enter", fileHeading));
    ASSERT_NE(v.tmux_.row(0).find(p.files[0].dir), std::string::npos) << v.tmux_.capture();
    ASSERT_TRUE(v.Down(0, p.place[0]));
    ASSERT_TRUE(v.Write(true));
    ASSERT_TRUE(v.Down(p.place[0], p.place[1]));
    ASSERT_TRUE(v.Write(false));
    ASSERT_TRUE(v.Press("Escape", "Directory name            Newest   Files"));
    ASSERT_TRUE(v.Down(p.dir[1], p.dir[2]));
    ASSERT_TRUE(v.Press("Enter", fileHeading));
    ASSERT_NE(v.tmux_.row(0).find(p.files[2].dir), std::string::npos) << v.tmux_.capture();
    ASSERT_TRUE(v.Down(0, p.place[2]));
    ASSERT_TRUE(v.Write(false));
    ASSERT_TRUE(v.Press("F8", "Log file closed"));
    ASSERT_TRUE(v.tmux_.send_keys({"F10"}));
    auto status = v.tmux_.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << v.tmux_.capture();
    EXPECT_EQ(*status, 0);
}

// The agenda tav2mor is expected to write for the picks.
std::string ExpectedAgenda(const Picks& p) {
    std::string a = std::string("ftp ") + Host;
    for (const auto& f : p.files) a += "\r\ncd /pub/" + f.dir.substr(7) + "\r\nget " + f.name;
    return a;
}

// Where a picked file lies in the archive.
fs::path ArchiveFile(const fs::path& site, const ListEntry& f) { return site / "pub" / f.dir.substr(7) / f.name; }

class Chain : public ::testing::Test {
protected:
    void SetUp() override {
        std::string missing = Missing({"tavero", "tav2mor"}, {});
        if (!testsupport::TmuxSession::available()) missing += " tmux;";
        if (!fs::is_directory(Archive / "pub/msdos"))
            missing += " the demo FTP archive tests/data/ftp-archive/pub/msdos;";
        if (!missing.empty()) GTEST_SKIP() << "the chain needs:" << missing;
        dir = testsupport::make_scratch_dir("chain");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    fs::path dir;
};

TEST_F(Chain, ArchiveListThroughTaveroAndTav2morToFilesOnThePc) {
    const fs::path pc = dir / "pc";
    fs::create_directories(pc / "DOWN");
    const fs::path site = testsupport::FtpServer::stage_archive((dir / "site").string());
    ASSERT_FALSE(site.empty()) << "could not copy the demo archive";

    // The list: every file that lies in the archive under /pub/msdos.
    ASSERT_EQ(Shell(std::string(CHAIN_LIST_SCRIPT) + " " + Quote(site) + " > " + Quote(pc / "SIMIBM.IDX")), 0);
    Picks picks;
    ASSERT_TRUE(Choose(ReadList(pc / "SIMIBM.IDX"), picks))
        << "the archive needs two .zip files in one directory and one in a later one";
    for (const auto& f : picks.files) ASSERT_TRUE(fs::is_regular_file(ArchiveFile(site, f))) << ArchiveFile(site, f);

    // TAVERO: three Writes make nine lines, directory, file line, empty line.
    WriteLogWithTavero(pc, picks);
    if (HasFatalFailure()) return;
    std::string log = Slurp(pc / "MYFILES.1");
    std::istringstream lines(log);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 9u) << log;
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(got[3 * r], picks.files[r].dir + "\r");
        EXPECT_EQ(got[3 * r + 1].substr(0, picks.files[r].name.size() + 1), picks.files[r].name + " ");
        EXPECT_EQ(got[3 * r + 2], "\r");
    }

    // tav2mor, with the log named as a user types it.
    ASSERT_EQ(Shell("cd " + Quote(pc) + " && " + project_binary("tav2mor") + " myfiles.1 " + Host), 2);
    ASSERT_EQ(Slurp(pc / "AGENDA.1"), ExpectedAgenda(picks));

    // MORVANE runs the agenda: the loopback FTP server holds the archive,
    // the line simulator's shell account reaches it with its ftp.
    std::string missing = Missing({"morvane", "linesim", "dsz"}, {"tnftp", "sz", "rz"});
    if (!missing.empty()) GTEST_SKIP() << "the log and the agenda are right; the rest of the chain needs:" << missing;
    testsupport::FtpServer ftp({.root = site.string(), .max_clients = 32, .transfer_rate_kbps = 0});
    if (!ftp.available()) GTEST_SKIP() << ftp.skip_reason();
    ASSERT_TRUE(ftp.started()) << ftp.diagnostics();
    testsupport::LinesimOptions lo;
    lo.ftp_port = ftp.port();
    lo.time_scale = TimeScale;
    testsupport::Linesim sim(lo);
    ASSERT_TRUE(sim.started()) << sim.diagnostics();

    std::ofstream(pc / "MORVANE.CFG") << "chain@pc.example FULL ADDRESS\n"
                                      << "ATZ MODEM INIT\n"
                                      << "guest USER NAME\n"
                                      << "guest PASSWORD\n"
                                      << "5551234 PHONE NUMBER\n"
                                      << "30 TIME OUT\n"
                                      << "3 MAX RETRIES\n"
                                      << "DOWN DOWNLOAD DIR\n";
    std::string command = "cd " + Quote(pc) + " && MORVANE_COM1=" + Quote(sim.link()) +
                          " MORVANE_TIME_SCALE=" + std::to_string(TimeScale) + " " + project_binary("morvane") +
                          " AGENDA.1 </dev/null >morvane.out 2>&1";
    EXPECT_EQ(Shell(command, 180s), 0) << Slurp(pc / "morvane.out") << Slurp(pc / "MORVANE.LOG");
    for (const auto& f : picks.files) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(fs::exists(pc / "DOWN" / f.name)) << Slurp(pc / "MORVANE.LOG") << sim.diagnostics();
        EXPECT_EQ(Slurp(pc / "DOWN" / f.name), Slurp(ArchiveFile(site, f)));
    }
}

}  // namespace
