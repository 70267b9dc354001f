// Find's look through a list's bytes before its lines are read into
// entries: where the search string lies in what the fields show. The
// fields show a line's bytes with the quotes left out (they open and close
// quoting and are dropped), a NUL or CR as a blank, and letters compared
// in lower case; every field's text is a run of such bytes, so a file
// whose name or description holds the string has it in these bytes.
#pragma once

#include <cstddef>

// The search string prepared for a scan of large blocks: the two
// neighbouring characters looked for first (the rarest pair), each as the
// byte values that read as it.
struct NeedleScan {
    const char* Needle = nullptr;  // lower case, as the search compares
    std::size_t Length = 0;
    std::size_t Pair = 0;           // place in the needle of the pair looked for
    unsigned char Like[2][3] = {};  // the bytes that read as each of the pair
    bool Letter[2] = {};            // a letter: its upper case reads as it too
};

// Prepares a scan for a lower-case, non-empty search string (kept, not
// copied).
void PrepareNeedleScan(NeedleScan* scan, const char* needle);

// Looks through bytes[0, n) for the first place, starting at or after
// `from`, where the needle lies in what the fields show, without looking
// before bytes[0] or from bytes[n] on. Gives the place's first and
// past-the-last bytes in *start and *end (quotes in it included).
bool FindNeedle(const NeedleScan& scan, const char* bytes, std::size_t n, std::size_t from, std::size_t* start,
                std::size_t* end);
