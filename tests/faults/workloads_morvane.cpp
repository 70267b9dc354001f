// MORVANE's workloads: the main job (two FTP sites, a listing of the
// newest files, text and binary files carried home by ZMODEM) and a run
// with services (a login script, a script, an archie search, a mailing,
// a local command), each over the line simulator's shell account.
#include <sys/stat.h>

#include <memory>
#include <mutex>

#include "checks.h"
#include "support/ftp_fixture.h"
#include "support/linesim_fixture.h"
#include "workloads.h"

namespace faults {

namespace {

// The settings of every run: the account's user, a time-out of 200
// program seconds (10 real ones: a loaded machine does not pass for a
// silent host) and the download directory DL.
const char kConfig[] =
    "; MORVANE.CFG of the fault sweep\n"
    "me@pc.example            FULL ADDRESS\n"
    "guest                    USER NAME\n"
    "guest                    PASSWORD\n"
    "5551234                  PHONE NUMBER\n"
    "ATZ                      MODEM INIT\n"
    "200                      TIME OUT\n"
    "3                        MAX RETRIES\n"
    "DL                       DOWNLOAD DIR\n";

// MORVANE over the line simulator: the files it starts with, the far end
// of each run, and the invariants of its files.
class MorvaneWorkload : public Workload {
public:
    std::string program() const override { return "morvane"; }
    std::vector<std::pair<std::string, std::string>> env(const Run& run) const override {
        return {{"MORVANE_COM1", run.line},
                {"MORVANE_TIME_SCALE", std::to_string(kTimeScale)},
                {"MORVANE_STATUS", "1"},
                {"MORVANE_ZMODEM_SILENCE", "10"}};
    }
    bool uses_line() const override { return true; }
    int limit_seconds() const override { return 300; }

    bool prepare(Run& run, std::string* why) override {
        run.cwd = run.dir + "/pc";
        if (::mkdir(run.cwd.c_str(), 0755) != 0 || ::mkdir((run.cwd + "/DL").c_str(), 0755) != 0 ||
            ::mkdir((run.dir + "/home").c_str(), 0755) != 0) {
            *why = "no run directory";
            return false;
        }
        for (const auto& [name, text] : files()) Spit(run.cwd + "/" + name, text);
        return true;
    }

    bool start_line(Run& run, std::string* why) override {
        testsupport::LinesimOptions lo = line_options();
        lo.sandbox = run.dir + "/home";
        lo.time_scale = kTimeScale;
        auto sim = std::make_unique<testsupport::Linesim>(lo);
        if (!sim->started()) {
            *why = "linesim did not start: " + sim->diagnostics();
            return false;
        }
        run.line = sim->link();
        std::lock_guard<std::mutex> lock(mu_);
        sims_[run.id] = std::move(sim);
        return true;
    }

    void stop_line(Run& run) override {
        std::unique_ptr<testsupport::Linesim> sim;
        {
            std::lock_guard<std::mutex> lock(mu_);
            sim = std::move(sims_[run.id]);
            sims_.erase(run.id);
        }
        if (sim) keep_far_end(run, *sim);
    }

    std::vector<std::string> check(const Run& run, const Run& clean) override {
        std::vector<std::string> broken;
        CheckCommon(run, broken);
        for (const auto& [name, text] : files()) CheckUnchangedOrWhole(run, name, true, text, {}, broken);
        CheckDownloads(run, clean, broken);
        const std::string errors = Slurp(run.cwd + "/ERROR.LOG");
        if (!ErrorLogWhole(errors)) broken.push_back("ERROR.LOG holds torn bytes");
        std::string lost = lost_work(run, clean);
        if (HitAny(run, {"MORVANE.LOG", "ERROR.LOG", "NEWFILES.1"}))
            lost += lost.empty() ? "a log lost" : ", a log lost";
        const Outcome& o = run.outcome;
        const bool fails = (o.exited && o.status != 0) || (!o.exited && o.signal != 0);
        CheckLostWorkSaid(lost, Said(run, clean), fails, broken);
        return broken;
    }

protected:
    // The files of the PC directory at the start.
    virtual std::vector<std::pair<std::string, std::string>> files() const = 0;
    virtual testsupport::LinesimOptions line_options() const = 0;
    // Keeps what the far end holds of the run before it goes.
    virtual void keep_far_end(Run& /*run*/, testsupport::Linesim& /*sim*/) {}
    // What the run lost that the clean run did (empty: nothing).
    virtual std::string lost_work(const Run& run, const Run& clean) const = 0;

    // Each entry of ERROR.LOG is whole: each begins with a line end; its
    // lines are stamped, or the rest of an entry whose message begins on a
    // line of its own.
    static bool ErrorLogWhole(const std::string& text) {
        if (!WholeCrLfLines(text + "\r\n")) return false;
        bool continued = false;
        for (const auto& line : CrLfLines(text)) {
            const bool stamped = !StatusLines(line + "\r\n").empty();
            if (!line.empty() && !stamped && !continued) return false;
            continued = stamped && line.size() >= 2 && line.compare(line.size() - 2, 2, "! ") == 0;
        }
        return true;
    }

    // Every file in the download directory is one the clean run brought, byte for byte.
    static void CheckDownloads(const Run& run, const Run& clean, std::vector<std::string>& broken) {
        const auto want = FilesUnder(clean.cwd + "/DL");
        for (const auto& [name, bytes] : FilesUnder(run.cwd + "/DL")) {
            auto it = want.find(name);
            if (it == want.end() || it->second != bytes)
                broken.push_back("DL/" + name + " is not whole (" + std::to_string(bytes.size()) + " bytes)");
        }
    }

    // The files of the clean run's download directory this run lacks.
    static std::string MissingDownloads(const Run& run, const Run& clean) {
        std::string missing;
        const auto got = FilesUnder(run.cwd + "/DL");
        for (const auto& [name, bytes] : FilesUnder(clean.cwd + "/DL"))
            if (!got.count(name)) missing += (missing.empty() ? "DL/" : ", DL/") + name;
        return missing;
    }

    // Something about the run was said: on standard error, in ERROR.LOG, a
    // status line the clean run has not, or on the screen at the end.
    static bool Said(const Run& run, const Run& clean) {
        if (!Slurp(run.dir + "/stderr.txt").empty()) return true;
        if (!Slurp(run.cwd + "/ERROR.LOG").empty()) return true;
        const auto had = StatusLines(Slurp(clean.cwd + "/MORVANE.LOG"));
        for (const auto& line : StatusLines(Slurp(run.cwd + "/MORVANE.LOG")))
            if (!had.count(line)) return true;
        return run.outcome.screen != clean.outcome.screen;
    }

    std::mutex mu_;
    std::map<std::string, std::unique_ptr<testsupport::Linesim>> sims_;
};

// The main job.
class MorvaneMain : public MorvaneWorkload {
public:
    std::string name() const override { return "morvane-main"; }
    bool start(std::string* why) override {
        site_dir_ = testsupport::make_scratch_dir("faults-site");
        std::string site = testsupport::FtpServer::stage_archive(site_dir_ + "/site");
        if (site.empty()) {
            *why = "the test archive could not be staged";
            return false;
        }
        ftp_ = std::make_unique<testsupport::FtpServer>(testsupport::FtpOptions{.root = site});
        if (!ftp_->available() || !ftp_->started()) {
            *why = "proftpd did not start: " + ftp_->skip_reason() + ftp_->diagnostics();
            return false;
        }
        return true;
    }
    ~MorvaneMain() override {
        ftp_.reset();
        if (!site_dir_.empty()) RemoveTree(site_dir_);
    }

protected:
    std::vector<std::pair<std::string, std::string>> files() const override {
        return {{"MORVANE.CFG", kConfig},
                {"AGENDA.1",
                 "ftp archive.example\n"
                 "cd /pub/msdos/diskutil\n"
                 "new 2\n"
                 "get readme.txt\n"
                 "get cmos22.zip\n"
                 "ftp mirror.example\n"
                 "cd /pub/msdos/txtutl\n"
                 "get faq.txt\n"
                 "get wc20.zip\n"
                 "STOP\n"}};
    }
    testsupport::LinesimOptions line_options() const override {
        testsupport::LinesimOptions lo;
        lo.ftp_port = ftp_->port();
        return lo;
    }
    std::string lost_work(const Run& run, const Run& clean) const override {
        std::string lost = MissingDownloads(run, clean);
        if (Slurp(run.cwd + "/NEWFILES.1") != Slurp(clean.cwd + "/NEWFILES.1"))
            lost += lost.empty() ? "NEWFILES.1" : ", NEWFILES.1";
        return lost;
    }

public:
    std::vector<std::string> check(const Run& run, const Run& clean) override {
        std::vector<std::string> broken = MorvaneWorkload::check(run, clean);
        // The new-file list: whole lines, each one of the clean run's.
        const std::string list = Slurp(run.cwd + "/NEWFILES.1");
        const auto lines = CrLfLines(Slurp(clean.cwd + "/NEWFILES.1"));
        bool whole = WholeCrLfLines(list);
        for (const auto& line : CrLfLines(list))
            whole = whole && std::find(lines.begin(), lines.end(), line) != lines.end();
        if (!whole) broken.push_back("NEWFILES.1 holds torn bytes");
        return broken;
    }

private:
    std::string site_dir_;
    std::unique_ptr<testsupport::FtpServer> ftp_;
};

// A run with services: the account in a network of its own, with an
// archie server and mail delivered into one mailbox.
class MorvaneServices : public MorvaneWorkload {
public:
    std::string name() const override { return "morvane-services"; }
    bool start(std::string* why) override {
        if (testsupport::namespaces_available()) return true;
        *why = "the account's own network needs root";
        return false;
    }

protected:
    std::vector<std::pair<std::string, std::string>> files() const override {
        return {{"MORVANE.CFG", kConfig},
                {"AGENDA.1",
                 "login LOGON.SCR\n"
                 "run TIDY.SCR\n"
                 "archie WEEK.ARC\n"
                 "execute echo done > EXECUTED.TXT\n"
                 "mail CLUB.TXT\n"
                 "run PROMPT.SCR\n"
                 "STOP\n"},
                {"LOGON.SCR",
                 "waitfor login:\nsend guest|\nwaitfor Password:\nsend guest|\nwaitfor [vt100]\nsend vt100|\n"
                 "waitfor $\nRETURN\n"},
                {"TIDY.SCR", "send echo tidying up; ls|\nwait 2\ndelete *.tmp\nsend ls|\nwait 2\n"},
                {"WEEK.ARC", "This week's searches\narchie.test\nCOMMAND\nprog pkz\nfind lha\nRETURN\n"},
                {"CLUB.TXT",
                 "Subject: Tonight\nTO: ann@club.test\nTO: bob@club.test\nTEXT:\n"
                 "The meeting is at eight.\nRETURN\n"},
                {"PROMPT.SCR", "waitfor $\nRETURN\n"}};
    }
    testsupport::LinesimOptions line_options() const override {
        testsupport::LinesimOptions lo;
        lo.netns.enabled = true;
        lo.netns.hosts = {{"archie.test", "127.0.0.1"}};
        lo.netns.daemons = {{testsupport::project_binary("archied") + " --port 23 --name archie.test --index " +
                                 std::string(MORVANE_SOURCE_DIR) + "/tests/data/archie-index",
                             23}};
        lo.netns.mail = true;
        return lo;
    }
    void keep_far_end(Run& run, testsupport::Linesim& sim) override {
        // exim delivers each letter in a process of its own, just after `mail` ends.
        const std::string box = sim.mailbox();
        testsupport::wait_for_change([&] { return Letters(Slurp(box)) >= 2; }, box.substr(0, box.rfind('/')),
                                     std::chrono::seconds(3));
        Spit(run.dir + "/mbox", Slurp(box));
    }
    std::string lost_work(const Run& run, const Run& clean) const override {
        // The capture keeps the host's bytes as they came, prompts and all,
        // which timing changes: the answers (each host and file found) count.
        std::string lost;
        const std::string capture = Slurp(run.cwd + "/ARCHIE.CAP");
        for (const auto& line : CrLfLines(Slurp(clean.cwd + "/ARCHIE.CAP")))
            if ((line.rfind("Host ", 0) == 0 || line.find(" FILE ") != std::string::npos) &&
                capture.find(line) == std::string::npos)
                lost = "ARCHIE.CAP";
        if (Letters(Slurp(run.dir + "/mbox")) < Letters(Slurp(clean.dir + "/mbox")))
            lost += lost.empty() ? "letters" : ", letters";
        if (!Exists(run.cwd + "/EXECUTED.TXT")) lost += lost.empty() ? "EXECUTED.TXT" : ", EXECUTED.TXT";
        return lost;
    }

private:
    static int Letters(const std::string& mbox) {
        int n = 0;
        for (std::size_t at = mbox.find("Envelope-to: "); at != std::string::npos;
             at = mbox.find("Envelope-to: ", at + 1))
            ++n;
        return n;
    }
};

}  // namespace

void AddMorvaneWorkloads(std::vector<std::unique_ptr<Workload>>& all) {
    all.push_back(std::make_unique<MorvaneMain>());
    all.push_back(std::make_unique<MorvaneServices>());
}

}  // namespace faults
