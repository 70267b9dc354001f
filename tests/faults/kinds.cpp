// The kinds of fault and the errors each call can really return.
#include "sweep.h"

namespace faults {

// Builds the table once and hands out that same vector, so the Kind pointers kept in faults stay
// valid throughout the sweep. Its order is also that of the planned runs and the report's rows.
const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"write", "write,writev,pwrite64,pwritev", {"ENOSPC", "EIO", "EPIPE"}, Mode::Error},
        {"read", "read,readv,pread64,preadv", {"EIO"}, Mode::Error},
        {"open", "open,openat,openat2,creat", {"EMFILE", "ENFILE", "EACCES", "ENOSPC"}, Mode::Error},
        {"fork", "clone,clone3,fork,vfork", {"EAGAIN"}, Mode::Error},
        {"rename", "rename,renameat,renameat2", {"EIO", "EXDEV", "ENOSPC"}, Mode::Error},
        {"fsync", "fsync,fdatasync", {"EIO"}, Mode::Error},
        {"close", "close", {"EIO"}, Mode::Made},
        {"signal", "write", {"SIGTERM", "SIGHUP", "SIGINT"}, Mode::Signal},
        {"line", "", {"cut"}, Mode::LineLost},
    };
    return kinds;
}

// Null for an unknown name; the sweep then drops that --faults entry without a run.
const Kind* FindKind(const std::string& name) {
    for (const Kind& k : Kinds())
        if (k.name == name) return &k;
    return nullptr;
}

// A null kind marks the clean run; write with EIO at n = 5 gives "write EIO #5".
std::string Fault::label() const {
    if (!kind) return "clean";
    return kind->name + " " + error + " #" + std::to_string(n);
}

}  // namespace faults
