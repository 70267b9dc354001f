// The one DOS text reader of the user's files: the lines each form cuts
// from the same bytes, the end of the file that stays the end, and the
// rest of a line dropped with what it held.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "morvane/reading/text_lines.h"
#include "support/case_names.h"
#include "support/failing_reads.h"

namespace {

// A stdio stream of the raw bytes, as a file the user wrote gives them.
class Bytes {
public:
    explicit Bytes(const std::string& bytes) : text_(bytes) {
        f_ = ::fmemopen(text_.data(), text_.size() ? text_.size() : 1, "rb");
        if (text_.empty()) std::fgetc(f_);  // fmemopen wants a byte: read it away
    }
    ~Bytes() { std::fclose(f_); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    std::FILE* get() const { return f_; }

private:
    std::string text_;
    std::FILE* f_;
};

// Every line ReadTextLine gives, NUL bytes kept, up to the end of the file.
std::vector<std::string> Lines(std::FILE* f, int most, unsigned form) {
    std::vector<std::string> lines;
    std::vector<char> buf(static_cast<std::size_t>(most) + 2, '\x55');
    for (int len; (len = ReadTextLine(f, buf.data(), most, form)) >= 0;) {
        EXPECT_EQ(buf[static_cast<std::size_t>(len)], '\0');
        lines.emplace_back(buf.data(), static_cast<std::size_t>(len));
    }
    return lines;
}

struct LineCase {
    const char* title;
    std::string bytes;
    int most;
    unsigned form;
    std::vector<std::string> lines;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.title; }

const LineCase kLineCases[] = {
    {"CR LF is one line feed and a lone CR stays", "a\r\nb\rc\n", 10, kTextLine, {"a\n", "b\rc\n"}},
    {"in pieces a lone CR ends a line too", "a\r\nb\rc\n", 10, kPieces, {"a\n", "b\n", "c\n"}},
    {"a Ctrl-Z ends the file",
     "a\nb\x1a"
     "c\n",
     10,
     kEndAdded,
     {"a\n", "b\n"}},
    {"a CR before the Ctrl-Z stays", "a\r\x1a\n", 10, kTextLine, {"a\r"}},
    {"a CR at the very end stays", "a\r", 10, kTextLine, {"a\r"}},
    {"the rest of a longer line is a line of its own", "abcdefg\n", 3, kTextLine, {"abc", "def", "g\n"}},
    {"the line feed counts among the characters", "abc\nd\n", 3, kTextLine, {"abc", "\n", "d\n"}},
    {"in pieces the line end follows the characters", "abc\nabcd\r\n", 3, kPieces, {"abc\n", "abc", "d\n"}},
    {"a last line gets its line feed when there is room", "ab", 3, kEndAdded, {"ab\n"}},
    {"a last line that fills the line gets none", "abc", 3, kEndAdded, {"abc"}},
    {"in pieces a last line always gets one", "abc", 3, kPieces | kEndAdded, {"abc\n"}},
    {"without kEndAdded a last line stays as it is", "ab", 3, kTextLine, {"ab"}},
    {"a NUL byte is a character like any other", std::string("a\0b\n", 4), 10, kTextLine, {std::string("a\0b\n", 4)}},
    {"an empty file gives no line", "", 10, kEndAdded, {}},
};

class TextLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(TextLines, CutsTheBytesIntoTheLinesItsRowSays) {
    const LineCase& c = GetParam();
    Bytes in(c.bytes);
    EXPECT_EQ(Lines(in.get(), c.most, c.form), c.lines);
    char buf[4];
    EXPECT_EQ(ReadTextLine(in.get(), buf, 2, c.form), -1) << "the end stays the end";
}

INSTANTIATE_TEST_SUITE_P(Forms, TextLines, ::testing::ValuesIn(kLineCases), testsupport::TitleName{});

TEST(TextLinesDrop, TheRestOfALineGoesWithWhatItHeld) {
    Bytes in("key; the rest\r\nnext\n");
    char buf[4];
    ASSERT_EQ(ReadTextLine(in.get(), buf, 3, kTextLine), 3);
    bool marked = false;
    EXPECT_EQ(DropTextLine(in.get(), ';', &marked), 11);  // "; the rest" and its line feed
    EXPECT_TRUE(marked);
    EXPECT_EQ(Lines(in.get(), 10, kTextLine), std::vector<std::string>{"next\n"});
    Bytes last("abc");  // nothing left of a last line that filled the buffer
    ASSERT_EQ(ReadTextLine(last.get(), buf, 3, kTextLine), 3);
    EXPECT_EQ(DropTextLine(last.get(), ';', &marked), 0);
    EXPECT_FALSE(marked);
}

// A read that fails is no end of the file: the line it cut is not given
// as a whole one (with the line end the last line of a file gets).
TEST(TextLinesFailure, ALineCutByAFailedReadIsNoLine) {
    testsupport::FailingReads source("get readme.txt\nget cmos2");
    std::FILE* f = source.get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Lines(f, 119, kEndAdded), std::vector<std::string>{"get readme.txt\n"});
    EXPECT_TRUE(std::ferror(f));
}

}  // namespace
