// The line behind a COM port as the port block sees it, whatever stands
// behind it (a serial device, a socket, the telnet line's built-in modem):
// every line reads and writes without blocking and hands its device back
// as found. Also what the lines share: their open errors, a descriptor
// owner, the line parameters and the results of non-blocking transfers.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <termios.h>

namespace morvane {

// Error codes of opening a line (also async_open's results). Each is
// small enough to be a process exit status.
enum LineError : int {
    LineOk = 0,
    LineBadParams = 1,      // params not "<speed><N|E|O|M|S><5-8><1|2>"
    LineNotFound = 2,       // the device path does not exist
    LineNoAccess = 3,       // permission denied
    LineBusy = 4,           // another program holds the line (lock or TIOCEXCL)
    LineNotSerial = 5,      // the path is not a terminal device
    LineSetupFailed = 6,    // termios or modem-line set-up refused
    LineConnectFailed = 7,  // tcp:HOST:PORT unresolvable, refused or malformed
    LineBadPort = 8,        // the base address names no COM port
    LineNoRings = 9,        // the port block has no ring buffer
    LineOpenFailed = 10,    // any other failure to open the device
};

// A descriptor owned by one object, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The serial line as the port block sees it.
class Line {
public:
    virtual ~Line() = default;
    // Reads up to n bytes without blocking: the count, 0 when nothing
    // waits, -1 once the far end has hung up or the line failed.
    virtual ssize_t read(void* buf, std::size_t n) = 0;
    // Writes what the line takes now (possibly fewer than n bytes): the
    // count, 0 when it would block, -1 when the line is gone.
    virtual ssize_t write(const void* buf, std::size_t n) = 0;
    // The descriptor to poll for input and output readiness.
    virtual int fd() const = 0;
    // True once the far end has hung up or the line failed for good.
    virtual bool hung_up() const = 0;
    // True once a read or write on the line, or a look at its modem lines,
    // failed with an error (EIO, as a USB serial adapter pulled out gives;
    // anything but EINTR and EAGAIN): the line can carry nothing more. A
    // far end that merely hung up (end of file) is not a failure.
    virtual bool failed() const { return false; }
    // Carrier detect as the line knows it now.
    virtual bool carrier() = 0;
    // Raises or lowers DTR (a line without modem lines records it).
    virtual void set_dtr(bool on) = 0;
    // True when carrier has to be sampled (a real modem line gives no
    // poll event when DCD drops); waits then wake now and then to look.
    virtual bool needs_carrier_sampling() const { return false; }
    // Puts the line's own settings back after a child program borrowed it.
    virtual void reapply() {}
    // False while the line cannot carry every byte from the far end as it
    // is: a telnet server that never agreed to BINARY passes its
    // terminal's bytes raw, and a CR NUL among them reads as CR.
    virtual bool eight_bit_clean() const { return true; }
    // The descriptor to poll when the kit wants `*events` (POLLIN and/or
    // POLLOUT) of the line; a line with more than one descriptor behind it
    // names the one that will wake it and may change *events to suit.
    virtual int poll_fd(short* events) const {
        (void)events;
        return fd();
    }
    // While on, a read waits for bytes the line is taking in at that
    // moment (reading ahead of the program) instead of leaving them for a
    // later read: for a caller that reads until nothing is left.
    virtual void wait_for_reads(bool on) { (void)on; }
    // Lends the line to a child program: the descriptor it gets as its
    // standard input and output, carrying the line's bytes unchanged, or
    // -1. take_back ends the loan once the child has ended.
    virtual int lend() { return fd(); }
    virtual void take_back() {}
};

// Parsed "19200N81"-style line parameters.
struct LineParams {
    long speed = 0;
    char parity = 'N';  // N, E, O, M or S
    int data_bits = 8;
    int stop_bits = 1;
};
// Parses params; false when malformed or the speed is not a standard one.
bool parse_line_params(const char* text, LineParams* out);
// The termios code of a standard speed, or B0 when it is not one.
speed_t speed_code(long speed);
// Splits "HOST:PORT" (HOST may be "[v6 address]"); false when malformed.
bool split_host_port(const std::string& hp, std::string* host, std::string* port);

// How a line stands once it has ended: `hung` when the far end hung up or
// the line failed, `failed` too when a call on it failed with an error.
struct LineState {
    bool hung = false;
    bool failed = false;
};
// A line's result of a non-blocking read: the bytes read, 0 to try again,
// or -1 (and `state` set) once the far end is gone (EOF) or the read failed.
ssize_t read_result(ssize_t r, LineState& state);
// A line's result of a non-blocking write, on the same terms.
ssize_t write_result(ssize_t r, LineState& state);
// Puts O_NONBLOCK on a descriptor.
bool set_nonblocking(int fd);
// True when poll reports that the far end of fd has gone.
bool far_end_gone(int fd);

}  // namespace morvane
