// How received files reach the download directory. rz writes into a
// private directory of dsz's own (".dsz-XXXXXX", mode 0700, inside the
// download directory), never into the download directory itself; a file
// rz has finished is then given the mode a new file of the user's gets
// (0666 less the umask: never the sender's setuid, setgid or
// world-writable bits) and moved under its name into the download
// directory by a rename that never replaces an entry and never follows a
// symbolic link. A name that is taken (by a file, a directory, a symbolic
// link, dangling or not) gets ".0", ".1" ... appended, passing over the
// program's own names. A file shorter than the length its sender
// announced, or left over from a session that failed, is removed.
//
// The private directory is locked (flock) while its run lives; a run
// that starts removes the private directories no live run holds, which a
// killed run left behind (only ".dsz-" and six letters or digits, a
// directory of the user's with mode 0700; nothing else is touched).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/dsz/file_rules.h"

namespace dsz {

class Delivery {
public:
    // Opens `dir`, removes the private directories killed runs left in it
    // (each said among problems()) and makes its own; nullptr with
    // `error` set when that fails.
    static std::unique_ptr<Delivery> open(const std::string& dir, const FileRules& rules, std::string& error);
    // Removes whatever is left in the private directory, and the directory.
    ~Delivery();
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    // The private directory rz is to write into.
    const std::string& work_dir() const { return work_dir_; }
    // A file the sender offered (one the rules let through).
    void offered(const std::string& name, std::optional<std::uint64_t> length);
    // Moves the files rz has finished into the download directory. While
    // a session runs this is called between files, and a file shorter
    // than announced is left where it is (rz may be writing it); at the
    // session's end with `ended`, and then `whole` tells whether rz
    // finished well: when not, what is left is cut short and removed.
    void settle(bool ended = false, bool whole = true);

    // The names the files got in the download directory, in order.
    const std::vector<std::string>& delivered() const { return delivered_; }
    // What went wrong with files, one line each (shown names).
    const std::vector<std::string>& problems() const { return problems_; }
    // True when a file arrived shorter than announced.
    bool cut_short() const { return cut_short_; }
    // True when the disk has no room for the rest of the file offered last
    // (its announced length less what of it rz has written): told before
    // settle removes the part.
    bool out_of_room() const;

private:
    Delivery() = default;
    // Moves one finished file; false when it could not be placed.
    bool place(const std::string& entry, const struct stat& st);
    // Copies `entry` into a new file `target` (for file systems without
    // a rename that keeps an existing name); 0, EEXIST or another errno.
    int copy_to(const std::string& entry, const std::string& target, const struct stat& st);
    void remove_entry(const std::string& entry, bool directory);

    struct Announced {
        std::string name;
        std::optional<std::uint64_t> length;
    };
    const FileRules* rules_ = nullptr;
    int dir_fd_ = -1, work_fd_ = -1;
    std::string work_dir_;
    mode_t mode_ = 0644;
    std::vector<Announced> offers_;
    std::vector<std::string> delivered_, problems_;
    bool cut_short_ = false;
};

}  // namespace dsz
