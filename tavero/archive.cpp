// TAVERO's archive at start and while it runs: the data file opened and
// the index loaded or built, one directory's files read through the
// index, and the file errors shown.
#include "tavero/archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/dos.h"
#include "tavero/archive_internal.h"
#include "tavero/screen.h"

using namespace archive;

DirEntry* FirstDirectory;
DirEntry* LastDirectory;
long DirectoryCount;

// The status of a directory search that found nothing: 3 when the path's
// directory does not exist, else 2 (no matching file).
std::uint16_t FindFailure(const char* path) {
    return pc::dos_path_error(path, ENOENT) == kNoDirectory ? kNoDirectory : kNoFile;
}

namespace {

// Whether a DOS path names the file open on a descriptor.
bool SameFile(int fd, const char* path) {
    struct stat open_file {
    }, named{};
    if (::fstat(fd, &open_file) != 0 || ::stat(pc::host_path(path).c_str(), &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

// Opens the data file and loads, or builds and writes, the index.
std::uint16_t StartArchive(FileRole* role) {
    CloseArchive();
    ShowStatus("TAVERO 2.2");
    *role = ReadingData;
    std::optional<pc::FileInfo> info = pc::find_first(DataPath);
    if (!info) return FindFailure(DataPath);
    IndexHeader expected{};
    std::memcpy(expected.Magic, kIndexMagic, 8);
    expected.Time = info->time;
    expected.Date = info->date;
    expected.Size = info->size;
    // A directory is found by the search but cannot be opened as a file.
    if (info->directory) return static_cast<std::uint16_t>(DosCallStatus(EISDIR));
    // Opened without waiting: a FIFO or device of the name is refused.
    ResetDataStream(pc::dos_open_file(DataPath, O_RDONLY));
    if (Data.Fd < 0) return static_cast<std::uint16_t>(DosCallStatus(errno));

    // An index path naming the list itself would have the list rewritten
    // as an index: it is refused, and nothing is written.
    if (SameFile(Data.Fd, IndexPath)) {
        *role = ReadingIndex;
        return static_cast<std::uint16_t>(DosCallStatus(EACCES));
    }
    int fd = pc::dos_open_file(IndexPath, O_RDONLY);
    if (fd < 0) {
        int code = errno == ENOENT ? pc::dos_path_error(IndexPath, errno) : DosCallStatus(errno);
        if (code != kNoFile) {
            *role = ReadingIndex;
            return static_cast<std::uint16_t>(code);
        }
    } else {
        std::uint16_t st = LoadIndex(fd, expected, role);
        ::close(fd);
        if (st == 0) st = CheckIndexEnd(role);
        if (st == 0) {
            MakeDirectoryLines();
            return 0;
        }
        FreeDirectories();
        if (*role == ReadingData || (st != kInvalidIndex && st != kStaleIndex)) return st;
        ReportFileError(st, ReadingIndex);
        if (!AskYesNo("Want to rewrite this index file (N/Y)? ")) {
            *role = ReadingIndex;
            return kCanceled;
        }
        ClearArea(ListArea);
    }

    return RewriteIndex(expected, role);
}

// OpenArchive: StartArchive, ending the viewer on a fatal status.
void OpenArchive() {
    FileRole role = ReadingData;
    std::uint16_t st = StartArchive(&role);
    if (st) FatalError(st, role);
}

// Reads the directory's lines into a new complete list of file entries.
// The entries are made zero-filled in one block, linked in data-file order.
std::uint16_t LoadDirectoryFiles(const DirEntry* directory, FileEntry** first) {
    *first = nullptr;
    if (std::uint16_t st = SeekData(directory->Offset)) return st;
    if (directory->Count <= 0) return 0;
    FileEntry* block = new (std::nothrow) FileEntry[static_cast<size_t>(directory->Count)]();
    if (!block) return kNoMemory;
    FileEntry* tail = nullptr;
    for (int i = 0; i < directory->Count; ++i) {
        LineView line{};
        int r = ReadDataLine(&line);
        if (r < 0) {
            delete[] block;
            return static_cast<std::uint16_t>(-r);
        }
        if (r == 0) break;
        FileEntry* f = block + i;
        f->Prev = tail;
        if (tail) tail->Next = f;
        tail = f;
        int lengths[8];
        ParseListText(line.Text, line.Kept, f, lengths);
        LayFileLine(f, lengths);
    }
    if (!tail) {
        delete[] block;
        return 0;
    }
    *first = block;
    return 0;
}

// Reads a directory's bytes in large pieces with pread, so the data
// stream's place and buffer stay as they are.
std::uint16_t ReadDirectoryBytes(const DirEntry* directory,
                                 bool (*take)(const char* bytes, std::size_t n, void* context), void* context) {
    static char piece[1 << 18];
    off_t at = directory->Offset;
    off_t end = -1;
    if (directory->Next) {
        end = directory->Next->Offset;
    } else {
        std::uint64_t size = 0;
        if (const std::uint16_t status = DataFileSize(&size)) return status;
        end = static_cast<off_t>(size);
    }
    while (at < end) {
        std::size_t want = static_cast<std::size_t>(std::min<off_t>(end - at, sizeof piece));
        std::uint16_t status = 0;
        const long n = ReadDataAt(static_cast<std::uint64_t>(at), piece, want, &status);
        if (n < 0) return status;
        if (n == 0) break;
        if (!take(piece, static_cast<std::size_t>(n), context)) break;
        at += n;
    }
    return 0;
}

long ReadDataAt(std::uint64_t offset, char* bytes, std::size_t n, std::uint16_t* status) {
    for (;;) {
        ssize_t got = ::pread(Data.Fd, bytes, n, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        *status = static_cast<std::uint16_t>(DosCallStatus(errno));
        return -1;
    }
}

std::uint16_t DataFileSize(std::uint64_t* size) {
    struct stat st {};
    if (::fstat(Data.Fd, &st) != 0) return DosCallStatus(errno);
    *size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

// Frees a complete list of file entries made by LoadDirectoryFiles.
void FreeFiles(FileEntry* first) { delete[] first; }

// Frees the directories and closes the data file.
void CloseArchive() {
    FreeDirectories();
    if (Data.Fd >= 0) ::close(Data.Fd);
    ResetDataStream(-1);
}

// Shows the two lines of a file error in the list area.
void ReportFileError(std::uint16_t status, FileRole role) {
    static const char* const kRoleText[3] = {"Error reading data file %s", "Error reading index file %s",
                                             "Error writing index file %s"};
    const char* path = role == ReadingData ? DataPath : IndexPath;
    if (role == WritingIndex) pc::dos_remove(IndexPath);
    if (status == kCanceled) return;
    PrintArea(ListArea, 6, 10, kRoleText[role], path);
    PrintArea(ListArea, 8, 10, "%s", StatusText(status));
}

// Shows the error and ends the viewer.
void FatalError(std::uint16_t status, FileRole role) {
    ReportFileError(status, role);
    EndViewer();
}
