/*
 * Reads the steady clock in milliseconds, keeping the low 32 bits so ticks wrap.
 */
#include "core/Clock.h"

#include <chrono>

namespace zelvora {

uint32_t TickCount() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms);
}

}  // namespace zelvora
