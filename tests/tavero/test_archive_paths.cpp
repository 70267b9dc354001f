// Where the viewer looks for its three files: arguments, variables,
// defaults, logical names, and paths that do not fit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavero/archive.h"

namespace {

// Clears the variables the paths depend on, for one test.
class PathTest : public ::testing::Test {
protected:
    // Each variable the cases set is removed here, M, N, L and C by the letter loop. The letters
    // matter even for plain drive paths: a variable named C would replace the drive in
    // "C:\LISTS\".
    void SetUp() override {
        for (const char* v : {"TAVDAT", "TAVDEX", "TAVCON", "ARC"}) unsetenv(v);
        for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv(std::string(1, letter).c_str());
    }
    // Variables belong to the whole process, so they are cleared again before another test can see
    // them.
    void TearDown() override { SetUp(); }

    // Runs ResolvePaths on `tavero ARGS...`.
    static void Resolve(std::vector<std::string> args) {
        // args is a private copy, so the program name can go in front and the strings can be
        // handed over as writable char pointers.
        args.insert(args.begin(), "tavero");
        std::vector<char*> argv;
        // Pointers are taken only after the insert, which may move the strings.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ResolvePaths(static_cast<int>(args.size()), argv.data());
    }
};

struct PathCase {
    const char* title;
    std::vector<std::string> args;
    std::vector<std::pair<const char*, const char*>> env;
    const char* data;
    const char* index;
    const char* config;
};

// Each path fills its gaps from the one before: the index takes directory and base name from the
// data path, the configuration takes its directory from the index. With "LIST.TXT" and "D:\IDX\"
// the index is D:\IDX\LIST.X and the configuration D:\IDX\TAVERO.CON.
TEST_F(PathTest, ArgumentsVariablesAndDefaultsGiveTheThreePaths) {
    const PathCase cases[] = {
        {"nothing given", {}, {}, "SIMIBM.IDX", "SIMIBM.X", "TAVERO.CON"},
        {"a directory for the data",
         {"C:\\LISTS\\"},
         {},
         "C:\\LISTS\\SIMIBM.IDX",
         "C:\\LISTS\\SIMIBM.X",
         "C:\\LISTS\\TAVERO.CON"},
        {"an index base name alone",
         {"C:\\LISTS\\", "FOO"},
         {},
         "C:\\LISTS\\SIMIBM.IDX",
         "C:\\LISTS\\FOO.X",
         "C:\\LISTS\\TAVERO.CON"},
        {"lower case is held in upper case",
         {"c:\\lists\\my.lst"},
         {},
         "C:\\LISTS\\MY.LST",
         "C:\\LISTS\\MY.X",
         "C:\\LISTS\\TAVERO.CON"},
        {"the index's directory places the configuration",
         {"LIST.TXT", "D:\\IDX\\"},
         {},
         "LIST.TXT",
         "D:\\IDX\\LIST.X",
         "D:\\IDX\\TAVERO.CON"},
        {"variables",
         {},
         {{"TAVDAT", "A:\\SIM.LST"}, {"TAVDEX", "B:\\"}, {"TAVCON", "MY.CFG"}},
         "A:\\SIM.LST",
         "B:\\SIM.X",
         "B:\\MY.CFG"},
        {"an argument wins over its variable", {"ONE.LST"}, {{"TAVDAT", "TWO.LST"}}, "ONE.LST", "ONE.X", "TAVERO.CON"},
        {"a logical name",
         {"ARC:SIMIBM.IDX"},
         {{"ARC", "D:\\LISTS\\"}},
         "D:\\LISTS\\SIMIBM.IDX",
         "D:\\LISTS\\SIMIBM.X",
         "D:\\LISTS\\TAVERO.CON"},
        {"a name ending in a dot has no extension", {"LIST."}, {}, "LIST", "LIST.X", "TAVERO.CON"},
        {"slashes split like backslashes", {"lists/sim.lst"}, {}, "LISTS/SIM.LST", "LISTS/SIM.X", "LISTS/TAVERO.CON"},
    };
    for (const PathCase& c : cases) {
        // Without clearing per row, TAVDEX from the "variables" row would still put the next row's
        // index on B:\.
        SetUp();
        for (auto& [name, value] : c.env) setenv(name, value, 1);
        Resolve(c.args);
        EXPECT_STREQ(DataPath, c.data) << c.title;
        EXPECT_STREQ(IndexPath, c.index) << c.title;
        EXPECT_STREQ(ConfigPath, c.config) << c.title;
    }
}

// room counts the terminator, so room 5 keeps "ABCD"; whole is the expected return value, false
// when text was cut.
struct ExpandCase {
    const char* title;
    std::vector<std::pair<const char*, const char*>> env;
    const char* text;
    int room;
    const char* result;
    bool whole;
};

// Replacement repeats on its own result: "m:f" becomes N:SUB\F, then Z:\TOP\SUB\F. A name that
// names itself gains one X per pass, so eight passes leave eight X's, and the call still returns
// true.
TEST_F(PathTest, LogicalNamesAreReplacedFromTheEnvironment) {
    const ExpandCase cases[] = {
        {"a drive letter stays", {}, "c:\\x\\y.idx", 80, "C:\\X\\Y.IDX", true},
        {"a one-letter variable replaces a drive", {{"C", "e:\\root"}}, "c:\\y", 80, "E:\\ROOT\\Y", true},
        {"one of two backslashes is dropped",
         {{"ARC", "D:\\LISTS\\"}},
         "ARC:\\SIM.IDX",
         80,
         "D:\\LISTS\\SIM.IDX",
         true},
        {"a value may start with a logical name",
         {{"M", "N:SUB\\"}, {"N", "Z:\\TOP\\"}},
         "m:f",
         80,
         "Z:\\TOP\\SUB\\F",
         true},
        {"a name naming itself stops after eight passes", {{"L", "L:X"}}, "L:", 80, "L:XXXXXXXX", true},
        {"no colon, nothing to do", {{"ARC", "Q:\\"}}, "arc", 80, "ARC", true},
        {"the text is cut to its room", {}, "abcdefghij", 5, "ABCD", false},
        {"an expansion is cut to its room", {{"ARC", "D:\\LONGER\\"}}, "ARC:A", 8, "D:\\LONG", false},
    };
    for (const ExpandCase& c : cases) {
        SetUp();
        for (auto& [name, value] : c.env) setenv(name, value, 1);
        // The expansion happens in place, so the buffer must be larger than the largest room, 80,
        // and not merely fit the starting text.
        char text[128];
        std::snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(ExpandLogicalPath(text, c.room), c.whole) << c.title;
        EXPECT_STREQ(text, c.result) << c.title;
    }
}

TEST_F(PathTest, APathThatDoesNotFitEndsTheStartOnTheConsole) {
    std::string seventy_nine(75, 'A');
    seventy_nine += ".IDX";  // exactly 79: fits
    // All three paths are given, so only the data path is near the limit.
    Resolve({seventy_nine, "I.X", "C.CON"});
    EXPECT_EQ(std::string(DataPath), seventy_nine);

    // The refusal names the path on the console (standard output).
    std::string console = ::testing::TempDir() + "tavero_paths_console.txt";
    // The argument alone would fit in 79; only the added extension takes it over, so the length
    // has to be checked after defaults are applied.
    std::string base(78, 'B');  // 78 + ".IDX" added by the default: 82
    // The statement runs in a child process, so neither the exit nor the redirected stdout touches
    // this one. The empty pattern accepts any stderr, since the message is read back from the file
    // instead.
    EXPECT_EXIT(
        {
            if (!std::freopen(console.c_str(), "w", stdout)) std::abort();
            Resolve({base});
        },
        ::testing::ExitedWithCode(1), "");
    std::FILE* f = std::fopen(console.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[256] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, n), "Path name too long:\n" + base + ".IDX\n");

    // Here the argument is too long by itself, before any default is added.
    std::string eighty(80, 'C');
    EXPECT_EXIT(Resolve({eighty}), ::testing::ExitedWithCode(1), "");
    // The typed text is short, but expanded it is 70 + 11 = 81 characters. The child inherits ARC
    // from this process.
    setenv("ARC", std::string(70, 'D').c_str(), 1);
    EXPECT_EXIT(Resolve({"ARC:\\SIMIBM.IDX"}), ::testing::ExitedWithCode(1), "");
}

}  // namespace
