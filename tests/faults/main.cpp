// faultsweep: runs each program's workload clean, counts its system calls,
// then reruns it with one fault per run and checks the invariants after
// every run. Prints, per workload and kind of fault, how many faults went
// in, how many runs ended in order, and the invariant each failure broke.
//
//   faultsweep [--short | --full] [--only W1,W2] [--kinds K1,K2]
//              [--per-kind N] [--faults K:E:N,...] [--jobs N]
//              [--dir DIR] [--keep]
//
// --short (the default, what CI runs): 6 faults of each kind per workload.
// --full: up to 200 of each kind per workload, every N when there are
// fewer calls than that. --faults write:EIO:5,line:cut:300 runs just
// those. A failed run's directory is kept and named.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "support/linesim_fixture.h"
#include "sweep.h"
#include "workloads.h"

namespace faults {

namespace {

struct Options {
    long per_kind = 6;
    int jobs = 4;
    std::set<std::string> only, kinds;
    std::vector<std::string> faults;  // KIND:ERROR:N, in place of the plan
    std::string dir;
    bool keep = false;
};

// Splits "a,b,c".
std::set<std::string> Words(const std::string& text) {
    std::set<std::string> words;
    std::stringstream s(text);
    for (std::string w; std::getline(s, w, ',');)
        if (!w.empty()) words.insert(w);
    return words;
}

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--short") o->per_kind = 6;
        else if (a == "--full") o->per_kind = 200;
        else if (a == "--per-kind") o->per_kind = std::atol(value().c_str());
        else if (a == "--jobs") o->jobs = std::max(1, std::atoi(value().c_str()));
        else if (a == "--only") o->only = Words(value());
        else if (a == "--kinds") o->kinds = Words(value());
        else if (a == "--dir") o->dir = value();
        else if (a == "--keep") o->keep = true;
        else if (a == "--faults") {
            std::stringstream s(value());
            for (std::string f; std::getline(s, f, ',');) o->faults.push_back(f);
        } else return false;
    }
    return o->per_kind > 0;
}

// The faults of one kind for a workload whose clean run made `count`
// calls of it in its busiest process (`count` bytes of the line): every N
// with every error when they are few, else `per_kind` of them spread
// evenly over the calls, the errors taken in turn.
std::vector<Fault> Plan(const Kind& k, long count, long per_kind) {
    std::vector<Fault> faults;
    const long errors = static_cast<long>(k.errors.size());
    if (count <= 0 || errors == 0) return faults;
    if (count * errors <= per_kind) {
        for (long n = 1; n <= count; ++n)
            for (const auto& e : k.errors) faults.push_back({&k, e, n});
        return faults;
    }
    for (long i = 0; i < per_kind; ++i) {
        long n = per_kind == 1 ? 1 : 1 + (i * (count - 1)) / (per_kind - 1);
        faults.push_back({&k, k.errors[static_cast<std::size_t>(i % errors)], n});
    }
    return faults;
}

// The invariant a broken-invariant text names (the text before its first ':').
std::string InvariantOf(const std::string& broken) {
    std::size_t colon = broken.find(':');
    std::string head = broken.substr(0, colon);
    // A file's own name heads some texts: keep it, drop the sizes.
    std::size_t paren = head.find(" (");
    return paren == std::string::npos ? head : head.substr(0, paren);
}

// The figures of one workload and kind.
struct Tally {
    long runs = 0, injected = 0, in_order = 0;
    std::map<std::string, long> broken;  // invariant -> runs that broke it
};

class Sweep {
public:
    explicit Sweep(Options o) : opts_(std::move(o)) {}

    int run() {
        StopOnSignals();
        if (opts_.dir.empty()) opts_.dir = testsupport::make_scratch_dir("faultsweep");
        std::error_code ec;
        if (!opts_.dir.empty()) std::filesystem::create_directories(opts_.dir, ec);
        if (opts_.dir.empty() || ec) return Fail("no scratch directory");
        auto all = MakeWorkloads();
        for (auto& w : all)
            if (opts_.only.empty() || opts_.only.count(w->name())) workloads_.push_back(std::move(w));
        StartAndRunClean();
        std::vector<std::pair<Workload*, Fault>> todo;
        for (auto& w : workloads_) {
            if (!clean_.count(w.get())) continue;
            for (const Kind& k : Kinds()) {
                if (!opts_.kinds.empty() && !opts_.kinds.count(k.name)) continue;
                if (k.mode == Mode::LineLost && !w->uses_line()) continue;
                const Outcome& c = clean_[w.get()].outcome;
                long count =
                    k.mode == Mode::LineLost ? c.line_bytes : (c.counts.count(k.name) ? c.counts.at(k.name) : 0);
                if (!opts_.faults.empty()) count = 0;
                if (k.mode != Mode::LineLost) count = std::min(count, 65535L);  // strace counts no further
                for (const Fault& f : Plan(k, count, opts_.per_kind)) todo.push_back({w.get(), f});
            }
            for (const auto& text : opts_.faults) {
                std::stringstream s(text);
                std::string kind, error, n;
                std::getline(s, kind, ':');
                std::getline(s, error, ':');
                std::getline(s, n);
                const Kind* k = FindKind(kind);
                if (k && (k->mode != Mode::LineLost || w->uses_line()))
                    todo.push_back({w.get(), Fault{k, error, std::atol(n.c_str())}});
            }
        }
        std::printf("faultsweep: %zu faulty runs in %s, %d at a time\n", todo.size(), opts_.dir.c_str(), opts_.jobs);
        std::fflush(stdout);
        RunAll(todo);
        Report();
        for (auto& [w, c] : clean_)
            if (!opts_.keep) RemoveTree(c.dir);
        if (!opts_.keep && failures_ == 0 && setup_failures_ == 0) RemoveTree(opts_.dir);
        if (stopping_) return 1;
        return failures_ == 0 && setup_failures_ == 0 ? 0 : 1;
    }

private:
    // A SIGINT, SIGTERM or SIGHUP stops the sweep in order: no run is
    // started any more, the programs of those under way are killed (their
    // runs end, tearing down their terminals and line simulators), and the
    // figures so far are printed.
    void StopOnSignals() {
        // A handler, not a blocked mask: the programs the sweep starts
        // inherit a mask, and a tmux server that cannot take SIGHUP outlives
        // its kill-server.
        static int wake[2] = {-1, -1};
        if (::pipe2(wake, O_CLOEXEC) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = [](int) {
            const char b = 1;
            if (::write(wake[1], &b, 1) < 0) {}
        };
        sigemptyset(&sa.sa_mask);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
        std::thread([this] {
            char b = 0;
            while (::read(wake[0], &b, 1) < 0 && errno == EINTR) {}
            stopping_ = true;
            std::fprintf(stderr, "faultsweep: stopping\n");
            for (int i = 0; i < 50; ++i) {
                KillEveryRun(std::to_string(::getpid()) + "-");
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }).detach();
    }

    static int Fail(const std::string& why) {
        std::fprintf(stderr, "faultsweep: %s\n", why.c_str());
        return 2;
    }

    Run NewRun(Workload& w, const Fault& f) {
        Run r;
        r.id = std::to_string(::getpid()) + "-" + std::to_string(next_id_++);
        r.dir = opts_.dir + "/" + w.name() + "-" + r.id;
        r.cwd = r.dir;
        r.fault = f;
        ::mkdir(r.dir.c_str(), 0755);
        return r;
    }

    // Starts each workload and makes its clean run, the measure of the others.
    void StartAndRunClean() {
        std::vector<std::thread> threads;
        std::mutex mu;
        for (auto& w : workloads_) {
            threads.emplace_back([&, wp = w.get()] {
                std::string why;
                Run r = NewRun(*wp, Fault{});
                bool ok = wp->start(&why) && wp->prepare(r, &why);
                if (ok) Execute(*wp, r);
                std::lock_guard<std::mutex> lock(mu);
                if (!ok) {
                    std::printf("%-18s skipped: %s\n", wp->name().c_str(), why.c_str());
                    RemoveTree(r.dir);
                    return;
                }
                auto broken = wp->check(r, r);
                if (!r.outcome.exited || r.outcome.status != wp->success_status())
                    broken.push_back("the clean run did not succeed");
                if (!broken.empty()) {
                    ++setup_failures_;
                    std::printf("%-18s clean run failed (kept in %s): %s\n", wp->name().c_str(), r.dir.c_str(),
                                broken.front().c_str());
                    return;
                }
                std::printf("%-18s clean run: %.1f s, calls:", wp->name().c_str(), r.outcome.seconds);
                for (const auto& [k, n] : r.outcome.counts) std::printf(" %s %ld", k.c_str(), n);
                if (wp->uses_line()) std::printf(", line %ld bytes", r.outcome.line_bytes);
                std::printf("\n");
                clean_[wp] = std::move(r);
            });
        }
        for (auto& t : threads) t.join();
        std::fflush(stdout);
    }

    void RunAll(const std::vector<std::pair<Workload*, Fault>>& todo) {
        std::atomic<std::size_t> next{0};
        std::mutex mu;
        std::vector<std::thread> threads;
        for (int j = 0; j < opts_.jobs; ++j) {
            threads.emplace_back([&] {
                for (std::size_t i = next++; i < todo.size() && !stopping_; i = next++) {
                    auto [w, f] = todo[i];
                    Run r = NewRun(*w, f);
                    std::string why;
                    std::vector<std::string> broken;
                    if (!w->prepare(r, &why)) broken.push_back("setup: " + why);
                    else {
                        Execute(*w, r);
                        broken = w->check(r, clean_.at(w));
                    }
                    if (stopping_) break;  // a run the stop cut short tells nothing
                    std::lock_guard<std::mutex> lock(mu);
                    Record(*w, r, broken);
                }
            });
        }
        for (auto& t : threads) t.join();
    }

    void Record(Workload& w, const Run& r, const std::vector<std::string>& broken) {
        Tally& t = tallies_[w.name()][r.fault.kind->name];
        ++t.runs;
        if (r.outcome.injected) ++t.injected;
        if (broken.empty()) {
            ++t.in_order;
            if (!opts_.keep) RemoveTree(r.dir);
            return;
        }
        ++failures_;
        std::set<std::string> seen;
        for (const auto& b : broken)
            if (seen.insert(InvariantOf(b)).second) ++t.broken[InvariantOf(b)];
        std::printf("FAILED %-18s %-22s %s (%.0f s, kept in %s)\n", w.name().c_str(), r.fault.label().c_str(),
                    broken.front().c_str(), r.outcome.seconds, r.dir.c_str());
        for (std::size_t i = 1; i < broken.size(); ++i) std::printf("       %s\n", broken[i].c_str());
        for (const auto& hit : r.outcome.hits) std::printf("       injected: %s\n", hit.c_str());
        std::fflush(stdout);
    }

    void Report() {
        std::printf("\n%-18s %-7s %9s %8s %9s  %s\n", "workload", "kind", "injected", "runs", "in order",
                    "broken invariants");
        long runs = 0, injected = 0, in_order = 0;
        for (auto& w : workloads_) {
            auto it = tallies_.find(w->name());
            if (it == tallies_.end()) continue;
            for (const Kind& k : Kinds()) {
                auto t = it->second.find(k.name);
                if (t == it->second.end()) continue;
                std::string why;
                for (const auto& [inv, n] : t->second.broken)
                    why += (why.empty() ? "" : "; ") + inv + " " + std::to_string(n);
                std::printf("%-18s %-7s %9ld %8ld %9ld  %s\n", w->name().c_str(), k.name.c_str(), t->second.injected,
                            t->second.runs, t->second.in_order, why.c_str());
                runs += t->second.runs;
                injected += t->second.injected;
                in_order += t->second.in_order;
            }
        }
        std::printf("%-18s %-7s %9ld %8ld %9ld\n", "all", "", injected, runs, in_order);
    }

    Options opts_;
    std::vector<std::unique_ptr<Workload>> workloads_;
    std::map<Workload*, Run> clean_;
    std::map<std::string, std::map<std::string, Tally>> tallies_;
    std::atomic<long> next_id_{0};
    std::atomic<bool> stopping_{false};
    long failures_ = 0;
    long setup_failures_ = 0;
};

}  // namespace

std::vector<std::unique_ptr<Workload>> MakeWorkloads() {
    std::vector<std::unique_ptr<Workload>> all;
    AddMorvaneWorkloads(all);
    AddTaveroWorkloads(all);
    AddToolWorkloads(all);
    return all;
}

void RemoveTree(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace faults

int main(int argc, char** argv) {
    faults::Options o;
    if (!faults::ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: faultsweep [--short | --full] [--only W1,W2] [--kinds K1,K2] [--per-kind N]\n"
                     "                  [--faults KIND:ERROR:N,...] [--jobs N] [--dir DIR] [--keep]\n");
        return 2;
    }
    return faults::Sweep(o).run();
}
