/*
 * Prints where a thread assertion failed and which thread was expected, then aborts the process.
 */
#include "engine/ThreadChecks.h"

#include <cstdio>
#include <cstdlib>

namespace zelvora {

void ThreadCheckFailed(const char* expected, const char* function, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: %s must run on %s\n", file, line, function, expected);
    std::abort();
}

}  // namespace zelvora
