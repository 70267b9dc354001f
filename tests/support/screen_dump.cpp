// The screen readers and golden screens of the tests: see screen_dump.h.
#include "support/screen_dump.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

namespace {

// Letters standing for attributes in a dump, in the order they appear.
constexpr char kAttrLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The closing NUL is not a letter, which leaves 26 + 26 + 10 = 62.
constexpr std::size_t kLetters = sizeof kAttrLetters - 1;

// The file of a golden screen.
std::filesystem::path GoldenPath(const std::string& name) {
    // The name may hold a subdirectory: "tavero/dirs-80x25" gives
    // tests/golden/tavero/dirs-80x25.screen.
    return std::filesystem::path(MORVANE_SOURCE_DIR) / "tests" / "golden" / (name + ".screen");
}

// The first line (from 1) at which two texts differ, with both lines.
std::string FirstDifference(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string la, lb;
    for (int n = 1;; ++n) {
        bool more_a = static_cast<bool>(std::getline(a, la));
        bool more_b = static_cast<bool>(std::getline(b, lb));
        if (!more_a && !more_b) return "";
        if (!more_a) la = "(the end)";
        if (!more_b) lb = "(the end)";
        if (la != lb || !more_a || !more_b)
            return "line " + std::to_string(n) + ":\n  golden: " + la + "\n  screen: " + lb + "\n";
    }
}

}  // namespace

std::string ScreenRow(int row) { return pc::screen().row_bytes(row); }

std::string ScreenAt(int row, int col, int length) {
    std::string r = ScreenRow(row);
    // substr throws when it starts past the end, so such columns return "" first. A length that
    // runs over is cut by substr: column 78, length 5 of an 80-column row gives 2 characters.
    if (col < 0 || length <= 0 || static_cast<std::size_t>(col) >= r.size()) return "";
    return r.substr(static_cast<std::size_t>(col), static_cast<std::size_t>(length));
}

std::string ScreenText() { return pc::screen().dump_text(); }

std::uint8_t ScreenFromOne::AttrAt(int row, int column) { return pc::screen().get(row - 1, column - 1).attr; }

ScreenShot::ScreenShot(const pc::Screen& screen, int page)
    : rows_(screen.rows()),
      cols_(screen.cols()),
      cursor_row_(screen.cursor_row()),
      cursor_col_(screen.cursor_col()),
      cursor_visible_(screen.cursor_visible()) {
    // Cells are stored row by row, the order that cell() relies on: in 80 columns, row 2 column 5
    // is at 2 * 80 + 5 = 165. The page selects only the cells; size and cursor come from the
    // screen itself.
    cells_.reserve(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_));
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < cols_; ++c) cells_.push_back(screen.get(r, c, page));
}

pc::Cell ScreenShot::cell(int row, int col) const {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return pc::Cell{};
    return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(col)];
}

bool ScreenShot::same_cells(const ScreenShot& other, int row, int c1, int c2) const {
    // Both ends are included, and a range with c1 > c2 compares nothing and counts as equal.
    for (int c = c1; c <= c2; ++c)
        if (!(cell(row, c) == other.cell(row, c))) return false;
    return true;
}

std::string ScreenShot::dump() const {
    // The cursor is part of the dump, so MatchesGolden checks it although operator== leaves it
    // out.
    std::string out = std::to_string(cols_) + "x" + std::to_string(rows_) + ", cursor at row " +
                      std::to_string(cursor_row_) + " column " + std::to_string(cursor_col_) +
                      (cursor_visible_ ? ", shown\n" : ", hidden\n");
    out += "text:\n";
    for (int r = 0; r < rows_; ++r) {
        std::string row;
        for (int c = 0; c < cols_; ++c) row += static_cast<char>(cell(r, c).ch);
        out += "|" + pc::cp437_to_utf8(row) + "|\n";
    }
    // letter maps an attribute to its place in order, -1 while unseen; order maps the place back
    // for the legend. Cells with 07, 07, 1F read "aab", with the legend " a=07 b=1F".
    std::vector<int> letter(256, -1);
    std::vector<std::uint8_t> order;
    out += "attributes:\n";
    for (int r = 0; r < rows_; ++r) {
        out += "|";
        for (int c = 0; c < cols_; ++c) {
            std::uint8_t a = cell(r, c).attr;
            if (letter[a] < 0) {
                letter[a] = static_cast<int>(order.size());
                order.push_back(a);
            }
            std::size_t n = static_cast<std::size_t>(letter[a]);
            // From the 63rd different attribute on, the map shows '#', while the legend still
            // lists each value as its own "#=" entry.
            out += n < kLetters ? kAttrLetters[n] : '#';
        }
        out += "|\n";
    }
    out += "legend:";
    for (std::size_t n = 0; n < order.size(); ++n) {
        char entry[16];
        std::snprintf(entry, sizeof entry, " %c=%02X", n < kLetters ? kAttrLetters[n] : '#', order[n]);
        out += entry;
    }
    return out + "\n";
}

// The leading newline starts the dump on a line of its own, so its rows stay aligned in the test's
// message.
void PrintTo(const ScreenShot& shot, std::ostream* os) { *os << "\n" << shot.dump(); }

::testing::AssertionResult MatchesGolden(const ScreenShot& shot, const std::string& name) {
    const std::filesystem::path path = GoldenPath(name);
    const std::string got = shot.dump();
    const char* update = std::getenv("MORVANE_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << got;
        return ::testing::AssertionSuccess() << "wrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ::testing::AssertionFailure() << "no golden screen " << path << " (MORVANE_UPDATE_GOLDEN=1 writes it):\n"
                                             << got;
    const std::string want(std::istreambuf_iterator<char>(in), {});
    if (want == got) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the screen differs from " << path << " at " << FirstDifference(want, got)
                                         << "the screen:\n"
                                         << got;
}

}  // namespace testsupport
