// nwa_client.cpp -- the network-analyzer server client: starts "radir",
// keeps its working directory in step and asks it for S1P/S2P data files.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "clients/clients.h"

extern "C" {
// Kept apart from KirvErrorNo: 1 means the cause is in the library's own error number, while 2 to
// 8 index kMessages directly.
int KirvNwaErrorNo = 0;
}

namespace kirv {
namespace {

constexpr const char *kProgram = "radir";

enum ServerStatus { kRunning = 0, kDead = 1, kNotStarted = 2, kUnknown = 3 };

constexpr const char *kMessages[] = {
    "No error (nwa)",
    "",  // 1: the library's own message
    "The Network Analyzer server is unavailable",
    "Network Analyzer server read/write error on data file",
    "Network Analyzer server error",
    "The Network Analyzer server connection has been closed",
    "The Network Analyzer server has been disabled",
    "Invalid message handle for the Network Analyzer server",
    "Cannot allocate sufficient memory (nwa)",
};

struct NwaClient {
    // Meaningful only while started is true. 0 cannot mark "no server", because entry 0 is a real
    // one, the parent's or the daemon's.
    int handle = 0;
    bool started = false;
    std::string directory;
} g;

int fail(int number) {
    KirvNwaErrorNo = number;
    return 0;
}

int succeed() {
    KirvNwaErrorNo = 0;
    return 1;
}

// available applies the rule that requests need a running server: a dead
// one or none gives error 2.  An unknown status does not stop the caller.
bool available() {
    int status = kUnknown;
    kirv_nwa_query_status(&status);
    // The query counts a dead or missing server as a successful answer and resets the error number
    // to 0, so 2 must be set after it.
    if (status == kDead || status == kNotStarted) {
        fail(2);
        return false;
    }
    return true;
}

int send_directory() {
    std::string text;
    try {
        text = "NWA_CHDIR " + g.directory;
    } catch (const std::bad_alloc &) {
        return fail(8);
    }
    // Goes out as KIRV_DATA with no wait for a reply, so 1 means sent, not that the server changed
    // directory. For "/data" the text is "NWA_CHDIR /data", 15 characters.
    if (!kirv_send_msg(g.handle, KIRV_DATA, text.c_str(), static_cast<int>(text.size()))) return fail(1);
    return 1;
}

int data_file_request(const char *keyword, const char *file) {
    if (!available()) return 0;
    std::string text;
    try {
        // A null file is sent as the keyword followed by one blank.
        text = std::string(keyword) + " " + (file ? file : "");
    } catch (const std::bad_alloc &) {
        return fail(8);
    }
    if (!kirv_send_msg(g.handle, KIRV_CMD, text.c_str(), static_cast<int>(text.size()))) return fail(1);
    int category = 0;
    char answer[KIRV_TEXT_AREA];
    if (!client_wait(g.handle, &category, answer, sizeof answer)) return fail(1);
    switch (category) {
    case KIRV_DONE: return succeed();
    case KIRV_ERROR: return fail(3);
    case KIRV_SRVR_ERR: return fail(4);
    default: return 0;
    }
}

}  // namespace
}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_nwa_query_status(int *status) {
    if (!g.started) {
        *status = kNotStarted;
        return succeed();
    }
    int server_status = KIRV_DEAD;
    // The table slot may have been freed and reused, so the entry must still run "radir" before it
    // is asked for its status.
    if (!client_entry_runs(g.handle, kProgram)) {
        *status = kDead;
        return succeed();
    }
    if (client_query_status(g.handle, &server_status)) {
        *status = server_status == KIRV_DEAD ? kDead : kRunning;
        return succeed();
    }
    *status = kUnknown;
    int library_error = kirv_get_error_no();
    // Library error 13 (connection closed) becomes 5 and 40 (disabled) becomes 6; another number,
    // such as 31, becomes 7. The return is 0 and the status stays kUnknown.
    return fail(library_error == 13 ? 5 : library_error == 40 ? 6 : 7);
}

int kirv_nwa_invoke(void) {
    int status = kUnknown;
    // Only a confirmed running server is kept; a dead or unknown status falls through to a new
    // invocation, whose result replaces the error number left by the query.
    if (g.started && kirv_nwa_query_status(&status) && status == kRunning) return succeed();
    // A dead server's entry is released first so restarts never fill the table.
    if (g.started && handle_valid(g.handle) && entry(g.handle).state == KIRV_DEADPEER) kirv_kill(g.handle);
    int handle = 0;
    // The new handle stays local until the start succeeds. On failure started is cleared, which
    // makes later requests stop in available with error 2.
    if (!client_invoke(kProgram, 1, &handle)) {
        g.started = false;
        return fail(1);
    }
    g.handle = handle;
    g.started = true;
    // The directory outlives kirv_nwa_kill and may have been set before any server ran, so each
    // newly started server is told about it here.
    if (!g.directory.empty()) send_directory();
    return succeed();
}

int kirv_nwa_kill(void) {
    if (!available()) return 0;
    if (!kirv_kill(g.handle)) return fail(1);
    g.started = false;
    g.handle = 0;
    return succeed();
}

int kirv_nwa_chdir(const char *directory) {
    try {
        std::string text = directory ? directory : "";
        if (g.started) {
            if (!available()) return 0;
            // The copy is taken before anything changes, so running out of memory here leaves the
            // old directory in force. If the send fails, swapping it back keeps g.directory equal
            // to what was last sent.
            std::string keep = g.directory;
            g.directory.swap(text);
            if (!send_directory()) {
                g.directory.swap(keep);
                return 0;
            }
            return succeed();
        }
        // With no server started the directory is only remembered; kirv_nwa_invoke sends it later.
        g.directory.swap(text);
    } catch (const std::bad_alloc &) {
        return fail(8);
    }
    return succeed();
}

int kirv_nwa_s1p(const char *file) { return data_file_request("NWA_S1P", file); }
int kirv_nwa_s2p(const char *file) { return data_file_request("NWA_S2P", file); }

int kirv_nwa_get_version(void) {
    if (!available()) return 0;
    if (!kirv_send_msg(g.handle, KIRV_CMD, "TITLE", 5)) return fail(1);
    return succeed();
}

const char *kirv_nwa_get_error_message(void) {
    int n = KirvNwaErrorNo;
    // The library's number is read now, not when the failure happened, so a library call made in
    // between can change the text.
    if (n == 1) return kirv_get_error_message(kirv_get_error_no());
    if (n < 0 || n >= static_cast<int>(sizeof kMessages / sizeof kMessages[0])) return "";
    return kMessages[n];
}

}  // extern "C"
