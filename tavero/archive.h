// TAVERO's archive list: the data file's lines, the directory and file
// entries with their display lines, the binary index file beside the data
// file, and where the three files of the viewer are looked for.
//
// How the data file is read: a line ends at LF, and a CR just before it
// belongs to the line end (so CR LF, the list's own form, and LF alone both
// work). The data ends at the end of the file or at a line that begins
// with Ctrl-Z; a Ctrl-Z elsewhere in a line is an ordinary character. The
// last line may lack its line end. A NUL or a CR inside a line reads as a
// blank. A line longer than 254 characters keeps its first 254 and counts
// as one line; the rest is skipped. Offsets in the index are the lines'
// true places in the file, whatever their line ends and lengths, so they
// never go wrong. A list beyond 4 GiB ends there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Widths of the entries' texts, terminator included.
constexpr int kPathRoom = 80;      // every path: at most 79 characters
constexpr int kDirNameRoom = 25;   // directory name (fields 1 and 2)
constexpr int kDirLineRoom = 42;   // directory display line
constexpr int kFileLineRoom = 80;  // file display line (79 characters)
constexpr int kMaxListLine = 254;  // characters of a list line kept

// Head shared by directory and file entries: the list views walk only
// these three fields, so one mechanism serves both kinds of entry.
struct ListEntry {
    ListEntry* SelPrev;  // previous entry of the selected list
    ListEntry* SelNext;  // next entry of the selected list
    const char* Text;    // the entry's display line
};

// One line of the data file (one archived file). Created zero-filled.
struct FileEntry : ListEntry {
    char Line[kFileLineRoom];      // "%-12s %7s  %-1s  %-6s  %-46s", 79 chars
    FileEntry* Prev;               // complete list of the directory's files,
    FileEntry* Next;               // in data-file order
    char Directory[kDirNameRoom];  // fields 1+2
    char Name[13];                 // field 3
    char Field4[3];                // field 4, kept but never used
    char Size[8];                  // field 5, as text
    char Type[2];                  // field 6
    char Date[7];                  // field 7, YYMMDD
    char Description[47];          // field 8
};

// One directory of the archive: a run of consecutive lines with the same
// directory name. Created zero-filled.
struct DirEntry : ListEntry {
    char Line[kDirLineRoom];  // "%-24s  %-5s   %5d", 40 chars
    DirEntry* Prev;           // complete list of directories,
    DirEntry* Next;           // in data-file order
    char Name[kDirNameRoom];
    char Newest[7];        // greatest date of its lines
    std::uint32_t Offset;  // byte offset of its first line
    std::int16_t Count;    // number of its lines
};

// Which file a file error concerns; chooses the error text and whether the
// half-made index file is deleted.
enum FileRole {
    ReadingData,   // "Error reading data file %s"
    ReadingIndex,  // "Error reading index file %s"
    WritingIndex,  // "Error writing index file %s" (index deleted)
};

// The index file's 16-byte header: "TAVERO01", then the data file's packed
// DOS time and date and its size, little-endian.
constexpr int kIndexHeaderSize = 16;
constexpr int kIndexRecordSize = 38;
struct IndexHeader {
    char Magic[8];
    std::uint16_t Time;
    std::uint16_t Date;
    std::uint32_t Size;
};

// The three paths worked out at start, upper case.
extern char DataPath[kPathRoom];
extern char IndexPath[kPathRoom];
extern char ConfigPath[kPathRoom];

// The complete list of directories, from start to end of the run.
extern DirEntry* FirstDirectory;
extern DirEntry* LastDirectory;
extern long DirectoryCount;

// Works out the data, index and configuration paths from the arguments
// `tavero [LIST [INDEX [CONFIG]]]`, the variables TAVDAT, TAVDEX, TAVCON
// and the defaults SIMIBM.IDX, SIMIBM.X, TAVERO.CON. A path that would not
// fit in 79 characters is refused on the console and ends the program with
// exit status 1, before the screen is touched.
void ResolvePaths(int argc, char** argv);

// Upper-cases a path in place (at most room - 1 characters) and replaces
// logical names NAME: by the environment variable NAME. Returns false when
// the result had to be cut to fit (the text then names another file).
bool ExpandLogicalPath(char* text, int room);

// Fills a file entry's fields (not its links or display line) from one
// list line: eight comma-separated fields, quotes switch quoting, each
// field cut at its room.
void ParseListLine(const char* line, FileEntry* entry);

// Builds an entry's display line and points its Text at it.
void MakeDirectoryLine(DirEntry* entry);
void MakeFileLine(FileEntry* entry);

// Opens the data file and loads or builds the index, leaving the complete
// list of directories in memory; the data file stays open until the end.
// Does not return on a fatal error (the error stays on the screen and the
// viewer ends).
void OpenArchive();

// OpenArchive's work without the ending: returns 0, or the fatal status
// with the role of the file it concerns (3000 with ReadingIndex when the
// user declined to rewrite a bad index).
std::uint16_t StartArchive(FileRole* role);

// Reads the index from an open descriptor, checking it against the
// expected header. Returns 0 with the directory list filled in; 3001 (short
// header, wrong magic, records that cannot belong to the data file, or a
// partial record after the last whole one) or 3002 (time, date or size
// differ) to offer a rewrite; or a fatal status (a DOS error, 8, 3004: a
// header and no whole record) with *role set.
std::uint16_t LoadIndex(int fd, const IndexHeader& expected, FileRole* role);

// Checks that the directory list loaded from an index reaches the end of
// the data: the last directory's lines must be the data's last. An index
// cut short after a whole record fails here (the index is written whole
// and put in place by a rename, so this catches a short index from
// elsewhere: a copy cut short, another program's write). Reads only the
// last directory's lines. Returns 0, 3001 (role ReadingIndex), or the DOS
// error of a data read (role ReadingData).
std::uint16_t CheckIndexEnd(FileRole* role);

// Reads the whole data file from the start and makes the directory list,
// showing the progress and letting Esc cancel (3000) every 100 lines.
// Returns 0 or the fatal status with *role set.
std::uint16_t BuildIndex(const IndexHeader& expected, FileRole* role);

// Writes the header and one record per directory to an open descriptor.
// Returns 0 or the DOS error.
std::uint16_t WriteIndex(int fd, const IndexHeader& expected);

// The name beside the index under which a new index is written before it
// replaces the index: the index path with ".new" added.
std::string IndexDraftPath();

// Reads one directory's lines into a new complete list of file entries
// (*first: none when the directory has no line). Returns 0 or the status
// (804 for a failed seek, the DOS error of a read, 8 for memory); on a
// status nothing is allocated.
std::uint16_t LoadDirectoryFiles(const DirEntry* directory, FileEntry** first);

// Passes a directory's bytes as they lie in the data file (its lines with
// their line ends, from its first line up to the next directory's, or to
// the end of the file for the last) to `take`, piece by piece, without
// moving the data stream; stops early when take returns false. Returns 0
// or the DOS error of a failed read.
std::uint16_t ReadDirectoryBytes(const DirEntry* directory,
                                 bool (*take)(const char* bytes, std::size_t n, void* context), void* context);
// Reads up to n bytes of the data file at `offset` with pread, the data
// stream's place and buffer left as they are. Returns the count read (0 at
// the end of the file), or -1 with the DOS error in *status.
long ReadDataAt(std::uint64_t offset, char* bytes, std::size_t n, std::uint16_t* status);

// The data file's size now in *size. Returns 0 or the DOS error.
std::uint16_t DataFileSize(std::uint64_t* size);

// Frees a complete list of file entries, given the first entry that
// LoadDirectoryFiles gave (the list is one block).
void FreeFiles(FileEntry* first);

// Frees the directory list and closes the data file (tests and the end).
void CloseArchive();

// The status of a directory search that found no file at `path`: 3 when
// the path's directory does not exist, else 2.
std::uint16_t FindFailure(const char* path);

// Shows a file error in the list area (nothing for 3000); for the index
// file being written the index file is deleted first.
void ReportFileError(std::uint16_t status, FileRole role);

// ReportFileError, then the ending sequence: does not return.
[[noreturn]] void FatalError(std::uint16_t status, FileRole role);

// Reads exactly `size` bytes from `fd` unless the file ends first; returns
// the count read, or -1 with errno set.
long ReadFull(int fd, unsigned char* buf, long size);
