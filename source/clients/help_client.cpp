// help_client.cpp -- the help server client: starts "vantixhelp" and asks it
// to show books, topics, addresses and error pages.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "clients/clients.h"
#include "support/support.h"

extern "C" {
int QohelpMessageHandle = -1;
int KirvHelpErrorNo = 16;
const char *KirvHelpErrorMessage[17] = {
    "Cannot invoke Vantix Help Server",
    "Cannot invoke third party process",
    "Cannot find the .vantixhelp file",
    "Environment not defined properly",
    "Cannot write to the /tmp directory",
    "Cannot find the hsbook_index file",
    "Cannot open the document",
    "Requested book is not available",
    "Syntax error in the hsbook_index file",
    "Requested topic is not available",
    "Cannot deinit the kirv library",
    "Cannot send data back to the application",
    "Cannot send done back to the application",
    "Cannot kill the Vantix Help Server process",
    "Cannot read the file %s",
    "Cannot find Viewer process.  This could be because the process is not running or the program fails to attach "
    "to the running viewer process.",
    "No error",
};
}

namespace kirv {
namespace {

constexpr const char *kProgram = "vantixhelp";
constexpr const char *kLogFile = "/tmp/vantixhelp.log";
constexpr const char *kConfiguration = "vantixhelp";
constexpr const char *kViewerBusyKey = "VIEWER_BUSY";
constexpr char kSeparator = 0x0f;

// A cached help handle must still be the help server's entry.
bool handle_is_help_server() { return client_entry_runs(QohelpMessageHandle, kProgram); }

int help_status() {
    int status = KIRV_DEAD;
    if (!handle_is_help_server()) return KIRV_DEAD;
    if (!client_query_status(QohelpMessageHandle, &status)) return KIRV_DEAD;
    return status;
}

// send_command sends a CMD text with its length (no terminator), only to
// the help server's own entry.
int send_command(const std::string &text) {
    if (text.size() >= KIRV_TEXT_AREA) return error(KIRV_E_TOO_LONG);
    if (!handle_is_help_server()) return error(KIRV_E_HANDLE);
    return kirv_send_msg(QohelpMessageHandle, KIRV_CMD, text.c_str(), static_cast<int>(text.size()));
}

void copy_message(char *message, const char *text) {
    if (!message) return;
    std::size_t n = std::strlen(text);
    if (n >= KIRV_TEXT_AREA) n = KIRV_TEXT_AREA - 1;
    std::memcpy(message, text, n);
    message[n] = '\0';
}

}  // namespace
}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_help_invoke(void) {
    char *address = nullptr;
    bool known = kirv_query_server_address(kProgram, &address) != 0;
    bool running = known && help_status() != KIRV_DEAD;
    if (!running) {
        if (known) std::remove(kLogFile);
        // A dead server's entry is released before the new start, so
        // restarts never fill the table.
        if (handle_is_help_server() && entry(QohelpMessageHandle).state == KIRV_DEADPEER) kirv_kill(QohelpMessageHandle);
        int handle = -1;
        if (!client_invoke(kProgram, 1, &handle)) {
            KirvHelpErrorNo = 0;
            return 0;
        }
        QohelpMessageHandle = handle;
    }
    return kirv_send_msg(QohelpMessageHandle, KIRV_DATA, "Invoke", 0) ? 1 : 0;
}

int kirv_help_kill(void) {
    if (QohelpMessageHandle < 0) return 1;
    if (!handle_is_help_server()) {
        // The entry is gone or serves another program now: no help server
        // of ours is left to stop, and the other program is left alone.
        QohelpMessageHandle = -1;
        return 1;
    }
    // A dead server is only released: a message to it would start it again.
    if (!client_entry_dead(QohelpMessageHandle))
        kirv_send_msg(QohelpMessageHandle, KIRV_DATA, "end_vantixhelp", 14);
    if (!kirv_kill(QohelpMessageHandle)) {
        KirvHelpErrorNo = 13;
        return 0;
    }
    QohelpMessageHandle = -1;
    return 1;
}

int kirv_help_get_handle(void) { return QohelpMessageHandle; }

int kirv_help_open(const char *book, const char *topic, int *flag, char *message) {
    int ignored_flag = 0;
    if (!flag) flag = &ignored_flag;
    if (!book || !*book) {
        KirvHelpErrorNo = 7;
        return 0;
    }
    std::string request = book;
    request += topic && *topic ? std::string("!") + topic + "!2" : std::string("!NULL!1");
    *flag = 0;
    if (request.size() >= KIRV_TEXT_AREA) return error(KIRV_E_TOO_LONG);
    for (int asked = 1;; ++asked) {
        int status = help_status();
        if (status == KIRV_BUSY) {
            *flag = 1;
            void *configuration = sup_env_open(kConfiguration, 0);
            if (!configuration) {
                KirvHelpErrorNo = 2;
                copy_message(message, KirvHelpErrorMessage[2]);
                return 0;
            }
            char value[256];
            if (sup_env_get(configuration, kViewerBusyKey, value, 0, sizeof value, 0) == 0) copy_message(message, value);
            sup_env_close(configuration);
            return 0;
        }
        if (status != KIRV_DEAD) break;
        *flag = 1;
        std::remove(kLogFile);
        if (!sup_env_init()) {
            copy_message(message, "Unable to initialize env.");
            return 0;
        }
        if (asked == 2) return 0;
        kirv_help_invoke();
    }
    *flag = 0;
    if (!kirv_send_msg(QohelpMessageHandle, KIRV_DATA, request.c_str(), static_cast<int>(request.size()))) return 0;
    int category = 0;
    char answer[KIRV_TEXT_AREA];
    if (!client_wait(QohelpMessageHandle, &category, answer, sizeof answer)) category = 0;
    switch (category) {
    case KIRV_DONE:
        copy_message(message, "");
        return 1;
    case KIRV_DATA:
        *flag = 1;
        copy_message(message, answer);
        return 1;
    case KIRV_ERROR:
        *flag = 1;
        copy_message(message, answer);
        return 0;
    default:
        // The server ended or the wait failed: that is no answer, and the
        // caller is told so instead of seeing success.
        *flag = 1;
        copy_message(message, KirvHelpErrorMessage[15]);
        return 0;
    }
}

int kirv_help_manual(const char *book, int *flag, char *message) { return kirv_help_open(book, "Manuals", flag, message); }

int kirv_help_open_url(const char *address) {
    return send_command(std::string("OPEN_URL ") + (address ? address : "")) ? 1 : 0;
}

int kirv_help_weblinked_error(const char *text) {
    std::string command = "WEBLINKED_ERROR VYM";
    command += kSeparator;
    command += "2006A";
    command += kSeparator;
    command += text ? text : "";
    return send_command(command) ? 1 : 0;
}

int kirv_help_get_version(void) { return send_command("TITLE") ? 1 : 0; }

const char *kirv_help_get_error_message(void) {
    int n = KirvHelpErrorNo;
    if (n < 0 || n > 16) return "";
    return KirvHelpErrorMessage[n];
}

char *kirv_help_get_error_solved_message(const char *format, ...) {
    char area[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(area, sizeof area, format ? format : "", ap);
    va_end(ap);
    if (n < 0) area[0] = '\0';
    // Longer texts are cut at the area's 511 characters.
    std::size_t length = std::strlen(area);
    char *copy = static_cast<char *>(sup_malloc(length + 1));
    if (copy) std::memcpy(copy, area, length + 1);
    return copy;
}

}  // extern "C"
