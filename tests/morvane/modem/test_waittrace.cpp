// The wait trace on an in-memory line with a hand-driven clock: the line
// each way of ending a wait writes, the caller it names, the escaped last
// bytes, a trace file that cannot be written, and logs left unchanged.

#include "support/morvane/fixture.h"

namespace {

using coretest::CoreTest;

// The value of the field `name=` of a trace line (up to the next blank),
// and the line with that value replaced by `mask`; "" when there is none.
std::string TakeValue(std::string& line, const std::string& name, const std::string& mask) {
    std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    std::string value = line.substr(at, end - at);
    line.replace(at, end - at, mask);
    return value;
}
using coretest::ExitCalled;
using coretest::ReadFile;

// Program milliseconds of n seconds as waitfor counts them (n x 18 ticks).
pc::Millis TicksMs(int seconds) { return (seconds * 18 * 10000 + 181) / 182; }

class WaitTraceTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        OpenLineAndScreen();
        trace_ = dir.path() + "/trace.txt";
        ::setenv("MORVANE_TRACE", trace_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("MORVANE_TRACE");
        CoreTest::TearDown();
    }
    // The trace's lines, each with its caller field made "caller=<c>".
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        std::stringstream in(ReadFile(trace_));
        for (std::string line; std::getline(in, line);) {
            TakeValue(line, "caller", "<c>");
            out.push_back(line);
        }
        return out;
    }
    std::string trace_;
};

struct TraceCase {
    const char* title;
    int seconds;
    std::vector<const char*> patterns;
    std::vector<std::pair<pc::Millis, std::string>> host;  // after the start
    pc::Millis f6_at;                                      // -1: no key
    int result;
    pc::Millis took_min, took_max;  // how long the wait lasted
    const char* line;               // the trace line, its caller, time and duration left out
};

// Program milliseconds of a "S.mmm" field of the trace, and the line with
// that field made "<name>".
pc::Millis TakeField(std::string& line, const std::string& name) {
    std::string probe = line;
    std::string value = TakeValue(probe, name, "");
    const std::string unit = !value.empty() && value.back() == 's' ? "s" : "";
    TakeValue(line, name, "<" + name + ">" + unit);
    if (!unit.empty()) value.pop_back();
    std::size_t dot = value.find('.');
    if (dot == std::string::npos || value.size() != dot + 4) return -1;
    return std::stoll(value.substr(0, dot)) * 1000 + std::stoll(value.substr(dot + 1));
}

TEST_F(WaitTraceTest, EachWayOfEndingAWaitWritesItsLine) {
    // A time-out runs from the tick count, so it may end up to one tick
    // (55 ms) early when it started between two ticks.
    const TraceCase cases[] = {
        {"a pattern matches",
         3,
         {"CONNECT", "ok"},
         {{100, "\r\nOK\r\n"}},
         -1,
         1,
         100,
         100,
         "03/03/1994 14:05:09 t=<t> caller=<c> timeout=3s speed=Fast "
         "patterns=\"CONNECT\",\"ok\" ended=pattern 1 \"ok\" took=<took>s bytes=4 last=\"\\r\\nOK\""},
        {"silence, counted from the last byte",
         2,
         {"@&#$*@"},
         {{500, "abc"}},
         -1,
         -3,
         500 + TicksMs(2) - 55,
         500 + TicksMs(2),
         "03/03/1994 14:05:09 t=<t> caller=<c> timeout=2s speed=Fast patterns=\"@&#$*@\" "
         "ended=silence took=<took>s bytes=3 last=\"abc\""},
        {"F6",
         30,
         {"never sent"},
         {{200, "text "}},
         1500,
         -3,
         1500,
         1500,
         "03/03/1994 14:05:09 t=<t> caller=<c> timeout=30s speed=Fast patterns=\"never sent\" "
         "ended=F6 took=<took>s bytes=5 last=\"text \""},
        {"an empty pattern",
         3,
         {"OK", ""},
         {},
         -1,
         1,
         0,
         0,
         "03/03/1994 14:05:09 t=<t> caller=<c> timeout=3s speed=Fast patterns=\"OK\",\"\" "
         "ended=empty pattern 1 took=<took>s bytes=0 last=\"\""},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.title);
        ResetWaitTrace();  // a fresh trace file for each case
        const pc::Millis start = clock.now();
        for (const auto& [at, bytes] : c.host) HostAt(start + at, bytes);
        if (c.f6_at >= 0) clock.at(start + c.f6_at, [] { pc::keyboard().push(pc::key::F6); });
        std::vector<const char*> p = c.patterns;
        p.resize(3, nullptr);
        EXPECT_EQ(waitfor(c.seconds, p[0], p[1], p[2]), c.result);
        std::vector<std::string> lines = Lines();
        ASSERT_EQ(lines.size(), 1u);
        std::string line = lines[0];
        const pc::Millis at = TakeField(line, "t");
        const pc::Millis took = TakeField(line, "took");
        EXPECT_EQ(line, c.line);
        EXPECT_GE(took, c.took_min);
        EXPECT_LE(took, c.took_max);
        EXPECT_EQ(at, start + took) << "the time is the wait's end";
        clock.advance(20000);
        async_rxflush(port);
        Waiting = 0;
    }
}

TEST_F(WaitTraceTest, ACarrierLossIsTracedBeforeItsPauseAndTheOrderlyEnd) {
    logpt = std::fopen("MORVANE.LOG", "wb");
    checkcarrier = 1;
    Speed = 2;
    const pc::Millis start = clock.now();
    HostAt(start + 100, "half a line");
    clock.at(start + 200, [this] { far.reset(); });
    EXPECT_THROW(waitfor(60, "Transfer complete", "Not connected", nullptr), ExitCalled);
    std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 2u) << ReadFile(trace_);
    EXPECT_EQ(lines[0],
              "03/03/1994 14:05:09 t=1.200 caller=<c> timeout=60s speed=Med "
              "patterns=\"Transfer complete\",\"Not connected\" ended=carrier lost took=0.200s "
              "bytes=11 last=\"half a line\"");
    // Then the quiet pause of the lost-carrier path, named by its caller.
    EXPECT_NE(lines[1].find("timeout=3s speed=Med patterns=\"@&#$*@\" ended=silence"), std::string::npos) << lines[1];
    std::string raw = ReadFile(trace_);
    std::string second = ReadFile(trace_).substr(ReadFile(trace_).find('\n') + 1);
    const std::string caller = TakeValue(second, "caller", "");
    EXPECT_EQ(caller.rfind("LostCarrier@waitfor.cpp:", 0), 0u) << caller;
    EXPECT_GT(std::atoi(caller.c_str() + std::strlen("LostCarrier@waitfor.cpp:")), 0) << caller;
    EXPECT_EQ(raw.find("ended=program end"), std::string::npos) << "every wait ended on its own";
}

TEST_F(WaitTraceTest, TheCallerIsTheFunctionAndLineThatWaited) {
    HostAt(clock.now() + 10, "OK");
    const int line = __LINE__ + 1;
    EXPECT_EQ(waitfor(3, "OK", nullptr), 0);
    std::string raw = ReadFile(trace_);
    const std::string caller = "caller=TestBody@test_waittrace.cpp:" + std::to_string(line) + " ";
    EXPECT_NE(raw.find(caller), std::string::npos) << raw;
}

TEST_F(WaitTraceTest, TheLastSixtyBytesAreEscaped) {
    std::string noise(100, 'x');
    noise += "\x1b[0m\"q\"\\\xff\x01\t";
    noise += std::string(40, 'y');
    HostAt(clock.now() + 10, noise + "END");
    EXPECT_EQ(waitfor(3, "END", nullptr), 0);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string tail = "bytes=" + std::to_string(noise.size() + 3) + " last=\"xxxxxx" +
                             "\\x1b[0m\\\"q\\\"\\\\\\xff\\x01\\t" + std::string(40, 'y') + "END\"";
    ASSERT_GE(lines[0].size(), tail.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
}

TEST_F(WaitTraceTest, AWaitTheProgramEndsInsideIsTracedAsTheProgramsEnd) {
    logpt = std::fopen("MORVANE.LOG", "wb");
    clock.at(clock.now() + 300, [] { pc::keyboard().push(pc::key::AltX); });
    EXPECT_THROW(waitfor(30, "never sent", nullptr), ExitCalled);
    std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    // It ends with the program, once the orderly end's own steps are done.
    EXPECT_NE(lines.back().find("patterns=\"never sent\" ended=program end took="), std::string::npos)
        << ReadFile(trace_);
}

TEST_F(WaitTraceTest, ATraceFileThatCannotBeWrittenIsSaidOnceAndTheWaitsGoOn) {
    const struct {
        const char* file;
        const char* status;
    } cases[] = {
        {"/nonexistent-dir/trace.txt", "Wait trace off: No such file or directory - /nonexistent-dir/trace.txt"},
        {"/dev/full", "Wait trace off: No space left on device - /dev/full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ResetWaitTrace();
        ::setenv("MORVANE_TRACE", c.file, 1);
        logpt = std::fopen("MORVANE.LOG", "wb");
        for (int i = 0; i < 3; ++i) {
            HostAt(clock.now() + 10, "OK");
            EXPECT_EQ(waitfor(3, "OK", nullptr), 0);
        }
        std::fclose(logpt);
        logpt = nullptr;
        EXPECT_EQ(ReadFile("MORVANE.LOG"),
                  "OK\n 03/03/1994 14:05:09 " + std::string(c.status).substr(0, 58) + "\nOKOK");
    }
}

TEST_F(WaitTraceTest, OffByDefaultAndTheLogsAreTheSameEitherWay) {
    auto run = [this](const char* trace) {
        ResetWaitTrace();
        if (trace) ::setenv("MORVANE_TRACE", trace, 1);
        else ::unsetenv("MORVANE_TRACE");
        logpt = std::fopen("MORVANE.LOG", "wb");
        HostAt(clock.now() + 10, "login: ");
        waitfor(3, "login:", nullptr);
        waitfor(1, "@&#$*@", nullptr);
        ErrorMsg("Did not receive NAME prompt at", "site", 0);
        std::fclose(logpt);
        logpt = nullptr;
        return ReadFile("MORVANE.LOG") + "|" + ReadFile("ERROR.LOG");
    };
    const std::string without = run(nullptr);
    EXPECT_FALSE(std::filesystem::exists(trace_)) << "no trace without MORVANE_TRACE";
    const std::string empty = run("");
    EXPECT_FALSE(std::filesystem::exists(trace_)) << "nor with it empty";
    std::remove("ERROR.LOG");
    const std::string with = run(trace_.c_str());
    EXPECT_EQ(Lines().size(), 2u);
    std::remove("ERROR.LOG");
    EXPECT_EQ(run(nullptr), without);
    EXPECT_EQ(with, without);
    EXPECT_EQ(empty.substr(0, without.find('|')), without.substr(0, without.find('|')));
}

}  // namespace
