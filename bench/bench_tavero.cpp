// Times TAVERO's work on a large archive list, in the viewer's own code,
// side by side with grep on the same file: building the index against
// `grep -c ,`, a start with a valid index up to the drawn directory list
// (and how many bytes it read), and Find from the first directory to a
// match in the last against `grep -i -c NEEDLE`. Each pair runs in turns,
// grep first in one round and the viewer first in the next, for
// BENCH_ROUNDS rounds (default 9); the figures are the medians. Prints one
// "name value" line per figure. With BENCH_BUILD_ONLY set, only the index
// build, against `wc -l` (the floor: one memchr pass over the list), and
// the process's peak memory.
//
//   bench_tavero LIST NEEDLE    (run in a scratch directory: LIST is copied
//                                 nowhere, the index is written beside it,
//                                 grep's output goes to grep.out)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "tavero/archive.h"
#include "tavero/commands.h"
#include "tavero/config.h"
#include "tavero/lists.h"
#include "tavero/screen.h"

extern char** environ;

namespace {

// Monotonic milliseconds.
double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Bytes this process has read through read() so far (rchar of /proc/self/io).
long long BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// Ends the benchmark with a message.
[[noreturn]] void Fail(const char* what, unsigned status) {
    std::fprintf(stderr, "bench_tavero: %s failed with status %u\n", what, status);
    std::exit(2);
}

// Wall milliseconds of one run of grep with these arguments, its output
// in grep.out (grep given /dev/null stops at the first match).
double TimeGrep(const std::vector<const char*>& args) {
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "grep.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    double t0 = Now();
    pid_t pid = 0;
    int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) Fail("starting grep", static_cast<unsigned>(err));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    double t = Now() - t0;
    // grep -c exits 1 when no line matched: still a full read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) Fail("grep", static_cast<unsigned>(status));
    return t;
}

// The median of some timings.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the viewer's work and grep's in turns, `rounds` times, swapping
// which goes first each round; their median times in *mine and *grep.
template <typename Work>
void SideBySide(int rounds, const std::vector<const char*>& grep_args, Work work, double* mine, double* grep) {
    std::vector<double> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) theirs.push_back(TimeGrep(grep_args));
        ours.push_back(work());
        if (i % 2 == 1) theirs.push_back(TimeGrep(grep_args));
    }
    *mine = Median(ours);
    *grep = Median(theirs);
}

// One start of the viewer up to the drawn directory list.
void Start() {
    ResolvePaths(0, nullptr);
    LoadConfiguration();
    SetUpScreenFor(25, 80);
    ApplyColours();
    FileRole role = ReadingData;
    if (std::uint16_t st = StartArchive(&role)) Fail("the start", st);
    BuildDirectoryView();
    ShowHeading(DirectoryHeading);
    ClearArea(ListArea);
    DirectoryView.Redraw = true;
    DrawView(&DirectoryView);
    ShowLegend(DirectoryLegend);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_tavero LIST NEEDLE\n");
        return 2;
    }
    setenv("TAVDAT", argv[1], 1);
    unsetenv("TAVDEX");
    unsetenv("TAVCON");
    const char* rounds_text = std::getenv("BENCH_ROUNDS");
    const int rounds = rounds_text && std::atoi(rounds_text) > 0 ? std::atoi(rounds_text) : 9;

    // Index build, from no index each round.
    auto build_once = [] {
        ResolvePaths(0, nullptr);
        std::remove(IndexPath);
        SetUpScreenFor(25, 80);
        double t0 = Now();
        FileRole role = ReadingData;
        if (std::uint16_t st = StartArchive(&role)) Fail("the index build", st);
        double t = Now() - t0;
        CloseArchive();
        return t;
    };
    double build = 0, grep_c = 0;
    if (std::getenv("BENCH_BUILD_ONLY")) {
        double wc_l = 0;
        SideBySide(rounds, {"wc", "-l", argv[1]}, build_once, &build, &wc_l);
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        std::printf("rounds %d\n", rounds);
        std::printf("build_ms %.1f\n", build);
        std::printf("wc_l_ms %.1f\n", wc_l);
        std::printf("max_rss_kb %ld\n", ru.ru_maxrss);
        return 0;
    }
    SideBySide(rounds, {"grep", "-c", ",", argv[1]}, build_once, &build, &grep_c);

    // Start with a valid index, to the drawn directory list.
    std::vector<double> starts;
    long long start_read = 0;
    for (int i = 0; i < rounds; ++i) {
        long long r0 = BytesRead();
        double t0 = Now();
        Start();
        starts.push_back(Now() - t0);
        start_read = BytesRead() - r0;
        if (i + 1 < rounds) CloseArchive();
    }
    double start = Median(starts);

    // Find from the first directory to the match in the last, through the
    // viewer's own search.
    double find = 0, grep_i = 0;
    SideBySide(
        rounds, {"grep", "-i", "-c", argv[2], argv[1]},
        [&] {
            BuildDirectoryView();
            std::snprintf(SearchString, sizeof SearchString, "%s", argv[2]);
            for (char* p = SearchString; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
            PendingStatus = 0;
            double t0 = Now();
            SearchFrom(FromDirectoryList);
            double t = Now() - t0;
            if (PendingStatus) Fail("the search", PendingStatus);
            if (DirectoryView.Current != LastDirectory) Fail("the search (match not in the last directory)", 0);
            FreeShownFiles();
            return t;
        },
        &find, &grep_i);

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("directories %ld\n", DirectoryCount);
    std::printf("rounds %d\n", rounds);
    std::printf("build_ms %.1f\n", build);
    std::printf("grep_c_ms %.1f\n", grep_c);
    std::printf("start_ms %.2f\n", start);
    std::printf("start_bytes_read %lld\n", start_read);
    std::printf("find_ms %.1f\n", find);
    std::printf("grep_i_ms %.1f\n", grep_i);
    std::printf("max_rss_kb %ld\n", ru.ru_maxrss);
    return 0;
}
