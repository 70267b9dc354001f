// The receiver confined by the kernel (Landlock): whatever a sender makes
// it try, it may write only in the directories it is given, and read and
// run only what a receiver needs. Applied in the child between fork and
// exec; it holds for the program and everything it starts, and cannot be
// lifted. Files already open (the line, the pipes to dsz) stay usable.
//
// The rules, by Landlock ABI (kernel):
// - 1 (Linux 5.13): every file-system right is handled: reading and
//   listing only beneath `readable` (and `programs`, which may also be
//   run); writing, creating, removing, renaming and linking only beneath
//   `writable`, where nothing may be run; `devices` (such as /dev/null and
//   /dev/tty) read and written.
// - 2 (5.19): moving a file into another directory (refer) too.
// - 3 (6.2): truncation; 5 (6.10): device ioctls (allowed on `devices`);
//   4 (6.7): no TCP bind or connect at all; 6 (6.12): no signal to, and no
//   abstract socket of, a process outside the confinement. These are
//   asked of the kernel by its own values, whatever <linux/landlock.h> the
//   build had.
// A kernel without Landlock (or with it turned off) confines nothing:
// landlock_abi() is 0 then and the caller says so.
#pragma once

#include <string>
#include <vector>

namespace dsz {

struct Confinement {
    std::vector<std::string> programs;  // read and run (files or directories)
    std::vector<std::string> readable;  // read only
    std::vector<std::string> writable;  // read, written, created in, removed from
    std::vector<std::string> devices;   // device files read and written
};

// The Landlock ABI this kernel offers (0: none).
int landlock_abi();

// What a receiver needs besides the directories it writes: the system's
// programs and libraries and `program`, the receiver itself, read and
// run; /etc (the loader's cache, locales, nsswitch) read; /dev/null and
// /dev/tty. With no `program` (a command line of the user's), everything
// may be read and run.
Confinement receiver_confinement(const std::string& program, const std::vector<std::string>& writable);

// Confines this process to `rules`: "" when done, else why it could not
// be (a kernel without Landlock is not asked: see landlock_abi()).
std::string confine(const Confinement& rules);

// The program `name` would run as: itself when it holds a '/', else the
// first executable of that name along PATH; "" when there is none.
std::string find_program(const std::string& name);

}  // namespace dsz
