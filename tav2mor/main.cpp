// TAV2MOR: turns an output log of TAVERO into an AGENDA.1 for MORVANE.
//
//   tav2mor LOG [HOST]
//   tav2mor --help | --version
//
// Exit status: 0 after the usage text or when the log cannot be found; 2
// after a normal run (the two files closed); 255 when closing one of them
// fails; 1 when AGENDA.1 could not be made. AGENDA.1 is written beside
// itself under a temporary name and put in place only once complete, so a
// failure leaves any earlier AGENDA.1 as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tav2mor/convert.h"
#include "tav2mor/dospath.h"
#include "system_version.h"

namespace {

const char AgendaName[] = "AGENDA.1";
const char ExampleHost[] = "ftp.simtel.example";

enum {
    EXIT_USAGE = 0,
    EXIT_NOINPUT = 0,
    EXIT_DONE = 2,  // the number of files closed
    EXIT_CLOSEFAIL = 255,
    EXIT_NOAGENDA = 1,  // AGENDA.1 could not be made
    STREAMBUF = 1 << 16,
};

// Name of the agenda being written, removed if the run is interrupted.
char TempName[64];

// Prints the usage text, piece by piece.
void PrintUsage() {
    std::printf("\n\n  TAV2MOR  - converts TAVERO output to AGENDA.1 format");
    std::printf("\n ");
    std::printf("\n Usage:  TAV2MOR [file] [Internet site]");
    std::printf("\n ");
    std::printf("\n So if you called %s, and downloaded SIMLIST.ZIP", ExampleHost);
    std::printf("\n then viewed it with TAVERO, and pressed [F7] during the viewing");
    std::printf("\n to write the files you wanted to disk... filename of MYFILES.1");
    std::printf("\n ");
    std::printf("\n You would use:   TAV2MOR myfiles.1 %s", ExampleHost);
    std::printf("\n\n Now you have a fresh AGENDA.1 file, ready to run through");
    std::printf("\n MORVANE, so he can get your files.\n\n");
}

// Why the last OpenLog found nothing to read: 0 when no file of that
// name exists, else the errno (EISDIR, or ENXIO for a FIFO or device).
int OpenLogErr = 0;

// Opens a regular file for reading, by its name as given or else found the
// DOS way (case-blind, backslashes); null when there is none. The open
// never waits: a FIFO or a device is opened without blocking, its type
// looked at, and refused.
std::FILE* OpenLog(const char* name) {
    char path[4096];
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(name, flags);
    if (fd < 0 && ResolveDosPath(name, path, sizeof path) == 0) fd = open(path, flags);
    OpenLogErr = fd < 0 && errno != ENOENT ? errno : 0;
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        OpenLogErr = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        close(fd);
        return nullptr;
    }
    std::FILE* fp = fdopen(fd, "rb");
    if (!fp) close(fd);
    return fp;
}

// Removes the half-written agenda and ends the program on a signal.
void OnSignal(int sig) {
    if (TempName[0]) unlink(TempName);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Catches the signals that would otherwise leave a temporary file behind.
void GuardTempFile() {
    const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : sigs) sigaction(s, &sa, nullptr);
}

// Says on standard error why AGENDA.1 was not made.
void ReportAgenda(const char* what, int err) {
    std::fprintf(stderr, "\n Error: Could not %s %s: %s\n", what, AgendaName, std::strerror(err));
}

// Creates the temporary file beside AGENDA.1 with the mode an existing
// AGENDA.1 has; null, with errno set, when that is impossible.
std::FILE* CreateAgenda() {
    struct stat old;
    int haveOld = stat(AgendaName, &old) == 0 && S_ISREG(old.st_mode);
    if (haveOld && ((old.st_mode & 0222) == 0 || access(AgendaName, W_OK) != 0)) {
        errno = EACCES;
        return nullptr;  // a read-only AGENDA.1 stays as it is, also for root
    }
    int fd = -1;
    for (int i = 0; fd < 0 && i < 100; i++) {
        std::snprintf(TempName, sizeof TempName, "%s.%ld.%d.tmp", AgendaName, (long)getpid(), i);
        fd = open(TempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        TempName[0] = '\0';
        return nullptr;
    }
    if (haveOld) fchmod(fd, old.st_mode & 07777);
    std::FILE* fp = fdopen(fd, "wb");
    if (!fp) {
        int err = errno;
        close(fd);
        unlink(TempName);
        TempName[0] = '\0';
        errno = err;
    }
    return fp;
}

// Drops the temporary file after a failure.
void DiscardAgenda() {
    unlink(TempName);
    TempName[0] = '\0';
}

}  // namespace

// Converts the log named first into AGENDA.1 for the site named second.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tav2mor %s\n", MORVANE_SYSTEM_VERSION);
        return EXIT_USAGE;
    }
    if (argc < 2 || std::strchr(argv[1], '?') || std::strcmp(argv[1], "--help") == 0) {
        PrintUsage();
        return EXIT_USAGE;
    }
    const char* site = argc > 2 ? argv[2] : "";

    std::FILE* in = OpenLog(argv[1]);
    if (!in) {
        std::putchar(7);
        std::printf("\n Error: Could not find the input file: %s", argv[1]);
        if (OpenLogErr == ENXIO) std::fprintf(stderr, "\n Error: %s is a FIFO or a device, not a file\n", argv[1]);
        else if (OpenLogErr == EISDIR) std::fprintf(stderr, "\n Error: %s is a directory, not a file\n", argv[1]);
        else if (OpenLogErr) std::fprintf(stderr, "\n Error: %s: %s\n", argv[1], std::strerror(OpenLogErr));
        return EXIT_NOINPUT;
    }
    static char inbuf[STREAMBUF], outbuf[STREAMBUF];
    std::setvbuf(in, inbuf, _IOFBF, sizeof inbuf);

    GuardTempFile();
    std::FILE* out = CreateAgenda();
    if (!out) {
        ReportAgenda("create", errno);
        std::fclose(in);
        return EXIT_NOAGENDA;
    }
    std::setvbuf(out, outbuf, _IOFBF, sizeof outbuf);

    AgendaOut ao;
    BeginAgenda(&ao, out, site, stderr);
    int readErr = ConvertLog(&ao, in) != 0 ? (errno ? errno : EIO) : 0;

    int inClosed = std::fclose(in) == 0;
    errno = 0;
    int writeErr = (std::fflush(out) != 0 || std::ferror(out)) ? (errno ? errno : EIO) : 0;
    errno = 0;
    int outClosed = std::fclose(out) == 0;
    if (!outClosed && !writeErr) writeErr = errno ? errno : EIO;
    if (readErr || writeErr) {
        DiscardAgenda();
        if (readErr)
            std::fprintf(stderr, "\n Error: Could not read the input file %s: %s\n", argv[1], std::strerror(readErr));
        else ReportAgenda("write", writeErr);
        return readErr ? EXIT_NOAGENDA : EXIT_CLOSEFAIL;
    }
    if (std::rename(TempName, AgendaName) != 0) {
        int err = errno;
        DiscardAgenda();
        ReportAgenda("create", err);
        return EXIT_NOAGENDA;
    }
    TempName[0] = '\0';
    return inClosed && outClosed ? EXIT_DONE : EXIT_CLOSEFAIL;
}
