#include "tools/dsz/relay_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dsz {

namespace {

// Less room than one read from a terminal gives: worth moving the held
// bytes up for.
constexpr std::size_t kSmallRoom = 4096;

}  // namespace

// An empty buffer of `capacity` bytes and the reserve.
RelayBuffer::RelayBuffer(std::size_t capacity) : data_(capacity + kReserve) {}

// True while fewer bytes are held than the capacity.
bool RelayBuffer::has_room() const { return end_ - begin_ < data_.size() - kReserve; }

// Moves the held bytes to the front.
void RelayBuffer::compact() {
    if (begin_ == 0) return;
    std::memmove(data_.data(), data_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
}

// Reads once into the room there is.
RelayBuffer::Read RelayBuffer::read_from(int fd) {
    Read got;
    if (!has_room()) return got;
    if (data_.size() - kReserve - end_ < kSmallRoom) compact();
    std::size_t room = data_.size() - kReserve - end_;
    ssize_t n;
    while ((n = ::read(fd, data_.data() + end_, room)) < 0 && errno == EINTR) {}
    if (n > 0) {
        got.bytes = std::string_view(data_.data() + end_, static_cast<std::size_t>(n));
        end_ += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EAGAIN) {
        got.ended = true;
    }
    return got;
}

// Adds bytes at the end, into the reserve if need be.
void RelayBuffer::append(std::string_view bytes) {
    if (data_.size() - end_ < bytes.size()) compact();
    std::size_t n = std::min(bytes.size(), data_.size() - end_);
    std::memcpy(data_.data() + end_, bytes.data(), n);
    end_ += n;
}

// Writes the held bytes while the reader takes them.
bool RelayBuffer::write_to(int fd) {
    while (!empty()) {
        ssize_t n = ::write(fd, data_.data() + begin_, end_ - begin_);
        if (n > 0) {
            begin_ += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno == EAGAIN) return true;
            begin_ = end_ = 0;
            return false;
        }
    }
    begin_ = end_ = 0;
    return true;
}

}  // namespace dsz
