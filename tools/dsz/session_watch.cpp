#include "tools/dsz/session_watch.h"

namespace dsz {

namespace {

// A ZFIN hex header starts "**", ZDLE, 'B', then the type 08 in hex.
constexpr std::string_view kZfin = "**\x18" "B08";

}  // namespace

void SessionWatch::from_receiver(std::string_view bytes, std::int64_t now_ms) {
    tail_.append(bytes);
    if (tail_.find(kZfin) != std::string::npos && deadline_ == kNever) deadline_ = now_ms + kOverAndOutWait;
    if (tail_.size() > kZfin.size()) tail_.erase(0, tail_.size() - (kZfin.size() - 1));
}

void SessionWatch::from_sender(std::string_view bytes) {
    if (deadline_ != kNever && bytes.find('O') != std::string_view::npos) deadline_ = kNever;
    for (char c : bytes) {
        cans_ = c == '\x18' ? cans_ + 1 : 0;
        if (cans_ >= 5) sender_aborted_ = true;
    }
}

std::string SessionWatch::due(std::int64_t now_ms) {
    if (deadline_ == kNever || now_ms < deadline_) return "";
    deadline_ = kNever;
    return "OO";
}

}  // namespace dsz
