// The relay's buffer: bytes come out in the order they went in, however
// the writer takes them, and it never holds more than its capacity.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "tools/dsz/relay_buffer.h"

namespace {

using dsz::RelayBuffer;

// A non-blocking pipe of the smallest size the kernel gives, so writes
// into it are cut short.
struct SmallPipe {
    int read_end = -1, write_end = -1;
    SmallPipe() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
        read_end = fds[0];
        write_end = fds[1];
        ::fcntl(write_end, F_SETPIPE_SZ, 4096);
    }
    SmallPipe(const SmallPipe&) = delete;
    SmallPipe& operator=(const SmallPipe&) = delete;
    ~SmallPipe() {
        for (int fd : {read_end, write_end})
            if (fd >= 0) ::close(fd);
    }
};

// Bytes 0..255 over and over, `n` of them, starting at `from`.
std::string pattern(std::size_t from, std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((from + i) * 7 % 251);
    return out;
}

TEST(RelayBuffer, BytesPassInOrderThroughShortReadsAndWritesWithinItsCapacity) {
    struct Case {
        std::size_t capacity;
        std::size_t drain;  // bytes the far reader takes at a time
    } cases[] = {{100, 7}, {5000, 1000}, {70000, 4096}, {256 * 1024, 65536}};
    for (const auto& c : cases) {
        SmallPipe in, out;
        RelayBuffer buffer(c.capacity);
        const std::size_t total = 200000;
        std::size_t fed = 0;
        std::string got;
        std::string chunk(c.drain, '\0');
        while (got.size() < total) {
            if (fed < total) {
                std::string next = pattern(fed, std::min<std::size_t>(3000, total - fed));
                ssize_t n = ::write(in.write_end, next.data(), next.size());
                if (n > 0) fed += static_cast<std::size_t>(n);
            }
            if (buffer.has_room()) {
                auto read = buffer.read_from(in.read_end);
                EXPECT_FALSE(read.ended);
            }
            EXPECT_LE(buffer.view().size(), c.capacity);
            EXPECT_TRUE(buffer.write_to(out.write_end));
            ssize_t n = ::read(out.read_end, chunk.data(), chunk.size());
            if (n > 0) got.append(chunk.data(), static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, pattern(0, total)) << "capacity " << c.capacity;
    }
}

TEST(RelayBuffer, AddedBytesFollowWhatWasReadEvenWhenFull) {
    SmallPipe in, out;
    RelayBuffer buffer(64);
    std::string bytes = pattern(0, 100);
    ASSERT_EQ(::write(in.write_end, bytes.data(), bytes.size()), 100);
    auto read = buffer.read_from(in.read_end);
    EXPECT_EQ(read.bytes, bytes.substr(0, 64));
    EXPECT_FALSE(buffer.has_room());
    EXPECT_TRUE(buffer.read_from(in.read_end).bytes.empty()) << "read past its capacity";
    buffer.append("OO");
    EXPECT_EQ(buffer.view(), bytes.substr(0, 64) + "OO");
}

TEST(RelayBuffer, EndsAreToldApartFromNothingYet) {
    SmallPipe in, out;
    RelayBuffer buffer(64);
    auto nothing = buffer.read_from(in.read_end);
    EXPECT_TRUE(nothing.bytes.empty());
    EXPECT_FALSE(nothing.ended) << "an empty line is not an ended one";
    ::close(in.write_end);
    in.write_end = -1;
    EXPECT_TRUE(buffer.read_from(in.read_end).ended);

    // A writer whose reader has gone is told so, and holds nothing after.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    buffer.append("abc");
    ::close(out.read_end);
    out.read_end = -1;
    EXPECT_FALSE(buffer.write_to(out.write_end));
    EXPECT_TRUE(buffer.empty());
    ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
