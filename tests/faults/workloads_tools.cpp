// TAV2MOR writing an agenda from an output log, and morvane-sig writing
// MORVANE.SIG from a MORVANE.CFG, each over an older file it replaces.
#include <memory>

#include "checks.h"
#include "workloads.h"

namespace faults {

namespace {

// A command-line tool: the files it starts with, the one it writes (over
// an older one), the files it only reads, and the status of its success.
class ToolWorkload : public Workload {
public:
    // The time one run may take, the same for every tool built on this class.
    int limit_seconds() const override { return 30; }

    // The older output goes in before the tool starts, so that check() can tell a file left alone
    // from one replaced or cut short. Nothing here reports a reason, since this step always
    // returns true.
    bool prepare(Run& run, std::string* /*why*/) override {
        for (const auto& [name, text] : inputs()) Spit(run.cwd + "/" + name, text);
        Spit(run.cwd + "/" + output(), old_output());
        return true;
    }

    // Judges a run under a fault against a clean run of the same tool. The new output is read from
    // the clean run's folder, so no expected agenda or signature has to be spelt out here.
    std::vector<std::string> check(const Run& run, const Run& clean) override {
        std::vector<std::string> broken;
        CheckCommon(run, broken);
        // The list of new contents is empty because the tool only reads these files: the starting
        // text is the one content named for them.
        for (const auto& [name, text] : inputs()) CheckUnchangedOrWhole(run, name, true, text, {}, broken);
        const std::string written = Slurp(clean.cwd + "/" + output());
        // Two contents are named for the output: the older file as prepare() wrote it, or the
        // whole of what the clean run wrote.
        CheckUnchangedOrWhole(run, output(), true, old_output(), {written}, broken);
        const Outcome& o = run.outcome;
        // An older file left intact still counts as lost work, because the new output was not
        // delivered; the file's name is then passed on, and an empty name means nothing was lost.
        const std::string lost = Slurp(run.cwd + "/" + output()) != written ? output() : "";
        // Any one of three signs tells the user: text on stderr, a screen that differs from the
        // clean run's, or an end by a signal.
        const bool said =
            !Slurp(run.dir + "/stderr.txt").empty() || o.screen != clean.outcome.screen || (!o.exited && o.signal != 0);
        // Compared with the tool's own success status, not with 0: for tav2mor an exit with 2 is
        // success and an exit with 0 is a failure.
        const bool fails = !o.exited || o.status != success_status();
        CheckLostWorkSaid(lost, said, fails, broken);
        return broken;
    }

protected:
    // Pairs of file name and text. prepare() writes them and check() asks for them again to
    // compare, so each call must return the same pairs.
    virtual std::vector<std::pair<std::string, std::string>> inputs() const = 0;
    virtual std::string output() const = 0;
    virtual std::string old_output() const = 0;
};

// TAV2MOR over a log of three TAVERO records.
class Tav2mor : public ToolWorkload {
public:
    std::string name() const override { return "tav2mor"; }
    std::string program() const override { return "tav2mor"; }
    std::vector<std::string> args(const Run&) const override { return {"MYFILES.1", "ftp.simtel.example"}; }

protected:
    // Two of the records share a directory and the third has another, so the log holds both a
    // repeated and a changed directory.
    std::vector<std::pair<std::string, std::string>> inputs() const override {
        return {{"MYFILES.1",
                 "SimTel/msdos/at/\r\n"
                 "CMOSER11.ZIP   28323  8  910721  386/286 enhanced CMOS setup program           \r\n\r\n"
                 "SimTel/msdos/at/\r\n"
                 "ATCLOCK3.ZIP   11842  8  910815  Sets the AT clock from the CMOS             \r\n\r\n"
                 "SimTel/msdos/diskutil/\r\n"
                 "DSKCHK13.ZIP   40960  8  920302  Checks a disk surface                       \r\n\r\n"}};
    }
    std::string output() const override { return "AGENDA.1"; }
    // Neither the host nor the file named here occurs in the log or the arguments, so a leftover
    // of this text cannot pass for part of the new agenda.
    std::string old_output() const override { return "ftp old.example\r\ncd /pub/msdos/old/\r\nget OLD.ZIP"; }
    // The number of files it closed.
    int success_status() const override { return 2; }
};

// morvane-sig with both passwords from a file.
class MorvaneSig : public ToolWorkload {
public:
    std::string name() const override { return "morvane-sig"; }
    std::string program() const override { return "morvane-sig"; }
    // Both password options name the same two-line SECRETS file, which inputs() supplies.
    std::vector<std::string> args(const Run&) const override {
        return {"--from-cfg", "MORVANE.CFG", "--access-password-file", "SECRETS", "--password-file", "SECRETS"};
    }

protected:
    std::vector<std::pair<std::string, std::string>> inputs() const override {
        return {{"MORVANE.CFG",
                 "me@pc.example            FULL ADDRESS\n"
                 "guest                    USER NAME\n"
                 "guest                    PASSWORD\n"
                 "5551234                  PHONE NUMBER\n"
                 "ATZ                      MODEM INIT\n"
                 "100                      TIME OUT\n"
                 "3                        MAX RETRIES\n"
                 "DL                       DOWNLOAD DIR\n"},
                {"SECRETS", "opensesame\nguest\n"}};
    }
    std::string output() const override { return "MORVANE.SIG"; }
    // One byte repeated 218 times: a file only partly written over would keep a run of it.
    std::string old_output() const override { return std::string(218, '\x5a'); }
};

}  // namespace

// Adds to the end of the list and leaves the workloads already in it alone; the list owns the new
// ones.
void AddToolWorkloads(std::vector<std::unique_ptr<Workload>>& all) {
    all.push_back(std::make_unique<Tav2mor>());
    all.push_back(std::make_unique<MorvaneSig>());
}

}  // namespace faults
