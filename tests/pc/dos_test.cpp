// DOS file services: path mapping with case-blind lookup, drive forms,
// find-first, packed dates and times, error codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "pc/dos.h"

namespace fs = std::filesystem;

namespace {

// A scratch directory made the current one for the test, with a small tree:
//   Lists/SimIBM.idx, Lists/Sub/readme.TXT, upper.DAT, lower.dat, LOWER.DAT
class DosTree : public ::testing::Test {
protected:
    // The DOS paths under test are mostly relative, so the test moves into a fresh directory where
    // no other file can match. mkdtemp fills in the X's in place, which is why the template is a
    // writable array, and the old directory is noted before the move so that TearDown can go back.
    void SetUp() override {
        char templ[] = "/tmp/dostest-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root_ = templ;
        old_cwd_ = fs::current_path();
        fs::current_path(root_);
        fs::create_directories("Lists/Sub");
        write("Lists/SimIBM.idx", "12345");
        write("Lists/Sub/readme.TXT", "r");
        write("upper.DAT", "u");
        // These two names differ in case alone, so the tree needs a file system that tells case
        // apart; on another the second write would overwrite the first.
        write("lower.dat", "l");
        write("LOWER.DAT", "L");
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        fs::remove_all(root_);
    }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    // Gives the first line alone, and an empty string when the file cannot be opened, so a lost
    // file shows up as a mismatch.
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::string s;
        std::getline(in, s);
        return s;
    }
    std::string root_;
    fs::path old_cwd_;
};

TEST_F(DosTree, PathsAreMappedCaseBlindWhenTheExactNameIsMissing) {
    struct Case {
        std::string dos, host;
    };
    // Each part of a path is looked up on its own: in LISTS\NEW.TXT the directory is found as
    // Lists, while NEW.TXT matches nothing and stays as typed. For Lower.Dat both lower.dat and
    // LOWER.DAT fit, and 'L' (0x4C) sorts before 'l' (0x6C).
    const Case cases[] = {
        {"LISTS\\SIMIBM.IDX", "Lists/SimIBM.idx"},
        {"lists/simibm.idx", "Lists/SimIBM.idx"},
        {"LISTS\\SUB\\README.TXT", "Lists/Sub/readme.TXT"},
        {"UPPER.DAT", "upper.DAT"},
        {"lower.dat", "lower.dat"},           // the exact name wins
        {"Lower.Dat", "LOWER.DAT"},           // else the first in byte order
        {"LISTS\\NEW.TXT", "Lists/NEW.TXT"},  // a new file keeps its case
        {"NODIR\\X.TXT", "NODIR/X.TXT"},
        {"C:SIMIBM.IDX", "SIMIBM.IDX"},  // drive alone: current directory
        {"C:LISTS\\SIMIBM.IDX", "Lists/SimIBM.idx"},
        {"LISTS\\\\SUB\\", "Lists/Sub/"},  // doubled and trailing separators
        {"C:", "."},
        {"", "."},
        {".\\LISTS\\..\\UPPER.DAT", "./Lists/../upper.DAT"},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::host_path(c.dos), c.host) << c.dos;
}

TEST_F(DosTree, DriveWithBackslashStartsAtTheRoot) {
    const std::string abs_dos = "C:" + root_ + "/LISTS/SIMIBM.IDX";
    std::string dos = abs_dos;
    for (char& ch : dos)
        if (ch == '/') ch = '\\';
    EXPECT_EQ(pc::host_path(dos), root_ + "/Lists/SimIBM.idx");
    EXPECT_EQ(pc::host_path("c:\\"), "/");
    EXPECT_EQ(pc::host_path("\\TMP"), "/tmp");
}

TEST_F(DosTree, OpenExistsRemoveRenameGoThroughTheLookup) {
    std::FILE* f = pc::dos_fopen("LISTS\\SIMIBM.IDX", "r");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, 5, f), 5u);
    std::fclose(f);
    EXPECT_STREQ(buf, "12345");

    f = pc::dos_fopen("LISTS\\OUT.LOG", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The file must land in the existing Lists; a plain POSIX open of the DOS name would make a
    // file with a backslash in its name.
    EXPECT_TRUE(fs::exists("Lists/OUT.LOG"));
    EXPECT_TRUE(pc::dos_exists("lists\\out.log"));
    EXPECT_FALSE(pc::dos_exists("lists\\none.log"));

    EXPECT_EQ(pc::dos_rename("LISTS\\OUT.LOG", "LISTS\\KEPT.LOG"), 0);
    EXPECT_TRUE(fs::exists("Lists/KEPT.LOG"));
    EXPECT_EQ(pc::dos_remove("lists\\kept.log"), 0);
    EXPECT_FALSE(fs::exists("Lists/KEPT.LOG"));
}

TEST_F(DosTree, RenameNeverReplacesAnExistingFile) {
    // POSIX rename replaces an existing target without a word, so the refusal has to come from
    // dos_rename itself, with errno set to EEXIST; dos_error turns that into 5.
    EXPECT_EQ(pc::dos_rename("UPPER.DAT", "LISTS\\SIMIBM.IDX"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(pc::dos_error(errno), 5);
    EXPECT_EQ(read("Lists/SimIBM.idx"), "12345");  // nothing lost
    EXPECT_EQ(read("upper.DAT"), "u");
}

TEST_F(DosTree, FindFirstReportsTheFileAsItLiesOnDisk) {
    auto info = pc::find_first("LISTS\\SIMIBM.IDX");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "SimIBM.idx");
    EXPECT_EQ(info->size, 5u);
    EXPECT_FALSE(info->directory);
    EXPECT_FALSE(info->read_only);

    auto dir = pc::find_first("LISTS\\SUB\\");
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->name, "Sub");
    EXPECT_TRUE(dir->directory);

    EXPECT_FALSE(pc::find_first("LISTS\\MISSING.IDX").has_value());
}

TEST_F(DosTree, FindFirstDatesAreTheModificationTimeInLocalTime) {
    struct tm tm {};
    tm.tm_year = 1994 - 1900;
    tm.tm_mon = 6;  // July
    tm.tm_mday = 21;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 31;
    // Lets mktime work out whether daylight saving applies on that date; a fixed 0 could move the
    // hour by one in a zone with summer time.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    struct utimbuf times {
        t, t
    };
    ASSERT_EQ(::utime("upper.DAT", &times), 0);
    auto info = pc::find_first("UPPER.DAT");
    ASSERT_TRUE(info.has_value());
    // 1994 is stored as 14 years from 1980, so the date is 7168 + 224 + 21 = 7413. The time counts
    // seconds in twos: 31 becomes 15, giving 26624 + 1440 + 15 = 28079.
    EXPECT_EQ(info->date, (14 << 9) | (7 << 5) | 21);
    EXPECT_EQ(info->time, (13 << 11) | (45 << 5) | 15);
}

TEST_F(DosTree, ReadOnlyIsAFileWithoutWritePermission) {
    auto writable = pc::find_first("UPPER.DAT");
    ASSERT_TRUE(writable.has_value());
    EXPECT_FALSE(writable->read_only);
    // Marked read-only counts even for root, who could still write it.
    ASSERT_EQ(::chmod("upper.DAT", 0444), 0);
    auto info = pc::find_first("UPPER.DAT");
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->read_only);
}

TEST(DosDate, PackedFieldsAndTheRangeADosDateHolds) {
    struct Case {
        int year, month, day, hour, minute, second;
        std::uint16_t date, time;
    };
    // The year has seven bits counted from 1980, so 2107 is the last. 1975 is held at the first
    // moment, its noon dropped, and 2150 at the last, 31 December 2107 at 23:59:58; that date is
    // 65439, which needs the field unsigned. The 2150 case also needs a time_t wider than a signed
    // 32 bits.
    const Case cases[] = {
        {1980, 1, 1, 0, 0, 0, (0 << 9) | (1 << 5) | 1, 0},
        {2023, 12, 31, 23, 59, 59, (43 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {1975, 6, 1, 12, 0, 0, (0 << 9) | (1 << 5) | 1, 0},  // before 1980: the first day
        {2150, 6, 1, 12, 0, 0, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
    };
    for (const auto& c : cases) {
        struct tm tm {};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.month - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        tm.tm_sec = c.second;
        tm.tm_isdst = -1;
        std::time_t t = std::mktime(&tm);
        EXPECT_EQ(pc::dos_date(t), c.date) << c.year;
        EXPECT_EQ(pc::dos_time(t), c.time) << c.year;
    }
}

TEST(DosError, ErrnoValuesMapToDosCodes) {
    struct Case {
        int err, dos;
    };
    const Case cases[] = {
        {0, 0},     {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4},  {ENFILE, 4}, {EACCES, 5}, {EPERM, 5},
        {EROFS, 5}, {EEXIST, 5}, {ENOMEM, 8},  {ENODEV, 15}, {EIO, 21},   {EXDEV, 31},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::dos_error(c.err), c.dos) << c.err;
}

TEST_F(DosTree, MissingDirectoryIsPathNotFound) {
    std::FILE* f = pc::dos_fopen("NODIR\\X.TXT", "w");
    ASSERT_EQ(f, nullptr);
    // fopen gives ENOENT both for a missing directory and for a missing file, so errno alone
    // cannot tell 3 from 2; dos_path_error also gets the path to decide. errno has to be read
    // before another library call can change it.
    EXPECT_EQ(pc::dos_path_error("NODIR\\X.TXT", errno), 3);
    f = pc::dos_fopen("LISTS\\NONE.TXT", "r");
    ASSERT_EQ(f, nullptr);
    EXPECT_EQ(pc::dos_path_error("LISTS\\NONE.TXT", errno), 2);
    EXPECT_EQ(pc::dos_path_error("UPPER.DAT\\X", ENOTDIR), 3);
}

}  // namespace
