// TAVERO's workloads, played key by key in its terminal: building the
// index of a list that has none, rewriting a stale one, and working on a
// valid one; in each, two records written to the output log and a new
// colour set saved to TAVERO.CON.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "checks.h"
#include "support/linesim_fixture.h"
#include "support/tmux.h"
#include "workloads.h"

namespace faults {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char kList[] = "SIMIBM.IDX";
const char kIndex[] = "SIMIBM.X";
const char kConfig[] = "TAVERO.CON";
const char kLog[] = "PICKED.LOG";
const char kDirectories[] = "Directory name            Newest   Files";
const char kFiles[] = "File name       Size  T  Date    Description";

// The list: 300 directories of three files each.
std::string MakeList() {
    std::string list;
    for (int d = 0; d < 300; ++d)
        for (int f = 0; f < 3; ++f)
            list += "\"SimTel/\",\"msdos/d" + std::to_string(d) + "/\",\"F" + std::to_string(f) + ".ZIP\",1," +
                    std::to_string(1000 + d) + ",8,92010" + std::to_string(f + 1) + ",\"file " + std::to_string(f) +
                    " of directory " + std::to_string(d) + "\"\r\n";
    return list;
}

// A colour set as TAVERO stores it: the magic and seven pairs.
std::string MakeConfig() {
    std::string c = "TAVCON01";
    const unsigned char pairs[14] = {15, 1, 14, 1, 7, 1, 0, 7, 15, 4, 0, 3, 14, 4};
    c.append(reinterpret_cast<const char*>(pairs), sizeof pairs);
    return c;
}

// One record TAVERO's Write puts in the log already: the output log grows from it.
const char kOldLog[] = "SimTel/msdos/old/\r\nOLD.ZIP         10  8  920101  an older pick\r\n\r\n";

// What TAVERO says when something failed.
bool SaysTrouble(const std::string& screens) {
    for (const char* text : {"Error", "not found", "Access denied", "Insufficient", "Device not ready", "Invalid",
                             "must not be", "is empty", "does not match"})
        if (screens.find(text) != std::string::npos) return true;
    return false;
}

class TaveroWorkload : public Workload {
public:
    std::string program() const override { return "tavero"; }
    std::vector<std::string> args(const Run&) const override { return {kList}; }
    int limit_seconds() const override { return 60; }

    // The list and, once, a valid index of it (TAVERO builds it headless).
    bool start(std::string* why) override {
        base_ = testsupport::make_scratch_dir("faults-tavero");
        Spit(base_ + "/" + kList, MakeList());
        std::string cmd = "cd '" + base_ + "' && '" + testsupport::project_binary("tavero") + "' " + kList +
                          " </dev/null >/dev/null 2>&1";
        if (base_.empty() || std::system(cmd.c_str()) != 0 || !Exists(base_ + "/" + kIndex)) {
            *why = "TAVERO did not build the index of the list";
            return false;
        }
        index_ = Slurp(base_ + "/" + kIndex);
        return true;
    }
    ~TaveroWorkload() override {
        if (!base_.empty()) RemoveTree(base_);
    }

    bool prepare(Run& run, std::string* why) override {
        std::error_code ec;
        fs::copy_file(base_ + "/" + kList, run.cwd + "/" + kList, ec);
        fs::last_write_time(run.cwd + "/" + kList, fs::last_write_time(base_ + "/" + kList), ec);
        if (index_before()) Spit(run.cwd + "/" + kIndex, index_);
        if (stale()) fs::last_write_time(run.cwd + "/" + kList, fs::last_write_time(base_ + "/" + kList) - 48h, ec);
        Spit(run.cwd + "/" + kConfig, MakeConfig());
        if (log_before()) Spit(run.cwd + "/" + kLog, kOldLog);
        if (ec) *why = "the list could not be copied: " + ec.message();
        return !ec;
    }

    void drive(Run& run, testsupport::TmuxSession& t) override {
        auto step = [&](const std::vector<std::string>& keys, const std::string& text, const std::string& expect) {
            if (!keys.empty()) t.send_keys(keys);
            if (!text.empty()) t.send_text(text);
            if (!expect.empty()) t.wait_for_text(expect, 3s);
            run.outcome.screens += t.capture();
        };
        if (stale()) step({}, "", "(N/Y)?"), step({"y"}, "", "");
        step({}, "", kDirectories);
        step({"Down", "Down", "Enter"}, "", kFiles);
        step({"Down", "F7"}, "", "Output log file name:");
        step({}, kLog, "");
        if (log_before()) step({"Enter"}, "", "(N/Y)?"), step({"y"}, "", "Record written");
        else step({"Enter"}, "", "Record written");
        step({"Down", "F7"}, "", "Record written");
        step({"F9"}, "", "Color Modification Screen");
        step({"Right", "F2"}, "", kFiles);
        step({"F10"}, "", "");
        // A viewer still there after a failure is left as a user would.
        for (int i = 0; i < 4 && !t.wait_exit(2s); ++i) step({i % 2 ? "F10" : "Escape"}, "", "");
    }

    std::vector<std::string> check(const Run& run, const Run& clean) override {
        std::vector<std::string> broken;
        CheckCommon(run, broken);
        CheckUnchangedOrWhole(run, kList, true, MakeList(), {}, broken);
        const std::string clean_config = Slurp(clean.cwd + "/" + kConfig);
        CheckUnchangedOrWhole(run, kConfig, true, MakeConfig(), {clean_config}, broken);
        const std::string clean_index = Slurp(clean.cwd + "/" + kIndex);
        // A new index is put in place whole; the empty index it starts as
        // (where the create errors are reported) is what a stopped build leaves.
        // A stale index is no index: one whose rewrite failed is deleted.
        std::vector<std::string> whole = {clean_index};
        if (!index_before() || stale()) whole.push_back("");
        if (stale()) whole.push_back(index_);
        CheckUnchangedOrWhole(run, kIndex, index_before() && !stale(), index_, whole, broken);
        // The log: as it was, or grown by whole records towards the clean run's.
        const std::string log = Slurp(run.cwd + "/" + kLog), clean_log = Slurp(clean.cwd + "/" + kLog);
        const std::string old = log_before() ? kOldLog : "";
        if (Exists(run.cwd + "/" + kLog) && !WholeRecords(log, old, clean_log))
            broken.push_back(std::string(kLog) + " holds a torn record (" + std::to_string(log.size()) + " bytes)");
        std::string lost;
        if (log != clean_log) lost = kLog;
        if (Slurp(run.cwd + "/" + kConfig) != clean_config)
            lost += lost.empty() ? kConfig : std::string(", ") + kConfig;
        if (Slurp(run.cwd + "/" + kIndex) != clean_index) lost += lost.empty() ? kIndex : std::string(", ") + kIndex;
        const bool said = SaysTrouble(run.outcome.screens + run.outcome.screen) ||
                          !Slurp(run.dir + "/stderr.txt").empty() || (!run.outcome.exited && run.outcome.signal != 0);
        CheckLostWorkSaid(lost, said, true, broken);
        return broken;
    }

protected:
    virtual bool index_before() const = 0;
    virtual bool stale() const { return false; }
    virtual bool log_before() const = 0;

private:
    // The log is `old` followed by whole records of the clean run's new ones.
    static bool WholeRecords(const std::string& log, const std::string& old, const std::string& clean) {
        if (log.compare(0, old.size(), old) != 0 || clean.compare(0, old.size(), old) != 0) return false;
        const std::string added = log.substr(old.size()), all = clean.substr(old.size());
        if (all.compare(0, added.size(), added) != 0) return false;
        // A record is three lines; a prefix of the new ones ends at a record's end.
        std::size_t lines = 0;
        for (std::size_t at = added.find("\r\n"); at != std::string::npos; at = added.find("\r\n", at + 2)) ++lines;
        return lines % 3 == 0 && (added.empty() || added.compare(added.size() - 2, 2, "\r\n") == 0);
    }

    std::string base_, index_;
};

class TaveroBuild : public TaveroWorkload {
public:
    std::string name() const override { return "tavero-build"; }

protected:
    bool index_before() const override { return false; }
    bool log_before() const override { return false; }
};

class TaveroRewrite : public TaveroWorkload {
public:
    std::string name() const override { return "tavero-rewrite"; }

protected:
    bool index_before() const override { return true; }
    bool stale() const override { return true; }
    bool log_before() const override { return true; }
};

class TaveroLog : public TaveroWorkload {
public:
    std::string name() const override { return "tavero-log"; }

protected:
    bool index_before() const override { return true; }
    bool log_before() const override { return true; }
};

}  // namespace

void AddTaveroWorkloads(std::vector<std::unique_ptr<Workload>>& all) {
    all.push_back(std::make_unique<TaveroBuild>());
    all.push_back(std::make_unique<TaveroRewrite>());
    all.push_back(std::make_unique<TaveroLog>());
}

}  // namespace faults
