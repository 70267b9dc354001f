// MORVANE's access password in a real terminal: nothing typed is shown,
// not even the Enter, the retry prompts follow on their own lines, and the
// terminal's settings are handed back as they were found.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/tmux.h"

namespace {

using namespace std::chrono_literals;

// A scratch directory, removed afterwards.
struct Scratch {
    Scratch() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/morvane-password-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~Scratch() {
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // A file that cannot be opened reads as an empty string, just like an empty file, so callers
    // that compare two files must rule that out themselves.
    std::string read(const std::string& name) const {
        std::ifstream in(path + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string path;
};

// The pane's rows, top to bottom.
std::vector<std::string> Rows(const std::string& screen) {
    std::vector<std::string> rows;
    std::istringstream in(screen);
    // getline drops the line feed, so a blank row stays in the list as "" and the indexes still
    // match the rows on the screen.
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

// The index of the first row that starts with `text`, or -1.
int RowStarting(const std::vector<std::string>& rows, const std::string& text) {
    // rfind with position 0 can match only at the row's start, so leading blanks count: "
    // Password" and "Password" are different prefixes.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].rfind(text, 0) == 0) return static_cast<int>(i);
    return -1;
}

TEST(PasswordPrompt, TypedTextStaysHiddenAndTheTerminalIsHandedBack) {
    if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not available";
    Scratch dir;
    std::string out;
    const std::string tool = std::string(MORVANE_BIN_DIR) + "/morvane-sig";
    {
        // The inner block closes the stream, which flushes the file before the tool reads it.
        std::ofstream secrets(dir.path + "/secrets");
        secrets << "opensesame\npw\n";
    }
    const std::string secrets = dir.path + "/secrets";
    ASSERT_EQ(testsupport::run_program({tool, "-o", dir.path + "/MORVANE.SIG", "--access-password-file", secrets,
                                        "--password-file", secrets},
                                       &out),
              0)
        << out;

    testsupport::TmuxSession::Options options;
    // The relative names tty.before and tty.after in the command resolve here, where dir.read
    // looks for them.
    options.cwd = dir.path;
    // No agenda: once the password is right the run ends at the agenda check.
    testsupport::TmuxSession term(
        "stty -g > tty.before; " + std::string(MORVANE_BIN_DIR) + "/morvane; echo \"status $?\"; stty -g > tty.after",
        options);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.wait_for_text("Password required for MORVANE:", 15s)) << term.capture();

    ASSERT_TRUE(term.send_text("wrongword"));
    ASSERT_TRUE(term.send_keys({"Enter"}));
    ASSERT_TRUE(term.wait_for_text("(1) Incorrect, try again:", 15s)) << term.capture();
    std::vector<std::string> rows = Rows(term.capture());
    const int asked = RowStarting(rows, " Password required for MORVANE:");
    ASSERT_GE(asked, 0) << term.capture();
    // The prompt's own two line feeds, and no third one from the Enter.
    EXPECT_EQ(rows[static_cast<std::size_t>(asked)], " Password required for MORVANE:");
    EXPECT_EQ(rows[static_cast<std::size_t>(asked) + 1], "");
    // With the question on row 0, the blank row is 1 and the retry prompt 2; an echoed Enter would
    // push it to 3. A prompt that is not found gives -1 and fails as well.
    EXPECT_EQ(RowStarting(rows, "(1) Incorrect, try again:"), asked + 2) << term.capture();

    ASSERT_TRUE(term.send_text("opensesame"));
    ASSERT_TRUE(term.send_keys({"Enter"}));
    ASSERT_TRUE(term.wait_for_text("status 1", 15s)) << term.capture();
    const std::string screen = term.capture();
    EXPECT_NE(screen.find("Could not find AGENDA file: AGENDA.1"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("wrongword"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("opensesame"), std::string::npos) << screen;
    // The second stty runs after the status is printed, so tty.after is complete only once the
    // session has ended.
    ASSERT_TRUE(term.wait_exit(15s).has_value());
    // Without this check, two missing files would compare as equal.
    EXPECT_FALSE(dir.read("tty.before").empty());
    EXPECT_EQ(dir.read("tty.after"), dir.read("tty.before"));
}

TEST(PasswordPrompt, ATerminationSignalAtThePromptEndsAtOnceWithTheTerminalBack) {
    if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not available";
    Scratch dir;
    std::string out;
    {
        std::ofstream secrets(dir.path + "/secrets");
        secrets << "opensesame\npw\n";
    }
    const std::string secrets = dir.path + "/secrets";
    ASSERT_EQ(testsupport::run_program({std::string(MORVANE_BIN_DIR) + "/morvane-sig", "-o", dir.path + "/MORVANE.SIG",
                                        "--access-password-file", secrets, "--password-file", secrets},
                                       &out),
              0)
        << out;
    struct Case {
        const char* key;  // typed, or nullptr: the signal sent with kill
        int signo;
    };
    for (const Case& c : {Case{nullptr, SIGTERM}, Case{nullptr, SIGHUP}, Case{"C-c", SIGINT}}) {
        SCOPED_TRACE(c.signo);
        // The three cases share one directory; a tty.after left by the case before could otherwise
        // stand in for this one's.
        std::filesystem::remove(dir.path + "/tty.after");
        testsupport::TmuxSession::Options options;
        options.cwd = dir.path;
        // The no-op trap lets the outer shell outlive a Ctrl-C and still print the status; unlike
        // an ignored signal, a trapped one goes back to its default in the child. The inner sh
        // writes its own process number and then execs "$0", the path given after the script, so
        // morvane.pid names MORVANE itself.
        testsupport::TmuxSession term("trap : INT; stty -g > tty.before; sh -c 'echo $$ > morvane.pid; exec \"$0\"' " +
                                          std::string(MORVANE_BIN_DIR) +
                                          "/morvane; echo \"status $?\"; stty -g > tty.after",
                                      options);
        ASSERT_TRUE(term.started());
        ASSERT_TRUE(term.wait_for_text("Password required for MORVANE:", 15s)) << term.capture();
        ASSERT_TRUE(term.send_text("opens"));  // half typed, hidden
        const auto sent = std::chrono::steady_clock::now();
        if (c.key) ASSERT_TRUE(term.send_keys({c.key}));
        else ASSERT_EQ(::kill(std::stoi(dir.read("morvane.pid")), c.signo), 0);
        // The shell reports death by a signal as 128 plus its number: 143 for SIGTERM, 129 for
        // SIGHUP, 130 for SIGINT.
        ASSERT_TRUE(term.wait_for_text("status " + std::to_string(128 + c.signo), 15s)) << term.capture();
        // The wait above allows 15 seconds, so promptness needs this tighter limit of its own.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
        EXPECT_EQ(term.capture().find("opens"), std::string::npos) << term.capture();
        ASSERT_TRUE(term.wait_exit(15s).has_value());
        EXPECT_EQ(dir.read("tty.after"), dir.read("tty.before"));
    }
}

}  // namespace
