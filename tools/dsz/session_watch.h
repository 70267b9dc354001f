// Watches a ZMODEM session between the receiver (rz) and the sender for
// its very end. rz closes a session with a ZFIN header and then waits for
// the sender's "OO" (over and out), up to three times ten seconds. A
// sender on a pseudo-terminal that flushes its line as it exits can lose
// that "OO" on the way, leaving rz waiting half a minute over a finished
// transfer; once rz's ZFIN has gone out and no "O" came back within a
// second, the receiver is handed the "OO" itself. It also tells when rz
// is between files: it sends ZRINIT (or ZSKIP) once it has closed one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dsz {

class SessionWatch {
public:
    static constexpr std::int64_t kNever = INT64_MAX;
    static constexpr std::int64_t kOverAndOutWait = 1000;  // ms

    // Bytes rz sent towards the sender, at `now_ms`; they arm the hand-over
    // (ZFIN), mark a place between files (ZRINIT, ZSKIP) or a file begun
    // (ZRPOS). False when they are to be kept from the line: whatever rz
    // sends after the read that held its first ZFIN (a ZFIN repeated to a
    // sender that has gone would be typed into the host's shell).
    bool from_receiver(std::string_view bytes, std::int64_t now_ms);
    // Bytes the sender sent towards rz; cheap on data (no work per byte).
    // False when they are to be kept from rz: once rz's ZFIN is out, bytes
    // without the sender's "O" are the host's shell (the sender gone, its
    // "OO" lost), and rz is handed the "OO" at once.
    bool from_sender(std::string_view bytes);
    // When the "OO" is due to be handed over (kNever: not now).
    std::int64_t deadline() const { return deadline_; }
    // The bytes to hand to rz at `now_ms` ("OO" once due, else nothing).
    std::string due(std::int64_t now_ms);
    // True once the sender has sent a header of its own: a binary header
    // (rz answers in hex ones only) or a ZRQINIT. Before that, what comes
    // from the line may be the host's terminal echoing rz's own frames.
    bool sender_spoke() const { return sender_spoke_; }
    // True once the sender has aborted the session itself (five CAN in a
    // row, which ZMODEM data never holds).
    bool sender_aborted() const { return sender_aborted_; }
    // True once rz has asked for a file's data (ZRPOS): it is receiving by
    // ZMODEM and will not fall back to YMODEM.
    bool receiving() const { return receiving_; }
    // True when rz has been between files since the last call.
    bool take_between_files() {
        bool was = between_files_;
        between_files_ = false;
        return was;
    }

private:
    std::string tail_;  // the last bytes from rz, to find a header cut in two
    std::int64_t deadline_ = kNever;
    std::size_t cans_ = 0;  // CAN bytes in a row that ended the sender's last read
    bool sender_aborted_ = false;
    bool between_files_ = false;
    bool receiving_ = false;
    bool fin_out_ = false;  // rz's first ZFIN has gone out
    bool sender_spoke_ = false;
};

}  // namespace dsz
