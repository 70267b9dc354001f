// The processor features the scans' fast ways use, looked at once for the
// whole program, and the switch that holds every scan to the ways at or
// below a level (for the test that compares each fast way with the
// portable one).
#pragma once

namespace scan {

struct CpuFeatures {
    bool sse2 = false;    // 16-byte compares (every x86-64)
    bool ssse3 = false;   // 16-byte table look-ups (pshufb)
    bool avx2 = false;    // 32-byte compares and look-ups, with bmi and pclmul:
    bool bmi = false;     //   bit scans and masks
    bool pclmul = false;  //   carry-less multiply (a prefix xor in one step)
};

// The ways of the scans, each using the features of those before it too.
enum class Level { Portable, Sse2, Ssse3, Avx2 };

// What the scans may use: what the processor has, at or below the level
// forced (none forced: all it has).
const CpuFeatures& Cpu();
// The highest level the processor has.
Level CpuLevel();
// Holds every scan to the ways at or below `most` from now on (Avx2: all
// the processor has). Tests only; the programs never call it.
void ForceLevel(Level most);
// Calls `choose` now and again whenever the level is forced: for a scan
// that picks its way once and keeps it (a pointer to the way). At most
// eight.
void AddLevelWatch(void (*choose)());

}  // namespace scan
