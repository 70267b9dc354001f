// The sweep's close faults, preloaded into the swept program and every
// program it starts (LD_PRELOAD): the Nth close() or fclose() of each
// process (FAULTSWEEP_CLOSE_AT) is made, and then reported as failed with
// EIO. That is how the kernel fails a close (Linux lets the descriptor go
// whatever close returns); strace can only fail a call by not making it,
// which would leave the descriptor open. Each failure is logged, in
// strace's form, to FAULTSWEEP_CLOSE_LOG. With FAULTSWEEP_CLOSE_AT 0 (the
// clean run) nothing fails, and each process that exits appends its count
// of calls there ("PID calls N").
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> g_calls{0};

void ForgetCalls() { g_calls = 0; }

// Counts the call; true when it is the one to fail.
bool Due() {
    static const long at = [] {
        pthread_atfork(nullptr, nullptr, ForgetCalls);  // each process counts its own
        const char* v = std::getenv("FAULTSWEEP_CLOSE_AT");
        return v ? std::atol(v) : 0L;
    }();
    return ++g_calls == at && at > 0;
}

// Logs the failed call as strace logs an injected one.
void Log(const char* call, int fd) {
    const char* path = std::getenv("FAULTSWEEP_CLOSE_LOG");
    if (!path) return;
    char link[64], target[512] = "?";
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n > 0) target[n] = '\0';
    char line[700];
    int len = std::snprintf(line, sizeof line, "%d %s(%d<%s>) = -1 EIO (Input/output error) (INJECTED)\n",
                            static_cast<int>(::getpid()), call, fd, target);
    int out = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0) return;
    if (::write(out, line, static_cast<std::size_t>(len)) < 0) {}
    ::syscall(SYS_close, out);
}

// The clean run's count of a process's calls, as it exits.
__attribute__((destructor)) void LogCount() {
    const char* at = std::getenv("FAULTSWEEP_CLOSE_AT");
    const char* path = std::getenv("FAULTSWEEP_CLOSE_LOG");
    if (!at || std::atol(at) != 0 || !path) return;
    char line[64];
    int len = std::snprintf(line, sizeof line, "%d calls %ld\n", static_cast<int>(::getpid()), g_calls.load());
    int out = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0) return;
    if (::write(out, line, static_cast<std::size_t>(len)) < 0) {}
    ::syscall(SYS_close, out);
}

}  // namespace

extern "C" int close(int fd) {
    using Close = int (*)(int);
    static Close real = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
    if (!Due()) return real(fd);
    Log("close", fd);
    real(fd);
    errno = EIO;
    return -1;
}

extern "C" int fclose(std::FILE* f) {
    using Fclose = int (*)(std::FILE*);
    static Fclose real = reinterpret_cast<Fclose>(::dlsym(RTLD_NEXT, "fclose"));
    if (!Due()) return real(f);
    Log("fclose", f ? fileno(f) : -1);
    real(f);
    errno = EIO;
    return EOF;
}
