#include "cpu/cpu_features.hpp"

#include <cstddef>  // the C library's own macros (__GLIBC__) before they are tested
#if defined(__gnu_linux__) && !defined(__GLIBC__)
#error "the C library's macros must be defined before the test below"
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The C library has asked already and keeps the answers, where it says so (glibc 2.33 and
// later; its header is C only for clang); elsewhere CPUID, once.
#if defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#define TAVRIX_GLIBC_CPU_FEATURES 1
#include <sys/platform/x86.h>
#else
#define TAVRIX_GLIBC_CPU_FEATURES 0
#include <cpuid.h>
#endif

namespace Tavrix::Kernel::Codecs {

bool CpuHasBmiAndLzcnt() {
#if TAVRIX_GLIBC_CPU_FEATURES
    static const bool s_bHas = CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(LZCNT);
#else
    static const bool s_bHas = [] {
        unsigned int uA = 0, uB = 0, uC = 0, uD = 0;
        if (__get_cpuid_count(7, 0, &uA, &uB, &uC, &uD) == 0) return false;
        const bool bBmi12 = (uB & bit_BMI) != 0 && (uB & bit_BMI2) != 0;
        if (!bBmi12 || __get_cpuid(0x80000001u, &uA, &uB, &uC, &uD) == 0) return false;
        return (uC & bit_LZCNT) != 0;
    }();
#endif
    return s_bHas;
}

bool CpuHasPopcnt() {
#if TAVRIX_GLIBC_CPU_FEATURES
    static const bool s_bHas = CPU_FEATURE_ACTIVE(POPCNT);
#else
    static const bool s_bHas = [] {
        unsigned int uA = 0, uB = 0, uC = 0, uD = 0;
        return __get_cpuid(1, &uA, &uB, &uC, &uD) != 0 && (uC & bit_POPCNT) != 0;
    }();
#endif
    return s_bHas;
}

}  // namespace Tavrix::Kernel::Codecs
#endif
