// A fixed buffer for one way of the relay: filled by reads from one
// descriptor, emptied by writes to another, in order. It never grows: the
// reader is read only while there is room, so a slow writer holds the
// other side back instead of piling bytes up.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace dsz {

class RelayBuffer {
public:
    // Room kept back from reads for the few bytes dsz adds itself.
    static constexpr std::size_t kReserve = 16;

    // What one read gave: the bytes (possibly none), and whether the
    // descriptor has ended (end of file, or an error other than "try later").
    struct Read {
        std::string_view bytes;
        bool ended = false;
    };

    explicit RelayBuffer(std::size_t capacity);

    bool empty() const { return begin_ == end_; }
    // True while a read may add bytes.
    bool has_room() const;
    // The bytes not yet written.
    std::string_view view() const { return {data_.data() + begin_, end_ - begin_}; }

    // Reads once from non-blocking `fd` into the room there is.
    Read read_from(int fd);
    // Adds `bytes` (at most kReserve of them beyond the room) at the end.
    void append(std::string_view bytes);
    // Drops what is held.
    void clear() { begin_ = end_ = 0; }
    // Drops the last n bytes held (those a read has just added).
    void drop_last(std::size_t n) { end_ -= n < end_ - begin_ ? n : end_ - begin_; }
    // Writes to non-blocking `fd` as much as it takes now. False when its
    // reader has gone; what was held is then dropped.
    bool write_to(int fd);

private:
    // Moves what is held to the front, when that gains room.
    void compact();

    std::vector<char> data_;
    std::size_t begin_ = 0, end_ = 0;
};

}  // namespace dsz
