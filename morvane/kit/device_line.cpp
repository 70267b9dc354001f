// Serial devices and pseudo-terminals: raw settings saved, locked and
// restored (also from a fatal signal), and the thread that reads a device
// ahead of the program.
#include "morvane/kit/device_line.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "pc/signals.h"

namespace morvane {

namespace {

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

// ---- reading ahead of the program -------------------------------------------

// Tries a call on an eventfd that fails this once again: a count lost to
// a failed write would leave its reader asleep (the program with bytes
// staged, the thread with an order waiting), one a failed read leaves
// would keep the program waking for nothing.
constexpr int kEventTries = 3;

// Raises an eventfd's count (it becomes readable).
void post(int efd) {
    const std::uint64_t one = 1;
    for (int i = 0; i < kEventTries; ++i)
        if (::write(efd, &one, sizeof one) == sizeof one || errno == EAGAIN) return;  // EAGAIN: readable already
}

// Empties an eventfd's count (it stops being readable).
void drain(int efd) {
    std::uint64_t count = 0;
    for (int i = 0; i < kEventTries; ++i)
        if (::read(efd, &count, sizeof count) == sizeof count || errno == EAGAIN) return;  // EAGAIN: it was empty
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
    // there is nothing, -1 (and `state` set) once every byte the device
    // gave before it ended has been taken.
    ssize_t take(void* buf, std::size_t n, LineState& state) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        for (;;) {
            const std::size_t head = head_.load(std::memory_order_acquire);
            if (head != tail) return copy_out(static_cast<unsigned char*>(buf), n, head, tail);
            if (ended_.load(std::memory_order_acquire)) {
                if (head_.load(std::memory_order_acquire) != tail) continue;
                state.hung = true;
                if (failed_.load(std::memory_order_acquire)) state.failed = true;
                return -1;
            }
            // Nothing staged: the device itself, unless the thread is reading
            // it (its bytes come next; the wake descriptor tells when) and
            // the caller does not wait for them.
            std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
            if (wait_for_reads_) lock.lock();
            else if (!lock.try_lock()) return 0;
            if (head_.load(std::memory_order_acquire) != tail || ended_.load(std::memory_order_acquire)) continue;
            return read_result(::read(fd_, buf, n), state);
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
                    if (r < 0) failed_.store(true, std::memory_order_seq_cst);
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
    std::atomic<bool> failed_{false};     // ... an error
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
    // first, even once carrier has been seen gone. A serial device (opened
    // CLOCAL) ends only when it is gone, as a USB adapter pulled out: that
    // end is a failure; a pseudo-terminal's is its far end hanging up.
    ssize_t read(void* buf, std::size_t n) override {
        ssize_t r = -1;
        if (ahead_) r = ahead_->take(buf, n, state_);
        else if (!state_.hung) r = read_result(::read(fd_.get(), buf, n), state_);
        if (state_.hung && modem_lines_) state_.failed = true;
        return r;
    }
    // A write still goes to a device that has hung up: the kernel refuses
    // it (EIO), and the line has then failed.
    ssize_t write(const void* buf, std::size_t n) override {
        if (state_.failed) return -1;
        return write_result(::write(fd_.get(), buf, n), state_);
    }
    int fd() const override { return fd_.get(); }
    bool hung_up() const override { return state_.hung; }
    bool failed() const override { return state_.failed; }
    bool carrier() override {
        if (state_.hung) return false;
        if (modem_lines_) {
            int bits = 0;
            if (::ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
                state_.hung = state_.failed = true;  // the device is gone
                return false;
            }
            return (bits & TIOCM_CAR) != 0;
        }
        if (far_end_gone(fd_.get())) state_.hung = true;
        return !state_.hung;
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
    LineState state_;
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

}  // namespace morvane
