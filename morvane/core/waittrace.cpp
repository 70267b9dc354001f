// The wait trace: one line per wait in the file MORVANE_TRACE names.
#include "morvane/core/waittrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/reading/text_escape.h"
#include "pc/clock.h"

namespace {

// What is known of the trace file this run.
enum class TraceState { Unknown, Off, Open, Failed };
TraceState g_state = TraceState::Unknown;
std::FILE* g_file = nullptr;
WaitTrace* g_innermost = nullptr;  // the wait running now, innermost first

// True when MORVANE_TRACE names a file this run should trace to.
bool TraceWanted() {
    if (g_state == TraceState::Unknown) {
        const char* name = std::getenv("MORVANE_TRACE");
        g_state = name && *name ? TraceState::Open : TraceState::Off;
    }
    return g_state == TraceState::Open;
}

// Gives the trace up for the rest of the run, with one status line: the
// reason first, since the line may cut a long file name.
void TraceFailed(int err) {
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    g_state = TraceState::Failed;
    const char* name = std::getenv("MORVANE_TRACE");
    char text[kStatusLineSize];
    std::snprintf(text, sizeof text, "Wait trace off: %s - %s", std::strerror(err), name ? name : "");
    PutStatus(text, 0, 0);
}

// The trace file, opened (truncated) at the first line of the run; null
// when it cannot be. A FIFO without a reader is refused, not waited on.
std::FILE* TraceFile() {
    if (g_file || g_state != TraceState::Open) return g_file;
    const char* name = std::getenv("MORVANE_TRACE");
    int fd = ::open(name ? name : "", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd >= 0) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        g_file = ::fdopen(fd, "w");
        if (!g_file) ::close(fd);
    }
    if (!g_file) TraceFailed(errno);
    return g_file;
}

// The last part of a source file's path.
const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// How a wait ended, as the trace says it.
std::string EndText(WaitEnd how, int index, const std::string& pattern) {
    switch (how) {
    case WaitEnd::Pattern: return "pattern " + std::to_string(index) + " " + pattern;
    case WaitEnd::EmptyPattern: return "empty pattern " + std::to_string(index);
    case WaitEnd::Silence: return "silence";
    case WaitEnd::F6: return "F6";
    case WaitEnd::Stopped: return "capture limit";
    case WaitEnd::Esc: return "Esc";
    case WaitEnd::Carrier: return "carrier lost";
    case WaitEnd::Signal: return "signal";
    case WaitEnd::ProgramEnd: return "program end";
    }
    return "?";
}

// The speed classes as the status bar names them.
const char* SpeedName() {
    static const char* const kNames[] = {"Fast", "Med", "Slow", "Snail"};
    return Speed >= 1 && Speed <= 4 ? kNames[Speed - 1] : "?";
}

}  // namespace

WaitTrace::WaitTrace(const WaitSeconds& ticks) : ticks_(ticks) {
    on_ = TraceWanted();
    if (!on_) return;
    start_ms_ = pc::clock().now();
    outer_ = g_innermost;
    g_innermost = this;
}

WaitTrace::~WaitTrace() {
    if (on_ && !ended_) End(0, WaitEnd::ProgramEnd);
}

void WaitTrace::Pattern(const char* text, int len) {
    if (!on_ || patterns_ == kMaxPatterns) return;
    pattern_[patterns_++] = '"' + EscapeText(reinterpret_cast<const unsigned char*>(text), len) + '"';
}

int WaitTrace::End(int result, WaitEnd how, int index) {
    if (!on_ || ended_) return result;
    ended_ = true;
    // Unlinked first: waits inside waits end innermost first.
    for (WaitTrace** p = &g_innermost; *p; p = &(*p)->outer_)
        if (*p == this) {
            *p = outer_;
            break;
        }
    std::FILE* f = TraceFile();
    if (!f) return result;
    unsigned char last[kLastBytes];
    int n = bytes_ < kLastBytes ? static_cast<int>(bytes_) : kLastBytes;
    for (int i = 0; i < n; ++i) last[i] = last_[(end_ - n + i + kLastBytes) % kLastBytes];
    std::string list;
    for (int i = 0; i < patterns_; ++i) list += (i ? "," : "") + pattern_[i];
    const std::string matched = index >= 0 && index < patterns_ ? pattern_[index] : "";
    const long long now = pc::clock().now();
    std::tm tm = LogTime();
    std::fprintf(f,
                 "%02d/%02d/%04d %02d:%02d:%02d t=%lld.%03lld caller=%s@%s:%d timeout=%ds "
                 "speed=%s patterns=%s ended=%s took=%lld.%03llds bytes=%lld last=\"%s\"\n",
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, now / 1000, now % 1000,
                 ticks_.function, BaseName(ticks_.file), ticks_.line, ticks_.seconds, SpeedName(), list.c_str(),
                 EndText(how, index, matched).c_str(), (now - start_ms_) / 1000, (now - start_ms_) % 1000, bytes_,
                 EscapeText(last, n).c_str());
    if (std::fflush(f) != 0 || std::ferror(f)) TraceFailed(errno ? errno : EIO);
    return result;
}

void TraceOpenWaitsEnded() {
    while (g_innermost) g_innermost->End(0, WaitEnd::ProgramEnd);
}

void ResetWaitTrace() {
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    g_state = TraceState::Unknown;
    g_innermost = nullptr;
}
