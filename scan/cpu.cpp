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

// What the scans may use now, and who chose a way by it.
struct Allowed {
    CpuFeatures features = Found();
    void (*watches[8])() = {};
    int watch_count = 0;
};
Allowed& State() {
    static Allowed state;
    return state;
}

}  // namespace

const CpuFeatures& Cpu() { return State().features; }

Level CpuLevel() {
    const CpuFeatures& f = Found();
    return f.avx2 ? Level::Avx2 : f.ssse3 ? Level::Ssse3 : f.sse2 ? Level::Sse2 : Level::Portable;
}

void ForceLevel(Level most) {
    Allowed& state = State();
    state.features = AtMost(Found(), most);
    for (int i = 0; i < state.watch_count; ++i) state.watches[i]();
}

void AddLevelWatch(void (*choose)()) {
    Allowed& state = State();
    if (state.watch_count < 8) state.watches[state.watch_count++] = choose;
    choose();
}

}  // namespace scan
