// What the archive's files share among themselves (archive.h is what the
// rest of the viewer uses): the data stream, the field scanner's entry
// points, the directory list's upkeep and the status codes they raise.
//   data_stream.cpp   the data file read line by line, offsets exact
//   list_fields.cpp   a line's fields, the display lines, the build's scan
//   index_file.cpp    the index file: load, check, build and write
//   index_build.cpp   the build's lines looked at by worker threads
//   archive_paths.cpp where the three files are looked for
//   build_progress.cpp the progress shown while the index is built
//   archive.cpp       the start, one directory's files, the file errors
#pragma once

#include <cstdint>
#include <cstring>

#include "tavero/archive.h"
#include "tavero/screen.h"

namespace archive {

// Status codes raised here besides those of the screen services.
constexpr std::uint16_t kNoFile = 2, kNoDirectory = 3;
constexpr std::uint16_t kSeekFailed = 804;
constexpr std::uint16_t kDiskFull = 523;  // a write refused for want of room
constexpr std::uint16_t kNoMemory = StatusNoMemory;
constexpr std::uint16_t kInvalidName = StatusBadFileName, kInvalidDirectory = StatusBadDirectoryName;
constexpr std::uint16_t kCanceled = StatusCanceled, kInvalidIndex = StatusBadIndex, kStaleIndex = StatusIndexMismatch,
                        kEmptyData = StatusDataEmpty, kEmptyIndex = StatusIndexEmpty;

constexpr char kIndexMagic[8] = {'T', 'A', 'V', 'E', 'R', 'O', '0', '1'};
constexpr char kCtrlZ = 26;
constexpr int kLineRoom = kMaxListLine + 1;

// ---- data_stream.cpp

// The data file as a read stream: a descriptor, a buffer, and the file
// offset of the buffer's first byte, so every line's offset is exact.
struct DataStream {
    static constexpr int kBlock = 1 << 18;  // bytes read at most at a time
    int Fd = -1;
    std::uint32_t BufStart = 0;  // file offset of Buf[0]
    int Len = 0;                 // bytes in Buf
    int At = 0;                  // next byte to read
    bool Ended = false;          // a Ctrl-Z line ended the data
    int ReadSize = kBlock;       // bytes asked for by the next refill
    std::uint64_t Fill = 0;      // counts the buffer's changes of contents
    // A block and 64 bytes more, which a look at 64 bytes at a time may
    // cover beyond the bytes read (never taken for data).
    char Buf[kBlock + 64];
};
extern DataStream Data;

// A list line as read: its kept characters (at most 254, not terminated)
// and what it took in the file.
struct LineView {
    const char* Text;
    int Kept;              // characters kept, at most 254
    std::uint32_t Bytes;   // bytes the line took, line end included
    std::uint32_t Length;  // characters of the line without its line end
};

// Reads the next line of the data: a line ends at LF, a CR before the LF
// (or before the end of the file) belongs to the line end, and the last
// line may lack its end. At most 254 characters are kept; the rest of a
// longer line is skipped, so it still counts as one line and every later
// offset stays exact. The view points into the stream's buffer, or into
// a spill buffer when the line crosses a refill; it lasts until the next
// read. Returns 1 for a line, 0 at the end of the data (end of file or a
// line beginning with Ctrl-Z), or the negative DOS error of a failed read.
int ReadDataLine(LineView* view);

// Positions the data stream at a file offset, keeping the buffer when the
// offset lies inside it. Returns 0 or the status of the failed seek.
std::uint16_t SeekData(std::uint32_t offset);

// Puts the stream on a newly opened descriptor (-1: none), the buffer empty.
void ResetDataStream(int fd);

// Makes the next refill ask for `bytes` only, each later one for twice as
// many up to the whole buffer: a read of a few lines takes little more
// than those lines.
void ReadSmallFirst(int bytes);

// ---- list_fields.cpp

// Fills the entry's texts from the eight fields of a line's characters;
// `lengths` (8 of them, fields 1 and 2 together in the first) if given.
void ParseListText(const char* text, int kept, FileEntry* entry, int* lengths = nullptr);

// Lays out a file line from the entry's texts and their lengths (index as
// in ParseListText: 2 name, 4 size, 5 type, 6 date, 7 description).
void LayFileLine(FileEntry* entry, const int* lengths);

// What the index build needs of one line, as ParseListLine would give it:
// the directory name (fields 1+2) and the date (field 7). Lines of one
// directory mostly begin with the very same bytes up to the comma that
// ends field 2; those bytes alone decide the name, so a line that begins
// with the previous line's such bytes has its name without parsing them.
struct BuildLine {
    char Directory[kDirNameRoom];  // the name of the latest line
    std::uint64_t Date = 0;        // DateKey of the latest line's date
    std::uint64_t Newest = 0;      // DateKey of the last entry's newest
    char Prefix[kLineRoom];        // its first bytes up to field 3
    int PrefixLength = 0;          // 0: none (the line had no field 3)
};

// Fills the build's directory and date from a line; returns whether the
// directory name is the one the previous line gave.
bool ParseBuildLine(const LineView& line, BuildLine* b);

// ParseBuildLine on a line's kept characters as they lie in a buffer
// that goes on for at least 128 bytes beyond them; `whole` when the line
// up to its LF lies there within the 254 characters kept, which lets a
// line that begins with the prefix of the line parsed last have its date
// found in one look at the 64 bytes after it.
bool ScanBuildLine(const char* text, int kept, bool whole, BuildLine* b);

// What the index build's workers leave of one line.
struct BuildRecord {
    std::uint64_t Date;     // DateKey of its date (field 7)
    std::uint32_t Bytes;    // bytes it takes in the file, line end included
    std::uint8_t EndBytes;  // of which its line end: LF, CR LF, CR, or none
    bool NewName;           // its directory name is not the line before's,
                            // or it is the first line looked at
};

// Where a worker's look at lines stands: the records made, and the
// directory name of the line before (none while First).
struct BuildScan {
    BuildRecord* Out;
    char Name[kDirNameRoom];
    bool First;
};

// The record of a line the scan has looked at (`same`: it names the line
// before's directory, as far as the look tells), the scan's name moved on.
inline BuildRecord NextRecord(BuildScan* scan, const BuildLine& line, bool same, std::uint32_t bytes,
                              std::uint8_t end_bytes) {
    if (!same && !scan->First && !std::strcmp(scan->Name, line.Directory)) same = true;
    const bool fresh = !same || scan->First;
    if (fresh) std::memcpy(scan->Name, line.Directory, sizeof scan->Name);
    scan->First = false;
    return BuildRecord{line.Date, bytes, end_bytes, fresh};
}

// Takes the lines that begin in buf at `at` and before `stop` into records
// at scan->Out (moved on), as ScanBuildLine sees each, as long as a line
// has its LF within the first n bytes (the buffer goes on with at least
// 128 zeros) and does not begin with Ctrl-Z. Returns where it stopped:
// the end of the last line taken. Takes none on a processor without the
// quick way.
long ScanBuildLines(const char* buf, long n, long at, long stop, BuildLine* b, BuildScan* scan);

// Takes up to `most` lines from the data stream's buffer as they lie, onto
// `dir`, the entry of the line before, as BuildIndex takes them: each
// counted, its date going into the entry's newest, *position and
// *remaining moved on past it. A line is taken so when it lies whole in
// the buffer within the 254 characters kept, begins with the bytes up to
// field 3 of the line parsed last (so its directory is that line's) and
// has its date within 64 bytes of there. Stops before any other line, a
// count at its limit, or offsets past 32 bits. Returns how many it took.
int QuickBuildRun(BuildLine* b, DirEntry* dir, std::uint32_t* position, std::uint32_t* remaining, int most);

// Writes a date kept as its DateKey back as a zero-padded text of 7.
void PutDate(char* text, std::uint64_t key);

// ---- index_file.cpp

// Appends a zero-filled directory entry to the complete list; none when
// memory is short.
DirEntry* AppendDirectory();

// Counts a line in its directory: one more in `last` when the line is in
// it (`same`) and the entry has room, else a new entry named `name` (the
// last one's name when null); *newest follows the entry's newest date.
// False when no memory is left for a new entry.
bool CountInDirectory(DirEntry* last, bool same, const char* name, std::uint64_t date, std::uint32_t position,
                      std::uint64_t* newest);

// Frees the complete list of directories.
void FreeDirectories();

// Builds the display line of every directory.
void MakeDirectoryLines();

// Creates the index file, builds the directory list from the data file
// and writes it to the index. Returns 0 or the status with *role set.
std::uint16_t RewriteIndex(const IndexHeader& expected, FileRole* role);

// ---- index_build.cpp

// BuildIndex's lines looked at by worker threads: how many (0: none, the
// lines read one by one) and the bytes of the blocks they take.
struct ParallelBuildSettings {
    int Workers = 4;
    int BlockBytes = 1 << 17;
};
extern ParallelBuildSettings ParallelBuild;

// BuildIndex's work with the workers, after its first seek: *built false
// when they cannot be had (a list that is not a plain file, memory or a
// thread refused; nothing done then), else BuildIndex's result.
std::uint16_t BuildIndexInParallel(const IndexHeader& expected, FileRole* role, bool* built);

// ---- build_progress.cpp

// The progress text as the terminal last got it, so that an unchanged
// percentage is neither laid out again nor sent again.
struct BuildProgress {
    int Shown = -1;       // the percentage on the screen, -1 for none yet
    bool Unsent = false;  // the screen holds text the terminal has not had
};

// Shows the build's progress: the share of the data file still to read.
// The terminal is brought up to date now and then, not at every check.
void ShowBuildProgress(std::uint32_t remaining, std::uint32_t size, BuildProgress* progress);

}  // namespace archive
