// commands.cpp -- the one-shot commands of yavctl: list, status, send, kill,
// broadcast and start, each through the library's public calls.
#include <kirv/kirv.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "yavctl.h"

namespace yavctl {

namespace {

// Pads text to width for a table column. Text that already fills the width still gets one space,
// so neighbouring columns never run together: "IDLE" at width 7 gains three spaces, an
// eight-letter word gains one.
std::string padded(const std::string &text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// connect_target makes a handle for a running process.
bool connect_target(const Target &t, int *handle, std::string *reason) {
    if (!kirv_connect_process(handle, t.program.c_str(), t.address.c_str(), nullptr)) {
        *reason = "cannot address " + t.address + ": " + error_text();
        return false;
    }
    return true;
}

}  // namespace

int run_list(bool json) {
    std::vector<Target> list;
    std::string reason;
    if (!processes(&list, &reason)) return fail(kUsage, reason);
    if (json) {
        // Starting from an explicit array makes an empty process list print as [] rather than
        // null.
        nlohmann::json all = nlohmann::json::array();
        for (const auto &t : list)
            all.push_back({{"program", t.program}, {"address", t.address}, {"status", t.status},
                           {"parent_pid", t.parent_pid}, {"library", t.speaks_packets}});
        out(all.dump() + "\n");
        return kOk;
    }
    // 8 is the length of either heading plus one space. A longer entry widens its column: a
    // 12-character address makes it 13.
    std::size_t program_width = 8, address_width = 8;
    for (const auto &t : list) {
        program_width = std::max(program_width, t.program.size() + 1);
        address_width = std::max(address_width, t.address.size() + 1);
    }
    std::string text = padded("PROGRAM", program_width) + padded("ADDRESS", address_width) + "STATUS PARENT\n";
    for (const auto &t : list)
        text += padded(t.program, program_width) + padded(t.address, address_width) + padded(t.status, 7) +
                std::to_string(t.parent_pid) + "\n";
    out(text);
    return kOk;
}

// Prints a code and a status word. A program that speaks packets is asked directly, and its own
// text, if any, follows the word.
int run_status(const std::string &which) {
    Target t;
    std::string reason;
    if (!find_target(which, &t, &reason)) return fail(kRefused, reason);
    // A foreign program answers no question: the daemon's record is all there is.
    if (!t.speaks_packets) {
        // The conversion's result is not checked, so 2 is what gets printed if it stores no code.
        int code = 2;
        kirv_util_status_string_to_code(t.status.c_str(), &code);
        out(std::to_string(code) + " " + t.status + "\n");
        return kOk;
    }
    int handle = -1;
    if (!connect_target(t, &handle, &reason)) return fail(kUsage, reason);
    int status = 2;
    static char text[KIRV_TEXT_AREA];
    if (!kirv_query_status(handle, &status, text)) return fail(kUsage, "no status from " + t.address + ": " + error_text());
    // The range check guards the table index; a status of 3 would print as "3 ?".
    const char *word = status >= 0 && status <= 2 ? KirvStatusFlagString[status] : "?";
    out(std::to_string(status) + " " + word + (text[0] ? std::string(" ") + text : std::string()) + "\n");
    return kOk;
}

// The category is checked before the target is looked up, so an unknown name ends with kUsage
// whether or not the process exists.
int run_send(const std::string &which, const std::string &category_name, const std::string &text) {
    int category = 0;
    if (!kirv_util_category_to_int(category_name.c_str(), &category) || category <= 0)
        return fail(kUsage, "unknown category: " + category_name);
    Target t;
    std::string reason;
    if (!find_target(which, &t, &reason)) return fail(kRefused, reason);
    int handle = -1;
    if (!connect_target(t, &handle, &reason)) return fail(kUsage, reason);
    if (!kirv_send_msg(handle, category, text.c_str(), 0))
        return fail(kUsage, "cannot send " + category_name + " to " + t.address + ": " + error_text());
    // Other categories are done once sent; only a command goes on to wait for its answer.
    if (category != KIRV_CMD) return kOk;
    // A command is answered DONE or ERROR; the DATA before it is shown as it comes.
    static char data[KIRV_TEXT_AREA];
    // Ends on DONE, ERROR, SRVR_ERR or a failed wait. Any other category is passed over and the
    // wait starts again.
    for (;;) {
        int got = 0;
        unsigned length = 0;
        // The buffer is reused for each answer and data[0] decides whether there is text to print,
        // so it is cleared to keep an earlier answer's text from showing again.
        data[0] = '\0';
        if (!kirv_wait(handle, &got, data, &length, 0, 1))
            return fail(kUsage, "no answer from " + t.address + ": " + error_text());
        if (got == KIRV_DATA) {
            out(std::string(data) + "\n");
        } else if (got == KIRV_BEGIN) {
            // A data stream: its items one per line, then the END text.
            int item = 0;
            while (kirv_read_data(handle, &item, data, &length) && item != KIRV_END) out(std::string(data, length) + "\n");
            if (item == KIRV_END && data[0]) out(std::string(data) + "\n");
        } else if (got == KIRV_DONE || got == KIRV_ERROR) {
            if (data[0]) out(std::string(data) + "\n");
            return got == KIRV_DONE ? kOk : kRefused;
        } else if (got == KIRV_SRVR_ERR) {
            return fail(kRefused, t.address + " ended before it answered");
        }
    }
}

// The command carries the address that find_target resolved, not the words the user typed.
int run_kill(const std::string &which) {
    Target t;
    std::string reason;
    if (!find_target(which, &t, &reason)) return fail(kRefused, reason);
    if (!kirv_send_yav_cmd(("kill " + t.address).c_str()))
        return fail(kRefused, "the daemon did not kill " + t.address + ": " + error_text());
    return kOk;
}

int run_broadcast(const std::string &text) {
    if (!kirv_broadcast(text.c_str())) return fail(kUsage, "the broadcast was not sent: " + error_text());
    return kOk;
}

int run_start(const std::string &program, const std::string &args) {
    char directory[PATH_MAX];
    if (!::getcwd(directory, sizeof directory)) return fail(kUsage, "no working directory");
    // Static storage starts zeroed, so reason[0] is set only if kirv_invoke wrote a reason. That
    // selects kRefused with that text over kUsage with the library's error.
    static char reason[KIRV_TEXT_AREA];
    int handle = -1;
    if (!kirv_invoke(&handle, program.c_str(), nullptr, args.c_str(), 0, reason, directory)) {
        if (reason[0]) return fail(kRefused, "cannot start " + program + ": " + reason);
        return fail(kUsage, "cannot start " + program + ": " + error_text());
    }
    char *address = nullptr;
    char *name = nullptr;
    // The program has started by now, so a missing address only leaves out the output line; the
    // result is still kOk.
    if (kirv_query_handle_address(handle, &name, &address) && address) out(std::string(address) + "\n");
    return kOk;
}

}  // namespace yavctl
