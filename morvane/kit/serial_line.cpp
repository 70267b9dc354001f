// The lines behind the COM ports: serial devices (with their settings
// saved, locked and restored), TCP connections and in-memory pairs.
#include "morvane/kit/serial_line.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "morvane/kit/telnet_line.h"
#include "pc/signals.h"

namespace morvane {

// Closes the held descriptor and takes a new one.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// ---- results of non-blocking transfers ----------------------------------

// A line's result of a non-blocking read: the bytes read, 0 to try again,
// or -1 (and `hung` set) once the far end is gone (EOF, EIO, reset).
ssize_t read_result(ssize_t r, bool& hung) {
    if (r > 0) return r;
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    hung = true;
    return -1;
}

// A line's result of a non-blocking write, on the same terms.
ssize_t write_result(ssize_t r, bool& hung) {
    if (r >= 0) return r;
    if (errno == EAGAIN || errno == EINTR) return 0;
    hung = true;
    return -1;
}

// ---- line parameters ------------------------------------------------------

struct SpeedEntry {
    long speed;
    speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// The termios code of a speed, or B0 when it is not a standard one.
speed_t speed_code(long speed) {
    for (const auto& e : kSpeeds)
        if (e.speed == speed) return e.code;
    return B0;
}

// ---- emergency restore of device settings ---------------------------------

// Settings to put back on a fatal signal; only touched through atomics
// and async-signal-safe calls from the handler.
constexpr int kRestoreSlots = 4;
struct RestoreSlot {
    std::atomic<int> fd{-1};
    termios saved{};
};
RestoreSlot g_restore[kRestoreSlots];

// The emergency step: every open device gets its saved settings back.
void restore_all_devices() {
    for (auto& s : g_restore) {
        int fd = s.fd.load();
        if (fd < 0) continue;
        ::tcsetattr(fd, TCSANOW, &s.saved);
        ::ioctl(fd, TIOCNXCL);  // a pty outlives us: leave it open to the next program
    }
}

// Records a device's saved settings for the emergency step; slot or -1.
int claim_restore_slot(int fd, const termios& saved) {
    for (int i = 0; i < kRestoreSlots; ++i) {
        if (g_restore[i].fd.load() != -1) continue;
        g_restore[i].saved = saved;
        g_restore[i].fd.store(fd);
        pc::add_emergency_step(restore_all_devices);
        return i;
    }
    return -1;
}

// Forgets a slot; the step goes when no device is left.
void release_restore_slot(int slot) {
    if (slot < 0) return;
    g_restore[slot].fd.store(-1);
    for (auto& s : g_restore)
        if (s.fd.load() != -1) return;
    pc::remove_emergency_step(restore_all_devices);
}

// Puts O_NONBLOCK on a descriptor.
bool set_nonblocking(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// True when poll reports that the far end of fd has gone.
bool far_end_gone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// ---- reading ahead of the program -------------------------------------------

// Raises an eventfd's count (it becomes readable).
void post(int efd) {
    const std::uint64_t one = 1;
    ssize_t r = ::write(efd, &one, sizeof one);
    (void)r;  // a full count is readable already
}

// Empties an eventfd's count (it stops being readable).
void drain(int efd) {
    std::uint64_t count = 0;
    ssize_t r = ::read(efd, &count, sizeof count);
    (void)r;  // EAGAIN: it was empty
}

// Reads a device into a small staging ring on a thread of its own, as a
// UART fills its receive buffer behind the program's back: the program
// then takes its bytes with a copy instead of a system call. One thread
// fills the ring and one (the program's) empties it; the ring is bounded
// (as much as a pty's own buffers hold), so the device is never read more
// than that ahead of the program.
// With nothing staged and the thread not reading, the program reads the
// device itself, so a read gets what the device holds at that moment, as
// without a thread.
class ReadAhead {
public:
    // Bytes staged at most (enough to keep the device read while the
    // program's thread takes a while to wake); the room a read needs (a
    // tty's own buffer, so that the device is read in whole blocks: a read
    // asks for all the room up to the ring's end, as a tty whose writer
    // keeps up hands over more than a block at once); and the room at
    // which a thread that waits for room is woken (every other block, not
    // every one).
    static constexpr std::size_t kSize = 65536;
    static constexpr std::size_t kChunk = 4096;
    static constexpr std::size_t kWakeRoom = 8192;

    explicit ReadAhead(int fd)
        : fd_(fd), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), control_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (!wake_ || !control_) return;
        // The thread takes no signal: they all stay with the program's thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {}
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ~ReadAhead() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        post(control_.get());
        changed_.notify_all();
        thread_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // False when the thread could not be started (the device is then read
    // directly).
    bool running() const { return thread_.joinable(); }

    // Readable while bytes are staged or the device has ended.
    int wake_fd() const { return wake_.get(); }

    // Up to n bytes: staged ones, else what the device holds now; 0 when
    // there is nothing, -1 (and `hung` set) once every byte the device
    // gave before it ended has been taken.
    ssize_t take(void* buf, std::size_t n, bool& hung) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        for (;;) {
            const std::size_t head = head_.load(std::memory_order_acquire);
            if (head != tail) return copy_out(static_cast<unsigned char*>(buf), n, head, tail);
            if (ended_.load(std::memory_order_acquire)) {
                if (head_.load(std::memory_order_acquire) != tail) continue;
                hung = true;
                return -1;
            }
            // Nothing staged: the device itself, unless the thread is reading
            // it (its bytes come next; the wake descriptor tells when) and
            // the caller does not wait for them.
            std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
            if (wait_for_reads_) lock.lock();
            else if (!lock.try_lock()) return 0;
            if (head_.load(std::memory_order_acquire) != tail || ended_.load(std::memory_order_acquire)) continue;
            return read_result(::read(fd_, buf, n), hung);
        }
    }

    // While on, a read with nothing staged waits for a read the thread has
    // in progress.
    void wait_for_reads(bool on) { wait_for_reads_ = on; }

    // Makes the wake descriptor's readiness true before the program
    // sleeps on it: a count left from bytes already taken is emptied.
    void settle() {
        if (!posted_.load(std::memory_order_seq_cst) || staged_or_ended()) return;
        drain(wake_.get());
        posted_.store(false, std::memory_order_seq_cst);
        if (staged_or_ended()) raise();
    }

    // Stops the thread reading; returns once it has stopped. Staged bytes
    // stay staged.
    void park() {
        std::unique_lock<std::mutex> lock(mu_);
        pause_ = true;
        post(control_.get());
        changed_.wait(lock, [this] { return parked_; });
    }
    // Lets a parked thread read again.
    void resume() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            pause_ = false;
        }
        changed_.notify_all();
    }

private:
    bool staged_or_ended() const {
        return head_.load(std::memory_order_seq_cst) != tail_.load(std::memory_order_relaxed) ||
               ended_.load(std::memory_order_seq_cst);
    }

    // Makes the wake descriptor readable unless it is already.
    void raise() {
        if (!posted_.exchange(true, std::memory_order_seq_cst)) post(wake_.get());
    }

    // Copies staged bytes out and frees their room.
    ssize_t copy_out(unsigned char* out, std::size_t n, std::size_t head, std::size_t tail) {
        const std::size_t count = std::min(n, head - tail);
        const std::size_t at = tail % kSize;
        const std::size_t first = std::min(count, kSize - at);
        std::memcpy(out, ring_ + at, first);
        if (count > first) std::memcpy(out + first, ring_, count - first);
        tail_.store(tail + count, std::memory_order_seq_cst);
        if (want_room_.load(std::memory_order_seq_cst) && room() >= kWakeRoom &&
            want_room_.exchange(false, std::memory_order_seq_cst))
            post(control_.get());
        return static_cast<ssize_t>(count);
    }

    // Free room in the ring.
    std::size_t room() const {
        return kSize - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_seq_cst));
    }

    // The thread: waits for the device (or for room, or an order), reads
    // what it has into the ring, and starts again.
    void run() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            if (stop_) return;
            if (pause_) {
                parked_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return stop_ || !pause_; });
                parked_ = false;
                continue;
            }
            lock.unlock();
            const bool readable = wait_for_device();
            lock.lock();
            if (!readable) continue;
            // Reads until the device is empty, the ring full or an order
            // comes. The program is woken once a few blocks are staged or
            // the reads stop, not for every block.
            while (!stop_ && !pause_ && !ended_.load(std::memory_order_relaxed) && room() >= kChunk) {
                const std::size_t head = head_.load(std::memory_order_relaxed);
                const std::size_t at = head % kSize;
                const ssize_t r = ::read(fd_, ring_ + at, read_size(at));
                if (r > 0) {
                    // What went past the end belongs at the start (free room).
                    const std::size_t end = at + static_cast<std::size_t>(r);
                    if (end > kSize) std::memcpy(ring_, ring_ + kSize, end - kSize);
                    head_.store(head + static_cast<std::size_t>(r), std::memory_order_seq_cst);
                    if (kSize - room() >= kWakeRoom) raise();
                } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
                    break;
                } else {
                    ended_.store(true, std::memory_order_seq_cst);  // EOF or a failed line
                }
                lock.unlock();  // the program may read the device between two reads
                lock.lock();
            }
            if (staged_or_ended()) raise();
        }
    }

    // What a read at `at` asks for, with at least kChunk of room: as much
    // as there is room for up to the ring's end (a tty hands over more than
    // a block at once when its writer keeps up), and a block running on
    // past the end when less than a block is left before it.
    std::size_t read_size(std::size_t at) const {
        const std::size_t to_end = kSize - at;
        return to_end < kChunk ? kChunk : std::min(room(), to_end);
    }

    // Blocks until the device has something (true) or an order or room
    // came (false). A full ring or an ended device is not watched.
    bool wait_for_device() {
        bool watch = !ended_.load(std::memory_order_relaxed);
        if (watch && room() < kChunk) {
            want_room_.store(true, std::memory_order_seq_cst);
            if (room() < kWakeRoom) watch = false;
            else want_room_.store(false, std::memory_order_relaxed);
        }
        pollfd p[2] = {{control_.get(), POLLIN, 0}, {fd_, POLLIN, 0}};
        if (::poll(p, watch ? 2 : 1, -1) <= 0) return false;
        if (p[0].revents) drain(control_.get());
        return watch && p[1].revents != 0;
    }

    const int fd_;
    UniqueFd wake_;                       // readable while bytes are staged (or the device ended)
    UniqueFd control_;                    // wakes the thread: an order, or room in the ring
    std::atomic<std::size_t> head_{0};    // bytes ever staged (the thread's)
    std::atomic<std::size_t> tail_{0};    // bytes ever taken (the program's)
    std::atomic<bool> ended_{false};      // the device gave EOF or an error
    std::atomic<bool> posted_{false};     // wake_ has a count
    std::atomic<bool> want_room_{false};  // the thread waits for room
    unsigned char ring_[kSize + kChunk];  // a read near the end runs on past it
    std::mutex mu_;                       // the orders below, and one reader of the device at a time
    std::condition_variable changed_;
    bool stop_ = false;
    bool pause_ = false;
    bool parked_ = false;
    bool wait_for_reads_ = false;  // the program's own
    std::thread thread_;
};

// ---- serial devices and pseudo-terminals ---------------------------------

// A terminal device in raw mode. With modem lines (a serial port or USB
// adapter) carrier is DCD and DTR is the DTR pin; a pseudo-terminal has
// none, so carrier is "the master is open" and DTR is signalled through
// the output speed: lowering it sets B0 (the POSIX hang-up request, seen
// by the master side with tcgetattr), raising it puts the speed back.
class DeviceLine final : public Line {
public:
    DeviceLine(UniqueFd fd, const termios& saved, const termios& raw, bool modem_lines)
        : fd_(std::move(fd)), saved_(saved), raw_(raw), modem_lines_(modem_lines) {
        slot_ = claim_restore_slot(fd_.get(), saved_);
        start_reading_ahead();
    }
    ~DeviceLine() override {
        ahead_.reset();  // the thread is gone before the device is given back
        ::tcsetattr(fd_.get(), TCSANOW, &saved_);
        ::ioctl(fd_.get(), TIOCNXCL);
        release_restore_slot(slot_);
    }

    // Read ahead, every byte the device gave before it ended is delivered
    // first, even once carrier has been seen gone.
    ssize_t read(void* buf, std::size_t n) override {
        if (ahead_) return ahead_->take(buf, n, hung_);
        if (hung_) return -1;
        return read_result(::read(fd_.get(), buf, n), hung_);
    }
    ssize_t write(const void* buf, std::size_t n) override {
        if (hung_) return -1;
        return write_result(::write(fd_.get(), buf, n), hung_);
    }
    int fd() const override { return fd_.get(); }
    bool hung_up() const override { return hung_; }
    bool carrier() override {
        if (hung_) return false;
        if (modem_lines_) {
            int bits = 0;
            if (::ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
                hung_ = true;
                return false;
            }
            return (bits & TIOCM_CAR) != 0;
        }
        if (far_end_gone(fd_.get())) hung_ = true;
        return !hung_;
    }
    void set_dtr(bool on) override {
        dtr_ = on;
        if (modem_lines_) {
            int bit = TIOCM_DTR;
            ::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bit);
            return;
        }
        apply();
    }
    bool needs_carrier_sampling() const override { return modem_lines_; }
    void reapply() override {
        set_nonblocking(fd_.get());
        apply();
        if (modem_lines_) set_dtr(dtr_);
    }
    // Input is waited for on the read-ahead's wake descriptor; input and
    // room to send together on one descriptor that holds both.
    int poll_fd(short* events) const override {
        if (!ahead_ || !(*events & POLLIN)) return fd_.get();
        ahead_->settle();
        if (!(*events & POLLOUT)) return ahead_->wake_fd();
        *events = POLLIN;
        return either_.get();
    }
    void wait_for_reads(bool on) override {
        if (ahead_) ahead_->wait_for_reads(on);
    }
    // The child reads the device itself: the thread stops reading first.
    int lend() override {
        if (ahead_) ahead_->park();
        return fd_.get();
    }
    void take_back() override {
        if (!ahead_) return;
        set_nonblocking(fd_.get());  // the thread's reads must never block
        ahead_->resume();
    }

private:
    // Starts the read-ahead thread with a descriptor readable on input
    // staged or room to send; without them the device is read directly.
    void start_reading_ahead() {
        auto ahead = std::make_unique<ReadAhead>(fd_.get());
        UniqueFd either(::epoll_create1(EPOLL_CLOEXEC));
        if (!ahead->running() || !either) return;
        epoll_event in{};
        in.events = EPOLLIN;
        in.data.fd = ahead->wake_fd();
        epoll_event out{};
        out.events = EPOLLOUT;
        out.data.fd = fd_.get();
        if (::epoll_ctl(either.get(), EPOLL_CTL_ADD, ahead->wake_fd(), &in) != 0 ||
            ::epoll_ctl(either.get(), EPOLL_CTL_ADD, fd_.get(), &out) != 0)
            return;
        either_ = std::move(either);
        ahead_ = std::move(ahead);
    }

    // Sends the raw settings, with speed 0 while a pty's DTR is low.
    void apply() {
        termios t = raw_;
        if (!modem_lines_ && !dtr_) cfsetospeed(&t, B0);
        ::tcsetattr(fd_.get(), TCSANOW, &t);
    }

    UniqueFd fd_;
    termios saved_;
    termios raw_;
    bool modem_lines_;
    bool hung_ = false;
    bool dtr_ = true;
    int slot_ = -1;
    UniqueFd either_;  // epoll: the wake descriptor for input, the device for output
    std::unique_ptr<ReadAhead> ahead_;
};

// The open error of an errno value.
int open_error(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV: return LineNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return LineNoAccess;
    case EBUSY: return LineBusy;
    case EISDIR: return LineNotSerial;
    default: return LineOpenFailed;
    }
}

}  // namespace

// The raw settings for params, built on the device's own.
termios line_termios(const termios& saved, const LineParams& p) {
    termios t = saved;
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL);
    t.c_cflag |= CREAD | CLOCAL;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[p.data_bits - 5];
    if (p.stop_bits == 2) t.c_cflag |= CSTOPB;
    switch (p.parity) {
    case 'E': t.c_cflag |= PARENB; break;
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (t.c_cflag & PARENB) t.c_iflag |= INPCK;
    t.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when empty, 0 only at hang-up
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed_code(p.speed));
    cfsetospeed(&t, speed_code(p.speed));
    return t;
}

// ---- public helpers --------------------------------------------------------

// Parses "<speed><parity><data bits><stop bits>", e.g. "19200N81".
bool parse_line_params(const char* text, LineParams* out) {
    if (!text || !out) return false;
    const char* s = text;
    long speed = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*s)) && digits < 7) {
        speed = speed * 10 + (*s++ - '0');
        ++digits;
    }
    if (digits == 0 || speed_code(speed) == B0) return false;
    char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
    if (!parity || !std::strchr("NEOMS", parity)) return false;
    ++s;
    if (*s < '5' || *s > '8') return false;
    int data = *s++ - '0';
    if (*s != '1' && *s != '2') return false;
    int stop = *s++ - '0';
    if (*s != '\0') return false;
    *out = LineParams{speed, parity, data, stop};
    return true;
}

// Opens, locks and sets up a terminal device.
std::unique_ptr<Line> open_device_line(const std::string& path, const LineParams& params, int* error) {
    int dummy = 0;
    if (!error) error = &dummy;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        *error = open_error(errno);
        return nullptr;
    }
    if (!::isatty(fd.get())) {
        *error = LineNotSerial;
        return nullptr;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        *error = (errno == EWOULDBLOCK) ? LineBusy : LineOpenFailed;
        return nullptr;
    }
    termios saved{};
    if (::tcgetattr(fd.get(), &saved) != 0) {
        *error = LineNotSerial;
        return nullptr;
    }
    ::ioctl(fd.get(), TIOCEXCL);
    termios raw = line_termios(saved, params);
    if (::tcsetattr(fd.get(), TCSANOW, &raw) != 0) {
        ::ioctl(fd.get(), TIOCNXCL);
        *error = LineSetupFailed;
        return nullptr;
    }
    int bits = 0;
    bool modem_lines = ::ioctl(fd.get(), TIOCMGET, &bits) == 0;
    if (modem_lines) {
        int up = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd.get(), TIOCMBIS, &up);
    }
    ::tcflush(fd.get(), TCIFLUSH);
    *error = LineOk;
    return std::make_unique<DeviceLine>(std::move(fd), saved, raw, modem_lines);
}

namespace {

// A byte stream socket (TCP connection or in-memory pair): carrier while
// the far end is open. DTR has no wire here; it is only recorded.
class SocketLine final : public Line {
public:
    SocketLine(UniqueFd fd, std::shared_ptr<MemoryLineControl> control)
        : fd_(std::move(fd)), control_(std::move(control)) {
        if (control_) control_->dtr = true;
    }
    ssize_t read(void* buf, std::size_t n) override {
        if (hung_) return -1;
        return read_result(::recv(fd_.get(), buf, n, 0), hung_);
    }
    ssize_t write(const void* buf, std::size_t n) override {
        if (hung_) return -1;
        return write_result(::send(fd_.get(), buf, n, MSG_NOSIGNAL), hung_);
    }
    int fd() const override { return fd_.get(); }
    bool hung_up() const override { return hung_; }
    bool carrier() override {
        if (!hung_ && far_end_gone(fd_.get())) hung_ = true;
        return !hung_ && (!control_ || control_->carrier);
    }
    void set_dtr(bool on) override {
        if (!control_) return;
        if (control_->dtr != on) ++control_->dtr_changes;
        control_->dtr = on;
    }
    void reapply() override { set_nonblocking(fd_.get()); }

private:
    UniqueFd fd_;
    std::shared_ptr<MemoryLineControl> control_;
    bool hung_ = false;
};

// Connects one address with a bounded wait; the socket or an empty one.
UniqueFd connect_bounded(const addrinfo* ai, int timeout_ms) {
    UniqueFd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!s) return s;
    if (::connect(s.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return UniqueFd();
        pollfd p{s.get(), POLLOUT, 0};
        int n;
        do n = ::poll(&p, 1, timeout_ms);
        while (n < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof err;
        if (n <= 0 || ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return UniqueFd();
    }
    int one = 1;
    ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

}  // namespace

bool split_host_port(const std::string& hp, std::string* host, std::string* port) {
    auto colon = hp.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= hp.size()) return false;
    *host = hp.substr(0, colon);
    *port = hp.substr(colon + 1);
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
    for (char c : *port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !host->empty();
}

// Connects to a virtual modem over TCP.
std::unique_ptr<Line> open_tcp_line(const std::string& host_port, int* error) {
    int dummy = 0;
    if (!error) error = &dummy;
    std::string host, port;
    *error = LineConnectFailed;
    if (!split_host_port(host_port, &host, &port)) return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return nullptr;
    UniqueFd s;
    for (addrinfo* ai = list; ai && !s; ai = ai->ai_next) s = connect_bounded(ai, 10000);
    ::freeaddrinfo(list);
    if (!s) return nullptr;
    *error = LineOk;
    return std::make_unique<SocketLine>(std::move(s), nullptr);
}

// Opens "tcp:HOST:PORT" or a device path with params.
std::unique_ptr<Line> open_line(const std::string& where, const char* params, int* error) {
    int dummy = 0;
    if (!error) error = &dummy;
    LineParams p;
    if (!parse_line_params(params, &p)) {
        *error = LineBadParams;
        return nullptr;
    }
    if (where.rfind("tcp:", 0) == 0) return open_tcp_line(where.substr(4), error);
    if (where.rfind("telnet:", 0) == 0) return open_telnet_line(where.substr(7), error);
    if (where.empty()) {
        *error = LineNotFound;
        return nullptr;
    }
    return open_device_line(where, p, error);
}

// A connected socket pair: the program's line and the test's far end.
MemoryLine make_memory_line() {
    int sv[2] = {-1, -1};
    MemoryLine m;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return m;
    UniqueFd ours(sv[0]);
    m.far_end.reset(sv[1]);
    set_nonblocking(ours.get());
    m.control = std::make_shared<MemoryLineControl>();
    m.line = std::make_unique<SocketLine>(std::move(ours), m.control);
    return m;
}

// COM1..COM4 by their standard UART base addresses.
int com_number_for_base(unsigned base) {
    switch (base) {
    case 0x3F8: return 1;
    case 0x2F8: return 2;
    case 0x3E8: return 3;
    case 0x2E8: return 4;
    default: return 0;
    }
}

// MORVANE_COMn, or the n-th standard serial device.
std::string com_line_setting(int n) {
    char name[] = "MORVANE_COM0";
    name[sizeof name - 2] = static_cast<char>('0' + n);
    const char* v = std::getenv(name);
    if (v && *v) return v;
    return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace morvane
