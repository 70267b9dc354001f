// The status bar painted on the main window's bottom frame line, and the
// host-byte path into log, the other sinks and host area.
#include "morvane/core/host_text.h"
#include "support/morvane/fixture.h"
#include "tests/support/case_names.h"

namespace {

using coretest::CoreTest;

struct Label {
    int col;
    std::string text;
    std::uint8_t attr;
};

struct BoxCase {
    const char* title;
    int speed, com;
    const char* params;
    const char* item;
    std::vector<Label> labels;
};
// Cases print as their titles in test lists and failure messages.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.title; }

const BoxCase kBoxes[] = {
    {"defaults",
     1,
     1,
     "19200N81",
     "AGENDA.1",
     {{2, " ALT-X", 0x1C},
      {8, " Exit", 0x17},
      {23, " Fast", 0x17},
      {33, " COM", 0x17},
      {37, "1 ", 0x17},
      {39, " N81", 0x17},
      {45, "AGENDA.1", 0x1F},
      {67, " F1", 0x1C},
      {70, " Help ", 0x17}}},
    {"snail on COM3 with E71",
     4,
     3,
     "19200E71",
     "WEEKLY.1",
     {{2, " ALT-X", 0x1C},
      {8, " Exit", 0x17},
      {23, " SNAIL", 0x17},
      {33, " COM", 0x17},
      {37, "3 ", 0x17},
      {39, " E71", 0x17},
      {45, "WEEKLY.1", 0x1F},
      {67, " F1", 0x1C},
      {70, " Help ", 0x17}}},
    {"medium on COM2", 2, 2, "19200N81", "A.1", {{23, " Med ", 0x17}, {37, "2 ", 0x17}, {45, "A.1", 0x1F}}},
    {"slow on COM4", 3, 4, "19200N81", "A.1", {{23, " Slow", 0x17}, {37, "4 ", 0x17}}},
};

class StatusBar : public CoreTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(StatusBar, LabelsStandAtTheirColumnsInTheirAttributes) {
    const BoxCase& c = GetParam();
    Speed = c.speed;
    szCom = c.com;
    CopyCut(params, sizeof params, c.params);
    CopyCut(ItemFile, sizeof ItemFile, c.item);
    OpenMainWindow();
    PaintTheBox();
    std::vector<bool> painted(80, false);
    for (const Label& l : c.labels) {
        for (size_t i = 0; i < l.text.size(); ++i) {
            pc::Cell cell = pc::screen().get(24, l.col + static_cast<int>(i));
            EXPECT_EQ(cell.ch, static_cast<std::uint8_t>(l.text[i])) << "column " << l.col + static_cast<int>(i);
            EXPECT_EQ(cell.attr, l.attr) << "column " << l.col + static_cast<int>(i);
            painted[static_cast<size_t>(l.col) + i] = true;
        }
    }
    if (c.labels.size() == 9) {
        // Between the labels the frame line shows through.
        for (int col : {1, 20, 31, 44, 66, 78}) {
            ASSERT_FALSE(painted[static_cast<size_t>(col)]);
            EXPECT_EQ(pc::screen().get(24, col).ch, 0xC4) << "column " << col;
            EXPECT_EQ(pc::screen().get(24, col).attr, 0x19) << "column " << col;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PaintTheBox, StatusBar, ::testing::ValuesIn(kBoxes), testsupport::TitleName{});

struct RxCase {
    const char* title;
    std::string host;
    std::string logged;
    std::string screen;  // start of host-area row 0
};
// Cases print as their titles in test lists and failure messages.
void PrintTo(const RxCase& c, std::ostream* os) { *os << c.title; }

// The log as it lies on disk: a text file, so the host's line feed is
// stored as CR LF (its own CR is not logged), and the ESC of a sequence is
// followed by CAN, which keeps it from acting on a terminal showing the log.
const RxCase kRx[] = {
    {"plain text and line ends, carriage returns not logged", "ab\r\ncd", "ab\r\ncd", "ab"},
    {"an ANSI sequence: only its ESC is logged", "A\x1b[1;31mB",
     "A\x1b\x18"
     "B",
     "AB"},
    {"two sequences back to back", "\x1b[2J\x1b[0mok", "\x1b\x18\x1b\x18ok", "ok"},
    {"a lone carriage return", "\r", "", ""},
};

// A sink of host text that keeps every byte it is given, registered for
// its span.
class RecordingSink {
public:
    RecordingSink() {
        got_.clear();
        AddHostSink(&kSink);
    }
    ~RecordingSink() { RemoveHostSink(&kSink); }
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;
    const std::string& got() const { return got_; }

private:
    static void Take(const unsigned char* text, std::size_t n, bool) { got_.append(text, text + n); }
    static inline std::string got_;
    static constexpr HostSink kSink{Take, nullptr, nullptr};
};

class HostBytes : public CoreTest, public ::testing::WithParamInterface<RxCase> {};

TEST_P(HostBytes, GoToLogCaptureAndScreen) {
    const RxCase& c = GetParam();
    initvid();
    v_wndsz = WNDSZ{0, 0, 12, 79};
    v_color = 7;
    v_ansi = 1;
    cls();
    initvid();
    logpt = OpenTextFile("MORVANE.LOG", "w");  // as start-up opens it
    const RecordingSink sink;
    for (unsigned char b : c.host) EXPECT_EQ(proc_rxch(b), b);
    CloseAllFiles();
    EXPECT_EQ(coretest::ReadFile("MORVANE.LOG"), c.logged);
    EXPECT_EQ(sink.got(), c.host);
    std::string row0 = pc::screen().dump_text().substr(0, c.screen.size());
    EXPECT_EQ(row0, c.screen);
}

INSTANTIATE_TEST_SUITE_P(ProcRxch, HostBytes, ::testing::ValuesIn(kRx), testsupport::TitleName{});

TEST_F(CoreTest, WithoutAnOpenLogHostBytesStillReachCaptureAndScreen) {
    initvid();
    v_wndsz = WNDSZ{0, 0, 12, 79};
    cls();
    const RecordingSink sink;
    for (unsigned char b : std::string("hi\r\n")) proc_rxch(b);
    CloseAllFiles();
    EXPECT_EQ(sink.got(), "hi\r\n");
    EXPECT_EQ(pc::screen().dump_text().substr(0, 2), "hi");
}

}  // namespace
