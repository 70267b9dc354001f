// Names of parameterised test cases made from their titles, so that test
// lists and ctest show "CommandLine/Switches.SetTheGlobals/the_later_port_wins"
// rather than an index or a dump of the case's bytes:
//
//     INSTANTIATE_TEST_SUITE_P(CommandLine, Switches, ::testing::ValuesIn(kCases),
//                              testsupport::TitleName{});
//
// Give the case type a PrintTo as well (`*os << c.title;`), which failure
// messages use.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

// A test name from a title: letters and digits kept, every other
// character made '_' (gtest allows nothing else in a name).
inline std::string NameFromTitle(const char* title) {
    std::string name;
    for (const char* p = title; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// The name generator for case types that hold a `title`.
struct TitleName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return NameFromTitle(info.param.title);
    }
};

}  // namespace testsupport
