// Files in DOS text mode: what lies on disk after writing, what comes back
// on reading, and names that are not regular files refused at once.
#include <sys/stat.h>

#include "pc/dos.h"
#include "support/case_names.h"
#include "support/morvane/fixture.h"

namespace {

using coretest::ReadFile;
using coretest::ScratchDir;
using coretest::WriteFile;

// `written` is what the program hands to the stream; `on_disk` is compared with the file's raw
// bytes.
struct WriteCase {
    const char* title;
    std::string written;
    std::string on_disk;
};

class TextFileWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(TextFileWrites, EachLineFeedIsStoredAsCrLf) {
    ScratchDir dir;
    std::FILE* f = OpenTextFile("OUT.TXT", "w");
    ASSERT_TRUE(f);
    std::fwrite(GetParam().written.data(), 1, GetParam().written.size(), f);
    // The stream is buffered, so a write can still fail here; the file is complete on disk only
    // after the close.
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(ReadFile("OUT.TXT"), GetParam().on_disk);
}

// A CR already in the text is neither merged nor dropped: each line feed gains one of its own, so
// CR LF becomes CR CR LF.
INSTANTIATE_TEST_SUITE_P(
    Bytes, TextFileWrites,
    ::testing::Values(WriteCase{"StatusLine", "\n 03/03/1994 14:05:09 Dialing... \n",
                                "\r\n 03/03/1994 14:05:09 Dialing... \r\n"},
                      // A host line that ends CR LF gains a CR, as DOS stores it.
                      WriteCase{"HostLine", "total 3\r\n-rw-r--r-- a\r\n", "total 3\r\r\n-rw-r--r-- a\r\r\n"},
                      WriteCase{"NoLineEnd", "abc", "abc"}, WriteCase{"OnlyLineFeeds", "\n\n\n", "\r\n\r\n\r\n"},
                      // More than one buffer of line feeds at once.
                      WriteCase{"LongRun", std::string(20000, '\n'),
                                [] {
                                    std::string s;
                                    // 20000 bytes written must come out as 40000, so the output
                                    // outgrows the input by as much as it can.
                                    for (int i = 0; i < 20000; ++i) s += "\r\n";
                                    return s;
                                }()},
                      // Lines of every length from 0 to 199 and a line longer than a
                      // buffer: line feeds fall at every place of one, and at its end.
                      WriteCase{"LinesOfEveryLength",
                                [] {
                                    std::string s;
                                    // The letter changes with the length, which tells neighbouring
                                    // lines apart: length 27 gives b's, as 27 % 26 is 1. With the
                                    // long line, 201 line feeds are written.
                                    for (int len = 0; len < 200; ++len) s += std::string(len, 'a' + len % 26) + "\n";
                                    return s + std::string(20000, 'x') + "\n";
                                }(),
                                [] {
                                    // Has to build the same lines as the function above, differing
                                    // only in the line ends.
                                    std::string s;
                                    for (int len = 0; len < 200; ++len) s += std::string(len, 'a' + len % 26) + "\r\n";
                                    return s + std::string(20000, 'x') + "\r\n";
                                }()}),
    testsupport::TitleName{});

TEST(TextFile, AppendKeepsWhatIsThereAndAddsCrLfLines) {
    ScratchDir dir;
    WriteFile("ERROR.LOG", "earlier\n");
    // A case-sensitive open would make a second file here, and ERROR.LOG, read below, would lack
    // the entry.
    std::FILE* f = OpenTextFile("error.log", "a");  // found case-blind
    ASSERT_TRUE(f);
    std::fputs("\n 03/03/1994 14:05:09 ! File transfer failed: README", f);
    ASSERT_EQ(std::fclose(f), 0);
    // The old line feed stays a bare one: only the text written through this stream is translated.
    EXPECT_EQ(ReadFile("ERROR.LOG"), "earlier\n\r\n 03/03/1994 14:05:09 ! File transfer failed: README");
}

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.title; }

struct ReadCase {
    const char* title;
    std::string on_disk;
    std::string read;
};

// GoogleTest finds this through the type's namespace, so it has to stay beside ReadCase; without
// it the object would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.title; }

class TextFileReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TextFileReads, CrLfComesBackAsOneLineFeedAndCtrlZEndsTheFile) {
    ScratchDir dir;
    WriteFile("IN.TXT", GetParam().on_disk);
    std::FILE* f = OpenTextFile("IN.TXT", "r");
    ASSERT_TRUE(f);
    std::string got;
    // An int, because EOF must stay distinct from every byte value, 0xFF included.
    int c;
    while ((c = std::getc(f)) != EOF) got += static_cast<char>(c);
    std::fclose(f);
    EXPECT_EQ(got, GetParam().read);
}

// Only a CR directly before a line feed is dropped, so CR CR LF comes back as CR LF, and a CR
// before Ctrl-Z or at the file's end stays. In the last case the CR is byte 4096 and its line feed
// the first byte of the next buffer, so the reader cannot decide on the CR from one buffer alone.
INSTANTIATE_TEST_SUITE_P(Bytes, TextFileReads,
                         ::testing::Values(ReadCase{"CrLf", "a\r\nb\r\n", "a\nb\n"},
                                           ReadCase{"LfAlone", "a\nb\n", "a\nb\n"},
                                           ReadCase{"CrCrLf", "a\r\r\nb", "a\r\nb"},
                                           ReadCase{"LoneCrStays", "a\rb\r", "a\rb\r"},
                                           ReadCase{"CtrlZEnds",
                                                    "a\r\n\x1a"
                                                    "after",
                                                    "a\n"},
                                           ReadCase{"CrThenCtrlZ", "a\r\x1a", "a\r"},
                                           // A CR LF pair split across the reader's 4096-byte buffer.
                                           ReadCase{"PairAcrossBuffers", std::string(4095, 'x') + "\r\nend",
                                                    std::string(4095, 'x') + "\nend"}),
                         testsupport::TitleName{});

// What cannot be opened as a file: each must be refused without waiting.
TEST(TextFile, DirectoriesFifosAndDevicesAreRefusedAtOnce) {
    ScratchDir dir;
    // A plain blocking open of a FIFO waits for the other end, and none ever comes here, so a
    // missing refusal would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo("PIPE.TXT", 0600), 0);
    ASSERT_EQ(::mkdir("SUB", 0700), 0);
    // The device is reached through a link, so the check has to judge the link's target. Reading
    // /dev/zero would never come to an end.
    ASSERT_EQ(::symlink("/dev/zero", "ZERO.TXT"), 0);
    struct Case {
        const char* name;
        const char* mode;
        int error;
    };
    // The FIFO is tried in all three modes, as reading and writing wait for different ends. A
    // directory keeps the system's own error, EISDIR.
    for (const Case& c : {Case{"PIPE.TXT", "r", pc::ENOTREGULAR}, Case{"PIPE.TXT", "w", pc::ENOTREGULAR},
                          Case{"PIPE.TXT", "a", pc::ENOTREGULAR}, Case{"ZERO.TXT", "r", pc::ENOTREGULAR},
                          Case{"ZERO.TXT", "w", pc::ENOTREGULAR}, Case{"SUB", "r", EISDIR}}) {
        SCOPED_TRACE(std::string(c.name) + " " + c.mode);
        // Cleared before each of the two calls, so that an error left by an earlier one cannot
        // pass for the expected one.
        errno = 0;
        EXPECT_EQ(OpenTextFile(c.name, c.mode), nullptr);
        EXPECT_EQ(errno, c.error);
        errno = 0;
        // The refusal must not depend on text mode: OpenPlainFile has to give the same result and
        // the same errno.
        EXPECT_EQ(OpenPlainFile(c.name, c.mode), nullptr);
        EXPECT_EQ(errno, c.error);
    }
    EXPECT_STREQ(pc::dos_open_error(pc::ENOTREGULAR), "is a FIFO or a device, not a file");
}

}  // namespace
