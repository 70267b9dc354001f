// morvane-check: shows how MORVANE will read an agenda, line by line, and
// warns about the lines its rules read otherwise than they look.
//
//   morvane-check [AGENDA.1 ...]
//
// Exit status: 0 when every agenda checks clean, 1 when one has warnings,
// 2 when one cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "system_version.h"
#include "tools/agendacheck/check.h"

namespace {

const char kUsage[] =
    "usage: morvane-check [AGENDA.1 ...]\n"
    "Shows how MORVANE will read each line of an agenda (default AGENDA.1), in\n"
    "the form FILE:LINE: or FILE:LINE:COLUMN:, and warns about its traps: a\n"
    "keyword inside a name, mixed-case keywords, \"//\" inside a line, two\n"
    "keywords on one line, lines over 119 characters, file names over 15, a\n"
    "send whose text does not start in column 6, control bytes.\n"
    "Exit status: 0 clean, 1 warnings, 2 a file that cannot be read.\n";

// Opens an agenda as MORVANE finds its own: through the DOS path lookup,
// a regular file only, never waiting on a FIFO or a device.
std::FILE* OpenAgenda(const std::string& name) {
    const int fd = pc::dos_open_file(name, O_RDONLY);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

// Checks one agenda: 0 clean, 1 with warnings, 2 unreadable.
int CheckOne(const std::string& name) {
    std::FILE* f = OpenAgenda(name);
    if (!f) {
        std::fprintf(stderr, "morvane-check: cannot read %s: %s\n", name.c_str(), pc::dos_open_error(errno));
        return 2;
    }
    static char buffer[1 << 16];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    agendacheck::Summary s = agendacheck::CheckAgenda(f, name, stdout);
    bool failed = std::ferror(f);
    int err = errno;
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "morvane-check: cannot read %s: %s\n", name.c_str(), std::strerror(err));
        return 2;
    }
    return s.warnings ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("morvane-check " MORVANE_SYSTEM_VERSION);
        return 0;
    }
    std::vector<std::string> names(argv + 1, argv + argc);
    if (names.empty()) names.emplace_back("AGENDA.1");
    int status = 0;
    for (const std::string& name : names) {
        int one = CheckOne(name);
        if (one > status) status = one;
    }
    std::fflush(stdout);
    return std::ferror(stdout) ? 2 : status;
}
