// A small archive in a scratch directory, opened on a virtual screen of a
// chosen size, with a script of keys for the list screens and commands:
// each key is given when the viewer next waits, after an optional look at
// the screen as the user sees it at that moment.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "tavero/archive.h"
#include "tavero/commands.h"
#include "tavero/lists.h"
#include "tavero/screen.h"
#include "tests/support/screen_dump.h"

namespace uitest {

struct File {
    std::string name, date, description, size = "1234";
};
struct Dir {
    std::string name;  // second field of the list line, e.g. "at/"
    std::vector<File> files;
};

// The list line of a file in a directory, CR LF ended.
inline std::string ListLine(const Dir& d, const File& f) {
    return "\"SimTel/msdos/\",\"" + d.name + "\",\"" + f.name + "\",1," + f.size + ",8," + f.date + ",\"" +
           f.description + "\"\r\n";
}

// `count` directories "d000/" ... each with one file of a given date.
inline std::vector<Dir> NumberedDirs(int count, const std::string& date = "920101") {
    std::vector<Dir> dirs;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d%03d/", i);
        dirs.push_back({name, {{"F" + std::to_string(i) + ".ZIP", date, "file"}}});
    }
    return dirs;
}

// The screen is read through ScreenFromOne: Row, At and AttrAt, rows and
// columns counted from 1.
class ListFixture : public ::testing::Test, public testsupport::ScreenFromOne {
protected:
    void SetUp() override {
        ::unsetenv("TAVERO");
        char templ[] = "/tmp/tavero-ui-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        std::snprintf(DataPath, sizeof DataPath, "SIMIBM.IDX");
        std::snprintf(IndexPath, sizeof IndexPath, "SIMIBM.X");
        std::snprintf(ConfigPath, sizeof ConfigPath, "TAVERO.CON");
        clock_.set_idle_limit(1);
        pc::set_clock(&clock_);
        DrainQueue();
    }
    void TearDown() override {
        FreeShownFiles();
        ResetCommandState();
        CloseArchive();
        FirstSelectedDirectory = nullptr;
        DirectoryView.Current = nullptr;
        DrainQueue();
        pc::set_clock(nullptr);
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    static void DrainQueue() {
        while (pc::keyboard().kbhit()) pc::keyboard().getkey();
    }

    // Writes the data file, lays out a screen of `rows` rows and `columns`
    // columns, opens the archive (building its index) and builds the
    // directory view. An index left by an earlier Open is removed first:
    // the data file written anew has a new time once a two-second step of
    // the DOS clock has passed, and that index would then be stale and
    // StartArchive would ask whether to rewrite it.
    void Open(const std::vector<Dir>& dirs, int rows = 25, int columns = 80) {
        std::string data;
        for (const Dir& d : dirs)
            for (const File& f : d.files) data += ListLine(d, f);
        OpenData(data, rows, columns);
    }
    // The same for a data file of these bytes.
    void OpenData(const std::string& data, int rows = 25, int columns = 80) {
        std::filesystem::remove(IndexPath);
        std::ofstream("SIMIBM.IDX", std::ios::binary) << data;
        pc::screen().resize(rows, columns);
        pc::screen().fill(0, 0, rows - 1, columns - 1, pc::Cell{});
        SetUpScreenFor(rows, columns);
        ListArea.Foreground = 11;
        ListArea.Background = 0;
        DirectoryView.HighlightForeground = FileView.HighlightForeground = 0;
        DirectoryView.HighlightBackground = FileView.HighlightBackground = 3;
        FileRole role;
        ASSERT_EQ(StartArchive(&role), 0);
        BuildDirectoryView();
        PendingStatus = 0;
        ClearArea(ListArea);
    }
    // Opens the directory at `index` of the complete list in the file view.
    void OpenDirectory(int index) {
        DirEntry* d = FirstDirectory;
        for (int i = 0; i < index; ++i) d = d->Next;
        MoveView(&DirectoryView, index);
        ASSERT_EQ(ShowDirectory(d, 0), 0);
        ClearArea(ListArea);
        DrawView(&FileView);
    }

    // Gives `key` (a BIOS code) at the viewer's next wait, after `look`.
    void Step(std::uint16_t key, std::function<void()> look = {}) {
        clock_.at(clock_.now() + static_cast<pc::Millis>(++steps_), [look, key] {
            if (look) look();
            pc::keyboard().push(key);
        });
    }
    // Types a text, one key per wait.
    void StepText(const std::string& text) {
        for (unsigned char c : text) Step(pc::char_key(c));
    }
    // A look at the screen taken at the viewer's next wait (no key given:
    // the viewer then sees no key coming and its loops end).
    void Look(std::function<void()> look) {
        clock_.at(clock_.now() + static_cast<pc::Millis>(++steps_), std::move(look));
    }

    static std::string Trim(std::string s) {
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    // Row r of the list area (from 1), trailing blanks dropped.
    static std::string ListRow(int r) { return Trim(Row(ListArea.FirstRow + r - 1)); }
    // Whether row r of the list area carries the highlight colours.
    static bool Lit(int r) { return AttrAt(ListArea.FirstRow + r - 1, 2) == 0x30; }

    static std::string Read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    pc::ManualClock clock_;
    int steps_ = 0;
    std::filesystem::path dir_, old_;
};

}  // namespace uitest
