// The virtual PC text screen: cells of a CP437 character and an attribute.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// One character cell: a CP437 code and a PC text attribute
// (background in the high nibble, foreground in the low, bit 7 blink).
struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

// A saved rectangle of cells, restored by Screen::restore.
struct SavedRect {
    int row = 0, col = 0, rows = 0, cols = 0, page = 0;
    std::vector<Cell> cells;
};

// The text screen: two display pages of rows x cols cells, a cursor, and
// a record of which rows changed since the renderer last looked.
// All coordinates count from 0; writes outside the screen are dropped.
class Screen {
public:
    explicit Screen(int rows = 25, int cols = 80);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // Changes the size; contents are kept where they still fit.
    void resize(int rows, int cols);

    Cell get(int row, int col, int page = 0) const;
    // Writes one cell. Inline and without a branch on whether the cell
    // changed (host text writes one for every byte, and whether a byte
    // repeats what the cell held cannot be predicted).
    void put(int row, int col, std::uint8_t ch, std::uint8_t attr, int page = 0) {
        if (!valid_page(page) || !inside(row, col)) return;
        Cell& cell = at(row, col, page);
        const std::uint8_t changed = ((cell.ch ^ ch) | (cell.attr ^ attr)) != 0;
        cell = Cell{ch, attr};
        generation_ += changed;
        if (page == visible_page_) {
            dirty_[static_cast<std::size_t>(row)] |= changed;
            any_dirty_ |= changed != 0;
        }
    }
    void put_char(int row, int col, std::uint8_t ch, int page = 0);    // attribute kept
    void put_attr(int row, int col, std::uint8_t attr, int page = 0);  // character kept
    // Writes text (CP437 bytes) rightwards from (row, col), cut at the right
    // edge; the row is marked changed once, and only when a cell changed.
    void put_text(int row, int col, std::string_view text, std::uint8_t attr, int page = 0);
    // Fills the rectangle r1..r2, c1..c2 (inclusive) with one cell.
    void fill(int r1, int c1, int r2, int c2, Cell cell, int page = 0);
    // Scrolls the rectangle by `lines` rows, filling freed rows with blanks
    // in `attr`; lines of 0, or not less than the height, clear it.
    void scroll_up(int r1, int c1, int r2, int c2, int lines, std::uint8_t attr, int page = 0);
    void scroll_down(int r1, int c1, int r2, int c2, int lines, std::uint8_t attr, int page = 0);

    SavedRect save(int row, int col, int rows, int cols, int page = 0) const;
    void restore(const SavedRect& saved);

    // The page the display shows (0 or 1).
    void set_visible_page(int page);
    int visible_page() const { return visible_page_; }

    // Moves the cursor, kept inside the screen.
    void set_cursor(int row, int col) {
        row = row < 0 ? 0 : (row >= rows_ ? rows_ - 1 : row);
        col = col < 0 ? 0 : (col >= cols_ ? cols_ - 1 : col);
        if (row == cursor_row_ && col == cursor_col_) return;
        cursor_row_ = row;
        cursor_col_ = col;
        ++generation_;
    }
    int cursor_row() const { return cursor_row_; }
    int cursor_col() const { return cursor_col_; }
    void show_cursor(bool on);
    bool cursor_visible() const { return cursor_visible_; }

    // Rings the bell at the next render (PC speaker stand-in).
    void bell() { ++bells_; }
    int take_bells() {
        int b = bells_;
        bells_ = 0;
        return b;
    }

    // Change tracking for the renderer: rows of the visible page written
    // since the last clear_dirty(), and a counter bumped on every change
    // (and by writes to rows marked already, which look no further).
    bool row_dirty(int row) const { return row >= 0 && row < rows_ && dirty_[static_cast<std::size_t>(row)] != 0; }
    bool any_dirty() const { return any_dirty_; }
    void mark_all_dirty();
    void clear_dirty();
    std::uint64_t generation() const { return generation_; }

    // Test helpers: a page as text, one line per row, CP437 shown as UTF-8;
    // and one row's characters as raw CP437 bytes.
    std::string dump_text(int page = 0) const;
    std::string row_bytes(int row, int page = 0) const;
    // The cols() cells of one row of a page, left to right, for readers that
    // go through whole rows (the renderer); nullptr outside the screen. Valid
    // until the next resize.
    const Cell* row_cells(int row, int page = 0) const {
        if (!valid_page(page) || row < 0 || row >= rows_) return nullptr;
        return &at(row, 0, page);
    }

private:
    // Whether a page number names one of the two pages.
    static bool valid_page(int page) { return page == 0 || page == 1; }
    // Records that a row of a page changed.
    void touch(int row, int page) {
        ++generation_;
        if (page == visible_page_ && row >= 0 && row < rows_) {
            dirty_[static_cast<std::size_t>(row)] = 1;
            any_dirty_ = true;
        }
    }
    // Whether a change of the row is on record already: the row is marked,
    // or it is on the hidden page, whose rows are not marked.
    bool marked_already(int row, int page) const {
        return page != visible_page_ || dirty_[static_cast<std::size_t>(row)] != 0;
    }
    // Writes a part of a row, not looking at what it held.
    void set_cells(int row, int c1, int c2, Cell cell, int page);
    bool clip(int& r1, int& c1, int& r2, int& c2) const;
    void move_row_part(int from, int to, int c1, int c2, int page);
    bool inside(int row, int col) const { return row >= 0 && row < rows_ && col >= 0 && col < cols_; }
    Cell& at(int row, int col, int page) {
        return pages_[page][static_cast<std::size_t>(row_start_[page][static_cast<std::size_t>(row)] + col)];
    }
    const Cell& at(int row, int col, int page) const {
        return pages_[page][static_cast<std::size_t>(row_start_[page][static_cast<std::size_t>(row)] + col)];
    }
    // Whether columns c1..c2 of a row all hold one cell.
    bool row_holds(int row, int c1, int c2, Cell cell, int page) const;
    // Lays each page's rows out in order again, at rows x cols.
    void lay_out_rows();

    int rows_, cols_;
    // Each page's cells, a row of cols_ after another, and where each row
    // of the screen starts among them: a scroll of whole rows moves these
    // starts, not the cells.
    std::vector<Cell> pages_[2];
    std::vector<int> row_start_[2];
    std::vector<std::uint8_t> dirty_;  // one flag per row of the visible page
    bool any_dirty_ = true;
    std::uint64_t generation_ = 0;
    int visible_page_ = 0;
    int cursor_row_ = 0, cursor_col_ = 0;
    bool cursor_visible_ = true;
    int bells_ = 0;
};

// CP437 code to its Unicode form, and back (-1 when it has none).
char32_t cp437_to_unicode(std::uint8_t ch);
int unicode_to_cp437(char32_t cp);
// A CP437 text as UTF-8.
std::string cp437_to_utf8(std::string_view text);

}  // namespace pc
