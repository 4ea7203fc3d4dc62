// library_additions.h -- the one place that knows whether the library has the
// calls of its newer interface: INTR and KILL delivered on the program's
// thread, and a goodbye that returns.
//
// The library may offer kirv_set_interrupt_delivery(int) and
// kirv_interrupt_pending(void).  A qualified call ::name finds the
// library's declaration when kirv.h has one and looks into the namespace
// named by the using-directive below only when it has none, so the stand-ins
// here take effect exactly where the library lacks the calls.
// Without them INTR and KILL reach the process-wide callback on the
// library's reader thread while the program's thread stands frozen, and a
// KILL ends the process there; the engine then only records the interrupt
// in an atomic flag and wakes the program's thread (see session.cpp).
#pragma once

#include "kirv/kirv.h"

namespace kirv_python::delivery_fallback {

// Stand-in: the library has no delivery mode; -1 says so.
template <int = 0>
int kirv_set_interrupt_delivery(int) {
    return -1;
}

// Stand-in: nothing to ask; the engine keeps the flag itself.
template <int = 0>
int kirv_interrupt_pending() {
    return -1;
}

// Stand-in: the library has no goodbye that returns; -1 says so, and the
// engine says goodbye itself (session.cpp).
template <int = 0>
int kirv_close() {
    return -1;
}

}  // namespace kirv_python::delivery_fallback

using namespace kirv_python::delivery_fallback;

namespace kirv_python {

// program_thread_delivery asks the library to deliver INTR and KILL on the
// program's thread, through the callback like every other message; false
// when the library cannot.
inline bool program_thread_delivery() { return ::kirv_set_interrupt_delivery(1) == 1; }

// library_close says goodbye through the library: 1 done, 0 failed, -1
// when the library has no such call.
inline int library_close() { return ::kirv_close(); }

}  // namespace kirv_python
