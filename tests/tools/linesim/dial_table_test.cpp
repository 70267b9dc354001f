// Parsing the dial table and the order in which it answers.
#include <gtest/gtest.h>

#include "tools/linesim/dial_table.h"

namespace linesim {
namespace {

// The texts of the next `n` dials of `number`.
std::vector<std::string> dials(DialTable& table, const char* number, int n) {
    std::vector<std::string> out;
    // Each next() moves the number's sequence on, so a second call of this helper goes on where
    // the first stopped.
    for (int i = 0; i < n; ++i) out.push_back(table.next(number).name());
    return out;
}

TEST(DialTable, SuccessiveDialsFollowTheListAndTheLastRepeats) {
    std::string error;
    auto table = DialTable::parse(
        "# provider\n"
        "555 1234 = busy, No Carrier,CONNECT 14400   # third time lucky\n"
        "\n"
        "* = NO DIALTONE, SILENT\n"
        "999 = RING\n",
        error);
    ASSERT_TRUE(table) << error;
    // The table writes "555 1234" and "No Carrier", yet the dial is "5551234" and the name comes
    // back in capitals: spaces in the number and the case of a result do not matter. The fourth
    // dial repeats the third entry.
    EXPECT_EQ(dials(*table, "5551234", 4),
              (std::vector<std::string>{"BUSY", "NO CARRIER", "CONNECT 14400", "CONNECT 14400"}));
    // 999 stands below the "*" line and still gets its own list, so the star is a fallback and not
    // a first match.
    EXPECT_EQ(dials(*table, "999", 2), (std::vector<std::string>{"RING", "RING"}));
    // Every other number shares the "*" sequence.
    EXPECT_EQ(table->next("1").name(), "NO DIALTONE");
    // The dial of "1" used up NO DIALTONE, so "2" gets the second entry although it was never
    // dialled before.
    EXPECT_EQ(table->next("2").name(), "SILENT");
    EXPECT_EQ(table->next("3").name(), "SILENT");
}

TEST(DialTable, WithoutATableEveryNumberConnects) {
    DialTable table;
    EXPECT_EQ(table.next("1").text(), "CONNECT 19200");
    EXPECT_EQ(table.next("anything").text(), "CONNECT 19200");
}

TEST(DialTable, NumberMissingFromATableWithoutStarIsNotAnswered) {
    std::string error;
    auto table = DialTable::parse("555 = CONNECT\n", error);
    ASSERT_TRUE(table) << error;
    // Once a table is given, an unlisted number no longer connects as it does with the default
    // table.
    EXPECT_EQ(table->next("556").text(), "NO CARRIER");
}

TEST(DialTable, MalformedLinesAreReportedWithTheirNumber) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"555 BUSY\n", "line 1: expected NUMBER = RESULT"},
        {"# ok\n = BUSY\n", "line 2: no number before '='"},
        {"555 = BUSY\n\n555 = BUZY\n", "line 3: unknown result \"BUZY\""},
        {"555 = BUSY,\n", "line 1: unknown result \"\""},
        {"555 = CONNECT fast!\n", "line 1: unknown result \"CONNECT fast!\""},
    };
    // Comment and blank lines count towards the reported number, as the second and third cases
    // show. A trailing comma leaves an empty last entry, which is refused instead of being
    // dropped.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(DialTable::parse(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
    }
}

TEST(DialTable, MissingFileIsReported) {
    std::string error;
    EXPECT_FALSE(DialTable::load("/nonexistent/dial.tab", error));
    // The message has to name the path, so that a mistyped one can be recognised.
    EXPECT_NE(error.find("/nonexistent/dial.tab"), std::string::npos) << error;
}

}  // namespace
}  // namespace linesim
