// What the processor offers the code built for it twice (the template 0 row loops, the
// symbol matcher's pixel count), asked when first needed and never by a probe at start-up:
// CPUID traps to the hypervisor on virtual machines (some 13 us each on ours), and
// __builtin_cpu_supports brings a start-up probe of a dozen of them into every run.
#pragma once

namespace Tavrix::Kernel::Codecs {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[nodiscard]] bool CpuHasBmiAndLzcnt();  // BMI1, BMI2 and LZCNT
[[nodiscard]] bool CpuHasPopcnt();
#endif

}  // namespace Tavrix::Kernel::Codecs
