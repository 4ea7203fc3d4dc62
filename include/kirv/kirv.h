/* kirv.h -- the KIRV message library: every exported call and variable.
 *
 * A program of the suite calls kirv_init() once with its command line, then
 * starts peers through the daemon, exchanges commands and data streams with
 * them and answers them through its callbacks; kirv_deinit() ends the process.
 *
 * Conventions: calls return 1 for success and 0 for failure with KirvErrorNo
 * set (kirv_get_error_message() gives its text); lookups return a handle or
 * -1; the file calls modelled on the C library follow its conventions.  A
 * data length of 0 given to a sending call means a NUL-terminated text.
 *
 * The names declared with KIRV_EXTERN are exactly the names libkirv.so
 * exports: source/libkirv.map lists them for the linker.  A new call is
 * declared here, then `tests/abi/check_exports.py c include/kirv/kirv.h
 * source/libkirv.map --write-map` rewrites the map; the abi.exports test
 * fails when the header, the map and the library disagree.
 */
#ifndef KIRV_KIRV_H
#define KIRV_KIRV_H

#include <stdint.h>
#include <stdio.h>

#if defined(__GNUC__)
#define KIRV_EXTERN extern __attribute__((visibility("default")))
#else
#define KIRV_EXTERN extern
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Constants
 * ---------------------------------------------------------------------- */

#define KIRV_MAX_HANDLES        256     /* room in the handle table */
#define KIRV_DEFAULT_HANDLES    40      /* entries in use unless -yav_channels */
#define KIRV_MAX_PACKET         999484  /* longest packet, length field included */
#define KIRV_PACKET_LIMIT       999488  /* a packet this long or longer is refused */
#define KIRV_ADDRESS_MAX        255     /* longest address "pid@host" */
#define KIRV_TEXT_AREA          5800    /* commands, answers, status text area */
#define KIRV_REQUEST_AREA       512     /* daemon and file requests */
#define KIRV_QUERY_FIELD_SIZE   256     /* each field buffer of kirv_get_query_result */
#define KIRV_CATEGORY_NAME_MAX  14      /* longest category name plus its NUL */
#define KIRV_NUM_CATEGORIES     58      /* category list length, index 0 unused */
#define KIRV_NUM_OPTIONS        14
#define KIRV_NUM_ERRORS         77
#define KIRV_REMOTE_FILES       30      /* remote-file slots 0..29 */
#define KIRV_DAEMON_SLOT        30      /* the daemon-request slot */

/* Status codes (index into KirvStatusFlagString). */
#define KIRV_IDLE 0
#define KIRV_BUSY 1
#define KIRV_DEAD 2

/* Channel types (KirvChanType). */
#define KIRV_CHAN_SOCKET  0
#define KIRV_CHAN_PIPE    1
#define KIRV_CHAN_CONSOLE 2
#define KIRV_CHAN_NONE    3

/* Entry states (KirvEntry.state). */
#define KIRV_FREE     0
#define KIRV_ACTIVE   1
#define KIRV_DEADPEER 2
#define KIRV_DISABLED 3
#define KIRV_INVOKING 4

/* Message categories: X(code, NAME, "wire name") for each code 0..57. The list is the one
 * table of categories; it makes the KIRV_NAME constants here, and the library and the daemon
 * take the names from it. Codes 51..53 never travel on the wire: they mark queued messages
 * already acknowledged. */
#define KIRV_CATEGORY_LIST(X) \
    X(0, NONE, "NONE") \
    X(1, STATUS_Q, "STATUS?") \
    X(2, STATUS, "STATUS") \
    X(3, KILL, "KILL") \
    X(4, ACCEPT, "ACCEPT") \
    X(5, REJECT, "REJECT") \
    X(6, INTR, "INTR") \
    X(7, CMD, "CMD") \
    X(8, DONE, "DONE") \
    X(9, BEGIN, "BEGIN") \
    X(10, END, "END") \
    X(11, DATA, "DATA") \
    X(12, ERROR, "ERROR") \
    X(13, SRVR_ERR, "SRVR_ERR") \
    X(14, ACK, "ACK") \
    X(15, INVOKE, "INVOKE") \
    X(16, INVOKER, "INVOKER") \
    X(17, INVOKERE, "INVOKERE") \
    X(18, INVOKERN, "INVOKERN") \
    X(19, NAK, "NAK") \
    X(20, QUERY_Q, "QUERY?") \
    X(21, QUERY, "QUERY") \
    X(22, ENABLE, "ENABLE") \
    X(23, DISABLE, "DISABLE") \
    X(24, NOTIFY, "NOTIFY") \
    X(25, ASYNC_ENABLE, "ASYNC_ENABLE") \
    X(26, ASYNC_DISABLE, "ASYNC_DISABLE") \
    X(27, PING, "PING") \
    X(28, STDERR, "STDERR") \
    X(29, FACK, "FACK") \
    X(30, FNAK, "FNAK") \
    X(31, FOPEN, "FOPEN") \
    X(32, FCLOSE, "FCLOSE") \
    X(33, FREAD, "FREAD") \
    X(34, FWRITE, "FWRITE") \
    X(35, FREWIND, "FREWIND") \
    X(36, FUNLINK, "FUNLINK") \
    X(37, QUERYP_Q, "QUERYP?") \
    X(38, QUERYP, "QUERYP") \
    X(39, ATTACH, "ATTACH") \
    X(40, DETACH, "DETACH") \
    X(41, AACK, "AACK") \
    X(42, ANAK, "ANAK") \
    X(43, DACK, "DACK") \
    X(44, DNAK, "DNAK") \
    X(45, EACK, "EACK") \
    X(46, ENAK, "ENAK") \
    X(47, EDONE, "EDONE") \
    X(48, EERROR, "EERROR") \
    X(49, BROADCAST, "BROADCAST") \
    X(50, FSTAT, "FSTAT") \
    X(51, CMD_ACKSENT, "CMD_ACKSENT") \
    X(52, BEGIN_ACKSENT, "BEGIN_ACKSENT") \
    X(53, END_ACKSENT, "END_ACKSENT") \
    X(54, INVOKE_EX, "INVOKE_EX") \
    X(55, FEOF, "FEOF") \
    X(56, FSEEK, "FSEEK") \
    X(57, FTELL, "FTELL")

enum KirvCategory {
#define KIRV_CATEGORY_CONSTANT(code, name, text) KIRV_##name = code,
    KIRV_CATEGORY_LIST(KIRV_CATEGORY_CONSTANT)
#undef KIRV_CATEGORY_CONSTANT
};

/* Error numbers: X(number, NAME, "message") for each number 0..KIRV_NUM_ERRORS-1, the one table of
 * KirvErrorNo's values. It makes the KIRV_E_NAME constants; kirv_get_error_message returns the
 * message exactly as it stands here (49 ends in a blank). */
#define KIRV_ERROR_LIST(X) \
    X(0, NONE, "No error.") \
    X(1, TABLE_FULL, "KIRV internal table is full.") \
    X(2, READ_LENGTH, "Failed reading size of incoming message packet.") \
    X(3, PARSE, "Failed parsing the incoming message.") \
    X(4, CATEGORY, "Invalid message category.") \
    X(5, READ_PACKET, "Failed reading the full message packet from stdin.") \
    X(6, ALREADY_INIT, "The KIRV message library has already been initialized.") \
    X(7, NOT_INIT, "The KIRV message library has not been initialized yet.") \
    X(8, STATUS_CODE, "Bad status code.") \
    X(9, HOSTNAME, "Failed to determine local hostname for the Corvel daemon.") \
    X(10, DAEMON, "Daemon error.") \
    X(11, INVOKE, "Failed to invoke the process.") \
    X(12, KILL, "Unable to kill the process.") \
    X(13, CLOSED, "The connection has been closed.") \
    X(14, KILLED, "The process has been killed or is exiting.") \
    X(15, NO_INTERRUPT, "Nothing to interrupt.") \
    X(16, DONE_OUTSIDE_CMD, "Unable to send DONE, not in CMD loop.") \
    X(17, ERROR_OUTSIDE_CMD, "Unable to send ERROR, not in CMD loop.") \
    X(18, END_OUTSIDE_STREAM, "Unable to send END, not in DATA stream.") \
    X(19, SERVER_BUSY, "Server is busy, not ready for CMD.") \
    X(20, DATA_BEFORE_BEGIN, "Must send BEGIN before sending DATA.") \
    X(21, UNEXPECTED_NAK, "Not expecting NAK.") \
    X(22, UNEXPECTED_ACK, "Not expecting ACK.") \
    X(23, BEGIN_NEEDS_DATA, "Must send DATA or END after BEGIN.") \
    X(24, SEND_CATEGORY, "Can't send unrecognized category.") \
    X(25, WRITE, "Write failure on standard out.") \
    X(26, NOT_CHILD, "The process is not a direct child.") \
    X(27, SERVER_NOT_FOUND, "Specified server not found.") \
    X(28, UNEXPECTED_QUERY, "Should not receive QUERY.") \
    X(29, REINVOKE, "Failed to reinvoke the process.") \
    X(30, UNEXPECTED_STATUS, "Should not receive STATUS.") \
    X(31, HANDLE, "Invalid message handle.") \
    X(32, SOURCE, "Unable to match source address of the incoming message.") \
    X(33, SEND_NOW, "Unable to send data now.") \
    X(34, TOO_LONG, "Message is too long.") \
    X(35, NO_MEMORY, "Malloc failed.") \
    X(36, END, "END does not apply.") \
    X(37, NOT_IN_STREAM, "Not in DATA stream.") \
    X(38, WAIT_IN_STREAM, "Can't wait during data stream.") \
    X(39, FOREIGN, "Non-Corvel program.") \
    X(40, DISABLED, "The process has been disabled.") \
    X(41, STREAM_SOURCE, "Stream DATA source does not match BEGIN source.") \
    X(42, BUSY, "The receiving process is busy.") \
    X(43, DAEMON_GONE, "Daemon is either dead or has closed all it's sockets.") \
    X(44, FOPEN, "Can't perform a remote fopen") \
    X(45, FCLOSE, "Can't perform a remote fclose") \
    X(46, FILE_TYPE, "Legal file types are TEXT and BINARY") \
    X(47, FILE_MODE, "Legal file modes are READ, WRITE and APPEND") \
    X(48, FILE_HANDLE, "Invalid remote file handle: may need to be opened first") \
    X(49, NEGATIVE_SIZE, "Buffer size may not be negative ") \
    X(50, FILE_DIRECTION, \
      "Conflicting file operations: reading from a file opened for write or vice versa") \
    X(51, FILE_OPEN, "Remote file is open") \
    X(52, FILE_TABLE_FULL, "KIRV internal remote file table is full.") \
    X(53, FREAD, "Can't perform a remote fread") \
    X(54, FWRITE, "Can't perform a remote fwrite") \
    X(55, FREWIND, "Can't perform a remote frewind") \
    X(56, FUNLINK, "Can't perform a remote funlink") \
    X(57, EOF, "End of file") \
    X(58, FILE_BUFFER, "Exceed remote file buffer size = 4096") \
    X(59, SOCKET, "Unable to create a socket") \
    X(60, HOST, "Wrong hostname") \
    X(61, CONNECT, "Failed to connect a socket") \
    X(62, ADDRESS_FORMAT, "The correct format for address is pid@host") \
    X(63, QUERY, "Cannot query remote processes") \
    X(64, NOT_STANDALONE, "The process is not a standalone KIRV process") \
    X(65, STANDALONE, "The process is a standalone KIRV process not attached to yav") \
    X(66, ATTACH, "Failed to attach a process to a PG Yav") \
    X(67, DETACH, "Failed to detach a process from a PG Yav") \
    X(68, SOCKETS_VERSION, "Failed to get the right version of winsock") \
    X(69, YAV_COMMAND, "Yav failed to executed the sent command") \
    X(70, BROADCAST, "Failed to broadcast") \
    X(71, FSTAT, "Can't perform a remote stat") \
    X(72, FEOF, "Can't perform a remote feof") \
    X(73, FSEEK, "Can't perform a remote fseek") \
    X(74, FTELL, "Can't perform a remote ftell") \
    X(75, QUEUE_FULL, "The message queue is full.") \
    X(76, NO_ANSWER, "The daemon did not answer in time.")

enum KirvErrorNumber {
#define KIRV_ERROR_CONSTANT(number, name, text) KIRV_E_##name = number,
    KIRV_ERROR_LIST(KIRV_ERROR_CONSTANT)
#undef KIRV_ERROR_CONSTANT
};

/* Window messages of the platform's window queue. */
#define WM_STDIN      0x463
#define KIRV_WM_CLOSE 0x0010

/* Remote-file modes and types (kirv_yav_fopen). */
#define KIRV_FILE_READ   1
#define KIRV_FILE_WRITE  2
#define KIRV_FILE_APPEND 3
#define KIRV_FILE_TEXT   1
#define KIRV_FILE_BINARY 2

/* ------------------------------------------------------------------------
 * Types
 * ---------------------------------------------------------------------- */

/* KirvCallback is called with the handle a message arrived for (-1 when
 * the daemon is gone); its result is handed back by the dispatch. */
typedef int (*KirvCallback)(int handle);

/* One record of the option table: the option's name, zero-padded, and its
 * value: 0 until seen, 1 for a switch, else a pointer to a heap copy of
 * the first argument (pointer-sized, so it holds a pointer on every ABI). */
typedef struct KirvOption {
    char name[256];
    intptr_t value;
} KirvOption;

/* The platform's window: a message queue with a pollable descriptor that
 * stands in for a window receiving WM_STDIN. */
typedef struct KirvWindow *KirvWindowHandle;

typedef struct KirvWindowMessage {
    KirvWindowHandle window;
    unsigned message;
    intptr_t wparam;
    intptr_t lparam;
} KirvWindowMessage;

/* ------------------------------------------------------------------------
 * Start-up, options and process state
 * ---------------------------------------------------------------------- */

/* KirvArgs is the option table kirv_init fills: the fourteen -yav_ options, each with its
 * value (see KirvOption). */
KIRV_EXTERN KirvOption KirvArgs[KIRV_NUM_OPTIONS];
KIRV_EXTERN int KirvChanType;            /* channel type, initially 2 (console) */
KIRV_EXTERN int KirvChanMode;            /* last channel mode the daemon accepted */
KIRV_EXTERN int KirvSleepSecond;         /* seconds slept at the start of kirv_init */
KIRV_EXTERN int KirvWinAddInput;         /* the reader thread must choose its input again */
KIRV_EXTERN int MultipleIntr;            /* multiple-interrupt mode */
KIRV_EXTERN int IfDetachProtocol;        /* 1 while a detach waits for the daemon */
KIRV_EXTERN int KirvIntrSignal;          /* receive path's signal mode, never set by the library */
KIRV_EXTERN int KirvRecvedYavStatusIdle; /* 1 after the daemon reported this process IDLE */
KIRV_EXTERN int KirvSigusr1Caught;       /* lets waits take queued messages of their peer */
KIRV_EXTERN int KirvSigusr1Count;        /* for programs; the library never changes it */
KIRV_EXTERN const char *KirvStatusFlagString[3]; /* "IDLE", "BUSY", "DEAD" */

/* kirv_init starts the library: it parses and removes the -yav_ options from
 * argv (lowering *argc) and stores the parent's handle, or -1, in *parent.
 * It returns 1, or 0 with error 6, 9, 35, 1 or 68. */
KIRV_EXTERN int kirv_init(int *argc, char **argv, int *parent);
/* kirv_deinit tells the daemon this process leaves, frees the tables and ends the process with exit
 * code 0; before kirv_init (or after kirv_deinit) it returns 1 and does nothing. */
KIRV_EXTERN int kirv_deinit(void);
/* kirvP_init_sleep sleeps the seconds given after -yav_sleep; returns 1. */
KIRV_EXTERN int kirvP_init_sleep(int argc, char **argv);
/* kirv_util_compress_args removes n entries of argv from index on; argv stays
 * NULL-terminated. Returns 1. */
KIRV_EXTERN int kirv_util_compress_args(char **argv, int index, int *argc, int n);
/* kirv_chan_type returns KirvChanType. */
KIRV_EXTERN int kirv_chan_type(void);
/* kirv_num_chan sets the handle-table size (kept in 40..256) and returns it; -1 only asks. */
KIRV_EXTERN int kirv_num_chan(int size);
/* kirv_set_chan_mode asks the daemon for a channel mode ("set_chan_mode MODE") and keeps it
 * in KirvChanMode; returns 1 when the daemon accepted, else 0 with kirv_send_yav_cmd's
 * error (65, 69 or 43). */
KIRV_EXTERN int kirv_set_chan_mode(int mode);
/* kirv_get_chan_mode returns KirvChanMode. */
KIRV_EXTERN int kirv_get_chan_mode(void);
/* kirv_if_asciionly returns 1 when -yav_debug or -yav_asciionly appeared. */
KIRV_EXTERN int kirv_if_asciionly(void);
/* kirv_init_multiple_intr_handler sets MultipleIntr, so that the program's thread stays frozen
 * between interrupts handled by the reader thread; returns 1. */
KIRV_EXTERN int kirv_init_multiple_intr_handler(void);
/* kirv_deinit_multiple_intr_handler clears MultipleIntr; returns 1. */
KIRV_EXTERN int kirv_deinit_multiple_intr_handler(void);
/* kirv_set_immediate_intr_kill_mode stores the mode in the entry: with it, INTR and KILL go to the
 * callbacks even while a wait blocks on the entry. Returns 1, or 0 with error 31. */
KIRV_EXTERN int kirv_set_immediate_intr_kill_mode(int handle, int mode);
/* kirv_set_fMyChild stores the value for a handle in 1..size-1. */
KIRV_EXTERN void kirv_set_fMyChild(int handle, int value);
/* kirv_deinit_entry releases one entry; 0 without an error number for a bad handle. */
KIRV_EXTERN int kirv_deinit_entry(int handle);
/* kirv_init_kirv_line makes the shared line buffer; 0 when memory cannot be had. */
KIRV_EXTERN int kirv_init_kirv_line(void);

/* ------------------------------------------------------------------------
 * Errors
 * ---------------------------------------------------------------------- */

/* KirvErrorNo holds the number of the last error (0: none); the calls set it when they fail. */
KIRV_EXTERN int KirvErrorNo;
/* kirv_get_error_no returns KirvErrorNo. */
KIRV_EXTERN int kirv_get_error_no(void);
/* kirv_get_error_message returns the fixed text of an error number; never NULL. */
KIRV_EXTERN const char *kirv_get_error_message(int number);

/* ------------------------------------------------------------------------
 * Timers and small utilities
 * ---------------------------------------------------------------------- */

/* kirv_start_time sets the start mark and the lap mark of the wall-clock
 * stopwatch to now; returns 1. */
KIRV_EXTERN int kirv_start_time(void);
/* kirv_elapsed_time gives the wall-clock time since the lap mark (microseconds in whole
 * milliseconds times 1000) and makes now the lap mark; a null pointer is skipped. Returns 1. */
KIRV_EXTERN int kirv_elapsed_time(int *seconds, int *microseconds);
/* kirv_total_time is kirv_elapsed_time measured from the start mark (before any start: from the
 * clock's epoch); it also moves the lap mark. Returns 1. */
KIRV_EXTERN int kirv_total_time(int *seconds, int *microseconds);
/* kirv_start_cpu_time sets both marks of the processor-time stopwatch; returns 1. */
KIRV_EXTERN int kirv_start_cpu_time(void);
/* kirv_elapsed_cpu_time gives the processor time in seconds since the lap mark and makes now
 * the lap mark; returns 1. */
KIRV_EXTERN int kirv_elapsed_cpu_time(double *seconds);
/* kirv_total_cpu_time gives the processor time since the start mark and moves
 * the lap mark; returns 1. */
KIRV_EXTERN int kirv_total_cpu_time(double *seconds);
/* kirv_util_strlen returns the length of text, 0 for NULL. */
KIRV_EXTERN int kirv_util_strlen(const char *text);
/* kirv_util_strcpy keeps a heap copy of text in *destination (NULL for an empty
 * text); 0 with error 35. */
KIRV_EXTERN int kirv_util_strcpy(char **destination, const char *text);
/* kirv_util_sleep suspends the calling thread for seconds * 1000 + milliseconds milliseconds
 * (nothing when not positive); returns 1. */
KIRV_EXTERN int kirv_util_sleep(int seconds, int milliseconds);
/* kirv_sleep is kirv_util_sleep. */
KIRV_EXTERN int kirv_sleep(int seconds, int milliseconds);
/* kirv_int_to_category copies the name of a category code into buffer (14
 * bytes); 0 with error 4. */
KIRV_EXTERN int kirv_int_to_category(int code, char *buffer);
/* kirv_no_memory_msg builds the low-memory warning or error; 1 when the request can now be met. */
KIRV_EXTERN int kirv_no_memory_msg(unsigned reserve, unsigned request, char **message);

/* ------------------------------------------------------------------------
 * Packets and categories
 * ---------------------------------------------------------------------- */

/* kirv_util_category_to_int stores the code of a category name; 0 with error 4. */
KIRV_EXTERN int kirv_util_category_to_int(const char *name, int *code);
/* kirv_util_int_to_category copies the name of code 1..57 into buffer; 0 with error 4. */
KIRV_EXTERN int kirv_util_int_to_category(int code, char *buffer);
/* kirv_util_status_string_to_code turns "IDLE", "BUSY", "DEAD" into 0, 1, 2; 0 otherwise. */
KIRV_EXTERN int kirv_util_status_string_to_code(const char *text, int *code);

/* ------------------------------------------------------------------------
 * Peers: the handle table
 * ---------------------------------------------------------------------- */

/* kirvP_get_new_kirvHandle stores the first free handle in *handle and returns 1; 0 with error 1
 * when the table is full (*handle -1). It clears KirvErrorNo first. */
KIRV_EXTERN int kirvP_get_new_kirvHandle(int *handle);
/* kirvP_deinit_entry marks an entry free and zeroes its states and switches (the texts stay for
 * reuse); returns 1, or 0 without an error number for a handle outside 0..255. */
KIRV_EXTERN int kirvP_deinit_entry(int handle);
/* kirvP_find_entry_exact returns the handle of the entry at address; else -1 with error 32 when
 * no_create is set, else a new active entry named after the daemon's process list (not asked on the
 * console or without a channel), or -1 (error 1, 35, 63, or none when unlisted). */
KIRV_EXTERN int kirvP_find_entry_exact(const char *address, int no_create);
/* kirv_recv_find_entry_exact is kirvP_find_entry_exact that never creates an entry while a detach
 * waits (IfDetachProtocol). */
KIRV_EXTERN int kirv_recv_find_entry_exact(const char *address, int no_create);
/* kirvP_is_connected returns the handle of the entry at address whose program is program (drive
 * prefix and extension ignored), or -1; -1 too for a null argument. */
KIRV_EXTERN int kirvP_is_connected(const char *program, const char *address);
/* kirvP_connect_to_daemon makes handle's entry stand for the daemon (address "yav",
 * program "doduzidi"); in debug mode it goes to kirv_debug_invoke_entry. Returns 1, or
 * 0 with error 31 or 35. */
KIRV_EXTERN int kirvP_connect_to_daemon(int handle);
/* kirvP_notify applies a notice of the daemon: "reinvoke OLD NEW" moves each entry at OLD (its
 * marker kept) and each "-yav_enable NAME OLD" in an entry's arguments to NEW; other texts are
 * ignored. Returns 1, 0 with error 35. */
KIRV_EXTERN int kirvP_notify(const char *text);
/* kirvP_disconnect_process frees an entry whose peer detached (last category DETACH) and clears
 * KirvErrorNo; returns 1, or 0 with error 31, or 0 at once while error 43 is pending. */
KIRV_EXTERN int kirvP_disconnect_process(int handle);
/* kirvP_find_file_entry returns the remote-file slot that waits for a reply (0..29, or 30 for a
 * daemon request), or -1; it clears KirvErrorNo. */
KIRV_EXTERN int kirvP_find_file_entry(void);
/* kirvP_close_chan closes the channel's pipe descriptors or its daemon socket, forgetting the
 * numbers first; returns 1. */
KIRV_EXTERN int kirvP_close_chan(void);
/* kirvP_set_callback installs the global callback (null: none) and returns it. */
KIRV_EXTERN KirvCallback kirvP_set_callback(KirvCallback callback);
/* kirvP_call_callback runs the global callback unless handle's local one is exclusive, then
 * the local one, and returns the last result (0 for a bad handle; -1 runs the global one
 * only). An entry a wait blocks on ends the wait instead: 0, or its last category in
 * immediate-interrupt mode. */
KIRV_EXTERN int kirvP_call_callback(int handle);

/* ------------------------------------------------------------------------
 * Sending
 * ---------------------------------------------------------------------- */

/* kirv_send_packet frames and writes one packet on the channel; 0 with error 4, 34, 35 or 25. */
KIRV_EXTERN int kirv_send_packet(const char *destination, const char *source, int category,
                                 const char *data, int length);
/* kirv_send_packet_signal is kirv_send_packet with a private buffer (automatic replies, also from
 * the reader thread); 0 with error 4, 34, 35 or 25. */
KIRV_EXTERN int kirv_send_packet_signal(const char *destination, const char *source, int category,
                                        const char *data, int length);
/* kirv_send_packet_yav frames the packet and writes it on the given socket; returns 1, or 0 with
 * error 4, 34, 35 or 25. */
KIRV_EXTERN int kirv_send_packet_yav(const char *destination, const char *source, int category,
                                     const char *data, int length, int socket);
/* kirv_send_send_msg sends to an active entry's peer and performs the category's handshake (see
 * kirv_send_msg); returns 1, or 0 with error 31, 42 (busy), 13 (peer gone), 4, 34, 35 or 25, or
 * none (a NAK, a category it cannot send). */
KIRV_EXTERN int kirv_send_send_msg(int handle, int category, const char *data, int length);
/* Stream DATA items (kirv_send_msg with DATA between BEGIN and END) are gathered into few large
 * packets. Gathered items are written when the packet is full, at END, by kirv_flush, when the
 * sending thread enters any wait of the library (every call that reads an answer), and at the
 * latest 2 milliseconds after the first item of the packet was gathered; so an item whose send
 * returned 1 more than 2 ms before a crash has reached the channel. */
/* kirv_flush writes at once the items gathered for handle's peer; returns 1 (also when none wait),
 * or 0 with error 31 (not an active entry) or 25 (write failure). */
KIRV_EXTERN int kirv_flush(int handle);
/* kirv_send_init forgets the stream DATA items being gathered; returns 1. */
KIRV_EXTERN int kirv_send_init(void);

/* ------------------------------------------------------------------------
 * Receiving
 * ---------------------------------------------------------------------- */

/* recv_msgCount counts the packets taken from the internal pipe (shown in the trace). */
KIRV_EXTERN int recv_msgCount;
/* kirv_recv_read_and_parse_message takes the next message (queued, else from the internal pipe) and
 * dispatches or queues it; remove takes its notification away. Returns the dispatch's result, or 0
 * with error 2, 5, 34, 35, 43, 3 or 4. */
KIRV_EXTERN int kirv_recv_read_and_parse_message(int remove);
/* kirv_recv_read_and_parse_message_yav reads one packet from socket and dispatches it at once (no
 * queue); returns the dispatch's result, or 0 with error 2, 5, 34, 35, 3 or 4. */
KIRV_EXTERN int kirv_recv_read_and_parse_message_yav(int unused, int socket);
/* kirv_recv_parse_message splits a packet body of length bytes in place into its destination,
 * source, category code and data (null when none); in debug mode text is a console line. Returns 1,
 * or 0 with error 3 (malformed) or 4 (unknown category). */
KIRV_EXTERN int kirv_recv_parse_message(char *text, int length, char **destination, char **source,
                                        int *category, char **data, int *data_length);
/* kirv_recv_parse_message_yav is kirv_recv_parse_message for a packet read from a socket (never
 * debug mode); 0 with error 3 or 4. */
KIRV_EXTERN int kirv_recv_parse_message_yav(char *text, int length, char **destination,
                                            char **source, int *category, char **data,
                                            int *data_length);
/* kirv_recv_parse_message_signal is kirv_recv_parse_message_yav with its own
 * diagnostic; 0 with error 3 or 4. */
KIRV_EXTERN int kirv_recv_parse_message_signal(char *text, int length, char **destination,
                                               char **source, int *category, char **data,
                                               int *data_length);
/* kirv_parse_message is the dispatcher: it records a message in its entry, answers what the library
 * answers itself and runs the callbacks; returns 1, or 0 only after a KILL, the daemon's SRVR_ERR
 * or a failed ACCEPT copy. */
KIRV_EXTERN int kirv_parse_message(char *source, char *destination, char *data, int category,
                                   int length);
/* kirv_recv_read_data takes the next item of handle's stream into buffer (NUL-terminated, reading
 * on until one is there); at the end *category is END with its text. Returns 1, or 0 with error 41
 * (another peer's stream), 34 (longer than size; -1: no limit), 3 or the read's error. */
KIRV_EXTERN int kirv_recv_read_data(int handle, int *category, char *buffer, int size,
                                    unsigned *length);
/* kirv_recv_read_data_from_KirvInStreamData takes the next item already received from
 * handle's stream without reading; when none is left it gives the END and its text. Returns
 * 1, or 0 with error 41 or 3. */
KIRV_EXTERN int kirv_recv_read_data_from_KirvInStreamData(int handle, int *category, char *buffer,
                                                          unsigned *length);
/* kirv_recv_init empties the incoming data stream; returns 1. */
KIRV_EXTERN int kirv_recv_init(void);
/* Five names of one function that does nothing (usable as a callback). */
KIRV_EXTERN int QOMainLoop(int unused);
KIRV_EXTERN int kirv_recv_intr_signal_handler(int unused);
KIRV_EXTERN int kirv_util_hold_sigusr1(int unused);
KIRV_EXTERN int kirv_util_release_sigusr1(int unused);
KIRV_EXTERN int kirv_util_sigaction(int unused);

/* ------------------------------------------------------------------------
 * Message queue
 * ---------------------------------------------------------------------- */

/* The queue keeps what arrives from other peers while a call waits for one peer's answer. It holds
 * at most KIRV_QUEUE_CAP bytes (environment, default 16 MiB): a wait for a peer that would queue
 * more ends with error 75 (KIRV_E_QUEUE_FULL), reading nothing further, so the daemon holds the
 * senders back and nothing is dropped. The program then takes the queued messages in its loop
 * (kirv_vt_stdin_handler) and waits again. */
/* queue_msgCount is the number of messages in the queue, kept through kirv_queueMsgCount. */
KIRV_EXTERN int queue_msgCount;
/* kirv_queue_init empties the queue and the outband setting; returns 1, or 0 when memory cannot be
 * had (no error number). */
KIRV_EXTERN int kirv_queue_init(void);
/* kirv_queue_set_waitcat makes *list a new list with the given categories set; the arguments end
 * with 0. Returns 1, or 0 for a null list or without memory (no error number). */
KIRV_EXTERN int kirv_queue_set_waitcat(int **list, ...);
/* kirv_queue_free_waitcat frees *list and sets it null; returns 1. */
KIRV_EXTERN int kirv_queue_free_waitcat(int **list);
/* kirv_queue_set_outband makes handle the one a wait takes messages of (-1: none) and copies list,
 * when given, as its categories (an empty list takes all); returns 1. */
KIRV_EXTERN int kirv_queue_set_outband(int handle, int *list);
/* kirv_queue_get_outband returns the outband handle (-1: none) and, when list is given, makes *list
 * a new copy of its categories; 0 without an error number when that copy cannot be had. */
KIRV_EXTERN int kirv_queue_get_outband(int **list);
/* kirv_queue_reset_outband clears the outband handle and its categories; returns 1. */
KIRV_EXTERN int kirv_queue_reset_outband(void);
/* kirv_queue_outband_on returns 1 while an outband handle is set, else 0. */
KIRV_EXTERN int kirv_queue_outband_on(void);
/* kirv_queue_is_outband_chan returns 1 when a message of source and category belongs to the outband
 * handle and one of its categories, else 0. */
KIRV_EXTERN int kirv_queue_is_outband_chan(const char *source, int category);
/* kirv_queue_put_msg appends a copy of a message and posts a notification; a CMD, BEGIN or END is
 * acknowledged at once and queued as its _ACKSENT form. Returns 1, or 0 with error 35 (a failed
 * record allocation also calls kirv_deinit). */
KIRV_EXTERN int kirv_queue_put_msg(const char *source, const char *destination, const char *data,
                                   int category, int length);
/* kirv_queue_has_msg returns 1 when a message is queued, else 0. */
KIRV_EXTERN int kirv_queue_has_msg(void);
/* kirv_queue_get_msg takes the first queued message; its texts stay valid until the next take or
 * flush. Returns 1, or 0 when the queue is empty. */
KIRV_EXTERN int kirv_queue_get_msg(char **source, char **destination, char **data, int *category,
                                   int *length);
/* kirv_queue_get_outband_msg takes the first queued message of the outband handle while
 * KirvSigusr1Caught is set (clearing it when none is left); returns 1 or 0. */
KIRV_EXTERN int kirv_queue_get_outband_msg(char **source, char **destination, char **data,
                                           int *category, int *length);
/* kirv_queue_is_signal_msg returns 1 for a message handled at once in signal mode (STATUS?, KILL,
 * INTR, SRVR_ERR, QUERY?, the daemon's STATUS "IDLE"), else 0. */
KIRV_EXTERN int kirv_queue_is_signal_msg(const char *source, int category, const char *data,
                                         int length);
/* kirv_queue_get_signal_msg hands back an empty message (null texts, category 0) and returns 1:
 * signal mode is never on. */
KIRV_EXTERN int kirv_queue_get_signal_msg(char **source, char **destination, char **data,
                                          int *category, int *length);
/* kirv_queue_free_processed_msg removes the first message marked processed; returns 1, or
 * 0 when there is none. */
KIRV_EXTERN int kirv_queue_free_processed_msg(void);
/* kirv_queue_flush_queue frees every queued message and the last one handed out; returns 1. */
KIRV_EXTERN int kirv_queue_flush_queue(void);
/* kirv_queue_deinit flushes the queue and drops the outband setting; returns 1. */
KIRV_EXTERN int kirv_queue_deinit(void);

/* ------------------------------------------------------------------------
 * Invoking peers through the daemon
 * ---------------------------------------------------------------------- */

/* kirvP_invoke_entry has the daemon start program (INVOKE; a foreign one by io_mode 0, 1, 3) and
 * waits; the entry then holds the peer's address. Returns 1, or 0 with error 31, 11 (no program,
 * SRVR_ERR, or refused: the text to reason), 10 (no address), 34, 35 or the read's. */
KIRV_EXTERN int kirvP_invoke_entry(int handle, const char *program, const char *host,
                                   const char *args, int auto_restart, int foreign, char *reason,
                                   int io_mode, const char *work_dir);
/* kirvP_invoke_entry_ex sends the same request (INVOKE_EX for a library program) without
 * waiting: the entry is INVOKING until kirv_wait_until_invoked. Returns 1, or 0 with error 31,
 * 11, 34, 35 or the send's error. */
KIRV_EXTERN int kirvP_invoke_entry_ex(int handle, const char *program, const char *host,
                                      const char *args, int auto_restart, int foreign, char *reason,
                                      int io_mode, const char *work_dir);
/* kirvP_reinvoke_process starts a dead entry's program again with its stored texts, tells the
 * daemon "reinvoke OLD NEW" and restores the serial-protocol setting; returns 1, or 0 with error 31
 * or 29 (the entry is left dead, at its old address). */
KIRV_EXTERN int kirvP_reinvoke_process(int handle);
/* kirvP_enable_server_protocal enables server name: with an address (not "default") it makes or
 * reuses an entry at that address; else a disabled entry of the name becomes active and, without an
 * address, is invoked. Returns 1, or 0 with error 1, 35 or the invocation's error. */
KIRV_EXTERN int kirvP_enable_server_protocal(const char *name, const char *address);
/* kirvP_disable_server_protocal marks the entry of program name disabled, making one when none
 * exists; returns 1, or 0 with error 1 or 35. */
KIRV_EXTERN int kirvP_disable_server_protocal(const char *name);

/* ------------------------------------------------------------------------
 * Invocation and process lifecycle
 * ---------------------------------------------------------------------- */

/* kirv_invoke starts program through the daemon and waits (a disabled program's entry only records
 * the request); the refusal text goes to reason (5800 bytes). Returns 1 with *handle, or 0 (*handle
 * -1) with error 43, 1, 31, 11, 10, 34 or 35. */
KIRV_EXTERN int kirv_invoke(int *handle, const char *program, const char *host, const char *args,
                            int mode, char *reason, const char *work_dir);
/* kirv_invoke_ex is kirv_invoke that does not wait for the daemon's answer; kirv_wait_until_invoked
 * waits for it. Returns 1, or 0 with error 43 (pending), 1, 31, 11, 34 or 35. */
KIRV_EXTERN int kirv_invoke_ex(int *handle, const char *program, const char *host, const char *args,
                               int mode, char *reason, const char *work_dir);
/* kirv_invoke_noncorvel_program starts a program outside the library through the daemon and waits;
 * io_mode 0, 1 or 3 chooses the request (others: error 11). Returns 1, or 0 as kirv_invoke. */
KIRV_EXTERN int kirv_invoke_noncorvel_program(int *handle, const char *program, const char *host,
                                              const char *args, int mode, char *reason, int io_mode,
                                              const char *work_dir);
/* kirv_wait_until_invoked waits for the daemon's answer to kirv_invoke_ex: 1 at once for an active
 * entry, 0 for one not invoking. Returns 1 on ACCEPT, or 0 with error 43, 31, 11 (SRVR_ERR, or a
 * refusal whose text goes to reason; the entry is freed), 10 (no address) or the read's error. */
KIRV_EXTERN int kirv_wait_until_invoked(int handle, char *reason);
/* kirv_query_status asks the peer for its status: *status gets 0..2 (IDLE, BUSY, DEAD) and text
 * (5800 bytes) the rest of the answer; a disabled program is IDLE, a sending entry BUSY "sending
 * data", a peer gone DEAD with its text. Returns 1, or 0 with error 43, 31, 13 (free entry), 10
 * (bad answer) or the read's error. */
KIRV_EXTERN int kirv_query_status(int handle, int *status, char *text);
/* kirv_connect_server asks the daemon for server started by the peer at handle and makes
 * *new_handle an entry for it; debug mode returns 1 at once. Returns 1, or 0 with error 43, 31, 40
 * (disabled), 13 (free entry or SRVR_ERR), 34, 1, 27 (not found), 35 or the read's error. */
KIRV_EXTERN int kirv_connect_server(int *new_handle, int handle, const char *server);
/* kirv_query_server_address points *address at the address of the live (or dead, then started
 * again) entry of program; the text is the entry's own. Returns 1, or 0 with error 27. */
KIRV_EXTERN int kirv_query_server_address(const char *program, char **address);
/* kirv_kill sends KILL to the peer and waits for its SRVR_ERR, then frees the entry; a dead
 * entry is just freed, a disabled program ignored. Returns 1, or 0 with error 43, 31 (not
 * active) or the send's error. */
KIRV_EXTERN int kirv_kill(int handle);
/* kirv_wait reads until a KILL, INTR, CMD, DONE, BEGIN, DATA, ERROR or SRVR_ERR of handle's arrives
 * and gives its category, data and length (a disabled program, or debug mode with flag 0:
 * default_category). Returns 1, or 0 with error 43, 31, 4 (another category) or the read's. */
KIRV_EXTERN int kirv_wait(int handle, int *category, char *data, unsigned *length,
                          int default_category, int flag);
/* kirv_enable_server tells the peer to use server at address ("NAME ADDRESS", category ENABLE);
 * a dead peer is started again, a disabled program ignored. Returns 1, or 0 with error 43, 31,
 * 34, 29 or 39 (foreign). */
KIRV_EXTERN int kirv_enable_server(int handle, const char *server, const char *address);
/* kirv_disable_server tells the peer to stop using server (DISABLE), like kirv_enable_server;
 * returns 1, or 0 with error 43, 31, 34, 29 or 39. */
KIRV_EXTERN int kirv_disable_server(int handle, const char *server);
/* kirv_get_identification resolves a marked address "!xADDRESS": *real_handle gets the entry at
 * ADDRESS and *kind the marker (g, s, k, h, d: 1..5; 0 none); an unmarked entry is its own. Returns
 * 1, or 0 with error 31. */
KIRV_EXTERN int kirv_get_identification(int handle, int *real_handle, int *kind);
/* kirv_query_handle_address points *program and *address at the entry's own texts; returns 1, or 0
 * with error 31 (bad handle, free entry or no address). */
KIRV_EXTERN int kirv_query_handle_address(int handle, char **program, char **address);
/* kirv_query_kirv_handle stores in *handle the live or dead entry at address (-1: none); returns 1
 * when found, else 0 without an error number. */
KIRV_EXTERN int kirv_query_kirv_handle(int *handle, const char *address);
/* kirv_query_kirv_handle_byname is kirv_query_kirv_handle by program name. */
KIRV_EXTERN int kirv_query_kirv_handle_byname(int *handle, const char *program);
/* kirv_serial_protocol sets the entry's serial-protocol word (the process-wide one for a handle
 * outside the table) and tells the daemon ASYNC_ENABLE or ASYNC_DISABLE with the entry's address
 * (-2: this process's, else "NULL"); returns the send's result (0 with error 4, 34, 35 or 25). */
KIRV_EXTERN int kirv_serial_protocol(int handle, int value);
/* kirv_get_serial_protocol_state returns the entry's serial-protocol word, or the process-wide one
 * for a handle outside the table. */
KIRV_EXTERN int kirv_get_serial_protocol_state(int handle);

/* ------------------------------------------------------------------------
 * Messaging and callbacks
 * ---------------------------------------------------------------------- */

/* kirv_send_msg sends to the peer with the category's handshake (ACK after CMD, BEGIN, END; KILL
 * waits for the end); a dead peer is started again, a disabled program ignored. Returns 1, or 0
 * with error 43, 31, 29, 39 (foreign: DATA, KILL, INTR only), 42 (busy), 13, 4, 34, 35 or 25. */
KIRV_EXTERN int kirv_send_msg(int handle, int category, const char *data, int length);
/* kirv_send_msg_as is kirv_send_msg with source standing in for the entry's own address; a
 * null source sends as usual. Returns its result, or 0 without an error number for a bad
 * handle, with error 35. */
KIRV_EXTERN int kirv_send_msg_as(const char *source, int handle, int category, const char *data,
                                 int length);
/* kirv_read_data takes the next item of the peer's data stream (reading on while the stream is
 * open, else from what was received); at its end *category is END with the END text. Returns 1, or
 * 0 with error 43, 31, 40 (disabled), 41, 3 or the read's error. */
KIRV_EXTERN int kirv_read_data(int handle, int *category, char *buffer, unsigned *length);
/* kirv_recv_data is kirv_recv_read_data with the common checks: an item of size bytes or more gives
 * error 34. Returns 1, or 0 with error 43, 31, 41, 34, 3 or the read's error. */
KIRV_EXTERN int kirv_recv_data(int handle, int *category, char *buffer, int size, unsigned *length);
/* kirv_recv_msg gives the last message recorded for the entry: its category and its data
 * with the NUL (buffer may be null). Returns 1, or 0 at once while any error number is set
 * (kept), with error 31 or 40. */
KIRV_EXTERN int kirv_recv_msg(int handle, int *category, char *buffer);
/* kirv_set_callback installs the process-wide callback, called with the handle of each message
 * recorded (-1 once when the daemon is gone). Returns 1, or 0 with error 7 before kirv_init. */
KIRV_EXTERN int kirv_set_callback(KirvCallback callback);
/* kirv_set_local_callback sets the entry's own callback, run after the process-wide one, which
 * exclusive suppresses; returns 1, or 0 with error 31. */
KIRV_EXTERN int kirv_set_local_callback(int handle, KirvCallback callback, int exclusive);
/* kirv_set_status sets this process's status code 0..2 (3 keeps it) and its text (at most 5799
 * characters; null or empty clears it), answered to STATUS?; returns 1, or 0 with error 8. */
KIRV_EXTERN int kirv_set_status(int code, const char *text);
/* kirv_put_msg_in_queue queues a message as if it came from the entry's peer (length 0: a text);
 * returns 1, or 0 with error 31 or 35. */
KIRV_EXTERN int kirv_put_msg_in_queue(int handle, int category, const char *data, int length);
/* kirv_flush_queue frees every queued message; returns 1. */
KIRV_EXTERN int kirv_flush_queue(void);

/* ------------------------------------------------------------------------
 * Daemon services
 * ---------------------------------------------------------------------- */

/* These calls return 0 at once while error 43 is pending.  The requests that
 * use a TCP connection of their own (queries by name or address, attach)
 * bound the connect and the wait for the answer by 10 seconds each.  The
 * requests on the channel (commands, kirv_query_pg_process, detach) end with
 * error 76 (KIRV_E_NO_ANSWER) when nothing at all arrives for 10 seconds
 * (KIRV_DAEMON_TIMEOUT_MS in the environment chooses another bound). */
/* kirv_send_yav_cmd has this process's daemon run a command; 1 only on EDONE, else 0 with 65
 * (standalone), 69 (not sent, ENAK, EERROR), 76 (no answer) or 43. */
KIRV_EXTERN int kirv_send_yav_cmd(const char *command);
/* kirv_query_process_by_name asks the daemon at "pid@host[#port]" for the processes of
 * program (null: all), mode 0..3; *list is library-owned and valid until this call's
 * next use. 0 with 59..63. */
KIRV_EXTERN int kirv_query_process_by_name(const char *daemon_address, const char *program,
                                           int mode, char **list);
/* kirv_query_process_by_addr is kirv_query_process_by_name for the process at address. */
KIRV_EXTERN int kirv_query_process_by_addr(const char *daemon_address, const char *address,
                                           int mode, char **list);
/* kirv_query_pg_process asks this process's daemon for every process; *list stays valid until the
 * next kirv_query_pg_process. 0 with 63, 64 (no channel), 76 (no answer) or 43. */
KIRV_EXTERN int kirv_query_pg_process(char **list);
/* kirv_prep_query_result points the cursor at the list's first record; 0 for a null list. */
KIRV_EXTERN int kirv_prep_query_result(char *list, char **cursor);
/* kirv_get_query_result takes the next record; each text buffer holds KIRV_QUERY_FIELD_SIZE bytes.
 * 0 at the end or for a malformed or over-long record. */
KIRV_EXTERN int kirv_get_query_result(char **cursor, char *program, char *address, char *third,
                                      int *number);
/* kirv_attach_process_to_yav joins the daemon at daemon_address ("pid@host") on port (network byte
 * order); 1 only on AACK, else the socket is closed, nothing changes, 0 with 59..62, 64 or 66. */
KIRV_EXTERN int kirv_attach_process_to_yav(const char *program, const char *text,
                                           const char *daemon_address, int port);
/* kirv_detach_process_from_yav leaves the daemon; 1 only on DACK (channel type 3 after),
 * else 0 with 65, 67 or 43. */
KIRV_EXTERN int kirv_detach_process_from_yav(void);
/* kirv_connect_process makes a handle for a running process; 0 with 1, 35 or 62 (program or address
 * empty, over 255 bytes or with a blank). */
KIRV_EXTERN int kirv_connect_process(int *handle, const char *program, const char *address,
                                     const char *host_address);
/* kirv_connect_to_daemon makes (or finds) the entry that stands for the daemon and
 * stores its handle in *handle; returns 1, or 0 with error 1, 31 or 35 (*handle -1 when
 * no entry can be had). */
KIRV_EXTERN int kirv_connect_to_daemon(int *handle);
/* kirv_broadcast sends text to every other library process through the daemon; 0 with 70. */
KIRV_EXTERN int kirv_broadcast(const char *text);
/* kirv_send_status_to_daemon reports status 0..2 (IDLE, BUSY, DEAD); 0 with 8 for another
 * code, or the send's error. */
KIRV_EXTERN int kirv_send_status_to_daemon(int status);
/* kirv_send_trace_msg sends a trace line when VYM_TRACE is set (1 without sending otherwise); 0 for
 * a null text or the send's error. */
KIRV_EXTERN int kirv_send_trace_msg(const char *text);
/* kirv_query_own_address writes "pid@host" into buffer (KIRV_QUERY_FIELD_SIZE bytes); returns 1, or
 * 0 for a null buffer or an address that does not fit. */
KIRV_EXTERN int kirv_query_own_address(char *buffer);
/* kirv_get_parent_info copies the parent's name and address; each buffer holds
 * KIRV_QUERY_FIELD_SIZE bytes. Returns 1, or 0 with empty texts when a value is longer. */
KIRV_EXTERN int kirv_get_parent_info(char *name, char *address);
/* kirv_is_child_of_daemon is 1 when the daemon started this process
 * (-yav_parentname was given), else 0. */
KIRV_EXTERN int kirv_is_child_of_daemon(void);

/* ------------------------------------------------------------------------
 * Remote files through the daemon
 * ---------------------------------------------------------------------- */

/* kirv_yav_fopen opens name on the daemon's side in mode KIRV_FILE_READ, _WRITE or _APPEND as
 * KIRV_FILE_TEXT or _BINARY and stores its slot (0..29) in *handle. Returns 1, or 0 with error 43
 * (pending), 46, 47, 52 (table full), 44 or 35. */
KIRV_EXTERN int kirv_yav_fopen(int *handle, const char *name, int mode, int type);
/* kirv_yav_fclose closes a remote file and frees its slot (after error 43 the slot is just freed);
 * returns 1, or 0 with error 43, 48 (not open) or 45. */
KIRV_EXTERN int kirv_yav_fclose(int handle);
/* kirv_yav_fread reads count items of size bytes from a remote file into buffer, several requests
 * in flight; returns the whole items read. A short count sets error 57 (end of file) or 53; 0 with
 * error 43, 48, 49 (bad size or count), 50 (file open for writing) or 53. */
KIRV_EXTERN int kirv_yav_fread(void *buffer, int size, int count, int handle);
/* kirv_yav_fwrite writes count items of size bytes to a remote file, in pieces of about 30000
 * bytes; returns the whole items written (0 for count 0). A short count sets error 54; 0 with error
 * 43, 48, 49, 50 (file open for reading), 54 or 35. */
KIRV_EXTERN int kirv_yav_fwrite(const void *data, int size, int count, int handle);
/* kirv_yav_feof returns 1 when the remote file is at its end, else 0; on failure 0
 * with error 43, 48 or 72. */
KIRV_EXTERN int kirv_yav_feof(int handle);
/* kirv_yav_fseek moves a remote file's position (origin 0..2 as SEEK_SET, SEEK_CUR, SEEK_END)
 * and stores the new one in *position. Like fseek it returns 0 on success and 1 on failure,
 * with error 43, 48 or 73. */
KIRV_EXTERN int kirv_yav_fseek(int handle, long offset, int origin, long *position);
/* kirv_yav_ftell returns a remote file's position, or -1 with error 43, 48 or 74. */
KIRV_EXTERN long kirv_yav_ftell(int handle);
/* kirv_yav_frewind sets a remote file's position to its start; returns 1, or 0
 * with error 43, 48 or 55. */
KIRV_EXTERN int kirv_yav_frewind(int handle);
/* kirv_yav_funlink removes path on the daemon's side; returns 1, or 0 with error 43 or 56. */
KIRV_EXTERN int kirv_yav_funlink(const char *path);
/* kirv_yav_fstat stores the daemon's kind of path in *kind; returns 1, or 0 with error 43 or 71. */
KIRV_EXTERN int kirv_yav_fstat(const char *path, int *kind);

/* ------------------------------------------------------------------------
 * Stream file interface (local files, or remote ones on a socket channel)
 * ---------------------------------------------------------------------- */

/* kirv_fopen opens name into *file: a C stream, or on a socket channel unless local is set a
 * buffered remote file's number. Mode 0 write, 1 read, 3 append; type 1 text, else binary (remotely
 * 0). Returns 1, or 0 (an unknown mode stores nothing; remotely kirv_fileR_fopen's errors). */
KIRV_EXTERN int kirv_fopen(void **file, const char *name, int mode, int type, int local);
/* kirv_file_fopen is kirv_fopen with a C mode text ("r", "wb", "a"...; a '+' is refused) and
 * returns the file, or null. */
KIRV_EXTERN void *kirv_file_fopen(const char *name, const char *mode, int local);
/* kirv_fclose closes a file; returns 1, or 0 (a null stream; remotely
 * kirv_fileR_fclose's errors). */
KIRV_EXTERN int kirv_fclose(void *file, int local);
/* kirv_file_fclose is kirv_fclose with fclose's result: 0 on success, else -1 remotely or
 * fclose's EOF locally. */
KIRV_EXTERN int kirv_file_fclose(void *file, int local);
/* kirv_feof returns 1 when the file's end-of-file indicator is set, else 0. */
KIRV_EXTERN int kirv_feof(void *file, int local);
/* kirv_fread reads count items of size bytes into buffer; returns the whole items read (0 for a
 * null argument or a size or count below 1). */
KIRV_EXTERN int kirv_fread(void *file, int size, int count, void *buffer, int local);
/* kirv_fwrite writes count items of size bytes from data; returns the whole items
 * written (0 as kirv_fread). */
KIRV_EXTERN int kirv_fwrite(void *file, int size, int count, const void *data, int local);
/* kirv_fprintf formats and writes to the file (the text written as bytes, any length); returns its
 * length, or -1 on failure. */
KIRV_EXTERN int kirv_fprintf(void *file, int local, const char *format, ...);
/* kirv_fputs writes text without a line feed; returns fputs's result locally, the length
 * remotely, -1 on failure. */
KIRV_EXTERN int kirv_fputs(void *file, const char *text, int local);
/* kirv_fscanf converts one value per '%' of format ("%%" is none) into the pointers given, with
 * kirv_fileR_fscanf; other characters of the format are not matched. Returns the number of
 * conversions, or -1 when one fails. */
KIRV_EXTERN int kirv_fscanf(void *file, int local, const char *format, ...);
/* kirv_fseek moves the file's position (origin as fseek's); returns 0 on success, else -1 locally
 * (also for a null stream) or 1 remotely. */
KIRV_EXTERN int kirv_fseek(void *file, long offset, int origin, int local);
/* kirv_ftell returns the file's position, or -1 (also for a null stream). */
KIRV_EXTERN long kirv_ftell(void *file, int local);
/* kirv_rewind sets the file's position to its start; returns 1, or 0. */
KIRV_EXTERN int kirv_rewind(void *file, int local);
/* kirv_unlink removes path (on the daemon's side when remote); returns 1, or 0. */
KIRV_EXTERN int kirv_unlink(const char *path, int local);
/* kirv_file_unlink is kirv_unlink returning 0 on success and -1 on failure. */
KIRV_EXTERN int kirv_file_unlink(const char *path, int local);
/* kirv_stat stores in *kind 1 for a directory, 2 for a regular file, else 0; returns 1, or 0 when
 * path cannot be examined. */
KIRV_EXTERN int kirv_stat(const char *path, int *kind, int local);
/* kirv_readline reads one line into buffer, which must hold the longest line; the line ends at its
 * first CR, LF or Ctrl-Z, which is not stored. Returns 1, or 0 at the end of the file or for a line
 * that starts with Ctrl-Z. */
KIRV_EXTERN int kirv_readline(void *file, char *buffer, int local);
/* kirv_readlineP reads one line of any length into the shared line buffer and points
 * *line at it (valid until the next line read); returns 1, or 0 as kirv_readline or when
 * memory cannot be had. */
KIRV_EXTERN int kirv_readlineP(void *file, char **line, int local);
/* kirv_writeline writes text and, when newline is set, a line feed; returns 1, or 0. */
KIRV_EXTERN int kirv_writeline(void *file, int newline, const char *text, int local);
/* kirv_fgets reads at most size - 1 bytes up to and including a line feed into buffer
 * (remotely carriage returns are dropped) and terminates it; returns buffer, or null
 * when nothing was read. */
KIRV_EXTERN char *kirv_fgets(void *file, char *buffer, int size, int local);
/* kirv_chdir changes the working directory and returns chdir's result (0 on success, -1 on
 * failure); on a socket channel it does nothing and returns 0. */
KIRV_EXTERN int kirv_chdir(const char *path);

/* ------------------------------------------------------------------------
 * Buffered remote files
 * ---------------------------------------------------------------------- */

/* kirv_fileR_fopen opens path on the daemon's side with a buffer of its own and stores its number
 * (1..30) in *number; mode 0 write, 1 read, 3 append, type 1 text, 0 binary. Returns 1, or 0 with
 * error 47, 46, 52, 35 or kirv_yav_fopen's. */
KIRV_EXTERN int kirv_fileR_fopen(int *number, const char *path, int mode, int type);
/* kirv_fileR_fclose writes what is buffered and closes the file; the number is free after it even
 * when the write fails. Returns 1, or 0 with error 48, kirv_yav_fwrite's or kirv_yav_fclose's. */
KIRV_EXTERN int kirv_fileR_fclose(int number);
/* kirv_fileR_fread reads count items of size bytes from the buffer, refilling it from the daemon;
 * returns the whole items read (0 for count 0). Fewer at the end of the file (error 57) or with
 * error 48, 49, 50 (open for writing) or 53. */
KIRV_EXTERN int kirv_fileR_fread(int number, int size, int count, void *destination);
/* kirv_fileR_fwrite gathers count items of size bytes in the buffer, writing each full one; returns
 * the whole items taken. Fewer or 0 with error 43 (pending), 48, 49, 50 (open for reading), 54. */
KIRV_EXTERN int kirv_fileR_fwrite(int number, int size, int count, const void *source);
/* kirv_fileR_readline reads one line into buffer, which must hold the longest line;
 * carriage returns and the line feed are not stored. Returns 1, or 0 at the end of the file
 * or with error 48 or 50. */
KIRV_EXTERN int kirv_fileR_readline(int number, char *buffer);
/* kirv_fileR_readlineP reads one line of any length into the shared line buffer; returns
 * 1, or 0 at the end of the file, when the buffer cannot grow (the part read stays in it),
 * or with error 48 or 50. */
KIRV_EXTERN int kirv_fileR_readlineP(int number);
/* kirv_fileR_writeline writes text and, when newline is set, a line feed; returns 1, or 0 with
 * error 43, 48, 50 or 54. */
KIRV_EXTERN int kirv_fileR_writeline(int number, int newline, const char *text);
/* kirv_fileR_fscanf converts one value (letters: c, d, f, s, lf or le) into *destination, from a
 * buffered remote file byte by byte on a socket channel unless local is set, else from the C
 * stream; numbers are read in the C locale, tokens are at most 39 characters. Returns 1, or -1. */
KIRV_EXTERN int kirv_fileR_fscanf(void *stream, int local, const char *letters, void **destination);
/* kirv_fileR_feof returns 1 when a read met the end of the file and nothing
 * buffered is left, else 0. */
KIRV_EXTERN int kirv_fileR_feof(int number);
/* kirv_fileR_fseek moves the file's position (whence 0..2 as fseek's); a target among the buffered
 * bytes costs no request. Returns 0, or 1 with error 48, 73 or kirv_yav_fseek's. */
KIRV_EXTERN int kirv_fileR_fseek(int number, long offset, int whence);
/* kirv_fileR_ftell returns the file's position, or -1 with error 48 or kirv_yav_ftell's. */
KIRV_EXTERN long kirv_fileR_ftell(int number);
/* kirv_fileR_rewind sets the file's position to its start; returns 1, or 0 with error 48 or
 * kirv_yav_frewind's. */
KIRV_EXTERN int kirv_fileR_rewind(int number);
/* kirv_fileR_stat is kirv_yav_fstat: 1, or 0 with error 43 or 71. */
KIRV_EXTERN int kirv_fileR_stat(const char *path, int *kind);
/* kirv_fileR_unlink is kirv_yav_funlink: 1, or 0 with error 43 or 56. */
KIRV_EXTERN int kirv_fileR_unlink(const char *path);
/* kirv_fileR_find_remote_file_entry_by_fp stores the table index of file number (number - 1, or
 * -1); returns 1 for a number in 1..30, else 0. */
KIRV_EXTERN int kirv_fileR_find_remote_file_entry_by_fp(int number, int *index);
/* kirv_fileR_find_remote_file_entry_by_handle stores the table index of the open file with that
 * remote handle (-1: none); returns 1 when found, else 0. */
KIRV_EXTERN int kirv_fileR_find_remote_file_entry_by_handle(int remote_handle, int *index);

/* ------------------------------------------------------------------------
 * Channel reads and writes (descriptors; -1 means none)
 * ---------------------------------------------------------------------- */

/* read_file_win waits until the channel is readable and reads at most count bytes (the socket on
 * a socket channel, else descriptor handle); an input change (attach, detach) ends the wait.
 * Returns 1 with the count read (0 at the end), or 0; without a channel it waits for an input
 * change and returns 1. */
KIRV_EXTERN int read_file_win(int handle, void *buffer, unsigned count, unsigned *bytes_read);
/* read_file_win_yav waits until socket is readable and reads at most count bytes; returns 1 with
 * the count (0 at the end), or 0. */
KIRV_EXTERN int read_file_win_yav(int socket, void *buffer, unsigned count, unsigned *bytes_read);
/* read_file_none_win waits for the next input change (attach or detach) and returns 1. */
KIRV_EXTERN int read_file_none_win(void);
/* write_file_win writes at most count bytes on the channel (the socket, or descriptor handle; a
 * gone daemon fails the write instead of raising SIGPIPE) and stores the count written; without a
 * channel all bytes count as written. Returns 1, or 0. */
KIRV_EXTERN int write_file_win(int handle, const void *data, unsigned count,
                               unsigned *bytes_written);
/* write_file_win_yav sends at most count bytes on socket; returns 1 with
 * the count written, or 0. */
KIRV_EXTERN int write_file_win_yav(int socket, const void *data, unsigned count,
                                   unsigned *bytes_written);

/* ------------------------------------------------------------------------
 * Standard streams, reader thread and counters
 * ---------------------------------------------------------------------- */

KIRV_EXTERN int stdin_handle;   /* channel input descriptor, -1 until init_stdio */
KIRV_EXTERN int stdout_handle;  /* channel output descriptor */
/* stderr_handle is descriptor 2 when it was open at start-up, else -1. */
KIRV_EXTERN int stderr_handle;
/* stdin_fildes, stdout_fildes and stderr_fildes are 0, 1 and 2, or in console mode the
 * channel's descriptors. */
KIRV_EXTERN int stdin_fildes;
KIRV_EXTERN int stdout_fildes;
KIRV_EXTERN int stderr_fildes;
KIRV_EXTERN int stdin_phRead;   /* read end of the internal pipe */
/* stdin_msgCount counts the packets the reader thread took from the channel. */
KIRV_EXTERN int stdin_msgCount;
/* send_msgCount is kept for programs; the library never changes it. */
KIRV_EXTERN int send_msgCount;

/* init_stdio readies the standard streams for kirv_init: the console the -yav_ options ask for, the
 * channel moved to private close-on-exec descriptors (or the stderr forwarder on a socket),
 * VANTIX_DEBUG_MODE's trace and delay. Returns 1, or 0 when standard descriptors are missing. */
KIRV_EXTERN int init_stdio(int argc, char **argv);
/* deinit_stdio flushes every stream and ends the process with exit code 0,
 * without exit handlers. */
KIRV_EXTERN void deinit_stdio(void) __attribute__((noreturn));
/* yav_debugMode returns 1 while the debug console (-yav_debug) is the channel, else 0. */
KIRV_EXTERN int yav_debugMode(void);
/* kirvDebugMode returns 1 when VANTIX_DEBUG_MODE turns the packet trace on
 * ("ipc" or "all"), else 0. */
KIRV_EXTERN int kirvDebugMode(void);
/* startStdinThread2 creates the internal pipe and starts the reader thread, once; returns 1, or 0
 * (with a message on stderr) when the pipe, the freeze support or the thread cannot be had. */
KIRV_EXTERN int startStdinThread2(void);
/* kirv_vt_thread is the reader thread's body: it reads packets (or debug-console lines) from the
 * channel, handles INTR and KILL at once, hands the rest to the internal pipe with a notification
 * each, and follows input changes; returns 0 when its input ends. */
KIRV_EXTERN unsigned kirv_vt_thread(void *unused);
/* kirv_vt_sock_thread is the stderr forwarder's body on a socket channel: it sends each line
 * written to stderr to the daemon as a STDERR packet; returns 0 when stopped. */
KIRV_EXTERN unsigned kirv_vt_sock_thread(void *unused);
/* kirv_vt_stdin_handler takes and dispatches one message; call it for each notification. Returns
 * the dispatch's result (a failure is reported on stderr), 0 at once when nothing waits. */
KIRV_EXTERN int kirv_vt_stdin_handler(void);
/* kirv_stdinMsgCount adds delta to the count of notified packets not yet taken and returns the
 * new count (0 only asks). */
KIRV_EXTERN int kirv_stdinMsgCount(int delta);
/* kirv_queueMsgCount adds delta to queue_msgCount and returns the new count. */
KIRV_EXTERN int kirv_queueMsgCount(int delta);
/* kirv_suspend_thread freezes the reader thread (counted: the first call freezes); returns the
 * count before, or -1 when the thread is not running or cannot be frozen. */
KIRV_EXTERN int kirv_suspend_thread(void);
/* kirv_resume_thread undoes one kirv_suspend_thread, resuming the reader at the last; returns the
 * count before (0: nothing to undo), or -1. */
KIRV_EXTERN int kirv_resume_thread(void);
/* kirv_add_sock_input tells the reader thread to choose its input again (after an attach)
 * and wakes it; returns 1. */
KIRV_EXTERN int kirv_add_sock_input(int socket, int old_channel_type);
/* kirv_remove_input sets the channel type to none and wakes the reader thread to choose its input
 * again (a detach); returns 1. */
KIRV_EXTERN int kirv_remove_input(void);

/* ------------------------------------------------------------------------
 * Event loops
 * ---------------------------------------------------------------------- */

/* QOvtMainLoop registers the window that receives one WM_STDIN per message, posting one now for
 * each message already waiting; returns 1, or 0 for a null window or when the standard streams are
 * not ready (WM_CLOSE is posted). */
KIRV_EXTERN int QOvtMainLoop(KirvWindowHandle window);
/* QOvtMainLoopEx registers the window, then reports this process IDLE to the daemon. */
KIRV_EXTERN int QOvtMainLoopEx(KirvWindowHandle window);
/* kirv_post_stdin_msg posts one notification for a queued message to the registered Qt object, else
 * to the window (none registered: nothing); returns 1. */
KIRV_EXTERN int kirv_post_stdin_msg(void);
/* kirv_remove_stdin_msg takes one notification away: the Qt remover, or a WM_STDIN taken from
 * the window, waiting until it is there. Returns 1 (nothing registered too), or 0 when the
 * window was destroyed. */
KIRV_EXTERN int kirv_remove_stdin_msg(void);
/* kirvP_set_qt_notifier is how libkirv_qt installs its poster and remover (object null
 * unregisters), posting once for each message already waiting; returns 1. */
KIRV_EXTERN int kirvP_set_qt_notifier(void *object, void (*post)(void *object),
                                      void (*remove)(void *object));

/* The platform's window queue: create a window, poll its descriptor, take its messages. */
/* kirv_window_create makes a window with an empty queue; returns its handle, or null when no
 * descriptor can be had. */
KIRV_EXTERN KirvWindowHandle kirv_window_create(void);
/* kirv_window_destroy empties and destroys a window, waking its blocked takers; an
 * unknown handle is ignored. */
KIRV_EXTERN void kirv_window_destroy(KirvWindowHandle window);
/* kirv_window_fd returns the window's descriptor, readable while it has messages queued; -1
 * for an unknown window. */
KIRV_EXTERN int kirv_window_fd(KirvWindowHandle window);
/* kirv_window_post queues a message in a window; returns 1, or 0 for an
 * unknown or destroyed window. */
KIRV_EXTERN int kirv_window_post(KirvWindowHandle window, unsigned message, intptr_t wparam,
                                 intptr_t lparam);
/* kirv_window_get_message blocks for the first message numbered first..last (0, 0: any) and takes
 * it; returns 1, or 0 for an unknown or destroyed window. */
KIRV_EXTERN int kirv_window_get_message(KirvWindowHandle window, KirvWindowMessage *message,
                                        unsigned first, unsigned last);
/* kirv_window_peek_message is kirv_window_get_message without waiting (remove 0 leaves the message
 * queued); 0 when none matches. */
KIRV_EXTERN int kirv_window_peek_message(KirvWindowHandle window, KirvWindowMessage *message,
                                         unsigned first, unsigned last, int remove);

/* ------------------------------------------------------------------------
 * Sockets
 * ---------------------------------------------------------------------- */

/* kirv_sock_create makes a close-on-exec TCP socket; 0 with error 59. */
KIRV_EXTERN int kirv_sock_create(int *socket);
/* kirv_sock_connect resolves host and tries its addresses in order, each for at most 10 seconds;
 * port is in network byte order (1..65535). Returns 1, or 0 with error 60 or 61. */
KIRV_EXTERN int kirv_sock_connect(int socket, const char *host, int port);
/* kirv_sock_close closes the socket (a negative one is ignored); returns 1. */
KIRV_EXTERN int kirv_sock_close(int socket);
/* kirv_sock_set_buf sets the socket's send and receive buffers to 8192 bytes; returns 1, or 0 when
 * either cannot be set. */
KIRV_EXTERN int kirv_sock_set_buf(int socket);
/* kirv_sock_get_buf reads the socket's send and receive buffer sizes (without handing them out);
 * returns 1, or 0 when either cannot be read. */
KIRV_EXTERN int kirv_sock_get_buf(int socket);
/* kirv_sock_pmyav_port returns the daemon's TCP port in network byte order: DODUZIDI_SOCKET of the
 * suite environment, else the service "doduzidi", else 1537. */
KIRV_EXTERN int kirv_sock_pmyav_port(void);

/* ------------------------------------------------------------------------
 * Debug mode
 * ---------------------------------------------------------------------- */

/* kirv_debug_init turns debug mode (console lines stand in for every peer) on
 * or off; returns value. */
KIRV_EXTERN int kirv_debug_init(int value);
/* kirv_debug_true returns 1 in debug mode, else 0. */
KIRV_EXTERN int kirv_debug_true(void);
/* kirv_debug_get_message_str takes the next console line that is neither blank nor a '#' comment
 * into a new heap block (free it) of up to 999999 characters; returns 1, or 0 outside debug mode,
 * when input ends, or with error 35. */
KIRV_EXTERN int kirv_debug_get_message_str(char **line, unsigned *length);
/* kirv_debug_parse_message splits a console line "CATEGORY data" in place; the addresses are fixed
 * texts, and *category is 0 for a word that is no category or not KILL, CMD, BEGIN or DATA
 * (reported on stderr). Returns 1, or 0 outside debug mode. */
KIRV_EXTERN int kirv_debug_parse_message(char *line, char **destination, char **source,
                                         int *category, char **data);
/* kirv_debug_read_data takes a console line as a stream item: category END for a line "END text"
 * (its text kept in the entry), else DATA. Returns 1, also with error 34 (*length 1000000) when
 * size is below 1000000 but positive; 0 outside debug mode or when input ends. */
KIRV_EXTERN int kirv_debug_read_data(int handle, int *category, char *buffer, int size,
                                     unsigned *length);
/* kirv_debug_save_data records a console message in the entry: the addresses, category,
 * a copy of data and the two states; returns 1, or 0 outside debug mode, for a bad
 * handle or with error 35. */
KIRV_EXTERN int kirv_debug_save_data(int handle, const char *own_address, const char *peer_address,
                                     int category, char *data, int recv_state, int send_state);
/* kirv_debug_send_message prints a sent message on stdout (most also to the peer's echo file) and
 * plays the peer's part: CMD and END are answered DONE, KILL frees the entry, SRVR_ERR ends the
 * process. Returns 1, or 0 outside debug mode or for a bad handle. */
KIRV_EXTERN int kirv_debug_send_message(int handle, int category, const char *data, int send_state);
/* kirv_debug_invoke_entry starts nothing: the entry becomes active with an echo file
 * "program.suffix" (without suffix a unique name) as its address. Returns 1, or 0 outside debug
 * mode, with error 31 or 35. */
KIRV_EXTERN int kirv_debug_invoke_entry(int handle, const char *program, const char *host,
                                        const char *args, int value1, const char *suffix,
                                        int value2);
/* kirv_debug_query_status gives IDLE and "In Debug Mode"; returns 1, or 0 outside debug mode. */
KIRV_EXTERN int kirv_debug_query_status(int handle, int *status, char *text);

/* ------------------------------------------------------------------------
 * Graphics server client ("zuvovaz")
 * ---------------------------------------------------------------------- */

/* KirvGraphicsErrorNo is the graphics client's error number (0..21; 1: see KirvErrorNo); it stays
 * set within a stream until the next kirv_graphics_begin_data. */
KIRV_EXTERN int KirvGraphicsErrorNo;
/* kirv_graphics_invoke starts the graphics server "zuvovaz" (auto-restart) and makes its
 * messages go to an exclusive callback that does nothing; returns 1, or 0 with graphics error 7
 * (already started) or 1. */
KIRV_EXTERN int kirv_graphics_invoke(void);
/* kirv_graphics_kill kills the graphics server; returns 1, or 0 with graphics error 8 (none
 * started, already killed, or its entry no longer the server's) or 1. */
KIRV_EXTERN int kirv_graphics_kill(void);
/* kirv_graphics_get_handle returns the graphics server's handle, -1 before
 * kirv_graphics_invoke or after a kill. */
KIRV_EXTERN int kirv_graphics_get_handle(void);
/* kirv_graphics_open sends CMD "GRAPHICS_OPEN" to handle and, when reply is given, waits for
 * the answer and copies its text into reply (at most 5800 bytes); returns 1 once sent, or 0
 * with graphics error 1. */
KIRV_EXTERN int kirv_graphics_open(int handle, char *reply);
/* kirv_graphics_open_test_only sends CMD "GRAPHICS_OPEN" to the graphics server without waiting;
 * returns 1, or 0 with graphics error 1. */
KIRV_EXTERN int kirv_graphics_open_test_only(void);
/* kirv_graphics_save sends CMD "GRAPHICS_SAVE name" to handle (name null: empty); returns 1, or 0
 * with graphics error 1. */
KIRV_EXTERN int kirv_graphics_save(int handle, const char *name);
/* kirv_graphics_load sends CMD "GRAPHICS_LOAD name" to handle; returns 1, or 0 with graphics error
 * 1 (error 31 for a null name). */
KIRV_EXTERN int kirv_graphics_load(int handle, const char *name);
/* kirv_graphics_close sends CMD "GRAPHICS_CLOSE" with the argument, if any (at most 80 bytes in
 * all, else error 34), to handle; returns 1, or 0 with graphics error 1. */
KIRV_EXTERN int kirv_graphics_close(int handle, const char *argument);
/* kirv_graphics_clear is kirv_graphics_close with "GRAPHICS_CLEAR". */
KIRV_EXTERN int kirv_graphics_clear(int handle, const char *argument);
/* kirv_graphics_minimize is kirv_graphics_close with "UNMAP_WIN". */
KIRV_EXTERN int kirv_graphics_minimize(int handle, const char *argument);
/* kirv_graphics_restore is kirv_graphics_close with "MAP_WIN". */
KIRV_EXTERN int kirv_graphics_restore(int handle, const char *argument);
/* kirv_graphics_chdir sends DATA "CHDIR directory" to the graphics server in any state; returns 1,
 * or 0 with graphics error 19. */
KIRV_EXTERN int kirv_graphics_chdir(const char *directory);
/* kirv_graphics_nan returns a quiet NaN, for callers that mark missing doubles. */
KIRV_EXTERN double kirv_graphics_nan(void);
/* kirv_graphics_get_error_message returns the text of KirvGraphicsErrorNo (for 1 the library's
 * message of KirvErrorNo; "" for an unknown number). */
KIRV_EXTERN const char *kirv_graphics_get_error_message(void);
/* kirv_graphics_begin_data opens the data stream with BEGIN "GRAPHICS_DATA", asking again each
 * second while the server is busy, and clears KirvGraphicsErrorNo. Returns 1, or 0 with graphics
 * error 9 (a stream is open, or no server) or 1. */
KIRV_EXTERN int kirv_graphics_begin_data(void);
/* kirv_graphics_identify sends "GRAPHICS_IDENTIFY" with the bench identifier, kept for
 * kirv_graphics_uname. Returns 1, a pending graphics error, 2 with graphics error 2 (no BEGIN) or
 * 14 (null identifier), 0 with graphics error 1, or 0 with error 35 (sent, identifier not kept). */
KIRV_EXTERN int kirv_graphics_identify(const char *bench_id);
/* kirv_graphics_mode sends "GRAPHICS_MODE" with the analysis kind (0..5: SWEEP, TUNE, OPT, PERF,
 * SENS, PROBE) after the identification; returns 1, a pending graphics error, or 0 with graphics
 * error 2, 5 (bad kind) or 1. */
KIRV_EXTERN int kirv_graphics_mode(int kind);
/* kirv_graphics_mgbegin opens a measurement group ("GRAPHICS_MGBEGIN") after the mode; returns 1, a
 * pending graphics error, or 0 with graphics error 2 or 1. */
KIRV_EXTERN int kirv_graphics_mgbegin(void);
/* kirv_graphics_caption sends "GRAPHICS_CAPTION" inside a group before any record; returns 1, a
 * pending graphics error, or 0 with graphics error 3 or 1. */
KIRV_EXTERN int kirv_graphics_caption(const char *caption);
/* kirv_graphics_swpvar declares a sweep variable, one field of type 0..3 (CHAR, INT, FLOAT, DOUBLE)
 * with form 0..3; returns the number of fields declared, a pending graphics error, or 0 with
 * graphics error 3, 17 (null name), 5, 1 or 21. */
KIRV_EXTERN int kirv_graphics_swpvar(const char *name, const char *text, int a, int type, int form,
                                     int b);
/* kirv_graphics_swptol sends "GRAPHICS_SWPTOL" with the two tolerances inside a group; returns the
 * send's result (0 without a graphics error for an empty name or a failed send), a pending graphics
 * error, or 0 with graphics error 3. */
KIRV_EXTERN int kirv_graphics_swptol(const char *name, double a, double b);
/* kirv_graphics_auxvar sends "GRAPHICS_AUXVAR" with two texts and two values inside a group;
 * returns 1, a pending graphics error, or 0 with graphics error 3 or 1. */
KIRV_EXTERN int kirv_graphics_auxvar(const char *text1, const char *text2, double a, double b);
/* kirv_graphics_uname names the unit "benchId\mName" (the bench part compared case-folded
 * with the identifier) and the count of measurement names to follow. Returns 1 or a pending
 * graphics error; on refusal graphics error 3 (0), 10 (the counter), 15 (the count before),
 * 18 (0) or 16 (1 or -1). */
KIRV_EXTERN int kirv_graphics_uname(const char *unit_name, const char *text2, const char *text3,
                                    int count);
/* kirv_graphics_mname names a measurement of kind 0..6 and the count of field names to follow;
 * returns the measurement names still owed (0 after the last), a pending graphics error, the
 * counter with graphics error 11 or 12, or 0 with graphics error 3, 5 or 1. */
KIRV_EXTERN int kirv_graphics_mname(const char *text, int kind, int count);
/* kirv_graphics_fname declares one field of a measurement (type and form 0..3); returns the number
 * of fields declared, a pending graphics error, the counter with graphics error 13, or 0 with
 * graphics error 3, 5, 1 or 21. */
KIRV_EXTERN int kirv_graphics_fname(const char *text1, const char *text2, int type, int form,
                                    int number);
/* kirv_graphics_grid_topology_length sends "GRAPHICS_GRID_TOPOLOGY_LENGTH" inside a group; returns
 * the send's result, a pending graphics error, or 0 with graphics error 3. */
KIRV_EXTERN int kirv_graphics_grid_topology_length(int length);
/* kirv_graphics_data sends one record, a value pointer per declared field (null: missing),
 * as text after -yav_asciionly or -yav_debug, else in binary. Returns 1, a pending
 * graphics error, the state with graphics error 3, a counter with 4, or 0 with graphics
 * error 5, 20 (too long), 21 or 1. */
KIRV_EXTERN int kirv_graphics_data(void **record);
/* kirv_graphics_mgend closes the measurement group ("GRAPHICS_MGEND") and forgets its
 * fields; returns 1, a pending graphics error, the stream state with graphics error 6, or 0
 * with graphics error 1. */
KIRV_EXTERN int kirv_graphics_mgend(void);
/* kirv_graphics_end_data ends the stream with END, or END "DATA_ERROR" when a graphics error is
 * pending or the stream ends inside a group (graphics error 2); without an open stream nothing is
 * sent. Returns 1 only when END went out with no error, else 0 (graphics error 2 or 1). */
KIRV_EXTERN int kirv_graphics_end_data(void);

/* ------------------------------------------------------------------------
 * Status server client ("vantixsess")
 * ---------------------------------------------------------------------- */

/* kirv_status_open_session finds the status server "vantixsess" (a known peer, one the daemon
 * lists, or a new one) and opens a session with a number of its own; returns the number, or 0 when
 * no server can be had, all 200 sessions are taken or the send fails. */
KIRV_EXTERN int kirv_status_open_session(void);
/* kirv_status_display_de shows text1..text3 as a warning, progress or information (kind 0, 1, 2) in
 * the session; returns the send's result, or 0 for another kind, with error 34 (too long), or when
 * no server can be had (text1 then goes to stderr). */
KIRV_EXTERN int kirv_status_display_de(int session, int kind, const char *text1, const char *text2,
                                       const char *text3);
/* kirv_status_clear_de sends "CLEAR session" to the status server; returns the send's result (error
 * 31 before any server is known). */
KIRV_EXTERN int kirv_status_clear_de(int session);
/* kirv_status_show_session sends "SS_SHOW_SESSION session"; returns the send's result. */
KIRV_EXTERN int kirv_status_show_session(int session);
/* kirv_status_close_session sends "SS_CLOSE_SESSION session"; returns the send's result. */
KIRV_EXTERN int kirv_status_close_session(int session);
/* kirv_status_sync sends CMD "SYNC" and waits for the server's answer; returns 1 when it is DONE,
 * else 0 (with the send's or the wait's error). */
KIRV_EXTERN int kirv_status_sync(void);
/* kirv_status_map shows the status window ("MAP_WIN"); returns the send's result. */
KIRV_EXTERN int kirv_status_map(void);
/* kirv_status_unmap hides the status window ("UNMAP_WIN"); returns the send's result. */
KIRV_EXTERN int kirv_status_unmap(void);
/* kirv_status_map_to_front keeps the status window in front ("MAP_TO_FRONT_ON") or not (on 0);
 * returns the send's result. */
KIRV_EXTERN int kirv_status_map_to_front(int on);
/* kirv_status_get_kirvhandle returns the status server's handle, finding or starting it first; -1
 * when none can be had. */
KIRV_EXTERN int kirv_status_get_kirvhandle(void);

/* ------------------------------------------------------------------------
 * Network-analyzer server client ("radir")
 * ---------------------------------------------------------------------- */

/* KirvNwaErrorNo is the network-analyzer client's error number (0..8; 1: see KirvErrorNo); the
 * calls set it to 0 when they succeed. */
KIRV_EXTERN int KirvNwaErrorNo;
/* kirv_nwa_invoke starts the network-analyzer server "radir" (auto-restart) unless it runs, and
 * sends it the directory kept by kirv_nwa_chdir; returns 1, or 0 with nwa error 1. */
KIRV_EXTERN int kirv_nwa_invoke(void);
/* kirv_nwa_kill kills the running server; returns 1, or 0 with nwa error 2 (dead
 * or not started) or 1. */
KIRV_EXTERN int kirv_nwa_kill(void);
/* kirv_nwa_query_status stores the server's status in *status: 0 running, 1 dead, 2 not started, 3
 * unknown. Returns 1, or 0 (status 3) with nwa error 5 (connection closed), 6 (disabled) or 7. */
KIRV_EXTERN int kirv_nwa_query_status(int *status);
/* kirv_nwa_chdir keeps directory as the server's working directory and, while it runs,
 * sends "NWA_CHDIR directory"; returns 1, or 0 with nwa error 2, 1 or 8 (the kept
 * directory unchanged). */
KIRV_EXTERN int kirv_nwa_chdir(const char *directory);
/* kirv_nwa_s1p asks the server for the S1P data file ("NWA_S1P file") and waits for the answer;
 * returns 1 on DONE, or 0 with nwa error 2, 1, 3 (ERROR: read/write error), 4 (SRVR_ERR) or 8. */
KIRV_EXTERN int kirv_nwa_s1p(const char *file);
/* kirv_nwa_s2p is kirv_nwa_s1p for an S2P file ("NWA_S2P file"). */
KIRV_EXTERN int kirv_nwa_s2p(const char *file);
/* kirv_nwa_get_version sends CMD "TITLE" to the server without waiting for its answer; returns 1,
 * or 0 with nwa error 2 or 1. */
KIRV_EXTERN int kirv_nwa_get_version(void);
/* kirv_nwa_get_error_message returns the text of KirvNwaErrorNo (for 1 the library's message of
 * KirvErrorNo; "" for an unknown number). */
KIRV_EXTERN const char *kirv_nwa_get_error_message(void);

/* ------------------------------------------------------------------------
 * Help server client ("vantixhelp")
 * ---------------------------------------------------------------------- */

/* QohelpMessageHandle is the help server's handle, -1 while none was started. */
KIRV_EXTERN int QohelpMessageHandle;
/* KirvHelpErrorNo is the help client's error number, an index into KirvHelpErrorMessage; 16 ("No
 * error") until a call fails. */
KIRV_EXTERN int KirvHelpErrorNo;
/* KirvHelpErrorMessage holds the help client's 17 error texts (entry 14 holds a
 * "%s" for a file name). */
KIRV_EXTERN const char *KirvHelpErrorMessage[17];
/* kirv_help_invoke starts the help server "vantixhelp" (auto-restart) unless one runs,
 * then sends it DATA "Invoke"; returns 1 when sent, else 0 (help error 0 when the
 * server cannot be started). */
KIRV_EXTERN int kirv_help_invoke(void);
/* kirv_help_kill tells the help server "end_vantixhelp" and kills it (a dead one is only released);
 * returns 1, also without a server, or 0 with help error 13. */
KIRV_EXTERN int kirv_help_kill(void);
/* kirv_help_get_handle returns QohelpMessageHandle. */
KIRV_EXTERN int kirv_help_get_handle(void);
/* kirv_help_open asks the help server to show book at topic (null or empty: the book itself),
 * starting it when dead, and waits; *flag is 1 when message (5800 bytes) holds a text to show.
 * Returns 1 on DONE or DATA, 0 on ERROR, for a busy viewer, help error 7 (no book) or 2, error 34,
 * a failed start or no answer. */
KIRV_EXTERN int kirv_help_open(const char *book, const char *topic, int *flag, char *message);
/* kirv_help_manual is kirv_help_open with the topic "Manuals". */
KIRV_EXTERN int kirv_help_manual(const char *book, int *flag, char *message);
/* kirv_help_open_url sends CMD "OPEN_URL address" to the help server without waiting for its
 * answer; returns 1 when sent, else 0 (error 31 without a help server, 34 for a long text). */
KIRV_EXTERN int kirv_help_open_url(const char *address);
/* kirv_help_weblinked_error sends CMD "WEBLINKED_ERROR" with the text (fields separated by byte 15)
 * to the help server; returns 1 when sent, else 0 as kirv_help_open_url. */
KIRV_EXTERN int kirv_help_weblinked_error(const char *text);
/* kirv_help_get_version sends CMD "TITLE" to the help server; returns 1 when sent, else 0 as
 * kirv_help_open_url. */
KIRV_EXTERN int kirv_help_get_version(void);
/* kirv_help_get_error_message returns KirvHelpErrorMessage's text for KirvHelpErrorNo, "" for a
 * number outside 0..16. */
KIRV_EXTERN const char *kirv_help_get_error_message(void);
/* kirv_help_get_error_solved_message formats as printf does (at most 511 characters) and returns a
 * heap copy for the caller to free, or null when memory cannot be had. */
KIRV_EXTERN char *kirv_help_get_error_solved_message(const char *format, ...);

/* ------------------------------------------------------------------------
 * Data display, dataset, design-tool and instrument launchers
 * ---------------------------------------------------------------------- */

/* kirv_dds_invoke returns the handle of the data display server "vantixdds": the one started
 * before while it lives, else an active peer of that name, else a new one (auto-restart); -1 when
 * it cannot be started. */
KIRV_EXTERN int kirv_dds_invoke(void);
/* kirv_dds_new_win sends CMD "new_win" (with its NUL) to the data display at handle; returns 1 when
 * answered, else 0. */
KIRV_EXTERN int kirv_dds_new_win(int handle);
/* kirv_dds_open sends CMD "open_file file" to the data display at handle; returns the send's
 * result, or 0 with error 34 for a long name. */
KIRV_EXTERN int kirv_dds_open(int handle, const char *file);
/* kirv_dds_close sends CMD "close_win" (with two NULs) to the data display at handle; returns 1
 * when answered, else 0. */
KIRV_EXTERN int kirv_dds_close(int handle);
/* kirv_dataset_is_merged returns 1 when the data display serves datasets too, 0 when the
 * environment "vantix" sets USE_DATASET_SERVER to y, Y or 1..9; asked once, then cached. */
KIRV_EXTERN int kirv_dataset_is_merged(void);
/* kirv_dataset_invoke returns the handle of the dataset server: the data display's when
 * merged, else "vantixdss", started before and still answering or newly started; -1 when
 * it cannot be started. */
KIRV_EXTERN int kirv_dataset_invoke(void);
/* kirv_dftool_invoke returns the handle of the design-flow tool "corveldftool", started before and
 * still alive or newly started (auto-restart); 0 when it cannot be started. */
KIRV_EXTERN int kirv_dftool_invoke(void);
/* kirv_instrument_invoke is kirv_dftool_invoke for the instrument server "vantixinstrio". */
KIRV_EXTERN int kirv_instrument_invoke(void);
/* kirv_instrument_invoke_old returns the instrument server's handle while it answers, else starts
 * it without auto-restart; -1 when it cannot be started. */
KIRV_EXTERN int kirv_instrument_invoke_old(void);

#ifdef __cplusplus
}
#endif

#endif /* KIRV_KIRV_H */
