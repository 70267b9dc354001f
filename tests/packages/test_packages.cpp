// The package lists of scripts/packages.sh, held to what the machine is
// promised: nothing the test and demo scripts install system-wide (with
// all it depends on) enables a service, an rc link, an inetd line or a
// job of its own; the daemons are unpacked into the build tree instead,
// where every program finds its libraries in packages of the lists; and
// the main demo installs only what the main job needs. Everything is read
// from the packages themselves: dpkg's database of the installed ones
// (their files and maintainer scripts) and the unpacked tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// The lists of scripts/packages.sh, by the name of their bash array.
std::map<std::string, std::vector<std::string>> ReadLists() {
    const std::string script =
        "source \"$1\"; for list in $(compgen -A arrayvar MORVANE_); do "
        "declare -n items=$list; printf '%s' \"$list\"; printf ' %s' \"${items[@]}\"; echo; done";
    testsupport::Ran ran = testsupport::run_program(
        "/bin/bash", {"-c", script, "bash", std::string(MORVANE_SOURCE_DIR) + "/scripts/packages.sh"});
    std::map<std::string, std::vector<std::string>> lists;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, item;
        words >> name;
        while (words >> item) lists[name].push_back(item);
    }
    return lists;
}

// An installed package as dpkg's database holds it.
struct Installed {
    std::string priority, depends;
};

// Every installed package by name, and the installed providers of each
// virtual name.
struct Database {
    std::map<std::string, Installed> packages;
    std::map<std::string, std::vector<std::string>> providers;
};

// The names in a Depends or Provides field, group by group ("a | b (>= 1),
// c" gives {{a, b}, {c}}), without versions and architectures.
std::vector<std::vector<std::string>> Groups(const std::string& field) {
    std::vector<std::vector<std::string>> groups;
    std::istringstream parts(field);
    for (std::string part; std::getline(parts, part, ',');) {
        std::vector<std::string> group;
        std::istringstream alternatives(part);
        for (std::string alt; std::getline(alternatives, alt, '|');) {
            std::istringstream words(alt);
            std::string name;
            if (!(words >> name)) continue;
            group.push_back(name.substr(0, name.find(':')));
        }
        if (!group.empty()) groups.push_back(group);
    }
    return groups;
}

Database ReadDatabase() {
    testsupport::Ran ran = testsupport::run_program(
        "/usr/bin/dpkg-query",
        {"-W", "-f", "${Package}\\t${db:Status-Abbrev}\\t${Priority}\\t${Pre-Depends}, ${Depends}\\t${Provides}\\n"});
    Database db;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        if (fields.size() < 4 || fields[1].rfind("ii", 0) != 0) continue;
        db.packages[fields[0]] = {fields[2], fields[3]};
        if (fields.size() > 4)
            for (const auto& group : Groups(fields[4])) db.providers[group[0]].push_back(fields[0]);
    }
    return db;
}

// The installed package that satisfies one dependency group: the first
// alternative installed under its own name or through a provider.
std::string Satisfier(const Database& db, const std::vector<std::string>& group) {
    for (const std::string& name : group) {
        if (db.packages.count(name)) return name;
        auto provided = db.providers.find(name);
        if (provided != db.providers.end() && !provided->second.empty()) return provided->second.front();
    }
    return "";
}

// `roots` and every installed package they depend on (Depends and
// Pre-Depends; Recommends are never installed).
Names Closure(const Database& db, const std::vector<std::string>& roots) {
    Names seen;
    std::vector<std::string> todo(roots.begin(), roots.end());
    while (!todo.empty()) {
        std::string name = todo.back();
        todo.pop_back();
        if (!db.packages.count(name) || !seen.insert(name).second) continue;
        for (const auto& group : Groups(db.packages.at(name).depends)) {
            std::string next = Satisfier(db, group);
            if (!next.empty()) todo.push_back(next);
        }
    }
    return seen;
}

// A file of dpkg's database about `package` ("list", "postinst"); the
// name may carry the architecture.
std::string InfoFile(const std::string& package, const std::string& what) {
    for (const std::string& name : {package, package + ":amd64", package + ":i386", package + ":all"}) {
        std::string path = "/var/lib/dpkg/info/" + name + "." + what;
        if (fs::exists(path)) return testsupport::read_file(path);
    }
    return "";
}

// Why the installed `package` would start something on its own, from its
// files and its maintainer script; empty when it starts nothing.
std::vector<std::string> WhatStarts(const std::string& package) {
    std::vector<std::string> found;
    std::istringstream files(InfoFile(package, "list"));
    for (std::string file; std::getline(files, file);) {
        bool unit =
            (file.find("/lib/systemd/system/") != std::string::npos || file.rfind("/etc/systemd/system/", 0) == 0) &&
            !fs::is_directory(file);
        if (unit && testsupport::read_file(file).find("[Install]") != std::string::npos)
            found.push_back("a unit that can be enabled: " + file);
        bool placeholder = file.ends_with("/.placeholder");
        for (const char* dir : {"/etc/init.d/", "/etc/inetd.d/", "/etc/xinetd.d/", "/etc/cron."})
            if (file.rfind(dir, 0) == 0 && !placeholder && !fs::is_directory(file))
                found.push_back("a script or job that runs of itself: " + file);
    }
    const std::string postinst = InfoFile(package, "postinst");
    for (const char* call :
         {"update-inetd --add", "update-inetd --group", "deb-systemd-helper enable", "systemctl enable", "update-rc.d"})
        if (postinst.find(call) != std::string::npos) found.push_back(std::string("its postinst runs ") + call);
    return found;
}

// The files of the installed `package`, each as its real path (a library
// by its soname link is the file it names).
Names FilesOf(const std::string& package) {
    Names files;
    std::istringstream lines(InfoFile(package, "list"));
    for (std::string file; std::getline(lines, file);) {
        std::error_code ec;
        fs::path real = fs::canonical(file, ec);
        if (!ec && !fs::is_directory(real)) files.insert(real.string());
    }
    return files;
}

// The real path of a program on PATH; "" when there is none.
std::string OnPath(const std::string& name) {
    std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::error_code ec;
        fs::path real = fs::canonical(fs::path(dir) / name, ec);
        if (!ec && ::access(real.c_str(), X_OK) == 0) return real.string();
    }
    return "";
}

// The directories of the unpacked tree that hold shared libraries of its
// own (man-db's), for LD_LIBRARY_PATH.
std::string TreeLibraryPath() {
    Names dirs;
    for (const auto& e : fs::recursive_directory_iterator(testsupport::peers_root()))
        if (e.is_regular_file() && e.path().filename().string().find(".so") != std::string::npos)
            dirs.insert(e.path().parent_path().string());
    std::string path;
    for (const std::string& d : dirs) path += (path.empty() ? "" : ":") + d;
    return path;
}

// The libraries the dynamic loader finds for `program` (real paths), and
// the names it cannot find, as "missing NAME".
Names LoadedLibraries(const std::string& program, const std::string& library_path) {
    testsupport::Ran ran = testsupport::run_program(
        "/usr/bin/ldd", {program}, testsupport::RunOptions().with({"LD_LIBRARY_PATH=" + library_path}));
    Names found;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, arrow, path;
        if (!(words >> name >> arrow >> path) || arrow != "=>") continue;
        std::error_code ec;
        fs::path real = fs::canonical(path, ec);
        found.insert(path == "not" || ec ? "missing " + name : real.string());
    }
    return found;
}

// True when the file starts like an ELF object.
bool IsElf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::string(magic, 4) ==
                                    "\x7f"
                                    "ELF";
}

// What the lists install system-wide, as installed here, with their
// dependencies; the test skips (saying why) before scripts/test.sh has
// installed them.
class InstalledLists : public ::testing::Test {
protected:
    void SetUp() override {
        lists_ = ReadLists();
        ASSERT_FALSE(lists_["MORVANE_TEST_PACKAGES"].empty()) << "scripts/packages.sh names no test packages";
        db_ = ReadDatabase();
        std::string missing;
        for (const std::string& p : lists_["MORVANE_TEST_PACKAGES"])
            if (!db_.packages.count(p)) missing += " " + p;
        if (!missing.empty()) GTEST_SKIP() << "not installed (scripts/test.sh installs them):" << missing;
    }
    // Packages of priority required or important are on every Debian
    // system before anything is installed.
    bool Base(const std::string& package) const {
        const std::string& priority = db_.packages.at(package).priority;
        return priority == "required" || priority == "important";
    }
    std::map<std::string, std::vector<std::string>> lists_;
    Database db_;
};

TEST_F(InstalledLists, NothingInstalledSystemWideStartsOfItself) {
    Names installed = Closure(db_, lists_["MORVANE_TEST_PACKAGES"]);
    EXPECT_GT(installed.size(), lists_["MORVANE_TEST_PACKAGES"].size());  // dependencies were followed
    for (const std::string& package : installed) {
        if (Base(package)) continue;
        for (const std::string& why : WhatStarts(package)) ADD_FAILURE() << package << ": " << why;
    }
    for (const std::string& peer : lists_["MORVANE_PEER_PACKAGES"])
        EXPECT_EQ(installed.count(peer), 0U) << peer << " is a peer, to be unpacked, yet the lists install it";
}

}  // namespace

namespace {

// The package, among `packages`, that owns each file they hold.
std::map<std::string, std::string> Owners(const Names& packages) {
    std::map<std::string, std::string> owner;
    for (const std::string& package : packages)
        for (const std::string& file : FilesOf(package)) owner.emplace(file, package);
    return owner;
}

TEST_F(InstalledLists, TheMainDemoInstallsOnlyWhatTheMainJobNeeds) {
    const std::string proftpd = testsupport::peer_program("usr/sbin/proftpd");
    ASSERT_TRUE(testsupport::have_peer("usr/sbin/proftpd")) << testsupport::peer_missing("usr/sbin/proftpd");
    // What the main job runs: the demo's programs, and the libraries of
    // its FTP server.
    Names needed;
    for (const std::string& program : lists_["MORVANE_DEMO_PROGRAMS"]) {
        std::string real = OnPath(program);
        EXPECT_FALSE(real.empty()) << program << " is not on PATH";
        if (!real.empty()) needed.insert(real);
    }
    for (const std::string& library : LoadedLibraries(proftpd, "")) {
        EXPECT_EQ(library.rfind("missing ", 0), std::string::npos) << "proftpd: " << library;
        needed.insert(library);
    }
    const auto& build = lists_["MORVANE_BUILD_PACKAGES"];
    for (const std::string& package : lists_["MORVANE_DEMO_PACKAGES"]) {
        if (std::find(build.begin(), build.end(), package) != build.end()) continue;
        Names files = FilesOf(package);
        bool used = std::any_of(needed.begin(), needed.end(), [&](const std::string& f) { return files.count(f); });
        EXPECT_TRUE(used) << package << " is in the demo's list, yet the main job runs nothing of it";
    }
    // And the list is enough: each needed file comes with it.
    auto owner = Owners(Closure(db_, lists_["MORVANE_DEMO_PACKAGES"]));
    for (const std::string& file : needed)
        EXPECT_TRUE(owner.count(file)) << file << " comes from no package the demo installs";
}

TEST_F(InstalledLists, EveryPeerIsUnpackedAndFindsItsLibrariesInTheLists) {
    const std::string tree = testsupport::peers_root();
    ASSERT_TRUE(fs::is_directory(tree)) << "no peers at " << tree << ": run scripts/peers.sh " << MORVANE_BINARY_DIR;
    const std::string unpacked = testsupport::read_file(fs::path(tree).parent_path() / "unpacked");
    for (const std::string& peer : lists_["MORVANE_PEER_PACKAGES"])
        EXPECT_NE(unpacked.find(peer + " "), std::string::npos) << peer << " is not unpacked (scripts/peers.sh)";
    auto owner = Owners(Closure(db_, lists_["MORVANE_TEST_PACKAGES"]));
    const std::string library_path = TreeLibraryPath();
    int programs = 0;
    for (const char* dir : {"usr/bin", "usr/sbin"}) {
        if (!fs::is_directory(fs::path(tree) / dir)) continue;
        for (const auto& e : fs::directory_iterator(fs::path(tree) / dir)) {
            if (e.is_symlink() || !e.is_regular_file() || !IsElf(e.path())) continue;
            ++programs;
            for (const std::string& library : LoadedLibraries(e.path(), library_path))
                EXPECT_TRUE(library.rfind(tree + "/", 0) == 0 || owner.count(library))
                    << e.path().string() << " loads " << library << ", which no listed package installs";
        }
    }
    EXPECT_GT(programs, static_cast<int>(lists_["MORVANE_PEER_PACKAGES"].size()));
}

}  // namespace
