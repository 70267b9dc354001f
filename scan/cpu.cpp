#include "scan/cpu.h"

namespace scan {

namespace {

// Looks at the processor (the look made ready first: this may run before
// the one the compiler's library makes).
CpuFeatures LookAtCpu() {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    f.sse2 = __builtin_cpu_supports("sse2");
    f.ssse3 = f.sse2 && __builtin_cpu_supports("ssse3");
    f.avx2 =
        f.ssse3 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("pclmul");
    f.bmi = f.avx2;
    f.pclmul = f.avx2;
#endif
    return f;
}

const CpuFeatures& Found() {
    static const CpuFeatures found = LookAtCpu();
    return found;
}

// The features at or below a level.
CpuFeatures AtMost(const CpuFeatures& f, Level most) {
    CpuFeatures g = f;
    if (most < Level::Avx2) g.avx2 = g.bmi = g.pclmul = false;
    if (most < Level::Ssse3) g.ssse3 = false;
    if (most < Level::Sse2) g.sse2 = false;
    return g;
}

CpuFeatures g_allowed = Found();

}  // namespace

const CpuFeatures& Cpu() { return g_allowed; }

Level CpuLevel() {
    const CpuFeatures& f = Found();
    return f.avx2 ? Level::Avx2 : f.ssse3 ? Level::Ssse3 : f.sse2 ? Level::Sse2 : Level::Portable;
}

void ForceLevel(Level most) { g_allowed = AtMost(Found(), most); }

}  // namespace scan
