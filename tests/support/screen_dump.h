// Reading what the virtual PC screen shows, one way for every test, and
// golden screens: a screen kept as text with a map of its attributes,
// compared with a file under tests/golden/.
//
//     EXPECT_EQ(testsupport::ScreenAt(4, 20, 3), "\xda\xc4\xc4");   // rows, columns from 0
//     EXPECT_NE(testsupport::ScreenText().find("Pausing..."), std::string::npos);
//     testsupport::ScreenShot before;  ...  EXPECT_EQ(testsupport::ScreenShot(), before);
//     EXPECT_TRUE(testsupport::MatchesGolden(testsupport::ScreenShot(), "tavero/dirs-80x25"));
//
// TAVERO counts rows and columns from 1; its fixtures inherit ScreenFromOne.
// A golden file is written instead of compared when MORVANE_UPDATE_GOLDEN=1
// is set (look at the new file before committing it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pc/renderer.h"
#include "pc/screen.h"

namespace testsupport {

// Row `row` of the screen as CP437 bytes, every column (rows from 0).
std::string ScreenRow(int row);
// `length` characters of a row from column `col`, as CP437 bytes, cut at
// the row's end (rows and columns from 0).
std::string ScreenAt(int row, int col, int length);
// The whole screen as the user reads it: one line per row, CP437 shown as
// UTF-8.
std::string ScreenText();

// The same readers counting rows and columns from 1, as TAVERO does.
struct ScreenFromOne {
    static std::string Row(int row) { return ScreenRow(row - 1); }
    static std::string At(int row, int column, std::size_t length) {
        return ScreenAt(row - 1, column - 1, static_cast<int>(length));
    }
    static std::uint8_t AttrAt(int row, int column);
};

// Every cell of a screen page and its cursor, as they were when taken.
class ScreenShot {
public:
    explicit ScreenShot(const pc::Screen& screen = pc::screen(), int page = 0);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    pc::Cell cell(int row, int col) const;
    // Whether the cells of row `row`, columns c1..c2, equal those of `other`.
    bool same_cells(const ScreenShot& other, int row, int c1, int c2) const;
    // The golden form: the size and the cursor; the text, a line per row
    // between bars, CP437 shown as UTF-8; the attributes, a letter per cell
    // in the same layout; and the legend of the letters (hexadecimal
    // attributes in the order they first appear).
    std::string dump() const;

    // Two shots are equal when every cell is (the cursor aside).
    bool operator==(const ScreenShot& other) const {
        return rows_ == other.rows_ && cols_ == other.cols_ && cells_ == other.cells_;
    }

private:
    int rows_ = 0, cols_ = 0;
    int cursor_row_ = 0, cursor_col_ = 0;
    bool cursor_visible_ = true;
    std::vector<pc::Cell> cells_;
};

// A failed comparison shows both screens in the golden form.
void PrintTo(const ScreenShot& shot, std::ostream* os);

// Compares a screen with the golden file tests/golden/<name>.screen; the
// failure names the first line that differs and shows both screens. With
// MORVANE_UPDATE_GOLDEN=1 the file is written instead.
::testing::AssertionResult MatchesGolden(const ScreenShot& shot, const std::string& name);

}  // namespace testsupport
