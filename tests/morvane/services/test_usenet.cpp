// Usenet binaries against a scripted nn: every step's outcome, what is
// typed, the fetched-file list, and the lines refused before anything is
// typed. The replies are the texts nn 6.7 prints.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/morvane/agenda_fixture.h"
#include "morvane/agenda/agenda.h"
#include "morvane/core/globals.h"
#include "morvane/services/services.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "support/case_names.h"

namespace agendatest {
namespace {

using Steps = std::vector<std::pair<std::string, std::string>>;

// nn's replies to a whole fetch of `name` in alt.binaries.morvane, the
// decode ending with `report`.
Steps NnFetch(const std::string& typed, const std::string& name, const std::string& report) {
    return {
        {"nn -X alt.binaries.morvane\r",
         "Connecting to NNTP server news ... ok (posting is allowed)\r\n"
         "Newsgroup: alt.binaries.morvane      Articles: 5 of 5/1 NEW\r\n"
         "a Poster  70  " +
             name + " (1/2)\r\nb Poster  68  " + name +
             " (2/2)\r\n"
             "-- 13:45 -- SELECT -- help:? -----All-----"},
        {"=", "\x1b[6;1H\x1b[7mSelect regexp\x1b[m "},
        {typed + "\r", typed + "\x1b[25;1HSelected 2 articles\x1b[9;1H-- 13:45 -- SELECT --"},
        {":decode\r", ":decode\x1b[6;1H\x1b[7mDecode Directory:\x1b[m "},
        {"~\r",
         "~\x1b[25;1H * selected articles on this page, + all selected articles"
         "\x1b[6;1H\x1b[7mDecode\x1b[m /home/guest/ Article (* +): "},
        {"+\r", "Processing '" + name + " (1/2)'...\r\nDecoding: " + name +
                    " (part 1)\r\n"
                    "Processing '" +
                    name + " (2/2)'...\r\nDecoding: " + name + " (part 2)\r\n" + report},
    };
}

// Replaces the reply to `trigger`; "" leaves the host silent there.
Steps With(Steps steps, const std::string& trigger, const std::string& reply) {
    for (auto& s : steps)
        if (s.first == trigger) s.second = reply;
    return steps;
}

class Usenet : public AgendaTest {
protected:
    int Fetch(const char* group, const char* file, const Steps& steps) {
        for (const auto& s : steps) host_->on(s.first, s.second);
        host_->start();
        int r = DecodeUsenet(group, file);
        Drain();
        return r;
    }
    static std::string Fetched() {
        std::string names;
        for (nodetag* n = nhead; n; n = n->next) names += std::string(n->string) + " ";
        return names;
    }
};

// One fetch and what it must type, enter and show.
struct FetchCase {
    const char* title;
    const char* file;
    Steps steps;
    int result;
    const char* sent;     // every byte typed, in order
    const char* fetched;  // the fetched-file list afterwards
    const char* shown;    // text the screen must hold ("" none)
    bool menu = true;     // nn's menu came: the job's status line shows
};

const std::string kComplete = "\x1b[25;1Hsunset.gif complete\r\n";

const FetchCase kFetchCases[] = {
    {"CompleteFileInCapitalsIsAddedLowerCased", "SUNSET.GIF", NnFetch("SUNSET.GIF", "sunset.gif", kComplete), 1,
     "nn -X alt.binaries.morvane\r~~=SUNSET.GIF\r:decode\r~\r+\r~Q\r", "sunset.gif ", ""},
    {"GroupNotFoundLeavesWithQ", "sunset.gif",
     With(NnFetch("sunset.gif", "sunset.gif", kComplete), "nn -X alt.binaries.morvane\r",
          "Connecting to NNTP server news ... ok\r\nGroup alt.binaries.morvane not found\r\n$ "),
     0, "nn -X alt.binaries.morvane\rQ\r", "", "", false},
    {"NothingSelectedDoesNotExist", "nothing.zip",
     With(NnFetch("nothing.zip", "sunset.gif", kComplete), "nothing.zip\r",
          "nothing.zip\x1b[25;1HNo selections\x1b[6;15H"),
     0, "nn -X alt.binaries.morvane\r~~=nothing.zip\rQ\r", "", " - Doesn't exist"},
    {"BackAtTheMenuAlsoDoesNotExist", "nothing.zip",
     With(NnFetch("nothing.zip", "sunset.gif", kComplete), "nothing.zip\r",
          "nothing.zip\x1b[9;1H-- 13:45 -- SELECT -- help:?"),
     0, "nn -X alt.binaries.morvane\r~~=nothing.zip\rQ\r", "", " - Doesn't exist"},
    {"IncompleteIsNeverTakenForComplete", "harbour.zip",
     NnFetch("harbour.zip", "harbour.zip", "harbour.zip INCOMPLETE -- removed\r\n"), 0,
     "nn -X alt.binaries.morvane\r~~=harbour.zip\r:decode\r~\r+\rQ\r", "", ""},
    {"NameHoldingCompleteWaitsForItsOwnReport", "complete.zip",
     NnFetch("complete.zip", "complete.zip", "complete.zip INCOMPLETE -- removed\r\n"), 0,
     "nn -X alt.binaries.morvane\r~~=complete.zip\r:decode\r~\r+\rQ\r", "", ""},
    {"NameHoldingCompleteDecoded", "complete.zip", NnFetch("complete.zip", "complete.zip", "complete.zip complete\r\n"),
     1, "nn -X alt.binaries.morvane\r~~=complete.zip\r:decode\r~\r+\r~Q\r", "complete.zip ", ""},
    {"WrongSizeIsAFailure", "sunset.gif",
     NnFetch("sunset.gif", "sunset.gif", "sunset.gif decoded with wrong size 4686 (exp. 9000)\r\n"), 0,
     "nn -X alt.binaries.morvane\r~~=sunset.gif\r:decode\r~\r+\rQ\r", "", ""},
    {"ServerGoneIsAFailure", "sunset.gif",
     NnFetch("sunset.gif", "sunset.gif",
             "Reconnecting\r\nConnecting to news failed: Connection refused\r\n"
             "Giving up on NNTP server news!\r\n$ "),
     0, "nn -X alt.binaries.morvane\r~~=sunset.gif\r:decode\r~\r+\rQ\r", "", ""},
    {"SilentDecodeTimesOut", "sunset.gif", NnFetch("sunset.gif", "sunset.gif", ""), 0,
     "nn -X alt.binaries.morvane\r~~=sunset.gif\r:decode\r~\r+\rQ\r", "", ""},
    {"CreatePromptIsAnsweredNo", "sunset.gif",
     With(NnFetch("sunset.gif", "sunset.gif", kComplete), "~\r", "Create /home/guest/ ?"), 0,
     "nn -X alt.binaries.morvane\r~~=sunset.gif\r:decode\r~\rN\rQ\r", "", ""},
    {"NoSelectPromptFails", "sunset.gif", With(NnFetch("sunset.gif", "sunset.gif", kComplete), "=", ""), 0,
     "nn -X alt.binaries.morvane\r~~=Q\r", "", ""},
    {"NoDecodePromptFails", "sunset.gif", With(NnFetch("sunset.gif", "sunset.gif", kComplete), ":decode\r", ""), 0,
     "nn -X alt.binaries.morvane\r~~=sunset.gif\r:decode\rQ\r", "", ""},
    {"NnNeverStartsFails", "sunset.gif",
     With(NnFetch("sunset.gif", "sunset.gif", kComplete), "nn -X alt.binaries.morvane\r",
          "bash: nn: command not found\r\n$ "),
     0, "nn -X alt.binaries.morvane\rQ\r", "", "", false},
};

// Cases print as their titles in test lists and failure messages.
void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.title; }

class FetchTable : public Usenet, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(FetchTable, TypesWaitsAndEnters) {
    const FetchCase& c = GetParam();
    EXPECT_EQ(Fetch("alt.binaries.morvane", c.file, c.steps), c.result);
    EXPECT_EQ(host_->received(), c.sent);
    EXPECT_EQ(Fetched(), c.fetched);
    std::string status = StatusLine(std::string("Getting uuencoded file: ") + c.file);
    EXPECT_EQ(Log().find(status) != std::string::npos, c.menu) << Log();
    if (c.shown[0]) EXPECT_NE(ScreenText().find(c.shown), std::string::npos) << ScreenText();
    else EXPECT_EQ(ScreenText().find("Doesn't exist"), std::string::npos);
    EXPECT_EQ(ReadFile("ERROR.LOG"), "");
}

INSTANTIATE_TEST_SUITE_P(Steps, FetchTable, ::testing::ValuesIn(kFetchCases), testsupport::TitleName{});

// The waits of the steps: each step waits szTIMEOUT seconds of silence,
// and the fixed pauses come where they belong. nn's "Q" comes four
// seconds after a failure is seen.
TEST_F(Usenet, PausesBetweenTheSteps) {
    szTIMEOUT = 30;
    host_->on("nn -X alt.binaries.morvane\r", "-- SELECT --");
    host_->start();
    pc::Millis start = clock_.now();
    std::vector<std::pair<pc::Millis, std::string>> seen;
    // Notes the time each byte of the dialogue appears.
    std::size_t count = 0;
    for (pc::Millis t = 100; t < 60000; t += 100)
        clock_.at(start + t, [&, t] {
            const std::string& r = host_->received();
            if (r.size() != count) {
                seen.emplace_back(t, r.substr(count));
                count = r.size();
            }
        });
    EXPECT_EQ(DecodeUsenet("alt.binaries.morvane", "sunset.gif"), 0);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[1].second, "~~");
    EXPECT_NEAR(seen[1].first, 2100, 200);  // two seconds after the menu
    EXPECT_EQ(seen[2].second, "=");
    EXPECT_NEAR(seen[2].first, 4100, 200);  // two more seconds
    EXPECT_EQ(seen[3].second, "Q\r");
    // "Select regexp" waited for 30 s: 540 ticks of 18.2 a second.
    EXPECT_NEAR(seen[3].first, 4100 + 29670, 200);
}

// In debug mode a failed step's label is shown at the top left of the
// screen, and the job waits five seconds more.
TEST_F(Usenet, DebugShowsTheFailedStepsLabel) {
    DEBUG = 1;
    Steps steps = With(NnFetch("sunset.gif", "sunset.gif", kComplete), ":decode\r", "");
    EXPECT_EQ(Fetch("alt.binaries.morvane", "sunset.gif", steps), 0);
    EXPECT_EQ(ScreenText().substr(0, 15), "Decode Director");
}

// Lines refused before anything is typed: a status line each, nothing on
// the line, nothing entered.
TEST_F(Usenet, UnusableWordsAreRefusedBeforeAnythingIsTyped) {
    struct Bad {
        const char* group;
        const char* file;
        const char* status;
    };
    const Bad bad[] = {
        {"alt.binaries", "sixteen-chars.gz", "usenetdl - file name over 15 characters"},
        {"alt.binaries", "a;rm -rf ~", "usenetdl - file name unusable"},
        {"alt.binaries", "$(reboot)", "usenetdl - file name unusable"},
        {"alt.binaries", "pic*.gif", "usenetdl - file name unusable"},
        {"alt.binaries", "[a-z].gif", "usenetdl - file name unusable"},
        {"alt.binaries", "^a|b$", "usenetdl - file name unusable"},
        {"alt.binaries", "-x", "usenetdl - file name unusable"},
        {"alt.binaries", ".profile", "usenetdl - file name unusable"},
        {"alt.binaries", "", "usenetdl - no file name given"},
        {"", "a.gif", "usenetdl - no newsgroup given"},
        {"alt;reboot", "a.gif", "usenetdl - newsgroup name unusable"},
        {"alt binaries", "a.gif", "usenetdl - newsgroup name unusable"},
        {"alt.\x01\x1b[2J", "a.gif", "usenetdl - newsgroup name unusable"},
        {"-r", "a.gif", "usenetdl - newsgroup name unusable"},
        {"alt.`id`", "a.gif", "usenetdl - newsgroup name unusable"},
        {"alt.bin\xe9", "a.gif", "usenetdl - newsgroup name unusable"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.file);
        std::string before = Log();
        EXPECT_EQ(DecodeUsenet(b.group, b.file), 0);
        EXPECT_EQ(Log().substr(before.size()), StatusLine(b.status));
    }
    Drain();
    EXPECT_EQ(host_->received(), "");
    EXPECT_EQ(Fetched(), "");
}

// From the agenda: the line's second and third words. A fourth word means
// a newsgroup written with a blank, and the line is passed over.
TEST_F(Usenet, AgendaLineTakesGroupAndFileOnly) {
    UseAgenda("usenetdl alt binaries.morvane sunset.gif\nsend done\n");
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_NE(Log().find(StatusLine("Skipped agenda line 1: usenetdl: newsgroup and file only")), std::string::npos)
        << Log();
    EXPECT_EQ(host_->received(), "done");

    for (const auto& s : NnFetch("SUNSET.GIF", "sunset.gif", kComplete)) host_->on(s.first, s.second);
    host_->start();
    UseAgenda("USENETDL alt.binaries.morvane SUNSET.GIF\nsend done\n");
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_EQ(host_->received(), "donenn -X alt.binaries.morvane\r~~=SUNSET.GIF\r:decode\r~\r+\r~Q\rdone");
    EXPECT_EQ(Fetched(), "sunset.gif ");
}

}  // namespace
}  // namespace agendatest
