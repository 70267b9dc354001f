// TAVERO's Select, Find, Next, Write and Close commands.
#include "tavero/commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "pc/dos.h"
#include "pc/renderer.h"
#include "tavero/archive.h"
#include "tavero/find_bytes.h"
#include "tavero/lists.h"

char DateSelection[kSelectionRoom];
char PreviousSelection[kSelectionRoom];
char SearchString[kSearchRoom];
std::FILE* OutputLog = nullptr;
char OutputLogName[kLogNameRoom];
RecallList DateRecall;
RecallList SearchRecall;
RecallList LogNameRecall;

namespace {

constexpr int kLogBuffer = 8000;
// How often a long search lets the terminal show its progress (real ms).
constexpr long long kProgressEvery = 50;
// Bytes of the list a search reads at a time.
constexpr std::size_t kScanBlock = 1 << 18;

// Copies a text into a fixed-width field, cut to fit.
void CopyField(char* to, const char* from, std::size_t room) {
    std::size_t n = std::min(std::strlen(from), room - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Lower-cases ASCII letters of a text into out (room bytes).
void LowerInto(char* out, const char* text, std::size_t room) {
    std::size_t i = 0;
    for (; text[i] && i + 1 < room; ++i) {
        char c = text[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out[i] = '\0';
}

// ASCII lower case of every byte, for the search.
struct LowerTable {
    char Map[256];
    constexpr LowerTable() : Map() {
        for (int c = 0; c < 256; ++c) Map[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
};
constexpr LowerTable kLower;

// Whether a text, lower-cased, contains the (lower-case) search string;
// compares in place, without a lower-cased copy.
bool ContainsLower(const char* text, const char* needle) {
    const char first = needle[0];
    for (; *text; ++text) {
        if (kLower.Map[static_cast<unsigned char>(*text)] != first) continue;
        const char* t = text + 1;
        const char* n = needle + 1;
        while (*n && kLower.Map[static_cast<unsigned char>(*t)] == *n) {
            ++t;
            ++n;
        }
        if (!*n) return true;
    }
    return false;
}

// Whether a file's name or description holds the search string.
bool Matches(const FileEntry* f) {
    return ContainsLower(f->Name, SearchString) || ContainsLower(f->Description, SearchString);
}

// The search through a directory's bytes, before its lines are read into
// entries, made to see what the fields show: quotes left out (they come
// out of the fields they open and close), NUL and CR as the blanks a line
// reads them as, lower case as the search compares; the needle looked for
// across piece boundaries. Every field's text is then a run of these
// bytes, so no match is missed.
struct ByteSearch {
    const char* Needle;
    std::size_t NeedleLength;
    bool Found = false;
    std::size_t Carried = 0;               // end of the last piece kept
    char Mapped[kSearchRoom + (1 << 18)];  // carried bytes, then a piece
};

// Takes one piece of a directory's bytes; false once the search is decided.
bool SearchPiece(const char* bytes, std::size_t n, void* context) {
    auto* s = static_cast<ByteSearch*>(context);
    char* out = s->Mapped + s->Carried;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        out[kept] = c == 0 || c == '\r' ? ' ' : kLower.Map[c];
        kept += c != '"';
    }
    const std::size_t total = s->Carried + kept;
    if (memmem(s->Mapped, total, s->Needle, s->NeedleLength)) {
        s->Found = true;
        return false;
    }
    s->Carried = std::min(total, s->NeedleLength - 1);
    std::memmove(s->Mapped, s->Mapped + total - s->Carried, s->Carried);
    return true;
}

// Whether a directory's lines could hold the search string in a file's
// name or description (false only when none can). Returns 0 or the
// status of a failed read.
std::uint16_t MayHoldSearch(const DirEntry* dir, bool* may) {
    static ByteSearch search;
    search.Needle = SearchString;
    search.NeedleLength = std::strlen(SearchString);
    search.Found = false;
    search.Carried = 0;
    std::uint16_t st = ReadDirectoryBytes(dir, SearchPiece, &search);
    *may = search.Found;
    return st;
}

// The position of `entry` in the selected list of directories (0 when it
// is not in it).
int SelectedPosition(const ListEntry* entry) {
    int n = 0;
    for (const ListEntry* e = FirstSelectedDirectory; e; e = e->SelNext, ++n) {
        if (e == entry) return n;
    }
    return 0;
}

// The status of a failed text open for writing.
std::uint16_t OpenFailure(const char* name, int errno_value) {
    if (errno_value == 0) return StatusTextOpen;
    std::uint16_t code = errno_value == ENOENT ? static_cast<std::uint16_t>(pc::dos_path_error(name, errno_value))
                                               : DosCallStatus(errno_value);
    if (code == 2) return StatusBadFileName;
    if (code == 3) return StatusBadDirectoryName;
    return code;
}

// The status of a failed write or close of the output log: a full disk
// says so; other failures give their DOS code, or `fallback` without one.
std::uint16_t LogFailure(int errno_value, std::uint16_t fallback) {
    if (errno_value == ENOSPC) return 523;
    return errno_value ? DosCallStatus(errno_value) : fallback;
}

// Asks for the log's name and opens it; false (status pending) when no
// log could be opened.
bool OpenOutputLog() {
    char name[kLogNameRoom];
    if (!EditLine("Output log file name: ", &LogNameRecall, name, kLogNameRoom) || !name[0]) {
        PendingStatus = StatusCanceled;
        return false;
    }
    ExpandLogicalPath(name, kLogNameRoom);
    bool append = false;
    if (pc::find_first(name)) {
        append = AskYesNo("Append to existing log file (N/Y)? ");
        if (PendingStatus == StatusCanceled) return false;
    }
    errno = 0;
    // Opened without waiting: a FIFO nobody reads is refused (access
    // denied), not waited on; a device such as /dev/null is written.
    int fd = ::open(pc::host_path(name).c_str(),
                    O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0 && errno == ENXIO) errno = pc::ENOTREGULAR;
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, append ? "ab" : "wb") : nullptr;
    if (fd >= 0 && !f) ::close(fd);
    if (!f) {
        PendingStatus = OpenFailure(name, errno);
        return false;
    }
    std::setvbuf(f, nullptr, _IOFBF, kLogBuffer);
    OutputLog = f;
    CopyField(OutputLogName, name, sizeof OutputLogName);
    return true;
}

// Lets the terminal show the search's status line now and then.
void ShowProgress() {
    if (pc::ms_since_flush() >= kProgressEvery) pc::flush_screen();
}

// Makes a loaded directory the shown one with the match highlighted.
void ShowMatch(FileEntry* loaded, int steps, int position) {
    ClearArea(MessageArea);
    MoveView(&DirectoryView, steps);
    FreeShownFiles();
    ShownFiles = loaded;
    BuildFileView();
    FileView.PendingMove = position;
}

// Shows the directory a search has come to on the status line, and lets
// the terminal show it now and then. False when Esc was pressed.
bool ShowSearching(const DirEntry* dir) {
    ShowStatus("Searching %-*s", 25, dir->Name);
    ShowLegend("ESC-Cancel");
    if (DrainKeys(KeyEsc)) return false;
    ShowProgress();
    return true;
}

// Moves a search from *dir on along the selected list to the first
// directory whose bytes may hold the search string (nullptr: none may),
// counting the steps in *steps. The list's bytes are read in large blocks
// of whole lines, across directories, and looked through at once; a place
// found counts for the selected directory whose bytes hold all of it, as
// when each directory's bytes are looked through alone. The status line
// follows the directory the search has come to, Esc is looked for at every
// block, and every directory stepped onto is shown before the search goes
// past it or stops there. A directory with a line longer than a block is
// looked through alone. Returns 0, 3000 for Esc or the status of a failed
// read.
std::uint16_t SkipToPossibleMatch(DirEntry** dir, int* steps) {
    static char block[kScanBlock];
    static NeedleScan scan;
    PrepareNeedleScan(&scan, SearchString);
    std::uint64_t size = 0;
    if (std::uint16_t st = DataFileSize(&size)) return st;
    DirEntry* d = *dir;
    const DirEntry* shown = d;
    auto end_of = [&](const DirEntry* e) -> std::uint64_t { return e->Next ? e->Next->Offset : size; };
    // Shows the directory come to unless it is shown; false for Esc.
    auto show = [&]() -> bool {
        if (d == shown) return true;
        shown = d;
        return ShowSearching(d);
    };
    // Steps on to the next selected directory; false at the end of the
    // list, the last one shown.
    auto step = [&]() -> bool {
        DirEntry* next = static_cast<DirEntry*>(d->SelNext);
        if (!next) return false;
        d = next;
        ++*steps;
        return true;
    };
    auto none = [&]() -> std::uint16_t {
        while (step()) {}
        *dir = nullptr;
        return show() ? 0 : StatusCanceled;
    };
    auto found = [&]() -> std::uint16_t {
        *dir = d;
        return show() ? 0 : StatusCanceled;
    };
    std::uint64_t pos = d->Offset;
    for (;;) {
        if (pos < d->Offset) pos = d->Offset;
        if (pos >= end_of(d)) {
            if (!step()) return none();
            continue;
        }
        if (pos >= size) return none();
        std::uint16_t st = 0;
        long n = ReadDataAt(pos, block, static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, size - pos)), &st);
        if (n < 0) return st;
        if (n == 0) return none();
        std::size_t region = static_cast<std::size_t>(n);
        if (pos + region < size) {
            const char* lf = static_cast<const char*>(memrchr(block, '\n', region));
            if (!lf) {
                bool may = false;
                if ((st = MayHoldSearch(d, &may))) return st;
                if (may) return found();
                pos = end_of(d);
                continue;
            }
            region = static_cast<std::size_t>(lf - block) + 1;
        }
        std::size_t start = 0, end = 0;
        for (std::size_t from = 0; FindNeedle(scan, block, region, from, &start, &end); from = start + 1) {
            while (pos + start >= end_of(d))
                if (!step()) return none();
            if (pos + start >= d->Offset && pos + end <= end_of(d)) return found();
        }
        pos += region;
        while (pos >= end_of(d))
            if (!step()) return none();
        if (!show()) return StatusCanceled;
    }
}

}  // namespace

// Empties the command state for a new run.
void ResetCommandState() {
    DateSelection[0] = PreviousSelection[0] = SearchString[0] = OutputLogName[0] = '\0';
    ClearRecall(&DateRecall);
    ClearRecall(&SearchRecall);
    ClearRecall(&LogNameRecall);
    if (OutputLog) std::fclose(OutputLog);
    OutputLog = nullptr;
}

// F2: hides entries older than a date, undoing a selection that leaves nothing.
void SelectCommand(Origin origin) {
    CopyField(PreviousSelection, DateSelection, sizeof PreviousSelection);
    char entered[kSelectionRoom];
    if (!EditLine("Exclude files older than date: ", &DateRecall, entered, kSelectionRoom)) {
        PendingStatus = StatusCanceled;
        return;
    }
    CopyField(DateSelection, entered, sizeof DateSelection);
    if (origin == FromDirectoryList) {
        BuildDirectoryView();
        if (PendingStatus == StatusNoDirectories) {
            CopyField(DateSelection, PreviousSelection, sizeof DateSelection);
            BuildDirectoryView();
            PendingStatus = StatusNoDirectories;
        }
        return;
    }
    BuildFileView();
    if (PendingStatus == StatusNoFiles) {
        CopyField(DateSelection, PreviousSelection, sizeof DateSelection);
        BuildFileView();
        PendingStatus = StatusNoFiles;
        return;
    }
    ListEntry* shown = DirectoryView.Current;
    BuildDirectoryView();
    MoveView(&DirectoryView, SelectedPosition(shown));
}

// F5: asks for a search string and searches forward.
void FindCommand(Origin origin) {
    char entered[kSearchRoom];
    if (!EditLine("Search for string: ", &SearchRecall, entered, kSearchRoom) || !entered[0]) {
        PendingStatus = StatusCanceled;
        return;
    }
    LowerInto(SearchString, entered, sizeof SearchString);
    NextCommand(origin);
}

// F6: searches again for the last search string.
void NextCommand(Origin origin) {
    if (!SearchString[0]) {
        PendingStatus = StatusNoSearchString;
        return;
    }
    SearchFrom(origin);
}

// The forward search from the highlighted entry through the following
// directories; leaves the views as they were unless it finds a match.
void SearchFrom(Origin origin) {
    DirEntry* dir = static_cast<DirEntry*>(DirectoryView.Current);
    if (!dir) {
        PendingStatus = StatusNoDirectories;
        return;
    }
    bool in_shown = origin == FromFileList;
    bool asked = false;
    int steps = 0;
    for (;;) {
        FileEntry* loaded = nullptr;
        const ListEntry* candidate;
        if (in_shown) {
            candidate = FileView.Current ? FileView.Current->SelNext : nullptr;
        } else {
            // Most directories hold no match: their bytes tell, and their
            // lines are read into entries only when they might.
            std::uint16_t st = SkipToPossibleMatch(&dir, &steps);
            if (!st && !dir) st = StatusNotFound;
            if (!st) st = LoadDirectoryFiles(dir, &loaded);
            if (st) {
                PendingStatus = st;
                return;
            }
            int count = 0;
            candidate = loaded ? SelectFiles(loaded, &count) : nullptr;
        }
        for (int pos = in_shown ? 1 : 0; candidate; candidate = candidate->SelNext, ++pos) {
            if (!Matches(static_cast<const FileEntry*>(candidate))) continue;
            if (in_shown) FileView.PendingMove = pos;
            else ShowMatch(loaded, steps, pos);
            return;
        }
        FreeFiles(loaded);
        ++steps;
        dir = static_cast<DirEntry*>(dir->SelNext);
        if (!dir) {
            PendingStatus = StatusNotFound;
            return;
        }
        if (in_shown && !asked) {
            asked = true;
            if (!AskYesNo("Search remaining directories (N/Y)? ")) {
                PendingStatus = StatusNotFound;
                return;
            }
        }
        in_shown = false;
        if (!ShowSearching(dir)) {
            PendingStatus = StatusCanceled;
            return;
        }
    }
}

// F7: appends the highlighted file's record to the output log.
void WriteCommand() {
    const FileEntry* file = static_cast<const FileEntry*>(FileView.Current);
    const DirEntry* dir = static_cast<const DirEntry*>(DirectoryView.Current);
    if (!file || !dir) {
        PendingStatus = StatusNoFiles;
        return;
    }
    if (!OutputLog && !OpenOutputLog()) return;
    errno = 0;
    // The log is a DOS text file: every line ends in CR LF.
    if (std::fprintf(OutputLog, "%s\r\n%s\r\n\r\n", dir->Name, file->Line) < 0) {
        PendingStatus = LogFailure(errno, 803);
        return;
    }
    PendingStatus = StatusRecordWritten;
}

// F8: closes the output log, if one is open.
void CloseLog() {
    if (!OutputLog) return;
    bool write_failed = std::ferror(OutputLog) != 0;
    errno = 0;
    int closed = std::fclose(OutputLog);
    int close_errno = errno;
    // The stream is gone whatever fclose reports; the next Write asks again.
    OutputLog = nullptr;
    if (closed != 0) PendingStatus = LogFailure(close_errno, StatusTextClose);
    else if (write_failed) PendingStatus = 803;
    else PendingStatus = StatusLogClosed;
}
