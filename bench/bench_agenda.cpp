// Benchmarks of the agenda interpreter and the FTP task engine, on an
// in-memory line with a scripted host and the hand-driven clock:
//  - reading a 100,000-line agenda of immediate lines (CPU time, target
//    under one second);
//  - an agenda of 1,000 `get` lines carried out by the engine, with the
//    resident memory measured along the way (target: flat; the fetched
//    list's own nodes are the only growth);
//  - the scale of it: agendas of 1,000, 10,000 and 100,000 `get` lines,
//    each carried out in a process of its own: the max RSS of each (flat:
//    beyond the fetched list's nodes, under 512 KiB more at 100,000 than at
//    1,000) and the ratio of their times (at most 1.5 times the ratio of
//    their sizes: the cost of a line does not grow with the agenda).
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "morvane/agenda/agenda.h"
#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/kit/serial_kit.h"
#include "morvane/modem/modem.h"
#include "morvane/kit/serial_line.h"
#include "morvane/kit/socket_line.h"
#include "morvane/kit/window_kit.h"
#include "pc/clock.h"

namespace {

// CPU seconds (user + system) used by this process so far.
double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The resident set size now, in KiB (VmRSS).
long ResidentKiB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kib;
}

// The far end of the line: answers the engine's text-mode and get
// commands as tnftp would, every 50 program milliseconds.
struct Host {
    pc::ManualClock* clock;
    int fd;
    std::string pending;
    void turn() {
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) pending.append(buf, n);
        std::size_t at;
        while ((at = pending.find('\r')) != std::string::npos) {
            std::string cmd = pending.substr(0, at);
            pending.erase(0, at + 1);
            const char* reply = nullptr;
            if (cmd.find("asc") != std::string::npos) reply = "200 Type set to A.\r\nftp> ";
            if (cmd.find("get ") != std::string::npos) reply = "150 Opening\r\n##\r\n226 Transfer complete\r\nftp> ";
            if (reply) send(fd, reply, std::strlen(reply), MSG_NOSIGNAL);
        }
        clock->at(clock->now() + 50, [this] { turn(); });
    }
};

// A port on an in-memory line, the host area and the main window.
morvane::UniqueFd OpenLine(ASYNC* block) {
    AllocRingBuffer(block, 4096, 1050, 1);
    auto m = morvane::make_memory_line();
    UseLine(std::move(m.line));
    if (async_open(block, 0x3F8, 0x10, 0x0C, "19200N81") != 0) {
        std::fprintf(stderr, "bench_agenda: the in-memory line did not open\n");
        std::exit(1);
    }
    port = block;
    v_wndsz = {0, 0, 12, 79};
    initvid();
    MainWin = WOPEN(13, 0, 24, 79, 0, 0x19, 0x19);
    return std::move(m.far_end);
}

// What a run has before its agenda: the hand-driven clock, the line with
// its host answering on the far end, and the logs open.
struct Session {
    pc::ManualClock clock{0};
    ASYNC block;
    morvane::UniqueFd far;
    Host host;
    Session() : far(OpenOnClock(&clock, &block)), host{&clock, far.get(), {}} {
        logpt = std::fopen("MORVANE.LOG", "wb");
        std::fclose(std::fopen("ERROR.LOG", "w"));
        host.turn();
    }
    static morvane::UniqueFd OpenOnClock(pc::ManualClock* clock, ASYNC* block) {
        pc::set_clock(clock);
        return OpenLine(block);
    }
};

// The names in the fetched-file list.
int CountFetched() {
    int fetched = 0;
    for (nodetag* n = nhead; n; n = n->next) ++fetched;
    return fetched;
}

// Opens a written agenda file as the agenda.
void OpenAgenda(const char* name) {
    if (itempt) std::fclose(itempt);
    itempt = std::fopen(name, "r");
}

// Writes an agenda file and opens it as the agenda.
void UseAgenda(const char* name, const std::string& text) {
    std::FILE* f = std::fopen(name, "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    OpenAgenda(name);
}

// 100,000 lines carried out while reading: comments, notes, flags, and
// task lines passed over after a failed site. Returns the CPU seconds.
double ReadImmediateLines() {
    const char* kinds[] = {
        "// a comment that mentions get and ftp\n",
        "hammer site\n",
        "KILL AREA\n",
        "a note without any keyword in it at all, just words\n",
        "get skipped.zip\n",
        "cd /pub/msdos/skipped\n",
        "put skipped.txt\n",
        "new 20\n",
    };
    std::string text;
    for (int i = 0; i < 100000; ++i) text += kinds[i % 8];
    text += "ftp end.example\n";
    UseAgenda("BENCH-READ.1", text);
    GotoNextFtp = 1;
    double start = CpuSeconds();
    GetNextItem(0);
    double used = CpuSeconds() - start;
    if (CURRENT_TASK != TASK_FTP) {
        std::fprintf(stderr, "bench_agenda: the agenda did not end at its ftp line\n");
        std::exit(1);
    }
    return used;
}

// Carries out `count` get lines through interpreter and engine; the
// resident size is taken after `sample` of them and at the end.
void RunGets(int count, int sample, long* rss_sample, long* rss_end) {
    // Written a line at a time: the bench holds no copy of the agenda.
    std::FILE* f = std::fopen("BENCH-GETS.1", "w");
    for (int i = 0; i < count; ++i) std::fprintf(f, "get f%d.txt\n", i);
    std::fputs("get never-reached.txt\n", f);
    std::fclose(f);
    OpenAgenda("BENCH-GETS.1");
    for (int i = 0; i < count; ++i) {
        GetNextItem(0);
        PerformTask(325);
        if (i + 1 == sample) *rss_sample = ResidentKiB();
    }
    *rss_end = ResidentKiB();
}

// The max RSS of this process so far, in KiB.
long MaxRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// What one agenda of get lines cost, carried out in a process of its own.
struct GetsRun {
    int lines = 0;
    int fetched = 0;
    double cpu = 0;       // seconds of CPU for the get lines alone
    long max_rss = 0;     // KiB, the whole process
    long node_bytes = 0;  // the heap one fetched list node takes
    bool ok = false;
};

// Sets up a fresh line, host and agenda in a child process and carries out
// `lines` get lines there; the child's figures come back through a pipe.
GetsRun RunGetsApart(int lines) {
    GetsRun run;
    run.lines = lines;
    int fds[2];
    if (::pipe(fds) != 0) return run;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Session session;
        GotoNextFtp = GotoNextCdorFtp = 0;
        GetsRun r = run;
        long unused_sample = 0, unused_end = 0;
        const int before = CountFetched();  // none, as it starts
        const double start = CpuSeconds();
        RunGets(lines, lines, &unused_sample, &unused_end);
        r.cpu = CpuSeconds() - start;
        r.fetched = CountFetched() - before;
        r.node_bytes = nhead ? static_cast<long>(malloc_usable_size(nhead) + sizeof(std::size_t)) : 0;
        r.max_rss = MaxRssKiB();
        r.ok = true;
        if (::write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    GetsRun got;
    const bool read_all = ::read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : run;
}

// The agendas of get lines side by side: sizes, max RSS, ratio of times.
bool CompareScales() {
    const GetsRun small = RunGetsApart(1000);
    const GetsRun middle = RunGetsApart(10000);
    const GetsRun large = RunGetsApart(100000);
    if (!small.ok || !middle.ok || !large.ok) {
        std::printf("agenda scale: a run of get lines failed\n");
        return false;
    }
    const long nodes_kib = (large.fetched - small.fetched) * large.node_bytes / 1024;
    const long rest_kib = large.max_rss - small.max_rss - nodes_kib;
    std::printf(
        "get lines 1,000 and 100,000: max RSS %ld KiB and %ld KiB (the %d more fetched "
        "list nodes take %ld KiB; the rest grew %ld KiB, target under 512); "
        "%.3f s and %.3f s of CPU, ratio of times %.1f for 100 times the lines\n",
        small.max_rss, large.max_rss, large.fetched - small.fetched, nodes_kib, rest_kib, small.cpu, large.cpu,
        large.cpu / small.cpu);
    std::printf(
        "get lines 10,000 and 100,000: max RSS %ld KiB and %ld KiB; %.3f s and %.3f s of "
        "CPU, ratio of times %.1f for 10 times the lines\n",
        middle.max_rss, large.max_rss, middle.cpu, large.cpu, large.cpu / middle.cpu);
    const bool fetched_all = small.fetched == 1000 && middle.fetched == 10000 && large.fetched == 100000;
    const bool linear = large.cpu <= 1.5 * 100 * small.cpu && large.cpu <= 1.5 * 10 * middle.cpu;
    if (!fetched_all)
        std::printf("agenda scale: not every file was fetched (%d, %d, %d)\n", small.fetched, middle.fetched,
                    large.fetched);
    if (!linear) std::printf("agenda scale: the cost of a get line grew with the agenda\n");
    return fetched_all && linear && rest_kib < 512;
}

}  // namespace

int main() {
    char dir[] = "/tmp/bench-agenda-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    // The scale runs first, each in a child that starts from nothing done.
    const bool scale_ok = CompareScales();
    std::fflush(stdout);
    Session session;

    double read_cpu = ReadImmediateLines();
    std::printf("agenda of 100,000 immediate lines read in %.3f s of CPU (target < 1 s)\n", read_cpu);

    long rss_100 = 0, rss_1000 = 0;
    GotoNextFtp = GotoNextCdorFtp = 0;
    double start = CpuSeconds();
    RunGets(1000, 100, &rss_100, &rss_1000);
    double gets_cpu = CpuSeconds() - start;
    const int fetched = CountFetched();
    long node_kib = static_cast<long>(900 * sizeof(nodetag)) / 1024;
    std::printf(
        "1,000 get lines: %d fetched, %.3f s of CPU, resident %ld KiB after 100, "
        "%ld KiB after 1,000 (growth %ld KiB; the 900 list nodes take ~%ld KiB)\n",
        fetched, gets_cpu, rss_100, rss_1000, rss_1000 - rss_100, node_kib);

    std::string rm = std::string("rm -rf '") + dir + "'";
    std::fclose(logpt);
    logpt = nullptr;
    if (itempt) std::fclose(itempt);
    itempt = nullptr;
    if (std::system(rm.c_str()) != 0) return 1;

    bool ok = read_cpu < 1.0 && fetched == 1000 && rss_1000 - rss_100 < 256 && scale_ok;
    std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
