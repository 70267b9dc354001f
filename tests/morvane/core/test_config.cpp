// MORVANE.CFG lines, the MORVANE.SIG record and its scramble, the choice
// between the two files, and the auxiliary .CFG lookup.
#include <climits>
#include <sys/stat.h>

#include "morvane/core/sigrecord.h"
#include "support/morvane/fixture.h"

namespace {

using coretest::CoreTest;
using coretest::ExitCalled;
using coretest::ReadFile;
using coretest::WriteFile;

struct CfgCase {
    const char* title;
    const char* line;
    char* setting;  // the text setting looked at
    const char* want;
};

TEST_F(CoreTest, ConfigLinesTakeTheirValueFromTheLineStart) {
    const CfgCase cases[] = {
        {"value first, key after", "ATZ      MODEM INIT\n", InitString, "ATZ"},
        {"key first gives the key's own first word", "MODEM INIT ATZ\n", InitString, "MODEM"},
        {"keys in lower case match", "ATZ modem init\n", InitString, "ATZ"},
        {"the key written in full", "me@host.org   FULL ADDRESS\n", FullUserName, "me@host.org"},
        {"phone number", "5551234 PHONE NUMBER\n", CarrierPhone, "5551234"},
        {"user name", "guest USER NAME\n", UserId, "guest"},
        {"location", "Bonn LOCATION\n", UserLoc, "Bonn"},
        {"password keeps its case", "SeCreT password\n", Password, "SeCreT"},
        {"custom zmodem keeps blanks up to =", "dsz port 2 rz =CUSTOM ZMODEM\n", CustomZmodem, "dsz port 2 rz "},
        {"a line without a blank gives all of it, line end too", "PASSWORD\n", Password, "PASSWORD\n"},
        {"a long modem string is taken whole", "ATZ0123456789012345678901234567890123456 MODEM INIT\n", InitString,
         "ATZ0123456789012345678901234567890123456"},
        {"a 17-character password is taken whole", "Correct-Horse-17c PASSWORD\n", Password, "Correct-Horse-17c"},
        {"a host:port to dial is taken whole", "shell.provider.example.net:2323 PHONE NUMBER\n", CarrierPhone,
         "shell.provider.example.net:2323"},
        {"a long user name", "firstname.lastname-of-account USER NAME\n", UserId, "firstname.lastname-of-account"},
        {"a semicolon anywhere makes a comment", "AT;Z MODEM INIT\n", InitString, ""},
    };
    for (const CfgCase& c : cases) {
        SCOPED_TRACE(c.title);
        coretest::ResetProgram();
        EXPECT_EQ(ApplyConfigLine(c.line), 0);
        EXPECT_STREQ(c.setting, c.want);
    }
}

TEST_F(CoreTest, EveryTextSettingTakesAWholeLineValue) {
    // The longest value a line can give before its key: all of the line's
    // 119 characters but the blank and the key.
    const std::string value(119, 'v');
    const struct {
        const char* key;
        char* setting;
    } keys[] = {{"FULL ADDRESS", FullUserName},
                {"MODEM INIT", InitString},
                {"USER NAME", UserId},
                {"LOCATION", UserLoc},
                {"PASSWORD", Password},
                {"PHONE NUMBER", CarrierPhone},
                {"DOWNLOAD DIR", CfgDownloadDir},
                {"CUSTOM ZMODEM", CustomZmodem}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        coretest::ResetProgram();
        const char* stop = k.setting == CustomZmodem ? "=" : " ";  // its value may hold blanks
        const std::string line = value.substr(0, 118 - std::strlen(k.key)) + stop + k.key;
        ASSERT_EQ(line.size(), 119u);
        ASSERT_EQ(ApplyConfigLine(line.c_str()), 0);
        EXPECT_EQ(std::string(k.setting), value.substr(0, 118 - std::strlen(k.key)));
    }
}

// The search does not stop at the first key it finds: three keys in one line all take the same
// first word. FULL ADDRESS is not named, so its setting must stay empty.
TEST_F(CoreTest, OneLineMaySetEverySettingItNames) {
    EXPECT_EQ(ApplyConfigLine("same USER NAME PASSWORD LOCATION\n"), 0);
    EXPECT_STREQ(UserId, "same");
    EXPECT_STREQ(Password, "same");
    EXPECT_STREQ(UserLoc, "same");
    EXPECT_STREQ(FullUserName, "");
}

TEST_F(CoreTest, NumbersAndTheDownloadDirectory) {
    struct NumCase {
        const char* line;
        int timeout, retries, result;
    };
    const NumCase cases[] = {
        {"45 TIME OUT\n", 45, 20, 0},
        {"abc TIME OUT\n", 0, 20, 0},
        {"0 TIME OUT\n", 0, 20, 0},
        {"1 MAX RETRIES\n", 30, 1, 0},
        {"100 MAX RETRIE\n", 30, 100, 0},
        {"0 MAX RETRIE\n", 30, 0, -1},
        {"101 MAX RETRIES\n", 30, 101, -1},
        // Only leading digits count: a blank, a sign or a letter first gives 0.
        {" 45 TIME OUT\n", 0, 20, 0},
        {"+45 TIME OUT\n", 0, 20, 0},
        {"-5 MAX RETRIE\n", 30, 0, -1},
        // A number too large for an int is held at the largest one.
        {"99999999999999999999 TIME OUT\n", INT_MAX, 20, 0},
        {"4294967297 MAX RETRIES\n", 30, INT_MAX, -1},
    };
    for (const NumCase& c : cases) {
        SCOPED_TRACE(c.line);
        coretest::ResetProgram();
        EXPECT_EQ(ApplyConfigLine(c.line), c.result);
        EXPECT_EQ(szTIMEOUT, c.timeout);
        EXPECT_EQ(MaxRetries, c.retries);
    }
    for (const char* path : {"C:\\DL", "/home/someone/Downloads/morvane/incoming/today"}) {
        SCOPED_TRACE(path);
        coretest::ResetProgram();
        ApplyConfigLine((std::string(path) + " DOWNLOAD DIR\n").c_str());
        ASSERT_NE(DownloadDir, nullptr);
        EXPECT_STREQ(DownloadDir, path);  // a path is never cut short
    }
}

TEST_F(CoreTest, TheCfgFileIsReadAsADosTextFile) {
    WriteFile("MORVANE.CFG",
              // A line end of carriage return and line feed reads as a line feed.
              "PASSWORD\r\n"
              "guest USER NAME\r\n"
              // A comment whose ";" lies in the dropped rest of a long line.
              "ATZ MODEM INIT" +
                  std::string(120, ' ') +
                  "; the old modem\r\n"
                  "5551234 PHONE NUMBER\r\n"
                  // Ctrl-Z ends the file.
                  "\x1a"
                  "999 PHONE NUMBER\r\n");
    ReadSettings();
    EXPECT_STREQ(Password, "PASSWORD\n");
    EXPECT_STREQ(UserId, "guest");
    EXPECT_STREQ(InitString, "");
    EXPECT_STREQ(CarrierPhone, "5551234");
}

TEST_F(CoreTest, TheCfgFileAppliesItsLastLineWithoutLineEndAndDropsOverlongTails) {
    // The tail of the over-long first line must not act as a line of its own.
    WriteFile("MORVANE.CFG", std::string(119, 'X') + "ZZ MODEM INIT\n" +
                                 "; a comment 999 PHONE NUMBER\n"
                                 "60 TIME OUT\n"
                                 "5551234 PHONE NUMBER");
    Speed = 2;
    ReadSettings();
    EXPECT_STREQ(InitString, "");
    EXPECT_STREQ(CarrierPhone, "5551234");
    EXPECT_EQ(szTIMEOUT, 60);
    EXPECT_EQ(Speed, 2);  // the file's time-out leaves the speed label alone
}

TEST_F(CoreTest, AnInvalidRetryCountInTheCfgEndsTheRunBeforeTheLinesAfterIt) {
    // The bad count comes first so that an empty CarrierPhone shows that the second line was never
    // applied.
    WriteFile("MORVANE.CFG", "0 MAX RETRIES\n5551234 PHONE NUMBER\n");
    try {
        ReadSettings();
        FAIL() << "the run went on";
    } catch (const ExitCalled& e) {
        // A refused setting ends with status 0 and leaves its reason in ErrorMessage; a run
        // without either settings file ends with 1.
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_STREQ(ErrorMessage, "Specified an invalid number for maximum retries!");
    EXPECT_STREQ(CarrierPhone, "");
}

TEST_F(CoreTest, NoSettingsFileAtAllEndsWithStatusOne) {
    try {
        ReadSettings();
        FAIL() << "the run went on";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.status, 1);
    }
}

// A record with the given retry count and texts, as the tool writes it.
std::string SigBytes(std::int16_t retries, const char* access = "open", const char* pass = "pw") {
    // The record starts zeroed, so bytes the texts do not fill are zero in the file as well.
    // strcpy does not check lengths: callers must pass passwords that fit their fields with the
    // terminator.
    test rec{};
    std::strcpy(rec.accesspassword, access);
    std::strcpy(rec.password, pass);
    std::strcpy(rec.fulladdress, "me@host.org");
    std::strcpy(rec.modeminit, "ATZ");
    std::strcpy(rec.username, "guest");
    std::strcpy(rec.location, "Bonn");
    std::strcpy(rec.phone, "5551234");
    std::strcpy(rec.downloaddir, "/tmp/dl");
    std::strcpy(rec.CustomZ, "rz -y");
    rec.timeout = 45;
    rec.maxretries = retries;
    // Just the two passwords are scrambled; the other texts go into the file as they are. This
    // must happen before encode, which turns the record into the bytes returned.
    ENCRYPT(rec.accesspassword);
    ENCRYPT(rec.password);
    unsigned char bytes[sigfile::kRecordSize];
    sigfile::encode(rec, bytes);
    // The length is given because the record is full of zero bytes, and a string built from the
    // pointer alone would end at the first.
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

TEST_F(CoreTest, TheSigFileWinsOverTheCfgAndFillsEverySetting) {
    WriteFile("MORVANE.CFG", "999 PHONE NUMBER\n");
    WriteFile("MORVANE.SIG", SigBytes(7));
    ReadSettings();
    EXPECT_STREQ(CarrierPhone, "5551234");
    EXPECT_STREQ(user.accesspassword, "open");
    EXPECT_STREQ(Password, "pw");
    EXPECT_STREQ(FullUserName, "me@host.org");
    EXPECT_STREQ(InitString, "ATZ");
    EXPECT_STREQ(UserId, "guest");
    EXPECT_STREQ(UserLoc, "Bonn");
    EXPECT_STREQ(CustomZmodem, "rz -y");
    // The addresses are compared, not the texts: after a .SIG is read, DownloadDir points into the
    // global user record, so a change to that field changes the setting.
    EXPECT_EQ(DownloadDir, user.downloaddir);
    EXPECT_STREQ(DownloadDir, "/tmp/dl");
    EXPECT_EQ(szTIMEOUT, 45);
    EXPECT_EQ(MaxRetries, 7);
}

TEST_F(CoreTest, SigRetryCountsOutsideOneToFiveHundredAreRefused) {
    struct RetryCase {
        std::int16_t retries;
        bool refused;
    };
    for (RetryCase c :
         {RetryCase{0, true}, RetryCase{1, false}, RetryCase{500, false}, RetryCase{501, true}, RetryCase{-3, true}}) {
        SCOPED_TRACE(c.retries);
        coretest::ResetProgram();
        WriteFile("MORVANE.SIG", SigBytes(c.retries));
        bool ended = false;
        try {
            ReadSettings();
        } catch (const ExitCalled& e) {
            ended = true;
            EXPECT_EQ(e.status, 0);
        }
        EXPECT_EQ(ended, c.refused);
        if (c.refused) {
            EXPECT_STREQ(ErrorMessage, "Maximum retries must be in range 1-500");
        }
    }
}

TEST_F(CoreTest, ABadSigFileIsRefusedOrHeldWithinItsFields) {
    WriteFile("MORVANE.SIG", SigBytes(5).substr(0, 217));  // one byte short
    EXPECT_THROW(ReadSettings(), ExitCalled);
    // Garbage without a single terminator: every text stays inside its field.
    coretest::ResetProgram();
    WriteFile("MORVANE.SIG", std::string(218, 'A'));
    EXPECT_THROW(ReadSettings(), ExitCalled);  // 0x4141 retries is out of range
    EXPECT_EQ(std::strlen(UserId), 19u);
    EXPECT_EQ(std::strlen(CarrierPhone), 19u);
    EXPECT_EQ(std::strlen(Password), 19u);  // the whole field
    EXPECT_EQ(std::strlen(CustomZmodem), 39u);
    EXPECT_EQ(std::strlen(user.downloaddir), 29u);
}

TEST_F(CoreTest, TheScrambleUndoesItselfAndStopsAtTheFirstByteThatBecomesZero) {
    const unsigned key = sigfile::scramble_key();
    char text[] = "Pass word9";
    ENCRYPT(text);
    EXPECT_EQ(static_cast<unsigned char>(text[0]), ('P' ^ key));
    ENCRYPT(text);
    // XOR with the same key twice gives the old byte back, provided no character of the text
    // equals the key.
    EXPECT_STREQ(text, "Pass word9");
    // The third byte is the key itself, and key XOR key is 0, which leaves "ab" as the text.
    char with_key[] = {'a', 'b', static_cast<char>(key), 'c', '\0'};
    ENCRYPT(with_key);
    EXPECT_EQ(std::strlen(with_key), 2u);  // the key's own character ended the text
}

TEST_F(CoreTest, TheScrambleConstantComesFromTheEnvironmentWhenValid) {
    struct KeyCase {
        const char* value;
        unsigned key;
        bool valid;
    };
    const KeyCase cases[] = {{"66", 66, true},
                             {"0x42", 0x42, true},
                             {"255", 255, true},
                             {"0", sigfile::kDefaultKey, false},
                             {"256", sigfile::kDefaultKey, false},
                             {"7x", sigfile::kDefaultKey, false}};
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv("MORVANE_SIG_KEY", c.value, 1);
        bool valid = false;
        EXPECT_EQ(sigfile::scramble_key(&valid), c.key);
        EXPECT_EQ(valid, c.valid);
    }
    ::unsetenv("MORVANE_SIG_KEY");
    EXPECT_EQ(sigfile::scramble_key(), sigfile::kDefaultKey);
}

TEST_F(CoreTest, TheToolWritesAnOwnerOnlyRecordThatMorvaneReadsBack) {
    WriteFile("SETTINGS.CFG",
              "me@host.org FULL ADDRESS\nATZ MODEM INIT\nguest USER NAME\n"
              "acct PASSWORD\n5551234 PHONE NUMBER\n90 TIME OUT\n");
    for (const char* key : {"", "66"}) {
        SCOPED_TRACE(key);
        std::vector<std::string> env;
        if (*key) env.push_back(std::string("MORVANE_SIG_KEY=") + key);
        auto r = coretest::RunProgram(
            "morvane-sig", {"--from-cfg", "SETTINGS.CFG", "--max-retries", "321", "--download-dir", "/srv/dl"},
            dir.path(), env, "letmein\n");
        ASSERT_EQ(r.status, 0) << r.out;
        struct stat st {};
        ASSERT_EQ(::stat("MORVANE.SIG", &st), 0);
        EXPECT_EQ(st.st_size, 218);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string raw = ReadFile("MORVANE.SIG");
        unsigned k = *key ? 66 : sigfile::kDefaultKey;
        EXPECT_EQ(static_cast<unsigned char>(raw[0]), 'l' ^ k);
        EXPECT_EQ(raw[7], '\0');
        EXPECT_EQ(raw.substr(34, 12), std::string("me@host.org\0", 12));
        EXPECT_EQ(static_cast<unsigned char>(raw[214]), 90);
        EXPECT_EQ(static_cast<unsigned char>(raw[216]), 321 & 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(raw[217]), 321 >> 8);

        coretest::ResetProgram();
        if (*key) ::setenv("MORVANE_SIG_KEY", key, 1);
        ReadSettings();
        ::unsetenv("MORVANE_SIG_KEY");
        EXPECT_STREQ(user.accesspassword, "letmein");
        EXPECT_STREQ(Password, "acct");
        EXPECT_STREQ(UserId, "guest");
        EXPECT_STREQ(CarrierPhone, "5551234");
        EXPECT_STREQ(DownloadDir, "/srv/dl");
        EXPECT_EQ(szTIMEOUT, 90);
        EXPECT_EQ(MaxRetries, 321);
    }
}

TEST_F(CoreTest, TheToolRefusesWhatTheRecordCannotHold) {
    struct ToolCase {
        const char* title;
        std::vector<std::string> args;
        std::string passwords;  // piped: the access password, then the account's
    };
    const ToolCase cases[] = {
        {"access password too long", {}, "fourteenchars!\nx\n"},
        {"account password too long", {}, "a\ntwenty-characters-xy\n"},
        {"phone too long", {"--phone", "01234567890123456789"}, "a\nx\n"},
        {"phone too long in the cfg", {"--from-cfg", "LONG.CFG"}, "a\nx\n"},
        {"retries out of range", {"--max-retries", "501"}, "a\nx\n"},
        {"no access password", {}, "\nx\n"},
    };
    WriteFile("LONG.CFG", "shell.provider.example.net:2323 PHONE NUMBER\n");
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.title);
        auto r = coretest::RunProgram("morvane-sig", c.args, dir.path(), {}, c.passwords);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(std::filesystem::exists("MORVANE.SIG"));
    }
    // Nineteen characters fit, and MORVANE reads all of them back.
    auto r = coretest::RunProgram("morvane-sig", {}, dir.path(), {}, "a\nnineteen-characters\n");
    ASSERT_EQ(r.status, 0) << r.out;
    ReadSettings();
    EXPECT_STREQ(Password, "nineteen-characters");
}

TEST_F(CoreTest, AuxiliaryCfgLookupIsCaseSensitiveAndTakesTheFirstMatch) {
    EXPECT_EQ(CheckIni("FINGER.CFG", "filename"), 0);
    WriteFile("FINGER.CFG", "OTHER.CAP FILENAME\nmine.cap filename\nlater.cap filename\n");
    EXPECT_EQ(CheckIni("FINGER.CFG", "filename"), 1);
    EXPECT_STREQ(szTemp, "mine.cap");
    EXPECT_EQ(CheckIni("FINGER.CFG", "nothing"), 0);
    CopyCut(Finger.File, sizeof Finger.File, "FINGER.CAP");
    GetConfigs();
    EXPECT_STREQ(Finger.File, "mine.cap");
    WriteFile("FINGER.CFG", "alone.cap-filename\n");  // no blank: the line without its end
    GetConfigs();
    EXPECT_STREQ(Finger.File, "alone.cap-filename");
}

}  // namespace
