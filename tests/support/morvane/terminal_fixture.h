// Shared pieces of the terminal-mode and hot-key tests: the program on an
// in-memory line with its main window and status bar as start-up leaves
// them, and a record of what a test can see change: the globals the keys
// act on, the cells of both screen pages, and the bytes on the line.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/kit/window_kit.h"
#include "pc/screen.h"
#include "support/morvane/fixture.h"
#include "tests/support/screen_dump.h"

namespace termtest {

// A run of cells on one row of a page, all in one attribute.
struct Run {
    int page;
    int row;
    int col;
    std::string text;  // CP437 characters
    int attr;
    bool operator==(const Run&) const = default;
};
inline void PrintTo(const Run& r, std::ostream* os) {
    *os << "{page " << r.page << ", row " << r.row << ", col " << r.col << ", \"";
    for (unsigned char c : r.text) {
        if (c >= 0x20 && c < 0x7F) *os << c;
        else *os << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    }
    *os << "\", attr 0x" << std::hex << r.attr << std::dec << "}";
}
// A run on page 0.
inline Run At(int row, int col, std::string text, int attr) { return Run{0, row, col, std::move(text), attr}; }

// Everything a key may change that a test looks at.
struct State {
    std::map<std::string, int> globals;
    std::vector<testsupport::ScreenShot> pages;  // page 0 and page 1
};

// The globals the hot keys read and change, the host area, the page shown
// and the DTR changes and bells so far.
inline std::map<std::string, int> Globals(const morvane::MemoryLineControl* control) {
    return {
        {"Speed", Speed},
        {"szTIMEOUT", szTIMEOUT},
        {"Waiting", Waiting},
        {"ScreenBlank", ScreenBlank},
        {"RemainAtSite", RemainAtSite},
        {"RemainOnline", RemainOnline},
        {"Row", Row},
        {"TerminalMode", TerminalMode},
        {"area bottom", v_wndsz.bottom_row},
        {"area right", v_wndsz.right_col},
        {"page shown", pc::screen().visible_page()},
        {"DTR changes", control ? control->dtr_changes : 0},
    };
}

inline State Snapshot(const morvane::MemoryLineControl* control) {
    return State{Globals(control),
                 {testsupport::ScreenShot(pc::screen(), 0), testsupport::ScreenShot(pc::screen(), 1)}};
}

// The cells that differ between two states, as runs of one attribute.
inline std::vector<Run> Changed(const State& before, const State& after) {
    std::vector<Run> runs;
    for (int page = 0; page < 2; ++page) {
        const testsupport::ScreenShot& was = before.pages[static_cast<std::size_t>(page)];
        const testsupport::ScreenShot& now = after.pages[static_cast<std::size_t>(page)];
        for (int r = 0; r < now.rows(); ++r)
            for (int c = 0; c < now.cols(); ++c) {
                const pc::Cell a = now.cell(r, c);
                if (was.cell(r, c) == a) continue;
                Run* last = runs.empty() ? nullptr : &runs.back();
                if (last && last->page == page && last->row == r &&
                    last->col + static_cast<int>(last->text.size()) == c && last->attr == a.attr)
                    last->text += static_cast<char>(a.ch);
                else runs.push_back(Run{page, r, c, std::string(1, static_cast<char>(a.ch)), a.attr});
            }
    }
    return runs;
}

// Whether a state's cells hold the run.
inline bool ShowsIn(const State& s, const Run& run) {
    const testsupport::ScreenShot& shot = s.pages[static_cast<std::size_t>(run.page)];
    for (std::size_t i = 0; i < run.text.size(); ++i) {
        const pc::Cell c = shot.cell(run.row, run.col + static_cast<int>(i));
        if (c.ch != static_cast<unsigned char>(run.text[i]) || c.attr != run.attr) return false;
    }
    return true;
}

// n copies of a CP437 character.
inline std::string Rep(int n, unsigned char ch) {
    return std::string(static_cast<std::size_t>(n), static_cast<char>(ch));
}

// The main window's top frame line at `row`: corner, line, title, line, corner.
inline std::vector<Run> TopFrame(int row) {
    return {At(row, 0, "\xda" + Rep(20, 0xC4), 0x19), At(row, 21, kMainTitle, 0x12),
            At(row, 59, Rep(20, 0xC4) + "\xbf", 0x19)};
}
// An empty interior row of the main window.
inline Run InteriorRow(int row) { return At(row, 0, "\xb3" + Rep(78, ' ') + "\xb3", 0x19); }

// The program on an in-memory line, the main window open at row 13 with
// its status bar, the host area above it.
class TerminalTest : public coretest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        pc::screen().set_visible_page(0);
        pc::screen().fill(0, 0, 24, 79, pc::Cell{}, 1);
        OpenLineAndScreen();
        v_ansi = 1;
        PaintTheBox();
        Sent();
        pc::screen().take_bells();
    }
    State Now() { return Snapshot(control.get()); }
    // Pushes `keys` into the keyboard from `after` ms on, 10 ms apart;
    // returns the time after the last.
    pc::Millis KeysAt(pc::Millis after, const std::vector<std::uint16_t>& keys) {
        for (std::uint16_t k : keys) {
            clock.at(clock.now() + after, [k] { pc::keyboard().push(k); });
            after += 10;
        }
        return after;
    }
    static std::string ScreenRow(int r) { return testsupport::ScreenRow(r); }
};

}  // namespace termtest
