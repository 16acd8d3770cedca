#include "SanitizerSuppressions.h"

// The sanitizer runtimes call these when the program starts, if they are linked in; without a
// sanitizer they are plain unused functions.
extern "C" const char* __lsan_default_suppressions() {
    return zelvora::test::kLeakSuppressions;
}

extern "C" const char* __tsan_default_suppressions() {
    return zelvora::test::kThreadSuppressions;
}

// QProcess starts the program through a vfork-like clone, which the thread sanitizer takes for
// a fork of this whole process; later threads here are then no reason to stop.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
