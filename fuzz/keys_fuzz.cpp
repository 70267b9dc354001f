// Fuzz target: the key decoder. The input teaches the decoder up to three
// sequences, then comes in chunks, each fed after a pause the input picks,
// as reads from a terminal come. Aborts when a key of 0 is delivered, more
// keys come out than bytes went in, more are held than the decoder keeps,
// a pending Esc is due later than its wait or was left undecided after
// it, or anything is still pending once the input has ended and the Esc
// wait has passed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pc/keyboard.h"

namespace {

// Takes every key complete at `now`; aborts on a key the decoder must
// never deliver. Returns how many came.
std::size_t drain(pc::KeyDecoder& d, pc::Millis now) {
    std::size_t n = 0;
    while (auto k = d.next(now)) {
        if (*k == 0) std::abort();
        if (++n > pc::KeyDecoder::kMaxKeys) std::abort();
    }
    // What is left pending is an Esc still within its wait.
    if (auto due = d.deadline()) {
        if (*due <= now || *due > now + pc::KeyDecoder::kEscWait) std::abort();
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pc::KeyDecoder d;
    std::size_t at = 0;
    // Up to three taught sequences: a length byte, the bytes, a 16-bit key.
    int taught = size > 0 ? data[at++] & 3 : 0;
    for (int t = 0; t < taught && at < size; ++t) {
        std::size_t len = data[at++] % 17;
        if (at + len + 2 > size) break;
        std::string_view seq(reinterpret_cast<const char*>(data + at), len);
        auto key = static_cast<std::uint16_t>(data[at + len] | data[at + len + 1] << 8);
        at += len + 2;
        bool taken = d.add_sequence(seq, key);
        if (taken && (len < 3 || seq[0] != '\x1b' || (seq[1] != '[' && seq[1] != 'O'))) std::abort();
    }
    // The rest in chunks: a header byte (length 1..32, pause 0..140 ms),
    // then the chunk's bytes.
    pc::Millis now = 1000;
    std::size_t fed = 0, keys = 0;
    while (at < size) {
        std::uint8_t head = data[at++];
        std::size_t len = (head & 0x1F) + 1u;
        if (len > size - at) len = size - at;
        now += (head >> 5) * 20;
        d.feed(std::string_view(reinterpret_cast<const char*>(data + at), len), now);
        at += len;
        fed += len;
        keys += drain(d, now);
        if (keys > fed) std::abort();
    }
    // Once the input has ended, the Esc wait decides what is left.
    now += pc::KeyDecoder::kEscWait;
    keys += drain(d, now);
    if (keys > fed || d.deadline()) std::abort();
    return 0;
}
