// Which names a sender may have dsz write, compared the DOS way.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/dsz/file_rules.h"

namespace {

using dsz::FileRules;

// Each row holds a fragment of the expected reason, so the table also settles which reason wins
// when several could apply: " . " counts as empty rather than hidden, and a drive letter with a
// backslash counts as a path. The split literals keep \x9b from taking the 2 after it as another
// hex digit.
TEST(FileRules, NamesThatLeaveHideOrTakeTheProgramsOwnAreRefused) {
    FileRules rules;
    rules.never = {"MYJOB.TXT"};
    struct Case {
        std::string name;
        const char* refusal;  // a part of the reason; "" for a name let through
    } cases[] = {
        {"archive.zip", ""},
        {"READ ME.TXT", ""},
        {"\xc3\xa9t\xc3\xa9.zip", ""},  // UTF-8 letters
        {"caf\xe9.txt", ""},            // a Latin-1 letter
        {"a..b", ""},
        {"", "an empty file name"},
        {"...", "a hidden file name"},
        {" . ", "an empty file name"},
        {std::string(256, 'n'), "too long"},
        {"/etc/passwd", "an absolute path"},
        {"..", "out of the download directory"},
        {"../x", "out of the download directory"},
        {"a/../../x", "out of the download directory"},
        {"..\\x", "out of the download directory"},
        {"sub/x", "a path into a subdirectory"},
        {"C:\\AUTOEXEC.BAT", "a path into a subdirectory"},
        {".profile", "a hidden file name"},
        {"MORVANE.SIG", "own files"},
        {"morvane.sig", "own files"},
        {"Morvane.Sig.", "own files"},
        {"MORVANE.SIG  ", "own files"},
        {"DEBUG.ME", "own files"},
        {"agenda.1", "own files"},
        {"MORVANE.CFG", "own files"},
        {"MORVANE.LOG", "own files"},
        {"ERROR.LOG", "own files"},
        {"NEWFILES.1", "own files"},
        {"newfiles.$12", "own files"},
        {"NEWFILES", ""},
        {"AABBCC.DD", "own files"},
        {"FINGER.CFG", "own files"},
        {"myjob.txt", "own files"},
        {"line\nbreak", "a control character"},
        {"cr\rhere", "a control character"},
        {"title\x1b]0;x\x07", "a control character"},
        {"csi\x9b"
         "2J",
         "a control character"},
        {"csi\xc2\x9b"
         "2J",
         "a control character"},
        {"del\x7f", "a control character"},
        {"tab\there", "a control character"},
    };
    for (const Case& c : cases) {
        std::string why = rules.refusal(c.name);
        // The let-through rows need a test of their own: find("") succeeds on any string, so a
        // refused name would otherwise pass as accepted.
        if (*c.refusal == '\0') EXPECT_EQ(why, "") << dsz::shown(c.name);
        else EXPECT_NE(why.find(c.refusal), std::string::npos) << dsz::shown(c.name) << ": " << why;
    }
    EXPECT_NE(rules.refusal("x", /*ended=*/false), "") << "a name without its end is refused";
}

TEST(FileRules, OnlyTheFileAskedForIsLetThroughWhenOneIs) {
    FileRules rules;
    rules.only = "Tool.ZIP";
    EXPECT_EQ(rules.refusal("tool.zip"), "");
    // Case and a trailing dot do not make another name, but an added ".0" does, as the next check
    // shows.
    EXPECT_EQ(rules.refusal("TOOL.ZIP."), "");
    EXPECT_NE(rules.refusal("tool.zip.0").find("not the file asked for (Tool.ZIP)"), std::string::npos);
    EXPECT_NE(rules.refusal("MORVANE.SIG"), "");
    // Asking for one of the protected names must not unlock it.
    rules.only = "MORVANE.SIG";
    EXPECT_NE(rules.refusal("MORVANE.SIG").find("own files"), std::string::npos) << "own files stay refused";
}

TEST(FileRules, RulesComeFromTheEnvironment) {
    ::setenv("DSZ_ONLY_FILE", "intnet.qwk", 1);
    ::setenv("DSZ_NEVER_WRITE", "MYJOB.1//CAPTURE.TXT/", 1);
    // The values are checked after the variables are unset, so the rules must own their strings.
    // The unsetting also lets the second call below see an empty environment.
    FileRules rules = FileRules::from_environment();
    ::unsetenv("DSZ_ONLY_FILE");
    ::unsetenv("DSZ_NEVER_WRITE");
    EXPECT_EQ(rules.only, "intnet.qwk");
    // The doubled slash and the one at the end yield empty parts, which must be dropped and not
    // become names.
    EXPECT_EQ(rules.never, (std::vector<std::string>{"MYJOB.1", "CAPTURE.TXT"}));
    EXPECT_TRUE(rules.protects("capture.txt"));
    EXPECT_FALSE(rules.protects("intnet.qwk"));
    FileRules none = FileRules::from_environment();
    EXPECT_EQ(none.only, "");
    EXPECT_TRUE(none.never.empty());
}

TEST(FileRules, NamesAreShownWithTheirControlsInert) {
    // The backslash is escaped too, so a name that spells out \x1B in plain characters cannot be
    // taken for one that held the control byte.
    EXPECT_EQ(dsz::shown("a\x1b[2J\nb\\c\xff"), "a\\x1B[2J\\x0Ab\\x5Cc\\xFF");
}

}  // namespace
