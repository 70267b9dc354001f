// The simulator's command line: each option's effect, the refusals, and
// what the options must say together.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/linesim_fixture.h"
#include "tools/linesim/options.h"

namespace linesim {
namespace {

// Parses `args` as the words after "linesim".
std::optional<Options> parse(std::vector<std::string> args, std::string& error) {
    // The const_cast only fits the literal to argv's char* type. `args` is taken by value, so the
    // pointers from a.data() point into this call's own copy and stay valid while parse_options
    // runs.
    std::vector<char*> argv{const_cast<char*>("linesim")};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The closing nullptr is in the vector but not in the count, as for main: {"--help"} makes
    // three entries and an argc of 2.
    return parse_options(static_cast<int>(argv.size()) - 1, argv.data(), error);
}

// One command line that must be accepted. `holds` is a predicate rather than an expected value
// because rows look at fields of different types, and some look at several at once.
struct Accepted {
    const char* title;
    std::vector<std::string> args;  // after --link L --host H
    std::function<bool(const Options&)> holds;
};

TEST(Options, EachOptionLandsInItsField) {
    // The rows for --hosts, --bind, --mail-dir and --daemon also check netns.enabled although none
    // of them passes --netns: each of these options turns it on by itself.
    const Accepted cases[] = {
        {"dial table", {"--dial", "table.txt"}, [](const Options& o) { return o.dial_file == "table.txt"; }},
        {"account", {"--account", "ann:secret"}, [](const Options& o) { return o.account == "ann:secret"; }},
        {"sandbox", {"--sandbox", "/tmp/home"}, [](const Options& o) { return o.sandbox == "/tmp/home"; }},
        {"ftp port", {"--ftp-port", "2121"}, [](const Options& o) { return o.ftp_port == 2121; }},
        {"ftp client",
         {"--ftp-client", "ftp-ssl -z nossl"},
         [](const Options& o) { return o.ftp_client == "ftp-ssl -z nossl"; }},
        {"event log", {"--log", "ev.log"}, [](const Options& o) { return o.log_file == "ev.log"; }},
        {"dial delay", {"--dial-delay", "0.5"}, [](const Options& o) { return o.dial_delay == 0.5; }},
        {"guard", {"--guard", "1"}, [](const Options& o) { return o.guard == 1.0; }},
        {"netns alone", {"--netns"}, [](const Options& o) { return o.netns.enabled; }},
        {"hosts implies netns",
         {"--hosts", "h"},
         [](const Options& o) { return o.netns.enabled && o.netns.hosts_file == "h"; }},
        {"binds in order",
         {"--bind", "a:/x", "--bind", "b:/y"},
         [](const Options& o) {
             // A repeated --bind adds to the list in the order given, unlike --log below, where
             // the second value replaces the first.
             return o.netns.enabled && o.netns.binds == std::vector<std::string>{"a:/x", "b:/y"};
         }},
        {"mail dir", {"--mail-dir", "m"}, [](const Options& o) { return o.netns.enabled && o.netns.mail_dir == "m"; }},
        {"daemons and their ports",
         {"--daemon", "d1", "--await-port", "23", "--daemon", "d2"},
         [](const Options& o) {
             // An --await-port between two daemons is not tied to either: daemons and ports are
             // kept in two separate lists.
             return o.netns.enabled && o.netns.daemons == std::vector<std::string>{"d1", "d2"} &&
                    o.netns.await_ports == std::vector<int>{23};
         }},
        {"a later value wins", {"--log", "one", "--log", "two"}, [](const Options& o) { return o.log_file == "two"; }},
        {"defaults",
         {},
         [](const Options& o) {
             // An ftp_port of 0 can only mean that the option was not given, since "--ftp-port 0"
             // is refused. The 0.7 is compared exactly, which holds as long as the default is the
             // same double as this literal.
             return o.dial_delay == 8.0 && o.guard == 0.7 && o.ftp_port == 0 && o.ftp_client == "tnftp" &&
                    !o.netns.enabled && !o.help && !o.version;
         }},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.title);
        // The two options every row needs go first, so that a row lists only what it is about.
        // With --host given, no --sandbox is required.
        std::vector<std::string> args{"--link", "L", "--host", "H"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string error;
        auto opts = parse(args, error);
        // The checks below dereference opts, so a refusal has to stop the test here; the trace
        // names the row.
        ASSERT_TRUE(opts) << error;
        EXPECT_EQ(opts->link, "L");
        EXPECT_EQ(opts->host, "H");
        EXPECT_TRUE(c.holds(*opts));
    }
}

TEST(Options, RefusalsSayWhatIsWrong) {
    // The last three rows give neither a complete --host nor a --sandbox, yet expect the message
    // about their own fault: a missing value, an unknown option and an unreadable account file are
    // reported ahead of the missing sandbox. The number rows sit on or just past a limit, such as
    // 65536 for a port and 3601 for the delay, or hold text that is no plain number, such as 21x
    // and nan.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--host", "H"}, "--link PATH is required"},
        {{"--link", "L"}, "the shell account needs --sandbox DIR (or give --host CMD)"},
        {{"--link", "L", "--sandbox", "S", "--account", "nocolon"}, "--account must be USER:PASSWORD"},
        {{"--link", "L", "--sandbox", "S", "--account", ":pw"}, "--account must be USER:PASSWORD"},
        {{"--link", "L", "--host", "H", "--ftp-port", "0"}, "bad --ftp-port 0"},
        {{"--link", "L", "--host", "H", "--ftp-port", "65536"}, "bad --ftp-port 65536"},
        {{"--link", "L", "--host", "H", "--ftp-port", "21x"}, "bad --ftp-port 21x"},
        {{"--link", "L", "--host", "H", "--await-port", "-1"}, "bad --await-port -1"},
        {{"--link", "L", "--host", "H", "--dial-delay", "3601"}, "bad --dial-delay 3601"},
        {{"--link", "L", "--host", "H", "--dial-delay", "nan"}, "bad --dial-delay nan"},
        {{"--link", "L", "--host", "H", "--guard", "0"}, "bad --guard 0"},
        {{"--link", "L", "--host", "H", "--guard", "-1"}, "bad --guard -1"},
        {{"--link", "L", "--host", "H", "--ftp-client", "  "}, "empty --ftp-client"},
        {{"--link", "L", "--host"}, "missing value after --host"},
        {{"--link", "L", "--frobnicate", "x"}, "unknown option --frobnicate"},
        {{"--link", "L", "--account-file", "/nonexistent/acct"}, "cannot read the account from /nonexistent/acct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::string error;
        EXPECT_FALSE(parse(c.args, error));
        // The whole message is compared, so a change of wording in parse_options has to be made in
        // the table too.
        EXPECT_EQ(error, c.error);
    }
}

TEST(Options, HelpAndVersionNeedNothingElse) {
    std::string error;
    auto help = parse({"--help"}, error);
    ASSERT_TRUE(help) << error;
    EXPECT_TRUE(help->help);
    // The unknown option after -h is not refused, though the same word is an error in the table
    // above: help wins over it.
    auto h = parse({"-h", "--frobnicate"}, error);
    ASSERT_TRUE(h) << error;
    EXPECT_TRUE(h->help);
    auto version = parse({"--version"}, error);
    ASSERT_TRUE(version) << error;
    EXPECT_TRUE(version->version);
    EXPECT_FALSE(version->help);
}

TEST(Options, TheAccountFileGivesItsFirstLine) {
    std::string dir = testsupport::make_scratch_dir("linesim-options");
    ASSERT_FALSE(dir.empty());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before parse reads it. The carriage return must go along with the line feed, or the account
    // would end in "pw\r".
    std::ofstream(dir + "/acct") << "ann:pw\r\nsecond line\n";
    std::string error;
    auto opts = parse({"--link", "L", "--sandbox", "S", "--account-file", dir + "/acct"}, error);
    ASSERT_TRUE(opts) << error;
    EXPECT_EQ(opts->account, "ann:pw");
    // rmdir removes only an empty directory, so the file has to go first.
    std::remove((dir + "/acct").c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace linesim
