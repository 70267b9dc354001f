// The capture of host text into a file, and the pause the services make.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/services/host_jobs.h"
#include "pc/clock.h"
#include "pc/dos.h"

namespace services {

namespace {

// The capture under way: the file the bytes go to, how many it holds, and
// when the capture must end.
struct CaptureState {
    std::FILE* file = nullptr;
    long written = 0;
    pc::Millis deadline = 0;
    bool cut = false;
    bool text = false;      // line feeds alone stored as CR LF
    bool after_cr = false;  // the last byte stored was a CR
};

// Stores bytes of the host; in text mode a line feed without its CR gets one.
void Store(CaptureState* c, const char* buf, size_t size) {
    if (!c->text) {
        std::fwrite(buf, 1, size, c->file);
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] == '\n' && !c->after_cr) std::fputc('\r', c->file);
        std::fputc(buf[i], c->file);
        c->after_cr = buf[i] == '\r';
    }
}
CaptureState g_capture;

// The capture stream's writes: bytes go on to the file up to the byte
// limit; past either limit the wait under way is ended.
ssize_t CaptureWrite(void* cookie, const char* buf, size_t size) {
    auto* c = static_cast<CaptureState*>(cookie);
    long room = kCaptureBytes - c->written;
    size_t keep = room > 0 ? (size < static_cast<size_t>(room) ? size : static_cast<size_t>(room)) : 0;
    if (keep && c->file) {
        Store(c, buf, keep);
        c->written += static_cast<long>(keep);
    }
    if (keep < size || pc::clock().now() >= c->deadline) {
        c->cut = true;
        Waiting = 0;  // the wait taking the answer in ends, as with F6
    }
    return static_cast<ssize_t>(size);  // bytes past the limit are dropped
}

// Closing the capture stream closes the file behind it.
int CaptureClose(void* cookie) {
    auto* c = static_cast<CaptureState*>(cookie);
    int rc = 0;
    if (c->file) rc = std::fclose(c->file);
    c->file = nullptr;
    return rc;
}

// Shows that a capture file was not made.
void CannotCreate(const char* name) {
    char text[kStatusLineSize];
    std::snprintf(text, sizeof text, "Cannot create %.19s - answer not captured", name);
    PutStatus(text, 0, 0);
}

}  // namespace

bool OpenCapture(const char* name, bool text_mode, int seconds) {
    if (cap) {
        std::fclose(cap);
        cap = nullptr;
    }
    // Only a plain file is replaced: a directory, a device or a pipe of
    // that name is left alone (a pipe would hold the open up).
    struct stat st {};
    std::string path = pc::host_path(name);
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        CannotCreate(name);
        return false;
    }
    std::FILE* file = OpenPlainFile(name, "wb");
    if (!file) {
        CannotCreate(name);
        return false;
    }
    g_capture = CaptureState{file, 0, pc::clock().now() + seconds * 1000LL, false, text_mode, false};
    cookie_io_functions_t io{nullptr, CaptureWrite, nullptr, CaptureClose};
    cap = fopencookie(&g_capture, "wb", io);
    if (!cap) {
        std::fclose(file);
        g_capture.file = nullptr;
        CannotCreate(name);
        return false;
    }
    // Every byte reaches the limits' check as it comes.
    std::setvbuf(cap, nullptr, _IONBF, 0);
    return true;
}

void EndCapture() {
    if (!cap) return;
    std::fclose(cap);
    cap = nullptr;
    if (!g_capture.cut) return;
    PutStatus("Answer cut at the capture's limit - host program stopped", 0, 0);
    if (port) async_tx(port, 3);
    Pause(2);
}

bool PlainWord(const char* word, const char* allowed, std::size_t longest) {
    std::size_t len = std::strlen(word);
    return len >= 1 && len <= longest && word[0] != '-' && std::strspn(word, allowed) == len;
}

}  // namespace services
