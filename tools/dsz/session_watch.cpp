#include "tools/dsz/session_watch.h"

namespace dsz {

namespace {

// rz's headers are hex: "**", ZDLE, 'B', then the type in two hex digits
// (ZRINIT 01, ZSKIP 05, ZFIN 08, ZRPOS 09).
constexpr std::string_view kHexStart =
    "**\x18"
    "B0";

// Five CAN in a row: a sender's abort.
constexpr std::string_view kAbortRun = "\x18\x18\x18\x18\x18";

}  // namespace

// Arms the hand-over once rz's ZFIN has gone out (and withholds what rz
// sends after it), and notes a ZRINIT,
// ZSKIP or ZRPOS, even cut across reads. The start of a header whose type has not
// come yet is kept for the next read.
bool SessionWatch::from_receiver(std::string_view bytes, std::int64_t now_ms) {
    if (fin_out_) {
        // Withheld; a ZFIN repeated still arms the hand-over.
        if (bytes.find("\x18"
                       "B08") != std::string_view::npos &&
            deadline_ == kNever)
            deadline_ = now_ms + kOverAndOutWait;
        return false;
    }
    tail_.append(bytes);
    for (std::size_t at = tail_.find(kHexStart); at != std::string::npos && at + kHexStart.size() < tail_.size();
         at = tail_.find(kHexStart, at + 1)) {
        char type = tail_[at + kHexStart.size()];
        if (type == '8' && deadline_ == kNever) deadline_ = now_ms + kOverAndOutWait;
        if (type == '8') fin_out_ = true;
        if (type == '1' || type == '5') between_files_ = true;
        if (type == '9') receiving_ = true;
    }
    if (tail_.size() > kHexStart.size()) tail_.erase(0, tail_.size() - kHexStart.size());
    return true;
}

// Disarms it on the sender's "O"; after rz's ZFIN, bytes without one are
// withheld and make it due at once. Notes a run of five CAN, even cut
// across reads.
bool SessionWatch::from_sender(std::string_view bytes) {
    if (bytes.empty()) return true;
    if (!sender_spoke_)
        for (std::string_view mark : {std::string_view("*\x18"
                                                       "A"),
                                      std::string_view("*\x18"
                                                       "C"),
                                      std::string_view("\x18"
                                                       "B00")})
            if (bytes.find(mark) != std::string_view::npos) sender_spoke_ = true;
    if (fin_out_ && bytes.find('O') == std::string_view::npos) {
        if (deadline_ != kNever) deadline_ = 0;  // due at once
        return false;
    }
    if (deadline_ != kNever && bytes.find('O') != std::string_view::npos) deadline_ = kNever;
    if (sender_aborted_) return true;
    // Escaped data holds lone CANs (ZDLE) only, so a run is looked for
    // where it can be: across the seam with the last read, or whole here.
    std::size_t leading = bytes.find_first_not_of('\x18');
    if (leading == std::string_view::npos) leading = bytes.size();
    if (cans_ + leading >= kAbortRun.size() || bytes.find(kAbortRun) != std::string_view::npos) {
        sender_aborted_ = true;
        return true;
    }
    std::size_t last = bytes.find_last_not_of('\x18');
    cans_ = last == std::string_view::npos ? cans_ + bytes.size() : bytes.size() - 1 - last;
    return true;
}

// The "OO" once its time has come, handed over once.
std::string SessionWatch::due(std::int64_t now_ms) {
    if (deadline_ == kNever || now_ms < deadline_) return "";
    deadline_ = kNever;
    return "OO";
}

}  // namespace dsz
