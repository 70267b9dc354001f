// The sinks of host text: every registered sink gets each piece as it
// came, a sink that asks to stop cuts the block at its byte, and closing
// the program's files closes every sink, even one that takes itself off
// the list as it closes.
#include <string>

#include "morvane/core/host_text.h"
#include "support/morvane/fixture.h"

namespace {

using coretest::CoreTest;

// Two sinks of the test's: A keeps what it gets and asks to stop once it
// holds `room` bytes, and takes itself off the list when closed; B keeps
// what it gets and counts its closings.
std::string g_a, g_b;
long g_room = -1;
int g_b_closed = 0;

void TakeA(const unsigned char* text, std::size_t n, bool) { g_a.append(text, text + n); }
long StopA(std::size_t n) {
    if (g_room < 0) return -1;
    const long left = g_room - static_cast<long>(g_a.size());
    return static_cast<long>(n) > left ? left : -1;
}
extern const HostSink kA;
void CloseA() { RemoveHostSink(&kA); }
const HostSink kA{TakeA, StopA, CloseA};

void TakeB(const unsigned char* text, std::size_t n, bool) { g_b.append(text, text + n); }
void CloseB() { ++g_b_closed; }
const HostSink kB{TakeB, nullptr, CloseB};

class HostSinks : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        g_a.clear();
        g_b.clear();
        g_room = -1;
        g_b_closed = 0;
        initvid();
        v_wndsz = WNDSZ{0, 0, 12, 79};
        cls();
    }
    void TearDown() override {
        RemoveHostSink(&kA);
        RemoveHostSink(&kB);
        CoreTest::TearDown();
    }
    static std::size_t Feed(const std::string& text, bool* stop) {
        return ProcessRxBlock(reinterpret_cast<const unsigned char*>(text.data()), text.size(), stop);
    }
};

TEST_F(HostSinks, EverySinkGetsEveryByteAndOneThatAsksCutsTheBlockAtItsByte) {
    ASSERT_TRUE(AddHostSink(&kA));
    ASSERT_TRUE(AddHostSink(&kB));
    ASSERT_TRUE(AddHostSink(&kB));  // twice: no change
    bool stop = true;
    const std::string text = "plain \x1b[1mbold\x1b[m\r\n";
    EXPECT_EQ(Feed(text, &stop), text.size());
    EXPECT_FALSE(stop);
    EXPECT_EQ(g_a, text);
    EXPECT_EQ(g_b, text) << "once, though registered twice";

    g_room = static_cast<long>(g_a.size()) + 5;  // A asks to stop 5 bytes on
    EXPECT_EQ(Feed("0123456789", &stop), 5u);
    EXPECT_TRUE(stop);
    EXPECT_EQ(g_b, text + "01234") << "no sink gets what the wait does not take";
    EXPECT_EQ(pc::screen().dump_text().substr(0, 11), "plain bold ");
}

TEST_F(HostSinks, ClosingTheFilesClosesEverySinkEvenOneThatLeavesAsItCloses) {
    ASSERT_TRUE(AddHostSink(&kA));  // A before B: its leaving moves B up
    ASSERT_TRUE(AddHostSink(&kB));
    CloseAllFiles();
    EXPECT_EQ(g_b_closed, 1);
    proc_rxch('x');
    EXPECT_EQ(g_a, "") << "A took itself off";
    EXPECT_EQ(g_b, "x");
}

// The list holds kMaxHostSinks in all, the program's own among them: one
// past it is refused, and the activity log goes on being fed.
TEST_F(HostSinks, NoMoreThanTheirNumberAndTheLogStaysOn) {
    logpt = std::fopen("MORVANE.LOG", "wb");
    const HostSink extra[kMaxHostSinks] = {{TakeB, nullptr, nullptr},
                                           {TakeB, nullptr, nullptr},
                                           {TakeB, nullptr, nullptr},
                                           {TakeB, nullptr, nullptr},
                                           {TakeB, nullptr, nullptr}};
    int added = 0;
    while (added < kMaxHostSinks && AddHostSink(&extra[added])) ++added;
    EXPECT_LT(added, kMaxHostSinks) << "the activity log holds a place";
    EXPECT_GT(added, 0);
    EXPECT_FALSE(AddHostSink(&kA)) << "the list is full";
    proc_rxch('y');
    for (const HostSink& x : extra) RemoveHostSink(&x);
    EXPECT_FALSE(AddHostSink(nullptr));
    CloseAllFiles();
    EXPECT_EQ(coretest::ReadFile("MORVANE.LOG"), "y");
    EXPECT_EQ(g_b, std::string(static_cast<std::size_t>(added), 'y'));
}

}  // namespace
