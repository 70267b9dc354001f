#include "tools/dsz/delivery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "dosnames/own_files.h"
#include "tools/dsz/unique_fd.h"

namespace dsz {

namespace {

// Names tried after the file's own when that is taken: ".0" to ".999".
constexpr int kMoreNames = 1000;

// The entries of a directory (without "." and "..").
std::vector<std::string> entries_of(int dir_fd) {
    std::vector<std::string> names;
    int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Writes all of `n` bytes to `fd`; false on failure.
bool write_all(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The private directories' names: ".dsz-" and six letters or digits, as
// mkdtemp makes them.
constexpr char kWorkPrefix[] = ".dsz-";
bool is_work_name(const std::string& name) {
    if (name.size() != sizeof kWorkPrefix - 1 + 6 || !name.starts_with(kWorkPrefix)) return false;
    for (std::size_t i = sizeof kWorkPrefix - 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Removes `name` in `dir_fd` when it is a private directory no live dsz
// holds: one of dsz's names, a directory (not a link to one) of this
// user's with dsz's mode 0700, whose lock is free. What is in it is what
// a killed rz left: its entries go (a subdirectory only when empty), then
// the directory. True when it was removed.
bool remove_stale(int dir_fd, const std::string& name) {
    struct stat st {};
    if (!is_work_name(name) || ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) return false;
    UniqueFd work(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (work.get() < 0 || ::flock(work.get(), LOCK_EX | LOCK_NB) != 0) return false;
    for (const std::string& entry : entries_of(work.get())) {
        struct stat inner {};
        bool directory =
            ::fstatat(work.get(), entry.c_str(), &inner, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(inner.st_mode);
        ::unlinkat(work.get(), entry.c_str(), directory ? AT_REMOVEDIR : 0);
    }
    return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

std::unique_ptr<Delivery> Delivery::open(const std::string& dir, const FileRules& rules, std::string& error) {
    std::unique_ptr<Delivery> d(new Delivery());
    d->rules_ = &rules;
    mode_t mask = ::umask(0);
    ::umask(mask);
    d->mode_ = 0666 & ~mask;
    d->dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d->dir_fd_ < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // The download directory is locked while private directories are
    // swept and made, so that no run takes another's new directory, not
    // yet locked, for a stale one.
    ::flock(d->dir_fd_, LOCK_EX);
    for (const std::string& name : entries_of(d->dir_fd_))
        if (remove_stale(d->dir_fd_, name))
            d->problems_.push_back(name + ": left by a receive that was killed, removed");
    std::string templ = dir + "/" + kWorkPrefix + "XXXXXX";
    if (!::mkdtemp(templ.data())) {
        error = std::strerror(errno);
        ::flock(d->dir_fd_, LOCK_UN);
        return nullptr;
    }
    d->work_dir_ = templ;
    d->work_fd_ = ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Held while this run lives: a later run passes a locked directory by.
    if (d->work_fd_ < 0 || ::flock(d->work_fd_, LOCK_EX | LOCK_NB) != 0) {
        error = std::strerror(errno);
        ::rmdir(templ.c_str());
        d->work_dir_.clear();
        ::flock(d->dir_fd_, LOCK_UN);
        return nullptr;
    }
    ::flock(d->dir_fd_, LOCK_UN);
    return d;
}

Delivery::~Delivery() {
    if (work_fd_ >= 0) {
        for (const std::string& entry : entries_of(work_fd_)) {
            struct stat st {};
            bool directory = ::fstatat(work_fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            remove_entry(entry, directory);
        }
        ::close(work_fd_);
    }
    if (!work_dir_.empty()) ::rmdir(work_dir_.c_str());
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

void Delivery::offered(const std::string& name, std::optional<std::uint64_t> length) {
    offers_.push_back({name, length});
}

void Delivery::remove_entry(const std::string& entry, bool directory) {
    ::unlinkat(work_fd_, entry.c_str(), directory ? AT_REMOVEDIR : 0);
}

// Each entry rz has left: checked against what was announced, then placed.
void Delivery::settle(bool ended, bool whole) {
    for (const std::string& entry : entries_of(work_fd_)) {
        struct stat st {};
        if (::fstatat(work_fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            remove_entry(entry, S_ISDIR(st.st_mode));
            problems_.push_back(shown(entry) + ": not a plain file, removed");
            continue;
        }
        if (ended && !whole) {
            remove_entry(entry, false);
            problems_.push_back(shown(entry) + ": the transfer did not end, the part received is removed");
            continue;
        }
        // rz writes the name as offered, a name without file information
        // without its trailing dots.
        const Announced* announced = nullptr;
        for (const Announced& a : offers_)
            if (a.name == entry || dosnames::DosForm(a.name) == entry) announced = &a;
        if (!announced || !rules_->refusal(entry).empty()) {
            remove_entry(entry, false);
            problems_.push_back(shown(entry) + ": a file nobody offered, removed");
            continue;
        }
        if (announced->length && static_cast<std::uint64_t>(st.st_size) < *announced->length) {
            // While the session runs a short file may be the one rz is
            // writing now: the receiver's "between files" can be read
            // after rz has opened the next file. It waits for the end.
            if (!ended) continue;
            remove_entry(entry, false);
            cut_short_ = true;
            problems_.push_back(shown(entry) + ": " + std::to_string(st.st_size) + " of " +
                                std::to_string(*announced->length) + " bytes arrived, removed");
            continue;
        }
        if (!place(entry, st)) remove_entry(entry, false);
    }
}

bool Delivery::out_of_room() const {
    if (offers_.empty() || !offers_.back().length) return false;
    const Announced& last = offers_.back();
    struct statvfs fs {};
    if (::fstatvfs(work_fd_, &fs) != 0) return false;
    const std::uint64_t room = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    std::uint64_t have = 0;
    struct stat st {};
    for (const std::string& name : {last.name, std::string(dosnames::DosForm(last.name))})
        if (::fstatat(work_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            have = static_cast<std::uint64_t>(st.st_size);
    return *last.length > have && *last.length - have > room;
}

// The mode of a new file of the user's, then a rename that keeps any
// entry there (its own name first, then numbered ones).
bool Delivery::place(const std::string& entry, const struct stat& st) {
    if (::fchmodat(work_fd_, entry.c_str(), mode_, AT_SYMLINK_NOFOLLOW) != 0 &&
        ::fchmodat(work_fd_, entry.c_str(), mode_, 0) != 0) {
        problems_.push_back(shown(entry) + ": cannot set its mode: " + std::strerror(errno));
        return false;
    }
    for (int k = -1; k < kMoreNames; ++k) {
        std::string target = k < 0 ? entry : entry + "." + std::to_string(k);
        if (rules_->protects(target)) continue;
        int err = 0;
        if (::renameat2(work_fd_, entry.c_str(), dir_fd_, target.c_str(), RENAME_NOREPLACE) != 0) err = errno;
        if (err == EINVAL || err == ENOSYS) {
            err = copy_to(entry, target, st);
            if (err == 0) remove_entry(entry, false);
        }
        if (err == EEXIST) continue;
        if (err != 0) {
            problems_.push_back(shown(entry) + ": cannot move it into the download directory: " + std::strerror(err));
            return false;
        }
        delivered_.push_back(target);
        return true;
    }
    problems_.push_back(shown(entry) + ": every name for it is taken");
    return false;
}

// A new file made beside no existing entry (O_EXCL never follows a link),
// filled with the received bytes and given their time.
int Delivery::copy_to(const std::string& entry, const std::string& target, const struct stat& st) {
    int in = ::openat(work_fd_, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno;
    int out = ::openat(dir_fd_, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return err;
    }
    char buf[65536];
    int err = 0;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        if (!write_all(out, buf, static_cast<std::size_t>(n))) {
            err = errno ? errno : EIO;
            break;
        }
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    if (err != 0) ::unlinkat(dir_fd_, target.c_str(), 0);
    return err;
}

}  // namespace dsz
