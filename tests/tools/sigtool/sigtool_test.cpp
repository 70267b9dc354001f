// morvane-sig's passwords: from the prompt, a descriptor or a file, never
// from the arguments; and the terminal given back however the hidden
// prompt ends (typed, Ctrl-C, Ctrl-\, SIGTERM, SIGHUP), seen in tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "morvane/core/sigrecord.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TmuxSession;

// Runs the morvane-sig program as a user would and judges it by its exit status, its messages and
// the MORVANE.SIG it leaves. SigToolTest gives each test a scratch directory of password files,
// runs shell lines there and decodes the record. SigToolInTmux builds on it for the prompts that
// need a real terminal, and compares the terminal settings saved before and after the tool. A run
// that is refused or interrupted must leave no record, so those tests also check that the file is
// absent.
const std::string kTool = std::string(MORVANE_BIN_DIR) + "/morvane-sig";

// A file that cannot be opened reads as an empty string, so callers check the size or emptiness
// before they trust a comparison.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch directory with a few password files, removed afterwards.
class SigToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/sigtool-XXXXXX";
        // mkdtemp writes the final name over the X's, hence the writable array. On failure the
        // ASSERT leaves SetUp with dir_ still empty, which TearDown relies on.
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        Write("access.txt", "opensesame\n");
        Write("account.txt", "acct\n");
        // The third line is one that no run should take: two passwords are read, one line each.
        Write("both.txt", "first\nsecond\nthird\n");
        Write("crlf.txt", "dosline\r\n");
        Write("noeol.txt", "lastline");
        Write("empty.txt", "");
    }
    void TearDown() override {
        // googletest calls TearDown even when SetUp failed or skipped the test; dir_ is then empty
        // and there is nothing to remove.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // Runs a shell line in the directory; standard error joins the output.
    int Run(const std::string& line, std::string* out) {
        // The directory is passed as $0 and expanded inside quotes, so its name needs no escaping.
        // `line` is pasted in as shell text, which lets a case carry its own redirections; the
        // closing 2>&1 applies to the last command of the line.
        return testsupport::run_program({"sh", "-c", "cd \"$0\" && " + line + " 2>&1", dir_.string()}, out);
    }
    // The two passwords the record holds, unscrambled.
    std::pair<std::string, std::string> Passwords() {
        const std::string raw = ReadFile(dir_ / "MORVANE.SIG");
        EXPECT_EQ(raw.size(), sigfile::kRecordSize);
        // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a
        // value. Without this return, a short or missing record would be read past its end.
        if (raw.size() != sigfile::kRecordSize) return {};
        const auto* rec = reinterpret_cast<const unsigned char*>(raw.data());
        char access[sigfile::kAccess.size], account[sigfile::kPassword.size];
        sigfile::get_text(rec, sigfile::kAccess, access);
        sigfile::get_text(rec, sigfile::kPassword, account);
        // scramble changes the buffer in place, so it works on the copies get_text made and must
        // come after them.
        sigfile::scramble(access, sigfile::kDefaultKey);
        sigfile::scramble(account, sigfile::kDefaultKey);
        return {access, account};
    }
    fs::path dir_;
};

TEST_F(SigToolTest, PasswordsComeFromADescriptorAFileOrAPipedPrompt) {
    struct Case {
        const char* title;
        std::string options;  // after the tool's path; may redirect
        const char* access;
        const char* account;
    };
    // Where both passwords name one source, they share its reading position and the access
    // password comes first: from both.txt it takes "first" and the account takes "second". A piped
    // prompt also reads each password once, without the repeat a terminal user is asked for.
    const Case cases[] = {
        {"files", "--access-password-file access.txt --password-file account.txt", "opensesame", "acct"},
        {"descriptors", "--access-password-fd 3 --password-fd 4 3<access.txt 4<account.txt", "opensesame", "acct"},
        {"one file for both: its first two lines", "--access-password-file both.txt --password-file both.txt", "first",
         "second"},
        {"one descriptor for both", "--access-password-fd 0 --password-fd 0 <both.txt", "first", "second"},
        {"a pipe to the prompt", "<both.txt", "first", "second"},
        {"a pipe for one, the prompt for the other", "--password-file account.txt <access.txt", "opensesame", "acct"},
        {"a DOS line end and a last line without one", "--access-password-file crlf.txt --password-file noeol.txt",
         "dosline", "lastline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Without this, a run that wrote nothing could pass on the record of the row before.
        fs::remove(dir_ / "MORVANE.SIG");
        std::string out;
        ASSERT_EQ(Run("'" + kTool + "' " + c.options, &out), 0) << out;
        const auto [access, account] = Passwords();
        EXPECT_EQ(access, c.access);
        EXPECT_EQ(account, c.account);
    }
}

TEST_F(SigToolTest, PasswordsInTheArgumentsAndUnusableSourcesAreRefused) {
    struct Case {
        const char* title;
        std::string options;
        const char* says;  // a piece of the message
    };
    const Case cases[] = {
        {"account password as an argument", "--password s3cr3t --access-password-fd 0 <access.txt", "--password-fd"},
        {"access password as an argument", "--access-password s3cr3t <account.txt", "--access-password-file"},
        {"a descriptor that is not open", "--access-password-fd 97 <account.txt", "no open descriptor 97"},
        {"a missing file", "--access-password-file nosuch.txt <account.txt", "nosuch.txt"},
        {"a directory", "--access-password-file . <account.txt", "is not a file"},
        {"an empty file", "--access-password-file empty.txt <account.txt", "no access password in empty.txt"},
        {"a file that runs out", "--access-password-file noeol.txt --password-file noeol.txt",
         "no account password in noeol.txt"},
        {"nothing piped to the prompt", "</dev/null", "no password given"},
        // Reads that fail (a directory read gives EISDIR) give no record
        // with what little came before them.
        {"a descriptor whose read fails", "--access-password-fd 3 3<. <account.txt", "cannot read the access password"},
        {"settings whose read fails", "--from-cfg . --access-password-file access.txt --password-file account.txt",
         "cannot read ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::string out;
        // Status 2 is the tool's refusal; it differs from the shell's 127 for a command not found
        // and from 128 and up for a death by signal.
        EXPECT_EQ(Run("'" + kTool + "' " + c.options, &out), 2) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << out;  // never echoed back
        // Nothing removes the record between rows, so one written by any row would fail this check
        // in the later ones too.
        EXPECT_FALSE(fs::exists(dir_ / "MORVANE.SIG"));
    }
}

TEST_F(SigToolTest, AValueItsFieldCannotHoldIsRefusedWithTheSettingAndItsRoom) {
    // The value before PHONE NUMBER is 31 characters long, 12 more than the field's room of 19.
    Write("long.cfg", "shell.provider.example.net:2323 PHONE NUMBER\n");
    // Twenty characters without the line feed: one too many for the account password's 19, and
    // well over the access password's 13.
    Write("long-account.txt", "twenty-characters-xy\n");
    struct Case {
        const char* title;
        std::string options;
        const char* says;
    };
    // Each row has just one value that is too long and takes the others from files that fit, so
    // the message can only be about that value.
    const Case cases[] = {
        {"a password from its file", "--access-password-file access.txt --password-file long-account.txt",
         "the account password (PASSWORD) does not fit MORVANE.SIG: 20 characters, room for 19"},
        {"a phone number from the cfg",
         "--from-cfg long.cfg --access-password-file access.txt --password-file account.txt",
         "the phone number (PHONE NUMBER, --phone) does not fit MORVANE.SIG: 31 characters, room for 19"},
        {"a user name option", "--user firstname.lastname-of-account <both.txt",
         "the user name (USER NAME, --user) does not fit MORVANE.SIG: 29 characters, room for 19"},
        {"an access password", "--password-file account.txt <long-account.txt",
         "the access password does not fit MORVANE.SIG: 20 characters, room for 13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::string out;
        EXPECT_EQ(Run("'" + kTool + "' " + c.options, &out), 2) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(dir_ / "MORVANE.SIG"));
    }
}

// The tool in a real terminal, its terminal settings saved around it.
class SigToolInTmux : public SigToolTest {
protected:
    void SetUp() override {
        // The skip returns before the base SetUp, so no directory is made when tmux is absent.
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
        SigToolTest::SetUp();
    }
    std::unique_ptr<TmuxSession> Start() {
        TmuxSession::Options o;
        o.cwd = dir_.string();
        // The signal test calls Start several times in one directory; an old stty.after would let
        // a later round pass without its own.
        fs::remove(dir_ / "stty.after");
        auto t = std::make_unique<TmuxSession>(
            "trap : INT QUIT; echo; ulimit -c 0; stty -g > stty.before; "
            "sh -c 'echo $$ > tool.pid; exec \"$0\"' '" +
                kTool + "'; st=$?; stty -g > stty.after; echo \"EXIT=$st\"; exit $st",
            o);
        EXPECT_TRUE(t->started());
        return t;
    }
    // Call this only after wait_exit: stty.after is written once the tool has ended. The check
    // that `before` is not empty keeps two missing files from counting as equal.
    void ExpectTerminalRestored() {
        const std::string before = ReadFile(dir_ / "stty.before");
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(ReadFile(dir_ / "stty.after"), before);
    }
};

TEST_F(SigToolInTmux, TypedPasswordsStayHiddenAndTheFileIsWritten) {
    auto t = Start();
    ASSERT_TRUE(t->wait_for_text("Access password for MORVANE:", 15s)) << t->capture();
    // Each pass answers the prompt already on the screen and waits for the next one. Two passwords
    // typed twice make four answers; the fourth has no prompt after it and so stands outside the
    // loop.
    for (const char* prompt :
         {"Again, Access password for MORVANE:", "Shell account password:", "Again, Shell account password:"}) {
        ASSERT_TRUE(t->send_text("hush"));
        ASSERT_TRUE(t->send_keys({"Enter"}));
        ASSERT_TRUE(t->wait_for_text(prompt, 15s)) << t->capture();
    }
    ASSERT_TRUE(t->send_text("hush"));
    ASSERT_TRUE(t->send_keys({"Enter"}));
    EXPECT_EQ(t->wait_exit(15s), 0) << t->capture();
    EXPECT_EQ(t->capture().find("hush"), std::string::npos) << t->capture();
    EXPECT_EQ(Passwords(), std::make_pair(std::string("hush"), std::string("hush")));
    ExpectTerminalRestored();
}

TEST_F(SigToolInTmux, EverySignalAtTheHiddenPromptGivesTheTerminalBack) {
    struct Case {
        const char* title;
        const char* key;  // typed, or nullptr: `signo` sent with kill
        int signo;
    };
    const Case cases[] = {
        {"Ctrl-C", "C-c", SIGINT},
        {"Ctrl-\\", "C-\\", SIGQUIT},
        {"SIGTERM", nullptr, SIGTERM},
        {"SIGHUP", nullptr, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        auto t = Start();
        ASSERT_TRUE(t->wait_for_text("Access password for MORVANE:", 15s)) << t->capture();
        ASSERT_TRUE(t->send_text("half"));  // half a password, hidden
        if (c.key) {
            // The key goes through the terminal, which signals the whole foreground group, the
            // outer shell included; kill below reaches the tool alone.
            ASSERT_TRUE(t->send_keys({c.key}));
        } else {
            const pid_t pid = std::stoi(ReadFile(dir_ / "tool.pid"));
            ASSERT_EQ(::kill(pid, c.signo), 0);
        }
        // A shell reports a child ended by signal n as 128 + n, and the outer shell exits with
        // that status: 130 for SIGINT, 131 for SIGQUIT, 143 for SIGTERM, 129 for SIGHUP.
        EXPECT_EQ(t->wait_exit(15s), 128 + c.signo) << t->capture();
        EXPECT_EQ(t->capture().find("half"), std::string::npos) << t->capture();
        EXPECT_FALSE(fs::exists(dir_ / "MORVANE.SIG"));
        ExpectTerminalRestored();
    }
}

}  // namespace
