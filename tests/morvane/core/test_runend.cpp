// MORVANE_STATUS's choice among several things that went wrong in one
// run: the signal first, then the first reason the run was given up for,
// then failed tasks.
#include <cstdlib>

#include "morvane/core/runend.h"
#include "support/morvane/fixture.h"

namespace {

using coretest::CoreTest;

// Checks how RunExitStatus reduces the noted reasons, the count of ERROR.LOG entries, ErrorMessage
// and TermSignal to one exit status, which is 0 unless MORVANE_STATUS is set. All of these are
// program-wide state, so each simulated run starts with ResetProgramState, and TearDown drops the
// variable before the base fixture cleans up.
class RunEnd : public CoreTest {
protected:
    void TearDown() override {
        ::unsetenv("MORVANE_STATUS");
        CoreTest::TearDown();
    }
};

TEST_F(RunEnd, TheWeightiestOfWhatHappenedGivesTheStatus) {
    const struct {
        const char* title;
        std::vector<int> reasons;  // noted in this order
        int entries;               // ERROR.LOG entries (-1: none, but a log could not be written)
        const char* error_message;
        int signo;
        int status;
    } cases[] = {
        {"nothing went wrong", {}, 0, nullptr, 0, 0},
        {"entries only", {}, 2, nullptr, 0, 20},
        {"a log not kept whole", {}, -1, nullptr, 0, 20},
        {"the carrier after failed tasks", {RUN_CARRIER_LOST}, 3, "Lost carrier", 0, 21},
        {"the first reason stands",
         {RUN_REDIALS_EXHAUSTED, RUN_SEVERE_ERROR},
         1,
         "Maximum number of redials reached.  Exiting",
         0,
         22},
        {"a reason the setting gave, no note", {}, 0, "Maximum retries must be in range 1-500", 0, 23},
        {"a signal over everything", {RUN_CARRIER_LOST}, 4, "Lost carrier", SIGHUP, 129},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ResetProgramState();
        for (int r : c.reasons) NoteRunEnd(r);
        ForgetFileTrouble();
        for (int i = 0; i < c.entries; ++i) NoteErrorEntry();
        if (c.entries < 0) NoteFileTrouble("MORVANE.LOG", "write", ENOSPC);
        ErrorMessage = c.error_message;
        TermSignal = c.signo;
        ::setenv("MORVANE_STATUS", "1", 1);
        EXPECT_EQ(RunExitStatus(), c.status);
        ::unsetenv("MORVANE_STATUS");
        EXPECT_EQ(RunExitStatus(), 0);
    }
    TermSignal = 0;
    ForgetFileTrouble();
}

TEST_F(RunEnd, ErrorMsgNotesItsEntriesAndASevereEnd) {
    ::setenv("MORVANE_STATUS", "1", 1);
    ErrorMsg("Did not receive NAME prompt at", "site", 0);
    EXPECT_EQ(RunExitStatus(), 20);
    try {
        ErrorMsg("Modem does not respond.  Aborting", "", 1);
        ADD_FAILURE() << "a severe error returned";
    } catch (const coretest::ExitCalled& e) {
        // The first message already counted as an entry worth 20; the severe one outranks it.
        EXPECT_EQ(e.status, 23) << "the orderly end leaves with it";
    }
    // A new run starts clean.
    ResetProgramState();
    EXPECT_EQ(RunExitStatus(), 0);
}

}  // namespace
