// Case-blind lookup of DOS paths (see dospath.h).
#include "tav2mor/dospath.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

namespace {

// Tells whether a path names something that exists.
int Exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Looks in directory dir (empty for the current one) for an entry whose name
// equals name without regard to case; copies the entry's name into name.
void MatchComponent(const char* dir, char* name) {
    DIR* d = opendir(*dir ? dir : ".");
    if (!d) return;
    std::size_t len = std::strlen(name);
    while (struct dirent* e = readdir(d)) {
        if (std::strlen(e->d_name) == len && strcasecmp(e->d_name, name) == 0) {
            std::memcpy(name, e->d_name, len);
            break;
        }
    }
    closedir(d);
}

}  // namespace

int ResolveDosPath(const char* dos, char* out, std::size_t room) {
    std::size_t n = std::strlen(dos);
    if (n + 1 > room) return -1;
    const char* p = dos;
    // A drive letter: "C:\X" is from the root, "C:X" from here.
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
    std::size_t o = 0;
    while (*p) {
        if (*p == '/' || *p == '\\') {
            out[o++] = '/';
            p++;
            continue;
        }
        std::size_t start = o;
        while (*p && *p != '/' && *p != '\\') out[o++] = *p++;
        out[o] = '\0';
        if (!Exists(out)) {
            char dir[4096];
            if (start >= sizeof dir) return -1;
            std::memcpy(dir, out, start);
            dir[start] = '\0';
            MatchComponent(dir, out + start);
        }
    }
    out[o] = '\0';
    return 0;
}
