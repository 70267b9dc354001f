// A scratch directory with the viewer's three files, a 25 x 80 screen and
// an empty keyboard, for the archive, help and configuration tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "tavero/archive.h"
#include "tavero/screen.h"
#include "tests/support/screen_dump.h"

// The screen is read through ScreenFromOne: Row, At and AttrAt, rows and
// columns counted from 1.
class ArchiveFixture : public ::testing::Test, public testsupport::ScreenFromOne {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tavero-data-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        std::snprintf(DataPath, sizeof DataPath, "SIMIBM.IDX");
        std::snprintf(IndexPath, sizeof IndexPath, "SIMIBM.X");
        std::snprintf(ConfigPath, sizeof ConfigPath, "TAVERO.CON");
        pc::set_clock(&clock_);
        Reset();
    }
    void TearDown() override {
        CloseArchive();
        while (pc::keyboard().kbhit()) pc::keyboard().getkey();
        pc::set_clock(nullptr);
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    // Starts a case afresh: no archive, no files, no keys, a blank screen.
    void Reset() {
        CloseArchive();
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(entry.path());
        while (pc::keyboard().kbhit()) pc::keyboard().getkey();
        pc::screen().fill(0, 0, pc::screen().rows() - 1, pc::screen().cols() - 1, pc::Cell{});
        SetUpScreenFor(25, 80);
    }

    // Writes a file of the scratch directory.
    static void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    // A file's bytes ("" when it does not exist).
    static std::string Read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool Exists(const std::string& name) { return std::filesystem::exists(name); }
    // Runs `action` once the code under test waits for a key with none
    // left waiting (the hand-driven clock reaches it then).
    void WhenWaiting(std::function<void()> action) { clock_.at(clock_.now() + 1, std::move(action)); }

    pc::ManualClock clock_;
    std::filesystem::path dir_, old_;
};
