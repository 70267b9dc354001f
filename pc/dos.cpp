// DOS file services on a Linux file system.
#include "pc/dos.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pc {

namespace {

// Whether a path names something (a dangling link counts).
bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` ignoring case; the first in
// byte order when several do, so the choice never depends on the directory.
std::string case_blind_match(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
        if (best.empty() || best.compare(e->d_name) > 0) best = e->d_name;
    }
    ::closedir(d);
    return best;
}

// The directory part of a host path ("" for the current directory).
std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// Maps a DOS path to the Linux path of the file it names.
std::string host_path(std::string_view dos_path) {
    std::string p(dos_path);
    for (char& c : p)
        if (c == '\\') c = '/';
    bool absolute = false;
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        p.erase(0, 2);
    }
    if (!p.empty() && p[0] == '/') absolute = true;
    const bool trailing = p.size() > 1 && p.back() == '/';

    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        if (end > start) parts.push_back(p.substr(start, end - start));
        start = end + 1;
    }

    std::string out = absolute ? "/" : "";
    bool found = true;  // every component so far exists
    for (const auto& part : parts) {
        std::string dir = out;
        std::string next = out;
        if (!next.empty() && next.back() != '/') next += '/';
        std::string candidate = next + part;
        if (found && part != "." && part != ".." && !lexists(candidate)) {
            std::string match = case_blind_match(dir, part);
            if (!match.empty()) candidate = next + match;
            else found = false;
        }
        out = candidate;
    }
    if (out.empty()) return ".";
    if (trailing && out.back() != '/') out += '/';
    return out;
}

// Opens a file through host_path.
std::FILE* dos_fopen(std::string_view dos_path, const char* mode) {
    return std::fopen(host_path(dos_path).c_str(), mode);
}

// Opens a regular file without blocking on a FIFO or device of that name.
int dos_open_file(std::string_view dos_path, int flags, unsigned mode) {
    const bool truncate = (flags & O_TRUNC) != 0;
    flags &= ~O_TRUNC;
    int fd = ::open(host_path(dos_path).c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
    struct stat st;
    if (fd < 0) {
        // A FIFO with no reader refuses a non-blocking open for writing.
        int open_errno = errno;
        if (open_errno == ENXIO && ::stat(host_path(dos_path).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            open_errno = ENOTREGULAR;
        errno = open_errno;
        return -1;
    }
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    else if (!S_ISREG(st.st_mode)) err = ENOTREGULAR;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
    else if (truncate && ::ftruncate(fd, 0) != 0) err = errno;
    if (err) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The text of an error of dos_open_file.
const char* dos_open_error(int errno_value) {
    if (errno_value == ENOTREGULAR) return "is a FIFO or a device, not a file";
    return std::strerror(errno_value);
}

// Whether a DOS path names an existing file or directory.
bool dos_exists(std::string_view dos_path) {
    struct stat st;
    return ::stat(host_path(dos_path).c_str(), &st) == 0;
}

// Deletes a file; 0 on success, -1 with errno set.
int dos_remove(std::string_view dos_path) { return std::remove(host_path(dos_path).c_str()); }

// Renames without replacing an existing target; 0 on success, -1 with errno.
int dos_rename(std::string_view from, std::string_view to) {
    const std::string src = host_path(from), dst = host_path(to);
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without no-replace renames: look first, then rename.
    if (lexists(dst)) {
        errno = EEXIST;
        return -1;
    }
    return std::rename(src.c_str(), dst.c_str());
}

// The DOS error code for an errno value.
int dos_error(int errno_value) {
    switch (errno_value) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case ENOTREGULAR: return 5;
    case ENOMEM: return 8;
    case ENODEV:
    case ENXIO: return 15;
    case EIO: return 21;
    default: return 31;  // general failure
    }
}

// The DOS error of a failed call on a path, telling a missing directory apart.
int dos_path_error(std::string_view dos_path, int errno_value) {
    int code = dos_error(errno_value);
    if (code != 2) return code;
    std::string dir = parent_of(host_path(dos_path));
    if (dir.empty()) return 2;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
    return 2;
}

// What DOS's find-first tells of the file a path names.
std::optional<FileInfo> find_first(std::string_view dos_path) {
    std::string path = host_path(dos_path);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileInfo info;
    auto slash = path.find_last_of('/');
    info.name = slash == std::string::npos ? path : path.substr(slash + 1);
    info.size = st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(st.st_size);
    info.date = dos_date(st.st_mtime);
    info.time = dos_time(st.st_mtime);
    // Read-only like the DOS attribute: no write permission for anyone, or
    // none for this user. The mode bits count even for root, who may write
    // every file but still sees a file marked read-only as such.
    info.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
    info.directory = S_ISDIR(st.st_mode);
    return info;
}

namespace {
// Local time of `t`, clamped to the years a DOS date can hold (1980..2107).
struct tm dos_local(std::time_t t) {
    struct tm tm {};
    if (!::localtime_r(&t, &tm)) tm.tm_year = 80;
    if (tm.tm_year < 80) {
        tm = {};
        tm.tm_year = 80;
        tm.tm_mday = 1;
    } else if (tm.tm_year > 207) {
        tm = {};
        tm.tm_year = 207;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
    }
    return tm;
}
}  // namespace

// Packed DOS date of a time, in local time.
std::uint16_t dos_date(std::time_t t) {
    struct tm tm = dos_local(t);
    return static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Packed DOS time of a time, in local time (two-second steps).
std::uint16_t dos_time(std::time_t t) {
    struct tm tm = dos_local(t);
    int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second keeps within the field
    return static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (sec / 2));
}

}  // namespace pc
