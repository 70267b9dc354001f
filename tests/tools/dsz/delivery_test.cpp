// How files rz has left in the private directory reach the download
// directory, driven by hand without rz.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/dsz/delivery.h"

namespace {

namespace fs = std::filesystem;

class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("delivery-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    dsz::FileRules rules_;
};

// The receiver's "between files" can be read after rz has opened the next
// file: a file still short of its announced length then is not judged
// until the session ends, and only then removed if it is still short.
TEST_F(DeliveryTest, AShortFileWaitsForTheEndOfTheSessionBeforeItIsJudged) {
    struct Case {
        const char* what;
        std::string before_end;  // bytes in the file when "between files" is read
        std::string at_end;      // bytes in it when the session ends
        bool whole;              // rz finished well
        bool delivered;
        const char* problem;  // "" for none
    } cases[] = {
        {"finished before the end", "123456789", "123456789", true, true, ""},
        {"still being written, then finished", "", "123456789", true, true, ""},
        {"still short at the end", "1234", "1234", true, false, "a.bin: 4 of 9 bytes arrived, removed"},
        {"the session failed", "", "123456789", false, false,
         "a.bin: the transfer did not end, the part received is removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::string error;
        auto delivery = dsz::Delivery::open(dir_.string(), rules_, error);
        ASSERT_NE(delivery, nullptr) << error;
        delivery->offered("a.bin", 9);
        fs::path in_work = fs::path(delivery->work_dir()) / "a.bin";
        write(in_work, c.before_end);
        delivery->settle();
        EXPECT_TRUE(delivery->problems().empty()) << delivery->problems().front();
        bool placed_early = c.before_end.size() == 9;
        EXPECT_EQ(fs::exists(in_work), !placed_early);
        if (!placed_early) write(in_work, c.at_end);
        delivery->settle(true, c.whole);
        EXPECT_EQ(fs::exists(dir_ / "a.bin"), c.delivered);
        if (c.delivered) {
            EXPECT_EQ(read(dir_ / "a.bin"), "123456789");
        }
        EXPECT_FALSE(fs::exists(in_work));
        if (*c.problem) {
            ASSERT_EQ(delivery->problems().size(), 1u);
            EXPECT_EQ(delivery->problems().front(), c.problem);
        } else {
            EXPECT_TRUE(delivery->problems().empty());
        }
    }
}

}  // namespace
