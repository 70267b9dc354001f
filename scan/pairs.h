// Where a few pairs of neighbouring bytes may lie in a text, 64 bytes at
// a time: each pair a byte and the one before it (or any byte before it),
// both compared with bit 5 set. Setting bit 5 folds the case of letters
// and joins a few other bytes besides, so the scan is a filter: every
// place where a pair lies is marked, and a few more, which the caller
// looks at exactly.
#pragma once

#include <cstdint>

namespace scan {

class PairScan {
public:
    static constexpr int kMaxPairs = 10;
    // Takes a pair: `last` and the byte before it, or any byte before it
    // (`before` < 0). Pairs past kMaxPairs are not taken; one that is
    // there already changes nothing.
    void Add(unsigned char last, int before);
    bool empty() const { return singles_ == 0 && pairs_ == 0; }
    // Bit j: the byte at p + j and the one before it may be one of the
    // pairs. Reads from p - 1 to p + 63.
    std::uint64_t Marks64(const unsigned char* p) const;
    // The same by each way: the test holds the fast ones to the portable.
    std::uint64_t Marks64Portable(const unsigned char* p) const;

private:
    static constexpr int kRow = 32;  // the widest vector's bytes
    void AddKey(int& keys, unsigned char (*rows)[kRow], int width, const unsigned char* key);
    void FillHalves();
    // A lone byte (any before it), each in a row of its own.
    alignas(kRow) unsigned char single_[kMaxPairs][kRow] = {};
    // A pair's last and before-last bytes, in two rows.
    alignas(kRow) unsigned char pair_[2 * kMaxPairs][kRow] = {};
    int singles_ = 0, pairs_ = 0;
    // The tables by halves of the AVX2 way: bit b of halves_[0][h] when a
    // key of bit b ends in a byte whose low half is h, of halves_[1][h]
    // when its high half is; halves_[2] and [3] the same for the byte
    // before it (any, for a lone byte). Both halves of a row alike.
    alignas(kRow) unsigned char halves_[4][kRow] = {};
    friend struct PairWays;
};

}  // namespace scan
