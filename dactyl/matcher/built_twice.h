// Where the loader can choose between builds of a function (ELF on x86-64), the few that carry
// most of a search's integer work are built twice: for the x86-64 baseline and for the x86-64-v3
// level (AVX2, BMI2, POPCNT), whose wider lanes and cheaper shifts and bit counts the compiler
// then uses by itself. They do no floating-point work, so both builds give the same results.
#pragma once

#if defined(__x86_64__) && defined(__ELF__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define DACTYL_BUILT_TWICE __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
#endif

#ifndef DACTYL_BUILT_TWICE
#define DACTYL_BUILT_TWICE
#endif
