// Files in DOS text mode: a line feed written is stored as CR LF; on
// reading, CR LF comes back as one line feed and a Ctrl-Z ends the file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "morvane/core/core.h"
#include "morvane/reading/text_lines.h"
#include "pc/dos.h"

namespace {

// What one text-mode stream keeps besides its descriptor.
struct TextStream {
    int fd = -1;
    long room = -1;       // bytes still to be stored; -1: no limit
    bool failed = false;  // a read of the file failed
    std::size_t pos = 0;  // next byte of raw to look at
    std::size_t len = 0;  // bytes in raw
    char raw[4096];

    // The raw bytes as DosTextGet takes them, read a buffer at a time.
    int Get() {
        while (pos == len) {
            ssize_t got = ::read(fd, raw, sizeof raw);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                failed = got < 0;
                return EOF;
            }
            pos = 0;
            len = static_cast<std::size_t>(got);
        }
        return static_cast<unsigned char>(raw[pos++]);
    }
    void Unget(int) { --pos; }
};

// Writes all of `len` bytes, retrying short writes; false on failure.
bool WriteAll(int fd, const char* p, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Stores the stream's bytes with each line feed as CR LF, up to the
// stream's limit (the rest is dropped). The stream is marked failed (0
// returned, errno set) when the disk takes less.
ssize_t TextWrite(void* cookie, const char* buf, std::size_t size) {
    auto* t = static_cast<TextStream*>(cookie);
    std::size_t keep = size;
    if (t->room >= 0) {
        if (keep > static_cast<std::size_t>(t->room)) keep = static_cast<std::size_t>(t->room);
        t->room -= static_cast<long>(keep);
    }
    char out[2 * sizeof t->raw];
    std::size_t done = 0;
    while (done < keep) {
        std::size_t n = 0;
        while (done < keep && n + 2 <= sizeof out) {
            // The run up to the next line feed as it is, then CR LF; a
            // line feed found always has room for its CR.
            const std::size_t span = std::min(keep - done, sizeof out - n - 1);
            const void* lf = std::memchr(buf + done, '\n', span);
            const std::size_t run = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - (buf + done)) : span;
            std::memcpy(out + n, buf + done, run);
            n += run;
            done += run;
            if (lf) {
                out[n++] = '\r';
                out[n++] = '\n';
                ++done;
            }
        }
        if (!WriteAll(t->fd, out, n)) return 0;
    }
    return static_cast<ssize_t>(size);
}

// Reads the file as DOS text mode does (the user's files' one reader):
// CR LF made one line feed, up to a Ctrl-Z.
ssize_t TextRead(void* cookie, char* buf, std::size_t size) {
    auto* t = static_cast<TextStream*>(cookie);
    std::size_t n = 0;
    while (n < size && !(n > 0 && t->pos == t->len)) {  // what there is; read on at the next call
        const int c = DosTextGet(*t);
        if (c == EOF) break;
        buf[n++] = static_cast<char>(c);
    }
    if (n == 0 && t->failed) {
        t->failed = false;
        return -1;
    }
    return static_cast<ssize_t>(n);
}

// Closes the descriptor and frees the stream's state.
int TextClose(void* cookie) {
    auto* t = static_cast<TextStream*>(cookie);
    int r = ::close(t->fd);
    delete t;
    return r;
}

}  // namespace

// Opens a regular file as DOS text mode does; see core.h.
std::FILE* OpenTextFile(const char* dos_path, const char* mode, long limit) {
    int flags;
    switch (mode ? mode[0] : '\0') {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    int fd = pc::dos_open_file(dos_path ? dos_path : "", flags);
    if (fd < 0) return nullptr;
    auto* t = new (std::nothrow) TextStream;
    if (!t) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    t->fd = fd;
    t->room = limit < 0 ? -1 : limit;
    cookie_io_functions_t io{TextRead, TextWrite, nullptr, TextClose};
    std::FILE* f = ::fopencookie(t, flags == O_RDONLY ? "r" : "w", io);
    if (!f) {
        int err = errno;
        TextClose(t);
        errno = err;
    }
    return f;
}
