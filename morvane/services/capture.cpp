// The capture of host text into a file, and the pause the services make.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/host_text.h"
#include "morvane/modem/modem.h"
#include "morvane/services/host_jobs.h"
#include "dosnames/own_files.h"
#include "pc/clock.h"
#include "pc/dos.h"

std::FILE* cap = nullptr;

namespace services {

namespace {

// The capture under way: the file the bytes go to, how many it holds, and
// when the capture must end.
struct CaptureState {
    char name[kStatusLineSize] = {};
    long written = 0;
    pc::Millis deadline = 0;
    bool cut = false;
    bool text = false;      // line feeds alone stored as CR LF
    bool after_cr = false;  // the last byte stored was a CR
};
CaptureState g_capture;

// The capture's sink: the bytes go on to the file up to the byte limit;
// past it, or past the time limit, the capture is cut and the wait taking
// the answer in is asked to stop.
void TakeForCapture(const unsigned char* text, std::size_t n, bool) {
    if (!cap || g_capture.cut) return;
    const long room = kCaptureBytes - g_capture.written;
    const std::size_t keep = std::min(n, static_cast<std::size_t>(room > 0 ? room : 0));
    if (keep > 0 && !WriteHostBytes(cap, text, keep, g_capture.text, &g_capture.after_cr)) {
        NoteFileTrouble(g_capture.name, "write", errno);  // said once
        std::clearerr(cap);
    }
    g_capture.written += static_cast<long>(keep);
    if (keep < n || pc::clock().now() >= g_capture.deadline) g_capture.cut = true;
}

// The wait stops at the first byte past the byte limit, or at the first
// byte after the time limit; once cut, at once.
long CaptureStopAfter(std::size_t n) {
    if (!cap) return -1;
    if (g_capture.cut) return 0;
    const long room = kCaptureBytes - g_capture.written;
    if (static_cast<long>(n) > room) return room + 1;
    if (pc::clock().now() >= g_capture.deadline) return 1;
    return -1;
}

// Closes the capture file; a failed close is said as a failed write.
void CloseCapture() {
    if (!cap) return;
    if (std::fclose(cap) != 0) NoteFileTrouble(g_capture.name, "write", errno);
    cap = nullptr;
}

const HostSink kCaptureSink{TakeForCapture, CaptureStopAfter, CloseCapture};

// Shows that a capture file was not made.
void CannotCreate(const char* name, int err) {
    char text[kStatusLineSize];
    std::snprintf(text, sizeof text, "Cannot create %.19s - answer not captured", name);
    PutStatus(text, 0, 0);
    NoteFileTrouble(name, "create", err);  // why, and said again at the end
}

// After a cut: the wait that lets the host program's last words through
// stops once kCutDrainSeconds have passed, however the host goes on.
pc::Millis g_drain_until = 0;
void TakeNothing(const unsigned char*, std::size_t, bool) {}
long DrainStopAfter(std::size_t) { return pc::clock().now() >= g_drain_until ? 0 : -1; }
const HostSink kDrainSink{TakeNothing, DrainStopAfter, nullptr};

// The end of a capture cut at a limit: the host program still sending is
// interrupted, and its last words are let through for at most
// kCutDrainSeconds; a host that never stops cannot hold the run there.
void StopTheHostProgram() {
    if (port) async_tx(port, 3);
    g_drain_until = pc::clock().now() + kCutDrainSeconds * 1000LL;
    AddHostSink(&kDrainSink);
    Pause(2);
    RemoveHostSink(&kDrainSink);
}

// The last part of a DOS path: its name in its directory.
std::string_view BaseName(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool RefusedCaptureName(const char* name) {
    const std::string_view agenda = BaseName(AgendaName());
    if (!dosnames::IsOwnFile(name, false) && !dosnames::SameName(dosnames::DosForm(name), dosnames::DosForm(agenda)))
        return false;
    char text[kStatusLineSize];
    std::snprintf(text, sizeof text, "Capture refused: %.19s is MORVANE's own file", name);
    PutStatus(text, 0, 0);
    ErrorMsg("Capture refused, the name is one of MORVANE's own files:", name, 0);
    return true;
}

bool OpenCapture(const char* name, bool text_mode, int seconds) {
    EndCapture();
    if (RefusedCaptureName(name)) return false;
    // Only a plain file is replaced: a directory, a device or a pipe of
    // that name is left alone (a pipe would hold the open up).
    struct stat st {};
    std::string path = pc::host_path(name);
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        CannotCreate(name, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return false;
    }
    std::FILE* file = OpenPlainFile(name, "wb");
    if (!file) {
        CannotCreate(name, errno);
        return false;
    }
    g_capture = CaptureState{};
    CopyCut(g_capture.name, sizeof g_capture.name, name);
    g_capture.deadline = pc::clock().now() + seconds * 1000LL;
    g_capture.text = text_mode;
    cap = file;
    AddHostSink(&kCaptureSink);
    return true;
}

void EndCapture() {
    RemoveHostSink(&kCaptureSink);
    if (!cap) return;
    CloseCapture();
    if (!g_capture.cut) return;
    PutStatus("Answer cut at the capture's limit - host program stopped", 0, 0);
    StopTheHostProgram();
}

bool PlainWord(const char* word, const char* allowed, std::size_t longest) {
    std::size_t len = std::strlen(word);
    return len >= 1 && len <= longest && word[0] != '-' && std::strspn(word, allowed) == len;
}

}  // namespace services
