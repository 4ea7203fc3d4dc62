// graphics_client.cpp -- the graphics server client: starts "zuvovaz",
// drives its windows and streams a described data set to it for plotting.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "clients/clients.h"
#include "packet/packet.h"
#include "support/support.h"

extern "C" {
// An error sticks here: while it is nonzero, the calls that describe or send a data set return it
// at once and send nothing. kirv_graphics_begin_data clears it when it is let through. The value 1
// means that the reason is in the library's own error number.
int KirvGraphicsErrorNo = 0;
}

namespace kirv {
namespace {

constexpr const char *kProgram = "zuvovaz";
constexpr std::size_t kWindowArgumentArea = 80;

// Stream states.
enum State { kNoServer = 0, kIdle, kBegun, kIdentified, kModeSet, kInGroup, kRecordSent, kEnded, kKilled };

constexpr const char *kAnalysisKinds[] = {"SWEEP", "TUNE", "OPT", "PERF", "SENS", "PROBE"};
// Kept in the order of DataType: the index that picks a word here is also stored in field_types
// and later decides how a value is read.
constexpr const char *kDataTypes[] = {"TYPE_CHAR", "TYPE_INT", "TYPE_FLOAT", "TYPE_DOUBLE"};
constexpr const char *kForms[] = {"FORM_CHAR", "FORM_INT", "FORM_FLOAT", "FORM_EXPONENTIAL"};
constexpr const char *kMeasurementKinds[] = {"MEAS_MACRO",   "MEAS_SPECTRUM",    "MEAS_SCALAR",   "MEAS_COMPLEX1OHM",
                                             "MEAS_COMPLEX", "MEAS_COMPLEXUSER", "MEAS_VSPECTRUM"};
enum DataType { kTypeChar = 0, kTypeInt, kTypeFloat, kTypeDouble };

// Indexed by KirvGraphicsErrorNo, so a message's position is its number. New messages belong at
// the end, since one put in the middle would shift the numbers that the code passes to fail.
constexpr const char *kMessages[] = {
    "No Error",
    "",  // 1: the library's own message
    "No begin has been sent",
    "No begin mg has been sent",
    "Insufficient number of scalars",
    "Data type does not match",
    "Not sending data, end not apply",
    "Already invoked the Graphics Server",
    "No Graphics Server to kill",
    "Can not send BEGIN to Graphics Server",
    "Need more calls to kirv_graphs_mname",
    "Too many calls to  kirv_graphics_mname",
    "Need more calls to kirv_graphics_fname",
    "Too many calls to kirv_graphics_fname",
    "BenchId should not be NULL",
    "Uname can should not be NULL",
    "Uname does not match current benchId",
    "SwpName should not be NULL",
    "Uname format should be benchId\\mName",
    "Cannot send a change directory command",
    "The graphics data size(int) is longer then 6 digits",
    "Malloc failed",
};
constexpr int kNumMessages = sizeof kMessages / sizeof kMessages[0];

// N comes from the table itself, so a table can grow without a change here. An index outside it
// gives null, which the callers turn into error 5.
template <typename T, std::size_t N>
const char *keyword(const T (&table)[N], int index) {
    return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : nullptr;
}

// State of the one graphics server this client drives. The field state says which stream call may
// come next. The two counters hold how many mname and fname calls are still owed, and field_types
// collects the type of each described field in call order, which is how the record builders know
// what each value pointer points to. The command buffer is scratch space that the next formatted
// line overwrites.
struct GraphicsClient {
    int handle = -1;
    int state = kNoServer;
    char command[KIRV_TEXT_AREA];
    std::string bench_id;
    bool has_bench_id = false;
    int uname_counter = 0;
    int fname_counter = 0;
    std::vector<int> field_types;
    std::vector<char> record;
    float nan_float = 0;
    double nan_double = 0;
    bool nan_set = false;
} g;

// Returns 0 so that a caller can record the error and leave in one statement; callers with another
// result to report ignore it.
int fail(int number) {
    KirvGraphicsErrorNo = number;
    return 0;
}

// The graphics entry must still be ours: in use and running the graphics
// server (a freed slot may have been reused for another program).
bool server_entry_valid() {
    return client_entry_runs(g.handle, kProgram);
}

// A stream call needs the server's entry active with its stream open; after
// the server died mid-stream the next record would otherwise re-start it and
// go out outside any stream.
bool stream_open() {
    if (!server_entry_valid()) return false;
    const KirvEntry &e = entry(g.handle);
    // A send_state of 2 counts as an open stream; kirv_graphics_begin_data sets it back to 1 when
    // the BEGIN is refused.
    return e.state == KIRV_ACTIVE && e.send_state == 2;
}

// send_line sends one stream line as DATA; false records error 1.
bool send_line(const char *text, int length = 0) {
    // Text lines leave length at 0, while binary_record passes its byte count because its data can
    // contain zero bytes.
    if (!stream_open()) {
        store(KirvErrorNo, KIRV_E_CLOSED);
        KirvGraphicsErrorNo = 1;
        return false;
    }
    if (!kirv_send_msg(g.handle, KIRV_DATA, text, length)) {
        KirvGraphicsErrorNo = 1;
        return false;
    }
    return true;
}

// format builds a command in the command buffer; false (error 34, graphics
// error 1) when it does not fit.
bool format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
bool format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(g.command, sizeof g.command, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length without the terminator, so a result equal to the buffer size
    // already means that the last character was cut.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof g.command) {
        store(KirvErrorNo, KIRV_E_TOO_LONG);
        KirvGraphicsErrorNo = 1;
        return false;
    }
    return true;
}

const char *text_or_empty(const char *text) { return text ? text : ""; }

// The text is returned as a std::string, so it outlives the local buffer.
std::string double_text(double value) {
    char buffer[64];
    return sup_dbltoas(value, 24, 16, buffer);
}

std::string float_text(float value) {
    char buffer[64];
    return sup_flttoas(value, 16, 8, buffer);
}

// window_command sends a keyword with an optional argument as CMD; the
// argument area is 80 bytes, and a text that does not fit is refused.
int window_command(int handle, const char *keyword_text, const char *argument) {
    char area[kWindowArgumentArea];
    // A null or empty argument sends the keyword alone, with no blank after it.
    int n = argument && *argument ? std::snprintf(area, sizeof area, "%s %s", keyword_text, argument)
                                  : std::snprintf(area, sizeof area, "%s", keyword_text);
    // For example, MAP_WIN and its blank take 8 of the 79 usable characters, so an argument of up
    // to 71 characters fits.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof area) {
        store(KirvErrorNo, KIRV_E_TOO_LONG);
        return fail(1);
    }
    if (!kirv_send_msg(handle, KIRV_CMD, area, 0)) return fail(1);
    return 1;
}

// The state, the handle and the bench identifier are not touched here; the callers set the first
// two themselves.
void reset_stream_state() {
    g.field_types.clear();
    g.uname_counter = 0;
    g.fname_counter = 0;
}

// The largest record that fits one DATA packet as one stream item.
std::size_t record_cap() {
    const KirvEntry &e = entry(g.handle);
    // The room depends on both addresses, so it is worked out from the current entry each time.
    // Addresses of 10 and 12 characters, with the one byte added for each, take 24 bytes from the
    // record.
    std::size_t header = packet::kLengthDigits + std::strlen(e.address ? e.address : "") + 1 +
                         std::strlen(g_own_address) + 1 + 4 + 1 + packet::kItemDigits;
    return packet::kMaxPacket - header - 3;
}

// Called with the running estimate before each field is appended. The estimate is meant to be at
// least the bytes the record will hold, so an oversized record is refused before it is complete
// and nothing of it is sent.
bool grow_record(std::size_t estimate) {
    if (estimate > packet::kLimit || estimate > record_cap()) {
        KirvGraphicsErrorNo = 20;
        return false;
    }
    // Reserving here, inside the try, means that the appends of the field find their room ready
    // and a failed allocation becomes error 21. The >= keeps the capacity above the estimate, and
    // the extra area spares a reallocation for the next fields.
    if (estimate >= g.record.capacity()) {
        try {
            g.record.reserve(estimate + KIRV_TEXT_AREA);
        } catch (...) {
            KirvGraphicsErrorNo = 21;
            return false;
        }
    }
    return true;
}

bool append_field_type(int type) {
    // The room is made inside the try first, so the push_back below never has to allocate.
    if (g.field_types.size() + 1 >= g.field_types.capacity()) {
        try {
            g.field_types.reserve(g.field_types.size() + 1 + KIRV_TEXT_AREA);
        } catch (...) {
            KirvGraphicsErrorNo = 21;
            return false;
        }
    }
    g.field_types.push_back(type);
    return true;
}

void append(const void *bytes, std::size_t n) {
    const char *p = static_cast<const char *>(bytes);
    g.record.insert(g.record.end(), p, p + n);
}

// forget_server resets the client as if no server had been started: the
// handle, the stream and what was gathered for it all go.
void forget_server() {
    // Like kNoServer, this state lets kirv_graphics_invoke start a server.
    g.state = kKilled;
    g.handle = -1;
    reset_stream_state();
    // Swapping with an empty vector gives the memory back, which clear would not do.
    std::vector<char>().swap(g.record);
}

// Builds one line of blank-separated items, one for each described field. values must hold one
// pointer per field, in the order of the swpvar and fname calls. An int and the string ab give an
// estimate of 14 + 29 + 7 = 50, while the line takes 13 + 12 + 5 bytes and its terminator, 31 in
// all.
int text_record(void **values) {
    std::size_t estimate = std::strlen("GRAPHICS_DATA") + 1;
    g.record.clear();
    append("GRAPHICS_DATA", 13);
    for (std::size_t i = 0; i < g.field_types.size(); ++i) {
        int type = g.field_types[i];
        if (type < 0 || type > kTypeDouble) return fail(5);
        // A null array makes every field a missing value.
        const void *value = values ? values[i] : nullptr;
        std::string piece;
        if (!value) {
            estimate += 18;
            // The word goes out without quotes, which sets a missing value apart from a string
            // with the same text.
            piece = "GRAPHICS_NULL";
        } else if (type == kTypeChar) {
            const char *s = static_cast<const char *>(value);
            estimate += std::strlen(s) + 5;
            piece = std::string("\"") + s + "\"";
        } else {
            estimate += 29;
            char buffer[64];
            if (type == kTypeInt) std::snprintf(buffer, sizeof buffer, "%11d", *static_cast<const int *>(value));
            piece = type == kTypeInt     ? std::string(buffer)
                    : type == kTypeFloat ? float_text(*static_cast<const float *>(value))
                                         : double_text(*static_cast<const double *>(value));
        }
        if (!grow_record(estimate)) return 0;
        append(" ", 1);
        append(piece.data(), piece.size());
    }
    // send_line gets no length for the text form, so the record must end in a zero byte.
    g.record.push_back('\0');
    if (!send_line(g.record.data())) return 0;
    // From here on more records or the group's end may follow, but no further description, since
    // those calls require kInGroup.
    g.state = kRecordSent;
    return 1;
}

// Packs the values one after another with no separators: a string ends with its zero byte and a
// number takes the plain size of its type. The string ab and a double give 16 + 3 + 8 = 27 bytes.
int binary_record(void **values) {
    // The fill values for missing numbers are made once, at the first binary record, and kept.
    if (!g.nan_set) {
        g.nan_double = sup_quiet_nan();
        g.nan_float = std::nanf("");
        g.nan_set = true;
    }
    std::size_t estimate = std::strlen("GRAPHICS_BINARY") + 5;
    g.record.clear();
    append("GRAPHICS_BINARY ", 16);
    for (std::size_t i = 0; i < g.field_types.size(); ++i) {
        int type = g.field_types[i];
        if (type < 0 || type > kTypeDouble) return fail(5);
        const void *value = values ? values[i] : nullptr;
        // The binary form has no fill value for a missing integer: such a
        // record is refused rather than sent with made-up bytes.
        if (!value && type == kTypeInt) return fail(5);
        // Eight bytes cover the widest number, a double. The 18 for a missing value is more than
        // the fill takes, which is at most 8 bytes.
        if (!value)
            estimate += 18;
        else
            estimate += type == kTypeChar ? std::strlen(static_cast<const char *>(value)) + 5 : 8;
        if (!grow_record(estimate)) return 0;
        switch (type) {
        case kTypeChar: {
            // A missing string is sent as its zero byte alone, so in this form it looks the same
            // as an empty string; the text form keeps the two apart.
            const char *s = value ? static_cast<const char *>(value) : "";
            append(s, std::strlen(s) + 1);
            break;
        }
        case kTypeInt:
            // Numbers are copied as they lie in memory, so they go out in this machine's byte
            // order.
            append(value, sizeof(int));
            break;
        case kTypeFloat:
            append(value ? value : &g.nan_float, sizeof(float));
            break;
        default:
            append(value ? value : &g.nan_double, sizeof(double));
            break;
        }
    }
    if (!send_line(g.record.data(), static_cast<int>(g.record.size()))) return 0;
    g.state = kRecordSent;
    return 1;
}

}  // namespace
}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_graphics_invoke(void) {
    // The state alone decides here. If the server's entry has gone in the meantime,
    // kirv_graphics_kill has to be called first: it returns 0 but resets the client, and then a
    // new start is accepted.
    if (g.state != kNoServer && g.state != kKilled) return fail(7);
    int handle = -1;
    // The shared command buffer serves as the reason area, and mode 1 asks for auto-restart. The
    // handle stays local until the start succeeds, so a failure leaves the client's own handle and
    // state as they were.
    if (!kirv_invoke(&handle, kProgram, nullptr, nullptr, 1, g.command, nullptr)) return fail(1);
    g.handle = handle;
    g.state = kIdle;
    reset_stream_state();
    kirv_set_local_callback(handle, QOMainLoop, 1);
    return 1;
}

int kirv_graphics_kill(void) {
    if (g.state == kNoServer || g.state == kKilled) return fail(8);
    if (!server_entry_valid()) {
        // The entry was released behind the client's back (or its slot now
        // serves another program): there is nothing of ours to kill, and a
        // new server may be started.
        forget_server();
        return fail(8);
    }
    // A failed kill keeps the handle and the state, so the call can be repeated.
    if (!kirv_kill(g.handle)) return fail(1);
    forget_server();
    return 1;
}

// The result is -1 before the first start and after a kill.
int kirv_graphics_get_handle(void) { return g.handle; }

// reply needs room for KIRV_TEXT_AREA bytes, the longest answer with its terminator. The result
// tells only whether the command was sent: if the wait fails, reply is left as it was and the call
// still returns 1.
int kirv_graphics_open(int handle, char *reply) {
    if (!kirv_send_msg(handle, KIRV_CMD, "GRAPHICS_OPEN", 0)) return fail(1);
    if (reply) {
        int category = 0;
        char answer[KIRV_TEXT_AREA];
        if (client_wait(handle, &category, answer, sizeof answer)) std::memcpy(reply, answer, std::strlen(answer) + 1);
    }
    return 1;
}

// Uses the client's own handle and does not wait for an answer.
int kirv_graphics_open_test_only(void) {
    return kirv_send_msg(g.handle, KIRV_CMD, "GRAPHICS_OPEN", 0) ? 1 : fail(1);
}

int kirv_graphics_save(int handle, const char *name) {
    // A null name is sent as an empty one, leaving the keyword and a blank; kirv_graphics_load
    // refuses null instead.
    if (!format("%s %s", "GRAPHICS_SAVE", text_or_empty(name))) return 0;
    return kirv_send_msg(handle, KIRV_CMD, g.command, 0) ? 1 : fail(1);
}

int kirv_graphics_load(int handle, const char *name) {
    if (!name) {
        store(KirvErrorNo, KIRV_E_HANDLE);
        return fail(1);
    }
    if (!format("%s %s", "GRAPHICS_LOAD", name)) return 0;
    return kirv_send_msg(handle, KIRV_CMD, g.command, 0) ? 1 : fail(1);
}

// These four commands go to the handle they are given and neither check nor change the stream
// state.
int kirv_graphics_close(int handle, const char *argument) { return window_command(handle, "GRAPHICS_CLOSE", argument); }
int kirv_graphics_clear(int handle, const char *argument) { return window_command(handle, "GRAPHICS_CLEAR", argument); }
int kirv_graphics_minimize(int handle, const char *argument) { return window_command(handle, "UNMAP_WIN", argument); }
int kirv_graphics_restore(int handle, const char *argument) { return window_command(handle, "MAP_WIN", argument); }

int kirv_graphics_chdir(const char *directory) {
    // Built in a string of its own, so the size of the command buffer does not limit the path.
    std::string text = std::string("CHDIR ") + text_or_empty(directory);
    if (!kirv_send_msg(g.handle, KIRV_DATA, text.c_str(), static_cast<int>(text.size()))) return fail(19);
    return 1;
}

// The same function supplies the value that binary_record sends for a missing double.
double kirv_graphics_nan(void) { return sup_quiet_nan(); }

const char *kirv_graphics_get_error_message(void) {
    int n = KirvGraphicsErrorNo;
    // The table's entry 1 is empty because the text for this number comes from the library's last
    // error.
    if (n == 1) return kirv_get_error_message(kirv_get_error_no());
    if (n < 0 || n >= kNumMessages) return "";
    return kMessages[n];
}

// Opens a data set. The state enforces the order that follows: identify, mode, then for each group
// mgbegin, the descriptions, the records and mgend, and finally end_data. A new set may begin only
// when the client is idle or the last set has ended.
int kirv_graphics_begin_data(void) {
    if (g.state != kIdle && g.state != kEnded) return fail(9);
    if (!server_entry_valid()) return fail(9);
    KirvGraphicsErrorNo = 0;
    for (;;) {
        // Cleared before each attempt, so the number read after a refusal belongs to this attempt.
        store(KirvErrorNo, 0);
        if (kirv_send_msg(g.handle, KIRV_BEGIN, "GRAPHICS_DATA", 0)) break;
        // Any refusal of the BEGIN leaves this side out of the stream again;
        // only a busy server is asked again, once a second.
        if (entry(g.handle).state == KIRV_ACTIVE) entry(g.handle).send_state = 1;
        // Error 42 is the busy answer. The loop has no limit of its own: the call stays here until
        // the server accepts the BEGIN or another error comes back.
        if (kirv_get_error_no() != 42) return fail(1);
        sup_sleep(1);
    }
    reset_stream_state();
    g.state = kBegun;
    return 1;
}

// Misuse returns 2 whichever error number is recorded, while a line that could not be built or
// sent returns 0.
int kirv_graphics_identify(const char *bench_id) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    if (g.state != kBegun) {
        fail(2);
        return 2;
    }
    if (!bench_id) {
        fail(14);
        return 2;
    }
    if (!format("%s \"%s\"", "GRAPHICS_IDENTIFY", bench_id) || !send_line(g.command)) return 0;
    g.state = kIdentified;
    try {
        // Kept for kirv_graphics_uname, which checks that a unit name belongs to this bench.
        g.bench_id = bench_id;
    } catch (const std::bad_alloc &) {
        // The line is out; only the unit-name check lacks the identifier.
        g.has_bench_id = false;
        return error(KIRV_E_NO_MEMORY);
    }
    g.has_bench_id = true;
    return 1;
}

int kirv_graphics_mode(int kind) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    if (g.state != kIdentified) return fail(2);
    // The index picks the word, so kind 1 sends TUNE.
    const char *word = keyword(kAnalysisKinds, kind);
    if (!word) return fail(5);
    if (!format("%s \"%s\"", "GRAPHICS_MODE", word) || !send_line(g.command)) return 0;
    g.state = kModeSet;
    return 1;
}

int kirv_graphics_mgbegin(void) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    // kirv_graphics_mgend returns to this same state, so several groups can follow one mode call.
    if (g.state != kModeSet) return fail(2);
    if (!send_line("GRAPHICS_MGBEGIN")) return 0;
    g.state = kInGroup;
    g.uname_counter = 0;
    g.fname_counter = 0;
    return 1;
}

int kirv_graphics_caption(const char *caption) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    if (g.state != kInGroup) return fail(3);
    if (!format("%s \"%s\"", "GRAPHICS_CAPTION", text_or_empty(caption)) || !send_line(g.command)) return 0;
    return 1;
}

int kirv_graphics_swpvar(const char *name, const char *text, int a, int type, int form, int b) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    if (g.state != kInGroup) return fail(3);
    if (!name) return fail(17);
    const char *type_word = keyword(kDataTypes, type), *form_word = keyword(kForms, form);
    if (!type_word || !form_word) return fail(5);
    if (!format("%s \"%s\" \"%s\" \"%d\" \"%s\" \"%s\" %d", "GRAPHICS_SWPVAR", name, text_or_empty(text), a, type_word,
                form_word, b) ||
        !send_line(g.command))
        return 0;
    // The type is recorded only after the line is out, so field_types lists what was actually
    // sent. If recording fails, error 21 sticks and kirv_graphics_end_data will tell the server to
    // discard the set.
    if (!append_field_type(type)) return 0;
    return static_cast<int>(g.field_types.size());
}

int kirv_graphics_swptol(const char *name, double a, double b) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    if (g.state != kInGroup) return fail(3);
    // A missing name returns 0 without recording an error, so the stream can go on.
    if (!name || !*name) return 0;
    if (!format("%s \"%s\" %s %s", "GRAPHICS_SWPTOL", name, double_text(a).c_str(), double_text(b).c_str())) return 0;
    // Checked and sent without send_line: a failure here returns 0 but does not set
    // KirvGraphicsErrorNo, so the following calls are not held back by it.
    if (!stream_open()) return 0;
    return kirv_send_msg(g.handle, KIRV_DATA, g.command, 0);
}

// No type is recorded for this line, so kirv_graphics_data expects no value for it.
int kirv_graphics_auxvar(const char *text1, const char *text2, double a, double b) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    if (g.state != kInGroup) return fail(3);
    if (!format("%s \"%s\" \"%s\" %s %s", "GRAPHICS_AUXVAR", text_or_empty(text1), text_or_empty(text2),
                double_text(a).c_str(), double_text(b).c_str()) ||
        !send_line(g.command))
        return 0;
    return 1;
}

int kirv_graphics_uname(const char *unit_name, const char *text2, const char *text3, int count) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    if (g.state != kInGroup) return fail(3);
    // The previous unit still has mname calls owed; the result says how many.
    if (g.uname_counter > 0) {
        fail(10);
        return g.uname_counter;
    }
    int before = g.uname_counter;
    // count is the number of mname calls this unit will need. It is stored before the checks
    // below, but their errors stick, so the count of a refused unit is not used before the
    // counters are reset.
    g.uname_counter = count;
    if (!unit_name) {
        fail(15);
        return before;
    }
    const char *slash = std::strchr(unit_name, '\\');
    if (!slash) return fail(18);
    // The part before the backslash names the bench: compared over exactly
    // its length, case folded by clearing bit 0x20 of both bytes.
    std::size_t n = static_cast<std::size_t>(slash - unit_name);
    int comparison = 0;
    // With no identifier kept, or one shorter than the prefix, there is nothing to match; the test
    // also keeps the loop inside bench_id.
    if (!g.has_bench_id || g.bench_id.size() < n) {
        comparison = 1;
    } else {
        for (std::size_t i = 0; i < n && comparison == 0; ++i) {
            // For example, Amp before the backslash matches the bench AMP: m is 0x6D and M is
            // 0x4D, and clearing the bit makes both 0x4D.
            int x = static_cast<unsigned char>(unit_name[i]) & ~0x20, y = static_cast<unsigned char>(g.bench_id[i]) & ~0x20;
            comparison = x < y ? -1 : x > y ? 1 : 0;
        }
    }
    if (comparison != 0) {
        fail(16);
        // The result is -1 or 1 by the order of the first differing letters, so a mismatch does
        // not return 0.
        return comparison;
    }
    if (!format("%s \"%s\" \"%s\" \"%s\" %d", "GRAPHICS_UNAME", unit_name, text_or_empty(text2), text_or_empty(text3),
                count) ||
        !send_line(g.command))
        return 0;
    return 1;
}

int kirv_graphics_mname(const char *text, int kind, int count) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    if (g.state != kInGroup) return fail(3);
    if (g.uname_counter < 0) {
        fail(11);
        return g.uname_counter;
    }
    // The fname calls promised by the previous measurement must all be made before the next one
    // starts.
    if (g.fname_counter > 0) {
        fail(12);
        return g.fname_counter;
    }
    const char *word = keyword(kMeasurementKinds, kind);
    if (!word) return fail(5);
    if (!format("%s \"%s\" \"%s\" %d", "GRAPHICS_MNAME", text_or_empty(text), word, count) || !send_line(g.command))
        return 0;
    // Both counters move only once the line is out. After a uname with count 2, the first mname
    // returns 1 and the second 0, the number still owed.
    g.fname_counter = count;
    return --g.uname_counter;
}

int kirv_graphics_fname(const char *text1, const char *text2, int type, int form, int number) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    if (g.state != kInGroup) return fail(3);
    if (g.fname_counter < 0) {
        fail(13);
        return g.fname_counter;
    }
    const char *type_word = keyword(kDataTypes, type), *form_word = keyword(kForms, form);
    if (!type_word || !form_word) return fail(5);
    if (!format("%s \"%s\" \"%s\" \"%s\" \"%s\" %d", "GRAPHICS_FNAME", text_or_empty(text1), text_or_empty(text2),
                type_word, form_word, number) ||
        !send_line(g.command))
        return 0;
    if (!append_field_type(type)) return 0;
    --g.fname_counter;
    // The result is the field's position in the record, counting from 1 and including the sweep
    // variables: after two swpvar calls the first fname returns 3.
    return static_cast<int>(g.field_types.size());
}

int kirv_graphics_grid_topology_length(int length) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    if (g.state != kInGroup) return fail(3);
    if (!format("%s %d", "GRAPHICS_GRID_TOPOLOGY_LENGTH", length)) return 0;
    // As in kirv_graphics_swptol, a failed send returns 0 without setting the sticky error.
    if (!stream_open()) return 0;
    return kirv_send_msg(g.handle, KIRV_DATA, g.command, 0);
}

int kirv_graphics_data(void **record) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    if (g.state != kInGroup && g.state != kRecordSent) {
        fail(3);
        return g.state;
    }
    // A record is taken only when the description is complete, with both counts at exactly zero.
    // The result is the count that is off, the fields' count first.
    if (g.uname_counter != 0 || g.fname_counter != 0) {
        fail(4);
        return g.fname_counter != 0 ? g.fname_counter : g.uname_counter;
    }
    // The form is chosen anew for each record.
    return kirv_if_asciionly() ? text_record(record) : binary_record(record);
}

int kirv_graphics_mgend(void) {
    if (KirvGraphicsErrorNo) return KirvGraphicsErrorNo;
    // A group may be closed without any record.
    if (g.state != kInGroup && g.state != kRecordSent) {
        fail(6);
        return g.state;
    }
    if (!send_line("GRAPHICS_MGEND")) return 0;
    g.state = kModeSet;
    // The next group describes its own fields from the start.
    g.field_types.clear();
    return 1;
}

int kirv_graphics_end_data(void) {
    std::vector<char>().swap(g.record);
    // Unlike the other stream calls, this one goes on when an error is pending, because the stream
    // still has to be closed on the server.
    int pending = KirvGraphicsErrorNo;
    // The range test relies on the order of the State values: everything from kBegun to
    // kRecordSent lies inside a stream.
    bool stream_was_open = g.state >= kBegun && g.state <= kRecordSent;
    bool between_groups = g.state == kModeSet;
    g.field_types.clear();
    g.uname_counter = 0;
    g.fname_counter = 0;
    if (!stream_was_open) {
        // Nothing was begun: there is no stream to close on the server.  A
        // pending error (say a refused BEGIN) stays the one reported.
        if (g.state != kNoServer && g.state != kKilled) g.state = kIdle;
        return pending ? 0 : fail(2);
    }
    // Set before anything is sent, so even a failed END leaves the client ready for a new begin.
    g.state = kIdle;
    if (!stream_open()) {
        // The server ended mid-stream: an END now would start a new server
        // just to close a stream it never saw.
        store(KirvErrorNo, KIRV_E_CLOSED);
        return fail(1);
    }
    // Ending anywhere but between groups is a stream error: the server is
    // told to discard the data set, and items already gathered leave with
    // the END instead of leaking into the next stream.
    if (!pending && !between_groups) pending = KirvGraphicsErrorNo = 2;
    // DATA_ERROR as the text of the END tells the server to discard the set; an END without text
    // closes a good one.
    bool sent = pending ? kirv_send_msg(g.handle, KIRV_END, "DATA_ERROR", 0) : kirv_send_msg(g.handle, KIRV_END, nullptr, 0);
    if (!sent) return fail(1);
    g.state = kEnded;
    // A discarded set also counts as ended, but the result is 0 and the error number stays
    // readable until the next begin.
    return pending ? 0 : 1;
}

}  // extern "C"
