// Times TAVERO's work on a large archive list, in the viewer's own code:
// building the index, a start with a valid index up to the drawn directory
// list (and how many bytes it read), and Find from the first directory to
// a match in the last. Prints one "name value" line per figure.
//
//   bench_tavero LIST NEEDLE    (run in a scratch directory: LIST is copied
//                                 nowhere, the index is written beside it)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "tavero/archive.h"
#include "tavero/commands.h"
#include "tavero/config.h"
#include "tavero/lists.h"
#include "tavero/screen.h"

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
    const int rounds = 3;

    // Index build, from no index each round.
    double build = 1e30;
    for (int i = 0; i < rounds; ++i) {
        ResolvePaths(0, nullptr);
        std::remove(IndexPath);
        SetUpScreenFor(25, 80);
        double t0 = Now();
        FileRole role = ReadingData;
        if (std::uint16_t st = StartArchive(&role)) Fail("the index build", st);
        double t = Now() - t0;
        if (t < build) build = t;
        CloseArchive();
    }

    // Start with a valid index, to the drawn directory list.
    double start = 1e30;
    long long start_read = 0;
    for (int i = 0; i < rounds; ++i) {
        long long r0 = BytesRead();
        double t0 = Now();
        Start();
        double t = Now() - t0;
        long long r = BytesRead() - r0;
        if (t < start) start = t;
        start_read = r;
        if (i + 1 < rounds) CloseArchive();
    }

    // Find from the first directory to the match in the last, through the
    // viewer's own search.
    double find = 1e30;
    for (int i = 0; i < rounds; ++i) {
        BuildDirectoryView();
        std::snprintf(SearchString, sizeof SearchString, "%s", argv[2]);
        for (char* p = SearchString; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        PendingStatus = 0;
        double t0 = Now();
        SearchFrom(FromDirectoryList);
        double t = Now() - t0;
        if (PendingStatus) Fail("the search", PendingStatus);
        if (DirectoryView.Current != LastDirectory) Fail("the search (match not in the last directory)", 0);
        if (t < find) find = t;
        FreeShownFiles();
    }

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("directories %ld\n", DirectoryCount);
    std::printf("build_ms %.1f\n", build);
    std::printf("start_ms %.2f\n", start);
    std::printf("start_bytes_read %lld\n", start_read);
    std::printf("find_ms %.1f\n", find);
    std::printf("max_rss_kb %ld\n", ru.ru_maxrss);
    return 0;
}
