// library_additions.h -- the library calls the engine builds on for INTR and
// KILL on the program's thread and for a goodbye that returns.
//
// With delivery mode 1 INTR and KILL come through the callback on the
// program's thread like every other message, so a Python handler can act on
// a KILL before the process ends; kirv_close says goodbye and lets the
// interpreter end its own way.
#pragma once

#include "kirv/kirv.h"

namespace kirv_python {

// program_thread_delivery asks the library to deliver INTR and KILL on the
// program's thread, through the callback like every other message.
inline bool program_thread_delivery() { return kirv_set_interrupt_delivery(1) == 1; }

// library_close says goodbye through the library; true when it was said.
inline bool library_close() { return kirv_close() == 1; }

}  // namespace kirv_python
