// TAVERO's colour set: its built-in defaults, the 22-byte configuration
// file that stores it, and the colour modification screen (F9).
#pragma once

#include <cstdint>

// One foreground/background pair of PC text colours (0-15 each).
struct ColourPair {
    std::uint8_t Foreground;
    std::uint8_t Background;
};

// The seven pairs, in the order of the file and of the colour screen.
enum ColourPairIndex {
    PairStatusLine,  // "Top status line"       7/0
    PairHeadings,    // "File list headings"    3/0
    PairHighlight,   // "File list highlight"   0/3
    PairListText,    // "File list text"        11/0
    PairHelpText,    // "Help text"             11/0
    PairLegend,      // "Function key legend"   7/0
    PairMessages,    // "Messages and prompts"  15/0
    kColourPairs
};

// The colour set in force, and the built-in one.
extern ColourPair ColourSet[kColourPairs];
extern const ColourPair DefaultColours[kColourPairs];

// The pair the colour screen points at (0-6), kept between visits.
extern int SelectedPair;

// The configuration file: "TAVCON01" and the 14 colour bytes.
constexpr int kConfigSize = 22;

// At start, after the paths and before the screen: reads the configuration
// file if there is one. Every problem with an existing file is printed on
// the console and ends the program with exit status 1; an out-of-date file
// ("TAVCON00") is announced, waits for a key and keeps the defaults.
void LoadConfiguration();

// Gives the screen areas and both list views their pairs, hides the
// cursor, and clears the areas in their new colours.
void ApplyColours();

// The colour modification screen; the caller redraws its screen after.
void ColourScreen();

// Stores the colour set in the configuration file, creating it if need
// be; the outcome is left as the pending status (6002 when created).
void SaveConfiguration();
