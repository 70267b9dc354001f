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
    f.ssse3 = __builtin_cpu_supports("ssse3");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.bmi = __builtin_cpu_supports("bmi");
    f.pclmul = __builtin_cpu_supports("pclmul");
#endif
    return f;
}

const CpuFeatures g_none{};
bool g_portable = false;

}  // namespace

const CpuFeatures& CpuFound() {
    static const CpuFeatures found = LookAtCpu();
    return found;
}
const CpuFeatures& Cpu() { return g_portable ? g_none : CpuFound(); }
void ForcePortable(bool on) { g_portable = on; }

}  // namespace scan
