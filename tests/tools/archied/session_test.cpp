// The archie server's session and index on their own: client bytes in,
// server bytes out.
#include <gtest/gtest.h>

#include <string>

#include "tools/archied/index.h"
#include "tools/archied/session.h"

namespace {

// The names are chosen so that the ways of searching give different counts: pkz matches three
// files when case is ignored, PKZ one when it is not, and the full name pkz204g.exe is on two
// hosts.
const char kIndex[] =
    "# servers, then files\n"
    "server archie.one.test 192.0.2.1 First, Somewhere\n"
    "server archie.two.test 192.0.2.2 Second\n"
    "file ftp.a.test 192.0.2.10 /pub/msdos/zip pkz204g.exe 202574 1993-02-01\n"
    "file ftp.a.test 192.0.2.10 /pub/msdos/zip PKZ110.EXE 150000 1990-01-01\n"
    "file ftp.a.test 192.0.2.10 /pub/other lha213.exe 48640 1991-03-29\n"
    "file ftp.b.test 192.0.2.11 /mirror/zip pkz204g.exe 202574 1993-02-01\n";

archied::Index LoadIndex() {
    std::string error;
    auto index = archied::Index::parse(kIndex, error);
    EXPECT_TRUE(index) << error;
    // EXPECT_TRUE does not stop the function, so a failed parse must not be dereferenced; the test
    // goes on with an empty index and is already marked as failed.
    return index ? *index : archied::Index{};
}

// A session already logged in as "archie".
struct LoggedIn {
    // Declared before session on purpose: members are built in the order of declaration, and
    // session is built from index.
    archied::Index index = LoadIndex();
    archied::Session session{index, {}};
    LoggedIn() { session.feed("archie\r\n"); }
};

TEST(ArchieSession, GreetsAsksForTheLoginAndLetsInTheArchieUser) {
    archied::Index index = LoadIndex();
    archied::Session session(index, {"archie.test", false});
    EXPECT_TRUE(session.greeting().ends_with("\r\nlogin: "));
    EXPECT_NE(session.greeting().find("archie.test"), std::string::npos);
    // An empty line asks again, as a Unix login does; it costs no try.
    EXPECT_EQ(session.feed("\r\n"), "\r\nlogin: ");
    std::string out = session.feed("archie\r\n");
    // "erminal type" leaves out its first letter so that a capital or a small t will do.
    for (const char* text : {"erminal type", "character is", "has the value"})
        EXPECT_NE(out.find(text), std::string::npos) << text;
    EXPECT_TRUE(out.ends_with("archie> "));
    EXPECT_FALSE(session.closed());
}

TEST(ArchieSession, ThreeWrongNamesEndTheSessionAndTheDisabledSwitchRefusesArchie) {
    archied::Index index = LoadIndex();
    archied::Session wrong(index, {});
    // The reply is compared whole: a refused name brings the prompt again in the same answer. The
    // second wrong name still leaves the session open and the third closes it.
    EXPECT_EQ(wrong.feed("root\r\n"), "\r\nLogin incorrect\r\nlogin: ");
    wrong.feed("guest\r\n");
    EXPECT_FALSE(wrong.closed());
    wrong.feed("anonymous\r\n");
    EXPECT_TRUE(wrong.closed());

    archied::Session disabled(index, {"archie.test", true});
    std::string out = disabled.feed("archie\r\n");
    EXPECT_NE(out.find("is disabled"), std::string::npos) << out;
    EXPECT_TRUE(disabled.closed());
    // Once closed, a session answers further input with nothing, not even a prompt.
    EXPECT_EQ(disabled.feed("servers\r\n"), "");
}

// WILL 0x18 is answered with DONT 0x18 and DO 0x03 with WONT 0x03. The second WILL 0x18 and the
// WONT get no answer, since replying to a refusal or a repeat could set two ends answering each
// other without end.
TEST(ArchieSession, RefusesEveryTelnetOptionOnceAndSkipsSubnegotiations) {
    archied::Index index = LoadIndex();
    archied::Session session(index, {});
    // WILL TTYPE, DO SGA, a TTYPE subnegotiation, WILL TTYPE again, WONT ECHO.
    const char bytes[] = "\xff\xfb\x18\xff\xfd\x03\xff\xfa\x18\x00vt100\xff\xf0\xff\xfb\x18\xff\xfc\x01";
    // Built with its length because the subnegotiation holds a NUL, where a C string would end;
    // the 1 taken off is the literal's own terminator.
    std::string in(bytes, sizeof bytes - 1);
    EXPECT_EQ(session.feed(in), std::string("\xff\xfe\x18\xff\xfc\x03"));
    // Line ends of every kind, split anywhere.
    session.feed("arc");
    // The name arrives as "arc" and "hie" in two calls, so the session has to keep an unfinished
    // line between them. CR NUL is telnet's form of a bare carriage return, and the 5 counts that
    // NUL.
    EXPECT_TRUE(session.feed(std::string("hie\r\0", 5)).ends_with("archie> "));
    EXPECT_TRUE(session.feed("help\n").ends_with("archie> "));
}

TEST(ArchieSession, AnswersServersAndSearches) {
    LoggedIn s;
    std::string servers = s.session.feed("servers\r\n");
    EXPECT_NE(servers.find("archie.one.test"), std::string::npos);
    EXPECT_NE(servers.find("archie.two.test"), std::string::npos);

    struct Search {
        const char* command;
        int matches;  // FILE rows
        const char* first_host;
    };
    // The rows share one session and their order matters, as a set search row changes how the
    // later ones match. "prog pkz" finds 3 at first and 0 after "set search exact", because no
    // file has just that name; after "set search subcase", PKZ finds PKZ110.EXE alone.
    const Search searches[] = {
        {"prog pkz\r\n", 3, "ftp.a.test"},  // case-blind substring by default
        {"find lha\r\n", 1, "ftp.a.test"},    {"prog nothing\r\n", 0, nullptr},
        {"set search exact\r\n", 0, nullptr}, {"prog pkz204g.exe\r\n", 2, "ftp.a.test"},
        {"prog pkz\r\n", 0, nullptr},         {"set search subcase\r\n", 0, nullptr},
        {"prog PKZ\r\n", 1, "ftp.a.test"},
    };
    for (const Search& q : searches) {
        SCOPED_TRACE(q.command);
        std::string out = s.session.feed(q.command);
        int rows = 0;
        for (std::size_t at = out.find("FILE "); at != std::string::npos; at = out.find("FILE ", at + 1)) ++rows;
        EXPECT_EQ(rows, q.matches) << out;
        if (q.first_host) {
            EXPECT_NE(out.find(std::string("Host ") + q.first_host), std::string::npos) << out;
        }
        EXPECT_TRUE(out.ends_with("archie> "));
    }
    EXPECT_NE(s.session.feed("prog\r\n").find("Usage: prog"), std::string::npos);
    EXPECT_NE(s.session.feed("dance\r\n").find("is not a command"), std::string::npos);
    EXPECT_EQ(s.session.feed("quit\r\n"), "# Bye.\r\n");
    EXPECT_TRUE(s.session.closed());
}

TEST(ArchieSession, ALineLongerThanItsLimitIsCutAndBackspaceErases) {
    LoggedIn s;
    // The cut line is still carried out as a prog command: the answer is that of a search without
    // a match, not an error.
    std::string out = s.session.feed("prog " + std::string(2000, 'x') + "\r\n");
    EXPECT_NE(out.find("No matches"), std::string::npos);
    // The 0x7F takes back the X, so the command becomes "prog lha". The literal is split there
    // because a is a hex digit and would be read as part of the escape.
    EXPECT_NE(s.session
                  .feed("prog lhX\x7f"
                        "a\r\n")
                  .find("lha213.exe"),
              std::string::npos);
}

TEST(ArchieIndex, BadLinesAreRefusedWithTheirNumber) {
    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {
        {"server only-a-name\n", "index line 1: a server wants NAME ADDRESS WHERE"},
        {"# fine\nfile h a /d n\n", "index line 2: a file wants HOST ADDRESS DIRECTORY NAME SIZE DATE"},
        {"file h a /d n 12x 1993-01-01\n", "index line 1: bad size 12x"},
        {"file h a /d n 12 1993/01/01\n", "index line 1: bad date 1993/01/01"},
        {"mirror x\n", "index line 1: unknown kind mirror"},
    };
    for (const Bad& b : bad) {
        std::string error;
        EXPECT_FALSE(archied::Index::parse(b.text, error));
        EXPECT_EQ(error, b.error);
    }
    std::string error;
    // A file that cannot be opened is reported through the same error string, with its path in
    // place of a line number.
    EXPECT_FALSE(archied::Index::load("/nonexistent/index", error));
    EXPECT_EQ(error, "cannot read the index /nonexistent/index");
}

}  // namespace
