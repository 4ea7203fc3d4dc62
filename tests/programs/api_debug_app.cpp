// api_debug_app.cpp -- a program for the debug-mode tests, run with
// -yav_debug at a terminal: the console lines are its incoming messages and
// what it sends is printed.
//
//   CMD invoke NAME   invoke NAME (not started in debug mode), send it the
//                     command "run fast", ask its status, and answer
//                     DONE "NAME: <category after the command>, <status text>"
//   CMD each NAME     invoke NAME and send it one message of each kind
//                     (CMD, INTR, BEGIN, DATA inside the stream, END, DATA
//                     outside a stream, ENABLE, DONE, ERROR, KILL), then
//                     answer DONE "sent"
//   CMD end NAME      invoke NAME and send it SRVR_ERR (debug mode ends
//                     the program)
//   CMD anything      DONE "got <text> from <source address>"
//   BEGIN ...         read the stream item by item up to END and answer
//                     DONE "<n> items: a|b|c; END <text>"
//   KILL              the library ends the program
//
// With "-loop" the main loop prints "handled N" after each message it has
// handled, and a stream's answer ends with the result of one more read
// after the END ("; then rc=R err=E").
#include <cstdio>
#include <cstring>
#include <string>

#include "kirv/kirv.h"

namespace {

char g_message[KIRV_MAX_PACKET];
bool g_loop_shown = false;
char g_item[1000000];

void answer(int handle, const std::string &text) { kirv_send_msg(handle, KIRV_DONE, text.c_str(), 0); }

void invoke(int console, const std::string &name) {
    int peer = -1;
    char reason[KIRV_TEXT_AREA] = "";
    if (!kirv_invoke(&peer, name.c_str(), nullptr, nullptr, 0, reason, nullptr)) {
        answer(console, "invoke failed: " + std::to_string(kirv_get_error_no()));
        return;
    }
    kirv_send_msg(peer, KIRV_CMD, "run fast", 0);
    int category = 0;
    kirv_recv_msg(peer, &category, nullptr);
    char name_of[KIRV_CATEGORY_NAME_MAX] = "?";
    kirv_util_int_to_category(category, name_of);
    int status = -1;
    char text[KIRV_TEXT_AREA] = "";
    kirv_query_status(peer, &status, text);
    answer(console, name + ": " + name_of + ", " + text);
}

void send_each(int console, const std::string &name) {
    int peer = -1;
    char reason[KIRV_TEXT_AREA] = "";
    if (!kirv_invoke(&peer, name.c_str(), nullptr, nullptr, 0, reason, nullptr)) {
        answer(console, "invoke failed: " + std::to_string(kirv_get_error_no()));
        return;
    }
    struct Message {
        int category;
        const char *data;
    };
    const Message messages[] = {
        {KIRV_CMD, "run"},      {KIRV_INTR, nullptr}, {KIRV_BEGIN, "list"}, {KIRV_DATA, "item"},
        {KIRV_END, nullptr},    {KIRV_DATA, "loose"}, {KIRV_ENABLE, nullptr}, {KIRV_DONE, nullptr},
        {KIRV_ERROR, "broken"}, {KIRV_KILL, nullptr},
    };
    for (const Message &m : messages) {
        if (!kirv_send_msg(peer, m.category, m.data, 0)) {
            answer(console, "send " + std::to_string(m.category) + " failed: " + std::to_string(kirv_get_error_no()));
            return;
        }
    }
    answer(console, "sent");
}

void read_stream(int console) {
    std::string items;
    int count = 0;
    for (;;) {
        int category = 0;
        unsigned length = 0;
        if (!kirv_read_data(console, &category, g_item, &length)) {
            answer(console, "read failed: " + std::to_string(kirv_get_error_no()));
            return;
        }
        if (category == KIRV_END) break;
        items += (count++ ? "|" : "") + std::string(g_item, length);
    }
    // The END's text is the entry's last data.
    int category = 0;
    kirv_recv_msg(console, &category, g_message);
    std::string text = std::to_string(count) + " items: " + items + "; END " + g_message;
    if (g_loop_shown) {
        unsigned length = 0;
        const int rc = kirv_read_data(console, &category, g_item, &length);
        text += "; then rc=" + std::to_string(rc) + " err=" + std::to_string(kirv_get_error_no());
    }
    answer(console, text);
}

int on_message(int handle) {
    int category = 0;
    if (handle < 0 || !kirv_recv_msg(handle, &category, g_message)) return 0;
    if (category == KIRV_BEGIN) {
        read_stream(handle);
    } else if (category == KIRV_CMD) {
        const std::string text = g_message;
        if (text.rfind("invoke ", 0) == 0) {
            invoke(handle, text.substr(7));
        } else if (text.rfind("end ", 0) == 0) {
            int peer = -1;
            char reason[KIRV_TEXT_AREA] = "";
            if (kirv_invoke(&peer, text.substr(4).c_str(), nullptr, nullptr, 0, reason, nullptr))
                kirv_send_msg(peer, KIRV_SRVR_ERR, nullptr, 0);
            answer(handle, "still running");
        } else if (text.rfind("each ", 0) == 0) {
            send_each(handle, text.substr(5));
        } else {
            char *program = nullptr, *address = nullptr;
            kirv_query_handle_address(handle, &program, &address);
            answer(handle, "got " + text + " from " + (address ? address : "?"));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent)) {
        std::fprintf(stderr, "api_debug_app: kirv_init failed: %d\n", kirv_get_error_no());
        return 2;
    }
    KirvWindowHandle window = kirv_window_create();
    if (window == nullptr || !QOvtMainLoop(window)) return 3;
    kirv_set_callback(on_message);
    for (int i = 1; i < argc; ++i) g_loop_shown = g_loop_shown || std::strcmp(argv[i], "-loop") == 0;
    std::printf("ready\n");
    std::fflush(stdout);
    for (int handled = 1;; ++handled) {
        KirvWindowMessage message;
        if (!kirv_window_get_message(window, &message, 0, 0)) return 4;
        if (message.message != WM_STDIN) continue;
        kirv_vt_stdin_handler();
        if (g_loop_shown) {
            std::printf("handled %d\n", handled);
            std::fflush(stdout);
        }
    }
}
