// errors.cpp -- the process-wide error number and the one table of its 75 messages.
#include "core/core.h"

extern "C" {
// Shared with the reader thread, so it is read and written through kirv::load and kirv::store.
// kirv::error sets it and returns 0, which lets a failing call report and return in one statement.
// Besides serving callers, it steers shut-down: kirv_deinit takes 43 to mean that the daemon is
// gone and then skips both the farewell and the release of the tables.
int KirvErrorNo = 0;
}

namespace {

// Indexed by error number, made from the one list in kirv.h.
constexpr const char *kMessages[] = {
#define KIRV_ERROR_MESSAGE(number, name, text) text,
    KIRV_ERROR_LIST(KIRV_ERROR_MESSAGE)
#undef KIRV_ERROR_MESSAGE
};
static_assert(sizeof kMessages / sizeof kMessages[0] == KIRV_NUM_ERRORS, "one message per error number");

// Numbers outside the table get a text of their own rather than NULL, so a
// caller that prints the message for a stray number never dereferences null.
constexpr const char *kUnknownError = "Unknown error number.";

}  // namespace

extern "C" {

// Reading does not reset the number. It keeps the last value stored, so it explains a failure only
// when read right after the call that returned 0, before another library call stores a new one.
int kirv_get_error_no(void) { return kirv::load(KirvErrorNo); }

// Works from the number passed in and never looks at KirvErrorNo, so a caller can save a number
// and ask for its text later. The result points to constant storage: it stays valid for the life
// of the process and must not be freed or written to.
const char *kirv_get_error_message(int number) {
    // Both ends are checked because the number comes straight from the caller; -1, for example,
    // gets the unknown-number text.
    if (number < 0 || number >= KIRV_NUM_ERRORS) return kUnknownError;
    // The position in the table is the only link between number and text: 34, set by
    // kirv_status_display_de for an oversized message, picks "Message is too long." A new text
    // therefore goes at the end. Raising KIRV_NUM_ERRORS without adding one would leave a null
    // pointer that passes the range check above.
    return kMessages[number];
}

}  // extern "C"
