// The serial port of a swept run: a pseudo-terminal whose slave stands for
// the device (set as a port is found, before the program opens it), its
// bytes relayed to and from the line simulator's link. The relay can cut
// the line after its Nth byte, as an adapter pulled out or a cable cut:
// the program's end then reads end of file or EIO and polls POLLHUP.
// After the run it tells whether the port was handed back as found.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace faults {

class LineRelay {
public:
    LineRelay() = default;
    ~LineRelay();
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    // Makes the port; false with *why.
    bool open(std::string* why);
    // The port's path, for MORVANE_COM1.
    const std::string& port() const { return port_; }
    // Relays between the port and `link` (whose target the far end
    // replaces after each call); cuts the line once `cut_at` bytes have
    // crossed it (0: never).
    void start(const std::string& link, long cut_at);
    // Stops relaying (the program has ended).
    void stop();

    long bytes() const { return bytes_.load(); }
    // The line was cut at the fault's byte.
    bool cut_by_fault() const { return cut_by_fault_.load(); }
    // The line was cut (by the fault, or because the far end hung up
    // before the program logged out); the port is then gone.
    bool cut() const { return cut_.load(); }
    // After stop(): "" when the port has its settings as found and no
    // exclusive use is left on it, else what differs.
    std::string given_back() const;

private:
    void run();
    bool open_far_end();
    void cut_line(bool by_fault);

    std::string port_, link_, far_target_;
    int master_ = -1;  // the port's far side
    int slave_ = -1;   // held open so the port outlives the program's opens
    int far_ = -1;     // the line simulator's line
    int stop_fd_ = -1;
    long cut_at_ = 0;
    std::string sent_;  // the last bytes the program sent, to see its log-out
    bool logged_out_ = false;
    std::atomic<long> bytes_{0};
    std::atomic<bool> cut_{false}, cut_by_fault_{false};
    std::thread thread_;
    std::string found_;  // the port's settings before the run, as bytes
};

}  // namespace faults
