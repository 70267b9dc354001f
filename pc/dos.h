// DOS file services on a Linux file system: DOS-style paths, case-blind
// lookup, find-first, packed dates and times, the read-only attribute.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// Maps a DOS path to a Linux one: backslashes become slashes; "C:\X" is
// taken from the root, "C:X" from the current directory; each component is
// matched without regard to case when the exact name does not exist.
std::string host_path(std::string_view dos_path);
// fopen through host_path (a new file keeps the name's case as given,
// in a directory found case-blind).
std::FILE* dos_fopen(std::string_view dos_path, const char* mode);
// Opens a regular file through host_path without ever blocking: the open
// does not wait on a FIFO or a device, the type is checked on the open
// descriptor, and only then is the descriptor made blocking again.
// flags: O_RDONLY, O_WRONLY or O_RDWR with O_CREAT, O_APPEND, O_TRUNC
// (a truncation waits until the file is known to be regular). Returns the
// descriptor (close-on-exec), or -1 with errno: EISDIR for a directory,
// ENOTREGULAR for a FIFO, device or socket, or the open's own error.
int dos_open_file(std::string_view dos_path, int flags, unsigned mode = 0666);
// The errno dos_open_file gives for a FIFO, a device or a socket.
inline constexpr int ENOTREGULAR = 0x7e57;
// What dos_open_file's errno means, for a message ("is a FIFO or a
// device, not a file" for ENOTREGULAR, else strerror's text).
const char* dos_open_error(int errno_value);
bool dos_exists(std::string_view dos_path);
int dos_remove(std::string_view dos_path);
// Renames a file; as on DOS, an existing target is never replaced
// (the call fails with EEXIST).
int dos_rename(std::string_view from, std::string_view to);

// DOS error codes, from an errno value: 2 file not found, 3 path not found,
// 4 too many open files, 5 access denied, 8 insufficient memory,
// 15 invalid drive, 21 device not ready (I/O error).
int dos_error(int errno_value);
// The DOS error of a failed call on a path: like dos_error, but a missing
// file in a missing directory is 3 (path not found), as DOS tells them apart.
int dos_path_error(std::string_view dos_path, int errno_value);

struct FileInfo {
    std::string name;  // the name as it lies on disk
    std::uint32_t size = 0;
    std::uint16_t date = 0;  // packed DOS date: (year-1980)<<9 | month<<5 | day
    std::uint16_t time = 0;  // packed DOS time: hour<<11 | minute<<5 | second/2
    bool read_only = false;  // the user may not write it
    bool directory = false;
};
// The file a DOS path names (find-first without wild cards), if any.
std::optional<FileInfo> find_first(std::string_view dos_path);
// Packed DOS date and time of a time_t, in local time.
std::uint16_t dos_date(std::time_t t);
std::uint16_t dos_time(std::time_t t);

}  // namespace pc
