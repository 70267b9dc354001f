#include "tools/dsz/confine.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tools/dsz/unique_fd.h"

namespace dsz {

namespace {

using Rights = std::uint64_t;

// The rights and ruleset fields the later Landlock ABIs added, by the
// kernel's own values, so that a build whose <linux/landlock.h> predates
// them still confines as far as the running kernel can.
constexpr Rights kTruncate = 1ULL << 14;                                    // ABI 3
constexpr Rights kIoctlDev = 1ULL << 15;                                    // ABI 5
constexpr Rights kNetBindTcp = 1ULL << 0, kNetConnectTcp = 1ULL << 1;       // ABI 4
constexpr Rights kScopeAbstractUnix = 1ULL << 0, kScopeSignal = 1ULL << 1;  // ABI 6

// The ruleset's attributes as ABI 6 lays them out; an older kernel is
// given only the fields it knows.
struct RulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};
static_assert(offsetof(RulesetAttr, handled_access_fs) == offsetof(landlock_ruleset_attr, handled_access_fs));

// The bytes of RulesetAttr that ABI `abi` reads.
std::size_t ruleset_size(int abi) {
    if (abi >= 6) return sizeof(RulesetAttr);
    if (abi >= 4) return offsetof(RulesetAttr, scoped);
    return offsetof(RulesetAttr, handled_access_net);
}

// The rights that apply to a file that is not a directory.
constexpr Rights kFileRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE | kTruncate | kIoctlDev;

constexpr Rights kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

// Every file-system right ABI `abi` knows.
Rights handled_rights(int abi) {
    Rights rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                    LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                    LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= kTruncate;
    if (abi >= 5) rights |= kIoctlDev;
    return rights;
}

// The ruleset for ABI `abi`: the file system, from ABI 4 the network (no
// TCP bind or connect at all), from ABI 6 the scopes (no signal to, and
// no abstract socket of, a process outside).
RulesetAttr ruleset_for(int abi) {
    RulesetAttr attr;
    attr.handled_access_fs = handled_rights(abi);
    if (abi >= 4) attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
    if (abi >= 6) attr.scoped = kScopeAbstractUnix | kScopeSignal;
    return attr;
}

// Allows `rights` beneath `path` (on the file itself when it is not a
// directory, less the rights only directories have); a path that does
// not exist is passed over. "" or why it failed.
std::string allow(int ruleset, const std::string& path, Rights rights, Rights handled) {
    UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? "" : path + ": " + std::strerror(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return path + ": " + std::strerror(errno);
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = rights & handled & (S_ISDIR(st.st_mode) ? ~Rights{0} : kFileRights);
    beneath.parent_fd = fd.get();
    if (beneath.allowed_access == 0) return "";
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0)
        return path + ": " + std::strerror(errno);
    return "";
}

}  // namespace

int landlock_abi() {
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

Confinement receiver_confinement(const std::string& program, const std::vector<std::string>& writable) {
    Confinement rules;
    if (program.empty()) rules.programs = {"/"};
    else rules.programs = {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/lib32", "/libx32", program};
    rules.readable = {"/etc"};
    rules.writable = writable;
    rules.devices = {"/dev/null", "/dev/tty"};
    return rules;
}

std::string confine(const Confinement& rules) {
    const int abi = landlock_abi();
    if (abi == 0) return "this kernel has no Landlock";
    const Rights handled = handled_rights(abi);
    RulesetAttr attr = ruleset_for(abi);
    UniqueFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, ruleset_size(abi), 0)));
    if (ruleset.get() < 0) return std::string("cannot make a Landlock ruleset: ") + std::strerror(errno);
    struct Group {
        const std::vector<std::string>& paths;
        Rights rights;
    } groups[] = {
        {rules.programs, kRead | LANDLOCK_ACCESS_FS_EXECUTE},
        {rules.readable, kRead},
        {rules.writable, ~Rights{LANDLOCK_ACCESS_FS_EXECUTE}},
        {rules.devices, LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | kIoctlDev},
    };
    for (const Group& group : groups)
        for (const std::string& path : group.paths) {
            std::string error = allow(ruleset.get(), path, group.rights, handled);
            if (!error.empty()) return "cannot allow " + error;
        }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::string("no_new_privs: ") + std::strerror(errno);
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0)
        return std::string("cannot confine: ") + std::strerror(errno);
    return "";
}

std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path_env = std::getenv("PATH");
    std::string path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

}  // namespace dsz
