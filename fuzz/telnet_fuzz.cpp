// Fuzz target: the telnet codec. The input is split into reads at points
// it picks and decoded; aborts when the data that comes out is longer than
// what went in, when the answers are longer than the input could ask for,
// or when data one end encodes does not decode back to itself at the
// other, in BINARY or not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "morvane/kit/telnet_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    morvane::TelnetCodec codec;
    if (data[0] & 1) codec.opening_offers();
    std::string out, replies;
    std::size_t i = 1;
    while (i < size) {
        std::size_t piece = 1 + data[i] % 97;
        ++i;
        if (piece > size - i) piece = size - i;
        codec.decode(data + i, piece, &out, &replies);
        i += piece;
    }
    // Every answer is three bytes asked for by at least three bytes.
    if (out.size() > size || replies.size() > size + 12) std::abort();
    // What one end encodes, the other decodes back byte for byte, with
    // BINARY agreed or not.
    for (bool binary : {false, true}) {
        morvane::TelnetCodec sender, receiver;
        if (binary) {
            const std::uint8_t agree[] = {255, 253, 0, 255, 251, 0};
            std::string ignored_data, ignored;
            sender.opening_offers();
            receiver.opening_offers();
            sender.decode(agree, sizeof agree, &ignored_data, &ignored);
            receiver.decode(agree, sizeof agree, &ignored_data, &ignored);
        }
        std::string wire, back, ignored;
        sender.encode(data, size, &wire);
        receiver.decode(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size(), &back, &ignored);
        if (back != std::string(reinterpret_cast<const char*>(data), size) || !ignored.empty()) std::abort();
    }
    return 0;
}
