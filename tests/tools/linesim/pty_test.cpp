// The line's pseudo-terminal pair: what it counts as not yet read by the
// program on the slave, which decides when a dropped line may go.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tools/linesim/pty.h"

namespace linesim {
namespace {

TEST(LinePty, BytesJustWrittenToTheMasterCountAsUnreadAtOnce) {
    // The kernel hands the master's bytes to the slave a moment after the
    // write; a count taken in between must not say they were read, or the
    // line is dropped with "NO CARRIER" still on the way. Many fresh
    // pairs, since the moment is short on an idle machine.
    const std::string text = "\r\nNO CARRIER\r\n";
    for (int i = 0; i < 200; ++i) {
        std::string error;
        auto pty = Pty::open(error);
        ASSERT_TRUE(pty) << error;
        ASSERT_EQ(::write(pty->master(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(pty->unread_by_slave(), static_cast<int>(text.size())) << "pair " << i;
        char buf[64];
        ASSERT_EQ(::read(pty->slave(), buf, sizeof buf), static_cast<ssize_t>(text.size()));
        EXPECT_EQ(pty->unread_by_slave(), 0);
    }
}

}  // namespace
}  // namespace linesim
