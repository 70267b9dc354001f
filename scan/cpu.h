// The processor features the scans' fast ways use, looked at once, and
// the switch that holds every scan to its portable way (for the test that
// compares the two, and for a processor that lacks them all).
#pragma once

namespace scan {

struct CpuFeatures {
    bool sse2 = false;    // 16-byte compares (every x86-64)
    bool ssse3 = false;   // 16-byte table look-ups (pshufb)
    bool avx2 = false;    // 32-byte compares and look-ups
    bool bmi = false;     // bit scans and masks
    bool pclmul = false;  // carry-less multiply (a prefix xor in one step)
};

// What this processor has of them, as the scans use it: nothing while the
// portable way is forced.
const CpuFeatures& Cpu();
// What the processor has, whatever is forced.
const CpuFeatures& CpuFound();

// true: every scan takes its portable way from now on; false: the fastest
// the processor has. Tests only; the programs never call it.
void ForcePortable(bool on);

}  // namespace scan
