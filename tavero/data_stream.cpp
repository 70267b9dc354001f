// The data file as a stream of lines, each with its exact place in the
// file (see archive.h for how lines and the end of the data are read).
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "pc/dos.h"
#include "tavero/archive_internal.h"

namespace archive {

DataStream Data;

namespace {

// Fills the stream's buffer with the next bytes of the file; returns the
// number read, 0 at the end of the file, or -1 with errno set.
int RefillData() {
    Data.BufStart += static_cast<std::uint32_t>(Data.Len);
    Data.Len = Data.At = 0;
    ++Data.Fill;
    for (;;) {
        ssize_t n = ::read(Data.Fd, Data.Buf, static_cast<size_t>(Data.ReadSize));
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) Data.Len = static_cast<int>(n);
        Data.ReadSize = Data.ReadSize * 2 < DataStream::kBlock ? Data.ReadSize * 2 : DataStream::kBlock;
        return static_cast<int>(n);
    }
}

}  // namespace

int ReadDataLine(LineView* view) {
    static char spill[kLineRoom];
    if (Data.Ended) return 0;
    const char* text = nullptr;
    int kept = 0;
    std::uint32_t taken = 0;  // the line's bytes before its LF
    bool ended = false;       // an LF was found
    char last = 0;
    for (;;) {
        if (Data.At == Data.Len) {
            int n = RefillData();
            if (n < 0) return -static_cast<int>(DosCallStatus(errno));
            if (n == 0) break;
        }
        const char* from = Data.Buf + Data.At;
        int avail = Data.Len - Data.At;
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(avail)));
        int part = lf ? static_cast<int>(lf - from) : avail;
        if (taken == 0 && lf) {
            text = from;  // the whole line lies in the buffer
            kept = part < kMaxListLine ? part : kMaxListLine;
        } else {
            if (text && text != spill) {
                std::memcpy(spill, text, static_cast<size_t>(kept));
            }
            int copy = part < kMaxListLine - kept ? part : kMaxListLine - kept;
            std::memcpy(spill + kept, from, static_cast<size_t>(copy));
            kept += copy;
            text = spill;
        }
        taken += static_cast<std::uint32_t>(part);
        if (part > 0) last = from[part - 1];
        Data.At += part;
        if (lf) {
            Data.At += 1;
            ended = true;
            break;
        }
    }
    if (taken == 0 && !ended) return 0;
    std::uint32_t chars = taken;
    if (chars > 0 && last == '\r') {
        --chars;
        if (static_cast<std::uint32_t>(kept) > chars) kept = static_cast<int>(chars);
    }
    if (kept > 0 && text[0] == kCtrlZ) {
        Data.Ended = true;
        return 0;
    }
    view->Text = text ? text : spill;
    view->Kept = kept;
    view->Bytes = taken + (ended ? 1 : 0);
    view->Length = chars;
    return 1;
}

std::uint16_t SeekData(std::uint32_t offset) {
    Data.Ended = false;
    if (offset >= Data.BufStart && offset <= Data.BufStart + static_cast<std::uint32_t>(Data.Len)) {
        Data.At = static_cast<int>(offset - Data.BufStart);
        return 0;
    }
    if (::lseek(Data.Fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        int code = errno ? DosCallStatus(errno) : 0;
        return code ? static_cast<std::uint16_t>(code) : kSeekFailed;
    }
    Data.BufStart = offset;
    Data.Len = Data.At = 0;
    ++Data.Fill;
    return 0;
}

void ResetDataStream(int fd) {
    Data.Fd = fd;
    Data.BufStart = 0;
    Data.Len = Data.At = 0;
    Data.Ended = false;
    Data.ReadSize = DataStream::kBlock;
    ++Data.Fill;
}

void ReadSmallFirst(int bytes) { Data.ReadSize = bytes < DataStream::kBlock ? bytes : DataStream::kBlock; }

}  // namespace archive

// Reads exactly `size` bytes unless the file ends first; returns the count
// read or -1 with errno set.
long ReadFull(int fd, unsigned char* buf, long size) {
    long got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, buf + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}
