// Classes of bytes told by the two halves of each byte, looked up sixteen
// bytes at a time with a byte shuffle where the processor has one: a byte
// is in the class when the entry of its high half and the entry of its
// low half share a bit. Any class whose high halves pass at most eight
// different sets of low halves can be written so.
#pragma once

namespace scan {

struct HalfClass {
    unsigned char High[16] = {}, Low[16] = {};
    bool Fits = true;  // the class could be written in eight bits
};

// The class of the bytes b for which in(b) is true (constexpr when `in`
// is).
template <class In>
constexpr HalfClass MakeHalfClass(In in) {
    HalfClass t{};
    unsigned masks[8] = {};
    int classes = 0;
    for (int h = 0; h < 16; ++h) {
        unsigned mask = 0;
        for (int l = 0; l < 16; ++l)
            if (in(static_cast<unsigned char>(h << 4 | l))) mask |= 1u << l;
        if (!mask) continue;
        int k = 0;
        while (k < classes && masks[k] != mask) ++k;
        if (k == classes) {
            if (classes == 8) return HalfClass{{}, {}, false};
            masks[classes++] = mask;
        }
        t.High[h] = static_cast<unsigned char>(1u << k);
        for (int l = 0; l < 16; ++l)
            if (mask & 1u << l) t.Low[l] |= static_cast<unsigned char>(1u << k);
    }
    return t;
}

// Whether one byte is in the class.
constexpr bool InClass(const HalfClass& c, unsigned char b) { return (c.High[b >> 4] & c.Low[b & 15]) != 0; }

// Bit j: byte j of the 16 at p is in the class.
unsigned ClassMarks16(const unsigned char* p, const HalfClass& c);
unsigned ClassMarks16Portable(const unsigned char* p, const HalfClass& c);

}  // namespace scan
