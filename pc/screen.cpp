// The virtual PC text screen: two pages of cells, cursor, change tracking.
#include "pc/screen.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace pc {

namespace {

// Rows of cells are compared and moved as plain bytes (on this
// little-endian machine a cell is a 16-bit word, character low).
static_assert(sizeof(Cell) == 2 && std::is_trivially_copyable_v<Cell>);
// ... and as their two bytes, the character first.
static_assert(offsetof(Cell, ch) == 0 && offsetof(Cell, attr) == 1);

// Whether n cells hold the same characters and attributes.
bool same_cells(const Cell* a, const Cell* b, int n) {
    return std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(Cell)) == 0;
}

// A cell four times over, as the word its cells make in memory.
std::uint64_t cell_word(Cell cell) {
    return (cell.ch | static_cast<std::uint64_t>(cell.attr) << 8) * 0x0001000100010001ULL;
}

// Whether none of n row marks (each 0 or 1) is 0: eight at a time, the
// last eight reaching back over those looked at already.
bool all_marked(const std::uint8_t* marks, int n) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    const auto none_zero = [&](int at) {
        std::uint64_t x;
        std::memcpy(&x, marks + at, 8);
        return ((x - kOnes) & ~x & kHighs) == 0;
    };
    if (n < 8) {
        for (int i = 0; i < n; ++i)
            if (!marks[i]) return false;
        return true;
    }
    int i = 0;
    for (; i + 8 <= n; i += 8)
        if (!none_zero(i)) return false;
    return i == n || none_zero(n - 8);
}

}  // namespace

// Makes a screen of blank cells in light grey on black, cursor at the top left.
Screen::Screen(int rows, int cols) : rows_(std::max(rows, 1)), cols_(std::max(cols, 1)) {
    for (auto& p : pages_) p.assign(static_cast<size_t>(rows_ * cols_), Cell{});
    lay_out_rows();
    dirty_.assign(static_cast<size_t>(rows_), 1);
}

// Rows one after another in their storage, top first.
void Screen::lay_out_rows() {
    for (auto& starts : row_start_) {
        starts.resize(static_cast<size_t>(rows_));
        for (int r = 0; r < rows_; ++r) starts[static_cast<size_t>(r)] = r * cols_;
    }
}

// Changes the size, keeping the cells that still fit and the cursor inside.
void Screen::resize(int rows, int cols) {
    rows = std::max(rows, 1);
    cols = std::max(cols, 1);
    if (rows == rows_ && cols == cols_) return;
    for (int page = 0; page < 2; ++page) {
        std::vector<Cell> next(static_cast<size_t>(rows * cols), Cell{});
        for (int r = 0; r < std::min(rows, rows_); ++r)
            for (int c = 0; c < std::min(cols, cols_); ++c) next[static_cast<size_t>(r * cols + c)] = at(r, c, page);
        pages_[page].swap(next);
    }
    rows_ = rows;
    cols_ = cols;
    lay_out_rows();
    cursor_row_ = std::min(cursor_row_, rows_ - 1);
    cursor_col_ = std::min(cursor_col_, cols_ - 1);
    dirty_.assign(static_cast<size_t>(rows_), 1);
    mark_all_dirty();
}

// Reads one cell; outside the screen it is a blank.
Cell Screen::get(int row, int col, int page) const {
    if (!valid_page(page) || !inside(row, col)) return Cell{};
    return at(row, col, page);
}

// Writes a character, keeping the cell's attribute.
void Screen::put_char(int row, int col, std::uint8_t ch, int page) {
    if (!valid_page(page) || !inside(row, col)) return;
    put(row, col, ch, at(row, col, page).attr, page);
}

// Writes an attribute, keeping the cell's character.
void Screen::put_attr(int row, int col, std::uint8_t attr, int page) {
    if (!valid_page(page) || !inside(row, col)) return;
    put(row, col, at(row, col, page).ch, attr, page);
}

namespace {

typedef std::uint8_t V16 __attribute__((vector_size(16)));

// Sixteen characters as the cells of the first eight (low) and the last
// eight (high).
inline void spread16(const unsigned char* src, V16 attrs, V16& low, V16& high) {
    V16 chars;
    std::memcpy(&chars, src, 16);
    low = __builtin_shufflevector(chars, attrs, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    high = __builtin_shufflevector(chars, attrs, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}

// Writes n characters in one attribute over the cells from `cell` on:
// sixteen cells at a time, the characters interleaved with the attribute.
// The last sixteen (or eight) may overlap cells written already. With
// `Look`, the cells are compared with what they held, and the result is
// nonzero when one changed: the overlapping ones are read before any
// write, so they too are compared with what they held before (and a read
// of cells just written, which waits for the writes, is not made).
template <bool Look>
std::uint64_t write_text(unsigned char* cell, const unsigned char* src, std::size_t n, std::uint8_t attr) {
    const V16 attrs = V16{} | attr;
    V16 changed = {};
    std::size_t i = 0;
    if (n >= 16) {
        const std::size_t last = n - 16;
        V16 last_low = {}, last_high = {};
        if constexpr (Look) {
            std::memcpy(&last_low, cell + 2 * last, 16);
            std::memcpy(&last_high, cell + 2 * last + 16, 16);
        }
        for (; i + 16 <= n; i += 16) {
            V16 low, high;
            spread16(src + i, attrs, low, high);
            if constexpr (Look) {
                V16 was_low, was_high;
                std::memcpy(&was_low, cell + 2 * i, 16);
                std::memcpy(&was_high, cell + 2 * i + 16, 16);
                changed |= (was_low ^ low) | (was_high ^ high);
            }
            std::memcpy(cell + 2 * i, &low, 16);
            std::memcpy(cell + 2 * i + 16, &high, 16);
        }
        if (i < n) {
            V16 low, high;
            spread16(src + last, attrs, low, high);
            if constexpr (Look) changed |= (last_low ^ low) | (last_high ^ high);
            std::memcpy(cell + 2 * last, &low, 16);
            std::memcpy(cell + 2 * last + 16, &high, 16);
        }
        i = n;
    } else if (n >= 8) {
        const std::size_t last = n - 8;
        unsigned char eight[16];  // the first eight characters and the last eight
        std::memcpy(eight, src, 8);
        std::memcpy(eight + 8, src + last, 8);
        V16 first, second;
        spread16(eight, attrs, first, second);
        if constexpr (Look) {
            V16 was_first, was_last;
            std::memcpy(&was_first, cell, 16);
            std::memcpy(&was_last, cell + 2 * last, 16);
            changed |= (was_first ^ first) | (was_last ^ second);
        }
        std::memcpy(cell, &first, 16);
        std::memcpy(cell + 2 * last, &second, 16);
        i = n;
    }
    std::uint64_t differ = 0;
    if constexpr (Look) {
        std::uint64_t half[2];
        std::memcpy(half, &changed, 16);
        differ = half[0] | half[1];
    }
    // Fewer than eight: four at a time, four characters spread to every
    // other byte, the attribute in the bytes between.
    const std::uint64_t attrs4 = attr * 0x0100010001000100ULL;
    for (; i + 4 <= n; i += 4) {
        std::uint32_t four;
        std::memcpy(&four, src + i, 4);
        std::uint64_t next = four;
        next = (next | next << 16) & 0x0000FFFF0000FFFFULL;
        next = (next | next << 8) & 0x00FF00FF00FF00FFULL;
        next |= attrs4;
        if constexpr (Look) {
            std::uint64_t was;
            std::memcpy(&was, cell + 2 * i, 8);
            differ |= was ^ next;
        }
        std::memcpy(cell + 2 * i, &next, 8);
    }
    for (; i < n; ++i) {
        if constexpr (Look)
            differ |= static_cast<unsigned>(cell[2 * i] ^ src[i]) | static_cast<unsigned>(cell[2 * i + 1] ^ attr);
        cell[2 * i] = src[i];
        cell[2 * i + 1] = attr;
    }
    return differ;
}

}  // namespace

// Writes CP437 text rightwards, dropping what falls off the screen. A row
// of the visible page marked already is written without a look at what
// it held (the counter moves all the same).
void Screen::put_text(int row, int col, std::string_view text, std::uint8_t attr, int page) {
    if (!valid_page(page) || row < 0 || row >= rows_ || col >= cols_) return;
    std::size_t skip = 0;
    if (col < 0) {
        skip = static_cast<std::size_t>(-static_cast<long long>(col));
        if (skip >= text.size()) return;
        col = 0;
    }
    const std::size_t n = std::min(text.size() - skip, static_cast<std::size_t>(cols_ - col));
    unsigned char* cell = reinterpret_cast<unsigned char*>(&at(row, col, page));
    const auto* src = reinterpret_cast<const unsigned char*>(text.data()) + skip;
    if (page == visible_page_ && dirty_[static_cast<std::size_t>(row)]) {
        write_text<false>(cell, src, n, attr);
        generation_ += n != 0;
        return;
    }
    if (write_text<true>(cell, src, n, attr)) touch(row, page);
}

// Fills a rectangle, clipped to the screen, with one cell.
void Screen::fill(int r1, int c1, int r2, int c2, Cell cell, int page) {
    if (!valid_page(page) || !clip(r1, c1, r2, c2)) return;
    for (int r = r1; r <= r2; ++r) {
        if (row_holds(r, c1, c2, cell, page)) continue;
        set_cells(r, c1, c2, cell, page);
        touch(r, page);
    }
}

// Moves the rectangle's rows up, blanking the freed rows at its bottom.
void Screen::scroll_up(int r1, int c1, int r2, int c2, int lines, std::uint8_t attr, int page) {
    if (!clip(r1, c1, r2, c2) || !valid_page(page)) return;
    const int height = r2 - r1 + 1;
    if (lines <= 0 || lines >= height) lines = height;
    if (c1 == 0 && c2 == cols_ - 1 && lines < height) {
        // Whole rows: each row that changes is marked, then the rows move
        // by their starts alone. Once the counter has moved, a row already
        // marked (or on the hidden page, where rows are not marked) is not
        // compared: the look would tell nothing. With every row marked
        // already, the counter moves without a look.
        const Cell blank{' ', attr};
        const bool visible = page == visible_page_;
        const std::uint8_t* marked = dirty_.data();
        if (visible && all_marked(marked + r1, height)) {
            ++generation_;
        } else {
            int r = r1;
            bool counted = false;
            for (; r + lines <= r2 && !counted; ++r) {
                if (same_cells(&at(r + lines, 0, page), &at(r, 0, page), cols_)) continue;
                touch(r, page);
                counted = true;
            }
            // Then only the rows not marked yet, found as the zeros among the marks.
            while (counted && visible && r + lines <= r2) {
                const void* zero = std::memchr(marked + r, 0, static_cast<std::size_t>(r2 - lines - r + 1));
                if (!zero) break;
                r = static_cast<int>(static_cast<const std::uint8_t*>(zero) - marked);
                if (!same_cells(&at(r + lines, 0, page), &at(r, 0, page), cols_)) touch(r, page);
                ++r;
            }
            // The rows freed at the bottom change when they held other than blanks.
            for (r = r2 - lines + 1; r <= r2; ++r) {
                if (counted && marked_already(r, page)) continue;
                if (!row_holds(r, c1, c2, blank, page)) touch(r, page);
            }
        }
        // The rows the top ones leave are reused for the freed ones.
        int* starts = row_start_[page].data();
        if (lines == 1) {  // a line feed at the bottom: the common case
            const int top = starts[r1];
            std::memmove(starts + r1, starts + r1 + 1, static_cast<std::size_t>(height - 1) * sizeof(int));
            starts[r2] = top;
        } else {
            std::rotate(starts + r1, starts + r1 + lines, starts + r2 + 1);
        }
        for (int r = r2 - lines + 1; r <= r2; ++r) set_cells(r, c1, c2, blank, page);
        return;
    }
    for (int r = r1; r + lines <= r2; ++r) move_row_part(r + lines, r, c1, c2, page);
    fill(r2 - lines + 1, c1, r2, c2, Cell{' ', attr}, page);
}

// Writes columns c1..c2 of a row with one cell, eight cells a store, then
// four a word.
void Screen::set_cells(int row, int c1, int c2, Cell cell, int page) {
    unsigned char* first = reinterpret_cast<unsigned char*>(&at(row, c1, page));
    const std::uint64_t word = cell_word(cell);
    typedef std::uint64_t W2 __attribute__((vector_size(16)));
    const W2 eight = W2{} + word;
    const int n = c2 - c1 + 1;
    int i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(first + 2 * i, &eight, 16);
    for (; i + 4 <= n; i += 4) std::memcpy(first + 2 * i, &word, 8);
    for (; i < n; ++i) std::memcpy(first + 2 * i, &word, 2);
}

// Whether columns c1..c2 of a row all hold one cell, four cells a word.
bool Screen::row_holds(int row, int c1, int c2, Cell cell, int page) const {
    const unsigned char* first = reinterpret_cast<const unsigned char*>(&at(row, c1, page));
    const std::uint64_t word = cell_word(cell);
    const int n = c2 - c1 + 1;
    std::uint64_t differ = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        std::uint64_t four;
        std::memcpy(&four, first + 2 * i, 8);
        differ |= four ^ word;
    }
    for (; i < n; ++i) {
        std::uint16_t one;
        std::memcpy(&one, first + 2 * i, 2);
        differ |= one ^ (word & 0xFFFF);
    }
    return differ == 0;
}

// Moves the rectangle's rows down, blanking the freed rows at its top.
void Screen::scroll_down(int r1, int c1, int r2, int c2, int lines, std::uint8_t attr, int page) {
    if (!clip(r1, c1, r2, c2) || !valid_page(page)) return;
    const int height = r2 - r1 + 1;
    if (lines <= 0 || lines >= height) lines = height;
    for (int r = r2; r - lines >= r1; --r) move_row_part(r - lines, r, c1, c2, page);
    fill(r1, c1, r1 + lines - 1, c2, Cell{' ', attr}, page);
}

// Clips a rectangle to the screen; false when nothing of it is left.
bool Screen::clip(int& r1, int& c1, int& r2, int& c2) const {
    r1 = std::max(r1, 0);
    c1 = std::max(c1, 0);
    r2 = std::min(r2, rows_ - 1);
    c2 = std::min(c2, cols_ - 1);
    return r1 <= r2 && c1 <= c2;
}

// Copies columns c1..c2 of one row onto another (a scroll step).
void Screen::move_row_part(int from, int to, int c1, int c2, int page) {
    const Cell* src = &at(from, c1, page);
    Cell* dst = &at(to, c1, page);
    const int n = c2 - c1 + 1;
    if (same_cells(src, dst, n)) return;
    std::memcpy(dst, src, static_cast<std::size_t>(n) * sizeof(Cell));
    touch(to, page);
}

// Copies a rectangle out; cells beyond the screen are kept as blanks.
SavedRect Screen::save(int row, int col, int rows, int cols, int page) const {
    SavedRect s;
    s.row = row;
    s.col = col;
    s.rows = std::max(rows, 0);
    s.cols = std::max(cols, 0);
    s.page = valid_page(page) ? page : 0;
    s.cells.reserve(static_cast<size_t>(s.rows * s.cols));
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) s.cells.push_back(get(row + r, col + c, s.page));
    return s;
}

// Puts a saved rectangle back where it came from, as far as it fits now.
void Screen::restore(const SavedRect& saved) {
    if (saved.rows <= 0 || saved.cols <= 0 || saved.cells.size() < static_cast<size_t>(saved.rows * saved.cols)) return;
    for (int r = 0; r < saved.rows; ++r)
        for (int c = 0; c < saved.cols; ++c) {
            const Cell& cell = saved.cells[static_cast<size_t>(r * saved.cols + c)];
            put(saved.row + r, saved.col + c, cell.ch, cell.attr, saved.page);
        }
}

// Chooses the page the display shows; the whole display changes with it.
void Screen::set_visible_page(int page) {
    if (!valid_page(page) || page == visible_page_) return;
    visible_page_ = page;
    mark_all_dirty();
}

// Shows or hides the cursor.
void Screen::show_cursor(bool on) {
    if (on == cursor_visible_) return;
    cursor_visible_ = on;
    ++generation_;
}

// Marks every row changed, so the renderer sends the whole display.
void Screen::mark_all_dirty() {
    std::fill(dirty_.begin(), dirty_.end(), std::uint8_t{1});
    any_dirty_ = true;
    ++generation_;
}

// Forgets the changes; the renderer has sent them.
void Screen::clear_dirty() {
    std::fill(dirty_.begin(), dirty_.end(), std::uint8_t{0});
    any_dirty_ = false;
}

// A page as UTF-8 text, one line per row with its newline.
std::string Screen::dump_text(int page) const {
    if (!valid_page(page)) page = 0;
    std::string out;
    for (int r = 0; r < rows_; ++r) {
        out += cp437_to_utf8(row_bytes(r, page));
        out += '\n';
    }
    return out;
}

// One row's characters as CP437 bytes.
std::string Screen::row_bytes(int row, int page) const {
    std::string out;
    if (!valid_page(page) || row < 0 || row >= rows_) return out;
    out.reserve(static_cast<size_t>(cols_));
    for (int c = 0; c < cols_; ++c) out += static_cast<char>(at(row, c, page).ch);
    return out;
}

}  // namespace pc
