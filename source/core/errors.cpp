// errors.cpp -- the process-wide error number and the one table of its 75 messages.
#include "core/kirv_impl.h"

extern "C" {
// Shared with the reader thread, so it is read and written through kirv::load and kirv::store.
// kirv::error sets it and returns 0, which lets a failing call report and return in one statement.
// Besides serving callers, it steers shut-down: kirv_deinit takes 43 to mean that the daemon is
// gone and then skips both the farewell and the release of the tables.
int KirvErrorNo = 0;
}

namespace {

// Indexed by error number; the texts are returned exactly as they stand
// (49 ends in a blank, none ends in a line feed).
constexpr const char *kMessages[KIRV_NUM_ERRORS] = {
    /*  0 */ "No error.",
    /*  1 */ "KIRV internal table is full.",
    /*  2 */ "Failed reading size of incoming message packet.",
    /*  3 */ "Failed parsing the incoming message.",
    /*  4 */ "Invalid message category.",
    /*  5 */ "Failed reading the full message packet from stdin.",
    /*  6 */ "The KIRV message library has already been initialized.",
    /*  7 */ "The KIRV message library has not been initialized yet.",
    /*  8 */ "Bad status code.",
    /*  9 */ "Failed to determine local hostname for the Corvel daemon.",
    /* 10 */ "Daemon error.",
    /* 11 */ "Failed to invoke the process.",
    /* 12 */ "Unable to kill the process.",
    /* 13 */ "The connection has been closed.",
    /* 14 */ "The process has been killed or is exiting.",
    /* 15 */ "Nothing to interrupt.",
    /* 16 */ "Unable to send DONE, not in CMD loop.",
    /* 17 */ "Unable to send ERROR, not in CMD loop.",
    /* 18 */ "Unable to send END, not in DATA stream.",
    /* 19 */ "Server is busy, not ready for CMD.",
    /* 20 */ "Must send BEGIN before sending DATA.",
    /* 21 */ "Not expecting NAK.",
    /* 22 */ "Not expecting ACK.",
    /* 23 */ "Must send DATA or END after BEGIN.",
    /* 24 */ "Can't send unrecognized category.",
    /* 25 */ "Write failure on standard out.",
    /* 26 */ "The process is not a direct child.",
    /* 27 */ "Specified server not found.",
    /* 28 */ "Should not receive QUERY.",
    /* 29 */ "Failed to reinvoke the process.",
    /* 30 */ "Should not receive STATUS.",
    /* 31 */ "Invalid message handle.",
    /* 32 */ "Unable to match source address of the incoming message.",
    /* 33 */ "Unable to send data now.",
    /* 34 */ "Message is too long.",
    /* 35 */ "Malloc failed.",
    /* 36 */ "END does not apply.",
    /* 37 */ "Not in DATA stream.",
    /* 38 */ "Can't wait during data stream.",
    /* 39 */ "Non-Corvel program.",
    /* 40 */ "The process has been disabled.",
    /* 41 */ "Stream DATA source does not match BEGIN source.",
    /* 42 */ "The receiving process is busy.",
    /* 43 */ "Daemon is either dead or has closed all it's sockets.",
    /* 44 */ "Can't perform a remote fopen",
    /* 45 */ "Can't perform a remote fclose",
    /* 46 */ "Legal file types are TEXT and BINARY",
    /* 47 */ "Legal file modes are READ, WRITE and APPEND",
    /* 48 */ "Invalid remote file handle: may need to be opened first",
    /* 49 */ "Buffer size may not be negative ",
    /* 50 */ "Conflicting file operations: reading from a file opened for write or vice versa",
    /* 51 */ "Remote file is open",
    /* 52 */ "KIRV internal remote file table is full.",
    /* 53 */ "Can't perform a remote fread",
    /* 54 */ "Can't perform a remote fwrite",
    /* 55 */ "Can't perform a remote frewind",
    /* 56 */ "Can't perform a remote funlink",
    /* 57 */ "End of file",
    /* 58 */ "Exceed remote file buffer size = 4096",
    /* 59 */ "Unable to create a socket",
    /* 60 */ "Wrong hostname",
    /* 61 */ "Failed to connect a socket",
    /* 62 */ "The correct format for address is pid@host",
    /* 63 */ "Cannot query remote processes",
    /* 64 */ "The process is not a standalone KIRV process",
    /* 65 */ "The process is a standalone KIRV process not attached to yav",
    /* 66 */ "Failed to attach a process to a PG Yav",
    /* 67 */ "Failed to detach a process from a PG Yav",
    /* 68 */ "Failed to get the right version of winsock",
    /* 69 */ "Yav failed to executed the sent command",
    /* 70 */ "Failed to broadcast",
    /* 71 */ "Can't perform a remote stat",
    /* 72 */ "Can't perform a remote feof",
    /* 73 */ "Can't perform a remote fseek",
    /* 74 */ "Can't perform a remote ftell",
};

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
