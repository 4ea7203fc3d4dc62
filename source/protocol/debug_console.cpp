// debug_mode.cpp -- standalone running: console lines stand in for the
// daemon and every peer, sent messages are printed (and echoed into a file
// per peer), and invoked programs are not started.
#include "protocol/protocol.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "packet/packet.h"
#include "support/support.h"

namespace kirv {
namespace {

constexpr std::size_t kLineArea = 1000000;

// The fixed addresses of every console message; the receive path hands
// them on as writable texts, so they are arrays rather than literals.
char g_console_source[] = "KirvDebugSrcStr";
char g_console_destination[] = "KirvDebugDesStr";

bool skipped(const char *line) {
    if (line[0] == '#') return true;
    for (const char *p = line; *p != '\0'; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p))) return false;
    return true;
}

// read_line reads one console line from the internal pipe into line (of
// kLineArea bytes); false when the pipe fails or ends.  Each line was
// announced by a notification of its own, so each one taken lowers the
// pending count.
bool read_line(char *line, unsigned *length) {
    std::size_t n = 0;
    bool got_any = false;
    for (;;) {
        char c = 0;
        if (platform::read_some(stdin_phRead, &c, 1) != 1) {
            if (!got_any) return false;
            break;
        }
        got_any = true;
        if (c == '\r') {
            char lf = 0;
            platform::read_some(stdin_phRead, &lf, 1);
            break;
        }
        if (c == '\n') break;
        // A line longer than the buffer keeps its first part; the rest of
        // it is read and dropped so the next line starts in step.
        if (n + 1 < kLineArea) line[n++] = c;
    }
    line[n] = '\0';
    *length = static_cast<unsigned>(n);
    kirv_stdinMsgCount(-1);
    return true;
}

// echoes is the entry's echo file, or nullptr when it has none.
FILE *echo_file(int handle) {
    if (!handle_valid(handle)) return nullptr;
    FILE *log = entry(handle).debug_log;
    return log != nullptr && log != stderr ? log : nullptr;
}

// print_text writes a message's text to standard output and, when echo is
// set and the entry has an echo file, to that file too.  The line end comes
// separately (end_line), since every message ends its line on both.
void print_text(int handle, const std::string &text, bool echo) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    FILE *log = echo ? echo_file(handle) : nullptr;
    if (log != nullptr) std::fwrite(text.data(), 1, text.size(), log);
}

// end_line closes every printed message, the ones with no text of their
// own included: a line feed on standard output and one in the entry's echo
// file whenever it has one, even when the text itself was not echoed.
void end_line(int handle) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
    FILE *log = echo_file(handle);
    if (log != nullptr) {
        std::fputc('\n', log);
        std::fflush(log);
    }
}

// word_and_data is "WORD data", or the word alone when there is no data.
std::string word_and_data(const char *word, const char *data) {
    std::string text = word;
    if (data != nullptr) {
        text += ' ';
        text += data;
    }
    return text;
}

// word_and_text is "WORD text", or the word alone when the text is empty.
std::string word_and_text(const char *word, const char *data) {
    return word_and_data(word, data != nullptr && data[0] != '\0' ? data : nullptr);
}

// A stream whose END was read from the console is over: reading on would
// take the next console line as an item.  Cleared by the next BEGIN.
bool g_stream_over[KIRV_MAX_HANDLES];

}  // namespace

bool take_console_line(char **line, unsigned *length, bool *skipped_line) {
    *skipped_line = false;
    if (!kirv_debug_true()) return false;
    char *buffer = static_cast<char *>(std::malloc(kLineArea));
    if (buffer == nullptr) return error(KIRV_E_NO_MEMORY) != 0;
    unsigned n = 0;
    if (!read_line(buffer, &n)) {
        kirv::say("read failed\n");
        std::free(buffer);
        if (line != nullptr) *line = nullptr;
        return false;
    }
    if (skipped(buffer)) {
        std::free(buffer);
        *skipped_line = true;
        return true;
    }
    if (length != nullptr) *length = n;
    if (line != nullptr)
        *line = buffer;
    else
        std::free(buffer);
    return true;
}

bool debug_stream_over(int handle) { return handle_valid(handle) && g_stream_over[handle]; }

}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_debug_get_message_str(char **line, unsigned *length) {
    bool skipped_line = true;
    while (skipped_line)
        if (!take_console_line(line, length, &skipped_line)) return 0;
    return 1;
}

int kirv_debug_parse_message(char *line, char **destination, char **source, int *category, char **data) {
    if (!kirv_debug_true()) return 0;
    if (destination != nullptr) *destination = g_console_destination;
    if (source != nullptr) *source = g_console_source;
    char *rest = nullptr;
    if (line != nullptr) {
        char *space = std::strchr(line, ' ');
        if (space != nullptr) {
            *space = '\0';
            rest = space + 1;
        }
    }
    if (data != nullptr) *data = rest;
    const char *word = line != nullptr ? line : "";
    int code = packet::category_code(word);
    if (code == 0) {
        kirv::say("invalid category %s, line ignored\n", word);
    } else if (code != KIRV_KILL && code != KIRV_CMD && code != KIRV_BEGIN && code != KIRV_DATA) {
        kirv::say("category %s does not apply in debug mode line ignored\n", word);
        code = 0;
    }
    if (category != nullptr) *category = code;
    return 1;
}

int kirv_debug_read_data(int handle, int *category, char *buffer, int size, unsigned *length) {
    if (!kirv_debug_true()) return 0;
    if (size > 0 && size < static_cast<int>(kLineArea)) {
        if (length != nullptr) *length = kLineArea;
        error(KIRV_E_TOO_LONG);
        return 1;
    }
    char *line = nullptr;
    unsigned n = 0;
    if (!kirv_debug_get_message_str(&line, &n)) {
        kirv::say("kirv_debug_read_data\n");
        return 0;
    }
    if (buffer != nullptr) std::memcpy(buffer, line, n + 1);
    if (length != nullptr) *length = n;
    const char *space = std::strchr(line, ' ');
    const std::size_t word = space != nullptr ? static_cast<std::size_t>(space - line) : n;
    const bool end = word == 3 && std::strncmp(line, "END", 3) == 0;
    if (category != nullptr) *category = end ? KIRV_END : KIRV_DATA;
    if (end && handle_valid(handle)) {
        // The END text is kept as the entry's own copy: the line and the
        // caller's buffer are gone or reused by the time it is fetched.
        KirvEntry &e = entry(handle);
        const char *text = space != nullptr ? space + 1 : nullptr;
        e.last_length = text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
        if (!kirv_util_strcpy(&e.last_data, text)) e.last_length = 0;
        if (buffer != nullptr) std::strcpy(buffer, "END");
        e.recv_state = 1;
        g_stream_over[handle] = true;
    }
    std::free(line);
    return 1;
}

int kirv_debug_save_data(int handle, const char *own_address, const char *peer_address, int category, char *data,
                         int recv_state, int send_state) {
    if (!kirv_debug_true()) return 0;
    if (!handle_valid(handle)) return 0;
    KirvEntry &e = entry(handle);
    if (!kirv_util_strcpy(&e.own_address, own_address) || !kirv_util_strcpy(&e.address, peer_address)) return 0;
    if (category == KIRV_BEGIN) g_stream_over[handle] = false;
    e.last_category = category;
    // A copy, not the line itself: the receive path frees the line once
    // the message is dispatched, and callbacks read the data later.
    e.last_length = data != nullptr ? static_cast<int>(std::strlen(data)) : 0;
    if (!kirv_util_strcpy(&e.last_data, data)) e.last_length = 0;
    e.recv_state = recv_state;
    e.send_state = send_state;
    return 1;
}

int kirv_debug_send_message(int handle, int category, const char *data, int send_state) {
    if (!kirv_debug_true()) return 0;
    if (!handle_valid(handle)) return 0;
    KirvEntry &e = entry(handle);
    if (category != KIRV_DATA) {
        e.send_state = 1;
        e.recv_state = 1;
    }
    switch (category) {
    case KIRV_KILL:
        e.state = KIRV_FREE;
        e.send_state = 0;
        e.recv_state = 0;
        e.last_category = KIRV_SRVR_ERR;
        kirvP_call_callback(handle);
        print_text(handle, "KILL", true);
        break;
    case KIRV_INTR:
        print_text(handle, "INTR", false);
        break;
    case KIRV_CMD:
    case KIRV_END:
        print_text(handle, category == KIRV_CMD ? std::string("CMD ") + (data ? data : "") : word_and_text("END", data),
                   true);
        // The peer is the console: the command or stream counts as answered.
        e.last_category = KIRV_DONE;
        kirvP_call_callback(handle);
        e.send_state = 1;
        break;
    case KIRV_DONE:
    case KIRV_ERROR:
        kirv_set_status(KIRV_IDLE, "");
        print_text(handle, word_and_data(category == KIRV_DONE ? "DONE" : "ERROR", data), false);
        break;
    case KIRV_BEGIN:
        e.send_state = 2;
        print_text(handle, std::string("BEGIN ") + (data ? data : ""), true);
        break;
    case KIRV_DATA:
        if (send_state == 2) {
            e.send_state = 2;
            print_text(handle, data ? data : "", false);
        } else {
            print_text(handle, std::string("DATA ") + (data ? data : ""), true);
        }
        break;
    case KIRV_SRVR_ERR:
        std::fputs("SRVR_ERR\n", stdout);
        std::fflush(stdout);
        e.send_state = 0;
        e.recv_state = 0;
        deinit_stdio();
        break;
    default:
        // Nothing to print; the message still ends its line below.
        break;
    }
    end_line(handle);
    return 1;
}

int kirv_debug_invoke_entry(int handle, const char *program, const char *, const char *, int, const char *suffix,
                            int) {
    if (!kirv_debug_true()) return 0;
    if (!handle_valid(handle)) return error(KIRV_E_HANDLE);
    KirvEntry &e = entry(handle);
    activate_entry(e);
    e.fMyChild = 1;
    const std::string name = program != nullptr ? program : "";
    std::string file = suffix != nullptr ? name + "." + suffix : name + ".XXXXXX";
    if (suffix == nullptr && !platform::unique_name(&file)) file = name + ".out";
    FILE *log = sup_fopen(file.c_str(), "a+");
    if (log != nullptr) {
        kirv::say("Program %s's input goes to file: %s\n", name.c_str(), file.c_str());
        if (e.debug_log != nullptr && e.debug_log != stderr) sup_fclose(e.debug_log);
        e.debug_log = log;
    } else {
        kirv::say("Warning: can't open %s", file.c_str());
        kirv::say("Program %s's input goes to stderr\n", name.c_str());
    }
    return kirv_util_strcpy(&e.program, program) && kirv_util_strcpy(&e.own_address, g_own_address) &&
           kirv_util_strcpy(&e.address, file.c_str());
}

int kirv_debug_query_status(int, int *status, char *text) {
    if (!kirv_debug_true()) return 0;
    if (status != nullptr) *status = KIRV_IDLE;
    if (text != nullptr) std::strcpy(text, "In Debug Mode");
    return 1;
}

}  // extern "C"
