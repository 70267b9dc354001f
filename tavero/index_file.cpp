// The index file beside the data file: its records loaded and checked,
// built from the data file, and written.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "pc/dos.h"
#include "pc/renderer.h"
#include "tavero/archive_internal.h"

namespace archive {

namespace {

// Writes all of `size` bytes; returns 0 or the DOS error.
std::uint16_t WriteFull(int fd, const unsigned char* buf, long size) {
    long put = 0;
    while (put < size) {
        ssize_t n = ::write(fd, buf + put, static_cast<size_t>(size - put));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == ENOSPC ? kDiskFull : DosCallStatus(errno);
        put += n;
    }
    return 0;
}

// Little-endian field access of index bytes.
std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Checks that one index record can belong to a data file of `size` bytes
// whose previous directory ended no later than `floor`: texts terminated,
// a positive count, and lines that lie inside the file in order.
bool RecordFits(const unsigned char* rec, std::uint32_t size, std::uint64_t* floor) {
    if (!std::memchr(rec, 0, kDirNameRoom) || !std::memchr(rec + 25, 0, 7)) return false;
    std::uint32_t offset = Get32(rec + 32);
    auto count = static_cast<std::int16_t>(Get16(rec + 36));
    if (count <= 0 || offset < *floor || offset >= size) return false;
    *floor = static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count);
    return *floor <= size;
}

// Opens a file for creating (truncating), turning DOS codes 2 and 3 into
// 521 and 522 as the create call reports them. Returns the descriptor or
// -1 with *status set.
int CreateFile(const char* path, std::uint16_t* status) {
    int fd = ::open(pc::host_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    int code = errno == ENOENT ? pc::dos_path_error(path, errno) : DosCallStatus(errno);
    *status = static_cast<std::uint16_t>(code == 2 ? kInvalidName : code == 3 ? kInvalidDirectory : code);
    return -1;
}

}  // namespace

// Appends a zero-filled directory entry to the complete list; none when
// memory is short.
DirEntry* AppendDirectory() {
    DirEntry* d = new (std::nothrow) DirEntry{};
    if (!d) return nullptr;
    d->Prev = LastDirectory;
    if (LastDirectory) LastDirectory->Next = d;
    else FirstDirectory = d;
    LastDirectory = d;
    ++DirectoryCount;
    return d;
}

// The line's count and date go into its directory's entry, or a new one.
bool CountInDirectory(DirEntry* last, bool same, const char* name, std::uint64_t date, std::uint32_t position,
                      std::uint64_t* newest) {
    if (same && last->Count != INT16_MAX) {
        ++last->Count;
        if (*newest < date) {
            PutDate(last->Newest, date);
            *newest = date;
        }
        return true;
    }
    DirEntry* entry = AppendDirectory();
    if (!entry) return false;
    std::memcpy(entry->Name, name ? name : last->Name, sizeof entry->Name);
    PutDate(entry->Newest, date);
    *newest = date;
    entry->Offset = position;
    entry->Count = 1;
    return true;
}

// Frees the complete list of directories.
void FreeDirectories() {
    for (DirEntry* d = FirstDirectory; d;) {
        DirEntry* next = d->Next;
        delete d;
        d = next;
    }
    FirstDirectory = LastDirectory = nullptr;
    DirectoryCount = 0;
}

// Builds the display line of every directory.
void MakeDirectoryLines() {
    for (DirEntry* d = FirstDirectory; d; d = d->Next) MakeDirectoryLine(d);
}

}  // namespace archive

using namespace archive;

// Loads the directory list from an index file, checking its header and
// that its records can belong to the data file.
std::uint16_t LoadIndex(int fd, const IndexHeader& expected, FileRole* role) {
    *role = ReadingIndex;
    unsigned char head[kIndexHeaderSize];
    long got = ReadFull(fd, head, kIndexHeaderSize);
    if (got < 0) return static_cast<std::uint16_t>(DosCallStatus(errno));
    if (got < kIndexHeaderSize || std::memcmp(head, kIndexMagic, 8)) return kInvalidIndex;
    if (Get16(head + 8) != expected.Time || Get16(head + 10) != expected.Date || Get32(head + 12) != expected.Size)
        return kStaleIndex;
    static unsigned char chunk[kIndexRecordSize * 1024];
    std::uint64_t floor = 0;
    long have = 0;
    for (;;) {
        long want = static_cast<long>(sizeof chunk) - have;
        long n = ReadFull(fd, chunk + have, want);
        if (n < 0) {
            FreeDirectories();
            return static_cast<std::uint16_t>(DosCallStatus(errno));
        }
        have += n;
        long used = 0;
        for (; have - used >= kIndexRecordSize; used += kIndexRecordSize) {
            const unsigned char* rec = chunk + used;
            if (!RecordFits(rec, expected.Size, &floor)) {
                FreeDirectories();
                return kInvalidIndex;
            }
            DirEntry* d = AppendDirectory();
            if (!d) {
                FreeDirectories();
                return kNoMemory;
            }
            std::memcpy(d->Name, rec, kDirNameRoom);
            std::memcpy(d->Newest, rec + 25, 7);
            d->Offset = Get32(rec + 32);
            d->Count = static_cast<std::int16_t>(Get16(rec + 36));
        }
        std::memmove(chunk, chunk + used, static_cast<size_t>(have - used));
        have -= used;
        // A short read is the end of the file.
        if (n < want) break;
    }
    if (!FirstDirectory) return kEmptyIndex;
    // Whole records are all an index holds: bytes after the last one are
    // what is left of a write cut short.
    if (have > 0) {
        FreeDirectories();
        return kInvalidIndex;
    }
    return 0;
}

// Reads the last directory's lines and then expects the end of the data,
// where the build would have stopped: the end of the file, a line that
// begins with Ctrl-Z, or a line that would take the offsets past 32 bits.
std::uint16_t CheckIndexEnd(FileRole* role) {
    constexpr int kFirstRead = 4096;
    const DirEntry* last = LastDirectory;
    if (!last) return 0;
    if (std::uint16_t st = SeekData(last->Offset)) {
        *role = ReadingData;
        return st;
    }
    ReadSmallFirst(kFirstRead);
    std::uint32_t position = last->Offset;
    for (int i = 0; i <= last->Count; ++i) {
        LineView line{};
        int r = ReadDataLine(&line);
        if (r < 0) {
            *role = ReadingData;
            return static_cast<std::uint16_t>(-r);
        }
        bool ended = r == 0 || line.Bytes > UINT32_MAX - position;
        // The directory's own lines must all be there, and nothing after.
        if (ended != (i == last->Count)) {
            *role = ReadingIndex;
            return kInvalidIndex;
        }
        if (ended) break;
        position += line.Bytes;
    }
    return 0;
}

// Writes the header and one 38-byte record per directory.
std::uint16_t WriteIndex(int fd, const IndexHeader& expected) {
    static unsigned char chunk[kIndexRecordSize * 1024];
    std::memcpy(chunk, kIndexMagic, 8);
    Put16(chunk + 8, expected.Time);
    Put16(chunk + 10, expected.Date);
    Put32(chunk + 12, expected.Size);
    long have = kIndexHeaderSize;
    for (DirEntry* d = FirstDirectory; d; d = d->Next) {
        if (have + kIndexRecordSize > static_cast<long>(sizeof chunk)) {
            if (std::uint16_t st = WriteFull(fd, chunk, have)) return st;
            have = 0;
        }
        unsigned char* rec = chunk + have;
        std::memset(rec, 0, kIndexRecordSize);
        std::memcpy(rec, d->Name, std::strlen(d->Name));
        std::memcpy(rec + 25, d->Newest, std::strlen(d->Newest));
        Put32(rec + 32, d->Offset);
        Put16(rec + 36, static_cast<std::uint16_t>(d->Count));
        have += kIndexRecordSize;
    }
    return WriteFull(fd, chunk, have);
}

// Reads the whole data file and makes one directory entry per run of lines
// with the same directory name; a run of more lines than a count can hold
// goes on in a further entry of the same name.
std::uint16_t BuildIndex(const IndexHeader& expected, FileRole* role) {
    PrintArea(ListArea, 6, 10, "Creating index file %s", IndexPath);
    ShowLegend("ESC-Cancel");
    std::uint32_t remaining = expected.Size;
    std::uint32_t position = 0;
    unsigned long lines = 0;
    std::uint16_t st = SeekData(0);
    if (st) {
        *role = ReadingData;
        return st;
    }
    bool built = false;
    st = BuildIndexInParallel(expected, role, &built);
    if (built) return st;
    BuildLine parsed;
    BuildProgress progress;
    for (;;) {
        if (lines % 100 == 0) {
            if (DrainKeys(KeyEsc)) {
                *role = WritingIndex;
                return kCanceled;
            }
            ShowBuildProgress(remaining, expected.Size, &progress);
        }
        // Most lines go on the directory of the line before: those are
        // taken from the buffer as they lie, up to the next look at the
        // keys; the others read and parsed one by one.
        if (LastDirectory) {
            int took =
                QuickBuildRun(&parsed, LastDirectory, &position, &remaining, 100 - static_cast<int>(lines % 100));
            lines += static_cast<unsigned long>(took);
            if (took > 0) continue;
        }
        LineView line{};
        int r = ReadDataLine(&line);
        if (r < 0) {
            *role = ReadingData;
            return static_cast<std::uint16_t>(-r);
        }
        if (r == 0) break;
        // Offsets hold 32 bits: a list beyond 4 GiB ends there, every
        // offset kept exact.
        if (line.Bytes > UINT32_MAX - position) break;
        remaining = line.Length < remaining ? remaining - line.Length : 0;
        DirEntry* last = LastDirectory;
        bool same = ParseBuildLine(line, &parsed) || (last && !std::strcmp(last->Name, parsed.Directory));
        if (!CountInDirectory(last, same, parsed.Directory, parsed.Date, position, &parsed.Newest)) {
            *role = ReadingData;
            return kNoMemory;
        }
        position += line.Bytes;
        ++lines;
    }
    if (!FirstDirectory) {
        *role = ReadingData;
        return kEmptyData;
    }
    return 0;
}

std::string IndexDraftPath() { return pc::host_path(IndexPath) + ".new"; }

namespace {

// Opens the draft of a new index, empty, and locks it: a second viewer
// rebuilding the same index meanwhile is refused rather than let write
// into the same draft. A draft left by a viewer that was killed is
// reused. Returns the descriptor, or -1 with *status set.
int OpenDraft(const std::string& draft, std::uint16_t* status) {
    int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        *status = static_cast<std::uint16_t>(DosCallStatus(errno));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        *status = static_cast<std::uint16_t>(DosCallStatus(errno == EWOULDBLOCK ? EACCES : errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Puts a written draft in the index's place: on the disk first, then
// renamed over the index, so the index is at every moment either the one
// before or the whole new one. Returns 0 or the DOS error.
std::uint16_t PublishDraft(int fd, const std::string& draft, const std::string& index) {
    if (::fsync(fd) != 0 || ::rename(draft.c_str(), index.c_str()) != 0)
        return static_cast<std::uint16_t>(DosCallStatus(errno));
    return 0;
}

}  // namespace

// Creates the index file, empty, where the create errors are reported;
// builds the directory list from the data file; writes it to a draft and
// renames the draft over the index. A viewer stopped half-way leaves the
// empty index, which the next start finds invalid and offers to rewrite.
std::uint16_t archive::RewriteIndex(const IndexHeader& expected, FileRole* role) {
    *role = WritingIndex;
    std::uint16_t st = 0;
    int fd = CreateFile(IndexPath, &st);
    if (fd < 0) return st;
    if (::close(fd) != 0) return static_cast<std::uint16_t>(DosCallStatus(errno));
    const std::string index = pc::host_path(IndexPath);
    const std::string draft = IndexDraftPath();
    fd = OpenDraft(draft, &st);
    if (fd < 0) return st;
    bool published = false;
    st = BuildIndex(expected, role);
    if (st == 0) {
        MakeDirectoryLines();
        *role = WritingIndex;
        st = WriteIndex(fd, expected);
        if (st == 0) st = PublishDraft(fd, draft, index);
        published = st == 0;
    }
    if (!published) ::unlink(draft.c_str());
    if (::close(fd) != 0 && st == 0) st = static_cast<std::uint16_t>(DosCallStatus(errno));
    return st;
}
