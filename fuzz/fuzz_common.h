// Shared by the fuzz targets; include it from exactly one file per target.
#pragma once

#include <cstdio>
#include <cstdlib>

// Assertion for fuzz targets: reports the failed condition and aborts, so
// libFuzzer records the input as a crash. Active in every build type.
#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);   \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

// The library logs every malformed input to standard output; libFuzzer
// reports on standard error. Standard output goes to /dev/null unless
// HALYX_FUZZ_LOG is set (useful when reproducing a finding).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::getenv("HALYX_FUZZ_LOG") == nullptr) {
        std::fflush(stdout);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("freopen");
    }
    return 0;
}
